#pragma once

#include "session/AudioCaptureTypes.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vexa {

// The sample buffers of one capture run and the frames cut from them: converted samples of each
// source wait here (at most one second each, oldest dropped first) until a whole frame of every
// delivering source is there; with both sources the two are averaged sample by sample.
//
// Frames follow the sources' own clock, not ours: a frame is cut as soon as each delivering ("live")
// source has delivered its 1,600 samples, so what leaves is exactly what the sources delivered, in
// order, however late our threads or the server were. A piece that is late makes its frame late; it
// never turns into silence, and nothing is dropped to catch up. Silence stands in only for a source
// that stopped: one that never delivered, or one the capture marked `stalled` because it delivered
// nothing for a long time while the other went on. When such a source delivers again, its newest sample
// is lined up with the other's newest one (silence fills the gap it left) and it is live again.
//
// With both sources, the two clocks drift apart (a device's crystal by a few hundredths of a percent,
// a sound server that matches rates by itself by more), so the system source is resampled to run at
// the microphone's pace: `rateCorrection(false)` is the rate of the microphone's clock against the
// system source's, as the capture learnt both from the server's timing (`setSourceDrift`), and a
// slight pull, at most `maxOffsetCorrection`, toward no standing offset between the two buffers, so
// that what the learnt rates miss cannot pile up over hours. A single source is never resampled: its
// frames simply come at its own pace.
//
// Threads: capture thread only (it is the state that lives on the capture queue); no lock.
class AudioSourceMixer {
public:
    using Source = AudioCaptureTypes::Source;

    // Samples in one 100 ms frame of 16 kHz audio.
    static constexpr std::size_t frameSamples = 1600;
    // One second per source; a stalled consumer or a source running fast cannot grow memory.
    static constexpr std::size_t bufferLimit = 16000;
    // The pull toward no standing offset between the sources is at most this fraction of rate (0.05%,
    // no change of pitch anyone hears); it moves 100 ms of offset in about 200 seconds.
    static constexpr double maxOffsetCorrection = 0.0005;

    explicit AudioSourceMixer(Source source);

    // Called for every accepted buffer: the source it came from, its sample count and its peak
    // magnitude (0 to 32,768).
    std::function<void(Source, std::size_t samples, int peak)> onSourceActivity;

    // Samples are accepted and frames produced only while running.
    bool isRunning() const { return running_; }
    void setRunning(bool running) { running_ = running; }

    // Adds converted samples of one source, which is live from then on; ignored while not running.
    void append(std::span<const std::int16_t> samples, bool microphone);
    // The source delivers no more for now: frames no longer wait for it; what it still holds goes
    // out with the next frames, then silence until it delivers again.
    void markStalled(bool microphone);
    bool isLive(bool microphone) const { return lane(microphone).live; }
    // Whether a source is live and every live source has a whole frame buffered.
    bool frameReady() const;
    // One full frame (1,600 samples, 3,200 bytes) of each source's oldest samples, zeros where a source
    // that is not live has nothing.
    QByteArray nextFrame();
    // The final frames of a run, not paced: the buffered samples in frames of at most 1,600 samples
    // (never empty). Empties the buffers.
    std::vector<QByteArray> flushFrames();
    // Drops everything buffered.
    void clear();

    // How much faster (positive) or slower each source's clock runs than its nominal rate, as the
    // capture learnt it (`SourceClock`).
    void setSourceDrift(double microphone, double system);
    // How much faster (positive) or slower the source's converter should produce, as a fraction
    // (see `PCMStreamConverter::setRateCorrection`): 0 but for the system source of a mix.
    double rateCorrection(bool microphone) const;

    std::size_t microphoneBuffered() const { return microphone_.samples.size(); }
    std::size_t systemBuffered() const { return system_.samples.size(); }

private:
    struct Lane {
        std::vector<std::int16_t> samples;
        bool live = false;
        double drift = 0;
    };

    const Lane& lane(bool microphone) const { return microphone ? microphone_ : system_; }
    std::array<const Lane*, 2> lanes() const { return {&microphone_, &system_}; }
    // Removes up to `count` oldest samples, padded with zeros to exactly `count`.
    static std::vector<std::int16_t> take(std::vector<std::int16_t>& buffer, std::size_t count);
    QByteArray mix(const std::vector<std::int16_t>& mic, const std::vector<std::int16_t>& sys) const;
    void followOffset();

    Source source_;
    bool running_ = false;
    Lane microphone_;
    Lane system_;
    // The smoothed standing offset of the system buffer against the microphone's, in samples.
    double offset_ = 0;
};

} // namespace vexa
