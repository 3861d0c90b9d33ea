#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <memory>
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

// A PulseAudio daemon of the test's own, for faults that must not touch the shared daemon. By default
// it has one null sink "speakers" (and so only that sink's monitor as a source).
class PrivatePulseServer {
public:
    explicit PrivatePulseServer(const QStringList& modules = {QStringLiteral("module-null-sink sink_name=speakers")});
    ~PrivatePulseServer();
    QString server() const { return server_; }
    bool running() const { return process_.state() == QProcess::Running; }
    void kill();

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
