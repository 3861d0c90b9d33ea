#include "update/BundleInfo.h"
#include "update/CodeSignature.h"
#include "update/Sha256.h"

#include "InstallFixture.h"
#include "TestBundle.h"

#include "vexa/BuildSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <functional>

namespace vexa {
namespace {

using test::InstallFixture;
using test::TestBundle;

const QString identifier = QString::fromUtf8(build::appIdentifier);
const QString buildVersion = QString::fromUtf8(build::appVersion);
const QString buildFolder = QStringLiteral(VEXA_BUILD_DIR);

class InstallScript : public InstallFixture {
protected:
    // Files of the user's that no installation may touch: another program's menu entry, settings and
    // data of the application.
    void addUsersFiles()
    {
        TestBundle::writeFile(prefix() + QStringLiteral("/share/applications/other.desktop"), "[Desktop Entry]\n");
        TestBundle::writeFile(settingsFolder() + QStringLiteral("/settings.json"),
                              R"({"fontSize": 30, "uiLanguage": "de"})");
        TestBundle::writeFile(dataFolder() + QStringLiteral("/audio-checks/check-1700000000.json"), "{}");
        // Every desktop session has the folder for programs' state.
        QDir().mkpath(home + QStringLiteral("/.local/state"));
    }

    // Where a plain uninstall notes whose settings, data and keyring item it kept.
    QString keptNote() const { return home + QStringLiteral("/.local/state/vexa-subtitle/kept-user-data"); }
    // The home as it was, with the note of the kept user data beside it.
    QMap<QString, QString> withKeptNote(QMap<QString, QString> entries) const
    {
        entries.insert(QStringLiteral(".local/state/vexa-subtitle"), QStringLiteral("dir"));
        entries.insert(QStringLiteral(".local/state/vexa-subtitle/kept-user-data"), Sha256::hexOfFile(keptNote()));
        return entries;
    }
    // The home without the application's settings and data.
    static QMap<QString, QString> withoutUsersData(QMap<QString, QString> entries)
    {
        for (const QString& path : entries.keys()) {
            if (path.startsWith(QStringLiteral(".config/") + identifier) ||
                path.startsWith(QStringLiteral(".local/share/") + identifier)) {
                entries.remove(path);
            }
        }
        return entries;
    }
    void storeSession()
    {
        QProcess store;
        store.start(QStringLiteral("secret-tool"),
                    {QStringLiteral("store"), QStringLiteral("--label=VexaSubtitle"), QStringLiteral("service"),
                     identifier, QStringLiteral("account"), QStringLiteral("session")});
        store.write(R"({"token":"t"})");
        store.closeWriteChannel();
        ASSERT_TRUE(store.waitForFinished(30000));
        ASSERT_EQ(store.exitCode(), 0);
        ASSERT_EQ(keyring({QStringLiteral("lookup")}), 0);
    }

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    // The keyring item the application keeps the session in.
    static int keyring(const QStringList& arguments)
    {
        return run(QStringLiteral("secret-tool"),
                   arguments + QStringList{QStringLiteral("service"), identifier, QStringLiteral("account"),
                                           QStringLiteral("session")})
            .exitCode;
    }
};

TEST_F(InstallScript, InstallsWhatMenusAndSoftwareCentresLookUp)
{
    const Result installed = install({QStringLiteral("--build"), buildFolder});
    ASSERT_EQ(installed.exitCode, 0) << installed.errors.toStdString();

    // The bundle, laid out as the update archive holds one, in the build's version.
    const std::optional<BundleInfo> info = BundleInfo::read(bundle());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->string(QStringLiteral("CFBundleIdentifier")), identifier);
    EXPECT_EQ(info->string(QStringLiteral("CFBundleExecutable")), QStringLiteral("VexaSubtitle"));
    EXPECT_EQ(info->string(QStringLiteral("CFBundleShortVersionString")), buildVersion);
    EXPECT_TRUE(QFileInfo(BundleInfo::mainExecutable(bundle())).isExecutable());
    // A relative link, so that it holds wherever the prefix is staged and follows the bundle the
    // updater swaps into place.
    EXPECT_EQ(linkTarget(launcher()),
              QStringLiteral("../lib/vexa-subtitle/VexaSubtitle.app/Contents/MacOS/VexaSubtitle"));

    // The desktop's own validators accept the menu entry and the AppStream data.
    const Result entry = run(QStringLiteral("desktop-file-validate"), {desktopEntry()});
    EXPECT_EQ(entry.exitCode, 0) << (entry.output + entry.errors).toStdString();
    EXPECT_TRUE(entry.output.trimmed().isEmpty()) << "no hints either: " << entry.output.toStdString();
    const Result appstream =
        run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo()});
    EXPECT_EQ(appstream.exitCode, 0) << (appstream.output + appstream.errors).toStdString();

    // The icon the entry names, as a vector and in the sizes desktops look up.
    const QString icons = prefix() + QStringLiteral("/share/icons/hicolor/");
    EXPECT_EQ(read(icons + QStringLiteral("scalable/apps/") + identifier + QStringLiteral(".svg")),
              read(QStringLiteral(VEXA_SOURCE_DIR "/src/ui/resources/vexa-subtitle.svg")));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QImage icon(icons + QStringLiteral("%1x%1/apps/").arg(size) + identifier + QStringLiteral(".png"));
        EXPECT_EQ(icon.size(), QSize(size, size));
        EXPECT_TRUE(icon.hasAlphaChannel()) << size;
    }
    EXPECT_TRUE(read(desktopEntry()).contains("\nIcon=" + identifier.toUtf8() + "\n"));

    // The entry starts the installed application; it reports the bundle's version. Its actions run it
    // with their verbs, which reach a running instance.
    EXPECT_EQ(menuCommand(), QStringList{launcher()});
    EXPECT_TRUE(read(desktopEntry()).contains("\nActions=start;stop;toggle-window;click-through;\n"));
    for (const QString& action : {QStringLiteral("start"), QStringLiteral("stop"), QStringLiteral("toggle-window"),
                                  QStringLiteral("click-through")}) {
        EXPECT_EQ(menuCommand(QStringLiteral("Desktop Action ") + action),
                  (QStringList{launcher(), QStringLiteral("--") + action}))
            << action.toStdString();
    }
    EXPECT_NE(launchFromMenu(), 0);
    EXPECT_EQ(reportedVersion(), QStringLiteral("VexaSubtitle ") + buildVersion);
    EXPECT_EQ(entriesOf(installFolder()), "VexaSubtitle.app installed-files");
}

TEST_F(InstallScript, InstallingAgainUpgradesInPlaceWhileTheApplicationRuns)
{
    addUsersFiles();
    const QMap<QString, QString> usersFiles = snapshot(home);
    ASSERT_EQ(install({QStringLiteral("--build"), buildFolder}).exitCode, 0);
    const pid_t running = launchFromMenu();
    ASSERT_NE(running, 0);
    // A file an older version had and the new one has not.
    TestBundle::writeFile(bundle() + QStringLiteral("/Contents/Resources/left-over.txt"), "older version");

    // The new version: a signed release from tools/release.
    const QString archive =
        packageRelease(QStringLiteral("2.0.0"), QStringLiteral(VEXA_APPLICATION),
                       QStringLiteral("https://127.0.0.1/downloads"), root + QStringLiteral("/release"));
    const Result upgraded = install({QStringLiteral("--build"), buildFolder, QStringLiteral("--bundle"), archive});
    ASSERT_EQ(upgraded.exitCode, 0) << upgraded.errors.toStdString();

    // Exactly the signed bundle is in place: the signature lists every file, so nothing older stayed.
    EXPECT_EQ(TestBundle::versionOf(bundle()), QStringLiteral("2.0.0"));
    EXPECT_NO_THROW(CodeSignature::verify(bundle(), authority.certificatePem));
    EXPECT_FALSE(QFileInfo::exists(bundle() + QStringLiteral("/Contents/Resources")));
    EXPECT_EQ(reportedVersion(), QStringLiteral("VexaSubtitle 2.0.0"));
    EXPECT_TRUE(platform.startTime(running)) << "the running application was left alone";
    EXPECT_EQ(entriesOf(installFolder()), "VexaSubtitle.app installed-files");

    // The user's files are as they were.
    const QMap<QString, QString> now = snapshot(home);
    for (auto it = usersFiles.begin(); it != usersFiles.end(); ++it) {
        EXPECT_EQ(now.value(it.key()), it.value()) << it.key().toStdString();
    }
}

TEST_F(InstallScript, UninstallRemovesExactlyWhatWasInstalledAndPurgeTheUsersData)
{
    addUsersFiles();
    const QMap<QString, QString> before = snapshot(home);
    ASSERT_EQ(install({QStringLiteral("--build"), buildFolder}).exitCode, 0);
    ASSERT_NE(snapshot(home), before);

    const Result removed = install({QStringLiteral("--uninstall")});
    EXPECT_EQ(removed.exitCode, 0) << removed.errors.toStdString();
    // The user's files stay, with a note of whose they are.
    EXPECT_EQ(read(keptNote()), identifier.toUtf8() + "\n");
    EXPECT_EQ(snapshot(home), withKeptNote(before));

    // Nothing installed: it says so and changes nothing.
    const Result again = install({QStringLiteral("--uninstall")});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.output.contains(QStringLiteral("nothing installed"))) << again.output.toStdString();
    EXPECT_EQ(snapshot(home), withKeptNote(before));

    // --purge also takes the settings, the data and the keyring item; installed again, the note goes.
    ASSERT_EQ(install({QStringLiteral("--build"), buildFolder}).exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(keptNote()));
    storeSession();

    const Result purged = install({QStringLiteral("--uninstall"), QStringLiteral("--purge")});
    EXPECT_EQ(purged.exitCode, 0) << purged.errors.toStdString();
    EXPECT_EQ(snapshot(home), withoutUsersData(before));
    EXPECT_NE(keyring({QStringLiteral("lookup")}), 0) << "the keyring item is gone";
}

TEST_F(InstallScript, PurgeAfterAPlainUninstallRemovesWhatThatKept)
{
    addUsersFiles();
    const QMap<QString, QString> before = snapshot(home);
    ASSERT_EQ(install({QStringLiteral("--build"), buildFolder}).exitCode, 0);
    storeSession();
    ASSERT_EQ(install({QStringLiteral("--uninstall")}).exitCode, 0);
    EXPECT_EQ(keyring({QStringLiteral("lookup")}), 0) << "a plain uninstall keeps the keyring item";

    // The install record is gone with the installation; the note says what to purge.
    const Result purged = install({QStringLiteral("--uninstall"), QStringLiteral("--purge")});
    EXPECT_EQ(purged.exitCode, 0) << purged.errors.toStdString();
    EXPECT_TRUE(purged.output.contains(QStringLiteral("removed the settings, data and keyring item of ") + identifier))
        << purged.output.toStdString();
    EXPECT_EQ(snapshot(home), withoutUsersData(before));
    EXPECT_NE(keyring({QStringLiteral("lookup")}), 0) << "the keyring item is gone";

    // Nothing is left to purge.
    const Result again = install({QStringLiteral("--uninstall"), QStringLiteral("--purge")});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.output.contains(QStringLiteral("nothing installed"))) << again.output.toStdString();
    EXPECT_FALSE(again.output.contains(QStringLiteral("removed the settings"))) << again.output.toStdString();

    // A note that names no identifier removes nothing outside the application's folders.
    TestBundle::writeFile(keptNote(), "../.config\n");
    const QMap<QString, QString> planted = snapshot(home);
    const Result refused = install({QStringLiteral("--uninstall"), QStringLiteral("--purge")});
    EXPECT_EQ(refused.exitCode, 0);
    EXPECT_TRUE(refused.errors.contains(QStringLiteral("no application identifier"))) << refused.errors.toStdString();
    EXPECT_EQ(snapshot(home), planted);
}

TEST_F(InstallScript, RefusesWhatItCannotInstallAndChangesNothing)
{
    // Bundles an archive might hold, packed as tools/release packs them.
    auto archiveOf = [&](const QString& name, const std::function<void(const QString& folder)>& make) {
        const QString folder = root + QStringLiteral("/archives/") + name;
        make(folder);
        const QString archive = folder + QStringLiteral(".zip");
        const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QProcess zip;
        zip.setWorkingDirectory(folder);
        zip.start(QStringLiteral("zip"),
                  QStringList{QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), archive} + entries);
        EXPECT_TRUE(zip.waitForFinished(30000));
        EXPECT_EQ(zip.exitCode(), 0);
        return archive;
    };
    auto bundleIn = [](const QString& folder, const QString& bundleIdentifier = {}) {
        TestBundle::Options options;
        options.identifier = bundleIdentifier;
        TestBundle::create(folder + QStringLiteral("/VexaSubtitle.app"), options);
    };
    const struct {
        const char* what;
        QStringList arguments;
    } cases[] = {
        {"a second entry beside the bundle",
         {QStringLiteral("--build"), buildFolder, QStringLiteral("--bundle"),
          archiveOf(QStringLiteral("extra"),
                    [&](const QString& f) {
                        bundleIn(f);
                        TestBundle::writeFile(f + QStringLiteral("/README"), "x");
                    })}},
        {"a symbolic link in the bundle",
         {QStringLiteral("--build"), buildFolder, QStringLiteral("--bundle"),
          archiveOf(QStringLiteral("link"),
                    [&](const QString& f) {
                        bundleIn(f);
                        QFile::link(QStringLiteral("/etc/passwd"),
                                    f + QStringLiteral("/VexaSubtitle.app/Contents/Resources/p"));
                    })}},
        {"a bundle of another application",
         {QStringLiteral("--build"), buildFolder, QStringLiteral("--bundle"),
          archiveOf(QStringLiteral("other"),
                    [&](const QString& f) { bundleIn(f, QStringLiteral("org.example.other")); })}},
        {"no archive",
         {QStringLiteral("--build"), buildFolder, QStringLiteral("--bundle"), root + QStringLiteral("/none.zip")}},
        {"a folder that is no build", {QStringLiteral("--build"), root}},
        {"an unknown option", {QStringLiteral("--everything")}},
        {"--purge without --uninstall", {QStringLiteral("--purge")}},
    };
    addUsersFiles();
    const QMap<QString, QString> before = snapshot(home);
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.what);
        const Result result = install(refused.arguments);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.exitCode, -1) << "ended by a signal";
        EXPECT_FALSE(result.errors.trimmed().isEmpty());
        EXPECT_EQ(snapshot(home), before);
    }
}

} // namespace
} // namespace vexa
