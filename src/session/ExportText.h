#pragma once

#include <QChar>
#include <QString>

namespace vexa {

// The characters the export files may hold. Caption text comes from the service as it is, and control
// characters in it would be read by the files' readers: a NUL ends the text for many of them (the rest
// of a subtitle file is lost), others are commands to a terminal. Tab and line feed are kept; the
// other line breaks (carriage return, vertical tab, form feed, next line) are line breaks; every
// other control character (C0, DEL, C1) is left out.
class ExportText {
public:
    // Line feed, carriage return, vertical tab, form feed, next line, and the Unicode line and
    // paragraph separators.
    static bool isLineBreak(QChar c);
    // A control character that no export writes.
    static bool isDropped(QChar c);
    // A history line for the plain text transcript: line breaks as line feeds (a carriage return
    // before a line feed goes), dropped characters gone.
    static QString transcriptLine(const QString& text);
};

} // namespace vexa
