// The caption timeline fed arbitrary offers: line numbers and revisions of any size, any UTF-8 text,
// withdrawals and failures in any order, with small bounds so that trimming happens all the time.
//
// Input: the first line holds the bounds "entries characters tombstones" (each taken modulo a small
// number) and whether final lines are immutable ("1"); every further line is one operation
// "<op> <sequence> <revision> <text>", where op is "a" (accept open), "f" (accept final), "x" (record
// a failure) or "r" (reset), and the text is the rest of the line (empty: a withdrawal).
#include "FuzzSupport.h"

#include "captions/CaptionTimeline.h"
#include "captions/GraphemeCount.h"

#include <QList>

namespace {

using vexa::CaptionTimeline;
using vexa::GraphemeCount;

qint64 number(const QByteArray& field)
{
    bool ok = false;
    const qint64 value = field.toLongLong(&ok);
    return ok ? value : 0;
}

void checkInvariants(const CaptionTimeline& timeline)
{
    const QList<CaptionTimeline::Entry>& entries = timeline.entries();
    VEXA_FUZZ_CHECK(entries.size() <= timeline.maximumEntries());
    VEXA_FUZZ_CHECK(qsizetype(timeline.tombstones().size()) <= timeline.maximumTombstones());
    qsizetype characters = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const CaptionTimeline::Entry& entry = entries[i];
        VEXA_FUZZ_CHECK(!entry.text.isEmpty());
        VEXA_FUZZ_CHECK(i == 0 || entries[i - 1].sequence < entry.sequence);
        const qsizetype count = GraphemeCount::of(entry.text);
        VEXA_FUZZ_CHECK(count <= timeline.maximumCharacters());
        characters += count;
        VEXA_FUZZ_CHECK(!timeline.tombstones().contains(entry.sequence));
    }
    VEXA_FUZZ_CHECK(characters == timeline.retainedCharacterCount());
    VEXA_FUZZ_CHECK(characters <= timeline.maximumCharacters());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<QByteArray> lines = vexa::fuzz::lines(data, size);
    const QList<QByteArray> bounds = lines.front().split(' ');
    const auto bound = [&bounds](qsizetype index, qint64 modulo) {
        return index < bounds.size() ? qAbs(number(bounds[index]) % modulo) : 4;
    };
    CaptionTimeline timeline(bound(0, 12), bound(1, 80), bound(2, 12), bound(3, 2) == 1);

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        if (fields.size() < 3) {
            continue;
        }
        const qint64 sequence = number(fields[1]);
        const qint64 revision = number(fields[2]);
        const qsizetype textStart = fields[0].size() + fields[1].size() + fields[2].size() + 3;
        const QString text = QString::fromUtf8(lines[i].mid(textStart));
        const char op = fields[0].isEmpty() ? 'a' : fields[0][0];

        if (op == 'r') {
            timeline.reset();
            VEXA_FUZZ_CHECK(timeline.entries().isEmpty() && timeline.tombstones().empty());
        } else if (op == 'x') {
            const CaptionTimeline before = timeline;
            const bool recorded = timeline.recordFailure(sequence, revision);
            // A failure never changes the text that is shown.
            VEXA_FUZZ_CHECK(timeline.entries() == before.entries());
            if (recorded) {
                VEXA_FUZZ_CHECK(timeline.latestRevision(sequence).value_or(-1) >= revision ||
                                sequence <= timeline.prunedThroughSequence());
            }
        } else {
            const CaptionTimeline before = timeline;
            const CaptionTimeline::Change change = timeline.accept(sequence, revision, text, op == 'f');
            if (change == CaptionTimeline::Change::rejected) {
                VEXA_FUZZ_CHECK(timeline.entries() == before.entries());
                VEXA_FUZZ_CHECK(timeline.tombstones() == before.tombstones());
            }
            const bool newest = timeline.entries().isEmpty() || timeline.entries().last().sequence <= sequence;
            if ((change == CaptionTimeline::Change::inserted || change == CaptionTimeline::Change::replaced) &&
                newest && timeline.maximumEntries() > 0 && timeline.maximumCharacters() > 0) {
                // Trimming makes room by dropping older lines: the newest line accepted stays, at
                // this revision, shortened to the bound if need be.
                const std::optional<CaptionTimeline::Entry> kept = timeline.entry(sequence);
                VEXA_FUZZ_CHECK(kept.has_value());
                VEXA_FUZZ_CHECK(kept->revision == revision);
                VEXA_FUZZ_CHECK(kept->text == text || kept->text.startsWith(GraphemeCount::ellipsis));
            }
        }
        checkInvariants(timeline);
    }
    return 0;
}
