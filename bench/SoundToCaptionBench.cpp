// From a sound reaching the speakers to its caption on the screen, as a user at the desk sees it.
//
// The application's real window (VexaSubtitleApp: signed in, a live session on the system sound) runs
// on the test environment's X desktop (Xvfb + openbox) and captures from its sound server. The
// captioning peer runs on loopback on a thread of its own and answers at once: the first loud frame
// after a quiet one gets a caption line, alternately a long and a short one. Tone bursts are played
// into "speakers" at uneven intervals (`BurstPlayer`), and a poller on a thread of its own reads the
// caption line's pixels back from the X server about every millisecond. Per burst: from the moment
// it reaches the sink to the first picture that shows its caption, p50/p95/p99/max in milliseconds,
// and the two halves of the path: sink → peer ("to_peer": the sound server, the capture and its
// framing, the hop to the GUI thread and the socket) and the peer's answer → pixels ("to_pixels":
// receive, apply, lay out and paint). Beside them, how late the frames reach the peer against an even
// 100 ms grid ("frames_late": pacing, waits for a late source, the hop to the GUI thread and the socket).
//
// Baseline, in the same run, window and session: the peer answers when a plain client that records the
// same monitor the way `parec --latency-msec=10 --rate=16000 --channels=1` does hears the burst — the
// same path without the capture. The two take turns in blocks, and the plain client only records
// during its own blocks (a second low-latency client on a monitor changes what the server does for
// every client). Ratios: ours / plain.
//
// Run it inside scripts/test-env (sound servers, X desktop, keyring). VEXA_BENCH_LATENCY_SECONDS
// (default 60) seconds per side. With the argument pipewire:1 the capture, the player and the plain
// client use PipeWire's PulseAudio server instead. With load_percent:50 every core is kept half busy
// meanwhile (one stress-ng worker per core at 50%, ended with the run and by its own time-out): the
// moderate load of a desktop with a call and a browser open, at which sound to caption is held to
// 150 ms at p99 on PulseAudio and to the plain client's own path + 50 ms on PipeWire.
#include "BurstPlayer.h"
#include "PulseTestSupport.h"
#include "acceptance/XDesktop.h"
#include "app/VexaSubtitleApp.h"
#include "audio/UptimeClock.h"
#include "session/SubtitleModel.h"
#include "support/CpuLoad.h"
#include "support/LoopbackCaptionPeer.h"
#include "support/RunTask.h"
#include "ui/CaptionTimelineTextView.h"
#include "ui/CaptionView.h"
#include "ui/CaptionWorkspace.h"
#include "ui/ContentView.h"
#include "ui/ScrollingCaptionPane.h"

#include <QApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vexa {
namespace {

using test::LoopbackCaptionPeer;

// Seconds of each side's block before the other side takes its turn.
constexpr double blockSeconds = 15;
// Answers this soon after a block began are left out: a burst may have started in the other one.
constexpr double blockSettling = 1;
// A burst and the caption it brings are paired within this time.
constexpr double pairing = 0.5;
// The player places a burst's arrival at the sink from the latency the server reports, a few
// milliseconds either way; a plain client may hear it that much "before" it arrived.
constexpr double onsetUncertainty = 0.02;
// A frame (or a plain client's piece) is loud when its peak reaches this share of full scale.
constexpr double loudLevel = 0.5 * test::BurstPlayer::amplitude;
// A plain client's pieces of silence before a burst counts as new (10 ms each).
constexpr int quietPiecesBeforeBurst = 5;

int secondsFrom(const char* variable, int fallback)
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue(variable, &ok);
    return ok && seconds > 0 ? seconds : fallback;
}

bool loud(std::span<const std::int16_t> samples)
{
    return std::any_of(samples.begin(), samples.end(),
                       [](std::int16_t sample) { return std::abs(int(sample)) >= loudLevel * 32768; });
}

// Runs the event loop for `seconds`.
void runEvents(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(std::lround(seconds * 1000)), &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done`, or `patience` seconds, whichever comes first; true when `done`.
template <typename Predicate> bool runEventsUntil(Predicate done, double patience)
{
    const double until = systemUptime() + patience;
    while (!done() && systemUptime() < until) {
        runEvents(0.02);
    }
    return done();
}

// The peer on a thread of its own, so that it answers at once whatever the window's thread is doing;
// it lives on that thread and is reached only through `post` and `call`.
class PeerThread {
public:
    // Who makes the peer answer.
    enum class Trigger { nothing, frames, plainClient };

    struct Answer {
        Trigger trigger;
        // When the loud frame reached the peer, or the plain client read the loud piece.
        double heardAt;
        // When the answer was on its way.
        double answeredAt;
        bool longLine;
    };

    PeerThread()
    {
        thread_.start(QThread::HighPriority);
        context_.moveToThread(&thread_);
        call([this] {
            peer_ = std::make_unique<LoopbackCaptionPeer>();
            peer_->script.onAudio = [this](LoopbackCaptionPeer::Connection& connection, const QByteArray& frame) {
                const double at = systemUptime();
                const std::span samples(reinterpret_cast<const std::int16_t*>(frame.constData()),
                                        std::size_t(frame.size()) / 2);
                if (!loud(samples)) {
                    framesArmed_ = true;
                } else if (framesArmed_ && trigger_ == Trigger::frames) {
                    framesArmed_ = false;
                    answer(connection, Trigger::frames, at);
                }
            };
        });
    }
    ~PeerThread()
    {
        call([this] { peer_.reset(); });
        thread_.quit();
        thread_.wait();
    }

    QUrl origin()
    {
        QUrl url;
        call([&] { url = peer_->baseUrl(); });
        url.setPath(QString());
        return url;
    }
    void setTrigger(Trigger trigger) { trigger_ = trigger; }
    Trigger trigger() const { return trigger_; }
    // From any thread: the plain client heard a burst at `at`.
    void plainClientHeard(double at)
    {
        QMetaObject::invokeMethod(
            &context_,
            [this, at] {
                if (trigger_ == Trigger::plainClient && peer_->lastConnection()) {
                    answer(*peer_->lastConnection(), Trigger::plainClient, at);
                }
            },
            Qt::QueuedConnection);
    }
    // Sends a caption line now (on the peer's thread), as an answer to nothing: for the calibration.
    void sendLine(bool longLine)
    {
        call([this, longLine] {
            if (peer_->lastConnection()) {
                send(*peer_->lastConnection(), longLine);
            }
        });
    }
    std::vector<Answer> answers()
    {
        std::lock_guard guard(lock_);
        return answers_;
    }
    // When each audio frame of the session reached the peer, in seconds.
    std::vector<double> frameArrivals()
    {
        std::vector<double> seconds;
        call([&] {
            if (const LoopbackCaptionPeer::Connection* connection = peer_->lastConnection()) {
                for (const auto& time : connection->binaryTimes) {
                    seconds.push_back(std::chrono::duration<double>(time.time_since_epoch()).count());
                }
            }
        });
        return seconds;
    }

private:
    template <typename Work> void call(Work work)
    {
        QMetaObject::invokeMethod(&context_, work, Qt::BlockingQueuedConnection);
    }
    // One line, revised by every answer, so that the pane never scrolls: a long line of wide
    // letters and a short one take turns, and the pixels tell which is on the screen.
    void send(LoopbackCaptionPeer::Connection& connection, bool longLine)
    {
        const nlohmann::json line{{"type", "transcript"},
                                  {"sequence", 1},
                                  {"revision", ++revision_},
                                  {"text", longLine ? "MMMMMMMMMMMMMMMMMMMMMMMM" : "i"},
                                  {"final", false}};
        connection.sendText(QByteArray::fromStdString(line.dump()));
        connection.socket()->flush();
    }
    void answer(LoopbackCaptionPeer::Connection& connection, Trigger trigger, double heardAt)
    {
        longLine_ = !longLine_;
        send(connection, longLine_);
        std::lock_guard guard(lock_);
        answers_.push_back({trigger, heardAt, systemUptime(), longLine_});
    }

    QThread thread_;
    QObject context_;
    std::unique_ptr<LoopbackCaptionPeer> peer_;
    std::atomic<Trigger> trigger_{Trigger::nothing};
    // Peer thread only.
    bool framesArmed_ = true;
    bool longLine_ = false;
    qint64 revision_ = 0;
    std::mutex lock_;
    std::vector<Answer> answers_;
};

// Reads one area of the X screen over and over from a thread of its own and notes, for every
// picture, whether it shows the long caption line: more than `threshold` pixels differ from
// `shortLine`, the picture of the short one.
class CaptionPixels {
public:
    struct Picture {
        // The read was asked for at `askedAt` and answered by `seenAt`: the server took the
        // picture in between.
        double askedAt;
        double seenAt;
        bool longLine;
    };

    CaptionPixels(QString display, QRect area, QImage shortLine, int threshold)
        : thread_([this, display, area, shortLine = std::move(shortLine), threshold] {
              acceptance::XDesktop desktop(display);
              while (!stop_ && desktop.connected()) {
                  const double askedAt = systemUptime();
                  const QImage picture = desktop.capture(area);
                  const double seenAt = systemUptime();
                  std::lock_guard guard(lock_);
                  pictures_.push_back({askedAt, seenAt, differing(picture, shortLine) > threshold});
                  std::this_thread::sleep_for(std::chrono::microseconds(500));
              }
          })
    {
    }
    ~CaptionPixels()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<Picture> pictures()
    {
        std::lock_guard guard(lock_);
        return pictures_;
    }

    static int differing(const QImage& one, const QImage& other)
    {
        if (one.size() != other.size()) {
            return one.width() * one.height();
        }
        int count = 0;
        for (int y = 0; y < one.height(); ++y) {
            for (int x = 0; x < one.width(); ++x) {
                count += one.pixel(x, y) != other.pixel(x, y) ? 1 : 0;
            }
        }
        return count;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Picture> pictures_;
    std::thread thread_;
};

// The smallest rectangle holding every pixel in which the two pictures differ.
QRect differenceBounds(const QImage& one, const QImage& other)
{
    QRect bounds;
    for (int y = 0; y < std::min(one.height(), other.height()); ++y) {
        for (int x = 0; x < std::min(one.width(), other.width()); ++x) {
            if (one.pixel(x, y) != other.pixel(x, y)) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

struct Percentiles {
    double p50 = 0;
    double p95 = 0;
    double p99 = 0;
    double max = 0;
};

// Nearest rank, in milliseconds.
Percentiles percentiles(std::vector<double> seconds)
{
    if (seconds.empty()) {
        return {};
    }
    std::sort(seconds.begin(), seconds.end());
    const auto rank = [&](double fraction) {
        const auto index = std::size_t(std::ceil(fraction * double(seconds.size()))) - 1;
        return seconds[std::min(index, seconds.size() - 1)] * 1000;
    };
    return {rank(0.50), rank(0.95), rank(0.99), seconds.back() * 1000};
}

struct Measured {
    std::vector<double> total;
    std::vector<double> toPeer;
    std::vector<double> toPixels;
};

// Pairs every answer of one trigger with the burst it answered and the first picture showing it.
Measured measure(const std::vector<PeerThread::Answer>& answers, PeerThread::Trigger trigger,
                 const std::vector<double>& onsets, const std::vector<CaptionPixels::Picture>& pictures,
                 const std::vector<std::pair<double, PeerThread::Trigger>>& blocks)
{
    Measured measured;
    for (const PeerThread::Answer& answer : answers) {
        if (answer.trigger != trigger) {
            continue;
        }
        // Settled into its block.
        const auto block = std::find_if(blocks.rbegin(), blocks.rend(),
                                        [&](const auto& entry) { return entry.first <= answer.heardAt; });
        if (block == blocks.rend() || block->second != trigger || answer.heardAt - block->first < blockSettling) {
            continue;
        }
        // The burst: the latest to reach the sink before it was heard (give or take how well the
        // player knows when that was).
        const auto after = std::upper_bound(onsets.begin(), onsets.end(), answer.heardAt + onsetUncertainty);
        if (after == onsets.begin() || answer.heardAt - *(after - 1) > pairing) {
            continue;
        }
        const double onset = *(after - 1);
        // The first picture taken after the answer left that shows its line; the one before it must
        // still show the other line, or the measurement of this answer says nothing.
        const auto first = std::find_if(pictures.begin(), pictures.end(), [&](const CaptionPixels::Picture& picture) {
            return picture.askedAt >= answer.answeredAt;
        });
        if (first == pictures.begin() || first == pictures.end() || (first - 1)->longLine == answer.longLine) {
            continue;
        }
        const auto shown = std::find_if(first, pictures.end(), [&](const CaptionPixels::Picture& picture) {
            return picture.longLine == answer.longLine;
        });
        if (shown == pictures.end() || shown->seenAt - answer.answeredAt > pairing) {
            continue;
        }
        measured.total.push_back(shown->seenAt - onset);
        measured.toPeer.push_back(answer.heardAt - onset);
        measured.toPixels.push_back(shown->seenAt - answer.answeredAt);
    }
    return measured;
}

// How late each frame reached the peer against an even 100 ms grid, anchored at the most punctual
// one: the pacing, a wait for a late source, the hop to the GUI thread and the socket.
std::vector<double> frameLateness(const std::vector<double>& arrivals)
{
    constexpr double interval = 0.1;
    double origin = arrivals.empty() ? 0 : arrivals.front();
    for (std::size_t index = 0; index < arrivals.size(); ++index) {
        origin = std::min(origin, arrivals[index] - interval * double(index));
    }
    std::vector<double> lateness;
    for (std::size_t index = 0; index < arrivals.size(); ++index) {
        lateness.push_back(arrivals[index] - origin - interval * double(index));
    }
    return lateness;
}

void report(benchmark::State& state, const std::string& prefix, const Measured& measured)
{
    const Percentiles total = percentiles(measured.total);
    state.counters[prefix + "_bursts"] = double(measured.total.size());
    state.counters[prefix + "_p50_ms"] = total.p50;
    state.counters[prefix + "_p95_ms"] = total.p95;
    state.counters[prefix + "_p99_ms"] = total.p99;
    state.counters[prefix + "_max_ms"] = total.max;
    state.counters[prefix + "_to_peer_p50_ms"] = percentiles(measured.toPeer).p50;
    state.counters[prefix + "_to_peer_p99_ms"] = percentiles(measured.toPeer).p99;
    state.counters[prefix + "_to_pixels_p50_ms"] = percentiles(measured.toPixels).p50;
    state.counters[prefix + "_to_pixels_p99_ms"] = percentiles(measured.toPixels).p99;
}

// Where the caption line is on the screen and how to tell its two texts apart there.
struct CaptionArea {
    // In root coordinates; empty when the caption does not show.
    QRect area;
    // What the area shows with the short line.
    QImage shortLine;
    // A picture that differs from `shortLine` in more pixels than this shows the long line: half the
    // pixels in which the two differ.
    int threshold = 0;
};

// Finds the caption line: where the original pane's text changes between the long line and the
// short one, read back from the X server. Leaves the short line on the screen.
CaptionArea captionArea(acceptance::XDesktop& desktop, PeerThread& peer, const QWidget& textView)
{
    const QRect pane(textView.mapToGlobal(QPoint(0, 0)), textView.size());
    const auto settled = [&](bool longLine) {
        peer.sendLine(longLine);
        runEvents(0.5);
        return desktop.capture(pane);
    };
    const QImage longPicture = settled(true);
    const QImage shortPicture = settled(false);
    const QRect changed = differenceBounds(longPicture, shortPicture).adjusted(-2, -2, 2, 2) & shortPicture.rect();
    if (changed.isEmpty()) {
        return {};
    }
    const QImage shortLine = shortPicture.copy(changed);
    return {changed.translated(pane.topLeft()), shortLine,
            CaptionPixels::differing(longPicture.copy(changed), shortLine) / 2};
}

// Restores PULSE_SERVER when the benchmark ends, however it ends.
class EnvironmentServer {
public:
    explicit EnvironmentServer(const QString& server) : previous_(qgetenv("PULSE_SERVER"))
    {
        if (!server.isEmpty()) {
            qputenv("PULSE_SERVER", server.toUtf8());
        }
    }
    ~EnvironmentServer() { qputenv("PULSE_SERVER", previous_); }

private:
    QByteArray previous_;
};

void BM_SoundToCaptionPixels(benchmark::State& state)
{
    const bool pipeWire = state.range(0) == 1;
    const test::SoundServer server = pipeWire ? test::pipeWireServer() : test::pulseAudioServer();
    const QString display = qEnvironmentVariable("VEXA_TEST_X_DISPLAY");
    const double seconds = secondsFrom("VEXA_BENCH_LATENCY_SECONDS", 60);
    // The capture takes the server the environment names.
    const EnvironmentServer environmentServer(server.address);

    PeerThread peer;
    QTemporaryDir home;
    VexaSubtitleApp::Endpoints endpoints;
    endpoints.accountApiBase = peer.origin();
    endpoints.keyringService = QStringLiteral("com.vexasubtitle.bench.soundtocaption");
    auto application = std::make_unique<VexaSubtitleApp>(QStringList{QStringLiteral("bench_sound_to_caption")},
                                                         home.filePath(QStringLiteral("settings.json")), endpoints);
    bool startedUp = false;
    QObject::connect(application.get(), &VexaSubtitleApp::startupFinished, [&] { startedUp = true; });
    application->show();
    SubtitleModel& model = application->model();
    if (!runEventsUntil([&] { return startedUp; }, 30)) {
        state.SkipWithError("the application did not start up");
        return;
    }
    model.setSession(AccountSession{QStringLiteral("bench-token"), 4102444800, {}});
    model.setSource(SubtitleModel::Source::system);
    model.setTargets({QStringLiteral("en")});
    test::runTask(model.start());
    if (!model.active()) {
        state.SkipWithError("the live session did not start");
        return;
    }

    // Started once the session runs, so that only the measured part is loaded; it ends by itself
    // well after the run would.
    std::optional<test::CpuLoad> load;
    if (state.range(1) > 0) {
        load.emplace(1, static_cast<int>(state.range(1)), std::chrono::seconds(static_cast<long>(2 * seconds) + 120));
    }

    acceptance::XDesktop desktop(display);
    auto* content = static_cast<ContentView*>(static_cast<QMainWindow*>(application->window())->centralWidget());
    const CaptionArea caption =
        desktop.connected()
            ? captionArea(desktop, peer, *content->captionView()->workspace()->originalPane()->textView())
            : CaptionArea{};
    if (caption.area.isEmpty()) {
        test::runTask(model.stop());
        state.SkipWithError("no caption on the X desktop (VEXA_TEST_X_DISPLAY)");
        return;
    }

    std::vector<double> onsets;
    std::vector<CaptionPixels::Picture> pictures;
    std::vector<std::pair<double, PeerThread::Trigger>> blocks;
    for (auto _ : state) {
        CaptionPixels pixels(display, caption.area, caption.shortLine, caption.threshold);
        test::BurstPlayer player(QStringLiteral("speakers"), server.address);
        int quietPieces = 0;
        for (double ours = 0, plain = 0; ours < seconds || plain < seconds;) {
            const bool oursNext = ours <= plain;
            const double length = std::min(blockSeconds, seconds - (oursNext ? ours : plain));
            blocks.emplace_back(systemUptime(),
                                oursNext ? PeerThread::Trigger::frames : PeerThread::Trigger::plainClient);
            peer.setTrigger(blocks.back().second);
            if (oursNext) {
                runEvents(length);
                ours += length;
                continue;
            }
            test::ReferenceRecorder plainClient(
                QStringLiteral("speakers.monitor"), server.address,
                [&peer, &quietPieces](std::span<const std::int16_t> samples, double at) {
                    if (!loud(samples)) {
                        ++quietPieces;
                    } else {
                        if (quietPieces >= quietPiecesBeforeBurst) {
                            peer.plainClientHeard(at);
                        }
                        quietPieces = 0;
                    }
                });
            runEvents(length);
            plainClient.stop();
            plain += length;
        }
        peer.setTrigger(PeerThread::Trigger::nothing);
        onsets = player.onsets();
        pictures = pixels.pictures();
    }
    load.reset();
    // Before the stop, whose last frames leave at once, off the grid.
    const std::vector<double> arrivals = peer.frameArrivals();
    test::runTask(model.stop());

    const std::vector<PeerThread::Answer> answers = peer.answers();
    const Measured ours = measure(answers, PeerThread::Trigger::frames, onsets, pictures, blocks);
    const Measured plain = measure(answers, PeerThread::Trigger::plainClient, onsets, pictures, blocks);
    report(state, "ours", ours);
    report(state, "plain", plain);
    const Percentiles oursTotal = percentiles(ours.total);
    const Percentiles plainTotal = percentiles(plain.total);
    state.counters["ratio_p50"] = plainTotal.p50 > 0 ? oursTotal.p50 / plainTotal.p50 : 0;
    state.counters["ratio_p99"] = plainTotal.p99 > 0 ? oursTotal.p99 / plainTotal.p99 : 0;
    const Percentiles late = percentiles(frameLateness(arrivals));
    state.counters["frames_late_p50_ms"] = late.p50;
    state.counters["frames_late_p99_ms"] = late.p99;
    // How often the poller looked: the resolution of the pixel times.
    if (pictures.size() > 1) {
        state.counters["poll_ms"] = (pictures.back().seenAt - pictures.front().askedAt) / double(pictures.size()) * 1000;
    }
}
BENCHMARK(BM_SoundToCaptionPixels)
    ->ArgsProduct({{0, 1}, {0, 50}})
    ->ArgNames({"pipewire", "load_percent"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
} // namespace vexa

int main(int argc, char** argv)
{
    // The window goes to the test environment's X desktop, whatever platform the environment names for
    // other programs.
    const QByteArray display = qgetenv("VEXA_TEST_X_DISPLAY");
    if (display.isEmpty()) {
        std::fputs("bench_sound_to_caption: run it inside scripts/test-env (VEXA_TEST_X_DISPLAY)\n", stderr);
        return 1;
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    vexa::VexaSubtitleApp::configureApplication(app);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
