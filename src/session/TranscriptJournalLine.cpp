/*
 * Builds the journal's copy of one caption line from the timing record. It copies the line's
 * fields and turns each translation's target index into the target name that the record keeps.
 */
#include "session/TranscriptJournalLine.h"

namespace vexa {

TranscriptJournalLine TranscriptJournalLine::from(const CaptionTimingRecord& record,
                                                  const CaptionTimingRecord::Line& line)
{
    TranscriptJournalLine result;
    result.sequence = line.sequence;
    result.final = line.final;
    result.appeared = line.appeared;
    result.changed = line.changed;
    result.text = line.text();
    for (const CaptionTimingRecord::Translation& translation : line.translations()) {
        // translation.target indexes record.targets(). The name replaces the index so that the
        // journal line stands on its own.
        result.translations.append({record.targets()[translation.target], translation.text, translation.arrived});
    }
    return result;
}

} // namespace vexa
