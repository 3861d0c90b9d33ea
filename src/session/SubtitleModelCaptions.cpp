// Applying the service's caption messages to the model: the original timeline and context, one
// translation timeline per target, the current and previous translations, the status line and the
// history lines for export.
#include "session/SubtitleModel.h"

#include "captions/ChineseTranslationGuard.h"
#include "session/HistoryClock.h"
#include "session/LiveProtocol.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace vexa {
namespace {

// A "sequence" or "revision" member: absent, present but invalid, or a valid value.
struct IntegerMember {
    bool present = false;
    std::optional<qint64> value;

    bool invalid() const { return present && !value; }
};

IntegerMember integerMember(const nlohmann::json& object, const char* name)
{
    const auto member = object.find(name);
    if (member == object.end()) {
        return {};
    }
    return {true, LiveProtocol::nonnegativeInteger(*member)};
}

std::optional<bool> booleanMember(const nlohmann::json& object, const char* name)
{
    const auto member = object.find(name);
    if (member == object.end() || !member->is_boolean()) {
        return std::nullopt;
    }
    return member->get<bool>();
}

qint64 saturatingIncrement(qint64 value)
{
    return value == std::numeric_limits<qint64>::max() ? value : value + 1;
}

} // namespace

// Outside an edit that completeHistory_ itself drives (changingHistory_ false), completeHistory_
// is reset to the new line count, so its rows stay aligned with history_.
void SubtitleModel::setHistory(const QStringList& value)
{
    history_ = value;
    if (!changingHistory_) {
        completeHistory_.reset(history_.size());
    }
    Q_EMIT historyChanged();
}

void SubtitleModel::setTranscript(const QString& value)
{
    transcript_ = value;
    Q_EMIT transcriptChanged();
}

void SubtitleModel::setSourceTranscript(const QString& value)
{
    sourceTranscript_ = value;
    Q_EMIT sourceTranscriptChanged();
}

// A fresh random identifier on each session reset lets consumers tell entries of the new session's
// timelines from those of the previous one, even when sequence numbers repeat.
void SubtitleModel::replaceCaptionTimelineEpoch()
{
    captionTimelineEpoch_ = QUuid::createUuid();
    Q_EMIT captionTimelineEpochChanged();
}

// Messages are dropped while demo_ is on, and also when the message is not a non-empty JSON object
// or lacks a string "type". Unknown types are ignored silently. A translation needs both a string
// "target" and a string "text"; translationMode_ then picks the complete or the realtime path for
// translations and for their errors alike.
void SubtitleModel::applyMessage(const nlohmann::json& object)
{
    if (demo_ || !object.is_object() || object.empty()) {
        return;
    }
    const auto typeMember = object.find("type");
    if (typeMember == object.end() || !typeMember->is_string()) {
        return;
    }
    const std::string& type = typeMember->get_ref<const std::string&>();
    if (type == "transcript") {
        applyOriginalTranscript(object);
    } else if (type == "translation") {
        const std::optional<QString> target = LiveProtocol::string(object, "target");
        const std::optional<QString> text = LiveProtocol::string(object, "text");
        if (!target || !text) {
            return;
        }
        if (translationMode_ == TranslationMode::complete) {
            applyCompleteTranslation(object, *target, *text);
        } else {
            applyRealtimeTranslation(object, *target, *text);
        }
    } else if (type == "translation_error") {
        if (translationMode_ == TranslationMode::complete) {
            applyCompleteTranslationError(object);
        } else {
            applyRealtimeTranslationError(object);
        }
    }
}

// Keeps the source timeline, the journal, the context and the history in step for one original
// line. A non-integer "sequence" drops the message, while an absent one is derived from the
// timeline's last entry.
void SubtitleModel::applyOriginalTranscript(const nlohmann::json& object)
{
    const std::optional<QString> text = LiveProtocol::string(object, "text");
    if (!text) {
        return;
    }
    // A missing or non-boolean "final" counts as not final.
    const bool final = booleanMember(object, "final").value_or(false);

    const IntegerMember sequenceMember = integerMember(object, "sequence");
    if (sequenceMember.invalid()) {
        return;
    }
    qint64 sequence = 0;
    if (sequenceMember.value) {
        sequence = *sequenceMember.value;
    } else if (sourceTimeline_.entries().isEmpty()) {
        sequence = saturatingIncrement(transcriptSequence_);
    } else {
        // Without a number the message continues the open line, repeats the newest final line, or
        // starts a new one.
        const CaptionTimeline::Entry& last = sourceTimeline_.entries().back();
        if (!last.final || *text == sourceTranscript_) {
            sequence = last.sequence;
        } else {
            sequence = saturatingIncrement(transcriptSequence_);
        }
    }

    const std::optional<CaptionTimeline::Entry> existing = sourceTimeline_.entry(sequence);
    // A sequence the timeline does not hold and that is not newer than the newest known line is
    // stale, so it is ignored rather than reinserted.
    if (!existing && sequence <= transcriptSequence_) {
        return;
    }
    // Identical text keeps the latest revision, clamped to at least 0; changed text takes the next
    // one. Example: no revision yet gives -1 and then 0; revision 2 with new text gives 3.
    const qint64 latest = sourceTimeline_.latestRevision(sequence).value_or(-1);
    const qint64 revision =
        existing && existing->text == *text ? std::max<qint64>(latest, 0) : saturatingIncrement(latest);

    // Letting go of the published copy first lets the timeline change its entries in place.
    originalTimeline_ = {};
    const CaptionTimeline::Change change = sourceTimeline_.accept(sequence, revision, *text, final);
    // The copy is republished before the rejection check, because it was emptied just above and
    // must not stay empty after an early return.
    originalTimeline_ = sourceTimeline_.entries();
    if (change == CaptionTimeline::Change::rejected) {
        return;
    }
    originalTimelineReplaced();
    if (text->isEmpty()) {
        captionTimings_.withdrawOriginal(sequence);
    } else {
        captionTimings_.recordOriginal(sequence, *text, final, services_.uptime());
    }
    journalLine(sequence);

    sourceContext_.accept(sequence, *text, final);
    // Only the newest line replaces sourceTranscript_, so a late revision of an older line does
    // not overwrite newer text. The combined context still takes every accepted line.
    if (sequence >= transcriptSequence_) {
        transcriptSequence_ = sequence;
        setSourceTranscript(*text);
    }
    setTranscript(sourceContext_.snapshot().combined);

    // The history line and the signal fire only on the first transition to final; a repeated final
    // or an edit of an already final line adds nothing.
    if (final && (!existing || !existing->final)) {
        appendOwnHistoryLine(QLatin1Char('[') + HistoryClock::now() + QStringLiteral("] ") + *text);
        Q_EMIT originalLineFinalized(*text);
    }
}

void SubtitleModel::applyRealtimeTranslation(const nlohmann::json& object, const QString& target, const QString& text)
{
    if (!targets_.contains(target)) {
        return;
    }
    const IntegerMember sequenceMember = integerMember(object, "sequence");
    const IntegerMember revisionMember = integerMember(object, "revision");
    // An invalid number drops the message, whereas an absent sequence means 0 and an absent
    // revision is derived below as for originals.
    if (sequenceMember.invalid() || revisionMember.invalid()) {
        return;
    }
    const qint64 sequence = sequenceMember.value.value_or(0);

    // The timeline is created on the first message for a target; created marks it so that a first
    // message which records nothing does not leave an empty state behind.
    auto [slot, created] = translationTimelineStates_.try_emplace(
        target, services_.timelineEntries, timelineMaximumCharacters, timelineMaximumTombstones, false);
    CaptionTimeline& timeline = slot->second;
    const std::optional<CaptionTimeline::Entry> existing = timeline.entry(sequence);
    const qint64 latest = timeline.latestRevision(sequence).value_or(-1);
    qint64 revision = 0;
    if (revisionMember.value) {
        revision = *revisionMember.value;
    } else {
        revision = existing && existing->text == text ? std::max<qint64>(latest, 0) : saturatingIncrement(latest);
    }

    // Guard rejections count as failures at this sequence and revision, not as text.
    if (ChineseTranslationGuard::rejects(target, text)) {
        if (timeline.recordFailure(sequence, revision)) {
            markTranslationFailure(target, sequence, revision);
        } else if (created) {
            translationTimelineStates_.erase(slot);
        }
        return;
    }

    const bool final = booleanMember(object, "final").value_or(true);
    // The published copy is removed before accepting; on rejection it is restored, or the timeline
    // itself is erased when this message created it.
    translationTimelines_.remove(target);
    const CaptionTimeline::Change change = timeline.accept(sequence, revision, text, final);
    if (change == CaptionTimeline::Change::rejected) {
        if (created) {
            translationTimelineStates_.erase(slot);
        } else {
            translationTimelines_.insert(target, timeline.entries());
        }
        return;
    }
    publishTranslationTimeline(target);

    if (text.isEmpty()) {
        captionTimings_.withdrawTranslation(sequence, target);
        journalLine(sequence);
    } else if (change == CaptionTimeline::Change::inserted || change == CaptionTimeline::Change::replaced) {
        captionTimings_.recordTranslation(sequence, target, text, services_.uptime());
        journalLine(sequence);
        appendOwnHistoryLine(QLatin1Char('[') + target + QStringLiteral("] ") + text);
    }
    if (final && !text.isEmpty() && (!existing || !existing->final)) {
        Q_EMIT translationLineFinalized(target, text);
    }

    // Example: the current text is "A" at sequence 3. Sequence 4 with "B" moves "A" to previous
    // and shows "B"; sequence 4 with "B2" then overwrites "B" while previous stays "A". Sequence 2
    // leaves both untouched.
    const auto newest = translationSequences_.find(target);
    if (newest == translationSequences_.end() || sequence >= newest->second) {
        if (newest == translationSequences_.end() || sequence > newest->second) {
            const auto current = translations_.constFind(target);
            if (current != translations_.constEnd() && !current->isEmpty()) {
                previousTranslations_.insert(target, *current);
                Q_EMIT previousTranslationsChanged();
            }
        }
        translationSequences_[target] = sequence;
        if (change != CaptionTimeline::Change::metadataOnly) {
            translations_.insert(target, text);
            Q_EMIT translationsChanged();
        }
    }
    // Called even for an older sequence, since success there may still clear a failure recorded
    // for it.
    translationSucceeded(target, sequence, revision);
}

void SubtitleModel::applyCompleteTranslation(const nlohmann::json& object, const QString& target, const QString& text)
{
    if (!targets_.contains(target)) {
        return;
    }
    // Complete mode needs both numbers; an absent or invalid sequence or revision drops the
    // message.
    const std::optional<qint64> sequence = integerMember(object, "sequence").value;
    const std::optional<qint64> revision = integerMember(object, "revision").value;
    if (!sequence || !revision) {
        return;
    }
    const qint64 s = *sequence;
    const qint64 r = *revision;

    if (ChineseTranslationGuard::rejects(target, text)) {
        // The failure spreads to the timeline, the status and the newest position only when
        // completeHistory_ accepts it.
        if (completeHistory_.recordFailure(target, s, r)) {
            recordTimelineFailure(target, s, r);
            markTranslationFailure(target, s, r);
            const auto newest = translationSequences_.find(target);
            if (newest == translationSequences_.end() || s >= newest->second) {
                translationSequences_[target] = s;
                translationRevisions_[target] = r;
            }
        }
        return;
    }

    const bool final = booleanMember(object, "final").value_or(false);
    // ignored stops all processing; none changes no history row but still updates timings, status
    // and timeline.
    const CompleteTranslationHistory::LineEdit edit = completeHistory_.apply(target, s, r, text, final);
    using Kind = CompleteTranslationHistory::LineEdit::Kind;
    if (edit.kind == Kind::ignored) {
        return;
    }
    if (edit.kind != Kind::none) {
        // The flag keeps setHistory, if reached during the edit, from resetting completeHistory_'s
        // rows.
        changingHistory_ = true;
        if (edit.kind == Kind::append) {
            appendHistoryText(edit.line);
        } else if (edit.index >= 0 && edit.index < history_.size()) {
            if (edit.kind == Kind::rewrite) {
                history_[edit.index] = edit.line;
            } else {
                history_.removeAt(edit.index);
            }
            Q_EMIT historyChanged();
        }
        changingHistory_ = false;
    }
    if (text.isEmpty()) {
        captionTimings_.withdrawTranslation(s, target);
        journalLine(s);
    } else if (edit.kind == Kind::append || edit.kind == Kind::rewrite) {
        captionTimings_.recordTranslation(s, target, text, services_.uptime());
        journalLine(s);
    }

    const auto newest = translationSequences_.find(target);
    const auto newestRevision = translationRevisions_.find(target);
    const qint64 knownRevision = newestRevision == translationRevisions_.end() ? -1 : newestRevision->second;
    // The newest position advances unless the message is older. Example: with newest (5, 2), the
    // pair (5, 1) or (4, 9) leaves it alone, while (5, 2) or (6, 0) advances it and counts as
    // success.
    if (newest == translationSequences_.end() || !(newest->second > s || (newest->second == s && r < knownRevision))) {
        translationSequences_[target] = s;
        translationRevisions_[target] = r;
        translationSucceeded(target, s, r);
    }

    auto [slot, created] = translationTimelineStates_.try_emplace(
        target, services_.timelineEntries, timelineMaximumCharacters, timelineMaximumTombstones, false);
    Q_UNUSED(created);
    translationTimelines_.remove(target);
    const std::optional<CaptionTimeline::Entry> before = slot->second.entry(s);
    // The timeline is published whatever accept returns; only the finalized signal depends on the
    // change.
    const CaptionTimeline::Change change = slot->second.accept(s, r, text, final);
    publishTranslationTimeline(target);
    if (final && !text.isEmpty() && change != CaptionTimeline::Change::rejected && (!before || !before->final)) {
        Q_EMIT translationLineFinalized(target, text);
    }

    // Index 0 of latestTwo is the current text and index 1 the previous one. With no entries the
    // current text becomes empty and previous is removed; both signals are emitted either way.
    const QList<CompleteTranslationHistory::Translation> latest = completeHistory_.latestTwo(target);
    translations_.insert(target, latest.isEmpty() ? QString() : latest[0].text);
    if (latest.size() > 1) {
        previousTranslations_.insert(target, latest[1].text);
    } else {
        previousTranslations_.remove(target);
    }
    Q_EMIT translationsChanged();
    Q_EMIT previousTranslationsChanged();
}

void SubtitleModel::applyRealtimeTranslationError(const nlohmann::json& object)
{
    const std::optional<QString> target = LiveProtocol::string(object, "target");
    const IntegerMember sequenceMember = integerMember(object, "sequence");
    // This branch is taken when the target is missing or unselected, or when the sequence is
    // absent or invalid.
    if (!target || !targets_.contains(*target) || !sequenceMember.value) {
        // A failure that cannot be attributed to a line still degrades the status line.
        setStatusKey(statusKey::translationDegraded);
        return;
    }
    const qint64 sequence = *sequenceMember.value;
    const IntegerMember revisionMember = integerMember(object, "revision");
    if (revisionMember.invalid()) {
        return;
    }
    auto [slot, created] = translationTimelineStates_.try_emplace(
        *target, services_.timelineEntries, timelineMaximumCharacters, timelineMaximumTombstones, false);
    CaptionTimeline& timeline = slot->second;
    // Without a revision the failure is placed one past the latest known revision. Example: latest
    // 2 gives 3, none gives 0.
    const qint64 revision =
        revisionMember.value.value_or(saturatingIncrement(timeline.latestRevision(sequence).value_or(-1)));
    if (timeline.recordFailure(sequence, revision)) {
        markTranslationFailure(*target, sequence, revision);
    } else if (created) {
        translationTimelineStates_.erase(slot);
    }
}

void SubtitleModel::applyCompleteTranslationError(const nlohmann::json& object)
{
    const std::optional<QString> target = LiveProtocol::string(object, "target");
    const std::optional<qint64> sequence = integerMember(object, "sequence").value;
    const std::optional<qint64> revision = integerMember(object, "revision").value;
    if (!target || !targets_.contains(*target) || !sequence || !revision) {
        return;
    }
    // When completeHistory_ does not record the failure, nothing else changes.
    if (!completeHistory_.recordFailure(*target, *sequence, *revision)) {
        return;
    }
    recordTimelineFailure(*target, *sequence, *revision);
    markTranslationFailure(*target, *sequence, *revision);

    const auto newest = translationSequences_.find(*target);
    const qint64 newestSequence = newest == translationSequences_.end() ? -1 : newest->second;
    // An older line is still marked as failed but does not move the newest position; the same
    // sequence with a lower revision does not either.
    if (*sequence < newestSequence) {
        return;
    }
    const auto newestRevision = translationRevisions_.find(*target);
    const qint64 knownRevision = newestRevision == translationRevisions_.end() ? -1 : newestRevision->second;
    if (newest != translationSequences_.end() && *sequence == newestSequence && *revision < knownRevision) {
        return;
    }
    translationSequences_[*target] = *sequence;
    translationRevisions_[*target] = *revision;
    setStatusKey(statusKey::translationDegraded);
}

void SubtitleModel::recordTimelineFailure(const QString& target, qint64 sequence, qint64 revision)
{
    auto [slot, created] = translationTimelineStates_.try_emplace(
        target, services_.timelineEntries, timelineMaximumCharacters, timelineMaximumTombstones, false);
    // A state created only to hold a failure is erased again if the failure is not recorded.
    if (!slot->second.recordFailure(sequence, revision) && created) {
        translationTimelineStates_.erase(slot);
    }
}

// Keeps, per target, only the latest failure at or after the newest shown sequence. Example: with
// (7, 1) stored, (7, 0) is ignored and (8, 0) replaces it.
void SubtitleModel::markTranslationFailure(const QString& target, qint64 sequence, qint64 revision)
{
    const auto newest = translationSequences_.find(target);
    if (newest != translationSequences_.end() && sequence < newest->second) {
        return;
    }
    const auto failure = translationFailures_.find(target);
    if (failure != translationFailures_.end()) {
        const auto [failedSequence, failedRevision] = failure->second;
        if (sequence < failedSequence || (sequence == failedSequence && revision < failedRevision)) {
            return;
        }
    }
    translationFailures_[target] = {sequence, revision};
    setStatusKey(statusKey::translationDegraded);
}

// A success at a later sequence, or at the same sequence with revision at least the failed one,
// clears the failure. Example: with failure (7, 1), success (7, 1) clears it, while (7, 0) or (6,
// 5) does not. The status is live only when no target still has a failure.
void SubtitleModel::translationSucceeded(const QString& target, qint64 sequence, qint64 revision)
{
    const auto failure = translationFailures_.find(target);
    if (failure != translationFailures_.end()) {
        const auto [failedSequence, failedRevision] = failure->second;
        if (failedSequence < sequence || (failedSequence == sequence && revision >= failedRevision)) {
            translationFailures_.erase(failure);
        }
    }
    setStatusKey(translationFailures_.empty() ? statusKey::live : statusKey::translationDegraded);
}

// The row is registered in completeHistory_ without a translation before the text is appended, so
// both keep the same number of rows.
void SubtitleModel::appendOwnHistoryLine(const QString& line)
{
    changingHistory_ = true;
    completeHistory_.appendRow(std::nullopt);
    appendHistoryText(line);
    changingHistory_ = false;
}

void SubtitleModel::appendHistoryText(const QString& line)
{
    history_.append(line);
    // Oldest lines are trimmed from the front. Example: with historyLines 3 and four lines, one
    // line is removed.
    if (history_.size() > services_.historyLines) {
        history_.remove(0, history_.size() - services_.historyLines);
    }
    Q_EMIT historyChanged();
}

void SubtitleModel::publishTranslationTimeline(const QString& target)
{
    const auto state = translationTimelineStates_.find(target);
    // A target without state publishes an empty Timeline.
    translationTimelines_.insert(target,
                                 state == translationTimelineStates_.end() ? Timeline() : state->second.entries());
    // One counter, shared with the original timeline and whole replacements, gives every
    // publication a larger number than any before.
    translationTimelineVersions_[target] = ++lastTimelineVersion_;
    Q_EMIT translationTimelinesChanged();
}

void SubtitleModel::originalTimelineReplaced()
{
    originalTimelineVersion_ = ++lastTimelineVersion_;
    Q_EMIT originalTimelineChanged();
}

void SubtitleModel::translationTimelinesReplaced()
{
    translationTimelinesVersion_ = ++lastTimelineVersion_;
    Q_EMIT translationTimelinesChanged();
}

quint64 SubtitleModel::translationTimelineVersion(const QString& target) const
{
    // Versions only grow, so the later of the two tells the last replacement.
    const auto own = translationTimelineVersions_.find(target);
    // Example: the target was published at 5 and all translation timelines were later replaced at
    // 9, so the result is 9.
    return std::max(translationTimelinesVersion_, own == translationTimelineVersions_.end() ? 0 : own->second);
}

void SubtitleModel::resetCaptionsForSession()
{
    sourceTimeline_.reset();
    translationTimelineStates_.clear();
    originalTimeline_ = {};
    originalTimelineReplaced();
    translationTimelines_ = {};
    translationTimelinesReplaced();
    replaceCaptionTimelineEpoch();
    sourceContext_.reset();
    setSourceTranscript(QString());
    setTranscript(QString());
    translations_ = {};
    Q_EMIT translationsChanged();
    previousTranslations_ = {};
    Q_EMIT previousTranslationsChanged();
    setHistory({});
    // -1 lets the first unnumbered original line take sequence 0.
    transcriptSequence_ = -1;
    translationSequences_.clear();
    translationRevisions_.clear();
    // The failures are cleared here, but the status key is left as it is.
    translationFailures_.clear();
    // Called when the session became ready: from here on the caption times count, and the
    // session's journal begins.
    captionTimings_.reset(services_.uptime());
    startJournal();
}

} // namespace vexa
