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
// source wait here (at most one second each, oldest dropped first) until the scheduler asks for a
// frame; with both sources the two are averaged sample by sample.
//
// Sources deliver in small pieces whose arrival wobbles against the frame clock's ticks, so each
// source keeps a cushion: when it first delivers (and again after it fell behind), its buffer is set
// to one frame plus the cushion — by putting silence before its first samples, or by dropping a
// backlog that built up before the first frame — and from then on a frame finds a whole frame of it
// waiting although the piece that completes it lands just after the tick. A sound therefore leaves in
// a frame the cushion after it would have without one. A piece later than that makes the frame wait
// for it (`frameReady`; the capture decides how long), which costs that frame a moment instead of
// every frame a larger cushion. A source that runs dry (stopped, or far behind) gives the rest of that
// frame as zeros, as the frame format asks, and is cushioned anew when it delivers again.
//
// A source's clock drifts against ours (a device's crystal by a few hundredths of a percent, a sound
// server that matches rates by itself by up to a few tenths), so its buffer would slowly drain or
// fill. `rateCorrection` tells the source's converter how much faster or slower to produce, so that
// the level after each frame stays at the cushion: a proportional-integral control on that level
// (smoothed over about a second, settling within about half a minute; a frame held for a late piece
// counts the wait as missing samples), whose integral learns the drift. As a last resort, a buffer
// that stays above the cushion by more than `backlogSlack` for a whole `backlogWindow` (a burst
// arrived after a stall) is cut back to the cushion, so no standing delay builds up.
//
// Threads: capture thread only (it is the state that lives on the capture queue); no lock.
class AudioSourceMixer {
public:
    using Source = AudioCaptureTypes::Source;

    // Samples in one 100 ms frame of 16 kHz audio.
    static constexpr std::size_t frameSamples = 1600;
    // One second per source; a stalled consumer or a source running fast cannot grow memory.
    static constexpr std::size_t bufferLimit = 16000;
    // 10 ms: one of the capture streams' fragments, the piece that may land just after a tick. Every
    // sound waits this long on top of its frame's own fill, so it covers nothing more: a piece that is
    // later still (a loaded machine, a server that delivers in larger pieces) holds only the frame it
    // completes, for as long as it is late.
    static constexpr std::size_t defaultCushion = 160;
    // 20 ms above the cushion: more than the wobble of one fragment, so only a lasting excess is cut.
    static constexpr std::size_t backlogSlack = 320;
    // Five seconds of frames: the lowest fill over this many frames is the standing backlog.
    static constexpr std::size_t backlogWindow = 50;

    explicit AudioSourceMixer(Source source, std::size_t cushion = defaultCushion);

    // Called for every accepted buffer: the source it came from, its sample count and its peak
    // magnitude (0 to 32,768).
    std::function<void(Source, std::size_t samples, int peak)> onSourceActivity;

    // Samples are accepted and frames produced only while running.
    bool isRunning() const { return running_; }
    void setRunning(bool running) { running_ = running; }

    // How much faster (positive) or slower the source's converter should produce, as a fraction
    // (see `PCMStreamConverter::setRateCorrection`); 0 while the source is not cushioned.
    double rateCorrection(bool microphone) const;

    // Adds converted samples of one source; ignored while not running.
    void append(std::span<const std::int16_t> samples, bool microphone);
    // Whether every source that is delivering has a whole frame buffered; false while one of them is
    // late.
    bool frameReady() const;
    // One full frame (1,600 samples, 3,200 bytes) of each source's oldest samples, zeros where a
    // source has nothing. `waited`: how many samples' worth of time the frame was held past its tick
    // for a late source; the level control counts them (up to the cushion) as missing, since that is
    // what the source lacked when the frame fell due.
    QByteArray nextFrame(std::size_t waited = 0);
    // The final frames of a run, not paced: the buffered samples in frames of at most 1,600 samples
    // (never empty). Empties the buffers.
    std::vector<QByteArray> flushFrames();
    // Drops everything buffered.
    void clear();

    std::size_t microphoneBuffered() const { return microphone_.samples.size(); }
    std::size_t systemBuffered() const { return system_.samples.size(); }

private:
    struct Lane {
        std::vector<std::int16_t> samples;
        // Frames draw from this source; false until it first delivers and after it ran dry.
        bool cushioned = false;
        std::size_t framesInWindow = 0;
        std::size_t leastLeft = 0;
        // The level control: smoothed level after a frame, the integral of its error, the output.
        double level = 0;
        double integral = 0;
        double correction = 0;
    };

    std::array<const Lane*, 2> lanes() const { return {&microphone_, &system_}; }
    // This source's part of the next frame.
    std::vector<std::int16_t> cut(Lane& lane, std::size_t waited) const;
    void control(Lane& lane, std::size_t waited) const;
    // Removes up to `count` oldest samples, padded with zeros to exactly `count`.
    static std::vector<std::int16_t> take(std::vector<std::int16_t>& buffer, std::size_t count);
    QByteArray mix(const std::vector<std::int16_t>& mic, const std::vector<std::int16_t>& sys) const;

    Source source_;
    std::size_t cushion_;
    bool running_ = false;
    Lane microphone_;
    Lane system_;
};

} // namespace vexa
