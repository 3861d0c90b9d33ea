/*
 * Builds the sealed record of a bundle in two ways that can be compared with `==`. `scan` walks
 * the folder on disk, hashing each regular file and keeping its permission bits. `parse` rebuilds
 * the same record from the JSON that `serialize` wrote. `scan` skips the signature folder's two
 * files and the folder itself, because they are written after the scan. That keeps the record the
 * same whether or not the bundle is already signed. Malformed stored records and out-of-range
 * modes surface as `UpdateFailure::signature`.
 */
#include "update/CodeResources.h"

#include "update/Sha256.h"
#include "update/UpdateFailure.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace vexa {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

QString relativePath(const fs::path& path, const fs::path& root)
{
    // `generic_string` gives "/"-separated keys on every platform. For example, root "/x/A.app"
    // and path "/x/A.app/Contents/Info.plist" give "Contents/Info.plist".
    return QString::fromStdString(path.lexically_relative(root).generic_string());
}

// Permission bits as `scan` records them: a whole number within the mask. Anything else (a fraction,
// an exponent beyond any integer, a negative number) cannot describe a file the bundle could hold.
int permissionBits(const json& mode, const std::string& path)
{
    constexpr auto mask = static_cast<std::uint64_t>(fs::perms::mask);
    // `fs::perms::mask` is 07777, so 0755 (493) passes and 010000 (4096) is refused.
    // `is_number_unsigned` also refuses negative numbers and floating-point values.
    if (!mode.is_number_unsigned() || mode.get<std::uint64_t>() > mask) {
        throw UpdateFailure::signature("sealed resources: invalid mode for " + path);
    }
    // The check above bounds the value at 4095, so it fits in an int.
    return static_cast<int>(mode.get<std::uint64_t>());
}

} // namespace

CodeResources CodeResources::scan(const QString& bundlePath, const QString& identifier, const QString& version)
{
    CodeResources resources;
    resources.identifier = identifier;
    resources.version = version;
    const fs::path root(bundlePath.toStdString());
    // `symlink_status` looks at the root itself, so a link pointing to a folder is refused rather
    // than followed.
    const fs::file_status rootStatus = fs::symlink_status(root);
    if (!fs::is_directory(rootStatus)) {
        throw UpdateFailure::signature("bundle is not a folder");
    }
    const QString folder = QLatin1String(signatureFolder);
    const QString resourcesFile = QLatin1String(resourcesPath);
    const QString signatureFile = QLatin1String(signaturePath);
    // The iterator never follows a link into a folder; links themselves are refused below.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status status = it->symlink_status();
        const QString path = relativePath(it->path(), root);
        if (fs::is_directory(status)) {
            // The signature folder is left out so that a bundle records the same folders before
            // and after signing creates it.
            if (path != folder) {
                resources.folders.insert(path);
            }
        } else if (fs::is_regular_file(status)) {
            if (path == resourcesFile || path == signatureFile) {
                // These two files are written after the scan and carry the seal itself, so they
                // cannot be part of what is sealed.
                continue;
            }
            resources.files.emplace(path, File{Sha256::hexOfFile(QString::fromStdString(it->path().string())),
                                               static_cast<int>(status.permissions() & fs::perms::mask)});
        } else {
            throw UpdateFailure::signature("bundle holds a link or special file: " + path.toStdString());
        }
    }
    return resources;
}

CodeResources CodeResources::parse(const QByteArray& bytes)
{
    try {
        // Malformed JSON throws `parse_error`, a missing key throws `out_of_range` from `at`, and
        // a wrong type throws `type_error` from `get`. All of them are `json::exception`, turned
        // into one signature failure below.
        const json document = json::parse(bytes.constData(), bytes.constData() + bytes.size());
        CodeResources resources;
        resources.identifier = QString::fromStdString(document.at("identifier").get<std::string>());
        resources.version = QString::fromStdString(document.at("version").get<std::string>());
        for (const auto& [path, file] : document.at("files").items()) {
            resources.files.emplace(QString::fromStdString(path),
                                    File{QString::fromStdString(file.at("sha256").get<std::string>()),
                                         permissionBits(file.at("mode"), path)});
        }
        for (const json& path : document.at("folders")) {
            resources.folders.insert(QString::fromStdString(path.get<std::string>()));
        }
        return resources;
    } catch (const json::exception& error) {
        throw UpdateFailure::signature(std::string("sealed resources unreadable: ") + error.what());
    }
}

QByteArray CodeResources::serialize() const
{
    // nlohmann's default object type is a std::map, so file keys come out sorted, and `dump()`
    // with no indent is compact. This is what makes the serialization unique for one record.
    json files = json::object();
    for (const auto& [path, file] : this->files) {
        files[path.toStdString()] = json{{"sha256", file.sha256.toStdString()}, {"mode", file.mode}};
    }
    json folders = json::array();
    for (const QString& path : this->folders) {
        folders.push_back(path.toStdString());
    }
    const json document{{"identifier", identifier.toStdString()},
                        {"version", version.toStdString()},
                        {"files", files},
                        {"folders", folders}};
    return QByteArray::fromStdString(document.dump());
}

} // namespace vexa
