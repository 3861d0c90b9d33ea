#pragma once

#include <QString>
#include <QTime>

namespace vexa {

// The time of day in the history lines of finished original lines: the user's standard time style
// with seconds, without the time zone that style may add.
class HistoryClock {
public:
    static QString timeOfDay(const QTime& time);
    static QString now() { return timeOfDay(QTime::currentTime()); }
};

} // namespace vexa
