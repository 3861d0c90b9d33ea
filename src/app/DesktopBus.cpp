/*
 * Publishes the application on the D-Bus session bus as a virtual object that answers
 * org.freedesktop.Application calls, the Properties and Introspectable interfaces, and a Captions
 * interface of its own. A second launch calls handOver to forward its activation or action to
 * whichever instance owns the name, and publish claims that name. The object mirrors the subtitle
 * model: model signals coalesce into one deferred state recomputation, which emits
 * PropertiesChanged only when the state string changes, and finalized caption lines are re-sent as
 * LineFinalized. Both signals go out only after publish has kept a connection.
 */
#include "app/DesktopBus.h"

#include "session/SessionKeys.h"
#include "session/SubtitleModel.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTimer>

namespace vexa {
namespace {

const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString introspectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
// Peer is answered by the bus library itself.
constexpr char standardInterfaces[] = R"(  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg type="s" name="interface_name" direction="in"/>
      <arg type="s" name="property_name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Set">
      <arg type="s" name="interface_name" direction="in"/>
      <arg type="s" name="property_name" direction="in"/>
      <arg type="v" name="value" direction="in"/>
    </method>
    <method name="GetAll">
      <arg type="s" name="interface_name" direction="in"/>
      <arg type="a{sv}" name="values" direction="out"/>
    </method>
    <signal name="PropertiesChanged">
      <arg type="s" name="interface_name"/>
      <arg type="a{sv}" name="changed_properties"/>
      <arg type="as" name="invalidated_properties"/>
    </signal>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect">
      <arg type="s" name="xml_data" direction="out"/>
    </method>
  </interface>
)";
// These are the property name and the standard D-Bus error names used in the error replies below.
const QString stateProperty = QStringLiteral("State");
const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
const QString unknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
const QString unknownProperty = QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty");
const QString readOnlyProperty = QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly");

// A handed-over launch waits this long for the running instance; it answers from its event loop, so
// only a hung instance takes longer.
constexpr int handOverTimeoutMs = 25'000;

} // namespace

// This is the language string that LineFinalized carries for lines of the original speech.
const QString DesktopBus::originalLanguage = QStringLiteral("original");

// These are the only action names ActivateAction accepts. The function-local static builds the
// list once, on the first call.
const QStringList& DesktopBus::actions()
{
    static const QStringList names{QStringLiteral("start"), QStringLiteral("stop"), QStringLiteral("toggle-window"),
                                   QStringLiteral("click-through")};
    return names;
}

// Example: "org.example.my-app" becomes "/org/example/my_app".
QString DesktopBus::objectPath(const QString& identifier)
{
    QString path = QLatin1Char('/') + identifier;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    // Object paths allow only [A-Za-z0-9_] between the slashes; reverse-DNS names may carry dashes.
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

QString DesktopBus::captionsInterface(const QString& identifier)
{
    // For the identifier "a.b" this gives "a.b.Captions", the interface that carries the State
    // property and the LineFinalized signal.
    return identifier + QStringLiteral(".Captions");
}

// The checks run in order and the first match wins. Having no session gives signedOut even in demo
// mode. Busy while active gives stopping, whatever the status key. Connecting applies only when
// busy and not active. Otherwise active alone decides between live and ready.
QString DesktopBus::stateOf(const SubtitleModel& model)
{
    if (!model.session()) {
        return QStringLiteral("signedOut");
    }
    if (model.demo()) {
        return QStringLiteral("demo");
    }
    if (model.busy() && model.active()) {
        return QStringLiteral("stopping");
    }
    if (model.busy() && model.statusKey() == statusKey::connecting) {
        return QStringLiteral("connecting");
    }
    return model.active() ? QStringLiteral("live") : QStringLiteral("ready");
}

QVariantMap DesktopBus::launchPlatformData()
{
    QVariantMap data;
    // An unset or empty variable adds no entry, so the map may be empty.
    if (const QString id = qEnvironmentVariable("DESKTOP_STARTUP_ID"); !id.isEmpty()) {
        data.insert(QStringLiteral("desktop-startup-id"), id);
    }
    if (const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN"); !token.isEmpty()) {
        data.insert(QStringLiteral("activation-token"), token);
    }
    return data;
}

DesktopBus::Handover DesktopBus::handOver(const QDBusConnection& connection, const QString& identifier,
                                          const std::optional<QString>& action, const QVariantMap& platformData)
{
    // Failing to reach the bus gives noInstance rather than failed.
    if (!connection.isConnected() || !connection.interface()) {
        return Handover::noInstance;
    }
    const QDBusReply<bool> held = connection.interface()->isServiceRegistered(identifier);
    // An invalid reply, meaning the query itself failed, also counts as having no owner.
    if (!held.isValid() || !held.value()) {
        return Handover::noInstance;
    }
    QDBusMessage call;
    if (action) {
        call = QDBusMessage::createMethodCall(identifier, objectPath(identifier), applicationInterface,
                                              QStringLiteral("ActivateAction"));
        // The parameter is an empty variant list, marshalled as av, so the call matches the
        // sava{sv} signature that answerApplication checks.
        call << *action << QVariant::fromValue(QVariantList{}) << platformData;
    } else {
        call = QDBusMessage::createMethodCall(identifier, objectPath(identifier), applicationInterface,
                                              QStringLiteral("Activate"));
        call << platformData;
    }
    // This blocks until the reply arrives. An error reply or the timeout both give failed: an
    // owner existed but did not accept the launch.
    const QDBusMessage reply = connection.call(call, QDBus::Block, handOverTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage ? Handover::delivered : Handover::failed;
}

// The initial state is computed here, so the first updateState emits only on a real change.
DesktopBus::DesktopBus(QString identifier, SubtitleModel& model, Handlers handlers, QObject* parent)
    : QDBusVirtualObject(parent), identifier_(std::move(identifier)), model_(model), handlers_(std::move(handlers)),
      state_(stateOf(model))
{
    // Each of these signals can change stateOf's result. Several of them in one step collapse into
    // a single update.
    for (auto signal : {&SubtitleModel::sessionChanged, &SubtitleModel::demoChanged, &SubtitleModel::activeChanged,
                        &SubtitleModel::busyChanged, &SubtitleModel::statusKeyChanged}) {
        connect(&model_, signal, this, &DesktopBus::scheduleStateUpdate);
    }
    // Original lines get the fixed language; translation lines pass their own two arguments
    // straight through.
    connect(&model_, &SubtitleModel::originalLineFinalized, this,
            [this](const QString& text) { emitLineFinalized(originalLanguage, text); });
    connect(&model_, &SubtitleModel::translationLineFinalized, this, &DesktopBus::emitLineFinalized);
}

DesktopBus::~DesktopBus()
{
    // connection_ is set only by a publish that owned or queued for the name, so a connection that
    // never held a claim is left untouched.
    if (connection_) {
        connection_->unregisterObject(objectPath(identifier_));
        connection_->unregisterService(identifier_);
    }
}

DesktopBus::Claim DesktopBus::publish(QDBusConnection connection, bool queue)
{
    // The object is registered before the name is requested, so a call arriving as soon as the
    // name is owned finds it.
    if (!connection.isConnected() || !connection.interface() ||
        !connection.registerVirtualObject(objectPath(identifier_), this, QDBusConnection::SingleNode)) {
        return Claim::unavailable;
    }
    // With queue set, a current owner makes this launch wait in line (queued) instead of getting
    // taken. DontAllowReplacement keeps a later claimant from pushing this one out.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = connection.interface()->registerService(
        identifier_, queue ? QDBusConnectionInterface::QueueService : QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    Claim claim = Claim::unavailable;
    // A failed bus call leaves the claim unavailable.
    if (reply.isValid()) {
        switch (reply.value()) {
        case QDBusConnectionInterface::ServiceRegistered:
            claim = Claim::owned;
            break;
        case QDBusConnectionInterface::ServiceQueued:
            claim = Claim::queued;
            break;
        case QDBusConnectionInterface::ServiceNotRegistered:
            claim = Claim::taken;
            break;
        }
    }
    // Only an owned or queued claim keeps the connection, which later sends the signals and is
    // unregistered in the destructor. Otherwise the object registered above is withdrawn.
    if (claim == Claim::owned || claim == Claim::queued) {
        connection_ = connection;
    } else {
        connection.unregisterObject(objectPath(identifier_));
    }
    return claim;
}

bool DesktopBus::owned() const
{
    if (!connection_ || !connection_->interface()) {
        return false;
    }
    // This compares the name's current owner with this connection's unique name, so a queued
    // instance reads false until the owner leaves.
    const QDBusReply<QString> owner = connection_->interface()->serviceOwner(identifier_);
    return owner.isValid() && owner.value() == connection_->baseService();
}

QString DesktopBus::introspect(const QString& path) const
{
    // Only the application's own path has interfaces; any other path gets an empty body.
    if (path != objectPath(identifier_)) {
        return {};
    }
    // The Captions interface name is filled in from the identifier. handleMessage wraps this text
    // in the node element and appends the standard interfaces.
    return QStringLiteral("  <interface name=\"org.freedesktop.Application\">\n"
                          "    <method name=\"Activate\">\n"
                          "      <arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "    <method name=\"Open\">\n"
                          "      <arg type=\"as\" name=\"uris\" direction=\"in\"/>\n"
                          "      <arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "    <method name=\"ActivateAction\">\n"
                          "      <arg type=\"s\" name=\"action_name\" direction=\"in\"/>\n"
                          "      <arg type=\"av\" name=\"parameter\" direction=\"in\"/>\n"
                          "      <arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "  </interface>\n"
                          "  <interface name=\"%1\">\n"
                          "    <property name=\"State\" type=\"s\" access=\"read\"/>\n"
                          "    <signal name=\"LineFinalized\">\n"
                          "      <arg type=\"s\" name=\"language\"/>\n"
                          "      <arg type=\"s\" name=\"text\"/>\n"
                          "    </signal>\n"
                          "  </interface>\n")
        .arg(captionsInterface(identifier_));
}

bool DesktopBus::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    // Returning false for anything but a method call leaves it to the bus library. Every method
    // call is claimed here, and unknown interfaces get an UnknownMethod error.
    if (message.type() != QDBusMessage::MethodCallMessage) {
        return false;
    }
    QDBusMessage reply;
    if (message.interface() == introspectableInterface && message.member() == QStringLiteral("Introspect")) {
        // The bus library leaves even introspection to a virtual object.
        reply = message.createReply(QStringLiteral("<!DOCTYPE node PUBLIC "
                                                   "\"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                                                   "\"http://www.freedesktop.org/standards/dbus/1.0/"
                                                   "introspect.dtd\">\n<node>\n") +
                                    introspect(message.path()) + QLatin1String(standardInterfaces) +
                                    QStringLiteral("</node>\n"));
    } else if (message.interface() == applicationInterface) {
        reply = answerApplication(message);
    } else if (message.interface() == propertiesInterface) {
        reply = answerProperties(message);
    } else {
        reply = message.createErrorReply(
            unknownMethod, QStringLiteral("No method %1.%2 here").arg(message.interface(), message.member()));
    }
    // When no reply is wanted, none is sent, but the reply has already been built, so the handlers
    // have run.
    if (!message.isReplyRequired() || message.isDelayedReply()) {
        return true;
    }
    connection.send(reply);
    return true;
}

QDBusMessage DesktopBus::answerApplication(const QDBusMessage& message)
{
    const QString member = message.member();
    const QString signature = message.signature();
    // Each member is matched together with its exact signature. The right name with other
    // arguments falls through to the UnknownMethod error at the end.
    if (member == QStringLiteral("Activate") && signature == QStringLiteral("a{sv}")) {
        // Without a handler the caller still gets a success reply, which handOver reads as
        // delivered.
        if (handlers_.activate) {
            handlers_.activate();
        }
        return message.createReply();
    }
    if (member == QStringLiteral("Open") && signature == QStringLiteral("asa{sv}")) {
        // There is nothing to open: a file handed to the application brings its window up.
        if (handlers_.activate) {
            handlers_.activate();
        }
        return message.createReply();
    }
    if (member == QStringLiteral("ActivateAction") && signature == QStringLiteral("sava{sv}")) {
        const QString action = message.arguments().value(0).toString();
        // An unknown name is refused before any handler runs. Only the action name reaches the
        // handler; the parameter and platform data are dropped.
        if (!actions().contains(action)) {
            return message.createErrorReply(invalidArgs, QStringLiteral("No action named \"%1\"").arg(action));
        }
        if (handlers_.activateAction) {
            handlers_.activateAction(action);
        }
        return message.createReply();
    }
    return message.createErrorReply(unknownMethod,
                                    QStringLiteral("No method %1 with signature \"%2\"").arg(member, signature));
}

QDBusMessage DesktopBus::answerProperties(const QDBusMessage& message) const
{
    const QString member = message.member();
    const QList<QVariant> arguments = message.arguments();
    const QString interface = arguments.value(0).toString();
    // Properties exist only on the Captions interface. Get on any other interface or name gives
    // UnknownProperty, and GetAll returns an empty map.
    const bool captions = interface == captionsInterface(identifier_);
    if (member == QStringLiteral("Get") && message.signature() == QStringLiteral("ss")) {
        if (captions && arguments.value(1).toString() == stateProperty) {
            // The cached state_ is returned rather than a fresh stateOf, so readers see the value
            // that the last PropertiesChanged announced.
            return message.createReply(QVariant::fromValue(QDBusVariant(state_)));
        }
        return message.createErrorReply(
            unknownProperty, QStringLiteral("No property %1.%2").arg(interface, arguments.value(1).toString()));
    }
    if (member == QStringLiteral("GetAll") && message.signature() == QStringLiteral("s")) {
        QVariantMap properties;
        if (captions) {
            properties.insert(stateProperty, state_);
        }
        return message.createReply(properties);
    }
    if (member == QStringLiteral("Set") && message.signature() == QStringLiteral("ssv")) {
        // Set is refused for every interface and property name.
        return message.createErrorReply(readOnlyProperty, QStringLiteral("The properties here are read-only"));
    }
    return message.createErrorReply(
        unknownMethod,
        QStringLiteral("No method %1.%2 with signature \"%3\"").arg(propertiesInterface, member, message.signature()));
}

void DesktopBus::scheduleStateUpdate()
{
    // A change of state takes several assignments (busy, active, the status key), each signalled;
    // observers see the state they settle on, once the current step of the session has finished.
    if (stateUpdateScheduled_) {
        return;
    }
    stateUpdateScheduled_ = true;
    // A zero-delay single shot runs updateState from the event loop once the current signal chain
    // returns. The flag blocks duplicate scheduling until then.
    QTimer::singleShot(0, this, &DesktopBus::updateState);
}

void DesktopBus::updateState()
{
    // The flag is cleared first, so a change made after this point schedules another update.
    stateUpdateScheduled_ = false;
    const QString state = stateOf(model_);
    // Example: ready, then connecting, then ready again within one step compares ready with ready
    // and emits nothing.
    if (state == state_) {
        return;
    }
    // The cache is updated even without a connection, so it is already current when publish later
    // keeps one.
    state_ = state;
    if (!connection_) {
        return;
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(objectPath(identifier_), propertiesInterface, QStringLiteral("PropertiesChanged"));
    // The body holds the Captions interface, a map with the new State, and an empty list of
    // invalidated properties.
    signal << captionsInterface(identifier_) << QVariantMap{{stateProperty, state_}} << QStringList{};
    connection_->send(signal);
}

void DesktopBus::emitLineFinalized(const QString& language, const QString& text)
{
    // Until publish keeps a connection, finalized lines are dropped rather than queued.
    if (!connection_) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(objectPath(identifier_), captionsInterface(identifier_),
                                                     QStringLiteral("LineFinalized"));
    signal << language << text;
    connection_->send(signal);
}

} // namespace vexa
