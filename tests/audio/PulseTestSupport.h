#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

namespace vexa::test {

// Runs pactl against `server` (empty: the test environment's daemon) and returns its trimmed output.
// A failing command fails the current test.
QString pactl(const QStringList& arguments, const QString& server = {});

// A module loaded for the duration of a test; unloaded (and so its devices removed) when destroyed.
class LoadedModule {
public:
    LoadedModule(const QString& module, const QStringList& arguments, const QString& server = {});
    ~LoadedModule();
    void unload();
    QString index() const { return index_; }

private:
    QString index_;
    QString server_;
};

// A sound server the capture tests run on: the test environment's PulseAudio daemon, or PipeWire's
// PulseAudio server (VEXA_TEST_PIPEWIRE_PULSE_SERVER). Both have a default sink "speakers" and a
// default source "mic" that records what is played into "mic-feed".
struct SoundServer {
    const char* name;
    // Empty: the server the environment names (PULSE_SERVER).
    QString address;
};
SoundServer pulseAudioServer();
// Fails the current test when the test environment has no PipeWire.
SoundServer pipeWireServer();

// A null source with a description, for device listing tests.
std::unique_ptr<LoadedModule> nullSource(const QString& name, const QString& description);
// A null sink with a description.
std::unique_ptr<LoadedModule> nullSink(const QString& name, const QString& description, const QString& server = {});
// A null sink "<name>-feed" and a source `name` that records what is played into it.
struct FedSource {
    std::unique_ptr<LoadedModule> sink;
    std::unique_ptr<LoadedModule> source;
};
FedSource fedSource(const QString& name, const QString& description);

// Puts the server's default sink and source back as they were when it was created.
class ServerDefaultsGuard {
public:
    explicit ServerDefaultsGuard(const QString& server = {});
    ~ServerDefaultsGuard();

private:
    QString server_;
    QString sink_;
    QString source_;
};

// Plays a sine into a sink from a thread of its own, at real-time pace, until destroyed. The signal is
// 48 kHz stereo 16-bit with the same sample on both channels. The server holds `buffer` of it ahead
// of the sink: a longer buffer keeps the sine continuous on a loaded machine, a shorter one lets a
// change reach the sink sooner.
class SignalPlayer {
public:
    static constexpr double shortBuffer = 0.05;
    static constexpr double steadyBuffer = 0.5;

    SignalPlayer(const QString& sink, double frequency, double amplitude, const QString& server = {},
                 double buffer = shortBuffer);
    ~SignalPlayer();
    void stop();
    // Whether the connection and every write succeeded so far.
    bool ok() const { return ok_; }

private:
    void run(QString sink, QString server, double buffer);

    double frequency_;
    double amplitude_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ok_{true};
    std::atomic<bool> connected_{false};
    std::thread thread_;
};

// Records one source the plain way, as `parec --latency-msec=10 --rate=16000 --channels=1` does (the
// server converts), from a thread of its own until stopped: what any client of the server gets, to
// tell breaks the server puts into the sound from breaks of the capture's own. Every sample comes
// with the uptime at which it arrived.
class ReferenceRecorder {
public:
    // Called on the recorder's thread with every piece read (10 ms) and the uptime of its arrival.
    using ReadHandler = std::function<void(std::span<const std::int16_t> samples, double at)>;

    ReferenceRecorder(const QString& source, const QString& server = {}, ReadHandler onRead = {});
    ~ReferenceRecorder();
    void stop();
    bool ok() const { return ok_; }
    // After `stop`: the samples and, for each, when it arrived.
    const std::vector<std::int16_t>& samples() const { return samples_; }
    double arrivedAt(std::size_t sample) const;
    // When the server fell behind real time: the audio that had arrived by then was more than `behind`
    // seconds short of the time that had passed, compared with the best of the two seconds before.
    // A client that plays the sound at its real pace must fill such a stretch with something.
    std::vector<double> stalls(double behind) const;

private:
    void run(QString source, QString server);

    ReadHandler onRead_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ok_{true};
    std::atomic<bool> connected_{false};
    std::vector<std::int16_t> samples_;
    // (samples received so far, uptime) after every read.
    std::vector<std::pair<std::size_t, double>> reads_;
    std::thread thread_;
};

// A PulseAudio daemon of the test's own, for faults that must not touch the shared daemon. By default
// it has one null sink "speakers" (and so only that sink's monitor as a source).
class PrivatePulseServer {
public:
    explicit PrivatePulseServer(const QStringList& modules = {QStringLiteral("module-null-sink sink_name=speakers")});
    ~PrivatePulseServer();
    QString server() const { return server_; }
    bool running() const { return process_.state() == QProcess::Running; }
    void kill();
    // Stops and continues the daemon (SIGSTOP, SIGCONT): a server that hangs.
    void suspend();
    void resume();

private:
    QTemporaryDir dir_;
    QProcess process_;
    QString server_;
};

// --- looking at frames ---

std::vector<std::int16_t> samplesOf(const QByteArray& frame);
std::vector<std::int16_t> samplesOf(const std::vector<QByteArray>& frames);
// Largest magnitude as a fraction of full scale.
double peakLevel(const std::vector<std::int16_t>& samples);
// Frequency estimated from the rising zero crossings.
double zeroCrossingFrequency(const std::vector<std::int16_t>& samples, double sampleRate);
// The largest step between neighbouring samples.
int largestStep(const std::vector<std::int16_t>& samples);

} // namespace vexa::test
