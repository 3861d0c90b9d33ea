#include "audio/PCMStreamConverter.h"
#include "support/LateBoundLibrary.h"

#include "PulseTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numbers>

namespace vexa {
namespace {

using test::largestStep;
using test::zeroCrossingFrequency;

// Interleaved float frames of a sine, the same on every channel.
std::vector<float> sine(const PCMFormat& format, std::size_t frames, double frequency, double amplitude,
                        std::size_t offset = 0)
{
    std::vector<float> samples(frames * static_cast<std::size_t>(format.channels));
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double value = amplitude * std::sin(2 * std::numbers::pi * frequency *
                                                  static_cast<double>(frame + offset) / format.sampleRate);
        for (int channel = 0; channel < format.channels; ++channel) {
            samples[frame * static_cast<std::size_t>(format.channels) + static_cast<std::size_t>(channel)] =
                static_cast<float>(value);
        }
    }
    return samples;
}

std::vector<std::int16_t> convertWhole(const PCMFormat& format, const std::vector<float>& samples)
{
    PCMStreamConverter converter;
    auto out = converter.convert(format, samples);
    auto tail = converter.finish();
    EXPECT_TRUE(out && tail);
    out->insert(out->end(), tail->begin(), tail->end());
    return *out;
}

const PCMFormat stereo48k{48000, 2};

TEST(PCMStreamConverter, ManySmallBuffersMatchOneLargeBufferWithoutDiscontinuities)
{
    // One second of a 440 Hz sine at half scale, cut into buffers of irregular small sizes.
    const auto input = sine(stereo48k, 48000, 440, 0.5);
    PCMStreamConverter converter;
    std::vector<std::int16_t> chunked;
    std::size_t frame = 0;
    const std::size_t sizes[] = {1, 7, 64, 333, 4096, 13, 480, 1000};
    for (std::size_t index = 0; frame < 48000; ++index) {
        const std::size_t count = std::min(sizes[index % 8], 48000 - frame);
        const auto out = converter.convert(stereo48k, std::span(input).subspan(frame * 2, count * 2));
        ASSERT_TRUE(out) << "buffer " << index;
        chunked.insert(chunked.end(), out->begin(), out->end());
        frame += count;
    }
    const auto tail = converter.finish();
    ASSERT_TRUE(tail);
    chunked.insert(chunked.end(), tail->begin(), tail->end());

    // All of the second comes out, whatever the buffer sizes.
    EXPECT_NEAR(static_cast<double>(chunked.size()), 16000.0, 1.0);
    const auto whole = convertWhole(stereo48k, input);
    ASSERT_EQ(chunked.size(), whole.size());
    int largestDifference = 0;
    for (std::size_t index = 0; index < whole.size(); ++index) {
        largestDifference = std::max(largestDifference, std::abs(chunked[index] - whole[index]));
    }
    EXPECT_LE(largestDifference, 1);

    // Sample-to-sample steps stay within the sine's own slope: 16384 × 2π × 440 / 16000 ≈ 2831 (away
    // from the ends, where the sine starts and stops abruptly and the resampler's filter rings).
    const double slope = 0.5 * 32767 * 2 * std::numbers::pi * 440 / 16000;
    EXPECT_LE(largestStep(std::vector(chunked.begin() + 100, chunked.end() - 100)), static_cast<int>(slope * 1.05));
    EXPECT_NEAR(zeroCrossingFrequency(chunked, 16000), 440, 2);
    EXPECT_NEAR(test::peakLevel(std::vector(chunked.begin() + 1000, chunked.end() - 1000)), 0.5, 0.01);
}

TEST(PCMStreamConverter, DownMixesByChannelAverage)
{
    // Left carries the sine, right silence: the mono result is the sine at half amplitude.
    std::vector<float> input = sine(stereo48k, 9600, 500, 0.8);
    for (std::size_t frame = 0; frame < 9600; ++frame) {
        input[frame * 2 + 1] = 0;
    }
    const auto out = convertWhole(stereo48k, input);
    EXPECT_NEAR(test::peakLevel(std::vector(out.begin() + 500, out.end() - 500)), 0.4, 0.01);

    // Opposite channels cancel out exactly.
    std::vector<float> opposite = sine(stereo48k, 4800, 500, 0.8);
    for (std::size_t frame = 0; frame < 4800; ++frame) {
        opposite[frame * 2 + 1] = -opposite[frame * 2];
    }
    for (std::int16_t sample : convertWhole(stereo48k, opposite)) {
        ASSERT_EQ(sample, 0);
    }
}

TEST(PCMStreamConverter, EmptyBuffersAndFinishOnAFreshConverterGiveEmptyResults)
{
    PCMStreamConverter converter;
    const auto empty = converter.convert(stereo48k, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // A trailing partial frame is no frame either.
    const float half[] = {0.5f};
    const auto partial = converter.convert(stereo48k, half);
    ASSERT_TRUE(partial);
    EXPECT_TRUE(partial->empty());
    // No converter was built by either, so there is nothing to flush.
    const auto flushed = converter.finish();
    ASSERT_TRUE(flushed);
    EXPECT_TRUE(flushed->empty());
}

TEST(PCMStreamConverter, FinishFlushesOnceAndConvertAfterFinishStartsClean)
{
    const auto input = sine(stereo48k, 4096, 1000, 0.5);
    const auto fresh = [&] {
        PCMStreamConverter converter;
        return *converter.convert(stereo48k, input);
    }();

    PCMStreamConverter converter;
    ASSERT_TRUE(converter.convert(stereo48k, input));
    const auto tail = converter.finish();
    ASSERT_TRUE(tail);
    EXPECT_FALSE(tail->empty()); // the resampler always holds some samples back
    const auto again = converter.finish();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());

    const auto afterFinish = converter.convert(stereo48k, input);
    ASSERT_TRUE(afterFinish);
    EXPECT_EQ(*afterFinish, fresh);
}

TEST(PCMStreamConverter, AFormatChangeStartsAFreshConverterAndDropsWhatTheOldOneHeld)
{
    const PCMFormat mono44k{44100, 1};
    const auto first = sine(stereo48k, 4096, 1000, 0.5);
    const auto second = sine(mono44k, 4410, 300, 0.25);
    const auto fresh = [&] {
        PCMStreamConverter converter;
        return *converter.convert(mono44k, second);
    }();

    PCMStreamConverter converter;
    ASSERT_TRUE(converter.convert(stereo48k, first));
    const auto changed = converter.convert(mono44k, second);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, fresh);

    // reset() forgets the resampler in the same way.
    converter.reset();
    EXPECT_TRUE(converter.finish()->empty());
}

TEST(PCMStreamConverter, UnconvertibleFormatsFailOnEveryCallAndDoNotSpoilLaterBuffers)
{
    // Enough samples for at least one frame of every format below.
    const std::vector<float> samples(4000, 0.25f);
    const PCMFormat unusable[] = {{0, 2},
                                  {-48000, 2},
                                  {std::numeric_limits<double>::quiet_NaN(), 2},
                                  {std::numeric_limits<double>::infinity(), 1},
                                  {48000, 0},
                                  {48000, 1000}};
    PCMStreamConverter converter;
    for (const PCMFormat& format : unusable) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(converter.convert(format, samples), std::nullopt)
                << format.sampleRate << " Hz, " << format.channels << " channels";
        }
    }
    const auto input = sine(stereo48k, 480, 1000, 0.5);
    EXPECT_TRUE(converter.convert(stereo48k, input));
}

TEST(PCMStreamConverter, SizesItsOutputFromTheInput)
{
    EXPECT_EQ(PCMStreamConverter::outputCapacity(4096, 48000), 1398);
    EXPECT_EQ(PCMStreamConverter::outputCapacity(441, 44100), 192);

    // A steady stream of 4,096-frame buffers yields about a third as many samples per buffer (the
    // resampler releases its output in bursts), and with the flush exactly a third in all.
    PCMStreamConverter converter;
    std::size_t produced = 0;
    for (int buffer = 0; buffer < 12; ++buffer) {
        const auto input = sine(stereo48k, 4096, 700, 0.5, static_cast<std::size_t>(buffer) * 4096);
        const auto out = converter.convert(stereo48k, input);
        ASSERT_TRUE(out);
        EXPECT_NEAR(static_cast<double>(out->size()), 4096 / 3.0, 400);
        produced += out->size();
    }
    produced += converter.finish()->size();
    EXPECT_NEAR(static_cast<double>(produced), 12 * 4096 / 3.0, 1);
}

// The resampler's library is bound on first use: a table comes back only when the library loads and
// has every function asked for.
TEST(LateBoundLibraryTest, TableOnlyWhenLibraryAndEveryFunctionAreThere)
{
    struct Table {
        const char* (*version)() = nullptr;
        void (*missing)() = nullptr;
    };
    const auto bind = [](const char* second) {
        return [second](Table& table, const auto& resolve) {
            const bool first = resolve(table.version, "soxr_version");
            return resolve(table.missing, second) && first;
        };
    };
    // The product keeps its tables for the life of the process; the test gives this one back.
    const std::unique_ptr<const Table> complete(bindLateLibrary<Table>(QStringLiteral("soxr"), 0, bind("soxr_delete")));
    ASSERT_NE(complete, nullptr);
    EXPECT_STRNE(complete->version(), "");
    EXPECT_EQ(bindLateLibrary<Table>(QStringLiteral("soxr"), 0, bind("soxr_no_such_function")), nullptr);
    EXPECT_EQ(bindLateLibrary<Table>(QStringLiteral("vexa-no-such-library"), 0, bind("soxr_delete")), nullptr);
}

} // namespace
} // namespace vexa
