// One caption revision applied to a pane that holds 1000 lines: the incremental update of the caption
// text view against the baseline of rebuilding the whole document with setPlainText, both laid out
// completely, in the same run.
#include "ui/CaptionTimelineTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using vexa::CaptionTimeline;
using vexa::CaptionTimelineTextView;

QApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_ui";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static QApplication app(argc, argv);
    return app;
}

QList<CaptionTimeline::Entry> thousandLines()
{
    QList<CaptionTimeline::Entry> entries;
    for (qint64 i = 1; i <= 1000; ++i) {
        entries.append({i, 1, QStringLiteral("Line %1: the speaker goes on about the weather, the trains and lunch.").arg(i),
                        true});
    }
    return entries;
}

// The newest line alternates between two revisions, as it does while someone is speaking.
void revisionApplied(benchmark::State& state)
{
    application();
    CaptionTimelineTextView view;
    view.resize(480, 640);
    view.show();
    QList<CaptionTimeline::Entry> entries = thousandLines();
    const QUuid epoch = QUuid::createUuid();
    const QUuid jump = QUuid::createUuid();
    view.updateTimeline(entries, epoch, 22, false, jump, QString());
    const QString first = entries.last().text;
    const QString second = first + QStringLiteral(" And then some more words");
    qint64 revision = 1;
    for (auto _ : state) {
        entries.last().text = (revision % 2) ? second : first;
        entries.last().revision = ++revision;
        view.updateTimeline(entries, epoch, 22, false, jump, QString());
        benchmark::DoNotOptimize(view.captionDocument().text.size());
    }
}
BENCHMARK(revisionApplied)->Unit(benchmark::kMicrosecond);

// Baseline: the whole text replaced and laid out again.
void setPlainTextBaseline(benchmark::State& state)
{
    application();
    QTextEdit view;
    view.setReadOnly(true);
    view.resize(480, 640);
    view.show();
    QList<CaptionTimeline::Entry> entries = thousandLines();
    const QString first = vexa::CaptionTimelineDocument::build(entries, QString()).text;
    entries.last().text += QStringLiteral(" And then some more words");
    const QString second = vexa::CaptionTimelineDocument::build(entries, QString()).text;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        view.setPlainText(flip ? second : first);
        QTextDocument* document = view.document();
        benchmark::DoNotOptimize(document->documentLayout()->blockBoundingRect(document->lastBlock()));
    }
}
BENCHMARK(setPlainTextBaseline)->Unit(benchmark::kMicrosecond);

} // namespace
