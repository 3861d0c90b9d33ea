/*
 * Finds the common head and tail of two texts and carries an offset across the rewritten middle
 * between them.
 */
#include "ui/CaptionTextAnchorOffset.h"

#include <algorithm>

namespace vexa {

std::pair<qsizetype, qsizetype> CaptionTextAnchorOffset::commonAffixes(QStringView a, QStringView b)
{
    const qsizetype shorter = std::min(a.size(), b.size());
    qsizetype prefix = 0;
    while (prefix < shorter && a[prefix] == b[prefix]) {
        ++prefix;
    }
    qsizetype suffix = 0;
    // Stopping at shorter − prefix keeps the suffix off characters the prefix already matched, so
    // "aa" and "aaa" give (2, 0).
    const qsizetype suffixLimit = shorter - prefix;
    while (suffix < suffixLimit && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
    return {prefix, suffix};
}

qsizetype CaptionTextAnchorOffset::remap(qsizetype offset, const QString& from, const QString& to,
                                         bool preferFollowingText)
{
    const qsizetype n = from.size();
    const qsizetype m = to.size();
    offset = std::clamp<qsizetype>(offset, 0, n);
    const auto [p, s] = commonAffixes(from, to);
    if (offset < p) {
        return offset;
    }
    if (offset > n - s) {
        // Inside the unchanged tail the offset moves by the change in length.
        return std::clamp<qsizetype>(offset + (m - n), 0, m);
    }
    // A pure insertion: "abc" to "abXc" gives p 2 and s 1, and offset 2 goes to 3 when following
    // text is preferred, else stays at 2.
    if (p == n - s) {
        return preferFollowingText ? m - s : p;
    }
    if (offset == n - s) {
        return m - s;
    }
    if (offset == p) {
        return p;
    }
    return preferFollowingText ? m - s : p;
}

} // namespace vexa
