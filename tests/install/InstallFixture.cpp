/*
 * Carries out the install test fixture. SetUp points HOME and the XDG folders into a temporary
 * directory and saves their earlier values, and TearDown calls `stopEverythingUnder` on that root
 * before restoring them. `run` drives child programs with a timeout, and `install` and
 * `packageRelease` use it for the project's install script and release packager. `menuCommand` and
 * `parseExecLine` turn the installed menu entry's Exec line into arguments, which `launchFromMenu`
 * starts detached before waiting until the pid runs the installed executable. `linkTarget`,
 * `entriesOf` and `snapshot` describe folder contents so tests can compare them.
 */
#include "InstallFixture.h"

#include "update/BundleInfo.h"
#include "update/Sha256.h"

#include "TestBundle.h"

#include "vexa/BuildSettings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

#include <chrono>

namespace vexa::test {
namespace {

using namespace std::chrono_literals;

// Names the desktop entry, the metainfo file and the settings and data folders.
const QString identifier = QString::fromUtf8(build::appIdentifier);

// Everything an installation or a user's files could be placed by: the home and the XDG folders.
const char* const homeVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};

} // namespace

void InstallFixture::SetUp()
{
    // Every other path lives under this temporary folder, so the test stops here if it could not
    // be made.
    ASSERT_TRUE(dir_.isValid());
    root = dir_.path();
    home = root + QStringLiteral("/home");
    ASSERT_TRUE(QDir().mkpath(home));
    // Listed in the same order as `homeVariables`: HOME first, then the config, data, cache and
    // state folders inside it.
    const QStringList values{home, home + QStringLiteral("/.config"), home + QStringLiteral("/.local/share"),
                             home + QStringLiteral("/.cache"), home + QStringLiteral("/.local/state")};
    for (int i = 0; i < values.size(); ++i) {
        const char* name = homeVariables[i];
        // An unset variable is saved as nullopt, so TearDown can unset it again instead of setting
        // it to an empty value.
        savedEnvironment_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                                             : std::nullopt);
        qputenv(name, values[i].toLocal8Bit());
    }
}

void InstallFixture::TearDown()
{
    // Called while root still names the folder the test used, before the environment is put back.
    // Each saved variable is then restored or unset.
    stopEverythingUnder(root);
    for (const auto& [name, value] : savedEnvironment_) {
        if (value) {
            qputenv(name.constData(), *value);
        } else {
            qunsetenv(name.constData());
        }
    }
}

InstallFixture::Result InstallFixture::run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // With standard input on the null device, a child that reads it gets end of file at once.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    Result result;
    // A release build and packing take a while; anything slower has hung.
    if (!process.waitForFinished(std::chrono::milliseconds(300s).count())) {
        process.kill();
        process.waitForFinished();
        result.errors = QStringLiteral("did not finish: ");
    }
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.errors += QString::fromUtf8(process.readAllStandardError());
    // `exitCode` stays -1 when the program could not start or crashed, because only a normal exit
    // copies its code.
    if (process.error() == QProcess::FailedToStart) {
        result.errors += QStringLiteral("cannot start ") + program;
    } else if (process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    }
    return result;
}

InstallFixture::Result InstallFixture::install(const QStringList& arguments)
{
    return run(QStringLiteral(VEXA_SOURCE_DIR "/scripts/install"), arguments);
}

QString InstallFixture::packageRelease(const QString& version, const QString& executable, const QString& urlBase,
                                       const QString& folder)
{
    // The authority and signer are made once per fixture, on the first release packaged, and later
    // calls reuse them. The key is written with mode 0600 and the chain beside it under
    // root/signing, where the packager reads both.
    if (authority.certificatePem.isEmpty()) {
        authority = TestCertificates::authority();
        signer = TestCertificates::leaf(authority, {});
        TestBundle::writeFile(root + QStringLiteral("/signing/key.pem"), signer.keyPem, 0600);
        TestBundle::writeFile(root + QStringLiteral("/signing/chain.pem"), signer.certificatePem);
    }
    const Result packed =
        run(QStringLiteral(VEXA_SOURCE_DIR "/tools/release/package-release.sh"),
            {QStringLiteral("--build"), QStringLiteral(VEXA_BUILD_DIR), QStringLiteral("--executable"), executable,
             QStringLiteral("--version"), version, QStringLiteral("--key"), root + QStringLiteral("/signing/key.pem"),
             QStringLiteral("--certificates"), root + QStringLiteral("/signing/chain.pem"),
             QStringLiteral("--url-base"), urlBase, QStringLiteral("--out"), folder});
    // EXPECT rather than ASSERT records the packager's stderr and still returns the archive path
    // it would have written.
    EXPECT_EQ(packed.exitCode, 0) << packed.errors.toStdString();
    return folder + QStringLiteral("/VexaSubtitle-") + version + QStringLiteral(".zip");
}

QString InstallFixture::desktopEntry() const
{
    return prefix() + QStringLiteral("/share/applications/") + identifier + QStringLiteral(".desktop");
}

QString InstallFixture::metainfo() const
{
    return prefix() + QStringLiteral("/share/metainfo/") + identifier + QStringLiteral(".metainfo.xml");
}

QString InstallFixture::settingsFolder() const
{
    return home + QStringLiteral("/.config/") + identifier;
}

QString InstallFixture::dataFolder() const
{
    return home + QStringLiteral("/.local/share/") + identifier;
}

// The first pass turns a backslash before s, n, t or r into a space, newline, tab or carriage
// return; any other escaped character stands for itself, and a final lone backslash is kept. The
// second pass splits on spaces outside double quotes, where a backslash takes the next character
// literally. For example, `app "a b" %U` gives app and "a b", with %U dropped.
QStringList parseExecLine(const QString& value)
{
    // First the string escapes of the entry file, then the command line's quoting.
    QString command;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value[++i];
            command += next == QLatin1Char('s')   ? QChar(u' ')
                       : next == QLatin1Char('n') ? QChar(u'\n')
                       : next == QLatin1Char('t') ? QChar(u'\t')
                       : next == QLatin1Char('r') ? QChar(u'\r')
                                                  : next;
        } else {
            command += value[i];
        }
    }
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < command.size()) {
                current += command[++i];
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            // An opening quote starts an argument even if nothing follows, so "" yields one empty
            // argument.
            quoted = inArgument = true;
        } else if (c == QLatin1Char(' ')) {
            if (inArgument) {
                arguments.append(current);
            }
            current.clear();
            // After a space `inArgument` is false, so runs of spaces add no empty arguments.
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) {
        arguments.append(current);
    }
    // Field codes expand to files or addresses, of which a start from the menu has none.
    QStringList result;
    for (const QString& argument : arguments) {
        // Any two-character argument of % plus another character is a field code and is dropped
        // whole. Elsewhere %% becomes %, so "50%%" gives "50%".
        if (argument.size() == 2 && argument[0] == QLatin1Char('%') && argument[1] != QLatin1Char('%')) {
            continue;
        }
        result.append(QString(argument).replace(QStringLiteral("%%"), QStringLiteral("%")));
    }
    return result;
}

QStringList InstallFixture::menuCommand(const QString& group) const
{
    QFile file(desktopEntry());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    bool inEntry = false;
    // A header line decides whether the following lines belong to the requested group, and the
    // first Exec= inside it is returned. An unreadable file or a group without Exec gives an empty
    // list.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith('[')) {
            inEntry = line == '[' + group.toUtf8() + ']';
        } else if (inEntry && line.startsWith("Exec=")) {
            return parseExecLine(QString::fromUtf8(line.mid(5)));
        }
    }
    return {};
}

pid_t InstallFixture::launchFromMenu()
{
    const QStringList command = menuCommand();
    if (command.isEmpty()) {
        ADD_FAILURE() << "the menu entry has no Exec line";
        return 0;
    }
    qint64 pid = 0;
    // The command starts detached with home as its working directory, and `startDetached` writes
    // the child's pid.
    if (!QProcess::startDetached(command.first(), command.mid(1), home, &pid)) {
        ADD_FAILURE() << "cannot start " << command.join(QLatin1Char(' ')).toStdString();
        return 0;
    }
    // The canonical path of the bundle's main executable is the value the pid's reported
    // executable must equal. Polling lasts up to 20 s, and 0 is returned if it never matches.
    const QString installed = QFileInfo(BundleInfo::mainExecutable(bundle())).canonicalFilePath();
    const bool running = waitUntil([&] { return platform.executable(static_cast<pid_t>(pid)) == installed; }, 20s);
    return running ? static_cast<pid_t>(pid) : 0;
}

QString InstallFixture::reportedVersion() const
{
    const Result result = run(launcher(), {QStringLiteral("--version")});
    // On failure the exit code and stderr come back instead of a version, so a failed comparison
    // shows why.
    return result.exitCode == 0 ? result.output.trimmed()
                                : QStringLiteral("exit %1: ").arg(result.exitCode) + result.errors;
}

QString InstallFixture::linkTarget(const QString& path)
{
    QByteArray target(4096, '\0');
    const ssize_t length = ::readlink(path.toLocal8Bit().constData(), target.data(), target.size());
    // readlink adds no terminator, so only the returned length is kept. A failure (not a link,
    // missing) returns -1 and gives an empty string.
    return length < 0 ? QString() : QString::fromLocal8Bit(target.left(length));
}

std::string InstallFixture::entriesOf(const QString& folder)
{
    // Hidden and system entries are included and . and .. left out. Sorting makes the string
    // stable for comparison.
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    entries.sort();
    return entries.join(QLatin1Char(' ')).toStdString();
}

QMap<QString, QString> InstallFixture::snapshot(const QString& folder)
{
    QMap<QString, QString> entries;
    // Walks every level below the folder, with keys relative to it. Symbolic links are recorded by
    // target rather than followed, so two snapshots differ when any file's content, link target or
    // folder changes.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (info.isSymLink()) {
            entries.insert(relative, QStringLiteral("link → ") + linkTarget(path));
        } else if (info.isDir()) {
            entries.insert(relative, QStringLiteral("dir"));
        } else {
            entries.insert(relative, Sha256::hexOfFile(path));
        }
    }
    return entries;
}

} // namespace vexa::test
