// Cost of the audio pipeline, each figure next to a baseline measured in the same run.
//
// Conversion: 48 kHz stereo float to 16 kHz mono 16-bit through `PCMStreamConverter`, as real-time
// factor per core ("x_realtime": seconds of audio converted per CPU second). Baseline: the sound server
// doing the same conversion for a record stream (parec --rate=16000 --channels=1 from a 48 kHz stereo
// float sink), costed as the CPU time of the server (all threads) and parec while recording.
//
// Pacing: lateness of each `onPCM` call against the ideal 100 ms grid while capturing both sources
// (microphone and system mix) from the test environment's server, p50/p99/max in milliseconds.
// Baseline: a bare 100 ms precise timer on a thread of its own, measured the same way. Runs for
// VEXA_BENCH_PACING_SECONDS (default 60) seconds each.
//
// Continuity: a 1 kHz sine played into "mic-feed" and a 600 Hz one into "speakers", captured for
// VEXA_BENCH_CONTINUITY_SECONDS (default 60) from each source (microphone, system, both at once): zero
// samples inserted and breaks per minute, next to a plain client recording each source the way
// `parec --latency-msec=10 --rate=16000 --channels=1` does at the same time. On the test environment's
// PulseAudio daemon and on PipeWire's PulseAudio server.
//
// Latency: tone bursts played into "speakers" at uneven intervals; from the moment a burst reaches the
// sink (the player's write time plus its reported playback latency) to the moment the frame that
// carries it leaves the capture, p50/p99 in milliseconds; baseline: when the same burst arrives at the
// plain client above. (The whole path to caption pixels also needs a display and a peer; not here.)
//
// CPU per stream: the capture recording a 48 kHz stereo float sink's monitor (this process and the
// server) against the server converting the same for parec --latency-msec=10 (the server and parec).
//
// Run inside scripts/test-env (the pacing benchmark needs its server; the conversion baseline starts a
// private one).
#include "BurstPlayer.h"
#include "CaptureRecorder.h"
#include "PulseTestSupport.h"
#include "SineContinuity.h"
#include "audio/AudioCapture.h"
#include "audio/PCMStreamConverter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <numbers>
#include <vector>

using vexa::AudioCapture;
using vexa::PCMFormat;
using vexa::PCMStreamConverter;

namespace {

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::vector<float> stereoSine(std::size_t frames, std::size_t offset = 0)
{
    std::vector<float> samples(frames * 2);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const auto value = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(frame + offset) / 48000));
        samples[2 * frame] = value;
        samples[2 * frame + 1] = value;
    }
    return samples;
}

void BM_PCMStreamConverter(benchmark::State& state)
{
    constexpr std::size_t bufferFrames = 4096;
    // One second of audio, fed buffer by buffer as capture delivers it.
    std::vector<std::vector<float>> buffers;
    for (std::size_t index = 0; index < 12; ++index) {
        buffers.push_back(stereoSine(bufferFrames, index * bufferFrames));
    }
    PCMStreamConverter converter;
    std::size_t frames = 0;
    std::size_t next = 0;
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state) {
        auto out = converter.convert(PCMFormat{48000, 2}, buffers[next]);
        benchmark::DoNotOptimize(out);
        next = (next + 1) % buffers.size();
        frames += bufferFrames;
    }
    const double cpu = threadCpuSeconds() - cpuStart;
    state.counters["x_realtime"] = static_cast<double>(frames) / 48000.0 / cpu;
}
BENCHMARK(BM_PCMStreamConverter);

// --- baseline: the sound server converting for parec -------------------------------------------------

// CPU time of a process, all its threads, in nanosecond resolution: the scheduler's run times.
double processCpuSeconds(qint64 pid)
{
    double seconds = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly)) {
            seconds += schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
        }
    }
    return seconds;
}

// CPU seconds spent by the server and the capture (this process) while an `AudioCapture` of the
// chosen output "bench" records `seconds` of a played sine.
double captureCpu(const QString& server, const QString& rawFile, int seconds, qint64 serverPid)
{
    QProcess player;
    player.start(QStringLiteral("pacat"),
                 {QStringLiteral("--server=") + server, QStringLiteral("--playback"), QStringLiteral("--raw"),
                  QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                  QStringLiteral("-d"), QStringLiteral("bench"), rawFile});
    AudioCapture capture(AudioCapture::Source::system, QString(), QStringLiteral("bench"), {.server = server});
    capture.onPCM = [](const QByteArray& frame) { benchmark::DoNotOptimize(frame.constData()); };
    try {
        capture.startBlocking();
    } catch (const AudioCapture::Failure&) {
        return -1;
    }
    QThread::msleep(500);
    const double serverStart = processCpuSeconds(serverPid);
    const double ownStart = processCpuSeconds(QCoreApplication::applicationPid());
    QThread::sleep(static_cast<unsigned long>(seconds));
    const double cpu = processCpuSeconds(serverPid) - serverStart +
                       processCpuSeconds(QCoreApplication::applicationPid()) - ownStart;
    capture.stopBlocking();
    player.kill();
    player.waitForFinished();
    return cpu;
}

// CPU seconds spent by the server and parec while parec records `seconds` of a played sine from the
// sink's monitor in the given format.
double recordingCpu(const QString& server, const QStringList& formatArguments, const QString& rawFile, int seconds,
                    qint64 serverPid)
{
    QProcess player;
    player.start(QStringLiteral("pacat"),
                 {QStringLiteral("--server=") + server, QStringLiteral("--playback"), QStringLiteral("--raw"),
                  QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                  QStringLiteral("-d"), QStringLiteral("bench"), rawFile});
    QProcess recorder;
    recorder.setStandardOutputFile(QProcess::nullDevice());
    recorder.start(QStringLiteral("parec"), QStringList{QStringLiteral("--server=") + server, QStringLiteral("--raw"),
                                                        QStringLiteral("-d"), QStringLiteral("bench.monitor")} +
                                                formatArguments);
    if (!player.waitForStarted() || !recorder.waitForStarted()) {
        return -1;
    }
    QThread::msleep(500); // let both streams settle
    const double serverStart = processCpuSeconds(serverPid);
    const double recorderStart = processCpuSeconds(recorder.processId());
    QThread::sleep(static_cast<unsigned long>(seconds));
    const double cpu =
        processCpuSeconds(serverPid) - serverStart + processCpuSeconds(recorder.processId()) - recorderStart;
    recorder.kill();
    player.kill();
    recorder.waitForFinished();
    player.waitForFinished();
    return cpu;
}

void BM_ServerConversionForParec(benchmark::State& state)
{
    constexpr int seconds = 20;
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("sine.raw"));
    {
        QFile file(raw);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the signal file");
            return;
        }
        const auto samples = stereoSine(48000 * (2 * seconds + 4));
        file.write(reinterpret_cast<const char*>(samples.data()), static_cast<qint64>(samples.size() * sizeof(float)));
    }
    const QString socket = dir.filePath(QStringLiteral("native"));
    const QString server = QStringLiteral("unix:") + socket;
    QProcess daemon;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), dir.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    environment.remove(QStringLiteral("PULSE_SERVER"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    daemon.setProcessEnvironment(environment);
    daemon.start(QStringLiteral("pulseaudio"),
                 {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
                  QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=error"),
                  QStringLiteral("--load=module-native-protocol-unix socket=") + socket,
                  QStringLiteral("--load=module-null-sink sink_name=bench format=float32le rate=48000 channels=2")});
    if (!daemon.waitForStarted()) {
        state.SkipWithError("pulseaudio did not start");
        return;
    }
    QThread::sleep(1);

    double converting = 0;
    double native = 0;
    double capturing = 0;
    for (auto _ : state) {
        capturing = captureCpu(server, raw, seconds, daemon.processId());
        converting = recordingCpu(server,
                                  {QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"),
                                   QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10")},
                                  raw, seconds, daemon.processId());
        native = recordingCpu(
            server,
            {QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"), QStringLiteral("--channels=2")}, raw,
            seconds, daemon.processId());
    }
    daemon.kill();
    daemon.waitForFinished();
    // Recording in the sink's own format moves six times the bytes, so the difference between the two
    // is no measure of the conversion alone; the whole cost of the converting recording is the
    // baseline (an upper bound of the server's conversion cost), the other one is for reference.
    state.counters["cpu_capture_s"] = capturing;
    state.counters["capture_vs_parec"] = converting > 0 ? capturing / converting : 0;
    state.counters["cpu_converting_s"] = converting;
    state.counters["cpu_native_s"] = native;
    state.counters["x_realtime"] = converting > 0 ? seconds / converting : 0;
}
BENCHMARK(BM_ServerConversionForParec)->Iterations(1)->Unit(benchmark::kSecond);

// --- continuity and latency against a plain client --------------------------------------------------

int secondsFrom(const char* variable, int fallback)
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue(variable, &ok);
    return ok && seconds > 0 ? seconds : fallback;
}

vexa::test::SoundServer benchServer(benchmark::State& state)
{
    return state.range(0) == 0 ? vexa::test::pulseAudioServer() : vexa::test::pipeWireServer();
}

struct Breaks {
    double zeroSamples = 0;
    double breaks = 0;
};

// Inserted zeros and breaks in a recording of known tones, from a frame after it first carries them.
Breaks breaksOf(const std::vector<std::int16_t>& samples, const std::vector<std::pair<double, double>>& tones)
{
    double smallest = 1;
    std::vector<double> frequencies;
    for (const auto& [frequency, amplitude] : tones) {
        frequencies.push_back(frequency);
        smallest = std::min(smallest, amplitude);
    }
    const std::size_t from = std::min(samples.size(), vexa::test::firstLoudSample(samples, 0.9 * smallest) + 3200);
    const std::span<const std::int16_t> heard(samples.data() + from, samples.size() - from);
    const auto found = vexa::test::sineContinuity(heard, frequencies, 16000, 0.2 * smallest * 32768);
    return {static_cast<double>(found.zeroSamples), static_cast<double>(found.zeroRuns + found.discontinuities)};
}

void BM_ContinuityAgainstPlainClient(benchmark::State& state)
{
    const vexa::test::SoundServer server = benchServer(state);
    const int seconds = secondsFrom("VEXA_BENCH_CONTINUITY_SECONDS", 60);
    const std::pair<double, double> micTone{1000, 0.5};
    const std::pair<double, double> sysTone{600, 0.4};
    for (auto _ : state) {
        vexa::test::SignalPlayer mic(QStringLiteral("mic-feed"), micTone.first, micTone.second, server.address,
                                     vexa::test::SignalPlayer::steadyBuffer);
        vexa::test::SignalPlayer speakers(QStringLiteral("speakers"), sysTone.first, sysTone.second, server.address,
                                          vexa::test::SignalPlayer::steadyBuffer);
        vexa::test::ReferenceRecorder micPlain(QStringLiteral("mic"), server.address);
        vexa::test::ReferenceRecorder sysPlain(QStringLiteral("speakers.monitor"), server.address);
        const AudioCapture::Source sources[] = {AudioCapture::Source::microphone, AudioCapture::Source::system,
                                                AudioCapture::Source::both};
        std::vector<std::unique_ptr<AudioCapture>> captures;
        std::vector<std::unique_ptr<vexa::test::CaptureRecorder>> recorders;
        for (AudioCapture::Source source : sources) {
            captures.push_back(
                std::make_unique<AudioCapture>(source, QString(), QString(), AudioCapture::Options{.server = server.address}));
            recorders.push_back(std::make_unique<vexa::test::CaptureRecorder>());
            recorders.back()->attach(*captures.back());
            captures.back()->startBlocking();
        }
        QThread::sleep(static_cast<unsigned long>(seconds));
        for (auto& capture : captures) {
            capture->stopBlocking();
        }
        micPlain.stop();
        sysPlain.stop();
        const double perMinute = 60.0 / seconds;
        const std::vector<std::pair<double, double>> toneSets[] = {
            {micTone}, {sysTone}, {{micTone.first, micTone.second / 2}, {sysTone.first, sysTone.second / 2}}};
        const char* names[] = {"mic", "sys", "both"};
        for (std::size_t index = 0; index < 3; ++index) {
            const Breaks ours = breaksOf(recorders[index]->pacedSamples(), toneSets[index]);
            state.counters[std::string("zeros_min_") + names[index]] = ours.zeroSamples * perMinute;
            state.counters[std::string("breaks_min_") + names[index]] = ours.breaks * perMinute;
        }
        const Breaks micBaseline = breaksOf(micPlain.samples(), {micTone});
        const Breaks sysBaseline = breaksOf(sysPlain.samples(), {sysTone});
        state.counters["parec_zeros_min_mic"] = micBaseline.zeroSamples * perMinute;
        state.counters["parec_breaks_min_mic"] = micBaseline.breaks * perMinute;
        state.counters["parec_zeros_min_sys"] = sysBaseline.zeroSamples * perMinute;
        state.counters["parec_breaks_min_sys"] = sysBaseline.breaks * perMinute;
    }
}
BENCHMARK(BM_ContinuityAgainstPlainClient)->Arg(0)->Arg(1)->ArgName("pipewire")->Iterations(1)->Unit(benchmark::kSecond);

void reportPercentiles(benchmark::State& state, std::vector<double> values, const std::string& prefix)
{
    if (values.empty()) {
        return;
    }
    std::sort(values.begin(), values.end());
    state.counters[prefix + "_p50_ms"] = values[values.size() / 2] * 1000;
    state.counters[prefix + "_p99_ms"] = values[std::min(values.size() - 1, values.size() * 99 / 100)] * 1000;
}

void BM_LatencyAgainstPlainClient(benchmark::State& state)
{
    const vexa::test::SoundServer server = benchServer(state);
    const int seconds = secondsFrom("VEXA_BENCH_LATENCY_SECONDS", 60);
    for (auto _ : state) {
        AudioCapture capture(AudioCapture::Source::system, QString(), QString(), {.server = server.address});
        vexa::test::CaptureRecorder recorder;
        recorder.attach(capture);
        capture.startBlocking();
        vexa::test::ReferenceRecorder plain(QStringLiteral("speakers.monitor"), server.address);
        std::vector<double> onsets;
        {
            vexa::test::BurstPlayer player(QStringLiteral("speakers"), server.address);
            QThread::sleep(static_cast<unsigned long>(seconds));
            onsets = player.onsets();
        }
        capture.stopBlocking();
        plain.stop();

        // Each burst: the first frame (or plain sample) after its onset that is loud.
        std::vector<double> ours;
        std::vector<double> baseline;
        const auto frames = recorder.frames();
        const auto& samples = plain.samples();
        std::size_t sample = 0;
        for (double onset : onsets) {
            for (const auto& frame : frames) {
                if (!frame.duringStop && frame.at > onset && vexa::test::peakLevel(vexa::test::samplesOf(frame.bytes)) > 0.25) {
                    if (frame.at - onset < 0.5) {
                        ours.push_back(frame.at - onset);
                    }
                    break;
                }
            }
            while (sample < samples.size() && plain.arrivedAt(sample) < onset) {
                ++sample;
            }
            while (sample < samples.size() && std::abs(samples[sample]) < 8192) {
                ++sample;
            }
            if (sample < samples.size() && plain.arrivedAt(sample) - onset < 0.5) {
                baseline.push_back(plain.arrivedAt(sample) - onset);
            }
            // Past this burst's loud part.
            sample += 640;
        }
        state.counters["bursts"] = static_cast<double>(onsets.size());
        reportPercentiles(state, ours, "capture");
        reportPercentiles(state, baseline, "parec");
    }
}
BENCHMARK(BM_LatencyAgainstPlainClient)->Arg(0)->Arg(1)->ArgName("pipewire")->Iterations(1)->Unit(benchmark::kSecond);

// --- pacing ----------------------------------------------------------------------------------------

int pacingSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("VEXA_BENCH_PACING_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 60;
}

// Lateness of each time against the ideal grid of `interval`, anchored at the most punctual call.
void reportLateness(benchmark::State& state, const std::vector<double>& times, double interval)
{
    if (times.size() < 2) {
        state.SkipWithError("no calls");
        return;
    }
    double origin = times.front();
    for (std::size_t index = 0; index < times.size(); ++index) {
        origin = std::min(origin, times[index] - interval * static_cast<double>(index));
    }
    std::vector<double> lateness;
    for (std::size_t index = 0; index < times.size(); ++index) {
        lateness.push_back((times[index] - origin - interval * static_cast<double>(index)) * 1000);
    }
    std::sort(lateness.begin(), lateness.end());
    const auto percentile = [&](double p) {
        return lateness[std::min(lateness.size() - 1,
                                 static_cast<std::size_t>(p * static_cast<double>(lateness.size())))];
    };
    state.counters["calls"] = static_cast<double>(times.size());
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p99_ms"] = percentile(0.99);
    state.counters["max_ms"] = lateness.back();
}

void BM_CapturePacingBothSources(benchmark::State& state)
{
    std::vector<double> times;
    std::mutex lock;
    for (auto _ : state) {
        AudioCapture capture(AudioCapture::Source::both, QString(), QString());
        // The flush at stop emits its frames at once, off the grid; only paced frames count.
        bool paced = true;
        capture.onPCM = [&](const QByteArray&) {
            std::lock_guard guard(lock);
            if (paced) {
                times.push_back(vexa::systemUptime());
            }
        };
        try {
            capture.startBlocking();
        } catch (const AudioCapture::Failure& failure) {
            state.SkipWithError(failure.what());
            return;
        }
        QThread::sleep(static_cast<unsigned long>(pacingSeconds()));
        {
            std::lock_guard guard(lock);
            paced = false;
        }
        capture.stopBlocking();
    }
    reportLateness(state, times, 0.1);
}
BENCHMARK(BM_CapturePacingBothSources)->Iterations(1)->Unit(benchmark::kSecond);

void BM_BareTimerPacing(benchmark::State& state)
{
    std::vector<double> times;
    std::mutex lock;
    for (auto _ : state) {
        QThread thread;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(100);
        timer.moveToThread(&thread);
        QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
            std::lock_guard guard(lock);
            times.push_back(vexa::systemUptime());
        });
        thread.start(QThread::HighPriority);
        QMetaObject::invokeMethod(
            &timer, [&timer] { timer.start(); }, Qt::BlockingQueuedConnection);
        QThread::sleep(static_cast<unsigned long>(pacingSeconds()));
        QMetaObject::invokeMethod(
            &timer, [&timer] { timer.stop(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    reportLateness(state, times, 0.1);
}
BENCHMARK(BM_BareTimerPacing)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
