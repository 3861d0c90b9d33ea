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
    // Forgets the resampler and whatever it held; the next `convert` starts fresh.
    void reset();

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
    std::vector<float> mono_;
};

} // namespace vexa
