// A long live session of the real window application (the window, its model, sign-in, capture of
// the system sound through PulseAudio, the live WebSocket) against a captioning service given on the
// command line. Every INTERVAL seconds it prints one line: resident memory, the heap in use and what
// the allocator keeps freed, CPU of the process and of the GUI thread over the last interval, frames
// sent, the audio the service has charged, caption updates received and errors. At the end it stops
// the session in order and prints a summary: the memory growth after the warm-up, lost frames (sent
// by the application but not charged by the service) and errors. scripts/soak runs it with speech
// looping into the speakers sink.
//
//   vexa-soak-session ORIGIN USER PASSWORD MINUTES [INTERVAL_SECONDS]
//
// Exit status 0 when the session ran its time without an error and without a lost frame.
#include "ProcessUsage.h"

#include "account/AccountClient.h"
#include "account/Credentials.h"
#include "app/VexaSubtitleApp.h"
#include "session/SubtitleModel.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroSignal>
#include <QCoroTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

using namespace vexa;
using bench::ProcessUsage;

namespace {

constexpr const char* credentialsService = "com.vexasubtitle.soak";
// Memory growth is measured from here: caches, fonts and the caption panes have filled by then.
constexpr double warmUpSeconds = 5 * 60;
constexpr double framesPerSecond = 10;

struct Options {
    QUrl origin;
    QString user;
    QString password;
    double minutes = 60;
    int intervalSeconds = 10;
};

struct Sample {
    double seconds = 0;
    double residentMB = 0;
    double anonymousMB = 0;
    double heapMB = 0;
    double heapFreeMB = 0;
    double cpuPercent = 0;
    double guiCpuPercent = 0;
    qint64 framesSent = 0;
    std::optional<double> chargedSeconds;
    qint64 originalUpdates = 0;
    qint64 translationUpdates = 0;
    qint64 lines = 0;
    // What the bounded caption data holds: entries of the original timeline, history lines, and
    // lines with timings for subtitle files.
    qint64 entries = 0;
    qint64 history = 0;
    qint64 timings = 0;
    int errors = 0;
};

std::optional<Options> parse(const QStringList& arguments)
{
    if (arguments.size() < 5 || arguments.size() > 6) {
        return std::nullopt;
    }
    Options options;
    options.origin = QUrl(arguments[1]);
    options.user = arguments[2];
    options.password = arguments[3];
    bool minutesOk = false;
    options.minutes = arguments[4].toDouble(&minutesOk);
    bool intervalOk = true;
    if (arguments.size() == 6) {
        options.intervalSeconds = arguments[5].toInt(&intervalOk);
    }
    if (!options.origin.isValid() || !minutesOk || options.minutes <= 0 || !intervalOk || options.intervalSeconds < 1) {
        return std::nullopt;
    }
    return options;
}

// The audio the service has charged the account so far, or none when it does not answer.
QCoro::Task<std::optional<double>> chargedSeconds(AccountClient& client, QString token)
{
    try {
        const AccountStatus status = co_await client.status(token);
        co_return status.quota.usedSeconds;
    } catch (...) {
        co_return std::nullopt;
    }
}

class Soak {
public:
    Soak(Options options, VexaSubtitleApp& application)
        : options_(std::move(options)), application_(application), model_(application.model()),
          statusClient_(options_.origin)
    {
        QObject::connect(&model_, &SubtitleModel::originalTimelineChanged, [this] { ++originalUpdates_; });
        QObject::connect(&model_, &SubtitleModel::translationTimelinesChanged, [this] { ++translationUpdates_; });
        QObject::connect(&model_, &SubtitleModel::errorKeyChanged, [this] {
            if (model_.errorKey()) {
                ++errors_;
                std::fprintf(stderr, "soak: error %s\n", qPrintable(*model_.errorKey()));
            }
        });
    }

    QCoro::Task<int> run()
    {
        co_await qCoro(&application_, &VexaSubtitleApp::startupFinished);
        model_.setUsername(options_.user);
        model_.setPassword(options_.password);
        co_await model_.login();
        if (!model_.session()) {
            std::fprintf(stderr, "soak: sign-in failed (%s)\n", qPrintable(model_.errorKey().value_or(QString())));
            co_return 1;
        }
        const QString token = model_.session()->token;
        const std::optional<double> chargedBefore = co_await chargedSeconds(statusClient_, token);
        if (!chargedBefore) {
            std::fprintf(stderr, "soak: the service does not report the account status\n");
            co_return 1;
        }
        // The window as a user with four translations has it: the original and four panes.
        model_.setSource(SubtitleModel::Source::system);
        model_.setTargets({QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("ja"), QStringLiteral("ar")});
        model_.selectTranslationMode(TranslationMode::realtime);
        co_await model_.start();
        if (!model_.active()) {
            std::fprintf(stderr, "soak: the live session did not start (%s)\n",
                         qPrintable(model_.errorKey().value_or(QString())));
            co_return 1;
        }

        std::printf("seconds\trss_MB\tanon_MB\theap_MB\theap_free_MB\tcpu_pct\tgui_cpu_pct\t"
                    "frames_sent\tframes_charged\toriginal_updates\ttranslation_updates\t"
                    "lines\tentries\thistory\ttimings\terrors\n");
        std::fflush(stdout);
        const auto started = std::chrono::steady_clock::now();
        const auto end = started + std::chrono::milliseconds(qint64(options_.minutes * 60'000));
        double lastProcessCpu = ProcessUsage::processCpuSeconds();
        double lastThreadCpu = ProcessUsage::threadCpuSeconds();
        double lastSeconds = 0;
        auto next = started;
        while (model_.active() && next < end) {
            next = std::min(next + std::chrono::seconds(options_.intervalSeconds), end);
            // On a loaded machine a sample can take longer than the interval; a timer for a time
            // already past never fires, so the next sample is then taken at once.
            if (next > std::chrono::steady_clock::now()) {
                co_await QCoro::sleepUntil(next);
            }
            const double processCpu = ProcessUsage::processCpuSeconds();
            const double threadCpu = ProcessUsage::threadCpuSeconds();
            Sample sample;
            sample.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            sample.residentMB = double(ProcessUsage::residentBytes()) / 1e6;
            sample.anonymousMB = double(ProcessUsage::anonymousBytes()) / 1e6;
            sample.heapMB = double(ProcessUsage::heapInUseBytes()) / 1e6;
            sample.heapFreeMB = double(ProcessUsage::heapFreeBytes()) / 1e6;
            const double elapsed = std::max(sample.seconds - lastSeconds, 1e-3);
            sample.cpuPercent = 100 * (processCpu - lastProcessCpu) / elapsed;
            sample.guiCpuPercent = 100 * (threadCpu - lastThreadCpu) / elapsed;
            lastProcessCpu = processCpu;
            lastThreadCpu = threadCpu;
            lastSeconds = sample.seconds;
            // Charged first: frames sent meanwhile can only make the count sent the larger one.
            if (const std::optional<double> charged = co_await chargedSeconds(statusClient_, token)) {
                sample.chargedSeconds = *charged - *chargedBefore;
            } else {
                ++errors_;
                std::fprintf(stderr, "soak: the account status did not answer\n");
            }
            sample.framesSent = model_.framesSent();
            sample.originalUpdates = originalUpdates_;
            sample.translationUpdates = translationUpdates_;
            const auto& entries = model_.sourceTimeline().entries();
            sample.lines = entries.isEmpty() ? 0 : entries.back().sequence;
            sample.entries = entries.size();
            sample.history = model_.history().size();
            sample.timings = qint64(model_.captionTimings().lines().size());
            sample.errors = errors_;
            print(sample);
            samples_.push_back(sample);
        }
        const double liveSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const bool endedEarly = !model_.active();
        co_await model_.stop();
        const std::optional<double> chargedAfter = co_await chargedSeconds(statusClient_, token);
        co_return summarize(liveSeconds, endedEarly,
                            chargedAfter ? std::optional(*chargedAfter - *chargedBefore) : std::nullopt);
    }

private:
    // Frames the service received: every frame carries at most 100 ms of audio, and only the last
    // one of a session may carry less.
    static qint64 chargedFrames(double seconds) { return qint64(std::ceil(seconds * framesPerSecond - 1e-6)); }

    static void print(const Sample& sample)
    {
        std::printf("%.0f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%lld\t%s\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%d\n",
                    sample.seconds, sample.residentMB, sample.anonymousMB, sample.heapMB, sample.heapFreeMB,
                    sample.cpuPercent, sample.guiCpuPercent, static_cast<long long>(sample.framesSent),
                    sample.chargedSeconds ? QByteArray::number(chargedFrames(*sample.chargedSeconds)).constData() : "-",
                    static_cast<long long>(sample.originalUpdates), static_cast<long long>(sample.translationUpdates),
                    static_cast<long long>(sample.lines), static_cast<long long>(sample.entries),
                    static_cast<long long>(sample.history), static_cast<long long>(sample.timings), sample.errors);
        std::fflush(stdout);
    }

    int summarize(double liveSeconds, bool endedEarly, std::optional<double> charged) const
    {
        if (samples_.empty()) {
            std::printf("soak: no sample taken\n");
            return 1;
        }
        // The reference point: the first sample after the warm-up, or half-way through a short run.
        const double from = std::min(warmUpSeconds, liveSeconds / 2);
        const auto reference = std::find_if(samples_.begin(), samples_.end(),
                                            [&](const Sample& sample) { return sample.seconds >= from; });
        const Sample& start = reference == samples_.end() ? samples_.back() : *reference;
        const Sample& last = samples_.back();
        double peak = 0;
        double cpu = 0;
        double guiCpu = 0;
        int counted = 0;
        for (auto sample = reference; sample != samples_.end(); ++sample) {
            peak = std::max(peak, sample->residentMB);
            cpu += sample->cpuPercent;
            guiCpu += sample->guiCpuPercent;
            ++counted;
        }
        const double growth = 100 * (last.residentMB - start.residentMB) / start.residentMB;
        const double anonymousGrowth = 100 * (last.anonymousMB - start.anonymousMB) / start.anonymousMB;
        const qint64 sent = model_.framesSent();
        const std::optional<qint64> received = charged ? std::optional(chargedFrames(*charged)) : std::nullopt;
        const qint64 lost = received ? sent - *received : -1;
        std::printf("soak: %.1f min live%s\n", liveSeconds / 60, endedEarly ? ", the session ENDED EARLY" : "");
        std::printf("soak: RSS %.1f MB at %.0f s, %.1f MB at the end (%+.2f %%), peak %.1f MB after %.0f s; "
                    "first sample %.1f MB\n",
                    start.residentMB, start.seconds, last.residentMB, growth, peak, start.seconds,
                    samples_.front().residentMB);
        // Pages of libraries and fonts count in RSS as the process touches them and leave it when
        // the kernel reclaims them; the anonymous part is the memory the process itself holds.
        std::printf("soak: of which anonymous %.1f MB at %.0f s, %.1f MB at the end (%+.2f %%)\n", start.anonymousMB,
                    start.seconds, last.anonymousMB, anonymousGrowth);
        // Of the anonymous memory, what the program holds on the heap, and what it freed but the
        // allocator keeps: growth of the first is data, of the second fragmentation.
        std::printf("soak: heap in use %.1f MB at %.0f s, %.1f MB at the end; freed but kept by the allocator "
                    "%.1f MB and %.1f MB\n",
                    start.heapMB, start.seconds, last.heapMB, start.heapFreeMB, last.heapFreeMB);
        // The caption timings keep as many lines as the history has lines, but one history line is
        // one text while a timing line holds the original and all its translations: at four lines a
        // second they fill only after some 40 minutes, long after the warm-up. From the first sample
        // where every bound is full, what grows is what the application does not give back.
        const auto full = std::find_if(samples_.begin(), samples_.end(), [&](const Sample& sample) {
            return sample.entries >= SubtitleModel::timelineMaximumEntries &&
                   sample.history >= SubtitleModel::historyLimit &&
                   sample.timings >= model_.captionTimings().maximumLines();
        });
        if (full != samples_.end()) {
            std::printf("soak: every bound full at %.0f s: RSS %.1f MB then, %.1f MB at the end (%+.2f %%); heap in "
                        "use %.1f MB then\n",
                        full->seconds, full->residentMB, last.residentMB,
                        100 * (last.residentMB - full->residentMB) / full->residentMB, full->heapMB);
        } else {
            std::printf("soak: the caption timings held %lld of %lld lines at the end: not every bound was full\n",
                        static_cast<long long>(last.timings),
                        static_cast<long long>(model_.captionTimings().maximumLines()));
        }
        std::printf("soak: CPU after %.0f s: process %.1f %%, GUI thread %.1f %% (mean of %d samples)\n", start.seconds,
                    cpu / std::max(counted, 1), guiCpu / std::max(counted, 1), counted);
        std::printf("soak: frames sent %lld (%.0f expected at 10 a second), received by the service %s, lost %s\n",
                    static_cast<long long>(sent), liveSeconds * framesPerSecond,
                    received ? QByteArray::number(*received).constData() : "unknown",
                    received ? QByteArray::number(lost).constData() : "unknown");
        std::printf("soak: captions: %lld original updates, %lld translation updates, %lld lines; the original "
                    "timeline held %lld entries, the history %lld lines and the timings %lld lines at %.0f s, "
                    "%lld, %lld and %lld at the end\n",
                    static_cast<long long>(originalUpdates_), static_cast<long long>(translationUpdates_),
                    static_cast<long long>(last.lines), static_cast<long long>(start.entries),
                    static_cast<long long>(start.history), static_cast<long long>(start.timings), start.seconds,
                    static_cast<long long>(last.entries), static_cast<long long>(last.history),
                    static_cast<long long>(last.timings));
        std::printf("soak: errors %d\n", errors_);
        std::printf("soak: goals: RSS growth <= 5 %% %s, no error %s, no lost frame %s\n",
                    growth <= 5 ? "met" : "MISSED", errors_ == 0 && !endedEarly ? "met" : "MISSED",
                    lost == 0 ? "met" : "MISSED");
        std::fflush(stdout);
        return errors_ == 0 && !endedEarly && lost == 0 ? 0 : 1;
    }

    Options options_;
    VexaSubtitleApp& application_;
    SubtitleModel& model_;
    AccountClient statusClient_;
    qint64 originalUpdates_ = 0;
    qint64 translationUpdates_ = 0;
    int errors_ = 0;
    std::vector<Sample> samples_;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    VexaSubtitleApp::configureApplication(app);
    const std::optional<Options> options = parse(QApplication::arguments());
    if (!options) {
        std::fputs("usage: vexa-soak-session ORIGIN USER PASSWORD MINUTES [INTERVAL_SECONDS]\n", stderr);
        return 2;
    }
    QTemporaryDir settings;
    Credentials(QLatin1String(credentialsService)).remove();
    VexaSubtitleApp application({QStringLiteral("vexa-subtitle")}, settings.filePath(QStringLiteral("settings.json")),
                                VexaSubtitleApp::Endpoints{options->origin, QLatin1String(credentialsService)});
    Soak soak(*options, application);
    int status = 1;
    auto finish = [](Soak& soak, int& status) -> QCoro::Task<> {
        status = co_await soak.run();
        QCoreApplication::exit(status);
    };
    application.show();
    auto running = finish(soak, status);
    QApplication::exec();
    Credentials(QLatin1String(credentialsService)).remove();
    return status;
}
