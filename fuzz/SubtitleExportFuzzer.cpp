// The caption timing record and the subtitle files made from it, on whatever captions the service
// sends. Input: lines. The first holds the record's line bound and the targets to export, separated
// by spaces ("4 de ar"); every other line is one event:
//   "o SEQ FINAL SECONDS TEXT"    an original line (FINAL 0 or 1)
//   "t SEQ TARGET SECONDS TEXT"   a translation
//   "w SEQ" / "x SEQ TARGET"      the original or a translation withdrawn
// Every export choice then gives cues in order that never overlap, each at least the minimum long,
// of non-empty single lines without control characters other than tab; and the files hold exactly
// one timing line per cue, no blank line inside a cue and no control character but tab and line feed.
#include "FuzzSupport.h"

#include "captions/CaptionTimingRecord.h"
#include "session/SubtitleCues.h"
#include "session/SubtitleFile.h"

#include <cmath>

namespace {

using namespace vexa;

// The next space-separated word of `line` from `at`, `at` moved past it.
QByteArray word(const QByteArray& line, qsizetype& at)
{
    const qsizetype space = line.indexOf(' ', at);
    const qsizetype end = space < 0 ? line.size() : space;
    const QByteArray result = line.mid(at, end - at);
    at = end < line.size() ? end + 1 : end;
    return result;
}

void checkFile(const QByteArray& file, qsizetype cues, SubtitleFile::Format format)
{
    VEXA_FUZZ_CHECK(file.count("-->") == cues);
    for (const char c : file) {
        VEXA_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t');
    }
    const QString text = QString::fromUtf8(file);
    for (const QChar c : text) {
        VEXA_FUZZ_CHECK(c.category() != QChar::Other_Control || c == u'\n' || c == u'\t');
    }
    // Blank lines only between cues: as many as there are cues after the first (and, in WebVTT,
    // the one after the header).
    const qsizetype blank = file.count("\n\n");
    VEXA_FUZZ_CHECK(blank == (format == SubtitleFile::Format::webVtt ? cues : std::max<qsizetype>(cues - 1, 0)));
}

void check(const QList<SubtitleCues::Cue>& cues)
{
    qint64 previousEnd = 0;
    for (const SubtitleCues::Cue& cue : cues) {
        VEXA_FUZZ_CHECK(cue.start >= previousEnd);
        VEXA_FUZZ_CHECK(cue.end - cue.start >= SubtitleCues::minimumDurationMilliseconds);
        VEXA_FUZZ_CHECK(!cue.lines.isEmpty());
        for (const SubtitleCues::Cue::Line& line : cue.lines) {
            VEXA_FUZZ_CHECK(!line.text.isEmpty() && line.text == line.text.trimmed());
            VEXA_FUZZ_CHECK(SubtitleCues::singleLine(line.text) == line.text);
        }
        previousEnd = cue.end;
    }
    for (const auto format : {SubtitleFile::Format::subRip, SubtitleFile::Format::webVtt}) {
        checkFile(SubtitleFile::render(cues, format), cues.size(), format);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<QByteArray> lines = fuzz::lines(data, size);
    qsizetype at = 0;
    const qsizetype bound = std::clamp<qsizetype>(word(lines[0], at).toLongLong(), 1, 64);
    QStringList targets;
    while (at < lines[0].size() && targets.size() < 4) {
        targets.append(QString::fromUtf8(word(lines[0], at)));
    }

    CaptionTimingRecord record(bound, 0.5);
    for (std::size_t i = 1; i < lines.size() && i < 512; ++i) {
        const QByteArray& line = lines[i];
        at = 0;
        const QByteArray kind = word(line, at);
        const qint64 sequence = word(line, at).toLongLong();
        if (kind == "o" || kind == "t") {
            const QByteArray second = word(line, at);
            // The model passes its uptime: never negative, never beyond years.
            const double seconds = std::clamp(word(line, at).toDouble(), 0.0, 1e9);
            const QString text = QString::fromUtf8(line.mid(at));
            if (text.isEmpty() || std::isnan(seconds)) {
                continue;
            }
            if (kind == "o") {
                record.recordOriginal(sequence, text, second == "1", seconds);
            } else {
                record.recordTranslation(sequence, QString::fromUtf8(second), text, seconds);
            }
        } else if (kind == "w") {
            record.withdrawOriginal(sequence);
        } else if (kind == "x") {
            record.withdrawTranslation(sequence, QString::fromUtf8(word(line, at)));
        }
        VEXA_FUZZ_CHECK(qsizetype(record.lines().size()) <= bound);
    }

    check(SubtitleCues::build(record, true, {}));
    check(SubtitleCues::build(record, true, targets));
    check(SubtitleCues::build(record, false, targets));
    return 0;
}
