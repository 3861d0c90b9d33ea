#include "audio/AudioSourceMixer.h"

#include <algorithm>
#include <cstdlib>

namespace vexa {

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
    auto& buffer = microphone ? micSamples_ : systemSamples_;
    buffer.insert(buffer.end(), samples.begin(), samples.end());
    for (auto* each : {&micSamples_, &systemSamples_}) {
        if (each->size() > bufferLimit) {
            each->erase(each->begin(), each->end() - static_cast<std::ptrdiff_t>(bufferLimit));
        }
    }
}

QByteArray AudioSourceMixer::nextFrame()
{
    const auto mic = take(micSamples_, frameSamples);
    const auto sys = take(systemSamples_, frameSamples);
    return mix(mic, sys);
}

std::vector<QByteArray> AudioSourceMixer::flushFrames()
{
    std::vector<QByteArray> frames;
    while (!micSamples_.empty() || !systemSamples_.empty()) {
        const std::size_t count = std::min(std::max(micSamples_.size(), systemSamples_.size()), frameSamples);
        const auto mic = take(micSamples_, count);
        const auto sys = take(systemSamples_, count);
        frames.push_back(mix(mic, sys));
    }
    return frames;
}

void AudioSourceMixer::clear()
{
    micSamples_.clear();
    systemSamples_.clear();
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
