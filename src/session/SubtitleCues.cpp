#include "session/SubtitleCues.h"

#include <QLocale>

#include <algorithm>
#include <limits>
#include <vector>

namespace vexa {
namespace {

// A cue before its times are settled: when its line appeared and when it last changed.
struct Pending {
    qint64 appeared = 0;
    qint64 settled = 0;
    QList<SubtitleCues::Cue::Line> lines;
};

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

} // namespace

QString SubtitleCues::singleLine(const QString& text)
{
    // A blank line would end the cue in both formats; every caption is one line of its cue, each run
    // of line breaks one space.
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i])) {
            result += text[i];
        } else if (i + 1 == text.size() || !isLineBreak(text[i + 1])) {
            result += u' ';
        }
    }
    return result.trimmed();
}

QList<SubtitleCues::Cue> SubtitleCues::build(const CaptionTimingRecord& record, bool original,
                                             const QStringList& targets)
{
    std::vector<qsizetype> targetIndices;
    std::vector<bool> rightToLeftTargets;
    for (const QString& target : targets) {
        targetIndices.push_back(record.targetIndex(target));
        rightToLeftTargets.push_back(QLocale(target).textDirection() == Qt::RightToLeft);
    }

    std::vector<Pending> pending;
    for (const CaptionTimingRecord::Line& line : record.lines()) {
        Pending cue;
        if (original) {
            const QString text = singleLine(line.text());
            if (!text.isEmpty()) {
                cue.lines.append({text, text.isRightToLeft()});
            }
        }
        qint64 firstArrival = std::numeric_limits<qint64>::max();
        qint64 lastArrival = 0;
        for (qsizetype i = 0; i < targets.size(); ++i) {
            const std::optional<CaptionTimingRecord::Translation> translation =
                line.translation(targetIndices[std::size_t(i)]);
            const QString text = translation ? singleLine(translation->text) : QString();
            if (text.isEmpty()) {
                continue;
            }
            cue.lines.append({text, rightToLeftTargets[std::size_t(i)]});
            firstArrival = std::min(firstArrival, translation->arrived);
            lastArrival = std::max(lastArrival, translation->arrived);
        }
        if (cue.lines.isEmpty()) {
            continue;
        }
        if (line.hasText()) {
            cue.appeared = line.appeared;
            cue.settled = line.changed;
        } else {
            cue.appeared = firstArrival;
            cue.settled = lastArrival;
        }
        pending.push_back(std::move(cue));
    }

    QList<Cue> cues;
    cues.reserve(qsizetype(pending.size()));
    qint64 previousEnd = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const Pending& cue = pending[i];
        const qint64 start = std::max(cue.appeared, previousEnd);
        qint64 end = cue.settled + finalHoldMilliseconds;
        if (i + 1 < pending.size()) {
            end = std::min(end, pending[i + 1].appeared);
        }
        end = std::max(end, start + minimumDurationMilliseconds);
        cues.append(Cue{start, end, cue.lines});
        previousEnd = end;
    }
    return cues;
}

} // namespace vexa
