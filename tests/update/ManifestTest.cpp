#include "update/AppUpdater.h"
#include "update/UpdateFailure.h"

#include "support/UpdateFailureOf.h"

#include "vexa/BuildSettings.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace vexa {
namespace {

using test::failureOf;

using nlohmann::json;

const ReleaseServer server{QStringLiteral("releases.example.test"), 443, {}};
const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

json validManifest()
{
    return json{{"version", "1.4.12"},     {"platform", build::releasePlatform},
                {"format", "app-zip"},     {"url", "https://releases.example.test/downloads/VexaSubtitle-1.4.12.zip"},
                {"sizeBytes", 1024},       {"sha256", digest},
                {"releaseNotes", "Fixes."}};
}

QByteArray bytes(const json& document)
{
    return QByteArray::fromStdString(document.dump());
}

AppRelease parse(const json& document, const QString& language = QStringLiteral("en"))
{
    return AppUpdater::parse(bytes(document), language, server);
}

TEST(Manifest, ValidManifestGivesTheWholeRelease)
{
    const AppRelease release = parse(validManifest());
    EXPECT_EQ(release.version, AppVersion(QStringLiteral("1.4.12")));
    EXPECT_EQ(release.url, QUrl(QStringLiteral("https://releases.example.test/downloads/VexaSubtitle-1.4.12.zip")));
    EXPECT_EQ(release.size, 1024);
    EXPECT_EQ(release.sha256, QString::fromStdString(digest));
    EXPECT_EQ(release.notes, QStringLiteral("Fixes."));
}

TEST(Manifest, EveryBrokenRuleIsInvalid)
{
    // Each case changes the valid manifest in one way.
    const std::vector<std::pair<const char*, std::function<void(json&)>>> cases{
        {"no version", [](json& m) { m.erase("version"); }},
        {"numeric version", [](json& m) { m["version"] = 1.4; }},
        {"two-part version", [](json& m) { m["version"] = "1.4"; }},
        {"no platform", [](json& m) { m.erase("platform"); }},
        {"macOS platform", [](json& m) { m["platform"] = "macos-universal"; }},
        {"platform in other case",
         [](json& m) { m["platform"] = QString::fromUtf8(build::releasePlatform).toUpper().toStdString(); }},
        {"platform with a space", [](json& m) { m["platform"] = std::string(build::releasePlatform) + " "; }},
        {"other format", [](json& m) { m["format"] = "dmg"; }},
        {"format as number", [](json& m) { m["format"] = 1; }},
        {"no url", [](json& m) { m.erase("url"); }},
        {"url not a string", [](json& m) { m["url"] = json::object(); }},
        {"url not allowed", [](json& m) { m["url"] = "http://releases.example.test/downloads/a.zip"; }},
        {"url allowed only once decoded",
         [](json& m) { m["url"] = "https://RELEASES.example.test/downloads/%61.zip"; }},
        {"url unparsable", [](json& m) { m["url"] = "https://releases.example.test:99999/downloads/a.zip"; }},
        {"no size", [](json& m) { m.erase("sizeBytes"); }},
        {"size 1", [](json& m) { m["sizeBytes"] = 1; }},
        {"size above the maximum", [](json& m) { m["sizeBytes"] = 512000001; }},
        {"size negative", [](json& m) { m["sizeBytes"] = -5; }},
        {"size fractional", [](json& m) { m["sizeBytes"] = 1024.5; }},
        {"size boolean", [](json& m) { m["sizeBytes"] = true; }},
        {"size as string", [](json& m) { m["sizeBytes"] = "1024"; }},
        {"size huge float", [](json& m) { m["sizeBytes"] = 1e300; }},
        {"size beyond 64 bits", [](json& m) { m["sizeBytes"] = 18446744073709551615ULL; }},
        {"digest 63", [](json& m) { m["sha256"] = digest.substr(1); }},
        {"digest 65", [](json& m) { m["sha256"] = digest + "0"; }},
        {"digest not hex", [](json& m) { m["sha256"] = "g" + digest.substr(1); }},
        {"no digest", [](json& m) { m.erase("sha256"); }},
        {"notes too long", [](json& m) { m["releaseNotes"] = std::string(8001, 'x'); }},
    };
    for (const auto& [name, change] : cases) {
        json manifest = validManifest();
        change(manifest);
        EXPECT_EQ(failureOf([&] { parse(manifest); }), UpdateFailure::Kind::invalid) << name;
    }
}

TEST(Manifest, SizeDigestAndNotesLimitsAreInclusive)
{
    json manifest = validManifest();
    manifest["sizeBytes"] = 2;
    EXPECT_EQ(parse(manifest).size, 2);
    manifest["sizeBytes"] = 512000000;
    EXPECT_EQ(parse(manifest).size, 512000000);
    manifest["sizeBytes"] = 1024.0;
    EXPECT_EQ(parse(manifest).size, 1024);
    // A number beyond any double is refused by the JSON parser itself, anywhere in the document.
    EXPECT_THROW(AppUpdater::parse(R"({"sizeBytes":1e400})", QStringLiteral("en"), server), nlohmann::json::exception);

    manifest["sha256"] = QString::fromStdString(digest).toUpper().toStdString();
    EXPECT_EQ(parse(manifest).sha256, QString::fromStdString(digest));

    // 8,000 user-perceived characters, each of two code points.
    QString accented;
    for (int i = 0; i < 8000; ++i) {
        accented += QStringLiteral("e\u0301");
    }
    manifest["releaseNotes"] = accented.toStdString();
    EXPECT_EQ(parse(manifest).notes.size(), 16000);
    manifest["releaseNotes"] = std::string(8000, 'x');
    EXPECT_EQ(parse(manifest).notes.size(), 8000);
}

TEST(Manifest, NotesComeFromTheLanguageThenTheDefaultThenNothing)
{
    json manifest = validManifest();
    manifest["releaseNotesI18n"] = {{"en", "English"}, {"de", "Deutsch"}};
    EXPECT_EQ(parse(manifest, QStringLiteral("de")).notes, QStringLiteral("Deutsch"));
    manifest["releaseNotesI18n"] = {{"en", "English"}};
    EXPECT_EQ(parse(manifest, QStringLiteral("de")).notes, QStringLiteral("Fixes."));
    // One member that is not a string makes the whole object unusable.
    manifest["releaseNotesI18n"] = {{"de", "Deutsch"}, {"ja", 3}};
    EXPECT_EQ(parse(manifest, QStringLiteral("de")).notes, QStringLiteral("Fixes."));
    manifest["releaseNotesI18n"] = "not an object";
    EXPECT_EQ(parse(manifest, QStringLiteral("de")).notes, QStringLiteral("Fixes."));
    manifest.erase("releaseNotes");
    EXPECT_EQ(parse(manifest, QStringLiteral("de")).notes, QString());
    manifest["releaseNotes"] = 5;
    EXPECT_EQ(parse(manifest, QStringLiteral("de")).notes, QString());
    // Key names are case-sensitive.
    manifest["releaseNotesI18n"] = {{"DE", "Deutsch"}};
    EXPECT_EQ(parse(manifest, QStringLiteral("de")).notes, QString());
}

TEST(Manifest, SizeBoundaryIsTheWholeDocument)
{
    auto padded = [](qsizetype total) {
        json manifest = validManifest();
        manifest["padding"] = "";
        const qsizetype base = bytes(manifest).size();
        manifest["padding"] = std::string(static_cast<std::size_t>(total - base), ' ');
        QByteArray text = bytes(manifest);
        EXPECT_EQ(text.size(), total);
        return text;
    };
    EXPECT_NO_THROW(AppUpdater::parse(padded(65536), QStringLiteral("en"), server));
    EXPECT_EQ(failureOf([&] { AppUpdater::parse(padded(65537), QStringLiteral("en"), server); }),
              UpdateFailure::Kind::invalid);
}

TEST(Manifest, StructureAbuseIsRefusedWithoutHarm)
{
    // Not JSON: the parser's own error.
    EXPECT_THROW(AppUpdater::parse("{\"version\": ", QStringLiteral("en"), server), nlohmann::json::parse_error);
    EXPECT_THROW(AppUpdater::parse("", QStringLiteral("en"), server), nlohmann::json::parse_error);
    // JSON, but not an object.
    EXPECT_EQ(failureOf([] { AppUpdater::parse("[1,2]", QStringLiteral("en"), server); }),
              UpdateFailure::Kind::invalid);
    EXPECT_EQ(failureOf([] { AppUpdater::parse("\"x\"", QStringLiteral("en"), server); }),
              UpdateFailure::Kind::invalid);

    // A repeated key, at the top level or nested, has no single meaning.
    QByteArray text = bytes(validManifest());
    text.insert(1, "\"sizeBytes\":2048,");
    EXPECT_EQ(failureOf([&] { AppUpdater::parse(text, QStringLiteral("en"), server); }), UpdateFailure::Kind::invalid);
    text = bytes(validManifest());
    text.insert(1, "\"releaseNotesI18n\":{\"en\":\"a\",\"en\":\"b\"},");
    EXPECT_EQ(failureOf([&] { AppUpdater::parse(text, QStringLiteral("en"), server); }), UpdateFailure::Kind::invalid);
    // The same key in sibling objects is fine.
    text = bytes(validManifest());
    text.insert(1, "\"extra\":[{\"a\":1},{\"a\":2}],");
    EXPECT_NO_THROW(AppUpdater::parse(text, QStringLiteral("en"), server));

    // Deep nesting inside an ignored member, as deep as the size limit allows.
    text = bytes(validManifest());
    const int depth = 30000;
    text.insert(1, "\"deep\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + ",");
    ASSERT_LE(text.size(), 65536);
    EXPECT_EQ(AppUpdater::parse(text, QStringLiteral("en"), server).size, 1024);
}

TEST(Manifest, DownloadRule)
{
    const std::vector<std::pair<const char*, bool>> cases{
        {"https://releases.example.test/downloads/a.zip", true},
        {"https://releases.example.test:443/downloads/a.zip", true},
        {"https://releases.example.test/downloads/VexaSubtitle-1.2_3.zip", true},
        {"https://releases.example.test:8443/downloads/a.zip", false},
        {"http://releases.example.test/downloads/a.zip", false},
        {"ftp://releases.example.test/downloads/a.zip", false},
        {"https://other.example.test/downloads/a.zip", false},
        {"https://releases.example.test./downloads/a.zip", false},
        {"https://evil.test#@releases.example.test/downloads/a.zip", false},
        {"https://user@releases.example.test/downloads/a.zip", false},
        {"https://user:secret@releases.example.test/downloads/a.zip", false},
        {"https://:secret@releases.example.test/downloads/a.zip", false},
        {"https://@releases.example.test/downloads/a.zip", false},
        {"https://releases.example.test/downloads/a.zip?", false},
        {"https://releases.example.test/downloads/a.zip?v=1", false},
        {"https://releases.example.test/downloads/a.zip#x", false},
        {"https://releases.example.test/downloads/sub/a.zip", false},
        {"https://releases.example.test/downloads/a.ZIP", false},
        {"https://releases.example.test/downloads/.zip", false},
        {"https://releases.example.test/downloads/a.zip/", false},
        {"https://releases.example.test/Downloads/a.zip", false},
        {"https://releases.example.test//downloads/a.zip", false},
        {"https://releases.example.test/downloads/../downloads/a.zip", false},
        {"https://releases.example.test/downloads/%2e%2e/a.zip", false},
        {"https://releases.example.test/downloads/..%2fa.zip", false},
        {"https://releases.example.test/downloads/a%20b.zip", false},
        {"https://releases.example.test/downloads/%C3%A4.zip", false},
        {"/downloads/a.zip", false},
        {"releases.example.test/downloads/a.zip", false},
        // The host exactly as the build names it, and the path as received, before any decoding.
        {"https://RELEASES.example.test/downloads/a.zip", false},
        {"https://Releases.Example.Test/downloads/a.zip", false},
        {"HTTPS://releases.example.test/downloads/a.zip", false},
        {"https://releases.example.test/downloads/%61.zip", false},
        {"https://releases.example.test/downloads/a%2Ezip", false},
        {"https://releases.example.test/%64ownloads/a.zip", false},
        {"https://releases.example.test:/downloads/a.zip", false},
        {"https://releases.example.test:443x/downloads/a.zip", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(AppUpdater::allowed(QString::fromUtf8(text), server), expected) << text;
    }
    // A test server on another port is reached only with that port named.
    const ReleaseServer local{QStringLiteral("127.0.0.1"), 8443, {}};
    EXPECT_TRUE(AppUpdater::allowed(QStringLiteral("https://127.0.0.1:8443/downloads/a.zip"), local));
    EXPECT_FALSE(AppUpdater::allowed(QStringLiteral("https://127.0.0.1/downloads/a.zip"), local));
    EXPECT_FALSE(AppUpdater::allowed(QStringLiteral("https://127.0.0.1:443/downloads/a.zip"), local));
    EXPECT_FALSE(AppUpdater::allowed(QStringLiteral("https://127.0.0.1.evil.test:8443/downloads/a.zip"), local));
}

TEST(Manifest, AddressesFollowTheBuild)
{
    EXPECT_EQ(AppUpdater::manifestURL(server).toString(),
              QStringLiteral("https://releases.example.test") + QString::fromUtf8(build::releaseManifestPath));
    EXPECT_EQ(AppUpdater::manifestURL(ReleaseServer{QStringLiteral("127.0.0.1"), 8443, {}}).toString(),
              QStringLiteral("https://127.0.0.1:8443") + QString::fromUtf8(build::releaseManifestPath));
    EXPECT_TRUE(
        AppUpdater::updateRoot().endsWith(QString::fromUtf8(build::appIdentifier) + QStringLiteral("/updates")));
    // The test program does not run from a bundle: the build's version.
    EXPECT_EQ(AppUpdater::currentVersion(), AppVersion(QString::fromUtf8(build::appVersion)));
}

} // namespace
} // namespace vexa
