#include "captions/GraphemeCount.h"

#include <QTextBoundaryFinder>

namespace vexa {

namespace {

// Below U+0300 there are no combining marks, joiners, regional indicators, Hangul jamo or prepended
// characters, so every code unit is a cluster of its own except the pair CR LF. Most captions are in
// this range, and this spares building a boundary finder for every incoming line.
bool isSimple(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x300) {
            return false;
        }
    }
    return true;
}

bool isCrLfAt(QStringView text, qsizetype index)
{
    return text[index] == QLatin1Char('\r') && text[index + 1] == QLatin1Char('\n');
}

} // namespace

qsizetype GraphemeCount::of(QStringView text)
{
    if (isSimple(text)) {
        qsizetype count = text.size();
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (isCrLfAt(text, i)) {
                --count;
            }
        }
        return count;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

QString GraphemeCount::lastClusters(const QString& text, qsizetype clusters)
{
    if (clusters <= 0) {
        return QString();
    }
    qsizetype start = text.size();
    if (isSimple(text)) {
        for (qsizetype n = 0; n < clusters && start > 0; ++n) {
            start -= (start >= 2 && isCrLfAt(text, start - 2)) ? 2 : 1;
        }
        return text.mid(start);
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    for (qsizetype n = 0; n < clusters; ++n) {
        start = finder.toPreviousBoundary();
        if (start <= 0) {
            return text;
        }
    }
    return text.mid(start);
}

QString GraphemeCount::elidedToLast(const QString& text, qsizetype maximum)
{
    const QString ellipsisText(ellipsis);
    if (maximum < 2) {
        return ellipsisText;
    }
    // The end is cut at a boundary found in the context of the whole text, but it is read behind the
    // ellipsis: some marks that joined the character before them there (a vowel sign after a
    // symbol) stand alone behind "…", and the result would come out a cluster over. Dropping its
    // first cluster until it fits keeps the bound.
    QString kept = lastClusters(text, maximum - 1);
    for (;;) {
        QString result = ellipsisText + kept;
        if (kept.isEmpty() || of(result) <= maximum) {
            return result;
        }
        kept = lastClusters(kept, of(kept) - 1);
    }
}

} // namespace vexa
