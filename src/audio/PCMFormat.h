#pragma once

namespace vexa {

// The format of one buffer of captured audio: interleaved 32-bit float samples at `sampleRate` with
// `channels` samples per frame. Capture asks the sound server for float samples in the device's own
// rate and channel count, so rate and channel count are all that can differ between buffers.
struct PCMFormat {
    double sampleRate = 0;
    int channels = 0;

    bool operator==(const PCMFormat&) const = default;
};

} // namespace vexa
