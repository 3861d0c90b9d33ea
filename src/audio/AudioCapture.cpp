#include "audio/AudioCapture.h"

#include "audio/AudioDevices.h"
#include "audio/AudioFrameScheduler.h"
#include "support/BackgroundCall.h"
#include "audio/OutputDeviceCapture.h"
#include "audio/RealtimePriority.h"
#include "audio/pulse/PulseContext.h"
#include "audio/pulse/PulseRecordStream.h"
#include "vexa/BuildSettings.h"

#include <qcoro/qcorofuture.h>

#include <unistd.h>

namespace vexa {

QString AudioCapture::queueLabel()
{
    const QString identifier = QString::fromUtf8(build::appIdentifier);
    const qsizetype lastDot = identifier.lastIndexOf(QLatin1Char('.'));
    return (lastDot > 0 ? identifier.left(lastDot) : identifier) + QStringLiteral(".subtitle.audio");
}

AudioCaptureFactory audioCaptureFactory(AudioCapture::Options options)
{
    return [options](AudioCapture::Source source, const QString& microphoneUID, const QString& outputUID) {
        return std::make_unique<AudioCapture>(source, microphoneUID, outputUID, options);
    };
}

AudioCapture::AudioCapture(Source source, QString microphoneUID, QString outputUID, Options options)
    : source_(source), microphoneUID_(std::move(microphoneUID)), outputUID_(std::move(outputUID)),
      options_(std::move(options)), queue_(new QObject), mixer_(source)
{
    thread_.setObjectName(queueLabel());
    queue_->moveToThread(&thread_);
    worker_.setMaxThreadCount(1);
    mixer_.onSourceActivity = [this](Source from, std::size_t samples, int peak) {
        if (onSourceActivity) {
            onSourceActivity(from, samples, peak);
        }
    };
    thread_.start(QThread::HighPriority);
}

AudioCapture::~AudioCapture()
{
    worker_.waitForDone();
    stopBlocking();
    thread_.quit();
    thread_.wait();
    delete queue_;
}

// --- threads -----------------------------------------------------------------------------------------

QFuture<std::optional<AudioCapture::Failure>> AudioCapture::inBackground(std::function<void()> work)
{
    return runInBackground(worker_, [work = std::move(work)]() -> std::optional<Failure> {
        try {
            work();
        } catch (const Failure& thrown) {
            return thrown;
        }
        return std::nullopt;
    });
}

void AudioCapture::runOnQueue(const std::function<void()>& work)
{
    if (QThread::currentThread() == &thread_) {
        work();
        return;
    }
    QMetaObject::invokeMethod(queue_, work, Qt::BlockingQueuedConnection);
}

void AudioCapture::postToQueue(std::function<void()> work)
{
    QMetaObject::invokeMethod(queue_, std::move(work), Qt::QueuedConnection);
}

// --- start -------------------------------------------------------------------------------------------

QCoro::Task<void> AudioCapture::start()
{
    const std::optional<Failure> failure = co_await inBackground([this] { startBlocking(); });
    if (failure) {
        throw *failure;
    }
}

void AudioCapture::startBlocking()
{
    std::lock_guard guard(operationLock_);
    if (started_) {
        return;
    }
    started_ = true;
    const bool microphone = source_ != Source::system;
    const bool systemSound = source_ != Source::microphone;

    // The server has no permission prompt: capture is allowed unless it refuses the connection.
    try {
        context_ = std::make_unique<pulse::PulseContext>(options_.server, options_.replyTimeout);
    } catch (const Failure& failure) {
        if (microphone && failure.kind() == Failure::Kind::hardware &&
            failure.status() == pulse::PulseContext::accessDenied) {
            throw Failure::microphonePermission();
        }
        throw;
    }

    // Like the permission step, a system sound failure leaves the cleanup to the owner's stop().
    if (systemSound) {
        startSystemSound();
    }
    if (microphone) {
        try {
            startMicrophone();
        } catch (...) {
            stopLocked();
            throw;
        }
    }
    // Changes of the devices matter to a microphone (it may go away or change) and to whatever follows
    // the server's defaults. Bursts of events are checked once: a check is queued only when none is.
    if (microphone || stream_) {
        context_->setEventHandler([this](pulse::PulseEvent) {
            if (!configurationCheckQueued_.exchange(true)) {
                postToQueue([this] { configurationChanged(); });
            }
        });
    }

    runOnQueue([this] {
        // Silence before the first buffer counts from now.
        lastArrival_ = options_.uptime();
        mixer_.setRunning(true);
        scheduler_ = new AudioFrameScheduler(options_.uptime, options_.frameInterval);
        scheduler_->start([this](int count) { produceFrames(count); });
    });
    // The threads that carry the audio run in real time where the desktop allows it.
    int captureThread = 0;
    runOnQueue([&captureThread] { captureThread = static_cast<int>(::gettid()); });
    RealtimePriority::raise(context_->mainloopThreadId());
    RealtimePriority::raise(captureThread);
}

void AudioCapture::startSystemSound()
{
    auto onBuffer = [this](const PCMFormat& format, std::span<const float> samples) {
        convertAndPost(systemConverter_, false, format, samples);
    };
    auto onLoss = [this](const Failure& failure) { postToQueue([this, failure] { reportLoss(failure); }); };
    auto onTiming = [this](double serverSeconds, double recorded) { postTiming(false, serverSeconds, recorded); };

    if (!outputUID_.isEmpty()) {
        auto output = std::make_unique<OutputDeviceCapture>(*context_);
        output->start(outputUID_, fragmentDuration, onBuffer, onLoss, onTiming);
        selectedOutput_ = std::move(output);
        return;
    }
    // The whole system mix is what the default output device plays; the stream moves along when the
    // default changes (followDefaults).
    const pulse::PulseServerInfo server = context_->serverInfo();
    const auto sink = server.defaultSink.isEmpty() ? std::nullopt : context_->sink(server.defaultSink);
    if (!sink || sink->monitorSource.isEmpty()) {
        throw Failure::noDisplay();
    }
    stream_ = std::make_unique<pulse::PulseRecordStream>(*context_, sink->monitorSource, systemMixFormat,
                                                         fragmentDuration, pulse::PulseRecordStream::Placement::movable,
                                                         onBuffer, onLoss);
    stream_->setTimingHandler(onTiming);
    stream_->start();
}

void AudioCapture::startMicrophone()
{
    const pulse::PulseDevice device = AudioDevices::resolve(*context_, microphoneUID_, true);
    const PCMFormat format{static_cast<double>(device.rate), device.channels};
    if (!(format.sampleRate > 0) || format.channels < 1) {
        throw Failure::conversion();
    }
    // A chosen microphone is recorded as long as it exists; the default one follows the default.
    const bool followsDefault = microphoneUID_.isEmpty();
    microphone_ = std::make_unique<pulse::PulseRecordStream>(
        *context_, device.name, format, fragmentDuration,
        followsDefault ? pulse::PulseRecordStream::Placement::movable : pulse::PulseRecordStream::Placement::fixed,
        [this](const PCMFormat& bufferFormat, std::span<const float> samples) {
            convertAndPost(microphoneConverter_, true, bufferFormat, samples);
        },
        [this](const Failure&) { postToQueue([this] { configurationChanged(); }); });
    microphone_->setTimingHandler(
        [this](double serverSeconds, double recorded) { postTiming(true, serverSeconds, recorded); });
    microphone_->start();

    // The device could have been replaced under the same name between the lookup and the connection:
    // check that we record what was resolved.
    if (microphone_->deviceName() != device.name) {
        throw Failure::deviceUnavailable();
    }
    if (!followsDefault && AudioDevices::resolve(*context_, microphoneUID_, true).name != device.name) {
        throw Failure::deviceUnavailable();
    }
    inputConfiguration_ = InputConfiguration{device.name, format};
}

// --- audio arriving ----------------------------------------------------------------------------------

void AudioCapture::convertAndPost(PCMStreamConverter& converter, bool microphone, const PCMFormat& format,
                                  std::span<const float> samples)
{
    // Stamped here, not on the capture thread: how long a source was silent is the server's doing, and
    // must not grow when our capture thread is the one that is late.
    const double arrived = options_.uptime();
    lastArrival_ = arrived;
    std::optional<std::vector<std::int16_t>> converted = converter.convert(format, samples);
    if (!converted) {
        postToQueue([this] {
            if (!stopping_ && onFailure) {
                onFailure(Failure::conversion());
            }
        });
        return;
    }
    if (converted->empty()) {
        return;
    }
    postToQueue(
        [this, microphone, arrived, converted = std::move(*converted)] { accept(converted, microphone, arrived); });
}

void AudioCapture::postTiming(bool microphone, double serverSeconds, double recorded)
{
    postToQueue([this, microphone, serverSeconds, recorded] {
        (microphone ? microphoneClock_ : systemClock_).add(serverSeconds, recorded);
        mixer_.setSourceDrift(microphoneClock_.drift(), systemClock_.drift());
    });
}

void AudioCapture::accept(const std::vector<std::int16_t>& samples, bool microphone, double arrived)
{
    // While stopping, what still arrives is kept for the flush.
    mixer_.append(samples, microphone);
    delivered_ = delivered_ || mixer_.isRunning();
    (microphone ? microphoneArrived_ : systemArrived_) = arrived;
    // The other source of a mix has been silent while this one went on: it stopped (or the server
    // lost it for a while); frames stop waiting for it.
    const double limit = std::chrono::duration<double>(stallLimit).count();
    const double otherArrived = microphone ? systemArrived_ : microphoneArrived_;
    if (mixer_.isLive(!microphone) && arrived - otherArrived >= limit) {
        mixer_.markStalled(!microphone);
    }
    emitReadyFrames();
}

void AudioCapture::produceFrames(int count)
{
    if (stopping_ || !mixer_.isRunning()) {
        return;
    }
    // The frame clock only speaks while no source has delivered yet (nothing is late then: a source
    // that records nothing, like an idle monitor, may deliver nothing at all) or none has for a long
    // time: then it pads, at real-time pace, for audio the server never delivered. Otherwise the
    // sources pace the frames.
    const double limit = std::chrono::duration<double>(silenceLimit).count();
    if (delivered_ && options_.uptime() - lastArrival_ < limit) {
        return;
    }
    mixer_.markStalled(true);
    mixer_.markStalled(false);
    for (int index = 0; index < count; ++index) {
        const QByteArray frame = mixer_.nextFrame();
        if (onPCM) {
            onPCM(frame);
        }
    }
}

void AudioCapture::emitReadyFrames()
{
    while (mixer_.isRunning() && !stopping_ && mixer_.frameReady()) {
        const QByteArray frame = mixer_.nextFrame();
        if (onPCM) {
            onPCM(frame);
        }
    }
    // With both sources, the system source keeps the microphone's pace.
    systemConverter_.setRateCorrection(mixer_.rateCorrection(false));
}

void AudioCapture::configurationChanged()
{
    configurationCheckQueued_ = false;
    if (stopping_ || !mixer_.isRunning() || lossReported_) {
        return;
    }
    followDefaults();
    if (microphone_ && !inputMatches()) {
        mixer_.setRunning(false);
        reportLoss(Failure::deviceUnavailable());
    }
}

void AudioCapture::followDefaults()
{
    const bool microphoneFollows = microphone_ && microphoneUID_.isEmpty();
    if (!stream_ && !microphoneFollows) {
        return;
    }
    // A failed look-up or move is left to the next change; a stream that is lost reports itself.
    pulse::PulseServerInfo server;
    try {
        server = context_->serverInfo();
    } catch (const Failure&) {
        return;
    }
    if (stream_ && !server.defaultSink.isEmpty()) {
        try {
            const auto sink = context_->sink(server.defaultSink);
            if (sink && !sink->monitorSource.isEmpty() && stream_->deviceName() != sink->monitorSource) {
                stream_->moveTo(sink->monitorSource);
                // Another device, another clock.
                systemClock_.reset();
            }
        } catch (const Failure&) {
        }
    }
    if (microphoneFollows && !server.defaultSource.isEmpty() && microphone_->deviceName() != server.defaultSource) {
        try {
            microphone_->moveTo(server.defaultSource);
            microphoneClock_.reset();
        } catch (const Failure&) {
        }
    }
}

bool AudioCapture::inputMatches()
{
    if (!microphone_ || !inputConfiguration_ || !microphone_->isRecording() || !context_->isConnected()) {
        return false;
    }
    if (microphoneUID_.isEmpty()) {
        // Following the default: whichever source the server records from now, the stream still
        // delivers the format it was opened with.
        return true;
    }
    try {
        const auto device = context_->source(inputConfiguration_->source);
        return device && PCMFormat{static_cast<double>(device->rate), device->channels} == inputConfiguration_->format;
    } catch (const Failure&) {
        return false;
    }
}

void AudioCapture::reportLoss(const Failure& failure)
{
    // A lost connection takes every stream with it; the owner hears about it once.
    if (stopping_ || lossReported_) {
        return;
    }
    lossReported_ = true;
    if (onFailure) {
        onFailure(failure);
    }
}

// --- stop --------------------------------------------------------------------------------------------

QCoro::Task<void> AudioCapture::stop()
{
    co_await inBackground([this] { stopBlocking(); });
}

void AudioCapture::stopBlocking()
{
    std::lock_guard guard(operationLock_);
    stopLocked();
}

void AudioCapture::stopLocked()
{
    if (context_) {
        context_->setEventHandler({});
    }
    runOnQueue([this] {
        stopping_ = true;
        if (scheduler_) {
            scheduler_->stop();
            delete scheduler_;
            scheduler_ = nullptr;
        }
        if (microphone_) {
            microphone_->stop();
            microphone_.reset();
        }
    });
    if (stream_) {
        stream_->stop();
        stream_.reset();
    }
    if (selectedOutput_) {
        selectedOutput_->stop();
        selectedOutput_.reset();
    }
    // Buffers converted before the streams closed were queued ahead of this, so the flush includes them.
    runOnQueue([this] {
        if (mixer_.isRunning()) {
            if (const auto tail = microphoneConverter_.finish()) {
                mixer_.append(*tail, true);
            }
            if (const auto tail = systemConverter_.finish()) {
                mixer_.append(*tail, false);
            }
            for (const QByteArray& frame : mixer_.flushFrames()) {
                if (onPCM) {
                    onPCM(frame);
                }
            }
        }
        mixer_.setRunning(false);
        mixer_.clear();
        microphoneConverter_.reset();
        systemConverter_.reset();
    });
    context_.reset();
}

} // namespace vexa
