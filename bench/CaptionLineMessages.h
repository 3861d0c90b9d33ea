#pragma once

#include "session/TranslationMode.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vexa::bench {

// The target languages of the caption benchmarks' session.
inline const std::vector<std::string> targets{"en", "ja", "ko", "fr"};

// One line of speech as the service sends it: three growing revisions of the transcript, the last
// final, and for each target a translation (realtime: two revisions; complete: one, sometimes
// revised). Texts are about 100 characters so the character bounds are in play too.
inline std::vector<nlohmann::json> messagesForLine(qint64 line, TranslationMode mode)
{
    const std::string base = "Line " + std::to_string(line) + " of a long talk about caption timelines and bounds";
    const std::string full = base + ", said slowly and clearly so that every word is recognised.";
    std::vector<nlohmann::json> messages{
        {{"type", "transcript"}, {"sequence", line}, {"text", base.substr(0, 20)}, {"final", false}},
        {{"type", "transcript"}, {"sequence", line}, {"text", base}, {"final", false}},
        {{"type", "transcript"}, {"sequence", line}, {"text", full}, {"final", true}},
    };
    for (const std::string& target : targets) {
        const std::string text = "[" + target + "] " + full;
        if (mode == TranslationMode::realtime) {
            messages.push_back(
                {{"type", "translation"}, {"target", target}, {"sequence", line}, {"text", text.substr(0, 40)}});
            messages.push_back({{"type", "translation"}, {"target", target}, {"sequence", line}, {"text", text}});
        } else {
            messages.push_back({{"type", "translation"},
                                {"target", target},
                                {"sequence", line},
                                {"revision", 0},
                                {"text", text.substr(0, 40)},
                                {"final", false}});
            messages.push_back({{"type", "translation"},
                                {"target", target},
                                {"sequence", line},
                                {"revision", 1},
                                {"text", text},
                                {"final", true}});
        }
    }
    return messages;
}

} // namespace vexa::bench
