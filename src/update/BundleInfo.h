#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace vexa {

// The information of an application bundle: the string values of "Contents/Info.plist" (an XML
// property list with one top-level dictionary), and where a bundle keeps its main executable.
class BundleInfo {
public:
    static constexpr char executableName[] = "VexaSubtitle";

    // None when the file is missing, too large or not a property list with a dictionary.
    static std::optional<BundleInfo> read(const QString& bundlePath);
    static std::optional<BundleInfo> parse(const QByteArray& xml);
    // A property list whose dictionary holds the given strings (release tools and tests write it).
    static QByteArray xml(const QMap<QString, QString>& strings);

    // The bundle's main executable: bundle + "/Contents/MacOS/VexaSubtitle".
    static QString mainExecutable(const QString& bundlePath);
    // The bundle whose main executable this is, or none when the path is not laid out that way.
    static std::optional<QString> bundleOfExecutable(const QString& executablePath);

    // The value of a key if it is present and a string.
    std::optional<QString> string(const QString& key) const;

private:
    // Every key of the dictionary; values that are not strings are kept as none.
    QMap<QString, std::optional<QString>> values_;
};

} // namespace vexa
