#include "audio/pulse/PulseRecordStream.h"

#include "audio/pulse/PulseContext.h"

#include <pulse/pulseaudio.h>

namespace vexa::pulse {

struct PulseRecordStreamCallbacks {
    static void stateChanged(pa_stream* stream, void* userdata)
    {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        pa_threaded_mainloop_signal(self->context_.mainloop(), 0);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !self->stopping_ && !self->lost_) {
            self->lost_ = true;
            if (self->onLoss_) {
                const int error = pa_context_errno(self->context_.context());
                self->onLoss_(AudioCaptureTypes::Failure::hardware(error != 0 ? error : PA_ERR_CONNECTIONTERMINATED));
            }
        }
    }

    static void readable(pa_stream* stream, std::size_t, void* userdata)
    {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        const auto frameBytes = static_cast<std::size_t>(self->format_.channels) * sizeof(float);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
                return;
            }
            // A null pointer with a length is a hole in the recording: nothing to deliver, only to drop.
            if (data && self->onData_ && !self->stopping_) {
                const std::size_t frames = bytes / frameBytes;
                self->onData_(self->format_, std::span(static_cast<const float*>(data),
                                                       frames * static_cast<std::size_t>(self->format_.channels)));
            }
            pa_stream_drop(stream);
        }
    }
};

PulseRecordStream::PulseRecordStream(PulseContext& context, QString source, PCMFormat format,
                                     std::uint32_t fragmentFrames, DataHandler onData, LossHandler onLoss)
    : context_(context), source_(std::move(source)), format_(format), fragmentFrames_(fragmentFrames),
      onData_(std::move(onData)), onLoss_(std::move(onLoss))
{
}

PulseRecordStream::~PulseRecordStream()
{
    stop();
}

void PulseRecordStream::start()
{
    PulseContext::Lock lock(context_);
    if (stream_) {
        return;
    }
    if (format_.channels < 1 || format_.channels > static_cast<int>(PA_CHANNELS_MAX) || format_.sampleRate < 1 ||
        format_.sampleRate > PA_RATE_MAX) {
        throw Failure::hardware(PA_ERR_INVALID);
    }
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<std::uint32_t>(format_.sampleRate);
    spec.channels = static_cast<std::uint8_t>(format_.channels);
    stream_ = pa_stream_new(context_.context(), "capture", &spec, nullptr);
    if (!stream_) {
        throw context_.lastFailure();
    }
    pa_stream_set_state_callback(stream_, &PulseRecordStreamCallbacks::stateChanged, this);
    pa_stream_set_read_callback(stream_, &PulseRecordStreamCallbacks::readable, this);

    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = fragmentFrames_ * static_cast<std::uint32_t>(pa_frame_size(&spec));
    const QByteArray device = source_.toUtf8();
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    pa_stream_state_t state = PA_STREAM_FAILED;
    if (pa_stream_connect_record(stream_, device.constData(), &attributes, flags) == 0) {
        while ((state = pa_stream_get_state(stream_)) == PA_STREAM_CREATING &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.context()))) {
            pa_threaded_mainloop_wait(context_.mainloop());
        }
        state = pa_stream_get_state(stream_);
    }
    if (state != PA_STREAM_READY) {
        const Failure failure = context_.lastFailure();
        stopping_ = true;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        throw failure;
    }
}

void PulseRecordStream::stop()
{
    PulseContext::Lock lock(context_);
    if (!stream_) {
        return;
    }
    stopping_ = true;
    // Handlers are detached before the disconnect, so nothing reaches the owner after this returns.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (pa_stream_get_state(stream_) == PA_STREAM_READY) {
        pa_stream_disconnect(stream_);
    }
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

bool PulseRecordStream::isRecording() const
{
    PulseContext::Lock lock(context_);
    return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

QString PulseRecordStream::deviceName() const
{
    PulseContext::Lock lock(context_);
    if (!stream_) {
        return {};
    }
    const char* name = pa_stream_get_device_name(stream_);
    return name ? QString::fromUtf8(name) : QString();
}

} // namespace vexa::pulse
