#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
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
// before it exists (`prepare`), and level, frame and click-through change in place. The compact strip
// has a place and size of its own, remembered between its uses; leaving it restores the window's.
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
        // The pointer goes through the window to whatever is below it.
        bool clickThrough = false;
        // Where the compact strip was last; it goes there again when the strip is chosen.
        std::optional<QRect> stripGeometry;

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
    // Where the compact strip was when it was left or its window closed, to be kept for next time.
    void stripLeft(const QRect& geometry);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();
    void followStrip(QWidget* window);
    void letPointerThrough(QWidget* window, bool through);
    void coverGrownWindow();

    QPointer<QWidget> host_;
    Inputs inputs_;
    bool scheduled_ = false;
    std::optional<bool> loggedIn_;
    // The strip as the window last was, and the window's place and size before it became the strip.
    bool inStrip_ = false;
    QRect beforeStrip_;
    QPointer<QWidget> watched_;
    // On X11, the size the input shape was given when the pointer was taken back; none while the
    // window still has the shape it was made with, which follows its size by itself.
    std::optional<QSize> inputShapeSize_;
};

} // namespace vexa
