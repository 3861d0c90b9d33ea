#pragma once

#include <QByteArray>

#include <deque>

namespace vexa {

// The candidates for the loudest level of the last second (a sliding-window maximum). Times ascend
// and levels strictly descend along the list, so the first entry is the peak of the window.
class AudioPeakWindow {
public:
    struct Peak {
        double at;    // seconds on the monotonic uptime clock
        double level; // 0 to 1

        bool operator==(const Peak&) const = default;
    };

    // How long a peak stays in the window.
    static constexpr double windowLength = 1.0;

    // The level of one audio frame: its largest sample magnitude as a fraction of full scale.
    static double level(const QByteArray& frame);

    void add(double level, double at);
    // Drops the peaks that are `windowLength` or more older than `now`.
    void prune(double now);
    // The peak of the window, 0 when it is empty.
    double current() const { return peaks_.empty() ? 0 : peaks_.front().level; }
    const std::deque<Peak>& peaks() const { return peaks_; }
    void clear() { peaks_.clear(); }

private:
    std::deque<Peak> peaks_;
};

} // namespace vexa
