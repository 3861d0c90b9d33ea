#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>

#include <deque>
#include <memory>
#include <optional>

namespace vexa {

// When each caption line was on screen, kept for subtitle files: for every line of the spoken
// language when it first appeared, when it last changed (for a final line: when it became final)
// and its newest text; for every translation of it the accepted text and when that arrived. Times
// are whole milliseconds since the session became ready, taken from the monotonic uptime clock, so
// that they line up with a recording started at the same moment whatever the wall clock does.
//
// Only what the caption data accepted is recorded (the session model calls in after its timelines
// and complete history have decided), so stale and duplicate deliveries never reach it. Bounded like
// the session history: at most `maximumLines` lines, the oldest line numbers forgotten first, and
// nothing at or below the newest forgotten line number is recorded again.
//
// A value that moves but is not copied; its owner serialises all access.
class CaptionTimingRecord {
public:
    struct Translation {
        // The target language: its index in `targets()`.
        qsizetype target = 0;
        // The newest accepted text, never empty.
        QString text;
        // When that text arrived.
        qint64 arrived = 0;

        friend bool operator==(const Translation&, const Translation&) = default;
    };

    using Translations = QVarLengthArray<Translation, 4>;

    // A line keeps its texts packed in one block of UTF-8: the record holds up to 10,000 lines of
    // an original and four translations each, and most of them are read again only when subtitles
    // are exported. As one string per text in UTF-16 they took about 1,100 bytes a line, almost
    // three times as much, in five small allocations that outlive everything allocated around them.
    class Line {
    public:
        qint64 sequence = 0;
        // When the current original text first appeared, and when it last changed.
        qint64 appeared = 0;
        qint64 changed = 0;
        bool final = false;

        // The newest original text; empty while the line has none (withdrawn, or so far known
        // only from a translation).
        QString text() const;
        bool hasText() const;
        // One per target language, in the order they first arrived.
        Translations translations() const;
        // Their targets (indices in `targets()`) in the same order, without decoding any text.
        QVarLengthArray<qsizetype, 4> translationTargets() const;
        // The translation into the target with this index in `targets()`, if any.
        std::optional<Translation> translation(qsizetype target) const;
        bool isEmpty() const { return size_ == 0; }

    private:
        friend class CaptionTimingRecord;
        // `originalSlot` for the original text, otherwise the target's index.
        static constexpr qint32 originalSlot = -1;

        // Replaces the text of a slot (appended after the others when new; the original always
        // comes first), or removes the slot when `text` is null.
        void store(qint32 slot, const QString* text, qint64 time);

        // Entries one after another: a `PackedEntry`, then its text's bytes.
        std::unique_ptr<char[]> packed_;
        quint32 size_ = 0;
    };

    // `startedAt`: the uptime (seconds) that times are counted from.
    explicit CaptionTimingRecord(qsizetype maximumLines, double startedAt = 0);

    // Forgets every line; times now count from `startedAt`.
    void reset(double startedAt);

    // The original line has this text (non-empty) at uptime `at`.
    void recordOriginal(qint64 sequence, const QString& text, bool final, double at);
    // The original line was withdrawn; a line left without any text is forgotten.
    void withdrawOriginal(qint64 sequence);
    // The translation of the line into `target` has this text (non-empty) at uptime `at`.
    void recordTranslation(qint64 sequence, const QString& target, const QString& text, double at);
    void withdrawTranslation(qint64 sequence, const QString& target);

    // Sorted by strictly increasing sequence.
    const std::deque<Line>& lines() const { return lines_; }
    // The target language codes translated into, in the order they first arrived; lines refer to
    // them by index (one small comparison per message instead of one per line and language).
    const QStringList& targets() const { return targets_; }
    // The index of a code in `targets()`, or -1.
    qsizetype targetIndex(QStringView code) const;
    qsizetype maximumLines() const { return maximumLines_; }
    // The highest line number that has been forgotten; -1 while none has.
    qint64 prunedThroughSequence() const { return prunedThroughSequence_; }
    // Milliseconds since the start for an uptime, never negative.
    qint64 millisecondsAt(double at) const;

private:
    // The line with this sequence, created when `create` is set and the bounds allow.
    Line* find(qint64 sequence, bool create);
    void forgetIfEmpty(qint64 sequence);
    // The index of a code in `targets()`, added if it is new.
    qsizetype addTarget(const QString& code);

    qsizetype maximumLines_;
    double startedAt_;
    std::deque<Line> lines_;
    QStringList targets_;
    qint64 prunedThroughSequence_ = -1;
};

} // namespace vexa
