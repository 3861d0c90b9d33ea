/*
 * Runs one capture stream on the shared `PulseContext` and passes its float samples, timing
 * reports and loss to the owner's handlers. `start`, `stop`, `moveTo` and the queries take the
 * context lock. The callbacks in `PulseRecordStreamCallbacks` run on the mainloop thread and reach
 * the private state as a friend. `start` creates and connects the stream, then waits in
 * `waitUntil` until `stateChanged` reports it out of the creating state. A refused start and
 * `stop` both set `stopping_` and detach the callbacks before they release the stream.
 */
#include "audio/pulse/PulseRecordStream.h"

#include "audio/pulse/PulseContext.h"

#include "audio/pulse/PulseLibrary.h"

namespace vexa::pulse {

struct PulseRecordStreamCallbacks {
    static void stateChanged(pa_stream* stream, void* userdata)
    {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        // This wakes any thread blocked on the mainloop, as `start` is in `waitUntil`, so that it
        // looks at the new state. It is signalled on every change, not only on ready.
        pa().pa_threaded_mainloop_signal(self->context_.mainloop(), 0);
        const pa_stream_state_t state = pa().pa_stream_get_state(stream);
        // Loss is reported only for endings the owner did not ask for, because `stop` and a
        // refused start set `stopping_` first. `lost_` keeps it to one report.
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !self->stopping_ && !self->lost_) {
            self->lost_ = true;
            if (self->onLoss_) {
                const int error = pa().pa_context_errno(self->context_.context());
                // When the context holds no error code, the failure is still reported, as a
                // terminated connection.
                self->onLoss_(AudioCaptureTypes::Failure::hardware(error != 0 ? error : PA_ERR_CONNECTIONTERMINATED));
            }
        }
    }

    static void timingUpdated(pa_stream* stream, void* userdata)
    {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        const pa_timing_info* info = pa().pa_stream_get_timing_info(stream);
        // `recorded` is derived from the write index, so a report whose index the server marks
        // corrupt is dropped. Reports are also ignored without a handler and once stopping.
        if (!info || info->write_index_corrupt || !self->onTiming_ || self->stopping_) {
            return;
        }
        const auto frameBytes = static_cast<double>(self->format_.channels) * sizeof(float);
        const double at =
            static_cast<double>(info->timestamp.tv_sec) + static_cast<double>(info->timestamp.tv_usec) / 1e6;
        // For example, stereo float gives 8 bytes per frame. A write_index of 384000 bytes at
        // 48000 Hz is 48000 frames, or 1 s. Adding source_usec 20000 gives 1.02 s, stamped with
        // the report's timeval converted to seconds.
        const double recorded = static_cast<double>(info->write_index) / frameBytes / self->format_.sampleRate +
                                static_cast<double>(info->source_usec) / 1e6;
        self->onTiming_(at, recorded);
    }

    static void readable(pa_stream* stream, std::size_t, void* userdata)
    {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        const auto frameBytes = static_cast<std::size_t>(self->format_.channels) * sizeof(float);
        // Drains everything readable in one call, one peek and drop per fragment, and ignores the
        // size argument. The loop ends only when nothing is left or a peek fails.
        while (pa().pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa().pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
                return;
            }
            // Rounded down to whole frames. For example, with 2 channels 20 bytes are 2 frames, so
            // 4 samples. The odd bytes are not delivered, but they are still dropped below.
            const std::size_t count = bytes / frameBytes * static_cast<std::size_t>(self->format_.channels);
            if (self->onData_ && !self->stopping_ && count > 0) {
                if (data) {
                    self->onData_(self->format_, std::span(static_cast<const float*>(data), count));
                } else {
                    // A null pointer with a length is a hole: the server lost that much audio.
                    self->silence_.assign(count, 0.0F);
                    // The buffer is reused from hole to hole. The span points into the member and
                    // is valid only for the duration of the handler call.
                    self->onData_(self->format_, std::span<const float>(self->silence_));
                }
            }
            // Dropping follows every successful peek, even when nothing was delivered (stopping,
            // no handler), so the server's queue keeps moving.
            pa().pa_stream_drop(stream);
        }
    }
};

PulseRecordStream::PulseRecordStream(PulseContext& context, QString source, PCMFormat format,
                                     std::chrono::microseconds fragment, Placement placement, DataHandler onData,
                                     LossHandler onLoss)
    : context_(context), source_(std::move(source)), format_(format), fragment_(fragment), placement_(placement),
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
    // While a stream is held this is a no-op, including after a loss, until `stop` releases it.
    if (stream_) {
        return;
    }
    // The check comes before narrowing into the spec's fields. Without it, 300 channels would wrap
    // in the 8-bit channel count.
    if (format_.channels < 1 || format_.channels > static_cast<int>(PA_CHANNELS_MAX) || format_.sampleRate < 1 ||
        format_.sampleRate > PA_RATE_MAX) {
        throw Failure::hardware(PA_ERR_INVALID);
    }
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<std::uint32_t>(format_.sampleRate);
    spec.channels = static_cast<std::uint8_t>(format_.channels);
    // PA_SAMPLE_FLOAT32NE is native-endian float, which `readable` reads directly as `const
    // float*`.
    stream_ = pa().pa_stream_new(context_.context(), "capture", &spec, nullptr);
    if (!stream_) {
        throw context_.lastFailure();
    }
    // The callbacks are registered before connecting, so the first state change already wakes the
    // waiting `start`.
    pa().pa_stream_set_state_callback(stream_, &PulseRecordStreamCallbacks::stateChanged, this);
    pa().pa_stream_set_read_callback(stream_, &PulseRecordStreamCallbacks::readable, this);
    pa().pa_stream_set_latency_update_callback(stream_, &PulseRecordStreamCallbacks::timingUpdated, this);

    // With ADJUST_LATENCY the fragment size is the latency of the whole path from the source to us: the
    // server sets the source's own latency so that source and fragment together stay within it,
    // instead of letting audio wait in a large source buffer and arrive in bursts.
    pa_buffer_attr attributes{};
    // -1 leaves these sizes to the server. Only fragsize, the read side, is chosen.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // For example, a 20000 µs fragment at 48000 Hz stereo float is 960 frames, or 7680 bytes.
    attributes.fragsize =
        static_cast<std::uint32_t>(pa().pa_usec_to_bytes(static_cast<pa_usec_t>(fragment_.count()), &spec));
    const QByteArray device = source_.toUtf8();
    // The server's timing reports tell how fast the source really records (SourceClock).
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    // Without DONT_MOVE the server may move the stream, and `moveTo` can.
    if (placement_ == Placement::fixed) {
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    }
    pa_stream_state_t state = PA_STREAM_FAILED;
    // `answered` stays true when the connect call itself fails, so the context's error is used.
    // Only a `waitUntil` that gives up turns it false.
    bool answered = true;
    if (pa().pa_stream_connect_record(stream_, device.constData(), &attributes, flags) == 0) {
        answered = context_.waitUntil([this] { return pa().pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
        state = pa().pa_stream_get_state(stream_);
    }
    if (state != PA_STREAM_READY) {
        // The failure is taken before the teardown below, which makes further server calls on the
        // same context.
        const Failure failure = answered ? context_.lastFailure() : Failure::hardware(PA_ERR_TIMEOUT);
        // This marks the ending as requested, and the detaching below keeps any loss report or
        // data from reaching the owner for a refused start.
        stopping_ = true;
        pa().pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa().pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa().pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
        pa().pa_stream_disconnect(stream_);
        pa().pa_stream_unref(stream_);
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
    pa().pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa().pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa().pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
    // Only a ready stream is disconnected. A stream that is failed or terminated is just released.
    if (pa().pa_stream_get_state(stream_) == PA_STREAM_READY) {
        pa().pa_stream_disconnect(stream_);
    }
    pa().pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseRecordStream::moveTo(const QString& source)
{
    PulseContext::Lock lock(context_);
    // Only a ready stream has a server-side index for the move to name.
    if (!stream_ || pa().pa_stream_get_state(stream_) != PA_STREAM_READY) {
        throw Failure::hardware(PA_ERR_BADSTATE);
    }
    // `Outcome` lives on this stack frame and is handed to the reply callback. If no reply sets
    // it, success stays false and the move throws.
    struct Outcome {
        bool success = false;
    } outcome;
    const QByteArray name = source.toUtf8();
    context_.await(pa().pa_context_move_source_output_by_name(
        context_.context(), pa().pa_stream_get_index(stream_), name.constData(),
        [](pa_context*, int success, void* userdata) { static_cast<Outcome*>(userdata)->success = success != 0; },
        &outcome));
    if (!outcome.success) {
        throw context_.lastFailure();
    }
}

bool PulseRecordStream::isRecording() const
{
    PulseContext::Lock lock(context_);
    // A lost stream is still held but no longer ready, so this reports false until `stop` and
    // `start`.
    return stream_ && pa().pa_stream_get_state(stream_) == PA_STREAM_READY;
}

QString PulseRecordStream::deviceName() const
{
    PulseContext::Lock lock(context_);
    if (!stream_) {
        return {};
    }
    const char* name = pa().pa_stream_get_device_name(stream_);
    // The server may have no device name. A null becomes an empty string.
    return name ? QString::fromUtf8(name) : QString();
}

} // namespace vexa::pulse
