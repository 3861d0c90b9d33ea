#pragma once

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

namespace vexa::service {

// One new version of one line of the spoken language. The live session numbers the versions of a
// line (its revisions) itself.
struct TranscriptUpdate {
    std::int64_t sequence = 0;
    QString text;
    bool final = false;

    bool operator==(const TranscriptUpdate&) const = default;
};

// Turns the audio of one live session into transcript lines. Audio is 16 kHz mono signed 16-bit;
// every call returns what changed, in order. Texts are never empty.
class SpeechRecognizer {
public:
    static constexpr int sampleRate = 16'000;

    virtual ~SpeechRecognizer() = default;

    virtual std::vector<TranscriptUpdate> accept(std::span<const std::int16_t> samples) = 0;
    // The audio has ended: finish the open line, if any.
    virtual std::vector<TranscriptUpdate> finish() = 0;
};

} // namespace vexa::service
