/*
 * Runs one local audio check as a GUI-thread model. `start` builds a capture through the options'
 * factory, queues its frames and failures back to this thread and arms a single-shot timer. `stop`
 * is reached from the timer, a failure or the caller. It stops the capture, asks on a worker
 * whether the server allows capture, and writes the JSON report once. Each frame adds to a sample
 * count, a peak, a per-frame level list and the meter. A `QPointer` is checked after every
 * suspension, since the object may be destroyed while a task waits.
 */
#include "audio/LocalAudioCheck.h"

#include "audio/AudioPeakWindow.h"
#include "support/BackgroundCall.h"
#include "audio/pulse/PulseContext.h"
#include "vexa/BuildSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

#include <nlohmann/json.hpp>

namespace vexa {

namespace {

const char* const microphoneVariable = "VEXA_CHECK_MICROPHONE_UID";
const char* const outputVariable = "VEXA_CHECK_OUTPUT_UID";

QString fromEnvironmentOr(const char* variable, const QString& setting)
{
    // A variable that is set but empty still wins over the setting.
    return qEnvironmentVariableIsSet(variable) ? qEnvironmentVariable(variable) : setting;
}

// The server has no permission prompt: capture is authorised unless it refuses the connection.
bool serverAllowsCapture()
{
    try {
        // Constructing a context is the whole probe; it is released at once.
        pulse::PulseContext probe;
        return true;
    } catch (const AudioCaptureTypes::Failure& failure) {
        // Only a hardware failure with the access-denied status counts as a refusal; any other
        // failure still reports capture as authorised.
        return !(failure.kind() == AudioCaptureTypes::Failure::Kind::hardware &&
                 failure.status() == pulse::PulseContext::accessDenied);
    }
}

} // namespace

LocalAudioCheck::LocalAudioCheck(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), meter_(options_.uptime), startedAt_(options_.now())
{
    // A probe supplied in the options is kept; only an unset one falls back on the server probe.
    if (!options_.captureAuthorized) {
        options_.captureAuthorized = serverAllowsCapture;
    }
    timeout_.setSingleShot(true);
    timeout_.setInterval(options_.duration);
    connect(&timeout_, &QTimer::timeout, this, [this] { stop(); });
}

LocalAudioCheck::~LocalAudioCheck() = default;

QString LocalAudioCheck::microphoneUID(const QString& setting)
{
    return fromEnvironmentOr(microphoneVariable, setting);
}

QString LocalAudioCheck::outputUID(const QString& setting)
{
    return fromEnvironmentOr(outputVariable, setting);
}

QString LocalAudioCheck::defaultReportFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
           QString::fromUtf8(build::appIdentifier) + QStringLiteral("/audio-checks");
}

QString LocalAudioCheck::reportPath() const
{
    const QString folder = options_.reportFolder.isEmpty() ? defaultReportFolder() : options_.reportFolder;
    // Whole seconds: the fraction is dropped, never rounded.
    return folder + QStringLiteral("/check-") + QString::number(startedAt_.toSecsSinceEpoch()) +
           QStringLiteral(".json");
}

QCoro::Task<void> LocalAudioCheck::start(Source source, QString microphoneUID, QString outputUID)
{
    sourceName_ = AudioCaptureTypes::rawValue(source);
    // Read again here, so the report's time and path reflect the start, not the construction.
    startedAt_ = options_.now();

    QPointer<LocalAudioCheck> self(this);
    capture_ = options_.captureFactory(source, microphoneUID, outputUID);
    AudioCapture* capture = capture_.get();
    const UptimeClock uptime = options_.uptime;
    capture->onPCM = [self, uptime](const QByteArray& frame) {
        const double at = uptime();
        QMetaObject::invokeMethod(
            self.data(),
            [self, frame, at] {
                // Checked again inside the queued call, because the check may be destroyed between
                // the hop and its run.
                if (self) {
                    self->frameArrived(frame, at);
                }
            },
            Qt::QueuedConnection);
    };
    capture->onFailure = [self](const AudioCapture::Failure&) {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) {
                    self->captureFailed();
                }
            },
            Qt::QueuedConnection);
    };

    bool started = true;
    // A failed start is turned into `failed` plus a normal stop, so this task never throws and a
    // report is still written.
    try {
        co_await capture->start();
    } catch (const AudioCapture::Failure&) {
        started = false;
    }
    // The object may have been destroyed while the capture was starting.
    if (!self) {
        co_return;
    }
    if (!started) {
        setFailed(true);
        co_await stop();
        co_return;
    }
    // A stop during the start moved `capture_` out, so the pointer no longer matches.
    if (capture_.get() != capture) {
        // Stopped while starting: the stop has already ended the check.
        co_return;
    }
    setRunning(true);
    meter_.start();
    timeout_.start();
}

QCoro::Task<void> LocalAudioCheck::stop()
{
    QPointer<LocalAudioCheck> self(this);
    timeout_.stop();
    // Moving `capture_` out first means a second stop, and `start`'s check, both see no capture.
    if (std::unique_ptr<AudioCapture> capture = std::move(capture_)) {
        co_await capture->stop();
        // The final flush frames were queued to this thread before the stop finished, so they have
        // been counted by the time we resume here.
        if (!self) {
            co_return;
        }
    }
    setRunning(false);
    meter_.stop();
    // Set before the worker call, so a stop arriving while the server is asked cannot write a
    // second report.
    if (!didWrite_) {
        didWrite_ = true;
        // Asking the server waits for it (at most its reply time-out): not on the GUI thread.
        QFuture<bool> asking = runInBackground(options_.captureAuthorized);
        bool authorized = co_await asking;
        if (!self) {
            co_return;
        }
        writeReport(authorized);
        Q_EMIT finished();
    }
}

void LocalAudioCheck::frameArrived(const QByteArray& frame, double at)
{
    // Frames queued before a stop but run after `running_` went false are not counted.
    if (!running_) {
        return;
    }
    const double level = AudioPeakWindow::level(frame);
    // Two bytes per sample: a 3,200-byte frame adds 1,600.
    samples_ += frame.size() / 2;
    peak_ = std::max(peak_, level);
    levels_.push_back(level);
    meter_.record(level, at);
}

void LocalAudioCheck::captureFailed()
{
    setFailed(true);
    // Goes through the same stop path. After an earlier stop, it finds no capture and `didWrite_`
    // set, so no second report is written.
    stop();
}

void LocalAudioCheck::setRunning(bool value)
{
    running_ = value;
    // Emitted even when the value does not change.
    Q_EMIT runningChanged();
}

void LocalAudioCheck::setFailed(bool value)
{
    failed_ = value;
    Q_EMIT failedChanged();
}

void LocalAudioCheck::writeReport(bool captureAuthorized)
{
    nlohmann::json report;
    report["audioUploaded"] = false;
    report["audioWritten"] = false;
    report["failed"] = failed_;
    report["levelsPer100ms"] = levels_;
    report["microphoneAuthorized"] = captureAuthorized;
    // Samples at 16 kHz: 1,440,000 samples give 90.0.
    report["pcmSeconds"] = static_cast<double>(samples_) / 16000.0;
    report["peak"] = peak_;
    report["samples"] = samples_;
    report["source"] = sourceName_.toStdString();
    report["startedAt"] = startedAt_.toUTC().toString(Qt::ISODate).toStdString();

    std::string text;
    try {
        // nlohmann keeps object keys sorted.
        text = report.dump(2);
    } catch (const nlohmann::json::exception&) {
        return;
    }
    const QString path = reportPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Temporary file and rename: a reader never sees half a report, an old one is replaced whole.
    QSaveFile file(path);
    // If the file cannot be opened, there is no report, but `finished` still follows.
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.commit();
}

} // namespace vexa
