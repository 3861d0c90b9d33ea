/*
 * Tests the script-driven and Pocketsphinx speech recognizers, and the parsing of caption scripts.
 * A ScriptRecognizer turns the amount of audio it has accepted into elapsed time and reports the
 * script's lines as partial or final TranscriptUpdates. So these tests feed silence whose sample
 * count sets the clock, then compare what accept and finish return. The Pocketsphinx test decodes
 * speech made by the harness's synthesiseSpeech. It checks only loose properties, since
 * recognition of synthetic speech is unreliable.
 */
#include "CaptionScript.h"
#include "PocketsphinxRecognizer.h"
#include "ScriptRecognizer.h"
#include "ServiceError.h"
#include "ServiceHarness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vexa::service {
namespace {

// Multiplies before dividing so short durations keep their precision; at a 16 kHz rate, 500 ms
// gives 500 × 16000 / 1000 = 8000 zero samples.
std::vector<std::int16_t> silence(int milliseconds)
{
    return std::vector<std::int16_t>(std::size_t(milliseconds) * SpeechRecognizer::sampleRate / 1000, 0);
}

// Parses inline JSON under the fixed source name "test"; fromJson throws ServiceError on a bad
// script, so only valid scripts belong here.
CaptionScript script(const char* json)
{
    return CaptionScript::fromJson(json, QStringLiteral("test"));
}

TEST(ScriptRecognizer, LoopsWithNewSequencesAndSurvivesLargeSteps)
{
    ScriptRecognizer recognizer(script(R"({"loop": true, "lines": [
        {"text": "alpha beta", "start": 0, "end": 200},
        {"text": "gamma", "start": 300, "end": 400}]})"));
    // One step across a whole pass and into the next: only what the end state shows.
    const auto first = recognizer.accept(silence(500));
    // 500 ms finishes both lines of the first pass as finals 1 and 2, then reaches partway into
    // line one of the next pass. That repeat gets the new sequence 3 and shows only its first
    // word.
    EXPECT_EQ(first, (std::vector<TranscriptUpdate>{{1, "alpha beta", true}, {2, "gamma", true}, {3, "alpha", false}}));
    const auto second = recognizer.accept(silence(200));
    // At 700 ms the repeated first line is over, so sequence 3 turns final with its full text.
    EXPECT_EQ(second, (std::vector<TranscriptUpdate>{{3, "alpha beta", true}}));
    EXPECT_EQ(recognizer.finish(), std::vector<TranscriptUpdate>{}) << "nothing open at 700 ms";
    EXPECT_EQ(recognizer.accept(silence(1000)), std::vector<TranscriptUpdate>{}) << "nothing after finish";
}

// At the largest times a script may use, a looping script plays its lines and passes without
// leaving the range of its arithmetic (checked by the sanitizer build).
TEST(ScriptRecognizer, LongestScriptLoopsWithinRange)
{
    // Builds a second line whose end sits exactly at the largest time a script may use.
    const std::string longest = std::to_string(CaptionScript::maximumMs);
    ScriptRecognizer recognizer(script(("{\"loop\": true, \"lines\": [{\"text\": \"first\", \"start\": 0, \"end\": 100}, "
                                        "{\"text\": \"long line of words\", \"start\": 200, \"end\": " +
                                        longest + "}]}")
                                           .c_str()));
    EXPECT_EQ(recognizer.accept(silence(300)), (std::vector<TranscriptUpdate>{{1, "first", true}}));
    EXPECT_EQ(recognizer.finish(), (std::vector<TranscriptUpdate>{})) << "nothing of line 2 heard yet";
}

TEST(ScriptRecognizer, WithoutLoopFallsSilentAfterTheLastLine)
{
    ScriptRecognizer recognizer(script(R"({"lines": [{"text": "only line", "start": 100, "end": 200}]})"));
    // 99 ms stops just short of the line's start at 100 ms, so nothing is reported.
    EXPECT_EQ(recognizer.accept(silence(99)), std::vector<TranscriptUpdate>{});
    // One long step covers the whole line, which comes out directly as a final with no partial
    // before it.
    EXPECT_EQ(recognizer.accept(silence(10'000)), (std::vector<TranscriptUpdate>{{1, "only line", true}}));
    // Without "loop" the script has no further passes, so more audio yields nothing.
    EXPECT_EQ(recognizer.accept(silence(10'000)), std::vector<TranscriptUpdate>{});
}

TEST(CaptionScript, RefusesScriptsThatCannotPlay)
{
    // Each entry breaks one rule: not JSON, not an object, no lines, no end, empty text, a
    // zero-length span, a negative or fractional start, overlapping lines, a correction timed at
    // the line's own end, a non-boolean loop, or times too large for the script's range.
    const char* const broken[] = {
        "not json",
        "[]",
        R"({"lines": []})",
        R"({"lines": [{"text": "a", "start": 0}]})",
        R"({"lines": [{"text": "", "start": 0, "end": 10}]})",
        R"({"lines": [{"text": "a", "start": 10, "end": 10}]})",
        R"({"lines": [{"text": "a", "start": -5, "end": 10}]})",
        R"({"lines": [{"text": "a", "start": 0.5, "end": 10}]})",
        R"({"lines": [{"text": "a", "start": 0, "end": 100}, {"text": "b", "start": 50, "end": 200}]})",
        R"({"lines": [{"text": "a", "start": 0, "end": 100, "correction": {"at": 100, "text": "b"}}]})",
        R"({"lines": [{"text": "a", "start": 0, "end": 100}], "loop": "yes"})",
        // A looping script with a huge "end" used to overflow the offsets of its later passes.
        R"({"loop": true, "lines": [{"text": "a", "start": 0, "end": 9223372036854775807}]})",
        R"({"lines": [{"text": "a", "start": 0, "end": 18446744073709551615}]})",
        R"({"lines": [{"text": "a", "start": 0, "end": 10000000001}]})",
        R"({"lines": [{"text": "a", "start": 0, "end": 100, "correction": {"at": 10000000001, "text": "b"}}]})",
    };
    for (const char* json : broken) {
        EXPECT_THROW(CaptionScript::fromJson(json, QStringLiteral("test")), ServiceError) << json;
    }
    // The built-in script must parse, and it is expected to loop.
    EXPECT_NO_THROW(CaptionScript::builtIn());
    EXPECT_TRUE(CaptionScript::builtIn().loop);
}

// Speech from espeak-ng, as 16 kHz mono 16-bit audio, fed in 100 ms frames with silence after it.
TEST(PocketsphinxRecognizer, RecognisesSynthesisedSpeech)
{
    const QByteArray bytes =
        test::synthesiseSpeech(QStringLiteral("hello world. this is a test of the caption service."));
    ASSERT_FALSE(bytes.isEmpty());
    // Halves the byte count, dropping any odd trailing byte. It copies the little-endian samples
    // sox writes straight into int16 values, so the host's byte order must match.
    std::vector<std::int16_t> audio(std::size_t(bytes.size() / 2));
    std::memcpy(audio.data(), bytes.constData(), audio.size() * 2);
    // Appends 1.5 s of silence after the speech so the utterance has audible end time before
    // finish is called.
    const auto pause = silence(1500);
    audio.insert(audio.end(), pause.begin(), pause.end());

    PocketsphinxRecognizer recognizer(QLatin1String(PocketsphinxRecognizer::defaultModelDirectory));
    std::vector<TranscriptUpdate> updates;
    // 1600 samples are 100 ms at 16 kHz; the last frame is shorter when the audio length is not a
    // multiple of that.
    for (std::size_t at = 0; at < audio.size(); at += 1600) {
        const auto frame = std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at));
        for (auto& update : recognizer.accept(frame)) {
            updates.push_back(update);
        }
    }
    for (auto& update : recognizer.finish()) {
        updates.push_back(update);
    }

    ASSERT_FALSE(updates.empty());
    int finals = 0;
    int partials = 0;
    std::int64_t lastSequence = 0;
    QStringList heard;
    for (const TranscriptUpdate& update : updates) {
        EXPECT_FALSE(update.text.isEmpty());
        // Uses >= rather than > because partials and the final of one line share a sequence
        // number, as the script test above shows.
        EXPECT_GE(update.sequence, lastSequence) << "lines are numbered in order";
        lastSequence = update.sequence;
        if (update.final) {
            ++finals;
            heard << update.text;
        } else {
            ++partials;
        }
    }
    EXPECT_GE(finals, 1);
    EXPECT_GE(partials, 1) << "partial hypotheses arrive while the utterance runs";
    // The model hears synthetic speech poorly; some of these words come through.
    const QString all = heard.join(QLatin1Char(' ')).toLower();
    // Any one of these words is enough to pass.
    const bool recognised = all.contains(QStringLiteral("hello")) || all.contains(QStringLiteral("world")) ||
                            all.contains(QStringLiteral("test")) || all.contains(QStringLiteral("service"));
    EXPECT_TRUE(recognised) << all.toStdString();
}

TEST(PocketsphinxRecognizer, MissingModelIsAConfigurationError)
{
    // Constructing with a directory that does not exist must throw rather than yield a recognizer.
    EXPECT_THROW(PocketsphinxRecognizer(QStringLiteral("/nonexistent/model")), ServiceError);
}

} // namespace
} // namespace vexa::service
