// Export of the caption history to a text file.
#include "session/SubtitleModel.h"

#include <QDateTime>
#include <QSaveFile>

namespace vexa {

QString SubtitleModel::suggestedExportFileName(qint64 unixSeconds)
{
    return QStringLiteral("VexaSubtitle-%1.txt").arg(unixSeconds);
}

QString SubtitleModel::suggestedExportFileName()
{
    return suggestedExportFileName(QDateTime::currentSecsSinceEpoch());
}

void SubtitleModel::exportTranscript()
{
    if (demo_ || history_.isEmpty()) {
        setErrorKey(errorKey::noHistory);
        return;
    }
    if (!services_.chooseExportDestination) {
        return;
    }
    const std::optional<QString> destination = services_.chooseExportDestination(suggestedExportFileName());
    if (!destination || destination->isEmpty()) {
        return;
    }
    const QByteArray content = history_.join(QLatin1Char('\n')).toUtf8();
    // Written next to the destination and renamed over it only when complete.
    QSaveFile file(*destination);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        file.cancelWriting();
        setErrorKey(errorKey::exportFailed);
    }
}

} // namespace vexa
