#pragma once

#include "audio/PCMFormat.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

struct soxr;

namespace vexa {

// Turns a stream of captured buffers into 16 kHz mono signed 16-bit samples (the service's format).
// Channels are averaged into one; the resampler keeps its state from buffer to buffer so that buffer
// boundaries leave no clicks or gaps, and `finish` flushes what it still holds at the end of a run.
//
// A source's clock is never exactly ours: `setRateCorrection` makes the resampler hand out slightly
// more (positive) or fewer (negative) samples than the nominal ratio, gliding to the new ratio, so that
// a consumer paced by the system clock can keep its buffer level without dropping or inserting audio.
//
// Threads: every operation holds the converter's own lock for its whole duration, so `convert` from the
// thread that delivers the audio and `finish`/`reset` from the capture thread never interleave.
class PCMStreamConverter {
public:
    static constexpr double targetRate = 16000;
    // Room for what the resampler releases from earlier buffers on top of the current one's share.
    static constexpr std::int64_t capacitySlack = 32;
    // Output room used while flushing at the end of a stream.
    static constexpr std::int64_t flushCapacity = 1600;
    // Output capacity is a 32-bit frame count; larger inputs are refused as unconvertible.
    static constexpr std::int64_t maxCapacity = INT32_MAX;
    // The largest rate correction, as a fraction: 1% covers any real device clock (they are off by
    // well under 0.1%) and a sound server that matches rates on its own, and is no change of pitch a
    // listener or a recogniser would notice.
    static constexpr double maxRateCorrection = 0.01;

    PCMStreamConverter();
    ~PCMStreamConverter();
    PCMStreamConverter(const PCMStreamConverter&) = delete;
    PCMStreamConverter& operator=(const PCMStreamConverter&) = delete;

    // `interleaved` holds whole frames of `format` (a trailing partial frame is ignored). Returns the
    // samples produced for this buffer, an empty list for an empty buffer, or nothing when the buffer
    // could not be converted (unusable format, resampler error).
    std::optional<std::vector<std::int16_t>> convert(const PCMFormat& format, std::span<const float> interleaved);
    // Releases what the resampler still holds; empty when there is nothing to flush, nothing on error.
    std::optional<std::vector<std::int16_t>> finish();
    // Forgets the resampler and whatever it held; the next `convert` starts fresh (with no correction).
    void reset();
    // From the next buffer on, produce (1 + `fraction`) times the nominal number of samples; limited
    // to ±`maxRateCorrection`.
    void setRateCorrection(double fraction);

    // The output room `convert` uses for `frames` input frames at `sampleRate`.
    static std::int64_t outputCapacity(std::int64_t frames, double sampleRate);

private:
    struct SoxrDelete {
        void operator()(soxr* resampler) const;
    };
    using Resampler = std::unique_ptr<soxr, SoxrDelete>;

    static bool buildable(const PCMFormat& format);
    // Runs the resampler until it has no more output for `input` (nullptr = end of stream).
    std::optional<std::vector<std::int16_t>> drain(std::int64_t capacity, const float* input, std::size_t frames);

    std::mutex lock_;
    Resampler converter_;
    PCMFormat format_;
    bool ended_ = false;
    double rateCorrection_ = 0;
    double appliedCorrection_ = 0;
    std::vector<float> mono_;
};

} // namespace vexa
