/*
 * Buffers converted 16-bit samples from the microphone and system sources and cuts them into
 * 1,600-sample frames of little-endian PCM. `append` feeds one lane, marks it live and pads a
 * returning lane so that its newest sample lines up with the other lane's newest. `frameReady`
 * gates `nextFrame`, which takes one frame from each lane, updates the smoothed standing offset
 * and mixes the two. `rateCorrection` turns the learnt drifts and that offset into the system
 * converter's correction. `flushFrames` empties both lanes at the end of a run.
 */
#include "audio/AudioSourceMixer.h"

#include "audio/PCMStreamConverter.h"

#include <algorithm>
#include <cstdlib>

namespace vexa {

namespace {

// The standing offset is smoothed over about ten seconds of frames, so that a late piece (which holds
// one buffer back for a moment) hardly moves it.
constexpr double offsetSmoothing = 0.01;

} // namespace

AudioSourceMixer::AudioSourceMixer(Source source) : source_(source) {}

void AudioSourceMixer::append(std::span<const std::int16_t> samples, bool microphone)
{
    if (!running_ || samples.empty()) {
        return;
    }
    if (onSourceActivity) {
        int peak = 0;
        for (std::int16_t sample : samples) {
            // Widening to int before `abs` lets -32,768 come out as 32,768 instead of overflowing
            // 16 bits.
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        onSourceActivity(microphone ? Source::microphone : Source::system, samples.size(), peak);
    }
    Lane& self = microphone ? microphone_ : system_;
    const Lane& other = microphone ? system_ : microphone_;
    if (!self.live) {
        // This piece ends now, as does the other source's newest: line the two up, silence before.
        const std::size_t after = self.samples.size() + samples.size();
        // Example: this lane holds 0 and receives 400 while the other lane holds 1,000, so `after`
        // is 400 and 600 zeros go in first; both lanes then end at 1,000 samples. A lane that is
        // not live, or holds no more than `after`, adds no padding.
        if (other.live && other.samples.size() > after) {
            self.samples.insert(self.samples.end(), other.samples.size() - after, 0);
        }
        self.live = true;
    }
    self.samples.insert(self.samples.end(), samples.begin(), samples.end());
    for (auto* each : {&microphone_.samples, &system_.samples}) {
        // Each lane is capped at `bufferLimit` by erasing from the front: at 16,400 samples, the
        // oldest 400 go.
        if (each->size() > bufferLimit) {
            each->erase(each->begin(), each->end() - static_cast<std::ptrdiff_t>(bufferLimit));
        }
    }
}

// Only the flag changes: buffered samples stay and leave with the next frames, and `take` pads the
// rest with zeros.
void AudioSourceMixer::markStalled(bool microphone)
{
    (microphone ? microphone_ : system_).live = false;
}

bool AudioSourceMixer::frameReady() const
{
    // With no live lane no frame is ever ready, so paced output pauses until some source delivers
    // again.
    if (!microphone_.live && !system_.live) {
        return false;
    }
    const auto all = lanes();
    return std::all_of(all.begin(), all.end(),
                       [](const Lane* each) { return !each->live || each->samples.size() >= frameSamples; });
}

QByteArray AudioSourceMixer::nextFrame()
{
    // `take` pads a short lane with zeros. The offset is followed after taking, so it measures
    // what stays behind.
    const auto mic = take(microphone_.samples, frameSamples);
    const auto sys = take(system_.samples, frameSamples);
    followOffset();
    return mix(mic, sys);
}

void AudioSourceMixer::followOffset()
{
    // The offset means something only while both sources are mixed and both deliver; otherwise
    // `offset_` keeps its last value.
    if (source_ != Source::both || !microphone_.live || !system_.live) {
        return;
    }
    const double offset = static_cast<double>(system_.samples.size()) - static_cast<double>(microphone_.samples.size());
    // Each frame moves `offset_` 1% of the way toward the current difference: from 0 with the
    // system lane 800 samples ahead, it becomes 8.
    offset_ += offsetSmoothing * (offset - offset_);
}

void AudioSourceMixer::setSourceDrift(double microphone, double system)
{
    microphone_.drift = microphone;
    system_.drift = system;
}

double AudioSourceMixer::rateCorrection(bool microphone) const
{
    // The microphone and any single-source run get no correction.
    if (source_ != Source::both || microphone) {
        return 0;
    }
    // The system source produces at the microphone's pace: as many samples per microphone sample as
    // the ratio of their clocks says.
    const double clocks = (1 + microphone_.drift) / (1 + system_.drift) - 1;
    // A system lane that runs ahead gives a negative pull, so the system converter slows. One
    // frame of offset reaches the full limit: an offset of 800 gives -0.00025.
    const double pull = std::clamp(-offset_ / static_cast<double>(frameSamples) * maxOffsetCorrection,
                                   -maxOffsetCorrection, maxOffsetCorrection);
    return std::clamp(clocks + pull, -PCMStreamConverter::maxRateCorrection, PCMStreamConverter::maxRateCorrection);
}

std::vector<QByteArray> AudioSourceMixer::flushFrames()
{
    std::vector<QByteArray> frames;
    auto& mic = microphone_.samples;
    auto& sys = system_.samples;
    while (!mic.empty() || !sys.empty()) {
        // Example: mic 2,000 and sys 500 give a 1,600-sample frame (sys padded), then a 400-sample
        // one. The loop stops once both lanes are empty, so no frame is empty.
        const std::size_t count = std::min(std::max(mic.size(), sys.size()), frameSamples);
        const auto micPart = take(mic, count);
        const auto sysPart = take(sys, count);
        frames.push_back(mix(micPart, sysPart));
    }
    // `clear` also resets the live flags, the drifts and the offset, so the next run starts with
    // no live lane.
    clear();
    return frames;
}

void AudioSourceMixer::clear()
{
    microphone_ = {};
    system_ = {};
    offset_ = 0;
}

std::vector<std::int16_t> AudioSourceMixer::take(std::vector<std::int16_t>& buffer, std::size_t count)
{
    const std::size_t available = std::min(count, buffer.size());
    std::vector<std::int16_t> taken(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(available));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(available));
    // Pads to exactly `count`, so `mix` always gets two vectors of the same length.
    taken.resize(count, 0);
    return taken;
}

QByteArray AudioSourceMixer::mix(const std::vector<std::int16_t>& mic, const std::vector<std::int16_t>& sys) const
{
    QByteArray frame(static_cast<qsizetype>(mic.size() * 2), Qt::Uninitialized);
    auto* bytes = reinterpret_cast<unsigned char*>(frame.data());
    for (std::size_t index = 0; index < mic.size(); ++index) {
        std::int32_t value = 0;
        // A single-source run ignores the other lane entirely.
        switch (source_) {
        case Source::microphone:
            value = mic[index];
            break;
        case Source::system:
            value = sys[index];
            break;
        case Source::both:
            // Summed in 32 bits so that two full-scale samples cannot overflow; the division truncates
            // toward zero, so the mix stays symmetric around silence.
            value = (static_cast<std::int32_t>(mic[index]) + static_cast<std::int32_t>(sys[index])) / 2;
            break;
        }
        const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
        // Low byte first, so frames are little-endian whatever the host's byte order.
        bytes[2 * index] = static_cast<unsigned char>(raw & 0xff);
        bytes[2 * index + 1] = static_cast<unsigned char>(raw >> 8);
    }
    return frame;
}

} // namespace vexa
