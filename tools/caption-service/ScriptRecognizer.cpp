/*
 * Turns the amount of audio received into caption updates from a script, ignoring what the audio
 * holds. accept() adds to the sample count, and advance() turns that count into milliseconds,
 * walks the open lines from firstOpen_, and reports each line whose shown text or finality differs
 * from what shown_ last recorded. A looping script repeats with a time offset for each pass.
 * finish() finalises whatever half-heard lines remain and makes later calls return nothing.
 */
#include "ScriptRecognizer.h"

#include <QStringList>

namespace vexa::service {

ScriptRecognizer::ScriptRecognizer(CaptionScript script) : script_(std::move(script)) {}

std::vector<TranscriptUpdate> ScriptRecognizer::accept(std::span<const std::int16_t> samples)
{
    if (finished_) {
        return {};
    }
    samples_ += std::int64_t(samples.size());
    return advance();
}

std::vector<TranscriptUpdate> ScriptRecognizer::finish()
{
    std::vector<TranscriptUpdate> updates;
    if (finished_) {
        return updates;
    }
    finished_ = true;
    // The speaker stopped mid-line: what was heard of it is the line.
    for (auto& [index, shown] : shown_) {
        if (!shown.final) {
            shown.final = true;
            updates.push_back({index + 1, shown.text, true});
        }
    }
    return updates;
}

std::vector<TranscriptUpdate> ScriptRecognizer::advance()
{
    static_assert(sampleRate % 1000 == 0);
    // At 16000 samples a second, 16 samples make a millisecond, so 4800 samples give 300 ms.
    const std::int64_t timeMs = samples_ / (sampleRate / 1000);
    std::vector<TranscriptUpdate> updates;
    // Scanning stops at the first line not yet started, and a state equal to the one already shown
    // is skipped, so each change is reported once.
    for (std::int64_t index = firstOpen_; exists(index) && lineOf(index).startMs + offsetOf(index) <= timeMs; ++index) {
        const auto state = stateAt(index, timeMs);
        if (!state) {
            continue;
        }
        const auto previous = shown_.find(index);
        if (previous != shown_.end() && previous->second.text == state->text &&
            previous->second.final == state->final) {
            continue;
        }
        shown_[index] = *state;
        updates.push_back({index + 1, state->text, state->final});
    }
    // Only lines past their last change leave shown_, so finish() sees just the lines still open.
    while (exists(firstOpen_) && doneAt(firstOpen_, timeMs)) {
        shown_.erase(firstOpen_);
        ++firstOpen_;
    }
    return updates;
}

std::optional<ScriptRecognizer::Shown> ScriptRecognizer::stateAt(std::int64_t index, std::int64_t timeMs) const
{
    const CaptionScript::Line& line = lineOf(index);
    const std::int64_t t = timeMs - offsetOf(index);
    if (t < line.startMs) {
        return std::nullopt;
    }
    if (line.correction && t >= line.correction->atMs) {
        return Shown{line.correction->text, true};
    }
    if (t >= line.endMs) {
        return Shown{line.text, true};
    }
    const QStringList words = line.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Words appear in proportion to the time elapsed: 6 words from 1000 to 4000 ms at t = 2500
    // give 6 × 1500 / 3000 = 3 words. A line whose start equals its end has already returned
    // above, so this never divides by zero.
    const auto heard = words.size() * (t - line.startMs) / (line.endMs - line.startMs);
    if (heard == 0) {
        return std::nullopt;
    }
    return Shown{words.mid(0, heard).join(QLatin1Char(' ')), false};
}

bool ScriptRecognizer::doneAt(std::int64_t index, std::int64_t timeMs) const
{
    const CaptionScript::Line& line = lineOf(index);
    const std::int64_t last = line.correction ? line.correction->atMs : line.endMs;
    return timeMs - offsetOf(index) >= last;
}

std::int64_t ScriptRecognizer::offsetOf(std::int64_t index) const
{
    return (index / std::int64_t(script_.lines.size())) * script_.durationMs();
}

const CaptionScript::Line& ScriptRecognizer::lineOf(std::int64_t index) const
{
    return script_.lines[std::size_t(index % std::int64_t(script_.lines.size()))];
}

bool ScriptRecognizer::exists(std::int64_t index) const
{
    return script_.loop || index < std::int64_t(script_.lines.size());
}

} // namespace vexa::service
