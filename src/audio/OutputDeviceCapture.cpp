/*
 * Opens a fixed-placement record stream on the monitor source of a resolved sink, in the sink's
 * own rate and channel count, and closes it on `stop` or destruction. `start` stops any earlier
 * stream first, so at most one stream is open.
 */
#include "audio/OutputDeviceCapture.h"

#include "audio/AudioDevices.h"

namespace vexa {

OutputDeviceCapture::OutputDeviceCapture(pulse::PulseContext& context) : context_(context) {}

OutputDeviceCapture::~OutputDeviceCapture()
{
    stop();
}

void OutputDeviceCapture::start(const QString& uid, std::chrono::microseconds fragment, BufferHandler onBuffer,
                                LossHandler onLoss, TimingHandler onTiming)
{
    stop();
    const pulse::PulseDevice sink = AudioDevices::resolve(context_, uid, false);
    // A sink without a monitor source cannot be captured.
    if (sink.monitorSource.isEmpty()) {
        throw Failure::deviceUnavailable();
    }
    const PCMFormat format{static_cast<double>(sink.rate), sink.channels};
    // Written as `!(rate > 0)` so that a NaN rate is rejected too.
    if (!(format.sampleRate > 0) || format.channels < 1) {
        throw Failure::conversion();
    }
    stream_ = std::make_unique<pulse::PulseRecordStream>(context_, sink.monitorSource, format, fragment,
                                                         pulse::PulseRecordStream::Placement::fixed,
                                                         std::move(onBuffer), std::move(onLoss));
    stream_->setTimingHandler(std::move(onTiming));
    try {
        stream_->start();
    } catch (...) {
        // A stream that fails to start is stopped and released before the failure is rethrown, so
        // `isCapturing` is false afterwards.
        stop();
        throw;
    }
}

void OutputDeviceCapture::stop()
{
    if (stream_) {
        stream_->stop();
        stream_.reset();
    }
}

} // namespace vexa
