// The application's object on the real session bus of the test environment, called and watched from a
// connection of its own, as another program would. Each test publishes under a name of its own, so
// that it never meets a running application or another suite.
#include "app/DesktopBus.h"
#include "session/SessionKeys.h"
#include "session/SubtitleModel.h"
#include "support/TemporarySettings.h"
#include "vexa/BuildSettings.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

namespace vexa {
namespace {

// Keeps answering the bus (the object lives on this thread) until `done`; false when it never came.
bool serveUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // A 20-second ceiling turns a reply that never comes into a false result instead of a hung
        // test.
        if (clock.elapsed() > 20'000) {
            return false;
        }
        // Runs pending events for at most 20 ms per pass; this is where the object on this thread
        // receives and answers calls.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

// Records what the object signals, as a program following the captions would see it.
class BusListener : public QObject {
    Q_OBJECT
public:
    // Each entry is "interface:state", so a change signalled on another interface would show in
    // the comparisons.
    QStringList states;
    // Pairs of language and text, in the order they arrive.
    QList<QPair<QString, QString>> lines;

public Q_SLOTS:
    // Property changes without State are ignored; the third argument, the invalidated names, is
    // unused.
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
    {
        if (changed.contains(QStringLiteral("State"))) {
            states.append(interface + QLatin1Char(':') + changed.value(QStringLiteral("State")).toString());
        }
    }
    void lineFinalized(const QString& language, const QString& text) { lines.append({language, text}); }
};

namespace {

// Each test gets a unique bus name, a fresh model on temporary settings, and a DesktopBus whose
// handlers only count activations and record action names.
class DesktopBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside scripts/test-env (session bus)";
        // No session is set yet, which is why State reads signedOut until signIn runs.
        model_ = settings_.makeModel();
        DesktopBus::Handlers handlers;
        handlers.activate = [this] { ++activations_; };
        handlers.activateAction = [this](const QString& action) { actions_.append(action); };
        // The object is created but not published; each test calls publish itself, with the
        // connection and queueing choice it needs.
        bus_ = std::make_unique<DesktopBus>(identifier_, *model_, handlers);
        // The client's own connection: calls from it are real bus traffic, not calls within the process.
        client_ =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, identifier_));
        ASSERT_TRUE(client_->isConnected());
    }
    void TearDown() override
    {
        // The object is released before the client connection is dropped. The connection was
        // opened under the name identifier_, so disconnectFromBus closes it by that same name.
        bus_.reset();
        QDBusConnection::disconnectFromBus(identifier_);
    }

    // Calls the object and serves it until the answer is there.
    QDBusMessage call(const QString& interface, const QString& member, const QVariantList& arguments)
    {
        // Addressed by bus name and by the path objectPath derives from it, as a foreign program
        // would address it.
        QDBusMessage message =
            QDBusMessage::createMethodCall(identifier_, DesktopBus::objectPath(identifier_), interface, member);
        message.setArguments(arguments);
        // The object lives on this thread, so its answer comes only while serveUntil runs the
        // event loop.
        QDBusPendingCall pending = client_->asyncCall(message);
        EXPECT_TRUE(serveUntil([&] { return pending.isFinished(); }));
        return pending.reply();
    }
    QDBusMessage activateAction(const QString& action)
    {
        return call(QStringLiteral("org.freedesktop.Application"), QStringLiteral("ActivateAction"),
                    {action, QVariant::fromValue(QVariantList{}), QVariantMap{}});
    }
    QString state()
    {
        const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {DesktopBus::captionsInterface(identifier_), QStringLiteral("State")});
        // Properties.Get wraps the value in a variant, which is unwrapped before it is read as a
        // string.
        return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
    }
    // Setting a session is what moves State from signedOut to ready, the first change the state
    // test waits for.
    void signIn() { model_->setSession(AccountSession{"token", 0, AccountUser{"u", "tester", std::nullopt}}); }

    // Twelve characters of a random UUID make the name distinct for each test.
    const QString identifier_ =
        QStringLiteral("com.vexasubtitle.test.p") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    test::TemporarySettings settings_;
    std::unique_ptr<SubtitleModel> model_;
    std::unique_ptr<DesktopBus> bus_;
    std::unique_ptr<QDBusConnection> client_;
    int activations_ = 0;
    QStringList actions_;
};

TEST_F(DesktopBusTest, TheNameIsOneProcessesAndALaterLaunchHandsItsRequestOver)
{
    // Dots become slashes and a hyphen becomes an underscore, since D-Bus object path elements
    // allow neither dots nor hyphens.
    EXPECT_EQ(DesktopBus::objectPath(QStringLiteral("com.vexasubtitle.app")), QStringLiteral("/com/vexasubtitle/app"));
    EXPECT_EQ(DesktopBus::objectPath(QStringLiteral("org.example.caption-app")),
              QStringLiteral("/org/example/caption_app"));

    // Nobody holds the name yet: a launch is the instance itself.
    EXPECT_EQ(DesktopBus::handOver(*client_, identifier_, std::nullopt), DesktopBus::Handover::noInstance);
    // false asks for the name without waiting in line; owned means this connection now holds it.
    ASSERT_EQ(bus_->publish(QDBusConnection::sessionBus(), false), DesktopBus::Claim::owned);
    EXPECT_TRUE(bus_->owned());

    // A second instance on another connection does not get it, and gives its object up again.
    const QString otherConnection = identifier_ + QStringLiteral(".other");
    {
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, otherConnection);
        DesktopBus second(identifier_, *model_, {});
        // taken: another connection holds the name, and a publish without queueing gives up.
        EXPECT_EQ(second.publish(other, false), DesktopBus::Claim::taken);
        EXPECT_FALSE(second.owned());
        // The updater's relaunch waits in line instead.
        DesktopBus successor(identifier_, *model_, {});
        // true lets the successor wait in the queue until the name is released.
        EXPECT_EQ(successor.publish(other, true), DesktopBus::Claim::queued);
    }
    // Dropping the other connection also removes what it had published or queued.
    QDBusConnection::disconnectFromBus(otherConnection);

    // A later launch hands over from another thread (it blocks on the answer, which this thread gives).
    std::future<DesktopBus::Handover> withVerb = std::async(std::launch::async, [&] {
        return DesktopBus::handOver(*client_, identifier_, QStringLiteral("toggle-window"));
    });
    // This thread must keep serving while the worker blocks on its call; otherwise the handover
    // would wait for a reply that is never sent.
    ASSERT_TRUE(serveUntil([&] { return withVerb.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(withVerb.get(), DesktopBus::Handover::delivered);
    std::future<DesktopBus::Handover> plain =
        std::async(std::launch::async, [&] { return DesktopBus::handOver(*client_, identifier_, std::nullopt); });
    ASSERT_TRUE(serveUntil([&] { return plain.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(plain.get(), DesktopBus::Handover::delivered);
    // Only the launch with a verb added an action, and only the plain launch counted as an
    // activation.
    EXPECT_EQ(actions_, QStringList{QStringLiteral("toggle-window")});
    EXPECT_EQ(activations_, 1);
}

TEST_F(DesktopBusTest, WithoutASessionBusThereIsNoInstanceToFindAndNoNameToHold)
{
    const QString name = identifier_ + QStringLiteral(".nobus");
    // A path with no bus behind it gives a connection that is not connected.
    QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name);
    ASSERT_FALSE(none.isConnected());
    // With no bus, handOver reports noInstance, so the launch goes on as the instance itself, and
    // publish reports unavailable rather than taken.
    EXPECT_EQ(DesktopBus::handOver(none, identifier_, QStringLiteral("start")), DesktopBus::Handover::noInstance);
    EXPECT_EQ(bus_->publish(none, false), DesktopBus::Claim::unavailable);
    EXPECT_FALSE(bus_->owned());
    // Named connections persist until disconnected, so the failed one is removed by name as well.
    QDBusConnection::disconnectFromBus(name);
}

// The real executable, launched while this process holds the application's own name, as a second
// launch meets a running instance.
TEST_F(DesktopBusTest, ALaterLaunchHandsItsVerbOverWhileTheDiagnosticsRunAsBefore)
{
    DesktopBus::Handlers handlers;
    handlers.activate = [this] { ++activations_; };
    handlers.activateAction = [this](const QString& action) { actions_.append(action); };
    // This time the real application identifier is published, so the launched executable finds
    // this process as the running instance.
    DesktopBus instance(QString::fromLatin1(build::appIdentifier), *model_, handlers);
    ASSERT_EQ(instance.publish(QDBusConnection::sessionBus(), false), DesktopBus::Claim::owned)
        << "another instance of the application runs on this bus";

    const auto launch = [](const QStringList& arguments) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // offscreen lets the executable start without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VEXA_SUBTITLE_EXECUTABLE), arguments);
        // The launch waits for this process's answer, which the event loop gives.
        EXPECT_TRUE(serveUntil([&] { return process.waitForFinished(0) || process.state() == QProcess::NotRunning; }));
        return std::pair{process.exitCode(), process.readAllStandardOutput()};
    };
    // Each action is launched as its --verb option and must exit with 0 after handing it over.
    for (const QString& action : DesktopBus::actions()) {
        EXPECT_EQ(launch({QStringLiteral("--") + action}).first, 0) << action.toStdString();
    }
    EXPECT_EQ(actions_, DesktopBus::actions());
    EXPECT_EQ(launch({}).first, 0);
    EXPECT_EQ(activations_, 1) << "a plain launch brings the window up";

    // --version is answered by the launched process itself, and --start is not handed over, as the
    // unchanged action count confirms.
    const auto [status, printed] = launch({QStringLiteral("--version"), QStringLiteral("--start")});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(printed.startsWith("VexaSubtitle ")) << printed.toStdString();
    EXPECT_EQ(actions_.size(), DesktopBus::actions().size()) << "--version is never handed over";
}

TEST_F(DesktopBusTest, ActionsAreDeliveredAndEverythingElseIsRefusedWithAnError)
{
    ASSERT_EQ(bus_->publish(QDBusConnection::sessionBus(), false), DesktopBus::Claim::owned);
    // Every advertised action is accepted with a plain reply and forwarded once, in order.
    for (const QString& action : DesktopBus::actions()) {
        EXPECT_EQ(activateAction(action).type(), QDBusMessage::ReplyMessage) << action.toStdString();
    }
    EXPECT_EQ(actions_, DesktopBus::actions());

    struct Refusal {
        QString interface;
        QString member;
        QVariantList arguments;
        QString error;
    };
    const QString application = QStringLiteral("org.freedesktop.Application");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    // The refusals are an unknown action name, ActivateAction with too few arguments, a method the
    // interface does not offer, a write to the read-only State and a property that is not exposed.
    // Each must return its own D-Bus error.
    const std::vector<Refusal> refusals{
        {application,
         QStringLiteral("ActivateAction"),
         {QStringLiteral("format-disk"), QVariant::fromValue(QVariantList{}), QVariantMap{}},
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")},
        {application,
         QStringLiteral("ActivateAction"),
         {QStringLiteral("start")},
         QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")},
        {application, QStringLiteral("Quit"), {}, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")},
        {properties,
         QStringLiteral("Set"),
         {DesktopBus::captionsInterface(identifier_), QStringLiteral("State"),
          QVariant::fromValue(QDBusVariant(QStringLiteral("live")))},
         QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly")},
        {properties,
         QStringLiteral("Get"),
         {DesktopBus::captionsInterface(identifier_), QStringLiteral("Text")},
         QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty")},
    };
    for (const Refusal& refusal : refusals) {
        const QDBusMessage reply = call(refusal.interface, refusal.member, refusal.arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << refusal.member.toStdString();
        EXPECT_EQ(reply.errorName(), refusal.error) << refusal.member.toStdString();
    }
    EXPECT_EQ(actions_.size(), DesktopBus::actions().size()) << "no refused call reached the application";
    EXPECT_EQ(state(), QStringLiteral("signedOut")) << "a refused Set changes nothing";

    // Activate and Open both bring the window up.
    EXPECT_EQ(call(application, QStringLiteral("Activate"), {QVariantMap{}}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(
        call(application, QStringLiteral("Open"), {QStringList{QStringLiteral("file:///tmp/x")}, QVariantMap{}}).type(),
        QDBusMessage::ReplyMessage);
    // Activate and Open add one activation each, counting from zero because the ActivateAction
    // calls do not count as activations.
    EXPECT_EQ(activations_, 2);

    const QDBusMessage introspection =
        call(QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"), {});
    const QString xml = introspection.arguments().value(0).toString();
    // The published description must list both interfaces, the LineFinalized signal, and State as
    // a read-only string property.
    for (const QString& part :
         {QStringLiteral("<interface name=\"org.freedesktop.Application\">"),
          QStringLiteral("<interface name=\"%1\">").arg(DesktopBus::captionsInterface(identifier_)),
          QStringLiteral("<signal name=\"LineFinalized\">"),
          QStringLiteral("<property name=\"State\" type=\"s\" access=\"read\"/>")}) {
        EXPECT_TRUE(xml.contains(part)) << part.toStdString();
    }
}

TEST_F(DesktopBusTest, StateChangesAreSignalledOnceSettledAndFinalLinesOncePerLine)
{
    ASSERT_EQ(bus_->publish(QDBusConnection::sessionBus(), false), DesktopBus::Claim::owned);
    BusListener listener;
    const QString path = DesktopBus::objectPath(identifier_);
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    // The subscriptions go through the client connection, so signals are seen as another program
    // on the bus receives them.
    ASSERT_TRUE(client_->connect(identifier_, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                 QStringLiteral("PropertiesChanged"), &listener,
                                 SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
    ASSERT_TRUE(client_->connect(identifier_, path, DesktopBus::captionsInterface(identifier_),
                                 QStringLiteral("LineFinalized"), &listener, SLOT(lineFinalized(QString, QString))));
    // PropertiesChanged names the interface, so each expected state carries this prefix to prove
    // the change came from the captions interface.
    const QString captions = DesktopBus::captionsInterface(identifier_) + QLatin1Char(':');

    signIn();
    // Signing in yields a single State change, to ready.
    ASSERT_TRUE(serveUntil([&] { return listener.states.size() == 1; }));
    // A start marks the model busy and then connecting in one step: only the settled state is seen.
    model_->setBusy(true);
    model_->setStatusKey(statusKey::connecting);
    ASSERT_TRUE(serveUntil([&] { return listener.states.size() == 2; }));
    model_->setBusy(false);
    model_->setStatusKey(statusKey::ready);
    // No events run between these three calls, so only the resulting demo state is signalled and
    // ready is not repeated.
    model_->toggleDemo();
    ASSERT_TRUE(serveUntil([&] { return listener.states.size() == 3; }));
    // Leaving demo returns to ready, the fourth change.
    model_->toggleDemo();
    ASSERT_TRUE(serveUntil([&] { return listener.states.size() == 4; }));
    EXPECT_EQ(listener.states, (QStringList{captions + QStringLiteral("ready"), captions + QStringLiteral("connecting"),
                                            captions + QStringLiteral("demo"), captions + QStringLiteral("ready")}));
    EXPECT_EQ(state(), QStringLiteral("ready"));

    // The original's line 1 grows and becomes final (then arrives final again); line 2 is final at
    // once; the English translation of line 1 is revised, then final, then revised while final.
    model_->setTargets({QStringLiteral("en")});
    for (const char* message : {
             R"({"type":"transcript","sequence":1,"text":"hel","final":false})",
             R"({"type":"transcript","sequence":1,"text":"hello there","final":true})",
             R"({"type":"transcript","sequence":1,"text":"hello there","final":true})",
             R"({"type":"transcript","sequence":2,"text":"second line","final":true})",
             R"({"type":"translation","target":"en","sequence":1,"revision":0,"text":"hi","final":false})",
             R"({"type":"translation","target":"en","sequence":1,"revision":1,"text":"hi there","final":true})",
             R"({"type":"translation","target":"en","sequence":1,"revision":2,"text":"hi there!","final":true})",
         }) {
        model_->applyMessage(nlohmann::json::parse(message));
    }
    // Complete translations: line 2's arrives unfinished, then finished, then finished again.
    model_->selectTranslationMode(TranslationMode::complete);
    for (const char* message : {
             R"({"type":"translation","target":"en","sequence":2,"revision":0,"text":"sec","final":false})",
             R"({"type":"translation","target":"en","sequence":2,"revision":1,"text":"the second","final":true})",
             R"({"type":"translation","target":"en","sequence":2,"revision":2,"text":"the 2nd","final":true})",
         }) {
        model_->applyMessage(nlohmann::json::parse(message));
    }
    // Waiting for at least four, so any extra signal still fails the exact comparison below.
    ASSERT_TRUE(serveUntil([&] { return listener.lines.size() >= 4; }));
    // Anything more would have travelled with these.
    QDBusMessage ping = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"),
                             {DesktopBus::captionsInterface(identifier_)});
    // A round trip after the signals: the bus keeps messages from one sender in order, so any
    // extra LineFinalized would have arrived before this reply.
    EXPECT_EQ(ping.type(), QDBusMessage::ReplyMessage);
    // Dispatches any signal that arrived together with the reply before the comparison.
    QCoreApplication::processEvents();
    const QList<QPair<QString, QString>> expected{{QStringLiteral("original"), QStringLiteral("hello there")},
                                                  {QStringLiteral("original"), QStringLiteral("second line")},
                                                  {QStringLiteral("en"), QStringLiteral("hi there")},
                                                  {QStringLiteral("en"), QStringLiteral("the second")}};
    EXPECT_EQ(listener.lines, expected);
}

} // namespace
} // namespace vexa

#include "DesktopBusTest.moc"
