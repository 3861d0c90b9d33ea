#pragma once

#include "session/AudioCaptureTypes.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vexa {

// The sample buffers of one capture run and the frames cut from them: converted samples of each
// source wait here (at most one second each, oldest dropped first) until the scheduler asks for a
// frame; with both sources the two are averaged sample by sample.
//
// Threads: capture thread only (it is the state that lives on the capture queue); no lock.
class AudioSourceMixer {
public:
    using Source = AudioCaptureTypes::Source;

    // Samples in one 100 ms frame of 16 kHz audio.
    static constexpr std::size_t frameSamples = 1600;
    // One second per source; a stalled consumer or a source running fast cannot grow memory.
    static constexpr std::size_t bufferLimit = 16000;

    explicit AudioSourceMixer(Source source) : source_(source) {}

    // Called for every accepted buffer: the source it came from, its sample count and its peak
    // magnitude (0 to 32,768).
    std::function<void(Source, std::size_t samples, int peak)> onSourceActivity;

    // Samples are accepted and frames produced only while running.
    bool isRunning() const { return running_; }
    void setRunning(bool running) { running_ = running; }

    // Adds converted samples of one source; ignored while not running.
    void append(std::span<const std::int16_t> samples, bool microphone);
    // One full frame (1,600 samples, 3,200 bytes): what is buffered, then zeros.
    QByteArray nextFrame();
    // The final frames of a run, not paced: the buffered samples in frames of at most 1,600 samples
    // (never empty). Empties the buffers.
    std::vector<QByteArray> flushFrames();
    // Drops everything buffered.
    void clear();

    std::size_t microphoneBuffered() const { return micSamples_.size(); }
    std::size_t systemBuffered() const { return systemSamples_.size(); }

private:
    // Removes up to `count` oldest samples, padded with zeros to exactly `count`.
    static std::vector<std::int16_t> take(std::vector<std::int16_t>& buffer, std::size_t count);
    QByteArray mix(const std::vector<std::int16_t>& mic, const std::vector<std::int16_t>& sys) const;

    Source source_;
    bool running_ = false;
    std::vector<std::int16_t> micSamples_;
    std::vector<std::int16_t> systemSamples_;
};

} // namespace vexa
