#include "account/Credentials.h"
#include "account/AccountError.h"
#include "support/FilesContaining.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vexa {
namespace {

using test::filesContaining;

using json = nlohmann::json;

// Runs a program to its end and returns its standard output; standard error goes to `errors`.
QByteArray run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
               QByteArray* errors = nullptr,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        ADD_FAILURE() << "cannot start " << program.toStdString();
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    if (errors) {
        *errors = process.readAllStandardError();
    }
    return process.readAllStandardOutput();
}

// The store as another program sees it, through the standard command-line tool.
class SecretTool {
public:
    explicit SecretTool(QString service) : service_(std::move(service)) {}

    // Every item with our two attributes, as "secret = …" lines.
    QList<QByteArray> secrets() const
    {
        QList<QByteArray> found;
        const QByteArray listing = run(QStringLiteral("secret-tool"),
                                       {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"),
                                        service_, QStringLiteral("account"), QStringLiteral("session")});
        for (const QByteArray& line : listing.split('\n')) {
            if (line.startsWith("secret = ")) {
                found.append(line.mid(9));
            }
        }
        return found;
    }

    void plant(const QByteArray& secret) const
    {
        run(QStringLiteral("secret-tool"),
            {QStringLiteral("store"), QStringLiteral("--label=planted"), QStringLiteral("service"), service_,
             QStringLiteral("account"), QStringLiteral("session")},
            secret);
    }

private:
    QString service_;
};

class CredentialsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Secret Service of scripts/test-env must be there: without it these tests fail, never skip.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside scripts/test-env";
        credentials.remove();
        ASSERT_TRUE(tool.secrets().isEmpty());
    }
    void TearDown() override { credentials.remove(); }

    const QString service = QStringLiteral("com.vexasubtitle.test.credentials.") +
                            QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Credentials credentials{service};
    SecretTool tool{service};
};

TEST_F(CredentialsTest, SaveTwiceKeepsOneItemWithTheSecondSession)
{
    const AccountSession first{"first-token", 1, AccountUser{"1", "ada", QString("Ada")}};
    const AccountSession second{"second-token", 2, AccountUser{"2", "grace", std::nullopt}};
    credentials.save(first);
    credentials.save(second);

    const QList<QByteArray> secrets = tool.secrets();
    ASSERT_EQ(secrets.size(), 1);
    EXPECT_EQ(json::parse(secrets.front().toStdString()), second.toJson());
    EXPECT_EQ(credentials.load(), second);
}

TEST_F(CredentialsTest, LoadAndRemoveWithoutAnItemAreQuiet)
{
    EXPECT_EQ(credentials.load(), std::nullopt);
    EXPECT_NO_THROW(credentials.remove());
    EXPECT_NO_THROW(credentials.remove());

    credentials.save(AccountSession{"t", 1, AccountUser{"1", "a", std::nullopt}});
    credentials.remove();
    EXPECT_EQ(credentials.load(), std::nullopt);
    EXPECT_TRUE(tool.secrets().isEmpty());
}

TEST_F(CredentialsTest, SessionsRoundTripWithAndWithoutNickname)
{
    for (const AccountSession& session :
         {AccountSession{"tok en ✓", -7, AccountUser{"u", "名前", std::nullopt}},
          AccountSession{"t2", 9223372036854775807, AccountUser{"u2", "b", QString("Bee")}}}) {
        credentials.save(session);
        EXPECT_EQ(credentials.load(), session);
    }
}

// A read started ahead serves the next load only; a save or removal in between wins over what it read,
// and the load after it reads the store again.
TEST_F(CredentialsTest, AReadAheadNeverOutlivesAChange)
{
    const AccountSession first{"first-token", 1, AccountUser{"1", "ada", std::nullopt}};
    const AccountSession second{"second-token", 2, AccountUser{"2", "grace", std::nullopt}};
    credentials.save(first);
    credentials.loadAhead();
    EXPECT_EQ(credentials.load(), first);

    credentials.loadAhead();
    credentials.save(second);
    EXPECT_EQ(credentials.load(), second);

    credentials.loadAhead();
    credentials.remove();
    EXPECT_EQ(credentials.load(), std::nullopt);

    // Planted behind its back after the read ahead was taken: the next load asks the store.
    credentials.loadAhead();
    EXPECT_EQ(credentials.load(), std::nullopt);
    tool.plant(QByteArray::fromStdString(first.toJson().dump()));
    EXPECT_EQ(credentials.load(), first);
}

// A secret that is not a session (an older layout, another program's data) reads as no session and is
// left alone until the next save replaces it.
TEST_F(CredentialsTest, ASecretThatIsNotASessionLoadsAsNone)
{
    for (const QByteArray& foreign :
         {QByteArray("not json"), QByteArray("[]"), QByteArray(R"({"token":"t","expiresAt":1})"),
          QByteArray(R"({"token":"t","expiresAt":"1","user":{"id":"1","username":"a"}})")}) {
        SCOPED_TRACE(foreign.toStdString());
        tool.plant(foreign);
        ASSERT_EQ(tool.secrets(), QList<QByteArray>{foreign});
        EXPECT_EQ(credentials.load(), std::nullopt);
        EXPECT_EQ(tool.secrets(), QList<QByteArray>{foreign});
    }
    const AccountSession session{"fresh", 1, AccountUser{"1", "a", std::nullopt}};
    credentials.save(session);
    EXPECT_EQ(tool.secrets().size(), 1);
    EXPECT_EQ(credentials.load(), session);
}

// With no Secret Service on the bus (or no bus at all) save fails as `unavailable`, and the token is
// not kept anywhere else: not in the process's output, not in any file it could write.
TEST_F(CredentialsTest, NoSecretServiceReachableMeansUnavailableAndNothingWritten)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString busPath = scratch.filePath(QStringLiteral("bus"));
    QFile config(scratch.filePath(QStringLiteral("bus.conf")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // A session bus that cannot start any service on demand, so nothing answers for the Secret Service.
    config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy>
</busconfig>
)")
                     .arg(busPath)
                     .toUtf8());
    config.close();
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                              QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    ASSERT_TRUE(bus.waitForStarted());
    ASSERT_TRUE(bus.waitForReadyRead(10000)) << "the private bus did not start";

    struct Case {
        const char* name;
        QString address;
    };
    const QString token = QStringLiteral("probe-token-3f9c2a");
    for (const Case& c : {Case{"a bus without a Secret Service", QStringLiteral("unix:path=") + busPath},
                          Case{"no bus at all", QStringLiteral("unix:path=") + scratch.filePath("nothing-here")}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), c.address);
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("TMPDIR"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(".config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(".local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(".cache"));
        QByteArray errors;
        const QByteArray output =
            run(QStringLiteral(VEXA_CREDENTIALS_PROBE), {service, token}, {}, &errors, environment);

        EXPECT_EQ(output, "save: unavailable\nload: none\nremove: done\n");
        EXPECT_FALSE(errors.contains(token.toUtf8())) << errors.toStdString();
        EXPECT_EQ(filesContaining(home.path(), token.toUtf8()), QStringList());
        // Nor did it reach the real store by some other way.
        EXPECT_TRUE(tool.secrets().isEmpty());
    }
    bus.terminate();
    bus.waitForFinished();
}

} // namespace
} // namespace vexa
