#pragma once

#include "ui/CaptionTimelineDocument.h"

#include <optional>

class QTextDocument;

namespace vexa {

// The newest caption line is drawn in the highlight colour; the line that was newest before goes
// back to the text colour. Only those two ranges are touched, so an update stays local.
struct CaptionLatestTextStyle {
    CaptionLatestTextStyle() = delete;

    // `document` already holds `current`'s text; `previousLastSequence` is the sequence of the last
    // segment of the document shown before.
    static void apply(QTextDocument& document, const CaptionTimelineDocument& current,
                      std::optional<qint64> previousLastSequence);
};

} // namespace vexa
