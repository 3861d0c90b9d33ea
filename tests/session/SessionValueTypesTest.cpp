/*
 * Checks the session's small value types: the exact raw strings of audio sources and translation
 * modes, the equality of device choices, and the kind, status and message that capture failures
 * carry.
 */
#include "session/AudioCaptureTypes.h"
#include "session/AudioDeviceChoice.h"
#include "session/TranslationMode.h"

#include <QSet>

#include <gtest/gtest.h>

namespace vexa {
namespace {

using Source = AudioCaptureTypes::Source;

TEST(SessionValueTypes, SourceRawValuesRoundTripAndRejectOtherSpellings)
{
    // allSources holds exactly three sources in this order, and each one survives a round trip
    // through its raw value.
    EXPECT_EQ(AudioCaptureTypes::allSources, (std::array{Source::microphone, Source::system, Source::both}));
    for (Source source : AudioCaptureTypes::allSources) {
        EXPECT_EQ(AudioCaptureTypes::sourceFromRawValue(AudioCaptureTypes::rawValue(source)), source);
    }
    EXPECT_EQ(AudioCaptureTypes::rawValue(Source::microphone), QStringLiteral("microphone"));
    // Parsing is exact, so a different case, surrounding whitespace, an unknown word or an empty
    // string all give nullopt.
    for (const char* raw : {"Both", "speaker", "", " both", "both "}) {
        EXPECT_EQ(AudioCaptureTypes::sourceFromRawValue(QString::fromUtf8(raw)), std::nullopt) << raw;
    }
}

TEST(SessionValueTypes, TranslationModeRawValuesAreExact)
{
    EXPECT_EQ(TranslationMode::fromRawValue(QStringLiteral("complete")), TranslationMode(TranslationMode::complete));
    EXPECT_EQ(TranslationMode::fromRawValue(QStringLiteral("realtime")), TranslationMode(TranslationMode::realtime));
    EXPECT_EQ(TranslationMode::fromRawValue(QStringLiteral("Complete")), std::nullopt);
    EXPECT_EQ(TranslationMode::fromRawValue(QString()), std::nullopt);
    EXPECT_EQ(TranslationMode(TranslationMode::complete).rawValue(), QStringLiteral("complete"));
    // The repeated realtime collapses into one entry, so TranslationMode hashes and compares by
    // its mode.
    QSet<TranslationMode> modes{TranslationMode::realtime, TranslationMode::complete, TranslationMode::realtime};
    EXPECT_EQ(modes.size(), 2);
}

TEST(SessionValueTypes, DeviceChoicesCompareBothFields)
{
    const AudioDeviceChoice a{QStringLiteral("mic9"), QStringLiteral("Mic 9")};
    const AudioDeviceChoice renamed{QStringLiteral("mic9"), QStringLiteral("Desk microphone")};
    // Equality also compares the display name, so a renamed device with the same id counts as
    // different.
    EXPECT_NE(a, renamed);
    EXPECT_EQ(a.id, renamed.id);
    EXPECT_EQ(a, (AudioDeviceChoice{QStringLiteral("mic9"), QStringLiteral("Mic 9")}));
}

TEST(SessionValueTypes, FailuresCarryTheirKindAndStatus)
{
    const auto failure = AudioCaptureTypes::Failure::hardware(-17);
    EXPECT_EQ(failure.kind(), AudioCaptureTypes::Failure::Kind::hardware);
    EXPECT_EQ(failure.status(), -17);
    EXPECT_NE(failure, AudioCaptureTypes::Failure::hardware(3));
    // A noDisplay failure carries status 0.
    EXPECT_EQ(AudioCaptureTypes::Failure::noDisplay().status(), 0);
    try {
        // The failure is caught as std::exception, and what() returns its fixed message.
        throw AudioCaptureTypes::Failure::deviceUnavailable();
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "audio device unavailable");
    }
}

} // namespace
} // namespace vexa
