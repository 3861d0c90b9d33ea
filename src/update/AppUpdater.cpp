/*
 * Checks for and downloads application updates. A manifest is fetched from the configured release
 * server and parsed strictly into an AppRelease. Duplicate keys, a wrong platform or format, a
 * disallowed address, an out-of-range size, a malformed digest or over-long notes all throw
 * UpdateFailure::invalid. check returns the release only when its version is newer than the given
 * one. download then fetches that archive into a fresh private folder under the given directory,
 * bounded by the declared size and a deadline derived from it, checks the size on disk, and
 * removes the folder on any failure.
 */
#include "update/AppUpdater.h"

#include "support/DeleteLater.h"
#include "update/BoundedFetch.h"
#include "update/BundleInfo.h"
#include "update/NoUpdateRedirects.h"
#include "update/UpdateCancellation.h"
#include "update/UpdateFailure.h"

#include "vexa/BuildSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>
#include <system_error>
#include <vector>

namespace vexa {
namespace {

using nlohmann::json;

// Used by currentVersion when the bundle or build version does not parse, so this text must itself
// parse or the fallback would throw too.
QString fallbackVersion()
{
    return QStringLiteral("0.1.0");
}

// Counts user-perceived characters rather than UTF-16 units, so the notes limit is in graphemes:
// an "e" followed by a combining accent counts as one, and so does an emoji stored as a surrogate
// pair.
qsizetype graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each boundary after the start closes one grapheme; toNextBoundary returns -1 once past the
    // end, which stops the loop.
    while (finder.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

// JSON with a duplicate key has no single meaning; two parsers could read two different releases
// from it, so the manifest refuses it.
json parseStrictly(const QByteArray& bytes)
{
    // One key set per open object, innermost last, so the same key in sibling or nested objects is
    // accepted and only a repeat inside one object counts.
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            keys.emplace_back();
            break;
        case json::parse_event_t::object_end:
            keys.pop_back();
            break;
        case json::parse_event_t::key:
            if (!keys.back().insert(parsed.get<std::string>()).second) {
                duplicate = true;
            }
            break;
        default:
            break;
        }
        // Returning true keeps every value; the callback only watches keys, and the duplicate is
        // reported after parsing, so text that is not JSON still fails with the parser's own
        // exception.
        return true;
    };
    json document = json::parse(bytes.constData(), bytes.constData() + bytes.size(), callback);
    if (duplicate) {
        throw UpdateFailure::invalid("manifest repeats a key");
    }
    return document;
}

// Null when the key is absent, so callers can tell a missing member from one of the wrong type.
const json* member(const json& object, const char* key)
{
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString requiredString(const json& object, const char* key)
{
    const json* value = member(object, key);
    if (!value || !value->is_string()) {
        throw UpdateFailure::invalid(std::string("manifest needs the string \"") + key + "\"");
    }
    return QString::fromStdString(value->get<std::string>());
}

std::int64_t archiveSize(const json& object)
{
    const json* value = member(object, "sizeBytes");
    if (!value || !value->is_number()) {
        throw UpdateFailure::invalid("manifest needs the number \"sizeBytes\"");
    }
    // Compared as a double first so that huge or fractional values never reach an integer conversion.
    const double number = value->get<double>();
    // Compared as a double, 3.5 fails the whole-number test and 600000000 fails the range, while
    // 1000.0 passes.
    if (std::floor(number) != number || number < AppUpdater::minimumArchiveSize ||
        number > AppUpdater::maximumArchiveSize) {
        throw UpdateFailure::invalid("\"sizeBytes\" out of range");
    }
    // A float-typed value has just been shown to be whole and within 512,000,000, so the cast is
    // exact; integer-typed values are read in their own type instead.
    if (value->is_number_float()) {
        return static_cast<std::int64_t>(number);
    }
    return value->is_number_unsigned() ? static_cast<std::int64_t>(value->get<std::uint64_t>())
                                       : value->get<std::int64_t>();
}

QString releaseNotes(const json& object, const QString& language)
{
    // The localized table is used only when it is an object whose entries are all strings; a
    // non-string entry, or no entry for the language, falls through to the plain "releaseNotes".
    if (const json* i18n = member(object, "releaseNotesI18n"); i18n && i18n->is_object()) {
        bool allStrings = true;
        for (const auto& item : i18n->items()) {
            allStrings = allStrings && item.value().is_string();
        }
        if (allStrings) {
            if (const json* notes = member(*i18n, language.toStdString().c_str())) {
                return QString::fromStdString(notes->get<std::string>());
            }
        }
    }
    if (const json* notes = member(object, "releaseNotes"); notes && notes->is_string()) {
        return QString::fromStdString(notes->get<std::string>());
    }
    // Having no notes at all is allowed and gives an empty string.
    return QString();
}

// mkdir -p with mode 0700 for every folder it creates.
void createPrivateDirectories(const QString& path)
{
    // Collects the missing folders from the target up to the first existing ancestor, parents
    // first: with only /home/u present, /home/u/a/b gives [/home/u/a, /home/u/a/b].
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    QString current = clean;
    while (!current.isEmpty() && !QFileInfo::exists(current)) {
        missing.prepend(current);
        current = QFileInfo(current).path();
        if (current == QStringLiteral("/")) {
            break;
        }
    }
    for (const QString& folder : missing) {
        const QByteArray native = folder.toLocal8Bit();
        // The chmod after mkdir sets 0700 whatever the umask made of it; any failure throws with
        // errno and the folder's path.
        if (::mkdir(native.constData(), 0700) != 0 || ::chmod(native.constData(), 0700) != 0) {
            throw std::system_error(errno, std::generic_category(), "mkdir " + folder.toStdString());
        }
    }
}

} // namespace

// Example with the defaults: a 100,000-byte archive gives (100,000,000 + 65,535) / 65,536 = 1,526
// ms, rounded up, plus the 60,000 ms base, so 61,526 ms.
std::chrono::milliseconds AppUpdater::Configuration::archiveDeadline(std::int64_t size) const
{
    // Clamped to 1 so a zero or negative configured rate cannot divide by zero.
    const std::int64_t rate = std::max<std::int64_t>(archiveFloorRate, 1);
    // Rounded up, in milliseconds; sizes are bounded, so nothing overflows.
    return archiveDeadlineBase + std::chrono::milliseconds((std::max<std::int64_t>(size, 0) * 1000 + rate - 1) / rate);
}

AppUpdater::AppUpdater() : AppUpdater(Configuration{}) {}

AppUpdater::AppUpdater(Configuration configuration) : configuration_(std::move(configuration)) {}

AppVersion AppUpdater::currentVersion()
{
    QString text;
    // The resolved path of the running executable decides whether the app runs from a bundle.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (const auto bundle = BundleInfo::bundleOfExecutable(executable)) {
        if (const auto info = BundleInfo::read(*bundle)) {
            text = info->string(QStringLiteral("CFBundleShortVersionString")).value_or(QString());
        }
    } else {
        // Run from the build tree: the version the packager would write into the bundle.
        text = QString::fromUtf8(build::appVersion);
    }
    // A bundle without the key, or with an unreadable info file, leaves the text empty; that fails
    // to parse and so yields the fallback.
    try {
        return AppVersion(text);
    } catch (const UpdateFailure&) {
        return AppVersion(fallbackVersion());
    }
}

QUrl AppUpdater::manifestURL(const ReleaseServer& server)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(server.host);
    // Port 443 is left out so the URL keeps the default https form.
    if (server.port != 443) {
        url.setPort(server.port);
    }
    url.setPath(QString::fromUtf8(build::releaseManifestPath));
    return url;
}

AppRelease AppUpdater::parse(const QByteArray& manifest, const QString& language, const ReleaseServer& server)
{
    // The size limit comes before parsing, so an oversized body is never parsed.
    if (manifest.size() > maximumManifestSize) {
        throw UpdateFailure::invalid("manifest too large");
    }
    const json document = parseStrictly(manifest);
    if (!document.is_object()) {
        throw UpdateFailure::invalid("manifest is not an object");
    }
    const QString versionText = requiredString(document, "version");
    if (requiredString(document, "platform") != QLatin1String(build::releasePlatform)) {
        throw UpdateFailure::invalid("manifest for another platform");
    }
    if (requiredString(document, "format") != QLatin1String("app-zip")) {
        throw UpdateFailure::invalid("manifest of another format");
    }
    const QString address = requiredString(document, "url");
    // The URL object is kept for the result, but the download rule in allowed is applied to the
    // raw text.
    const QUrl url(address, QUrl::StrictMode);
    if (!allowed(address, server)) {
        throw UpdateFailure::invalid("download address not allowed");
    }
    const std::int64_t size = archiveSize(document);
    static const QRegularExpression digestPattern(QStringLiteral("^[a-fA-F0-9]{64}$"));
    const QString sha256 = requiredString(document, "sha256");
    // Upper-case digits are accepted here and lowered in the returned release.
    if (!digestPattern.match(sha256).hasMatch()) {
        throw UpdateFailure::invalid("\"sha256\" is not a digest");
    }
    const QString notes = releaseNotes(document, language);
    if (graphemeCount(notes) > maximumNotesLength) {
        throw UpdateFailure::invalid("release notes too long");
    }
    // The version text is parsed last; a malformed one still throws UpdateFailure::invalid from
    // AppVersion.
    return AppRelease{AppVersion(versionText), url, size, sha256.toLower(), notes};
}

bool AppUpdater::allowed(const QString& url, const ReleaseServer& server)
{
    // A URL object lower-cases the host and decodes escapes of plain characters, so that
    // "https://RELEASES.example/downloads/%61.zip" would read as an allowed address; the rule is
    // therefore applied to the text itself.
    static const QRegularExpression form(QStringLiteral("^https://([^/?#]*)(/[^?#]*)$"));
    const QRegularExpressionMatch parts = form.match(url);
    if (!parts.hasMatch() || server.host.isEmpty() || !QUrl(url, QUrl::StrictMode).isValid()) {
        return false;
    }
    // No user or password, not even an empty one: the authority is the host and an optional port.
    const QString authority = parts.captured(1);
    int port = 443;
    if (authority != server.host) {
        static const QRegularExpression portForm(QStringLiteral("^:([0-9]{1,5})$"));
        const QRegularExpressionMatch portPart = authority.startsWith(server.host)
                                                     ? portForm.match(authority.mid(server.host.size()))
                                                     : QRegularExpressionMatch();
        if (!portPart.hasMatch()) {
            return false;
        }
        port = portPart.captured(1).toInt();
    }
    // An explicit ":443" passes when the server's port is 443, just as no port does.
    if (port != server.port) {
        return false;
    }
    // Exactly one file name directly under /downloads/: "/downloads/a-1.zip" passes, while
    // "/downloads/x/a.zip" and "/downloads/%61.zip" fail because "/" and "%" are outside the
    // class.
    static const QRegularExpression pathPattern(QStringLiteral("^/downloads/[A-Za-z0-9._-]+\\.zip$"));
    return pathPattern.match(parts.captured(2)).hasMatch();
}

QString AppUpdater::updateRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
           QString::fromUtf8(build::appIdentifier) + QStringLiteral("/updates");
}

QCoro::Task<std::optional<AppRelease>> AppUpdater::check(QString language, AppVersion current,
                                                         std::shared_ptr<UpdateCancellation> cancellation)
{
    std::unique_ptr<NoUpdateRedirects, DeleteLater> session(new NoUpdateRedirects(configuration_.server));
    BoundedFetch::Request request;
    request.url = manifestURL(configuration_.server);
    request.maximum = maximumManifestSize;
    request.timeout = configuration_.manifestTimeout;
    request.deadline = configuration_.manifestDeadline;
    // The session goes with `session` whatever happens; its replies are aborted with it.
    const QByteArray manifest = co_await BoundedFetch::run(session.get(), request, cancellation);
    // Released before parsing, which may throw.
    session.reset();
    AppRelease release = parse(manifest, language, configuration_.server);
    // Strictly newer only: an equal or older release gives none.
    if (release.version > current) {
        co_return release;
    }
    co_return std::nullopt;
}

QCoro::Task<QString> AppUpdater::download(AppRelease release, QString directory, std::function<void(double)> progress,
                                          std::shared_ptr<UpdateCancellation> cancellation)
{
    // The manifest's text passed the rule as received; here the URL object's own spelling is checked.
    if (!allowed(release.url.toString(QUrl::FullyEncoded), configuration_.server) ||
        release.size < minimumArchiveSize || release.size > maximumArchiveSize) {
        throw UpdateFailure::invalid("release not downloadable");
    }
    // Checked before anything is created, so a task that is already cancelled leaves no folder
    // behind.
    if (cancellation) {
        cancellation->check();
    }
    // A new UUID folder for each download keeps attempts apart, and it exists with mode 0700
    // before the fetch writes into it.
    const QString folder = directory + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    createPrivateDirectories(folder);
    const QString archive = folder + QStringLiteral("/update.zip");
    try {
        std::unique_ptr<NoUpdateRedirects, DeleteLater> session(new NoUpdateRedirects(configuration_.server));
        BoundedFetch::Request request;
        request.url = release.url;
        // The declared size is the byte limit, the digest travels with the request, and the whole
        // deadline grows with the size.
        request.maximum = release.size;
        request.destination = archive;
        request.expectedHash = release.sha256;
        request.progress = std::move(progress);
        request.timeout = configuration_.archiveTimeout;
        request.deadline = configuration_.archiveDeadline(release.size);
        QCoro::Task<QByteArray> fetching = BoundedFetch::run(session.get(), request, cancellation);
        co_await fetching;
        session.reset();
        struct stat info {};
        // The file on disk must be exactly the declared size.
        if (::stat(archive.toLocal8Bit().constData(), &info) != 0 || info.st_size != release.size) {
            throw UpdateFailure::invalid("archive size differs from the release size");
        }
    } catch (...) {
        // Any failure, cancellation included, removes the whole UUID folder before the exception
        // continues.
        QDir(folder).removeRecursively();
        throw;
    }
    co_return archive;
}

} // namespace vexa
