#include "session/SubtitleCues.h"

#include "session/ExportText.h"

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

} // namespace

QString SubtitleCues::singleLine(const QString& text)
{
    // A blank line would end the cue in both formats; every caption is one line of its cue, each run
    // of line breaks one space. Dropped control characters go first, so that they neither split a
    // run of line breaks nor leave a line that only looks empty.
    QString printable;
    printable.reserve(text.size());
    for (QChar c : text) {
        if (!ExportText::isDropped(c)) {
            printable += c;
        }
    }
    QString result;
    result.reserve(printable.size());
    for (qsizetype i = 0; i < printable.size(); ++i) {
        if (!ExportText::isLineBreak(printable[i])) {
            result += printable[i];
        } else if (i + 1 == printable.size() || !ExportText::isLineBreak(printable[i + 1])) {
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
