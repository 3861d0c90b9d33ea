#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <optional>

class QWidget;

namespace vexa {

// Keeps the native window that hosts the content in step with the model: level, transparency, title,
// the frameless compact strip and the size. The work is deferred to the event loop, so that the
// window exists when it runs; a window that cannot be reached yet is configured by the next update.
// The size is set (and the window centred) only when the signed-in state changes, so a size the user
// chose survives every other update. The native window is never re-created: translucency is chosen
// before it exists (`prepare`), and level and frame change in place.
class WindowConfiguration : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        // Keep the window above normal windows.
        bool pinned = false;
        // No opaque background.
        bool transparent = false;
        QString title;
        // Compact caption strip: no title bar or window buttons, dragged by its background.
        bool minimal = false;
        // Which size applies.
        bool loggedIn = false;

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    static constexpr QSize loggedInSize{1060, 720};
    static constexpr QSize loggedOutSize{520, 430};

    explicit WindowConfiguration(QWidget* host);

    // Makes a top-level window able to show a transparent background; call it before the window is
    // first shown, since the choice cannot be changed on a native window that exists.
    static void prepare(QWidget* window);

    // Schedules a configuration of the host's window with these inputs.
    void configure(const Inputs& inputs);
    // Carries out a scheduled configuration now. Called before the window is first shown, it gives the
    // window the size and place of its first screen at once: mapped at another size, it would be drawn
    // twice and resized in front of the user.
    void applyPending();
    const Inputs& inputs() const { return inputs_; }
    // The signed-in state the window was last sized for; none before the first sizing.
    std::optional<bool> sizedForLoggedIn() const { return loggedIn_; }

Q_SIGNALS:
    // The window was configured (for tests and for whoever needs to know it settled).
    void configured();

private:
    void apply();

    QPointer<QWidget> host_;
    Inputs inputs_;
    bool scheduled_ = false;
    std::optional<bool> loggedIn_;
};

} // namespace vexa
