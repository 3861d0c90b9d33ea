// The transcript journal's cost: the same live caption stream applied to two session models, one
// journaling its transcript to a real file (as every live session does by default) and one
// without, line by line in the same run. Reported per caption line (the transcript's three
// revisions and eight realtime translation revisions into four languages, about 1.5 KB of text):
// the GUI thread's time and processor time with and without the journal and their ratio, the
// journal's worker thread's processor time (encoding, writing, one fdatasync per final line), and
// the bytes the journal wrote. And the reading of a journal at its bound, as the start after a
// crash does, against reading its bytes.
#include "CaptionLineMessages.h"

#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"
#include "session/TranscriptJournalReader.h"
#include "session/TranscriptJournalWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using nlohmann::json;
using vexa::SubtitleModel;
using vexa::bench::targets;

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Bytes this process has handed to write() so far.
qint64 bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:")) {
            return line.mid(6).trimmed().toLongLong();
        }
    }
    return 0;
}

struct Model {
    explicit Model(const QString& folder, const QString& transcripts) : store(folder + QStringLiteral("/settings.json"))
    {
        SubtitleModel::Services services{&store, &store};
        services.transcriptFolder = transcripts;
        model = std::make_unique<SubtitleModel>(services);
        QStringList codes;
        for (const std::string& target : targets) {
            codes.append(QString::fromStdString(target));
        }
        model->setTargets(codes);
        model->resetCaptionsForSession();
    }

    vexa::SettingsStore store;
    std::unique_ptr<SubtitleModel> model;
};

void BM_JournalPerLine(benchmark::State& state)
{
    QTemporaryDir dir;
    Model without(dir.filePath(QStringLiteral("a")), {});
    Model with(dir.filePath(QStringLiteral("b")), dir.filePath(QStringLiteral("transcripts")));
    if (!with.model->transcriptJournal() || without.model->transcriptJournal()) {
        state.SkipWithError("the journal did not start as configured");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration withoutTime{};
    Clock::duration withTime{};
    double withoutCpu = 0;
    double withCpu = 0;
    const double processCpuBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double threadCpuBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const qint64 writtenBefore = bytesWritten();
    qint64 line = 0;
    for (auto _ : state) {
        const std::vector<json> messages = vexa::bench::messagesForLine(line++, vexa::TranslationMode::realtime);
        // Alternating which goes first keeps caches and the worker's wake-ups from favouring one.
        for (int pass = 0; pass < 2; ++pass) {
            const bool journaled = (pass == 0) == (line % 2 == 0);
            SubtitleModel& model = *(journaled ? with : without).model;
            const double cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            const Clock::time_point start = Clock::now();
            for (const json& message : messages) {
                model.applyMessage(message);
            }
            (journaled ? withTime : withoutTime) += Clock::now() - start;
            (journaled ? withCpu : withoutCpu) += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
        }
    }
    // Whatever the worker still holds reaches the disk before the figures are taken.
    with.model.reset();
    const double workerCpu = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processCpuBefore) -
                             (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadCpuBefore);
    const double lines = double(line);
    const auto perLine = [&](Clock::duration total) {
        return double(std::chrono::duration_cast<std::chrono::nanoseconds>(total).count()) / lines;
    };
    state.counters["gui_ns_per_line_without"] = perLine(withoutTime);
    state.counters["gui_ns_per_line_with"] = perLine(withTime);
    state.counters["gui_time_ratio"] = perLine(withTime) / perLine(withoutTime);
    state.counters["gui_cpu_ns_per_line_without"] = withoutCpu * 1e9 / lines;
    state.counters["gui_cpu_ns_per_line_with"] = withCpu * 1e9 / lines;
    state.counters["gui_cpu_ratio"] = withCpu / withoutCpu;
    state.counters["worker_cpu_ns_per_line"] = workerCpu * 1e9 / lines;
    state.counters["journal_bytes_per_line"] = double(bytesWritten() - writtenBefore) / lines;
    state.counters["lines"] = lines;
}

// Reading back a journal at its bound (10,000 lines with four translations each), as the start
// after a crash does on the GUI thread, against reading the same file's bytes.
void readJournal(benchmark::State& state, bool parse)
{
    QTemporaryDir dir;
    QString path;
    {
        Model model(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("transcripts")));
        for (qint64 line = 0; line < SubtitleModel::historyLimit; ++line) {
            for (const json& message : vexa::bench::messagesForLine(line, vexa::TranslationMode::realtime)) {
                model.model->applyMessage(message);
            }
        }
        path = model.model->transcriptJournal()->path();
    }
    qint64 lines = 0;
    for (auto _ : state) {
        if (parse) {
            const auto result = vexa::TranscriptJournalReader::read(path, SubtitleModel::historyLimit);
            lines = result.transcript ? result.transcript->lines.size() : 0;
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            benchmark::DoNotOptimize(file.readAll());
        }
    }
    state.counters["file_MiB"] = double(QFile(path).size()) / (1 << 20);
    if (parse) {
        state.counters["lines"] = double(lines);
    }
}

void BM_BaselineReadJournalBytes(benchmark::State& state)
{
    readJournal(state, false);
}
void BM_ReadJournalAtItsBound(benchmark::State& state)
{
    readJournal(state, true);
}

} // namespace

// Enough lines to pass the history's bound, so that the journal compacts along the way.
BENCHMARK(BM_JournalPerLine)->Iterations(12000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineReadJournalBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJournalAtItsBound)->Unit(benchmark::kMillisecond);
