#pragma once

#include <QString>

#include <utility>

namespace vexa {

// Carries a place inside one caption line's text through a revision of that text, in UTF-16 code
// units. The unchanged head and tail of the line keep their places; a place inside the rewritten
// middle attaches to the text after it or before it, as the caller prefers.
struct CaptionTextAnchorOffset {
    CaptionTextAnchorOffset() = delete;

    static qsizetype remap(qsizetype offset, const QString& from, const QString& to, bool preferFollowingText);

    // (p, s): the lengths of the common prefix and of the common suffix of `a` and `b`; the suffix
    // never reaches into the prefix (s ≤ min(|a|, |b|) − p).
    static std::pair<qsizetype, qsizetype> commonAffixes(QStringView a, QStringView b);
};

} // namespace vexa
