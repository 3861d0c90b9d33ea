/*
 * Tests how the caption service treats its SQLite state file when the file cannot be written or
 * cannot be used. PrivateMount gives a test its own mount namespace: a held process keeps the
 * namespace alive, services are launched inside it through launcher(), and the test reaches files
 * there through fromOutside(). The disk-full test fills a small tmpfs and checks that logins and
 * logouts are refused while audio charges are kept. It then frees the space and restarts the
 * service on the same file. The start-up test prepares unusable files with makeStateFile, sql and
 * rootPageOf, and startWith runs a service that must exit with code 1.
 */
#include "ServiceHarness.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace vexa::service::test {
namespace {

// Request body for the demo account, used to show a refused login while the disk is full and a
// working login on the service that holds a file.
const QByteArray demoLogin = R"({"username":"demo","password":"secret"})";

// `folder` mounted anew in a mount namespace of its own (we run as root), kept alive by a process
// that sleeps in it; services enter it with nsenter. `setup` is shell code that mounts over "$0",
// the folder.
class PrivateMount {
public:
    // The setup runs under sh -c with the folder as $0, prints one line and then becomes a
    // sleeping process; the constructor waits for that line so the mount exists before any service
    // is launched.
    PrivateMount(const QString& setup, const QString& folder) : folder_(folder)
    {
        // Private propagation keeps the new mount from appearing outside the namespace.
        holder_.start(QStringLiteral("unshare"),
                      {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                       QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                       setup + QStringLiteral(" && echo mounted && exec sleep 600"), folder_});
        EXPECT_TRUE(holder_.waitForStarted(patienceMs));
        // Stopping also on NotRunning ends the wait at once when the setup fails, instead of after
        // patienceMs; the next check then shows its stderr.
        EXPECT_TRUE(QTest::qWaitFor([&] { return holder_.canReadLine() || holder_.state() == QProcess::NotRunning; },
                                    patienceMs));
        EXPECT_EQ(holder_.readLine().trimmed(), "mounted") << holder_.readAllStandardError().toStdString();
    }
    ~PrivateMount()
    {
        // Killing the holder ends the process that keeps the namespace in use; waitForFinished
        // reaps it.
        holder_.kill();
        holder_.waitForFinished();
    }

    QString folder() const { return folder_; }
    QString stateFile() const { return folder_ + QStringLiteral("/state.sqlite"); }
    // Runs a program inside the namespace.
    QStringList launcher() const
    {
        // nsenter joins the holder's mount namespace by its pid, so the service sees the mounted
        // folder; "--" ends nsenter's own options.
        return {QStringLiteral("nsenter"), QStringLiteral("-t"), QString::number(holder_.processId()),
                QStringLiteral("-m"), QStringLiteral("--")};
    }
    // A path inside the namespace as this process reaches it.
    QString fromOutside(const QString& path) const
    {
        // Through /proc/<pid>/root the path resolves in the holder's mount namespace, so this
        // process can write into the tmpfs without entering it.
        return QStringLiteral("/proc/%1/root%2").arg(holder_.processId()).arg(path);
    }

private:
    QString folder_;
    QProcess holder_;
};

double usedSeconds(ServiceEndpoint& service, const QString& token)
{
    return service.request("GET", QStringLiteral("account/me"), {}, token.toUtf8())
        .json()["quota"]["usedSeconds"]
        .get<double>();
}

// Waiting for "complete" means the charge has been made before the caller goes on; in these tests
// 20 frames come to 2.0 charged seconds and 30 frames to 3.
void chargeAudio(ServiceEndpoint& service, const QString& token, int frames)
{
    LiveClient client(service, token);
    ASSERT_TRUE(client.open());
    client.sendStart({"en"}, "realtime");
    client.sendFrames(frames);
    client.sendStop();
    ASSERT_TRUE(client.waitFor("complete"));
}

// SIGTERM asks the service to end on its own, and exit code 0 shows that it ended normally after
// the signal.
void stop(ServiceProcess& service)
{
    ::kill(pid_t(service.process().processId()), SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
}

// With the disk full, a login or a logout that cannot be written is refused (503) and changes
// nothing, and audio charged meanwhile is kept until it can be written: after the space is back
// and a restart, the logout holds and the charge is whole.
TEST(ServiceStateFile, ChangesThatCannotBeWrittenAreRefusedAndNothingIsForgotten)
{
    QTemporaryDir dir;
    // A 512 KiB tmpfs is small enough for the filler file to fill it quickly.
    PrivateMount mount(QStringLiteral("mount -t tmpfs -o size=512k tmpfs \"$0\""), dir.path());
    QString token;
    {
        ServiceProcess service({QStringLiteral("--state"), mount.stateFile()}, mount.launcher());
        // The login happens before the disk is full, so there is a token for the refused logout to
        // leave valid.
        token = service.login();
        QFile filler(mount.fromOutside(mount.folder() + QStringLiteral("/filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        // Writes 4096-byte blocks until a write comes up short or a flush fails; flushing each
        // block makes the full disk show up here and not at close.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();

        // A login has to write a new token, so with no space left it is refused with 503 and the
        // STATE_NOT_SAVED code.
        const HttpReply login = service.request("POST", QStringLiteral("account/login"), demoLogin);
        EXPECT_EQ(login.status, 503) << login.body.toStdString();
        EXPECT_EQ(login.json().value("code", ""), "STATE_NOT_SAVED") << login.body.toStdString();
        EXPECT_EQ(service.request("POST", QStringLiteral("account/logout"), {}, token.toUtf8()).status, 503);
        EXPECT_EQ(service.request("GET", QStringLiteral("account/me"), {}, token.toUtf8()).status, 200)
            << "a logout that was refused leaves the token valid";
        // Audio is still charged while the disk is full; the test waits for the service's stderr
        // report before it frees the space.
        chargeAudio(service, token, 20);
        ASSERT_TRUE(service.waitForStandardError(QStringLiteral("cannot write charged audio")));

        // Deleting the filler frees the tmpfs, so the next logout can be written and is answered
        // with 204.
        ASSERT_TRUE(filler.remove());
        EXPECT_EQ(service.request("POST", QStringLiteral("account/logout"), {}, token.toUtf8()).status, 204);
        stop(service);
    }
    ServiceProcess restarted({QStringLiteral("--state"), mount.stateFile()}, mount.launcher());
    EXPECT_EQ(restarted.request("GET", QStringLiteral("account/me"), {}, token.toUtf8()).status, 401)
        << "the logout is kept";
    // A fresh login is needed because the old token is logged out; its account shows the 2.0
    // seconds charged under the old token.
    EXPECT_DOUBLE_EQ(usedSeconds(restarted, restarted.login()), 2.0) << "the charge made while the disk was full";
}

// Outcome of a service start that is expected to fail: its exit code and all of its stderr.
struct Refusal {
    int exitCode = -1;
    QString standardError;
};

// takeFirst makes the first item the program: nsenter when a launcher is given, the service
// executable otherwise.
Refusal startWith(const QStringList& arguments, const QStringList& launcher = {})
{
    QStringList command =
        launcher +
        QStringList{QStringLiteral(VEXA_CAPTION_SERVICE_EXECUTABLE), QStringLiteral("--port"), QStringLiteral("0")} +
        arguments;
    QProcess process;
    process.start(command.takeFirst(), command);
    EXPECT_TRUE(process.waitForStarted(patienceMs));
    // A service that keeps running was not refused; it is killed so the test cannot hang, and the
    // failure names the arguments.
    if (!process.waitForFinished(patienceMs)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "still running: " << arguments.join(' ').toStdString();
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

// A state file with a login and 3 s of charged audio, written by a service that has ended.
void makeStateFile(const QString& path)
{
    ServiceProcess service({QStringLiteral("--state"), path});
    const QString token = service.login();
    chargeAudio(service, token, 30);
    // Stopping the service first keeps the "in use" refusal out of the cases that start on this
    // file.
    stop(service);
}

// The inner scope destroys the database and query handles before removeDatabase, which Qt needs in
// order to drop the "test" connection while nothing still uses it.
void sql(const QString& path, const QStringList& statements)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        for (const QString& statement : statements) {
            ASSERT_TRUE(query.exec(statement)) << statement.toStdString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test"));
}

// Looks up a table's root page in sqlite_master and returns 0 when the file cannot be queried or
// has no such table; it shares the "test" connection name with sql.
int rootPageOf(const QString& path, const QString& table)
{
    int page = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test"));
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = ?"));
        query.addBindValue(table);
        if (query.exec() && query.next()) {
            page = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test"));
    return page;
}

// A state file that is damaged, another program's, read-only or in use by another service stops
// the service at start, with a message that names the file; nothing of it is read in part.
TEST(ServiceStateFile, UnusableStateFilesStopTheServiceAtStart)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        const char* mentions;
        std::function<QString()> prepare;
    };
    // Declared outside the cases, so the service started by the "in use" case keeps running
    // through the later cases and the checks after the loop.
    std::unique_ptr<ServiceProcess> holder;
    const Case cases[] = {
        {"damaged", "damaged",
         [&] {
             const QString path = dir.filePath(QStringLiteral("damaged.sqlite"));
             makeStateFile(path);
             // One page of the table of charged audio overwritten.
             const int page = rootPageOf(path, QStringLiteral("usage"));
             QFile file(path);
             EXPECT_GT(page, 1);
             EXPECT_TRUE(file.open(QIODevice::ReadWrite));
             // The offset assumes 4096-byte pages; for root page 3 it is (3 − 1) × 4096 = 8192.
             file.seek(qint64(page - 1) * 4096);
             file.write(QByteArray(4096, '\xA5'));
             return path;
         }},
        {"another program's database", "not a state file",
         [&] {
             const QString path = dir.filePath(QStringLiteral("notes.sqlite"));
             sql(path, {QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)")});
             return path;
         }},
        {"same table names, other columns", "not a state file",
         [&] {
             const QString path = dir.filePath(QStringLiteral("lookalike.sqlite"));
             sql(path, {QStringLiteral("CREATE TABLE usage (user TEXT, minutes INTEGER)")});
             return path;
         }},
        {"in use by another service", "another vexa-caption-service",
         [&] {
             const QString path = dir.filePath(QStringLiteral("shared.sqlite"));
             // This service keeps the file while a second one tries to start on it; the login
             // shows that it is up.
             holder = std::make_unique<ServiceProcess>(QStringList{QStringLiteral("--state"), path});
             EXPECT_FALSE(holder->login().isEmpty());
             return path;
         }},
    };
    // Each prepare runs only here, in the order of the array, and returns the path for the next
    // start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.prepare();
        const Refusal refusal = startWith({QStringLiteral("--state"), path});
        EXPECT_EQ(refusal.exitCode, 1);
        EXPECT_TRUE(refusal.standardError.contains(path)) << refusal.standardError.toStdString();
        EXPECT_TRUE(refusal.standardError.contains(QLatin1String(c.mentions))) << refusal.standardError.toStdString();
    }
    ASSERT_TRUE(holder);
    // The refused second start must not have disturbed the first service.
    EXPECT_EQ(holder->request("POST", QStringLiteral("account/login"), demoLogin).status, 200)
        << "the service that holds the file goes on";

    // A state file on a read-only mount.
    QTemporaryDir readOnlyDir;
    // The file is made while the folder is still writable; only inside the namespace is it
    // read-only.
    makeStateFile(readOnlyDir.filePath(QStringLiteral("state.sqlite")));
    // Binding the folder onto itself makes it a mount point, which the remount can then make
    // read-only.
    PrivateMount mount(QStringLiteral("mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\""),
                       readOnlyDir.path());
    const Refusal refusal = startWith({QStringLiteral("--state"), mount.stateFile()}, mount.launcher());
    EXPECT_EQ(refusal.exitCode, 1);
    EXPECT_TRUE(refusal.standardError.contains(QStringLiteral("cannot be written")))
        << refusal.standardError.toStdString();
}

} // namespace
} // namespace vexa::service::test
