#pragma once

#include "ui/CaptionWorkspace.h"
#include "ui/TextLookup.h"

#include <QWidget>

class QLabel;

namespace vexa {

class CaptionAnnouncer;
class DesktopBrand;
class DesktopButton;
class DesktopFlow;
class DesktopMenu;
class SubtitleModel;
class TranscriptRecoveryBar;

// The content of the main window while signed in: a header (brand, pin, settings, log out), a
// toolbar (audio source, start/stop, original pane, font size, export), the caption panes and a
// status line. It adapts to small windows (compact layout) and has a minimal mode in which only the
// caption panes remain. It holds no caption state: everything is read from the model, and every
// change the model publishes re-renders the view (new captions only the panes).
class CaptionView : public QWidget {
    Q_OBJECT

public:
    static constexpr double compactWidth = 760;
    static constexpr double compactHeight = 560;
    static constexpr double minimumFontSize = 16;
    static constexpr double maximumFontSize = 40;

    CaptionView(SubtitleModel& model, TextLookup text, QWidget* parent = nullptr);

    // Surface opacity of panes and controls for the model's opacity x: 1 from x ≥ 1; below, with x
    // raised to at least 0.4, (x − x²) / (1 − x²).
    static double surfaceOpacity(double opacity);
    static bool isCompact(QSize size);

    bool compact() const { return compact_; }
    bool hover() const { return hover_; }

    // Where the audio level meter goes in the status line; the meter view is set by whoever builds it.
    void setMeterView(QWidget* meter);

    CaptionWorkspace* workspace() const { return workspace_; }
    DesktopButton* pinButton() const { return pin_; }
    DesktopButton* settingsButton() const { return settings_; }
    DesktopButton* logoutButton() const { return logout_; }
    DesktopMenu* sourceMenu() const { return source_; }
    DesktopButton* startStopButton() const { return startStop_; }
    DesktopButton* originalButton() const { return original_; }
    DesktopButton* smallerButton() const { return smaller_; }
    DesktopButton* largerButton() const { return larger_; }
    DesktopButton* exportButton() const { return export_; }
    TranscriptRecoveryBar* recoveryBar() const { return recoveryBar_; }
    DesktopButton* exitMinimalButton() const { return exitMinimal_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* resizeHintLabel() const { return resizeHint_; }
    // Says how to take clicks again while the window lets the pointer through; hidden otherwise.
    QLabel* clickThroughHint() const { return clickThroughHint_; }
    QWidget* header() const { return header_; }
    QWidget* toolbar() const { return toolbar_; }
    QWidget* statusLine() const { return statusLine_; }
    CaptionAnnouncer* announcer() const { return announcer_; }

public Q_SLOTS:
    void refresh();

Q_SIGNALS:
    // The settings panel should open (the window owns it).
    void settingsRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString localized(const QString& key) const;
    // What the caption panes show, from the model's current state.
    CaptionWorkspace::Content captionContent() const;
    void showStatus();
    void changeFontSizes(double delta);
    void placeExitButton();

    SubtitleModel& model_;
    TextLookup text_;
    bool compact_ = false;
    bool hover_ = false;

    QWidget* header_;
    DesktopBrand* brand_;
    DesktopButton* pin_;
    DesktopButton* settings_;
    DesktopButton* logout_;
    QWidget* toolbar_;
    DesktopFlow* flow_;
    DesktopMenu* source_;
    DesktopButton* startStop_;
    DesktopButton* original_;
    DesktopButton* smaller_;
    DesktopButton* larger_;
    DesktopButton* export_;
    TranscriptRecoveryBar* recoveryBar_;
    CaptionWorkspace* workspace_;
    QWidget* statusLine_;
    QWidget* dot_;
    QLabel* status_;
    QWidget* meterSlot_;
    QLabel* resizeHint_;
    QLabel* clickThroughHint_;
    CaptionAnnouncer* announcer_;
    DesktopButton* exitMinimal_;
};

} // namespace vexa
