#pragma once

#include "session/ExportChoice.h"
#include "ui/TextLookup.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace vexa {

// The export's save dialog: the system's save panel with one file type per export choice, named in
// the interface language, the first (the plain text transcript) chosen and the suggested file name
// filled in.
class ExportSaveDialog {
public:
    // "Plain text transcript (*.txt)", "SubRip subtitles – Original + English (*.srt)", …
    static QString nameFilter(const ExportChoice& choice, const TextLookup& text, const QString& language);
    static QStringList nameFilters(const QList<ExportChoice>& choices, const TextLookup& text,
                                   const QString& language);

    // Runs the dialog modally in `folder`; none when the user cancels.
    static std::optional<ExportDestination> choose(QWidget* parent, const QString& folder,
                                                   const QString& suggestedFileName,
                                                   const QList<ExportChoice>& choices, const TextLookup& text,
                                                   const QString& language);
};

} // namespace vexa
