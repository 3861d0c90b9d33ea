#include "audio/SourceClock.h"

#include <cmath>

namespace vexa {

namespace {

// The server reports a few times a second at first and every second and a half later on.
constexpr std::size_t mostReports = 600;

} // namespace

void SourceClock::reset()
{
    reports_.clear();
    drift_ = 0;
}

void SourceClock::add(double serverSeconds, double recorded)
{
    if (!std::isfinite(serverSeconds) || !std::isfinite(recorded) || !(recorded > 0)) {
        return;
    }
    if (!reports_.empty()) {
        const Report& last = reports_.back();
        if (serverSeconds <= last.at) {
            // The server's clock went back (or the same report came twice): nothing to learn from it.
            if (serverSeconds < last.at) {
                reset();
            } else {
                return;
            }
        } else {
            const double expected = last.recorded + (serverSeconds - last.at) * (1 + drift_);
            if (std::abs(recorded - expected) > jumpLimit) {
                reset();
            }
        }
    }
    reports_.push_back({serverSeconds, recorded});
    while (reports_.size() > mostReports || (reports_.size() > 2 && serverSeconds - reports_.front().at > window)) {
        reports_.pop_front();
    }
    fit();
}

void SourceClock::fit()
{
    if (reports_.size() < 3 || reports_.back().at - reports_.front().at < minimumSpan) {
        return;
    }
    // Least squares over every report: the jitter of single reports averages out.
    const double origin = reports_.front().at;
    const double base = reports_.front().recorded;
    double sumT = 0;
    double sumF = 0;
    for (const Report& report : reports_) {
        sumT += report.at - origin;
        sumF += report.recorded - base;
    }
    const double count = static_cast<double>(reports_.size());
    const double meanT = sumT / count;
    const double meanF = sumF / count;
    double covariance = 0;
    double variance = 0;
    for (const Report& report : reports_) {
        const double t = report.at - origin - meanT;
        covariance += t * (report.recorded - base - meanF);
        variance += t * t;
    }
    if (!(variance > 0)) {
        return;
    }
    const double drift = covariance / variance - 1;
    if (std::abs(drift) <= largestDrift) {
        drift_ = drift;
    }
}

} // namespace vexa
