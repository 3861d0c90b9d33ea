// The caption window with the original and four translation panes, each holding 1000 lines, while
// captions flow at a speaker's pace: two lines a second, each line revised ten times as it grows, and
// every revision of the original followed by one of each translation (100 messages a second). Real
// widgets on a real X server (the test display of scripts/test-env, through Qt's xcb platform).
//
// The run is repeated with panes that stay below 1000 lines while the captions flow, so that the cost
// of dropping the oldest line shows.
//
// Figures, for the application's window and for the baseline — a bare window of five read-only
// QTextEdits in the same arrangement doing the same edits (replace the open line, append a new one,
// drop the oldest beyond 1000, follow the end) — each in a fresh process of its own so that the
// memory figures are the window's alone:
// - GUI-thread CPU per second of captions, and the same for the idle window with full panes;
// - frame time of a pane update: from one message being applied to the end of the paint that shows
//   it (p50, p99), measured at the top-level window's update request;
// - resident memory with the window empty (signed in, nothing received yet) and with full panes.
//
// Needs scripts/test-env (VEXA_TEST_X_DISPLAY and the Secret Service): run it through scripts/bench.
#include "ProcessUsage.h"

#include "app/VexaSubtitleApp.h"
#include "session/SubtitleModel.h"

#include <QApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <QCoroSignal>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vexa;
using bench::ProcessUsage;
using Clock = std::chrono::steady_clock;

constexpr int paneEntries = 1000;
constexpr int revisionsPerLine = 10;
constexpr int linesPerSecond = 2;
constexpr int panes = 5;
constexpr int messagesPerSecond = linesPerSecond * revisionsPerLine * panes;
constexpr int feedSeconds = 30;
constexpr int idleSeconds = 3;
constexpr QSize windowSize{1060, 720};
const std::array<QString, panes - 1> targets{QStringLiteral("es"), QStringLiteral("ja"), QStringLiteral("ar"),
                                             QStringLiteral("zh")};

// What is said, per pane (the original, then the targets in order); lines take turns.
const std::array<std::array<const char16_t*, 2>, panes> sentences{{
    {u"The committee will meet again on Thursday to talk about the new train timetable and the budget.",
     u"Please remember that the reports are due before Friday, and send your questions by mail."},
    {u"El comité se reunirá de nuevo el jueves para hablar del nuevo horario de trenes y del presupuesto.",
     u"Recuerden que los informes deben entregarse antes del viernes y envíen sus preguntas por correo."},
    {u"委員会は木曜日に再び集まり、新しい列車の時刻表と予算について話し合います。",
     u"報告書は金曜日までに提出し、質問はメールで送ってください。"},
    {u"ستجتمع اللجنة مرة أخرى يوم الخميس للحديث عن جدول القطارات الجديد والميزانية.",
     u"يرجى تذكر أن التقارير مستحقة قبل يوم الجمعة، وأرسلوا أسئلتكم بالبريد."},
    {u"委员会将于星期四再次开会，讨论新的列车时刻表和预算。",
     u"请记住报告必须在星期五之前提交，并通过邮件发送您的问题。"},
}};

struct Message {
    int pane = 0;
    qint64 sequence = 0;
    qint64 revision = 0;
    QString text;
    bool final = false;
};

// Revision `revision` (0-based) of line `sequence` in `pane`: the line grows by words (by characters
// in Japanese and Chinese) and is final at the last revision.
Message message(int pane, qint64 sequence, int revision)
{
    const QString full = QStringLiteral("%1: ").arg(sequence) +
                         QString::fromUtf16(sentences[std::size_t(pane)][std::size_t(sequence % 2)]);
    const bool byCharacter = pane == 2 || pane == 4;
    const QStringList units = byCharacter ? QStringList() : full.split(QLatin1Char(' '));
    const qsizetype count = byCharacter ? full.size() : units.size();
    const qsizetype shown = (count * (revision + 1) + revisionsPerLine - 1) / revisionsPerLine;
    const QString text = byCharacter ? full.left(shown) : units.mid(0, shown).join(QLatin1Char(' '));
    return Message{pane, sequence, revision, text, revision == revisionsPerLine - 1};
}

// A window that shows caption messages.
class CaptionSurface {
public:
    virtual ~CaptionSurface() = default;
    virtual QWidget* window() = 0;
    virtual void apply(const Message& message) = 0;
};

// The application's own window, signed in with a session that is never used on the network.
class ApplicationSurface : public CaptionSurface {
public:
    ApplicationSurface()
        : application_({QStringLiteral("vexa-subtitle")}, settings_.filePath(QStringLiteral("settings.json")),
                       VexaSubtitleApp::Endpoints{QUrl(QStringLiteral("http://127.0.0.1:9")),
                                                  QStringLiteral("com.vexasubtitle.bench.window")})
    {
        bool started = false;
        QObject::connect(&application_, &VexaSubtitleApp::startupFinished, [&] { started = true; });
        application_.show();
        while (!started) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        SubtitleModel& model = application_.model();
        model.setLanguage(QStringLiteral("en"));
        model.selectTranslationMode(TranslationMode::realtime);
        model.setShowOriginal(true);
        model.setTargets(QStringList(targets.begin(), targets.end()));
        model.setSession(AccountSession{QStringLiteral("bench-token"), 0,
                                        AccountUser{QStringLiteral("1"), QStringLiteral("bench"), std::nullopt}});
        application_.window()->resize(windowSize);
    }

    QWidget* window() override { return application_.window(); }

    void apply(const Message& message) override
    {
        nlohmann::json object{{"sequence", message.sequence},
                              {"revision", message.revision},
                              {"text", message.text.toStdString()},
                              {"final", message.final}};
        if (message.pane == 0) {
            object["type"] = "transcript";
        } else {
            object["type"] = "translation";
            object["target"] = targets[std::size_t(message.pane - 1)].toStdString();
        }
        application_.model().applyMessage(object);
    }

private:
    QTemporaryDir settings_;
    VexaSubtitleApp application_;
};

// The baseline: five plain read-only QTextEdits, the original above two rows of two, doing the least
// a caption pane must do.
class BareSurface : public CaptionSurface {
public:
    BareSurface()
    {
        auto* grid = new QGridLayout(&window_);
        for (int pane = 0; pane < panes; ++pane) {
            auto* edit = new QTextEdit;
            edit->setReadOnly(true);
            QFont font = edit->font();
            font.setPixelSize(22);
            edit->setFont(font);
            edits_[std::size_t(pane)] = edit;
            if (pane == 0) {
                grid->addWidget(edit, 0, 0, 1, 2);
            } else {
                grid->addWidget(edit, 1 + (pane - 1) / 2, (pane - 1) % 2);
            }
        }
        window_.resize(windowSize);
        window_.show();
    }

    QWidget* window() override { return &window_; }

    void apply(const Message& message) override
    {
        QTextEdit* edit = edits_[std::size_t(message.pane)];
        QTextDocument* document = edit->document();
        qint64& open = openSequence_[std::size_t(message.pane)];
        QTextCursor cursor(document);
        if (message.sequence != open) {
            cursor.movePosition(QTextCursor::End);
            if (open != 0) {
                cursor.insertBlock();
            }
            cursor.insertText(message.text);
            open = message.sequence;
            if (document->blockCount() > paneEntries) {
                QTextCursor oldest(document->firstBlock());
                oldest.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
                oldest.removeSelectedText();
            }
        } else {
            const QTextBlock last = document->lastBlock();
            cursor.setPosition(last.position());
            cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
            cursor.insertText(message.text);
        }
        edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
    }

private:
    QWidget window_;
    std::array<QTextEdit*, panes> edits_{};
    std::array<qint64, panes> openSequence_{};
};

// Times the frames of a top-level window: each paint (its update request, handled here) ends the frame
// of the first message applied since the previous paint.
class FrameTimer : public QObject {
public:
    explicit FrameTimer(QWidget* window) { window->installEventFilter(this); }

    void applying()
    {
        if (!pendingSince_) {
            pendingSince_ = Clock::now();
        }
    }
    void reset()
    {
        frames_.clear();
        pendingSince_.reset();
    }
    const std::vector<double>& frames() const { return frames_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::UpdateRequest) {
            return false;
        }
        watched->event(event);
        if (pendingSince_) {
            frames_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - *pendingSince_).count());
            pendingSince_.reset();
        }
        return true;
    }

private:
    std::optional<Clock::time_point> pendingSince_;
    std::vector<double> frames_;
};

void runEventLoopFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size() - 1) + 0.5))];
}

using Results = std::map<std::string, double>;

// One window from start to end, in this (child) process, its panes filled with `prefilled` lines.
Results measure(bool application, int prefilled)
{
    std::unique_ptr<CaptionSurface> surface;
    if (application) {
        surface = std::make_unique<ApplicationSurface>();
    } else {
        surface = std::make_unique<BareSurface>();
    }
    QWidget* window = surface->window();
    const auto shown = Clock::now();
    while (!window->windowHandle() || !window->windowHandle()->isExposed()) {
        if (Clock::now() - shown > std::chrono::seconds(30)) {
            // Ends this measuring process abnormally; the parent reports the failure.
            throw std::runtime_error("the window never appeared on the X server");
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    runEventLoopFor(std::chrono::milliseconds(500));
    Results results;
    results["empty_rss_MB"] = double(ProcessUsage::residentBytes()) / 1e6;

    for (qint64 sequence = 1; sequence <= prefilled; ++sequence) {
        for (int pane = 0; pane < panes; ++pane) {
            surface->apply(message(pane, sequence, revisionsPerLine - 1));
        }
        if (sequence % 20 == 0) {
            QCoreApplication::processEvents();
        }
    }
    runEventLoopFor(std::chrono::seconds(1));

    const double idleStart = ProcessUsage::threadCpuSeconds();
    runEventLoopFor(std::chrono::seconds(idleSeconds));
    results["idle_cpu_ms_per_s"] = (ProcessUsage::threadCpuSeconds() - idleStart) * 1000 / idleSeconds;

    // One message every 10 ms; a message that falls behind is applied as soon as the loop gets to it.
    FrameTimer frames(window);
    constexpr int total = feedSeconds * messagesPerSecond;
    constexpr auto spacing = std::chrono::microseconds(1'000'000 / messagesPerSecond);
    int next = 0;
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    const auto start = Clock::now();
    QObject::connect(&timer, &QTimer::timeout, [&] {
        while (next < total && Clock::now() >= start + next * spacing) {
            const int line = next / (revisionsPerLine * panes);
            const int revision = next / panes % revisionsPerLine;
            frames.applying();
            surface->apply(message(next % panes, prefilled + 1 + line, revision));
            ++next;
        }
        if (next == total) {
            QTimer::singleShot(200, &loop, &QEventLoop::quit);
            return;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(start + next * spacing - Clock::now());
        timer.start(std::max(wait, std::chrono::milliseconds(0)));
    });
    const double feedStart = ProcessUsage::threadCpuSeconds();
    timer.start(0);
    loop.exec();
    results["cpu_ms_per_s"] = (ProcessUsage::threadCpuSeconds() - feedStart) * 1000 / feedSeconds;
    results["frames"] = double(frames.frames().size());
    results["frame_p50_ms"] = percentile(frames.frames(), 0.5);
    results["frame_p99_ms"] = percentile(frames.frames(), 0.99);
    results["full_rss_MB"] = double(ProcessUsage::residentBytes()) / 1e6;
    return results;
}

// Runs `measure` in a child process with a QApplication of its own on the test X display.
std::optional<Results> measureInChild(bool application, int prefilled)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        int status = 1;
        {
            qputenv("QT_QPA_PLATFORM", "xcb");
            qputenv("DISPLAY", qgetenv("VEXA_TEST_X_DISPLAY"));
            int argc = 1;
            char name[] = "bench_window";
            char* argv[] = {name, nullptr};
            QApplication app(argc, argv);
            VexaSubtitleApp::configureApplication(app);
            std::ostringstream out;
            for (const auto& [key, value] : measure(application, prefilled)) {
                out << key << ' ' << value << '\n';
            }
            const std::string text = out.str();
            status = ::write(pipeEnds[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1;
        }
        ::_exit(status);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, std::size_t(n));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    Results results;
    std::istringstream in(text);
    std::string key;
    double value = 0;
    while (in >> key >> value) {
        results[key] = value;
    }
    return results;
}

void BM_FourFullPanesLive(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("VEXA_TEST_X_DISPLAY")) {
        state.SkipWithError("needs the test X display: run through scripts/bench");
        return;
    }
    std::optional<Results> bare;
    std::optional<Results> window;
    for (auto _ : state) {
        bare = measureInChild(false, int(state.range(0)));
        window = measureInChild(true, int(state.range(0)));
    }
    if (!bare || !window) {
        state.SkipWithError("a measuring process failed");
        return;
    }
    Results& w = *window;
    Results& b = *bare;
    state.counters["cpu_ms_per_s"] = w["cpu_ms_per_s"];
    state.counters["bare_cpu_ms_per_s"] = b["cpu_ms_per_s"];
    state.counters["cpu_ratio"] = w["cpu_ms_per_s"] / b["cpu_ms_per_s"];
    state.counters["idle_cpu_ms_per_s"] = w["idle_cpu_ms_per_s"];
    state.counters["frame_p50_ms"] = w["frame_p50_ms"];
    state.counters["frame_p99_ms"] = w["frame_p99_ms"];
    state.counters["bare_frame_p99_ms"] = b["frame_p99_ms"];
    state.counters["p99_ratio"] = w["frame_p99_ms"] / b["frame_p99_ms"];
    state.counters["frames"] = w["frames"];
    state.counters["bare_frames"] = b["frames"];
    state.counters["rss_MB"] = w["full_rss_MB"];
    state.counters["empty_rss_MB"] = w["empty_rss_MB"];
    state.counters["bare_rss_MB"] = b["full_rss_MB"];
    state.counters["rss_ratio"] = w["full_rss_MB"] / b["full_rss_MB"];
}
// Full panes, as asked of the window, and, for comparison, panes that stay below the bound of 1000
// lines while the captions flow (nothing is dropped at the top).
BENCHMARK(BM_FourFullPanesLive)
    ->Arg(paneEntries)
    ->Arg(paneEntries - feedSeconds * linesPerSecond)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
