#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <set>

namespace vexa {

// The sealed contents of a bundle: its identifier and version, every folder, and every file with its
// SHA-256 and permission bits, except the signature folder's own two files. The signature is made over
// the serialized form, so any added, missing, changed or re-permissioned file breaks it.
class CodeResources {
public:
    static constexpr char signatureFolder[] = "Contents/_CodeSignature";
    static constexpr char resourcesPath[] = "Contents/_CodeSignature/CodeResources";
    static constexpr char signaturePath[] = "Contents/_CodeSignature/CodeSignature.p7s";

    struct File {
        QString sha256;
        int mode = 0;
        bool operator==(const File& other) const = default;
    };

    QString identifier;
    QString version;
    // Paths relative to the bundle, "/"-separated.
    std::map<QString, File> files;
    std::set<QString> folders;

    // What the bundle holds now. A symbolic link or any other special file anywhere in it throws
    // `UpdateFailure::signature`; file errors throw `std::system_error`.
    static CodeResources scan(const QString& bundlePath, const QString& identifier, const QString& version);
    // `UpdateFailure::signature` unless the bytes are a complete, well-formed record.
    static CodeResources parse(const QByteArray& bytes);
    // Compact JSON with sorted keys: one bundle state has exactly one serialization.
    QByteArray serialize() const;

    bool operator==(const CodeResources& other) const = default;
};

} // namespace vexa
