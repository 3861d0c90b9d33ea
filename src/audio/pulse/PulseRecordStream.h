#pragma once

#include "audio/PCMFormat.h"
#include "session/AudioCaptureTypes.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <span>

struct pa_stream;

namespace vexa::pulse {

class PulseContext;

// A record stream on one source: 32-bit float samples in the requested rate and channel count,
// delivered in fragments of the requested size. The stream never follows the server to another
// source (a removed source fails the stream instead), so what is recorded is always the chosen device.
//
// Threads: `start` and `stop` block the calling thread (any thread but the mainloop thread). The data
// and loss handlers run on the context's mainloop thread with its lock held; they must not block and
// must not call into the stream or the context. Neither handler runs once `stop` has returned.
class PulseRecordStream {
public:
    using Failure = AudioCaptureTypes::Failure;
    // One buffer of whole frames in `format`, interleaved. Holes in the recording are dropped.
    using DataHandler = std::function<void(const PCMFormat& format, std::span<const float> samples)>;
    // The stream ended by itself (source removed, server gone); called at most once.
    using LossHandler = std::function<void(const Failure& failure)>;

    PulseRecordStream(PulseContext& context, QString source, PCMFormat format, std::uint32_t fragmentFrames,
                      DataHandler onData, LossHandler onLoss);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Connects and waits until the server records; throws `hardware` with the server's error.
    void start();
    // Disconnects; safe to call at any time and repeatedly.
    void stop();

    // Whether the stream records right now.
    bool isRecording() const;
    // The source the server actually records from.
    QString deviceName() const;
    const PCMFormat& format() const { return format_; }

private:
    friend struct PulseRecordStreamCallbacks;

    PulseContext& context_;
    QString source_;
    PCMFormat format_;
    std::uint32_t fragmentFrames_;
    DataHandler onData_;
    LossHandler onLoss_;
    pa_stream* stream_ = nullptr;
    bool stopping_ = false;
    bool lost_ = false;
};

} // namespace vexa::pulse
