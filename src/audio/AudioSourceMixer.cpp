#include "audio/AudioSourceMixer.h"

#include "audio/PCMStreamConverter.h"

#include <algorithm>
#include <cstdlib>

namespace vexa {

namespace {

// The level control runs once per frame (every 0.1 s). Smoothing: 10% of each new level, about a
// second. Gains: a critically damped loop with ω = 0.1/s: a level error of one fragment (160 samples)
// asks for a rate change of 0.2%, and the level settles within about half a minute. A source slower
// than ours takes the level below the cushion until the integral has learnt the drift; frames then
// wait for it (nothing is padded): a device crystal off by 0.01% never makes one wait, one slow by
// 0.05% holds frames by up to 10 ms during the first half minute, a server that matches rates on its
// own and jumps by 0.3% by up to 50 ms during the first minute. A faster source only raises the level
// for as long.
constexpr double frameSeconds = 0.1;
constexpr double smoothing = 0.1;
constexpr double proportionalGain = 0.2;
constexpr double integralGain = 0.01;
constexpr double samplesPerSecond = 16000;

} // namespace

double AudioSourceMixer::rateCorrection(bool microphone) const
{
    return microphone ? microphone_.correction : system_.correction;
}

void AudioSourceMixer::control(Lane& lane, std::size_t waited) const
{
    // The level when the frame fell due: a frame held for a late piece would otherwise hide how far
    // behind the source is, and a slow source would be learnt only as fast as the waits add up. At most
    // the cushion counts: a longer wait is a stall or a device move rather than drift, and counting
    // it whole would swing the rate long after the source is back.
    const double level =
        static_cast<double>(lane.samples.size()) - static_cast<double>(std::min(waited, cushion_));
    lane.level += smoothing * (level - lane.level);
    const double error = lane.level - static_cast<double>(cushion_);
    // The integral is held where it alone would ask for the largest correction: no wind-up while the
    // converter cannot do more.
    const double integralLimit = PCMStreamConverter::maxRateCorrection * samplesPerSecond / integralGain;
    lane.integral = std::clamp(lane.integral + error * frameSeconds, -integralLimit, integralLimit);
    const double correction = -(proportionalGain * error + integralGain * lane.integral) / samplesPerSecond;
    lane.correction =
        std::clamp(correction, -PCMStreamConverter::maxRateCorrection, PCMStreamConverter::maxRateCorrection);
}

AudioSourceMixer::AudioSourceMixer(Source source, std::size_t cushion) : source_(source), cushion_(cushion) {}

void AudioSourceMixer::append(std::span<const std::int16_t> samples, bool microphone)
{
    if (!running_ || samples.empty()) {
        return;
    }
    if (onSourceActivity) {
        int peak = 0;
        for (std::int16_t sample : samples) {
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        onSourceActivity(microphone ? Source::microphone : Source::system, samples.size(), peak);
    }
    auto& buffer = microphone ? microphone_.samples : system_.samples;
    buffer.insert(buffer.end(), samples.begin(), samples.end());
    for (auto* each : {&microphone_.samples, &system_.samples}) {
        if (each->size() > bufferLimit) {
            each->erase(each->begin(), each->end() - static_cast<std::ptrdiff_t>(bufferLimit));
        }
    }
}

bool AudioSourceMixer::frameReady() const
{
    const auto all = lanes();
    return std::all_of(all.begin(), all.end(),
                       [](const Lane* lane) { return !lane->cushioned || lane->samples.size() >= frameSamples; });
}

QByteArray AudioSourceMixer::nextFrame(std::size_t waited)
{
    const auto mic = cut(microphone_, waited);
    const auto sys = cut(system_, waited);
    return mix(mic, sys);
}

std::vector<std::int16_t> AudioSourceMixer::cut(Lane& lane, std::size_t waited) const
{
    auto& samples = lane.samples;
    if (!lane.cushioned) {
        if (samples.empty()) {
            return std::vector<std::int16_t>(frameSamples, 0);
        }
        const std::size_t target = frameSamples + cushion_;
        if (samples.size() > target) {
            samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(target));
        } else {
            samples.insert(samples.begin(), target - samples.size(), 0);
        }
        lane.cushioned = true;
        lane.framesInWindow = 0;
        lane.leastLeft = bufferLimit;
        // The drift learnt so far stays; the level starts where the cushion puts it.
        lane.level = static_cast<double>(cushion_);
    }
    if (samples.size() < frameSamples) {
        // Ran dry: the rest of this frame is silence, and the source gets a new cushion when it
        // delivers again.
        lane.cushioned = false;
        return take(samples, frameSamples);
    }
    auto frame = take(samples, frameSamples);
    control(lane, waited);
    lane.leastLeft = std::min(lane.leastLeft, samples.size());
    if (++lane.framesInWindow == backlogWindow) {
        if (lane.leastLeft > cushion_ + backlogSlack) {
            samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(lane.leastLeft - cushion_));
        }
        lane.framesInWindow = 0;
        lane.leastLeft = bufferLimit;
    }
    return frame;
}

std::vector<QByteArray> AudioSourceMixer::flushFrames()
{
    std::vector<QByteArray> frames;
    auto& mic = microphone_.samples;
    auto& sys = system_.samples;
    while (!mic.empty() || !sys.empty()) {
        const std::size_t count = std::min(std::max(mic.size(), sys.size()), frameSamples);
        const auto micPart = take(mic, count);
        const auto sysPart = take(sys, count);
        frames.push_back(mix(micPart, sysPart));
    }
    clear();
    return frames;
}

void AudioSourceMixer::clear()
{
    microphone_ = {};
    system_ = {};
}

std::vector<std::int16_t> AudioSourceMixer::take(std::vector<std::int16_t>& buffer, std::size_t count)
{
    const std::size_t available = std::min(count, buffer.size());
    std::vector<std::int16_t> taken(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(available));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(available));
    taken.resize(count, 0);
    return taken;
}

QByteArray AudioSourceMixer::mix(const std::vector<std::int16_t>& mic, const std::vector<std::int16_t>& sys) const
{
    QByteArray frame(static_cast<qsizetype>(mic.size() * 2), Qt::Uninitialized);
    auto* bytes = reinterpret_cast<unsigned char*>(frame.data());
    for (std::size_t index = 0; index < mic.size(); ++index) {
        std::int32_t value = 0;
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
        bytes[2 * index] = static_cast<unsigned char>(raw & 0xff);
        bytes[2 * index + 1] = static_cast<unsigned char>(raw >> 8);
    }
    return frame;
}

} // namespace vexa
