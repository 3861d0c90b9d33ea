/*
 * Checks a recording of 16-bit samples made of known steady sines. It counts runs of exact zeros,
 * then slides a filter that cancels every given frequency over the samples and flags where its
 * output passes a threshold, merging nearby flags into one break. It also estimates a tone's
 * amplitude and frequency by scanning single-bin discrete Fourier transforms around a nominal
 * frequency, and finds the first sample that reaches a level. The functions share no state.
 */
#include "SineContinuity.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>

namespace vexa::test {

namespace {

// Flags closer together than this belong to one break: the filter spreads a single break over as
// many samples as it has taps, and a resampler's ringing around a gap over a few more.
constexpr std::size_t breakSpan = 32;

// Multiplies one [1, c, 1] polynomial per frequency into the taps, giving 2k+1 taps for k
// frequencies and {1} (the signal unchanged) for none. Example: f at a quarter of the rate gives c
// = 0 and taps {1, 0, 1}, and x[n] + x[n-2] is zero because such a sine is negated every two
// samples.
std::vector<double> cancellingFilter(const std::vector<double>& frequencies, double sampleRate)
{
    std::vector<double> taps{1.0};
    for (double frequency : frequencies) {
        const double c = -2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
        std::vector<double> next(taps.size() + 2, 0.0);
        for (std::size_t index = 0; index < taps.size(); ++index) {
            next[index] += taps[index];
            next[index + 1] += c * taps[index];
            next[index + 2] += taps[index];
        }
        taps = std::move(next);
    }
    return taps;
}

} // namespace

SineContinuity sineContinuity(std::span<const std::int16_t> samples, const std::vector<double>& frequencies,
                              double sampleRate, double threshold)
{
    SineContinuity result;
    std::size_t run = 0;
    // Runs one step past the end so that a zero run reaching the last sample is still closed and
    // counted.
    for (std::size_t index = 0; index <= samples.size(); ++index) {
        if (index < samples.size() && samples[index] == 0) {
            ++run;
            continue;
        }
        if (run >= 2) {
            ++result.zeroRuns;
            result.zeroSamples += run;
            // index - run is the first zero of the run that just ended.
            result.zeroRunsAt.push_back(index - run);
        }
        run = 0;
    }

    const std::vector<double> taps = cancellingFilter(frequencies, sampleRate);
    std::size_t lastFlag = 0;
    bool flagged = false;
    // end is one past the newest sample in the window, so only windows lying wholly inside the
    // samples are filtered; fewer samples than taps gives no output at all.
    for (std::size_t end = taps.size(); end <= samples.size(); ++end) {
        double output = 0;
        for (std::size_t tap = 0; tap < taps.size(); ++tap) {
            output += taps[tap] * samples[end - 1 - tap];
        }
        // at is the oldest sample of the window. Flags within breakSpan of the previous flag
        // extend the same break, and lastFlag moves with every flag, so a long stretch of flags
        // counts as one break.
        if (std::abs(output) > threshold) {
            const std::size_t at = end - taps.size();
            if (!flagged || at - lastFlag > breakSpan) {
                ++result.discontinuities;
                result.discontinuitiesAt.push_back(at);
            }
            flagged = true;
            lastFlag = at;
        }
    }
    return result;
}

// Probes 11 frequencies from 1% below to 1% above in 0.2% steps and keeps the strongest. Twice the
// bin's magnitude over N is a sine's amplitude over whole periods; e.g. amplitude 16384 gives
// |sum| = N * 8192, so 2 * 8192 / 32768 = 0.5.
double toneAmplitude(std::span<const std::int16_t> samples, double frequency, double sampleRate)
{
    if (samples.empty()) {
        return 0;
    }
    double strongest = 0;
    for (int step = -5; step <= 5; ++step) {
        const double near = frequency * (1 + 0.002 * step);
        std::complex<double> sum;
        for (std::size_t index = 0; index < samples.size(); ++index) {
            const double phase = 2 * std::numbers::pi * near * static_cast<double>(index) / sampleRate;
            sum += static_cast<double>(samples[index]) * std::complex<double>(std::cos(phase), -std::sin(phase));
        }
        strongest = std::max(strongest, 2 * std::abs(sum) / static_cast<double>(samples.size()) / 32768.0);
    }
    return strongest;
}

// Probes 301 frequencies from 1.5% below to 1.5% above in 0.01% steps, advancing a unit phasor by
// multiplication instead of calling cos and sin for each sample. Ties keep the lower frequency
// because only a strictly larger sum replaces it. strongest starts at -1, so the first probe is
// always taken and empty samples return frequency * 0.985.
double toneFrequency(std::span<const std::int16_t> samples, double frequency, double sampleRate)
{
    double found = 0;
    double strongest = -1;
    for (int step = -150; step <= 150; ++step) {
        const double near = frequency * (1 + 0.0001 * step);
        // The phasor turns by one sample's phase each step; renormalised now and then against rounding.
        const std::complex<double> turn = std::polar(1.0, -2 * std::numbers::pi * near / sampleRate);
        std::complex<double> phasor = 1;
        std::complex<double> sum;
        for (std::size_t index = 0; index < samples.size(); ++index) {
            sum += static_cast<double>(samples[index]) * phasor;
            phasor *= turn;
            if (index % 1024 == 0) {
                phasor /= std::abs(phasor);
            }
        }
        if (std::abs(sum) > strongest) {
            strongest = std::abs(sum);
            found = near;
        }
    }
    return found;
}

// level is scaled to sample units, e.g. 0.5 becomes 16384. Widening to int first lets -32768
// compare as 32768.
std::size_t firstLoudSample(std::span<const std::int16_t> samples, double level)
{
    for (std::size_t index = 0; index < samples.size(); ++index) {
        if (std::abs(static_cast<int>(samples[index])) >= level * 32768) {
            return index;
        }
    }
    return samples.size();
}

} // namespace vexa::test
