#pragma once

#include <optional>

namespace vexa {

// Decides how many audio frames have become due at a given instant. Deadlines advance by whole
// intervals from the first one, never from the instants of the ticks, so the frame rate stays locked to
// real time: a late tick yields more frames and the following ones fewer.
class AudioFrameClock {
public:
    // The pipeline's frame interval: 100 ms of audio per frame.
    static constexpr double frameInterval = 0.1;
    // After a stall, at most one second of frames is produced to catch up; the rest is skipped.
    static constexpr int maxFramesPerCall = 10;
    // A tick landing this close before a deadline still counts that frame.
    static constexpr double deadlineTolerance = 0.000001;

    explicit AudioFrameClock(double interval = frameInterval) : interval_(interval) {}

    // `now` in seconds on the monotonic uptime clock. Returns 0 to `maxFramesPerCall`; 0 (and no change)
    // while no deadline is set, for a non-finite `now`, and before the next deadline.
    int framesDue(double now);

    std::optional<double> nextDeadline() const { return nextDeadline_; }
    void setNextDeadline(std::optional<double> deadline) { nextDeadline_ = deadline; }
    double interval() const { return interval_; }

private:
    std::optional<double> nextDeadline_;
    double interval_;
};

} // namespace vexa
