/*
 * Turns each export choice into a file-dialog filter label and runs the save dialog with them,
 * mapping the label the user picked back to its choice by position. The labels are built in the
 * interface language, so they and the choices line up index for index.
 */
#include "ui/ExportSaveDialog.h"

#include "session/SubtitleModel.h"

#include <QDir>
#include <QFileDialog>

namespace vexa {

QString ExportSaveDialog::nameFilter(const ExportChoice& choice, const TextLookup& text, const QString& language)
{
    const auto lookup = [&](const QString& key) { return text ? text(key, language) : key; };
    if (!choice.subtitles) {
        return lookup(QStringLiteral("export_type_text")) + QStringLiteral(" (*.txt)");
    }
    const SubtitleFile::Format format = *choice.subtitles;
    QStringList languages;
    // The original comes first, then each target's name from SubtitleModel::languageName, all
    // joined by " + ".
    if (choice.original) {
        languages.append(lookup(QStringLiteral("original")));
    }
    for (const QString& target : choice.targets) {
        languages.append(SubtitleModel::languageName(target));
    }
    // Any format other than subRip takes the export_type_vtt label.
    const QString kind = lookup(format == SubtitleFile::Format::subRip ? QStringLiteral("export_type_srt")
                                                                       : QStringLiteral("export_type_vtt"));
    return kind + QStringLiteral(" – ") + languages.join(QStringLiteral(" + ")) + QStringLiteral(" (*.") +
           SubtitleFile::suffix(format) + u')';
}

QStringList ExportSaveDialog::nameFilters(const QList<ExportChoice>& choices, const TextLookup& text,
                                          const QString& language)
{
    QStringList filters;
    for (const ExportChoice& choice : choices) {
        filters.append(nameFilter(choice, text, language));
    }
    return filters;
}

std::optional<ExportDestination> ExportSaveDialog::choose(QWidget* parent, const QString& folder,
                                                         const QString& suggestedFileName,
                                                         const QList<ExportChoice>& choices, const TextLookup& text,
                                                         const QString& language)
{
    // Without choices there is no filter to offer, so no dialog opens.
    if (choices.isEmpty()) {
        return std::nullopt;
    }
    const QStringList filters = nameFilters(choices, text, language);
    // The first filter is preselected and receives the dialog's choice.
    QString selected = filters.front();
    // The start path is the suggested name inside folder.
    const QString path = QFileDialog::getSaveFileName(parent, QString(), QDir(folder).filePath(suggestedFileName),
                                                      filters.join(QStringLiteral(";;")), &selected);
    // An empty path means the user cancelled.
    if (path.isEmpty()) {
        return std::nullopt;
    }
    // Every label is different (they name different formats or languages), so the label chosen
    // names one choice; a dialog that reports none leaves the default.
    const qsizetype index = filters.indexOf(selected);
    return ExportDestination{path, choices[index < 0 ? 0 : index]};
}

} // namespace vexa
