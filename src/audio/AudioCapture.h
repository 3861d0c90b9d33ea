#pragma once

#include "audio/AudioFrameClock.h"
#include "audio/AudioSourceMixer.h"
#include "audio/PCMFormat.h"
#include "audio/PCMStreamConverter.h"
#include "audio/SourceClock.h"
#include "audio/UptimeClock.h"
#include "audio/pulse/PulseContext.h"
#include "session/AudioCaptureTypes.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QThread>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace vexa {

namespace pulse {
class PulseRecordStream;
} // namespace pulse
class AudioFrameScheduler;
class OutputDeviceCapture;

// How a capture reaches the server and paces its frames; tests choose their own.
struct AudioCaptureOptions {
    // The sound server to use; empty: the server the environment names.
    QString server;
    // How long one wait for the server may take before the capture takes it as hung.
    std::chrono::milliseconds replyTimeout = pulse::PulseContext::defaultReplyTimeout;
    UptimeClock uptime = systemUptime;
    double frameInterval = AudioFrameClock::frameInterval;
};

// One capture run: the microphone, the sound the computer plays, or both mixed, converted to 16 kHz
// mono 16-bit samples, buffered (at most one second per source) and cut into 100 ms frames of 3,200
// bytes at real-time pace. An instance serves a single run: create, set the callbacks, start, stop,
// discard. System sound comes from the monitor of the chosen output device, or of the default output
// device (48 kHz stereo) when none is chosen.
//
// Devices: a chosen device is recorded as long as it exists. With no device chosen, the capture
// follows the server's default: when the default output (or input) changes, the stream moves to the
// new device while it records, with no failure and only the gap of the move itself (the frames
// carry on with what the new device delivers). The default input may be a sink monitor: that is what
// the user asked the server to record from.
//
// Timing: frames follow the sources' own clock. A frame leaves as soon as every delivering source
// has delivered its 1,600 samples (`AudioSourceMixer`), so a sound leaves with the piece that
// completes its frame, and what leaves is what the sources delivered, in order: audio that comes late
// (a loaded machine, a server that stalls its clients) leaves late, never replaced by silence and
// never dropped to catch up. Silence stands in only where the server delivered nothing: a source of a
// mix that stopped while the other went on (`stallLimit`), or, paced by the frame clock, every source
// at once (from the start until the first buffer arrives, and after `silenceLimit` of silence). A
// single source is never resampled; with both, the system source is resampled to the microphone's
// pace as learnt from the server's timing reports (`SourceClock`).
//
// Threads:
// - Each capture owns one capture thread (a `QThread` with its event loop, named after `queueLabel()`).
//   Sample buffers, frame pacing and mixing live there; `onPCM`, `onFailure` and `onSourceActivity`
//   are all called on it. The owner must move to its own thread before touching its state (the
//   session model and the local check queue each call to the GUI thread).
// - Audio arrives on the sound server connection's mainloop thread, is converted there and handed to
//   the capture thread; audio threads never wait for the capture thread.
// - Device changes are followed on the capture thread; each server call there waits at most the
//   connection's reply time-out.
// - `start()` and `stop()` are coroutines for the owner's thread; the blocking work runs on a worker
//   thread of the capture's own. `startBlocking()` and `stopBlocking()` do the same work on the calling
//   thread, which must be neither the capture thread nor the mainloop thread. The owner calls them one
//   at a time. Set the callbacks before starting; they are not guarded.
//
// Failures: `start` throws `AudioCapture::Failure`: `microphonePermission` when the server refuses the
// connection, `noDisplay` for system sound without a default output device, `deviceUnavailable` for a
// chosen device that does not exist (or a default that does not), `conversion` for a device without a
// usable format, `hardware(status)` for a server call that failed or timed out. While capturing,
// `onFailure` reports `conversion` for a buffer that could not be converted (capture goes on),
// `deviceUnavailable` once when the chosen microphone goes away or changes its format, or a
// microphone that follows the default is left without one — frames stop then — and `hardware(status)`
// once when the system sound stream or the connection is lost. After one such loss, further losses are
// not reported again. Nothing is reported once `stop()` has returned.
class AudioCapture : public AudioCaptureTypes {
public:
    // Capture streams deliver a piece of audio this often: the sound is with us 10 ms after the source
    // recorded it, and a frame leaves with the piece that completes it.
    static constexpr std::chrono::milliseconds fragmentDuration{10};
    // A source of a mix that delivers nothing for this long while the other goes on has stopped:
    // frames no longer wait for it, silence stands in for it from then on. A loaded PipeWire stalls
    // its clients for a few hundred milliseconds now and then, and their audio comes after; this
    // leaves it room and stays under the second the other source may buffer meanwhile.
    static constexpr std::chrono::milliseconds stallLimit{900};
    // When no source at all delivers for this long, the frame clock pads at real-time pace. Until then
    // the audio may still come, and leaves late: the bound of the session's frame queue (30 frames),
    // so that a server that stalled no longer than that costs no sound at all.
    static constexpr std::chrono::milliseconds silenceLimit{3000};
    // The whole system mix is recorded in this format (the server converts from the sink's own).
    static constexpr PCMFormat systemMixFormat{48000, 2};

    using Options = AudioCaptureOptions;

    // `microphoneUID` empty: the server's default source; `outputUID` empty: the default sink's mix.
    AudioCapture(Source source, QString microphoneUID, QString outputUID, Options options = {});
    // Stops the capture if it still runs (blocking).
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // One frame: 16 kHz mono little-endian 16-bit samples, 3,200 bytes while capturing; the flush at
    // stop may emit shorter frames (even-sized, never empty). Capture thread.
    std::function<void(const QByteArray& frame)> onPCM;
    // See "Failures" above. Capture thread.
    std::function<void(const Failure& failure)> onFailure;
    // Every accepted buffer: its source, sample count and peak magnitude (0 to 32,768). Capture thread.
    std::function<void(Source source, std::size_t samples, int peak)> onSourceActivity;

    QCoro::Task<void> start();
    QCoro::Task<void> stop();
    void startBlocking();
    // Stops everything, emits what is still buffered as final frames (unless capture was interrupted)
    // and resets. Never throws; safe after a failed or partial start and more than once.
    void stopBlocking();

    Source source() const { return source_; }
    const QThread* captureThread() const { return &thread_; }
    // The capture thread's name: the application identifier without its last component + ".subtitle.audio".
    static QString queueLabel();

private:
    struct InputConfiguration {
        QString source;
        PCMFormat format;
    };

    QFuture<std::optional<Failure>> inBackground(std::function<void()> work);
    void runOnQueue(const std::function<void()>& work);
    void postToQueue(std::function<void()> work);

    void startSystemSound();
    void startMicrophone();
    void stopLocked();

    // Mainloop thread.
    void convertAndPost(PCMStreamConverter& converter, bool microphone, const PCMFormat& format,
                        std::span<const float> samples);
    void postTiming(bool microphone, double serverSeconds, double recorded);
    // Capture thread.
    void accept(const std::vector<std::int16_t>& samples, bool microphone, double arrived);
    void produceFrames(int count);
    void emitReadyFrames();
    void configurationChanged();
    void followDefaults();
    bool inputMatches();
    void reportLoss(const Failure& failure);

    const Source source_;
    const QString microphoneUID_;
    const QString outputUID_;
    const Options options_;

    QThread thread_;
    QObject* queue_;
    QThreadPool worker_;
    std::mutex operationLock_;
    bool started_ = false;

    std::unique_ptr<pulse::PulseContext> context_;
    std::unique_ptr<pulse::PulseRecordStream> microphone_;
    std::unique_ptr<pulse::PulseRecordStream> stream_;
    std::unique_ptr<OutputDeviceCapture> selectedOutput_;
    std::optional<InputConfiguration> inputConfiguration_;
    PCMStreamConverter microphoneConverter_;
    PCMStreamConverter systemConverter_;

    // A device check is queued on the capture thread (set from the mainloop thread).
    std::atomic<bool> configurationCheckQueued_{false};
    // When the last buffer of any source arrived (uptime seconds), set on the mainloop thread: the
    // frame clock pads only when the server, not our capture thread, has been silent.
    std::atomic<double> lastArrival_{0};

    // Capture thread only.
    AudioSourceMixer mixer_;
    AudioFrameScheduler* scheduler_ = nullptr;
    // Some source has delivered since capture began.
    bool delivered_ = false;
    // When the last buffer of each source arrived (uptime seconds).
    double microphoneArrived_ = 0;
    double systemArrived_ = 0;
    SourceClock microphoneClock_;
    SourceClock systemClock_;
    bool stopping_ = false;
    bool lossReported_ = false;
};

// Creates the capture for one run; the session model takes one so that its tests can choose the server
// and the pacing clock while still capturing for real.
using AudioCaptureFactory = std::function<std::unique_ptr<AudioCapture>(
    AudioCapture::Source source, const QString& microphoneUID, const QString& outputUID)>;

AudioCaptureFactory audioCaptureFactory(AudioCapture::Options options = {});

} // namespace vexa
