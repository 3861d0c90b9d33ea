#pragma once

#include <QString>
#include <QStringView>

namespace vexa {

// Caption bounds count what a reader sees as one character: an extended grapheme cluster. An emoji
// with a skin tone, a ZWJ family or a letter with a combining mark each count as one.
class GraphemeCount {
public:
    GraphemeCount() = delete;

    // The number of extended grapheme clusters in `text`.
    static qsizetype of(QStringView text);

    // The last `clusters` clusters of `text` (the whole text when it has no more than that).
    static QString lastClusters(const QString& text, qsizetype clusters);

    // How an over-long caption keeps its newest words: "…" alone when `maximum` is below 2, else "…"
    // followed by the end of `text`, normally its last `maximum` − 1 clusters. The result, counted on
    // its own, never has more than max(`maximum`, 1) clusters.
    static QString elidedToLast(const QString& text, qsizetype maximum);

    static constexpr QChar ellipsis{0x2026};
};

} // namespace vexa
