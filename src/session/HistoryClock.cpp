/*
 * Formats a time in the system locale's long time format, without its time zone.
 */
#include "session/HistoryClock.h"

#include <QLocale>

namespace vexa {

QString HistoryClock::timeOfDay(const QTime& time)
{
    static const QString format = [] {
        const QString longFormat = QLocale::system().timeFormat(QLocale::LongFormat);
        QString result;
        bool quoted = false;
        for (QChar c : longFormat) {
            if (c == QLatin1Char('\'')) {
                quoted = !quoted;
            }
            // An unquoted 't' is Qt's time-zone field, while quoted literals keep theirs. The trim
            // removes the space left behind, so "HH:mm:ss t" gives "HH:mm:ss".
            if (!quoted && c == QLatin1Char('t')) {
                continue;
            }
            result += c;
        }
        return result.trimmed();
    }();
    return QLocale::system().toString(time, format);
}

} // namespace vexa
