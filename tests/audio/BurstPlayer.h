#pragma once

#include <QString>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa::test {

// Plays tone bursts into a sink from a thread of its own until destroyed: 40 ms of a 1 kHz tone at
// half scale after 230 to 410 ms of silence (so that bursts meet a 100 ms frame clock in every
// phase), and notes when each burst reaches the sink, for latency measurements.
class BurstPlayer {
public:
    // Peak of a burst as a fraction of full scale.
    static constexpr double amplitude = 0.5;

    BurstPlayer(const QString& sink, const QString& server = {});
    ~BurstPlayer();
    BurstPlayer(const BurstPlayer&) = delete;
    BurstPlayer& operator=(const BurstPlayer&) = delete;

    // The uptime at which each burst so far started playing at the sink: when it was written plus
    // the playback latency the server reported then.
    std::vector<double> onsets();

private:
    void run(QString sink, QString server);

    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<double> onsets_;
    std::thread thread_;
};

} // namespace vexa::test
