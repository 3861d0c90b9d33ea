/*
 * Tests SubtitleModel's account flow (restore at start-up, login and logout) against a loopback
 * HTTP server that answers from a per-test script, with a real Credentials store on the test
 * session's Secret Service. The fixture records the model's busy value at every busyChanged signal
 * and at the moment each request reaches the server, so tests can check when busy is set and
 * cleared. StoppedKeyring freezes the keyring process to show that sign-in waits for storage
 * without blocking the event loop. The process tests run the account probe in an isolated home
 * folder and check that the token appears in no output and no file.
 */
#include "session/SubtitleModel.h"

#include "account/AccountClient.h"
#include "account/Credentials.h"
#include "session/SettingsStore.h"

#include "support/FilesContaining.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"

#include <QEventLoop>
#include <QFile>
#include <QMetaProperty>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <functional>

#include <sys/types.h>

namespace vexa {
namespace {

using test::filesContaining;

using test::HttpResponse;
using test::runTask;
using namespace std::chrono_literals;

// Body of a successful login answer carrying the given token; the user matches storedSession's id
// and username.
QByteArray sessionJson(const QByteArray& token)
{
    return R"({"token":")" + token + R"(","expiresAt":1700000000,"user":{"id":"9","username":"ada"}})";
}

// Status body whose remainingMinutes of 599 and plan "pro" are the values the tests read back from
// the model.
const QByteArray statusJson = R"({"user":{"id":"9","username":"ada"},"expiresAt":1700000000,"serverTime":1690000000,
    "quota":{"usedSeconds":30.5,"limitMinutes":600,"remainingMinutes":599},"membership":{"plan":"pro","status":"active"}})";

// The session the tests put in the keyring; requests made with it carry "Bearer stored-token".
const AccountSession storedSession{"stored-token", 1700000000, AccountUser{"9", "ada", std::nullopt}};

// A keyring service name unique to each test, so tests never see one another's stored entries; '/'
// becomes '.' for test names that contain it. The probe receives the same name, so this process
// can load what the probe stored.
QString serviceForThisTest()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("com.vexasubtitle.test.model.%1.%2")
        .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()))
        .replace(QLatin1Char('/'), QLatin1Char('.'));
}

class SubtitleModelAccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Secret Service of scripts/test-env must be there: without it these tests fail, never skip.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside scripts/test-env";
        // Clears any entry left by an earlier aborted run before the model exists, so restore
        // finds nothing that the test did not save.
        credentials.remove();
        SubtitleModel::Services services;
        services.defaults = &store;
        services.translationModeDefaults = &store;
        services.accountClient = &client;
        services.credentials = &credentials;
        // The model keeps pointers to store, client and credentials; it is declared after them, so
        // it is destroyed first.
        model = std::make_unique<SubtitleModel>(services);
        // Records the value after every busyChanged; a login that sets busy and then clears it
        // yields {true, false}.
        QObject::connect(model.get(), &SubtitleModel::busyChanged, [this] { busyValues.append(model->busy()); });
        // What the model showed at the moment each request reached the service.
        QObject::connect(&server, &test::LoopbackHttpServer::requestReceived,
                         [this] { busyAtRequest.append(model->busy()); });
    }
    // Keeps keyring entries from outliving the test.
    void TearDown() override { credentials.remove(); }

    // Answers every request with the next of these, in order.
    void script(std::vector<std::function<HttpResponse()>> answers)
    {
        // The counter lives in the mutable lambda, so each request takes the next answer; a
        // request beyond the script gets a 500 instead of waiting for an answer.
        server.setHandler([answers = std::move(answers), next = size_t(0)](const test::HttpRequest&) mutable {
            return next < answers.size() ? answers[next++]() : HttpResponse::status(500, "unscripted request");
        });
    }

    // Signs in through restore, which uses one request for the status check; the recordings are
    // then cleared so the test sees only its own busy changes and requests.
    void signIn()
    {
        credentials.save(storedSession);
        script({[] { return HttpResponse::json(200, statusJson); }});
        runTask(model->restore());
        ASSERT_TRUE(model->session());
        busyValues.clear();
        busyAtRequest.clear();
    }

    // Counts every request since the fixture started, including those of earlier loop cases and of
    // signIn.
    size_t requestCount() const { return server.requests().size(); }

    // Declared before store, whose settings path is built from it during member initialisation.
    QTemporaryDir directory;
    SettingsStore store{directory.filePath(QStringLiteral("settings.json"))};
    test::LoopbackHttpServer server;
    // Short, so that a service that never answers fails the case quickly.
    AccountClient client{server.origin(), 500ms};
    // Created with this test's service name, so its remove, save and load calls touch only this
    // test's entry.
    Credentials credentials{serviceForThisTest()};
    std::unique_ptr<SubtitleModel> model;
    QList<bool> busyValues;
    QList<bool> busyAtRequest;
};

TEST_F(SubtitleModelAccountTest, AccountFieldsStartEmptyAndSignalEveryAssignment)
{
    EXPECT_FALSE(model->session());
    EXPECT_FALSE(model->status());
    EXPECT_EQ(model->username(), QString());
    EXPECT_EQ(model->password(), QString());
    EXPECT_FALSE(model->busy());

    // Equal values too: views re-render on every assignment.
    const QMetaObject* meta = model->metaObject();
    for (const char* name : {"session", "status", "username", "password", "busy"}) {
        SCOPED_TRACE(name);
        // An unknown name gives index -1 and an invalid property, which the next assertion
        // rejects.
        const QMetaProperty property = meta->property(meta->indexOfProperty(name));
        ASSERT_TRUE(property.isValid() && property.hasNotifySignal());
        QSignalSpy notified(model.get(), property.notifySignal());
        const QVariant value = property.read(model.get());
        // Writes the value just read, twice, so a model that notifies only on change would count
        // fewer than 2.
        ASSERT_TRUE(property.write(model.get(), value));
        ASSERT_TRUE(property.write(model.get(), value));
        EXPECT_EQ(notified.count(), 2);
    }
}

using Answer = std::function<HttpResponse()>;

// A JSON response with the given status; answer(401) sends an empty body.
Answer answer(int code, QByteArray body = {})
{
    return [code, body] { return HttpResponse::json(code, body); };
}

// The server drops the connection without answering.
const Answer closeConnection = [] { return HttpResponse::close(); };
// The server never answers, so the client's 500 ms timeout decides the outcome.
const Answer neverAnswer = [] { return HttpResponse::silence(); };

// Start-up: the stored session is signed back in only when the service confirms its token; a refused
// token is forgotten quietly, an unreachable service keeps it for the next launch.
TEST_F(SubtitleModelAccountTest, RestoreFollowsTheServicesVerdictOnTheStoredToken)
{
    struct Case {
        const char* name;
        Answer status;
        bool signedIn;
        std::optional<QString> errorKey;
        // Whether credentials still hold the session after restore.
        bool keptInStore;
    };
    const QString unavailable = QStringLiteral("account_unavailable");
    // Only 401 and 403 forget the token, and they set no error key; every other failure keeps it
    // and reports account_unavailable. A 500 with a valid status body still fails, because the
    // status code decides.
    const std::vector<Case> cases{
        {"accepted", answer(200, statusJson), true, std::nullopt, true},
        {"refused with 401", answer(401), false, std::nullopt, false},
        {"refused with 403", answer(403), false, std::nullopt, false},
        {"service error", answer(500, statusJson), false, unavailable, true},
        {"status that does not decode", answer(200, "{}"), false, unavailable, true},
        {"connection closed", closeConnection, false, unavailable, true},
        {"no answer", neverAnswer, false, unavailable, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop shares one model and one keyring entry, and a refused case deletes that entry,
        // so both are reset for each case.
        credentials.save(storedSession);
        model->setSession(std::nullopt);
        model->setStatus(std::nullopt);
        model->setErrorKey(std::nullopt);
        script({c.status});
        // Index of this case's first request; earlier cases' requests remain in server.requests().
        const size_t before = requestCount();

        runTask(model->restore());

        ASSERT_GT(requestCount(), before);
        const test::HttpRequest& request = server.requests()[before];
        EXPECT_EQ(request.target, "/vexa/api/subtitle/account/me");
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer stored-token"));
        EXPECT_EQ(model->session().has_value(), c.signedIn);
        EXPECT_EQ(model->status().has_value(), c.signedIn);
        if (c.signedIn) {
            EXPECT_EQ(model->session(), storedSession);
            EXPECT_EQ(model->status()->quota.remainingMinutes, 599);
        }
        EXPECT_EQ(model->errorKey(), c.errorKey);
        EXPECT_EQ(credentials.load().has_value(), c.keptInStore);
        // busyValues is never cleared inside the loop, so this holds for every case together.
        EXPECT_TRUE(busyValues.isEmpty()) << "restore does not mark the model busy";
    }
}

TEST_F(SubtitleModelAccountTest, RestoreWithoutAStoredSessionAsksNothing)
{
    runTask(model->restore());
    // Without a stored session restore sends nothing and reports no error.
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_FALSE(model->session());
    EXPECT_EQ(model->errorKey(), std::nullopt);
}

TEST_F(SubtitleModelAccountTest, ARefusedTokenIsNotTriedAgainAtTheNextLaunch)
{
    credentials.save(storedSession);
    script({answer(401)});
    runTask(model->restore());
    // The 401 removes the stored entry, so the second restore finds nothing and the count stays at
    // 1.
    ASSERT_EQ(requestCount(), 1u);

    runTask(model->restore());
    EXPECT_EQ(requestCount(), 1u);
    EXPECT_FALSE(model->session());
    EXPECT_EQ(model->errorKey(), std::nullopt);
}

TEST_F(SubtitleModelAccountTest, LoginWithAnEmptyFieldNeverBecomesBusy)
{
    // Each pair leaves at least one field empty; login refuses before any request, sets
    // login_required and keeps the typed password.
    for (const auto& [username, password] : {std::pair{"a", ""}, std::pair{"", "b"}, std::pair{"", ""}}) {
        SCOPED_TRACE(std::string(username) + "/" + password);
        model->setErrorKey(std::nullopt);
        model->setUsername(QString::fromUtf8(username));
        model->setPassword(QString::fromUtf8(password));
        runTask(model->login());
        EXPECT_EQ(model->errorKey(), QStringLiteral("login_required"));
        EXPECT_EQ(model->password(), QString::fromUtf8(password));
    }
    EXPECT_TRUE(busyValues.isEmpty());
    EXPECT_EQ(requestCount(), 0u);
}

TEST_F(SubtitleModelAccountTest, LoginSignsInOnlyAfterTheStatusAndTheStoredSession)
{
    script({answer(200, sessionJson("fresh-token")), answer(200, statusJson)});
    // The surrounding spaces are sent as typed and kept in the field afterwards.
    model->setUsername(QStringLiteral(" ada "));
    model->setPassword(QStringLiteral("secret pw"));

    runTask(model->login());

    ASSERT_EQ(requestCount(), 2u);
    EXPECT_EQ(server.requests()[0].target, "/vexa/api/subtitle/account/login");
    EXPECT_EQ(nlohmann::json::parse(server.requests()[0].body.toStdString()),
              (nlohmann::json{{"username", " ada "}, {"password", "secret pw"}}));
    EXPECT_EQ(server.requests()[1].target, "/vexa/api/subtitle/account/me");
    EXPECT_EQ(server.requests()[1].header("Authorization"), QByteArray("Bearer fresh-token"));
    ASSERT_TRUE(model->session());
    EXPECT_EQ(model->session()->token, QStringLiteral("fresh-token"));
    ASSERT_TRUE(model->status());
    EXPECT_EQ(model->status()->membership->plan, QStringLiteral("pro"));
    EXPECT_EQ(credentials.load(), model->session());
    EXPECT_EQ(model->errorKey(), std::nullopt);
    EXPECT_EQ(model->username(), QStringLiteral(" ada "));
    EXPECT_EQ(model->password(), QString());
    // Both the login and the status request were sent while busy was true; busy was set once and
    // cleared once.
    EXPECT_EQ(busyAtRequest, (QList<bool>{true, true}));
    // The password is cleared only after success, and the stored session equals the model's.
    EXPECT_EQ(busyValues, (QList<bool>{true, false}));
}

// The Secret Service of the test session, stopped for as long as this lives: every call to it waits,
// as on a desktop whose keyring is slow to answer or shows an unlock prompt nobody has answered yet.
class StoppedKeyring {
public:
    StoppedKeyring() : pid_(keyringProcess())
    {
        // The pid_ > 0 check matters because kill with pid 0 would stop the caller's whole process
        // group; if the lookup or the signal fails, pid_ becomes 0 and stopped() reports false.
        if (pid_ > 0 && ::kill(pid_, SIGSTOP) != 0) {
            pid_ = 0;
        }
    }
    // Resumes even when an assertion ends the test early, so later tests do not meet a frozen
    // keyring.
    ~StoppedKeyring() { resume(); }
    // Copying is deleted so that only one object ever resumes the stopped process.
    StoppedKeyring(const StoppedKeyring&) = delete;
    StoppedKeyring& operator=(const StoppedKeyring&) = delete;

    // Tells the test whether the keyring was found and stopped.
    bool stopped() const { return pid_ > 0; }
    void resume()
    {
        // Safe to call twice: the first call sets pid_ to 0, so the destructor sends nothing more.
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            pid_ = 0;
        }
    }

private:
    // The process that owns the Secret Service's name on the session bus.
    static pid_t keyringProcess()
    {
        QProcess bus;
        bus.start(QStringLiteral("gdbus"),
                  {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                   QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                   QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
                   QStringLiteral("org.freedesktop.secrets")});
        // Waits with no time limit; a non-zero exit, as when no process owns the name, gives 0.
        if (!bus.waitForFinished(-1) || bus.exitCode() != 0) {
            return 0;
        }
        // "(uint32 1234,)"
        const QByteArray answer = bus.readAllStandardOutput();
        const qsizetype space = answer.indexOf(' ');
        // Takes the text between the first space and the first comma: for "(uint32 1234,)" the
        // space is at 7 and the comma at 12, so mid(8, 4) gives "1234"; no space gives 0.
        return space < 0 ? 0 : pid_t(answer.mid(space + 1, answer.indexOf(',') - space - 1).toLong());
    }

    // 0 means no process is stopped.
    pid_t pid_;
};

// Runs `count` turns of the event loop, one queued call each, and returns once they all ran.
void turnEventLoop(int count)
{
    QEventLoop loop;
    // Each turn queues the next on a zero timer, so other pending events run between turns:
    // turn(2) queues turn(1), which queues turn(0), which quits.
    std::function<void(int)> turn = [&](int left) {
        if (left == 0) {
            loop.quit();
        } else {
            QTimer::singleShot(0, &loop, [&turn, left] { turn(left - 1); });
        }
    };
    // Only queues the first turn; the turns run and quit inside exec.
    turn(count);
    loop.exec();
}

TEST_F(SubtitleModelAccountTest, SignInKeepsTheEventLoopTurningWhileTheKeyringIsSlow)
{
    script({answer(200, sessionJson("slow-token")), answer(200, statusJson)});
    model->setUsername(QStringLiteral("ada"));
    model->setPassword(QStringLiteral("pw"));
    StoppedKeyring keyring;
    ASSERT_TRUE(keyring.stopped()) << "the Secret Service of scripts/test-env";

    // Starts login without awaiting it; the task runs until it waits on the network.
    QCoro::Task<> signingIn = model->login();
    QEventLoop bothRequests;
    // Quits once the second request, the status check, arrives; bothRequests as the context object
    // ends the connection when that loop is destroyed.
    QObject::connect(&server, &test::LoopbackHttpServer::requestReceived, &bothRequests, [&] {
        if (requestCount() == 2) {
            bothRequests.quit();
        }
    });
    bothRequests.exec();
    // The status answer arrives and the session goes to the keyring, which answers nothing: the event
    // loop goes on turning meanwhile, and the user is not signed in before the session is stored.
    turnEventLoop(200);
    // Still busy and not signed in while the keyring write hangs.
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(model->session());

    // Must come before runTask, which would otherwise wait forever on the stopped keyring.
    keyring.resume();
    runTask(std::move(signingIn));
    ASSERT_TRUE(model->session());
    EXPECT_EQ(model->session()->token, QStringLiteral("slow-token"));
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(credentials.load(), model->session());
}

TEST_F(SubtitleModelAccountTest, AFailedLoginKeepsTheUserSignedOutAndClearsThePassword)
{
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        QString errorKey;
    };
    const QString invalid = QStringLiteral("invalid_login");
    const QString unavailable = QStringLiteral("account_unavailable");
    // 401 or 403, whether on login or on the status check made with the new token, means
    // invalid_login; every other failure means account_unavailable. Connection closed is scripted
    // three times so that any further request also meets a closed connection.
    const std::vector<Case> cases{
        {"wrong credentials (401)", {answer(401)}, invalid},
        {"wrong credentials (403)", {answer(403)}, invalid},
        {"token refused by the status request", {answer(200, sessionJson("t1")), answer(401)}, invalid},
        {"service error on login", {answer(500, sessionJson("t2"))}, unavailable},
        {"service error on status", {answer(200, sessionJson("t3")), answer(503)}, unavailable},
        {"login answer that does not decode", {answer(200, R"({"token":42})")}, unavailable},
        {"connection closed", {closeConnection, closeConnection, closeConnection}, unavailable},
        {"no answer", {neverAnswer}, unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared in each case, so every case must set busy once and clear it once.
        busyValues.clear();
        model->setErrorKey(std::nullopt);
        model->setUsername(QStringLiteral("ada"));
        model->setPassword(QStringLiteral("pw"));
        script(c.answers);

        runTask(model->login());

        EXPECT_EQ(model->errorKey(), c.errorKey);
        EXPECT_FALSE(model->session());
        EXPECT_FALSE(model->status());
        // Nothing is stored, even in the cases where a token was received before the status check
        // failed.
        EXPECT_FALSE(credentials.load());
        EXPECT_EQ(model->password(), QString());
        EXPECT_EQ(model->username(), QStringLiteral("ada"));
        EXPECT_EQ(busyValues, (QList<bool>{true, false}));
    }
}

TEST_F(SubtitleModelAccountTest, LogoutSignsOutAndForgetsTheStoredSession)
{
    // signIn used one request, so the logout makes the second.
    signIn();
    script({answer(204)});

    runTask(model->logout());

    ASSERT_EQ(requestCount(), 2u);
    const test::HttpRequest& request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/vexa/api/subtitle/account/logout");
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer stored-token"));
    EXPECT_FALSE(model->session());
    EXPECT_FALSE(model->status());
    EXPECT_FALSE(credentials.load());
    EXPECT_EQ(model->errorKey(), std::nullopt);
    // Logout does not touch busy.
    EXPECT_TRUE(busyValues.isEmpty());
}

TEST_F(SubtitleModelAccountTest, AFailedLogoutKeepsTheUserSignedIn)
{
    signIn();
    for (const auto& [name, failure] :
         std::vector<std::pair<const char*, Answer>>{{"401", answer(401)},
                                                     {"403", answer(403)},
                                                     {"500", answer(500)},
                                                     {"connection closed", closeConnection},
                                                     {"no answer", neverAnswer}}) {
        SCOPED_TRACE(name);
        model->setErrorKey(std::nullopt);
        // Scripted three times so that any further request meets the same failure; unlike restore,
        // a 401 or 403 here does not sign the user out.
        script({failure, failure, failure});

        runTask(model->logout());

        EXPECT_EQ(model->errorKey(), QStringLiteral("account_unavailable"));
        EXPECT_EQ(model->session(), storedSession);
        EXPECT_TRUE(model->status());
        // The stored entry survives every failure, so the next launch can restore it.
        EXPECT_EQ(credentials.load(), storedSession);
    }
}

TEST_F(SubtitleModelAccountTest, LogoutWhileSignedOutDoesNothing)
{
    // Without a session logout sends no request and sets no error.
    runTask(model->logout());
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_EQ(model->errorKey(), std::nullopt);
}

// --- the sign-in as a process of its own -----------------------------------------------------------

struct ProcessOutcome {
    // Everything the probe printed to standard output and standard error.
    QByteArray output;
    QByteArray errors;
};

// Runs the probe while this thread's event loop keeps serving the loopback service.
ProcessOutcome runProbe(const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QEventLoop loop;
    // Quits on normal end or on a start failure; without the second connection a probe that fails
    // to start would leave exec waiting.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(QStringLiteral(VEXA_ACCOUNT_PROBE), arguments);
    // A running loop rather than a blocking wait: the loopback server lives in this thread and
    // could not answer the probe otherwise.
    loop.exec();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    return {process.readAllStandardOutput(), process.readAllStandardError()};
}

class SubtitleModelAccountProcessTest : public SubtitleModelAccountTest {
protected:
    // A process whose home, temporary and configuration folders are all below `home`.
    QProcessEnvironment environmentIn(const QTemporaryDir& home) const
    {
        // Starts from the system environment, so DBUS_SESSION_BUS_ADDRESS keeps pointing at the
        // test keyring; home, temporary and XDG folders are moved below `home`, where the later
        // file search looks.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("TMPDIR"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        return environment;
    }

    QStringList arguments(const QTemporaryDir& home) const
    {
        // Order as in the probe's usage line: origin, settings file, service, username, password.
        return {server.origin().toString(), settingsPath(home), serviceForThisTest(), QStringLiteral("ada"),
                QStringLiteral("pw")};
    }

    static QString settingsPath(const QTemporaryDir& home)
    {
        return home.filePath(QStringLiteral(".config/vexa/settings.json"));
    }

    // A distinctive token, so a file search finds it only if it was really written.
    const QByteArray token = "process-token-5e1b7d93";
};

TEST_F(SubtitleModelAccountProcessTest, AfterASuccessfulLoginTheTokenIsOnlyInTheSecretStore)
{
    QTemporaryDir home;
    script({answer(200, sessionJson(token)), answer(200, statusJson)});

    const ProcessOutcome outcome = runProbe(arguments(home), environmentIn(home));

    EXPECT_EQ(outcome.output, "session: yes\nerror: none\npassword: empty\nbusy: no\n");
    EXPECT_FALSE(outcome.output.contains(token));
    EXPECT_FALSE(outcome.errors.contains(token)) << outcome.errors.toStdString();
    // The probe's settings write must have produced a file, so the search below covers real
    // settings output.
    ASSERT_TRUE(QFile::exists(settingsPath(home)));
    EXPECT_EQ(filesContaining(home.path(), token), QStringList());
    // Loads through this process's Credentials under the same service name the probe used.
    ASSERT_TRUE(credentials.load());
    EXPECT_EQ(credentials.load()->token, QString::fromUtf8(token));
}

TEST_F(SubtitleModelAccountProcessTest, ASecretStoreThatCannotBeWrittenLeavesTheUserSignedOut)
{
    QTemporaryDir home;
    script({answer(200, sessionJson(token)), answer(200, statusJson)});
    QProcessEnvironment environment = environmentIn(home);
    // Points the probe at a bus socket that does not exist, so it has no Secret Service.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus-here")));

    const ProcessOutcome outcome = runProbe(arguments(home), environment);

    // Both requests still succeed; the failure happens only when the session is stored, and it
    // leaves the user signed out with account_unavailable.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(outcome.output, "session: no\nerror: account_unavailable\npassword: empty\nbusy: no\n");
    EXPECT_FALSE(outcome.errors.contains(token)) << outcome.errors.toStdString();
    EXPECT_EQ(filesContaining(home.path(), token), QStringList());
    EXPECT_FALSE(credentials.load());
}

} // namespace
} // namespace vexa
