// Throughput of applying the service's caption messages to the session model, in both translation
// modes, with every bound reached: 1,000 entries in the original timeline and in each of four
// translation timelines, a full history of 10,000 lines and a full caption timing record of 10,000
// lines. Each figure is printed next to a
// baseline measured in the same run: decoding the same messages from JSON text, which the receiver
// does for every message anyway. A second benchmark reports the heap in use after 10,000 and after
// 1,000,000 messages, which must not grow once the bounds are reached.
#include "CaptionLineMessages.h"

#include "session/LiveProtocol.h"
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

using nlohmann::json;
using vexa::SubtitleModel;
using vexa::TranslationMode;
using vexa::bench::messagesForLine;
using vexa::bench::targets;

namespace {

// A model with a full history and full timelines, and an endless supply of new lines.
class Session {
public:
    explicit Session(TranslationMode mode) : mode_(mode)
    {
        store_ = std::make_unique<vexa::SettingsStore>(dir_.filePath("settings.json"));
        model_ = std::make_unique<SubtitleModel>(SubtitleModel::Services{store_.get(), store_.get()});
        QStringList codes;
        for (const std::string& target : targets) {
            codes.append(QString::fromStdString(target));
        }
        model_->setTargets(codes);
        model_->setTranslationMode(mode);
        // 10,200 lines fill every timeline (1,000 entries), the history (10,000 lines: 1 + 4 or
        // 1 + 8 per line) and the caption timing record (10,000 lines).
        for (qsizetype i = 0; i < SubtitleModel::historyLimit + 200; ++i) {
            for (const json& message : nextLine()) {
                model_->applyMessage(message);
            }
        }
    }

    std::vector<json> nextLine() { return messagesForLine(line_++, mode_); }
    SubtitleModel& model() { return *model_; }

private:
    QTemporaryDir dir_;
    TranslationMode mode_;
    std::unique_ptr<vexa::SettingsStore> store_;
    std::unique_ptr<SubtitleModel> model_;
    qint64 line_ = 0;
};

void applyMessages(benchmark::State& state, TranslationMode mode)
{
    Session session(mode);
    if (session.model().history().size() != SubtitleModel::historyLimit ||
        session.model().originalTimeline().size() != SubtitleModel::timelineMaximumEntries ||
        qsizetype(session.model().captionTimings().lines().size()) != SubtitleModel::historyLimit) {
        state.SkipWithError("the bounds were not reached before measuring");
        return;
    }
    std::vector<json> batch;
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == batch.size()) {
            state.PauseTiming();
            batch = session.nextLine();
            next = 0;
            state.ResumeTiming();
        }
        session.model().applyMessage(batch[next++]);
    }
    state.SetItemsProcessed(state.iterations());
}

// The baseline: decoding the same kind of messages from their JSON text.
void decodeMessages(benchmark::State& state, TranslationMode mode)
{
    std::vector<QByteArray> texts;
    for (qint64 line = 0; line < 100; ++line) {
        for (const json& message : messagesForLine(line, mode)) {
            texts.push_back(QByteArray::fromStdString(message.dump()));
        }
    }
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vexa::LiveProtocol::parse(texts[next]));
        next = (next + 1) % texts.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ApplyRealtime(benchmark::State& state)
{
    applyMessages(state, TranslationMode::realtime);
}
void BM_ApplyComplete(benchmark::State& state)
{
    applyMessages(state, TranslationMode::complete);
}
void BM_BaselineDecodeRealtime(benchmark::State& state)
{
    decodeMessages(state, TranslationMode::realtime);
}
void BM_BaselineDecodeComplete(benchmark::State& state)
{
    decodeMessages(state, TranslationMode::complete);
}

// Heap in use after 10,000 and after 1,000,000 messages; the difference is what the model kept.
void memoryAfterMessages(benchmark::State& state, TranslationMode mode)
{
    for (auto _ : state) {
        Session session(mode);
        long applied = 0;
        double after10k = 0;
        while (applied < 1'000'000) {
            for (const json& message : session.nextLine()) {
                session.model().applyMessage(message);
                if (++applied == 10'000) {
                    malloc_trim(0);
                    after10k = double(mallinfo2().uordblks);
                }
            }
        }
        malloc_trim(0);
        const double after1m = double(mallinfo2().uordblks);
        state.counters["heap_after_10k_MiB"] = after10k / (1 << 20);
        state.counters["heap_after_1M_MiB"] = after1m / (1 << 20);
        state.counters["growth_ratio"] = after1m / after10k;
        state.counters["history_lines"] = double(session.model().history().size());
    }
}

void BM_MemoryRealtime(benchmark::State& state)
{
    memoryAfterMessages(state, TranslationMode::realtime);
}
void BM_MemoryComplete(benchmark::State& state)
{
    memoryAfterMessages(state, TranslationMode::complete);
}

} // namespace

BENCHMARK(BM_BaselineDecodeRealtime);
BENCHMARK(BM_ApplyRealtime);
BENCHMARK(BM_BaselineDecodeComplete);
BENCHMARK(BM_ApplyComplete);
BENCHMARK(BM_MemoryRealtime)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MemoryComplete)->Iterations(1)->Unit(benchmark::kSecond);
