// Caption data model throughput. Each figure is printed next to a baseline measured in the same run:
// the timeline against a naive one that re-sorts and recounts every character on every offer, and
// the Chinese guard against the bare cost of matching its quotation patterns over the same text.
#include "captions/CaptionTimeline.h"
#include "captions/ChineseTranslationGuard.h"
#include "captions/GraphemeCount.h"

#include <QRegularExpression>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using vexa::CaptionTimeline;
using vexa::ChineseTranslationGuard;
using vexa::GraphemeCount;

namespace {

constexpr qsizetype maximumEntries = 1000;
constexpr qsizetype maximumCharacters = 120000;
constexpr qsizetype maximumTombstones = 1000;

// --- the offers a live session produces ------------------------------------------------------------

struct Offer {
    qint64 sequence;
    qint64 revision;
    const QString* text;
    bool final;
};

// Growing revisions of each line (a partial guess, then better and longer text, then final), a late
// duplicate now and then, and an occasional withdrawal of a line just before the newest one. Lines
// reach about 120 characters, so 1,000 of them fill both bounds and every new line trims the oldest.
class OfferStream {
public:
    explicit OfferStream(const std::vector<std::vector<QString>>& lines) : lines_(lines) {}

    Offer next()
    {
        ++count_;
        if (count_ % 23 == 0) {
            // A late duplicate of the previous offer.
            return previous_;
        }
        if (count_ % 97 == 0 && line_ >= 2) {
            return Offer{line_ - 1, revisionsPerLine, &empty_, false};
        }
        const auto& revisions = lines_[std::size_t(line_) % lines_.size()];
        previous_ = Offer{line_, revision_, &revisions[std::size_t(revision_)], revision_ + 1 == revisionsPerLine};
        if (++revision_ == revisionsPerLine) {
            revision_ = 0;
            ++line_;
        }
        return previous_;
    }

    static constexpr qint64 revisionsPerLine = 7;

private:
    const std::vector<std::vector<QString>>& lines_;
    const QString empty_;
    qint64 count_ = 0;
    qint64 line_ = 0;
    qint64 revision_ = 0;
    Offer previous_{0, 0, &empty_, false};
};

// Each line's revisions are its words so far: 1/7, 2/7, … of the whole line.
std::vector<std::vector<QString>> makeLines(const QStringList& words, const QString& separator, qsizetype wordsPerLine)
{
    std::vector<std::vector<QString>> lines;
    for (qsizetype line = 0; line < 64; ++line) {
        QStringList lineWords;
        for (qsizetype w = 0; w < wordsPerLine; ++w) {
            lineWords.append(words[(line * 7 + w * 3) % words.size()]);
        }
        std::vector<QString> revisions;
        for (qint64 r = 1; r <= OfferStream::revisionsPerLine; ++r) {
            revisions.push_back(lineWords.mid(0, wordsPerLine * r / OfferStream::revisionsPerLine).join(separator));
        }
        lines.push_back(std::move(revisions));
    }
    return lines;
}

const std::vector<std::vector<QString>>& latinLines()
{
    static const auto lines = makeLines(
        QStringList{"the",   "weather", "today",  "looks",   "quite", "different", "from",    "what",     "we",
                    "were",  "told",    "during", "meeting", "about", "budget",    "numbers", "tomorrow", "morning",
                    "while", "several", "people", "asked",   "again", "whether",   "plans",   "change"},
        " ", 19);
    return lines;
}

const std::vector<std::vector<QString>>& cjkLines()
{
    static const auto lines =
        makeLines(QStringList{"今天", "天气", "看起来", "和", "我们", "在会议上", "听到的", "完全不同", "关于", "预算",
                              "数字", "明天早上", "有几个人", "又问", "计划", "是否", "会改变", "，", "。"},
                  QString(), 48);
    return lines;
}

// --- the naive baseline ------------------------------------------------------------------------------

// The same rules without the bookkeeping: linear lookup, a full sort after every change and all
// characters recounted on every offer.
class NaiveTimeline {
public:
    using Entry = CaptionTimeline::Entry;
    using Change = CaptionTimeline::Change;

    Change accept(qint64 sequence, qint64 revision, const QString& text, bool final)
    {
        if (sequence < 0 || revision < 0) {
            return Change::rejected;
        }
        const auto failure = failures_.find(sequence);
        if (failure != failures_.end() && revision < failure->second) {
            return Change::rejected;
        }
        const auto tombstone = tombstones_.find(sequence);
        if (tombstone != tombstones_.end() && (tombstone->second.withdrawn ? revision <= tombstone->second.revision
                                                                           : revision < tombstone->second.revision)) {
            return Change::rejected;
        }
        const auto found = std::find_if(entries_.begin(), entries_.end(),
                                        [sequence](const Entry& entry) { return entry.sequence == sequence; });
        const bool exists = found != entries_.end();
        if (exists) {
            if (found->final || revision < found->revision) {
                return Change::rejected;
            }
            if (revision == found->revision) {
                if (final && !found->final) {
                    found->final = true;
                    return Change::metadataOnly;
                }
                return Change::rejected;
            }
        } else if (sequence <= pruned_) {
            return Change::rejected;
        }
        failures_.erase(sequence);
        if (text.isEmpty()) {
            if (exists) {
                entries_.erase(found);
            }
            tombstones_[sequence] = {revision, true};
            while (qsizetype(tombstones_.size()) > maximumTombstones) {
                pruned_ = std::max(pruned_, tombstones_.begin()->first);
                tombstones_.erase(tombstones_.begin());
            }
            recount();
            return exists ? Change::removed : Change::metadataOnly;
        }
        tombstones_.erase(sequence);
        const QString stored =
            GraphemeCount::of(text) > maximumCharacters ? GraphemeCount::elidedToLast(text, maximumCharacters) : text;
        if (exists) {
            *found = Entry{sequence, revision, stored, final};
        } else {
            entries_.append(Entry{sequence, revision, stored, final});
        }
        std::sort(entries_.begin(), entries_.end(),
                  [](const Entry& a, const Entry& b) { return a.sequence < b.sequence; });
        recount();
        while (!entries_.isEmpty() && (entries_.size() > maximumEntries || characters_ > maximumCharacters)) {
            characters_ -= GraphemeCount::of(entries_.first().text);
            failures_.erase(entries_.first().sequence);
            pruned_ = std::max(pruned_, entries_.first().sequence);
            entries_.removeFirst();
        }
        std::erase_if(tombstones_, [this](const auto& item) { return item.first <= pruned_; });
        return exists ? Change::replaced : Change::inserted;
    }

    const QList<Entry>& entries() const { return entries_; }

private:
    void recount()
    {
        characters_ = 0;
        for (const Entry& entry : entries_) {
            characters_ += GraphemeCount::of(entry.text);
        }
    }

    QList<Entry> entries_;
    std::map<qint64, CaptionTimeline::Marker> tombstones_;
    std::map<qint64, qint64> failures_;
    qint64 pruned_ = -1;
    qsizetype characters_ = 0;
};

// Offers until the timeline is at its bounds, so that the measured offers all work at full size.
template <typename Timeline> void fill(Timeline& timeline, OfferStream& stream)
{
    for (int i = 0; i < 20000; ++i) {
        const Offer offer = stream.next();
        timeline.accept(offer.sequence, offer.revision, *offer.text, offer.final);
    }
}

template <typename Timeline>
void acceptOffers(benchmark::State& state, const std::vector<std::vector<QString>>& lines, Timeline timeline)
{
    OfferStream stream(lines);
    fill(timeline, stream);
    for (auto _ : state) {
        const Offer offer = stream.next();
        benchmark::DoNotOptimize(timeline.accept(offer.sequence, offer.revision, *offer.text, offer.final));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["entries"] = double(timeline.entries().size());
}

CaptionTimeline fullTimeline()
{
    return CaptionTimeline(maximumEntries, maximumCharacters, maximumTombstones, true);
}

void BM_CaptionTimelineAccept_latin(benchmark::State& state)
{
    acceptOffers(state, latinLines(), fullTimeline());
}
void BM_NaiveTimelineAccept_latin(benchmark::State& state)
{
    acceptOffers(state, latinLines(), NaiveTimeline());
}
void BM_CaptionTimelineAccept_cjk(benchmark::State& state)
{
    acceptOffers(state, cjkLines(), fullTimeline());
}
void BM_NaiveTimelineAccept_cjk(benchmark::State& state)
{
    acceptOffers(state, cjkLines(), NaiveTimeline());
}

BENCHMARK(BM_CaptionTimelineAccept_latin);
BENCHMARK(BM_NaiveTimelineAccept_latin);
BENCHMARK(BM_CaptionTimelineAccept_cjk);
BENCHMARK(BM_NaiveTimelineAccept_cjk);

// --- the Chinese guard -------------------------------------------------------------------------------

// Texts of 200 characters each: plain Chinese (every sentence is judged and accepted), Chinese that
// quotes Japanese titles (the blanking path), and Japanese (refused at its first sentence).
QString repeatedTo200(const QString& piece)
{
    QString text;
    while (text.size() < 200) {
        text += piece;
    }
    return text.left(200);
}

const std::array<QString, 3>& guardTexts()
{
    static const std::array<QString, 3> texts{
        repeatedTo200(QStringLiteral("今天的会议讨论了明年的预算安排，大家都提出了自己的意见。")),
        repeatedTo200(QStringLiteral("我昨天又看了一遍《となりのトトロ》，还是觉得很感动，")),
        repeatedTo200(QStringLiteral("今日の会議では来年の予算について話し合いました。")),
    };
    return texts;
}

void BM_ChineseGuardRejects(benchmark::State& state)
{
    const QString& text = guardTexts()[std::size_t(state.range(0))];
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChineseTranslationGuard::rejects(QStringLiteral("zh-cn"), text));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_QuotationPatternsOnly(benchmark::State& state)
{
    const QString& text = guardTexts()[std::size_t(state.range(0))];
    const std::array<QRegularExpression, 6> patterns{
        QRegularExpression(QStringLiteral("“[^”]*”")),    QRegularExpression(QStringLiteral("‘[^’]*’")),
        QRegularExpression(QStringLiteral("「[^」]*」")), QRegularExpression(QStringLiteral("『[^』]*』")),
        QRegularExpression(QStringLiteral("《[^》]*》")), QRegularExpression(QStringLiteral("\"[^\"]*\"")),
    };
    for (auto _ : state) {
        qsizetype matched = 0;
        for (const QRegularExpression& pattern : patterns) {
            auto matches = pattern.globalMatch(text);
            while (matches.hasNext()) {
                matched += matches.next().capturedLength();
            }
        }
        benchmark::DoNotOptimize(matched);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ChineseGuardRejects)->DenseRange(0, 2)->ArgName("text");
BENCHMARK(BM_QuotationPatternsOnly)->DenseRange(0, 2)->ArgName("text");

// --- ratios -----------------------------------------------------------------------------------------

// Prints, after the usual table, each figure as a ratio to its baseline from the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                // Processor time: the machine may be shared, and both sides of a ratio are single-threaded.
                secondsPerItem_[run.benchmark_name()] = run.cpu_accumulated_time / double(run.iterations);
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-40s %14s %14s %10s\n", "figure", "per second", "baseline/s", "ratio");
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_CaptionTimelineAccept_latin", "BM_NaiveTimelineAccept_latin"},
            {"BM_CaptionTimelineAccept_cjk", "BM_NaiveTimelineAccept_cjk"},
            {"BM_ChineseGuardRejects/text:0", "BM_QuotationPatternsOnly/text:0"},
            {"BM_ChineseGuardRejects/text:1", "BM_QuotationPatternsOnly/text:1"},
            {"BM_ChineseGuardRejects/text:2", "BM_QuotationPatternsOnly/text:2"},
        };
        for (const auto& [figure, baseline] : pairs) {
            const auto measured = secondsPerItem_.find(figure);
            const auto base = secondsPerItem_.find(baseline);
            if (measured == secondsPerItem_.end() || base == secondsPerItem_.end()) {
                continue;
            }
            std::printf("%-40s %14.0f %14.0f %9.1fx\n", figure, 1.0 / measured->second, 1.0 / base->second,
                        base->second / measured->second);
        }
    }

private:
    std::map<std::string, double> secondsPerItem_;
};

// The baseline only means something if it does the same work: both timelines must end with the
// same lines after the same offers.
bool baselineAgrees()
{
    for (const auto* lines : {&latinLines(), &cjkLines()}) {
        CaptionTimeline timeline = fullTimeline();
        NaiveTimeline naive;
        OfferStream stream(*lines);
        for (int i = 0; i < 12000; ++i) {
            const Offer offer = stream.next();
            if (timeline.accept(offer.sequence, offer.revision, *offer.text, offer.final) !=
                naive.accept(offer.sequence, offer.revision, *offer.text, offer.final)) {
                return false;
            }
        }
        // Both bounds nearly reached, so that every new line trims.
        if (timeline.entries() != naive.entries() || timeline.entries().size() < maximumEntries * 9 / 10 ||
            timeline.retainedCharacterCount() < maximumCharacters * 9 / 10) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!baselineAgrees()) {
        std::fprintf(stderr, "the naive baseline does not match the timeline; figures would be meaningless\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
