#pragma once

#include <cstddef>
#include <deque>

namespace vexa {

// How fast one source's own sample clock runs against ours, learnt from what the sound server reports
// about the stream (its timing information: at a moment of the server's clock, how many frames the
// source had recorded for us, counting those still in its own buffers), never from when our threads
// happen to wake up. A loaded machine delays our threads and the server's answers, but a report pairs
// a position with the moment it was true, so the reports of half a minute give the source's rate to a
// few hundredths of a percent whatever the delays.
//
// A report that does not fit the line of the earlier ones by more than `jumpLimit` (the stream moved
// to another device, the source was suspended and resumed) starts the learning over. Reports before
// the source recorded anything (a stream is connected a moment before its source starts) tell nothing
// about its rate and are left out.
//
// Threads: one thread at a time (the capture thread); a value type.
class SourceClock {
public:
    // Reports older than this are forgotten: the rate is that of the last half minute.
    static constexpr double window = 30;
    // Until the reports span this long, the source is taken to run at its nominal rate: single reports
    // are off by up to 5 ms (the source's buffer fills and empties in fragments), so a short span
    // would take that for a rate.
    static constexpr double minimumSpan = 15;
    // Seconds a report may be off the line before the line is learnt anew.
    static constexpr double jumpLimit = 0.02;
    // A rate further off than this is not a clock but a fault in the reports; it is ignored.
    static constexpr double largestDrift = 0.02;

    // One report: at `serverSeconds` (any steady clock of the server's, in seconds) the source had
    // recorded `recorded` seconds of audio, counted in frames at its nominal rate, since the stream
    // began.
    void add(double serverSeconds, double recorded);
    void reset();
    // How much faster (positive) the source runs than its nominal rate, as a fraction; 0 until learnt.
    double drift() const { return drift_; }

private:
    struct Report {
        double at;
        double recorded;
    };
    void fit();

    std::deque<Report> reports_;
    double drift_ = 0;
};

} // namespace vexa
