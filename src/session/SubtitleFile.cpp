/*
 * Renders subtitle cues as SubRip or WebVTT text: each cue gets a timing line built by timestamp()
 * from its start and end, then its lines one per text line, with WebVTT text entity-escaped and
 * SubRip text with its arrows broken. The file is assembled as one QString and converted to UTF-8
 * once, at the end.
 */
#include "session/SubtitleFile.h"

namespace vexa {
namespace {

constexpr QChar rightToLeftMark(0x200F);

QString escapedForWebVtt(const QString& text)
{
    QString result;
    // Escapes only lengthen the text, so its own size is a lower bound for the result.
    result.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            result += QStringLiteral("&amp;");
            break;
        case u'<':
            result += QStringLiteral("&lt;");
            break;
        case u'>':
            result += QStringLiteral("&gt;");
            break;
        default:
            result += c;
        }
    }
    return result;
}

// SubRip has no escapes, and its readers take any line holding a timing ("00:00:09,000 -->
// 00:00:10,000") as the start of a new cue, wherever it stands. An invisible word joiner inside each
// arrow keeps such a caption a line of text in every reader.
QString arrowsBrokenForSubRip(const QString& text)
{
    QString result = text;
    return result.replace(QStringLiteral("-->"), QStringLiteral("--\u2060>"));
}

} // namespace

QString SubtitleFile::timestamp(qint64 milliseconds, Format format)
{
    // Negative times are clamped to zero. Example: 3,723,456 ms gives hours 1, minutes 62 % 60 =
    // 2, seconds 3723 % 60 = 3 and 456 ms, so "01:02:03,456" in SubRip.
    const qint64 value = qMax<qint64>(milliseconds, 0);
    const QChar separator = format == Format::subRip ? u',' : u'.';
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(value / 3'600'000, 2, 10, QLatin1Char('0'))
        .arg(value / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(value / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(value % 1000, 3, 10, QLatin1Char('0'));
}

QString SubtitleFile::suffix(Format format)
{
    return format == Format::subRip ? QStringLiteral("srt") : QStringLiteral("vtt");
}

QByteArray SubtitleFile::render(const QList<SubtitleCues::Cue>& cues, Format format)
{
    QString text;
    if (format == Format::webVtt) {
        text += QStringLiteral("WEBVTT\n");
    }
    // Only SubRip advances the counter; the pre-increment numbers the first cue 1.
    qsizetype number = 0;
    for (const SubtitleCues::Cue& cue : cues) {
        if (format == Format::subRip) {
            // A blank line separates SubRip cues, with none before the first; WebVTT puts one
            // before every cue, which also parts the first cue from the header line.
            if (number > 0) {
                text += u'\n';
            }
            text += QString::number(++number) + u'\n';
        } else {
            text += u'\n';
        }
        text += timestamp(cue.start, format) + QStringLiteral(" --> ") + timestamp(cue.end, format) + u'\n';
        for (const SubtitleCues::Cue::Line& line : cue.lines) {
            const QString content =
                format == Format::webVtt ? escapedForWebVtt(line.text) : arrowsBrokenForSubRip(line.text);
            if (line.rightToLeft) {
                text += rightToLeftMark + content + rightToLeftMark + u'\n';
            } else {
                text += content + u'\n';
            }
        }
    }
    return text.toUtf8();
}

} // namespace vexa
