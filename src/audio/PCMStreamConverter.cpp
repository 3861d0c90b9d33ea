#include "audio/PCMStreamConverter.h"

#include "audio/SoxrLibrary.h"

#include <algorithm>
#include <cmath>

namespace vexa {

namespace {

// The widest channel layout the sound server hands out; anything beyond is not audio we know.
constexpr int maxChannels = 32;
// Far above any capture rate; keeps the capacity arithmetic and the resampler within sane bounds.
constexpr double maxSampleRate = 1'000'000;
// A new rate correction glides in over this many output samples (100 ms), so that no step in pitch or
// timing is audible.
constexpr std::size_t correctionSlew = 1600;

double ioRatio(double sampleRate, double correction)
{
    return sampleRate / PCMStreamConverter::targetRate / (1 + correction);
}

} // namespace

void PCMStreamConverter::SoxrDelete::operator()(soxr* resampler) const
{
    // A resampler exists only where the library was bound.
    SoxrLibrary::get()->soxr_delete(resampler);
}

PCMStreamConverter::PCMStreamConverter() = default;
PCMStreamConverter::~PCMStreamConverter() = default;

std::int64_t PCMStreamConverter::outputCapacity(std::int64_t frames, double sampleRate)
{
    return static_cast<std::int64_t>(std::ceil(static_cast<double>(frames) * targetRate / sampleRate)) + capacitySlack;
}

bool PCMStreamConverter::buildable(const PCMFormat& format)
{
    return std::isfinite(format.sampleRate) && format.sampleRate > 0 && format.sampleRate <= maxSampleRate &&
           format.channels >= 1 && format.channels <= maxChannels;
}

std::optional<std::vector<std::int16_t>> PCMStreamConverter::convert(const PCMFormat& format,
                                                                     std::span<const float> interleaved)
{
    std::lock_guard guard(lock_);
    // A buffer without a whole frame is empty; one in a format without channels is not convertible.
    if (interleaved.empty() ||
        (format.channels > 0 && interleaved.size() < static_cast<std::size_t>(format.channels))) {
        return std::vector<std::int16_t>{};
    }
    if (!converter_ || format_ != format || ended_) {
        // A new format (or a flushed stream) needs a fresh resampler; what the old one held is lost.
        converter_.reset();
        ended_ = false;
        format_ = format;
        if (const SoxrLibrary* library = SoxrLibrary::get(); library && buildable(format)) {
            // No dither: silence must stay exact zeros, and the input is already far finer than 16 bits.
            soxr_io_spec_t io = library->soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
            io.flags |= SOXR_NO_DITHER;
            // A variable-rate resampler is created with the largest input/output ratio it will see; the
            // ratio in use is set apart.
            const soxr_quality_spec_t quality = library->soxr_quality_spec(SOXR_HQ, SOXR_VR);
            soxr_error_t error = nullptr;
            converter_.reset(library->soxr_create(ioRatio(format.sampleRate, -maxRateCorrection), 1, 1, &error, &io,
                                                  &quality, nullptr));
            if (!error) {
                error = library->soxr_set_io_ratio(converter_.get(), ioRatio(format.sampleRate, rateCorrection_), 0);
            }
            appliedCorrection_ = rateCorrection_;
            if (error) {
                converter_.reset();
            }
        }
    }
    if (!converter_) {
        return std::nullopt;
    }
    if (appliedCorrection_ != rateCorrection_) {
        if (SoxrLibrary::get()->soxr_set_io_ratio(converter_.get(), ioRatio(format.sampleRate, rateCorrection_),
                                                  correctionSlew)) {
            return std::nullopt;
        }
        appliedCorrection_ = rateCorrection_;
    }
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(format.channels);
    const std::int64_t capacity = outputCapacity(static_cast<std::int64_t>(frames), format.sampleRate);
    if (capacity > maxCapacity) {
        return std::nullopt;
    }

    // Down-mix by channel average before resampling: one resampler channel instead of many.
    mono_.resize(frames);
    const auto channels = static_cast<std::size_t>(format.channels);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float* samples = interleaved.data() + frame * channels;
        float sum = 0;
        for (std::size_t channel = 0; channel < channels; ++channel) {
            sum += samples[channel];
        }
        mono_[frame] = sum / static_cast<float>(channels);
    }
    return drain(capacity, mono_.data(), frames);
}

std::optional<std::vector<std::int16_t>> PCMStreamConverter::finish()
{
    std::lock_guard guard(lock_);
    if (!converter_ || ended_) {
        return std::vector<std::int16_t>{};
    }
    ended_ = true;
    return drain(flushCapacity, nullptr, 0);
}

void PCMStreamConverter::reset()
{
    std::lock_guard guard(lock_);
    converter_.reset();
    ended_ = false;
    rateCorrection_ = 0;
}

void PCMStreamConverter::setRateCorrection(double fraction)
{
    std::lock_guard guard(lock_);
    rateCorrection_ = std::isfinite(fraction) ? std::clamp(fraction, -maxRateCorrection, maxRateCorrection) : 0;
}

std::optional<std::vector<std::int16_t>> PCMStreamConverter::drain(std::int64_t capacity, const float* input,
                                                                   std::size_t frames)
{
    std::vector<std::int16_t> result;
    std::vector<std::int16_t> output;
    std::size_t consumed = 0;
    while (true) {
        try {
            output.resize(static_cast<std::size_t>(capacity));
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
        std::size_t used = 0;
        std::size_t produced = 0;
        // Handing the resampler a null input is how it learns that the stream has ended.
        const soxr_error_t error = SoxrLibrary::get()->soxr_process(
            converter_.get(), input ? input + consumed : nullptr, input ? frames - consumed : 0, &used, output.data(),
            output.size(), &produced);
        if (error) {
            return std::nullopt;
        }
        consumed += used;
        result.insert(result.end(), output.begin(), output.begin() + static_cast<std::ptrdiff_t>(produced));
        if (used == 0 && produced == 0) {
            break;
        }
        // While converting, more output is pending as long as input is left or the output filled up;
        // a flush goes on until the resampler has nothing left to give.
        const bool more = input ? (consumed < frames || produced == output.size()) : produced > 0;
        if (!more) {
            break;
        }
    }
    return result;
}

} // namespace vexa
