/*
 * Drives the level meter: the ticker calls `refresh`, which prunes the peak window at the current
 * uptime and publishes its peak, while `record` adds a frame's level only while the ticker runs.
 * `start` goes through `stop` first, so every run begins with an empty window and a level of 0.
 */
#include "audio/AudioMeter.h"

#include <algorithm>
#include <cmath>

namespace vexa {

AudioMeter::AudioMeter(UptimeClock uptime, std::chrono::milliseconds tick, QObject* parent)
    : QObject(parent), uptime_(std::move(uptime))
{
    ticker_.setInterval(tick);
    connect(&ticker_, &QTimer::timeout, this, &AudioMeter::refresh);
}

QString AudioMeter::decibelsText(double level)
{
    if (!std::isfinite(level) || level <= 0) {
        return QStringLiteral("\u2212\u221E");
    }
    // Levels above full scale are capped at 1, so the text never goes above 0 dB; a level of 0.5
    // gives −6.02, which rounds to "-6".
    const double rounded = std::round(20 * std::log10(std::min(level, 1.0)));
    // A level just under 1 rounds to −0, which "%.0f" would print as "-0".
    if (rounded == 0) {
        return QStringLiteral("0");
    }
    return QString::asprintf("%.0f", rounded);
}

void AudioMeter::start()
{
    stop();
    ticker_.start();
    refresh();
}

void AudioMeter::stop()
{
    ticker_.stop();
    peaks_.clear();
    setLevel(0);
}

void AudioMeter::refresh()
{
    peaks_.prune(uptime_());
    setLevel(peaks_.current());
}

void AudioMeter::record(double frameLevel, double at)
{
    if (!isRunning()) {
        return;
    }
    peaks_.add(frameLevel, at);
    refresh();
}

void AudioMeter::setLevel(double value)
{
    // Published on every assignment, equal or not.
    level_ = value;
    Q_EMIT levelChanged();
}

} // namespace vexa
