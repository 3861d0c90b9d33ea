#pragma once

#include "audio/pulse/PulseRecordStream.h"
#include "session/AudioCaptureTypes.h"

#include <QString>

#include <chrono>
#include <memory>

namespace vexa {

namespace pulse {
class PulseContext;
}

// Captures what the computer plays on one output device: a record stream on the monitor of the chosen
// sink, in the sink's own rate and channel count, delivered about every `fragment`. The user keeps
// hearing the device; the monitor only copies what the sink plays. The stream stays on that device: if
// it goes away, the stream is lost.
//
// Threads: `start` and `stop` block the caller (the capture's start and stop tasks, one at a time). The
// buffer and loss handlers run on the connection's mainloop thread and must not block: the owner
// converts there and moves the samples to its capture thread. Neither runs once `stop` has returned.
class OutputDeviceCapture {
public:
    using Failure = AudioCaptureTypes::Failure;
    using BufferHandler = pulse::PulseRecordStream::DataHandler;
    using LossHandler = pulse::PulseRecordStream::LossHandler;
    using TimingHandler = pulse::PulseRecordStream::TimingHandler;

    explicit OutputDeviceCapture(pulse::PulseContext& context);
    ~OutputDeviceCapture();
    OutputDeviceCapture(const OutputDeviceCapture&) = delete;
    OutputDeviceCapture& operator=(const OutputDeviceCapture&) = delete;

    // `uid` names the sink. Fails with `deviceUnavailable` for a UID that is no output device,
    // `conversion` for a device without a usable format, `hardware` when the server refuses; after a
    // failure nothing stays open. `onTiming` receives the server's timing reports of the stream.
    void start(const QString& uid, std::chrono::microseconds fragment, BufferHandler onBuffer, LossHandler onLoss,
               TimingHandler onTiming = {});
    // Releases everything; safe at any time and repeatedly.
    void stop();

    bool isCapturing() const { return stream_ != nullptr; }

private:
    pulse::PulseContext& context_;
    std::unique_ptr<pulse::PulseRecordStream> stream_;
};

} // namespace vexa
