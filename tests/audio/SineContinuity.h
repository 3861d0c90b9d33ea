#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vexa::test {

// What a listener would hear go wrong in a recording of steady sines of known frequencies: silence
// inserted into the signal (runs of exact zeros, as a frame padded for a late source has) and any
// other break in the waveform (samples dropped, a jump in phase, a gap smoothed by a resampler).
//
// The breaks are found with the filter that cancels exactly the given sines: for each frequency f it
// applies x[n] - 2 cos(2 pi f / rate) x[n-1] + x[n-2], which is zero for any sine of frequency f
// whatever its amplitude and phase. On a continuous recording only noise passes; at a break the
// output jumps by a good part of the sines' amplitude.
struct SineContinuity {
    // Runs of two or more consecutive zero samples (a steady sine of a few hundred hertz has no two
    // neighbouring zeros), and how many samples they hold.
    std::size_t zeroRuns = 0;
    std::size_t zeroSamples = 0;
    // Places where the filter's output exceeds the threshold, counting each run of nearby flagged
    // samples once; zero runs count here too (at their edges).
    std::size_t discontinuities = 0;
    // The first sample of every zero run and every discontinuity, for messages.
    std::vector<std::size_t> zeroRunsAt;
    std::vector<std::size_t> discontinuitiesAt;
};

// `threshold` is in sample units (full scale 32,768); a fifth of the smallest sine's amplitude is a
// good choice: noise stays far below it, and dropping a single sample of a 1 kHz sine at 16 kHz
// moves the output by more than a third of the amplitude.
SineContinuity sineContinuity(std::span<const std::int16_t> samples, const std::vector<double>& frequencies,
                              double sampleRate, double threshold);

// The amplitude (fraction of full scale) of the strongest sine within 1% of `frequency` in `samples`
// (the capture may run a source up to 1% fast or slow to keep pace with it), by single-bin discrete
// Fourier transforms; exact for a whole number of periods.
double toneAmplitude(std::span<const std::int16_t> samples, double frequency, double sampleRate);

// The frequency of the strongest sine within 1.5% of `frequency`, to 0.01% of it: where single-bin
// discrete Fourier transforms over all of `samples` peak. Over a few seconds the peak is sharp enough
// to tell a source run 0.1% fast from one at its own pace, and a second tone does not disturb it.
double toneFrequency(std::span<const std::int16_t> samples, double frequency, double sampleRate);

// The index of the first sample whose magnitude reaches `level` (fraction of full scale), or the
// size of `samples` when none does.
std::size_t firstLoudSample(std::span<const std::int16_t> samples, double level);

} // namespace vexa::test
