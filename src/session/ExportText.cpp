/*
 * Classifies characters for export and rewrites a history line so that every control line break
 * becomes a single line feed and other control characters are gone.
 */
#include "session/ExportText.h"

namespace vexa {

bool ExportText::isLineBreak(QChar c)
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

bool ExportText::isDropped(QChar c)
{
    return c.category() == QChar::Other_Control && c != u'\t' && !isLineBreak(c);
}

QString ExportText::transcriptLine(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Skipping a carriage return before a line feed turns CR LF into one break: "a\r\nb\rc"
        // becomes "a\nb\nc".
        if (isDropped(c) || (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) {
            continue;
        }
        // The Unicode separators are no control characters and stay as they are.
        result += isLineBreak(c) && c.category() == QChar::Other_Control ? QChar(u'\n') : c;
    }
    return result;
}

} // namespace vexa
