/*
 * Computes frame peaks and keeps a monotonic deque so that the window's maximum is always its
 * front entry.
 */
#include "audio/AudioPeakWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace vexa {

double AudioPeakWindow::level(const QByteArray& frame)
{
    int peak = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(frame.constData());
    // Little-endian pairs from the start; a trailing odd byte is not a sample.
    for (qsizetype index = 0; index + 1 < frame.size(); index += 2) {
        // Builds the 16-bit word before reinterpreting it as signed: bytes 0x00, 0x80 give −32768,
        // magnitude 32768, level 1.0.
        const auto sample =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[index] | (bytes[index + 1] << 8)));
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    return std::min(1.0, peak / 32768.0);
}

void AudioPeakWindow::add(double level, double at)
{
    prune(at);
    const double clamped = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    // Earlier entries no louder than the new one can never be the peak again while it stays;
    // popping them keeps levels strictly descending.
    while (!peaks_.empty() && peaks_.back().level <= clamped) {
        peaks_.pop_back();
    }
    peaks_.push_back({at, clamped});
}

void AudioPeakWindow::prune(double now)
{
    // With `>=`, a peak exactly one second old is already gone.
    while (!peaks_.empty() && now - peaks_.front().at >= windowLength) {
        peaks_.pop_front();
    }
}

} // namespace vexa
