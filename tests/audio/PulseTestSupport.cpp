/*
 * Helpers for audio tests that run against PulseAudio-protocol servers: pactl wrappers load and
 * unload modules and save and restore defaults, two classes play a sine into a sink or record a
 * source with arrival times, a private daemon can be started, frozen and killed, and small
 * functions measure 16-bit samples. The pactl wrapper goes through runPactl and fails the test on
 * error, while the private daemon's start-up polls runPactl quietly. SignalPlayer and
 * ReferenceRecorder share atomics with their threads: constructors wait until connected_ is set or
 * ok_ drops, and stop() sets stop_ and joins, so recorded data is read only after stop().
 */
#include "PulseTestSupport.h"

#include "audio/UptimeClock.h"

#include <QProcessEnvironment>
#include <QThread>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include <signal.h>

namespace vexa::test {

namespace {

// Prepending puts --server ahead of the subcommand; an empty server leaves the arguments alone, so
// pactl uses the environment's server.
QStringList withServer(QStringList arguments, const QString& server)
{
    if (!server.isEmpty()) {
        arguments.prepend(QStringLiteral("--server=") + server);
    }
    return arguments;
}

// A 30 s timeout, a crash and a nonzero exit all count as failure; `output` then gets stderr
// instead of stdout so the caller can say why. `output` may be null, as in the daemon's readiness
// poll.
bool runPactl(const QStringList& arguments, const QString& server, QString* output)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), withServer(arguments, server));
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (output) {
            *output = QString::fromUtf8(process.readAllStandardError());
        }
        return false;
    }
    if (output) {
        *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    return true;
}

} // namespace

// On failure the test gets a non-fatal failure and the caller gets an empty string, so it carries
// on with an empty index or device name.
QString pactl(const QStringList& arguments, const QString& server)
{
    QString output;
    if (!runPactl(arguments, server, &output)) {
        ADD_FAILURE() << "pactl " << arguments.join(QLatin1Char(' ')).toStdString()
                      << " failed: " << output.toStdString();
        return {};
    }
    return output;
}

// The index is what load-module prints; if loading failed it stays empty and unload() does
// nothing.
LoadedModule::LoadedModule(const QString& module, const QStringList& arguments, const QString& server) : server_(server)
{
    index_ = pactl(QStringList{QStringLiteral("load-module"), module} + arguments, server);
}

LoadedModule::~LoadedModule()
{
    unload();
}

// Clearing the index means an explicit unload() followed by the destructor sends unload-module
// only once.
void LoadedModule::unload()
{
    if (!index_.isEmpty()) {
        pactl({QStringLiteral("unload-module"), index_}, server_);
        index_.clear();
    }
}

SoundServer pulseAudioServer()
{
    return {"PulseAudio", QString()};
}

// When the variable is unset the test fails, yet the empty address still returned makes later
// helpers use the environment's own server.
SoundServer pipeWireServer()
{
    const QString address = qEnvironmentVariable("VEXA_TEST_PIPEWIRE_PULSE_SERVER");
    if (address.isEmpty()) {
        ADD_FAILURE() << "VEXA_TEST_PIPEWIRE_PULSE_SERVER is not set: run the tests inside scripts/test-env";
    }
    return {"PipeWire", address};
}

// The description is quoted so that one containing spaces stays a single property value.
std::unique_ptr<LoadedModule> nullSink(const QString& name, const QString& description, const QString& server)
{
    return std::make_unique<LoadedModule>(
        QStringLiteral("module-null-sink"),
        QStringList{QStringLiteral("sink_name=") + name,
                    QStringLiteral("sink_properties='device.description=\"%1\"'").arg(description)},
        server);
}

// No server parameter: always loaded on the environment's server.
std::unique_ptr<LoadedModule> nullSource(const QString& name, const QString& description)
{
    return std::make_unique<LoadedModule>(
        QStringLiteral("module-null-source"),
        QStringList{QStringLiteral("source_name=") + name, QStringLiteral("description='%1'").arg(description)});
}

// The sink is loaded first because the remap source's master is its monitor; whatever is played
// into "<name>-feed" then comes out of source `name`.
FedSource fedSource(const QString& name, const QString& description)
{
    FedSource fed;
    fed.sink = nullSink(name + QStringLiteral("-feed"), description + QStringLiteral(" feed"));
    fed.source = std::make_unique<LoadedModule>(
        QStringLiteral("module-remap-source"),
        QStringList{QStringLiteral("source_name=") + name, QStringLiteral("master=%1-feed.monitor").arg(name),
                    QStringLiteral("source_properties='device.description=\"%1\"'").arg(description)});
    return fed;
}

// Members initialise in declaration order, server_ first, so both queries go to the given server.
ServerDefaultsGuard::ServerDefaultsGuard(const QString& server)
    : server_(server), sink_(pactl({QStringLiteral("get-default-sink")}, server)),
      source_(pactl({QStringLiteral("get-default-source")}, server))
{
}

// If a query failed in the constructor the saved name is empty, and restoring it fails the test
// here as well.
ServerDefaultsGuard::~ServerDefaultsGuard()
{
    pactl({QStringLiteral("set-default-sink"), sink_}, server_);
    pactl({QStringLiteral("set-default-source"), source_}, server_);
}

// If the thread cannot connect, ok_ drops and the constructor returns instead of waiting forever.
SignalPlayer::SignalPlayer(const QString& sink, double frequency, double amplitude, const QString& server,
                           double buffer)
    : frequency_(frequency), amplitude_(amplitude)
{
    thread_ = std::thread([this, sink, server, buffer] { run(sink, server, buffer); });
    // Playback has begun once the stream is connected; the tests measure from then on.
    while (!connected_ && ok_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

SignalPlayer::~SignalPlayer()
{
    stop();
}

// The loop checks stop_ only between chunks, so joining waits for the write in progress; a second
// call finds the thread unjoinable and returns.
void SignalPlayer::stop()
{
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SignalPlayer::run(QString sink, QString server, double buffer)
{
    constexpr int rate = 48000;
    // 480 frames, 10 ms of audio per write.
    constexpr int chunkFrames = rate / 100;
    pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 2};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // Only tlength is set; -1 leaves the rest to the server. With buffer 0.05: 0.05 s × 48000 × 4
    // bytes per frame = 9600 bytes.
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(buffer * 1e6), &spec));
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    const QByteArray serverName = server.toUtf8();
    const QByteArray sinkName = sink.toUtf8();
    pa_simple* stream =
        pa_simple_new(server.isEmpty() ? nullptr : serverName.constData(), "vexa-test", PA_STREAM_PLAYBACK,
                      sinkName.constData(), "signal", &spec, nullptr, &attributes, &error);
    if (!stream) {
        ok_ = false;
        return;
    }
    connected_ = true;
    std::vector<std::int16_t> chunk(chunkFrames * 2);
    // `position` runs on across chunks, so the sine has no phase jump between writes.
    std::int64_t position = 0;
    while (!stop_) {
        for (int frame = 0; frame < chunkFrames; ++frame, ++position) {
            const double value = amplitude_ * 32767.0 *
                                 std::sin(2 * std::numbers::pi * frequency_ * static_cast<double>(position) / rate);
            // Amplitude 1 gives at most 32767, within int16.
            chunk[2 * frame] = chunk[2 * frame + 1] = static_cast<std::int16_t>(std::lround(value));
        }
        // Blocks until the server wants more: the sink's clock paces the player.
        if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(std::int16_t), &error) < 0) {
            ok_ = false;
            break;
        }
    }
    pa_simple_free(stream);
}

ReferenceRecorder::ReferenceRecorder(const QString& source, const QString& server, ReadHandler onRead)
    : onRead_(std::move(onRead))
{
    thread_ = std::thread([this, source, server] { run(source, server); });
    while (!connected_ && ok_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ReferenceRecorder::~ReferenceRecorder()
{
    stop();
}

void ReferenceRecorder::stop()
{
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

// reads_ holds running sample totals in rising order, so upper_bound finds the first read whose
// total exceeds the 0-based index, the read that delivered it. With (160, t1), (320, t2): sample
// 159 gives t1, 160 gives t2. Past the end the last read's time is used, and 0 with no reads.
double ReferenceRecorder::arrivedAt(std::size_t sample) const
{
    const auto read = std::upper_bound(reads_.begin(), reads_.end(), sample,
                                       [](std::size_t index, const auto& entry) { return index < entry.first; });
    return read == reads_.end() ? (reads_.empty() ? 0 : reads_.back().second) : read->second;
}

// A read's lag is its arrival uptime minus the audio received so far in seconds. Each read is
// compared with the smallest lag among itself and earlier reads within the two seconds before it.
// Example: at 10.0 s with 8.0 s of audio the lag is 2.0; if the best nearby is 1.9 and `behind` is
// 0.05, 10.0 is reported. The work grows with reads times reads in two seconds.
std::vector<double> ReferenceRecorder::stalls(double behind) const
{
    std::vector<double> times;
    for (std::size_t read = 0; read < reads_.size(); ++read) {
        const auto lag = [&](std::size_t index) {
            return reads_[index].second - static_cast<double>(reads_[index].first) / 16000.0;
        };
        double best = lag(read);
        // `earlier-- > 0` counts down from read - 1 to 0 without wrapping below zero.
        for (std::size_t earlier = read; earlier-- > 0 && reads_[earlier].second > reads_[read].second - 2;) {
            best = std::min(best, lag(earlier));
        }
        if (lag(read) - best > behind) {
            times.push_back(reads_[read].second);
        }
    }
    return times;
}

void ReferenceRecorder::run(QString source, QString server)
{
    pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // 10 ms at 16 kHz mono 16-bit is 320 bytes, matching the 160-sample reads below.
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
    int error = 0;
    const QByteArray serverName = server.toUtf8();
    const QByteArray sourceName = source.toUtf8();
    pa_simple* stream =
        pa_simple_new(server.isEmpty() ? nullptr : serverName.constData(), "vexa-test", PA_STREAM_RECORD,
                      sourceName.constData(), "reference", &spec, nullptr, &attributes, &error);
    if (!stream) {
        ok_ = false;
        return;
    }
    connected_ = true;
    std::vector<std::int16_t> chunk(160);
    while (!stop_) {
        if (pa_simple_read(stream, chunk.data(), chunk.size() * sizeof(std::int16_t), &error) < 0) {
            ok_ = false;
            break;
        }
        // Taken as the blocking read returns, so it is when the piece's last sample arrived.
        const double at = systemUptime();
        // samples_ and reads_ grow on this thread without a lock, which is why they are read only
        // after stop().
        samples_.insert(samples_.end(), chunk.begin(), chunk.end());
        reads_.emplace_back(samples_.size(), at);
        if (onRead_) {
            onRead_(chunk, at);
        }
    }
    pa_simple_free(stream);
}

// The daemon's HOME and runtime paths point into its own temporary directory, so its socket and
// state stay apart from the shared daemon's; PULSE_SERVER is removed so nothing in it is sent to
// another server.
PrivatePulseServer::PrivatePulseServer(const QStringList& modules)
{
    const QString root = dir_.path();
    const QString socket = root + QStringLiteral("/native");
    server_ = QStringLiteral("unix:") + socket;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root);
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), root + QStringLiteral("/pulse"));
    environment.remove(QStringLiteral("PULSE_SERVER"));
    // The shared daemon already holds the session bus name; this one needs no bus at all.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // An exit idle time of -1 keeps it alive with no clients; -n skips the default script, so only
    // the socket module and `modules` load.
    QStringList arguments{QStringLiteral("--daemonize=no"),
                          QStringLiteral("--exit-idle-time=-1"),
                          QStringLiteral("-n"),
                          QStringLiteral("--disallow-exit"),
                          QStringLiteral("--use-pid-file=no"),
                          QStringLiteral("--log-level=error"),
                          QStringLiteral("--load=module-native-protocol-unix socket=") + socket};
    for (const QString& module : modules) {
        arguments << QStringLiteral("--load=") + module;
    }
    process_.start(QStringLiteral("pulseaudio"), arguments);
    // Up to 100 polls 100 ms apart, plus each pactl's own time. If none succeeds the test fails,
    // but the object stays usable and running() tells whether the process lives.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (runPactl({QStringLiteral("info")}, server_, nullptr)) {
            return;
        }
        QThread::msleep(100);
    }
    ADD_FAILURE() << "the private PulseAudio daemon did not start";
}

PrivatePulseServer::~PrivatePulseServer()
{
    kill();
}

// While stopped the process keeps its socket but answers nothing until resume().
void PrivatePulseServer::suspend()
{
    ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP);
}

void PrivatePulseServer::resume()
{
    ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
}

// Does nothing once the process has ended, so kill() followed by the destructor is harmless.
void PrivatePulseServer::kill()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

// Little-endian byte pairs: 0x00, 0x80 gives 0x8000, which is -32768. A trailing odd byte is
// dropped.
std::vector<std::int16_t> samplesOf(const QByteArray& frame)
{
    std::vector<std::int16_t> samples;
    samples.reserve(static_cast<std::size_t>(frame.size() / 2));
    const auto* bytes = reinterpret_cast<const unsigned char*>(frame.constData());
    for (qsizetype index = 0; index + 1 < frame.size(); index += 2) {
        samples.push_back(
            static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[index] | (bytes[index + 1] << 8))));
    }
    return samples;
}

std::vector<std::int16_t> samplesOf(const std::vector<QByteArray>& frames)
{
    std::vector<std::int16_t> samples;
    for (const QByteArray& frame : frames) {
        const auto more = samplesOf(frame);
        samples.insert(samples.end(), more.begin(), more.end());
    }
    return samples;
}

// Divides by 32768, so -32768 reads as 1.0 and 32767 as slightly less.
double peakLevel(const std::vector<std::int16_t>& samples)
{
    int peak = 0;
    for (std::int16_t sample : samples) {
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    return peak / 32768.0;
}

// Counts rising crossings (negative, then zero or more) and spreads crossings - 1 periods over the
// samples between the first and the last. A 440 Hz sine at 16000 Hz has 441 crossings about 16000
// samples apart, giving 440. Fewer than two crossings return 0.
double zeroCrossingFrequency(const std::vector<std::int16_t>& samples, double sampleRate)
{
    std::size_t first = 0;
    std::size_t last = 0;
    int crossings = 0;
    for (std::size_t index = 1; index < samples.size(); ++index) {
        if (samples[index - 1] < 0 && samples[index] >= 0) {
            if (crossings == 0) {
                first = index;
            }
            last = index;
            ++crossings;
        }
    }
    if (crossings < 2) {
        return 0;
    }
    return (crossings - 1) * sampleRate / static_cast<double>(last - first);
}

// The difference is taken in int, so a jump from -32768 to 32767 counts as 65535 without
// overflowing int16.
int largestStep(const std::vector<std::int16_t>& samples)
{
    int step = 0;
    for (std::size_t index = 1; index < samples.size(); ++index) {
        step = std::max(step, std::abs(samples[index] - samples[index - 1]));
    }
    return step;
}

} // namespace vexa::test
