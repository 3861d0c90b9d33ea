// Start-up as a user sees it: from exec to the first time the X server receives the drawing of the
// window, against a bare Qt Widgets window of the same size started the same way. Each program runs as
// a process of its own on the test X display of scripts/test-env (Xvfb + openbox, Qt's xcb platform);
// the figures come from the server (see WindowEvents), not from inside the programs.
//
// - signed out: the login screen (520 × 430) against a bare window of 520 × 430;
// - stored session: the caption window (1060 × 720), which shows once the start-up task has restored
//   the session kept in the keyring against the reference service, against a bare window of
//   1060 × 720.
//
// Each benchmark runs VEXA_BENCH_STARTUP_ROUNDS rounds (default 20) after one unmeasured round; a
// round starts the application and its baseline once each, in turns, so that the machine's load falls
// on both alike. VEXA_BENCH_STARTUP_OTHER names another build of the application (an earlier commit's,
// say) to run in the same rounds: its ratios to the same baseline show a change before and after.
// Reported: medians in milliseconds to the first drawing ("drawn") and, as a user without a compositor
// first notices it, to the first mapping ("mapped"), with the ratios application / bare window.
//
// A third program runs in the same rounds: the bare window showing the same texts in the default
// interface language with plain Qt widgets ("texts", see BareWindow.cpp): signed out the login
// screen's, with a stored session the caption window's header, toolbar and empty panes. Its ratio to
// the bare window is what laying out those texts costs any program; the application's ratio to it is
// what the application adds on top.
// Set VEXA_BENCH_STARTUP_TRACE=1 to print every window event of every run.
//
// Needs root (the reference service listens on the application's compiled-in address, in a network
// namespace of its own) and scripts/test-env: run it through scripts/bench.
#include "WindowEvents.h"

#include "acceptance/AppUnderTest.h"
#include "app/StringTable.h"
#include "session/SubtitleModel.h"
#include "ui/LoginView.h"
#include "ui/WindowConfiguration.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace vexa;
using bench::WindowEvents;
using Event = WindowEvents::Event;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr std::chrono::seconds patience{30};

int rounds()
{
    return std::max(1, qEnvironmentVariableIntValue("VEXA_BENCH_STARTUP_ROUNDS") ?: 20);
}

bool tracing()
{
    return qEnvironmentVariableIntValue("VEXA_BENCH_STARTUP_TRACE") != 0;
}

const char* kindName(Event::Kind kind)
{
    switch (kind) {
    case Event::Kind::mapped:
        return "mapped";
    case Event::Kind::resized:
        return "resized";
    case Event::Kind::drawn:
        return "drawn";
    }
    return "?";
}

// One program to start and what counts as its window being on the screen.
struct Program {
    std::string name;
    std::vector<std::string> arguments;
    // The size of the window that counts; drawing at any other size (an earlier screen) does not.
    QSize size;
    // Whether the window only counts once it was resized to `size` (the restored session's caption
    // window, which takes the place of the login screen).
    bool resizedInto = false;
};

struct Timing {
    double mappedMs = 0;
    double drawnMs = 0;
};

// The environment every measured process gets: the test environment's, on the plain X desktop
// through Qt's xcb platform, with settings and data of its own.
std::vector<std::string> environmentFor(const QString& display, const QTemporaryDir& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : {QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("XDG_SESSION_TYPE")}) {
        environment.remove(name);
    }
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    std::vector<std::string> entries;
    for (const QString& entry : environment.toStringList()) {
        entries.push_back(entry.toStdString());
    }
    return entries;
}

// Starts the program, follows its windows until the one that counts has been drawn, and ends it.
std::optional<Timing> launch(WindowEvents& events, const Program& program, const std::vector<std::string>& environment)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.arguments[0].c_str()));
    for (std::size_t i = 1; i < program.arguments.size(); ++i) {
        argv.push_back(const_cast<char*>(program.arguments[i].c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    // Their output would only interleave with the report.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    const WindowEvents::Clock::time_point started = WindowEvents::Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::nullopt;
    }
    std::optional<double> mapped;
    bool resized = false;
    std::optional<double> drawn;
    events.follow(
        pid,
        [&](const Event& event) {
            const double at = Milliseconds(event.at - started).count();
            if (tracing()) {
                std::fprintf(stderr, "  %-14s %8.1f ms  %-7s %d x %d\n", program.name.c_str(), at, kindName(event.kind),
                             event.size.width(), event.size.height());
            }
            resized = resized || (event.kind == Event::Kind::resized && event.size == program.size);
            if (event.kind == Event::Kind::mapped && !mapped) {
                mapped = at;
            }
            if (event.kind == Event::Kind::drawn && event.size == program.size && (resized || !program.resizedInto)) {
                drawn = at;
            }
            return drawn.has_value();
        },
        patience);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!mapped || !drawn) {
        return std::nullopt;
    }
    return Timing{*mapped, *drawn};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs the application and its baseline in turns (and the bare window with texts and the other build,
// when given) and reports the medians and their ratios to the baseline.
void compare(benchmark::State& state, const Program& application, const Program& baseline,
             const std::optional<Program>& texts = std::nullopt)
{
    const QString display = qEnvironmentVariable("VEXA_TEST_X_DISPLAY");
    WindowEvents events(display);
    if (display.isEmpty() || !events.connected()) {
        state.SkipWithError("no X display with the DAMAGE extension: run inside scripts/test-env");
        return;
    }
    QTemporaryDir home;
    const std::vector<std::string> environment = environmentFor(display, home);
    std::vector<const Program*> programs{&application, &baseline};
    if (texts) {
        programs.push_back(&*texts);
    }
    Program other = application;
    const QString otherBuild = qEnvironmentVariable("VEXA_BENCH_STARTUP_OTHER");
    if (!otherBuild.isEmpty()) {
        other.name = "other " + application.name;
        other.arguments[0] = otherBuild.toStdString();
        programs.push_back(&other);
    }
    std::map<const Program*, std::vector<double>> drawn, mapped;
    int failures = 0;
    for (auto _ : state) {
        for (int round = -1; round < rounds(); ++round) {
            // Rotate who goes first, so that none always inherits another's aftermath.
            std::rotate(programs.begin(), programs.begin() + 1, programs.end());
            for (const Program* program : programs) {
                const std::optional<Timing> timing = launch(events, *program, environment);
                if (!timing) {
                    ++failures;
                    continue;
                }
                if (round < 0) {
                    // The first round fills the caches; it is not a start-up a user sees twice.
                    continue;
                }
                drawn[program].push_back(timing->drawnMs);
                mapped[program].push_back(timing->mappedMs);
            }
        }
    }
    for (const Program* program : programs) {
        if (drawn[program].empty()) {
            state.SkipWithError("no window was drawn");
            return;
        }
    }
    const double bareDrawn = median(drawn[&baseline]);
    const double bareMapped = median(mapped[&baseline]);
    state.counters["bare_drawn_ms"] = bareDrawn;
    state.counters["app_drawn_ms"] = median(drawn[&application]);
    state.counters["drawn_ratio"] = median(drawn[&application]) / bareDrawn;
    state.counters["bare_mapped_ms"] = bareMapped;
    state.counters["app_mapped_ms"] = median(mapped[&application]);
    state.counters["mapped_ratio"] = median(mapped[&application]) / bareMapped;
    if (texts) {
        const double textsDrawn = median(drawn[&*texts]);
        const double textsMapped = median(mapped[&*texts]);
        state.counters["texts_drawn_ms"] = textsDrawn;
        state.counters["texts_drawn_ratio"] = textsDrawn / bareDrawn;
        state.counters["texts_mapped_ratio"] = textsMapped / bareMapped;
        state.counters["app_to_texts_drawn"] = median(drawn[&application]) / textsDrawn;
        state.counters["app_to_texts_mapped"] = median(mapped[&application]) / textsMapped;
    }
    if (!otherBuild.isEmpty()) {
        state.counters["other_drawn_ratio"] = median(drawn[&other]) / bareDrawn;
        state.counters["other_mapped_ratio"] = median(mapped[&other]) / bareMapped;
    }
    state.counters["runs"] = static_cast<double>(drawn[&application].size());
    state.counters["failed"] = failures;
    state.counters["late_watch"] = events.missedStarts();
}

// The reference service (demo account) on the application's address, for the whole program. It is
// destroyed (the service stopped) at exit, before the application object it was made under.
acceptance::AppUnderTest& service()
{
    static const std::unique_ptr<acceptance::AppUnderTest> instance = [] {
        static int argc = 1;
        static char name[] = "bench_startup";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
        auto app = std::make_unique<acceptance::AppUnderTest>();
        const QString isolated = acceptance::AppUnderTest::isolateNetwork();
        if (!isolated.isEmpty() || !app->startService()) {
            std::fprintf(stderr, "bench_startup: the reference service did not start %s\n",
                         isolated.toLocal8Bit().constData());
        }
        return app;
    }();
    return *instance;
}

Program bareWindow(QSize size)
{
    return {"bare window",
            {VEXA_BENCH_BARE_WINDOW, std::to_string(size.width()) + "x" + std::to_string(size.height())},
            size};
}

// The bare window with the texts the login screen shows in the default interface language.
Program bareLoginTexts(QSize size)
{
    const QString language = QStringLiteral("zh");
    Program program = bareWindow(size);
    program.name = "bare texts";
    const auto text = [&](const char* key) { return StringTable::shared().string(QString::fromLatin1(key), language); };
    // In the order the login screen shows them; the menu shows the name of the interface language.
    for (const QString& shown : {text("app_name"), LoginView::languageTitle(language), text("slogan"), text("username"),
                                 text("password"), text("login")}) {
        program.arguments.push_back(shown.toStdString());
    }
    return program;
}

// The bare window with the texts and panes the caption window shows before any caption, with the
// settings of a first launch: the header and toolbar, the original pane and the two default targets.
Program bareCaptionTexts(QSize size)
{
    const QString language = QStringLiteral("zh");
    Program program = bareWindow(size);
    program.name = "bare captions";
    const auto text = [](const char* key, const QString& in) {
        return StringTable::shared().string(QString::fromLatin1(key), in).toStdString();
    };
    program.arguments.push_back("--captions");
    for (const char* key : {"app_name", "pinned", "settings", "logout", "both", "start", "hide_original", "export",
                            "ready"}) {
        program.arguments.push_back(text(key, language));
    }
    program.arguments.push_back("--");
    program.arguments.push_back(text("original", language));
    program.arguments.push_back(text("welcome", language));
    for (const QString& target : {QStringLiteral("en"), QStringLiteral("ja")}) {
        program.arguments.push_back(SubtitleModel::languageName(target).toStdString());
        program.arguments.push_back(text("subtitle_waiting_translation", target));
    }
    return program;
}

void BM_StartupSignedOut(benchmark::State& state)
{
    service();
    if (!acceptance::AppUnderTest::forgetStoredSession()) {
        state.SkipWithError("the keyring does not answer");
        return;
    }
    compare(state, {"signed out", {VEXA_SUBTITLE_EXECUTABLE}, WindowConfiguration::loggedOutSize},
            bareWindow(WindowConfiguration::loggedOutSize), bareLoginTexts(WindowConfiguration::loggedOutSize));
}
BENCHMARK(BM_StartupSignedOut)->Iterations(1)->Unit(benchmark::kSecond);

void BM_StartupStoredSession(benchmark::State& state)
{
    if (!service().storeSessionOf(QStringLiteral("demo"), QStringLiteral("vexa-demo"))) {
        state.SkipWithError("could not sign in to the reference service and keep the session");
        return;
    }
    compare(state, {"stored session", {VEXA_SUBTITLE_EXECUTABLE}, WindowConfiguration::loggedInSize, true},
            bareWindow(WindowConfiguration::loggedInSize), bareCaptionTexts(WindowConfiguration::loggedInSize));
    acceptance::AppUnderTest::forgetStoredSession();
}
BENCHMARK(BM_StartupStoredSession)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
