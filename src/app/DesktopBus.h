#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vexa {

class SubtitleModel;

// The application on the session bus, named by its identifier: the standard application interface
// (Activate, ActivateAction, Open) through which a second launch, the menu entry's actions and the
// desktop's shortcuts reach the running instance, and the captions interface through which other
// programs follow the session — its State, and every caption line that becomes final. The names are
// composed from the identifier the build fixes, so the object is served as a virtual object that
// answers its messages itself rather than through adaptors whose names are fixed in the source.
class DesktopBus : public QDBusVirtualObject {
    Q_OBJECT

public:
    // What ActivateAction accepts, also the command-line verbs without their "--".
    static const QStringList& actions();
    // The language LineFinalized gives for a line of the original: the service does not say which
    // language is spoken.
    static const QString originalLanguage;

    // Names derived from an application identifier such as "com.vexasubtitle.app": the bus name is the
    // identifier, the object path "/com/vexasubtitle/app", the captions interface "<identifier>.Captions".
    static QString objectPath(const QString& identifier);
    static QString captionsInterface(const QString& identifier);

    // The session as State names it: "signedOut", "ready", "connecting", "live", "stopping" or "demo".
    static QString stateOf(const SubtitleModel& model);

    // How the running instance answers a launch.
    enum class Handover {
        // No process holds the name: this one is the instance.
        noInstance,
        // The running instance took the request.
        delivered,
        // The name is held, but its owner did not answer the request.
        failed,
    };
    // Hands a launch to the instance that holds `identifier` on `connection`: ActivateAction with
    // `action`, or Activate without one. Blocks until the instance answered. `platformData` is passed
    // on as is (the startup notification or activation token of the launch).
    static Handover handOver(const QDBusConnection& connection, const QString& identifier,
                             const std::optional<QString>& action, const QVariantMap& platformData = {});
    // The startup notification id and activation token this launch was given, for the instance that
    // shows its window in its place.
    static QVariantMap launchPlatformData();

    struct Handlers {
        // Show the window and give it the keyboard.
        std::function<void()> activate;
        // One of `actions()`.
        std::function<void(const QString& action)> activateAction;
    };

    DesktopBus(QString identifier, SubtitleModel& model, Handlers handlers, QObject* parent = nullptr);
    ~DesktopBus() override;

    enum class Claim {
        // The name is this process's.
        owned,
        // Another process holds it; this one gets it when that one lets go.
        queued,
        // Another process holds it.
        taken,
        // No session bus, or it refused the object or the name.
        unavailable,
    };
    // Serves the object on `connection` and asks for the name; with `queue`, waits in line for a name
    // another process holds. The object stays served (and signalling) only when the claim did not fail.
    Claim publish(QDBusConnection connection, bool queue);
    // The name is this process's: the actions and verbs reach it.
    bool owned() const;

    const QString& identifier() const { return identifier_; }
    QString state() const { return state_; }

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void scheduleStateUpdate();
    void updateState();
    void emitLineFinalized(const QString& language, const QString& text);
    QDBusMessage answerApplication(const QDBusMessage& message);
    QDBusMessage answerProperties(const QDBusMessage& message) const;

    QString identifier_;
    SubtitleModel& model_;
    Handlers handlers_;
    std::optional<QDBusConnection> connection_;
    QString state_;
    bool stateUpdateScheduled_ = false;
};

} // namespace vexa
