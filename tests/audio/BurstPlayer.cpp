/*
 * Plays repeating tone bursts into a sink through the blocking PulseAudio simple API, on a worker
 * thread that the constructor starts and the destructor joins after raising the stop flag. The
 * thread writes one 10 ms chunk per pass, counting chunks of tone and of silence. For each burst
 * it records the uptime at which the burst should start at the sink. onsets() hands out a copy of
 * that list under the same mutex the thread appends with. If the stream cannot be opened, the
 * thread returns at once and the list stays empty.
 */
#include "BurstPlayer.h"

#include "audio/UptimeClock.h"

#include <pulse/simple.h>

#include <cmath>
#include <cstdint>
#include <numbers>

namespace vexa::test {

BurstPlayer::BurstPlayer(const QString& sink, const QString& server)
{
    // The lambda copies sink and server, so run keeps its own strings after the caller's are gone.
    thread_ = std::thread([this, sink, server] { run(sink, server); });
}

BurstPlayer::~BurstPlayer()
{
    // The loop tests the flag once per chunk, so join waits at most for the current blocking
    // write.
    stop_ = true;
    thread_.join();
}

std::vector<double> BurstPlayer::onsets()
{
    std::lock_guard guard(lock_);
    return onsets_;
}

void BurstPlayer::run(QString sink, QString server)
{
    constexpr int rate = 48000;
    // 480 samples, 10 ms at 48 kHz.
    constexpr int chunk = rate / 100;
    pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 1};
    // A short playback buffer: the written chunk reaches the sink soon, and the reported latency
    // that places the onset stays small.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // A 20 ms target is 960 mono 16-bit samples, 1920 bytes; the fields set to -1 leave the choice
    // to the server.
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &spec));
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    const QByteArray serverName = server.toUtf8();
    const QByteArray sinkName = sink.toUtf8();
    int error = 0;
    // An empty server name passes null, which connects to the default server.
    pa_simple* stream = pa_simple_new(server.isEmpty() ? nullptr : serverName.constData(), "vexa-test",
                                      PA_STREAM_PLAYBACK, sinkName.constData(), "bursts", &spec, nullptr, &attributes,
                                      &error);
    if (!stream) {
        return;
    }
    std::vector<std::int16_t> samples(chunk);
    std::int64_t position = 0;
    // The first burst starts after 30 silent chunks, 300 ms.
    int silenceLeft = 30;
    int toneLeft = 0;
    int gap = 0;
    while (!stop_) {
        const bool onset = silenceLeft == 0 && toneLeft == 0;
        if (onset) {
            toneLeft = 4;
            // Gap 0 gives 23 chunks, gap 1 gives 30, gap 2 gives 37, gap 3 gives 23 + 21 % 19 =
            // 25.
            silenceLeft = 23 + (gap++ * 7) % 19;
        }
        for (int index = 0; index < chunk; ++index, ++position) {
            // position runs on through silence, and the peak is 0.5 × 32768 = 16384.
            samples[index] = toneLeft > 0 ? static_cast<std::int16_t>(std::lround(
                                                amplitude * 32768 * std::sin(2 * std::numbers::pi * 1000 * position / rate)))
                                          : 0;
        }
        if (toneLeft > 0) {
            --toneLeft;
        } else {
            --silenceLeft;
        }
        // The blocking write paces the loop to the playback rate, and a failed write ends the
        // thread.
        if (pa_simple_write(stream, samples.data(), samples.size() * sizeof(std::int16_t), &error) < 0) {
            break;
        }
        if (onset) {
            // The chunk just written is the newest; it starts playing its own length before the last
            // written sample does.
            const pa_usec_t latency = pa_simple_get_latency(stream, &error);
            std::lock_guard guard(lock_);
            onsets_.push_back(systemUptime() + static_cast<double>(latency) / 1e6 - 0.01);
        }
    }
    pa_simple_free(stream);
}

} // namespace vexa::test
