#pragma once

#include "audio/AudioCapture.h"
#include "audio/AudioMeter.h"
#include "audio/UptimeClock.h"
#include "session/AudioCaptureTypes.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace vexa {

// What a local audio check uses; tests shorten the limit and choose the server and report folder.
struct LocalAudioCheckOptions {
    AudioCaptureFactory captureFactory = audioCaptureFactory();
    // Where reports go; empty: "audio-checks" in the application's folder under $XDG_DATA_HOME.
    QString reportFolder;
    std::chrono::milliseconds duration = std::chrono::seconds(90);
    UptimeClock uptime = systemUptime;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // Whether the sound server lets this user capture, asked without prompting; called on a worker
    // thread when the report is written.
    std::function<bool()> captureAuthorized;
};

// The model of one local audio check: captures the requested source for at most 90 seconds without
// sending anything anywhere, shows its level, and when it ends writes a JSON report of what arrived
// ("check-<start seconds>.json" in "audio-checks" under the application's data folder). No audio is
// stored; the report says so.
//
// Threads: GUI thread only. Frames and failures of the capture come from its capture thread and are
// queued to the GUI thread before they touch the model; each frame's uptime is read before the hop.
class LocalAudioCheck : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY failedChanged)

public:
    using Source = AudioCaptureTypes::Source;

    // A check ends by itself after this long.
    static constexpr std::chrono::milliseconds checkDuration = std::chrono::seconds(90);

    using Options = LocalAudioCheckOptions;

    explicit LocalAudioCheck(Options options = {}, QObject* parent = nullptr);
    ~LocalAudioCheck() override;

    // (Which source to check comes from the command line, parsed by the start-up dispatch.)
    // The device to check: the environment variable's value when it is set (even empty, which means
    // the default device), otherwise the stored setting.
    static QString microphoneUID(const QString& setting);
    static QString outputUID(const QString& setting);
    static QString defaultReportFolder();

    // Never throws: a capture that does not start sets `failed` and ends the check.
    QCoro::Task<void> start(Source source, QString microphoneUID, QString outputUID);
    // Ends the check; only the first call writes the report.
    QCoro::Task<void> stop();

    bool running() const { return running_; }
    bool failed() const { return failed_; }
    AudioMeter* meter() { return &meter_; }
    std::int64_t samples() const { return samples_; }
    double peak() const { return peak_; }
    const std::vector<double>& levels() const { return levels_; }
    // The report's path (set from the start time when the check starts).
    QString reportPath() const;

Q_SIGNALS:
    void runningChanged();
    void failedChanged();
    // The report has been written (or writing it failed silently): the check is over.
    void finished();

private:
    void frameArrived(const QByteArray& frame, double at);
    void captureFailed();
    void setRunning(bool value);
    void setFailed(bool value);
    void writeReport(bool captureAuthorized);

    Options options_;
    AudioMeter meter_;
    std::unique_ptr<AudioCapture> capture_;
    QTimer timeout_;
    bool running_ = false;
    bool failed_ = false;
    std::int64_t samples_ = 0;
    double peak_ = 0;
    std::vector<double> levels_;
    QString sourceName_;
    QDateTime startedAt_;
    bool didWrite_ = false;
};

} // namespace vexa
