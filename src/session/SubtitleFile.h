#pragma once

#include "session/SubtitleCues.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace vexa {

// Writes subtitle cues as a SubRip (.srt) or WebVTT (.vtt) file: UTF-8 without a byte-order mark,
// line feeds, cues in order, numbered from 1 in SubRip. WebVTT text escapes "&", "<" and ">"; SubRip
// has no escapes and takes the text as it is, except that a word joiner (U+2060) goes into every
// "-->", which would otherwise make the line a cue's timing. Markup in SubRip text ("<i>", "<font>",
// "{\an8}") stays and is read as markup by its readers. A right-to-left line is enclosed in right-to-left
// marks (U+200F): the leading one makes players that give each line its own direction lay it out
// right to left, the trailing one keeps its final punctuation on its side when a player lays out
// the whole cue left to right under an original in a left-to-right language.
class SubtitleFile {
public:
    enum class Format { subRip, webVtt };

    static QByteArray render(const QList<SubtitleCues::Cue>& cues, Format format);
    // "HH:MM:SS,mmm" (SubRip) or "HH:MM:SS.mmm" (WebVTT); hours grow beyond two digits if needed.
    static QString timestamp(qint64 milliseconds, Format format);
    // The file name suffix, without the dot.
    static QString suffix(Format format);
};

} // namespace vexa
