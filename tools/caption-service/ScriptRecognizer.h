#pragma once

#include "CaptionScript.h"
#include "SpeechRecognizer.h"

#include <map>

namespace vexa::service {

// A recogniser that "hears" a caption script: whatever the audio contains, the captions follow
// the amount of audio received, so tests and demos get the same lines every time. Line N of the
// script (counting from 0, across loops) has sequence N + 1.
class ScriptRecognizer : public SpeechRecognizer {
public:
    explicit ScriptRecognizer(CaptionScript script);

    std::vector<TranscriptUpdate> accept(std::span<const std::int16_t> samples) override;
    std::vector<TranscriptUpdate> finish() override;

private:
    struct Shown {
        QString text;
        bool final = false;
    };

    std::vector<TranscriptUpdate> advance();
    // What line `index` shows at `timeMs` of audio, if anything.
    std::optional<Shown> stateAt(std::int64_t index, std::int64_t timeMs) const;
    bool doneAt(std::int64_t index, std::int64_t timeMs) const;
    std::int64_t offsetOf(std::int64_t index) const;
    const CaptionScript::Line& lineOf(std::int64_t index) const;
    bool exists(std::int64_t index) const;

    CaptionScript script_;
    std::int64_t samples_ = 0;
    // Lines before this one have shown everything they ever will.
    std::int64_t firstOpen_ = 0;
    std::map<std::int64_t, Shown> shown_;
    bool finished_ = false;
};

} // namespace vexa::service
