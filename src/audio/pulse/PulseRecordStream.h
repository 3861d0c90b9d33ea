#pragma once

#include "audio/PCMFormat.h"
#include "session/AudioCaptureTypes.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

struct pa_stream;

namespace vexa::pulse {

class PulseContext;

// A record stream on one source: 32-bit float samples in the requested rate and channel count (the
// server converts whatever the source has), delivered about every `fragment`. The server keeps no
// more than one fragment waiting for us, so a sound reaches the data handler a fragment after the
// source recorded it.
//
// A `fixed` stream never follows the server to another source (a removed source fails the stream), so
// what is recorded is always the chosen device. A `movable` one can be moved to another source while
// it records (`moveTo`), and the server may move it by itself when its source goes away; the format
// delivered stays the same.
//
// Threads: `start`, `stop` and `moveTo` block the calling thread (any thread but the mainloop thread)
// for at most the context's reply time-out. The data and loss handlers run on the context's mainloop
// thread with its lock held; they must not block and must not call into the stream or the context.
// Neither handler runs once `stop` has returned.
class PulseRecordStream {
public:
    using Failure = AudioCaptureTypes::Failure;
    // One buffer of whole frames in `format`, interleaved. A hole in the recording (audio the server
    // lost) arrives as silence of its length, so that time in the stream stays time at the source.
    using DataHandler = std::function<void(const PCMFormat& format, std::span<const float> samples)>;
    // The stream ended by itself (source removed, server gone); called at most once.
    using LossHandler = std::function<void(const Failure& failure)>;
    // The server's timing report: at `serverSeconds` (the server's clock) the source had recorded
    // `recorded` seconds of audio (frames at the stream's nominal rate) for this stream since it began,
    // counting what is still in the source's buffers. The reports come a few times a second at first,
    // then every second or so.
    using TimingHandler = std::function<void(double serverSeconds, double recorded)>;
    enum class Placement { fixed, movable };

    PulseRecordStream(PulseContext& context, QString source, PCMFormat format, std::chrono::microseconds fragment,
                      Placement placement, DataHandler onData, LossHandler onLoss);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Set before `start`; runs on the mainloop thread like the data handler.
    void setTimingHandler(TimingHandler onTiming) { onTiming_ = std::move(onTiming); }
    // Connects and waits until the server records; throws `hardware` with the server's error.
    void start();
    // Disconnects; safe to call at any time and repeatedly.
    void stop();
    // A movable stream: the server records from `source` from now on. Throws `hardware` when the
    // server refuses (no such source, a fixed stream) or does not answer.
    void moveTo(const QString& source);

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
    std::chrono::microseconds fragment_;
    Placement placement_;
    DataHandler onData_;
    LossHandler onLoss_;
    TimingHandler onTiming_;
    pa_stream* stream_ = nullptr;
    bool stopping_ = false;
    bool lost_ = false;
    // Silence handed out for holes in the recording.
    std::vector<float> silence_;
};

} // namespace vexa::pulse
