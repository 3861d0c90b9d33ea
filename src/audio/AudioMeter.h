#pragma once

#include "audio/AudioPeakWindow.h"
#include "audio/UptimeClock.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace vexa {

// The level meter: the loudest level of the last second, refreshed ten times a second, and its text
// in decibels. GUI thread only: the ticker runs there and producers hand each frame's level over to
// the GUI thread before calling `record`.
class AudioMeter : public QObject {
    Q_OBJECT
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
    Q_PROPERTY(QString decibelsText READ decibelsText NOTIFY levelChanged)

public:
    static constexpr std::chrono::milliseconds tickInterval{100};

    explicit AudioMeter(UptimeClock uptime = systemUptime, std::chrono::milliseconds tick = tickInterval,
                        QObject* parent = nullptr);

    double level() const { return level_; }
    QString decibelsText() const { return decibelsText(level_); }
    // 20·log10(level) rounded half away from zero, "0" for a rounded zero, "−∞" for no signal.
    static QString decibelsText(double level);

    // Starts (or restarts) the ticker: a refresh now, then one every tick.
    void start();
    // Stops the ticker, forgets the window and shows no signal.
    void stop();
    // Recomputes `level` from the window at the current uptime.
    void refresh();
    // Whether the ticker runs; producers record frames only then.
    bool isRunning() const { return ticker_.isActive(); }

    // The producer protocol for one frame: if the meter runs, add the frame's level at the uptime the
    // frame was emitted and refresh.
    void record(double frameLevel, double at);

    const AudioPeakWindow& peaks() const { return peaks_; }

Q_SIGNALS:
    void levelChanged();

private:
    void setLevel(double value);

    UptimeClock uptime_;
    AudioPeakWindow peaks_;
    QTimer ticker_;
    double level_ = 0;
};

} // namespace vexa
