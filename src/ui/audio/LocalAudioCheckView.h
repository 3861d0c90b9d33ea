#pragma once

#include "audio/LocalAudioCheck.h"
#include "ui/TextLookup.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;

namespace vexa {

class AudioMeterView;
class DesktopButton;
class DesktopSymbol;
class SubtitleModel;

// The whole window of the local audio check: what is checked, its level, a failure notice and "close",
// which stops the check (writing its report) and then ends the application. The check starts once,
// when the view is first shown, with the devices named by the environment or else by the settings.
// Closing the window any other way takes the same path, so the report is always written first.
class LocalAudioCheckView : public QWidget {
    Q_OBJECT

public:
    using Source = LocalAudioCheck::Source;

    struct Options {
        // The check's own options (capture, report folder, duration).
        LocalAudioCheck::Options check;
        // The system settings page that grants capture of a source, when the platform has one. A plain
        // PulseAudio system has none, and then the failure state offers no button to a page.
        std::function<std::optional<QUrl>(Source)> permissionPage = [](Source) { return std::nullopt; };
        std::function<void(const QUrl&)> openPage;
        // Ends the application once the check has written its report.
        std::function<void()> terminate;
    };

    LocalAudioCheckView(SubtitleModel& model, Source source, TextLookup lookup, Options options,
                        QWidget* parent = nullptr);
    LocalAudioCheckView(SubtitleModel& model, Source source, TextLookup lookup, QWidget* parent = nullptr);
    ~LocalAudioCheckView() override;

    Source source() const { return source_; }
    LocalAudioCheck& check() { return check_; }
    // Whether the check has been started (it is started once, when the view is first shown).
    bool started() const { return started_; }

    QLabel* titleLabel() const { return title_; }
    DesktopSymbol* symbol() const { return symbol_; }
    AudioMeterView* meterView() const { return meter_; }
    QLabel* failureLabel() const { return failure_; }
    DesktopButton* permissionsButton() const { return permissions_; }
    DesktopButton* closeButton() const { return close_; }

    // The "close" path: stops the check, which writes the report, then terminates.
    QCoro::Task<> finish();

Q_SIGNALS:
    // The report is written and the application is being ended.
    void finished();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> run();
    void refresh();

    QPointer<SubtitleModel> model_;
    Source source_;
    TextLookup lookup_;
    Options options_;
    LocalAudioCheck check_;
    bool started_ = false;
    bool finishing_ = false;
    bool done_ = false;
    QPointer<QWidget> watchedWindow_;

    DesktopSymbol* symbol_;
    QLabel* title_;
    AudioMeterView* meter_;
    QLabel* failure_;
    DesktopButton* permissions_;
    DesktopButton* close_;
};

} // namespace vexa
