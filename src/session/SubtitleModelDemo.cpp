// The demo: sample captions in eight languages without a connection, the live captions put aside.
#include "session/SubtitleModel.h"

#include <QRegularExpression>

namespace vexa {

// Eight fixed language/sample pairs, with the Chinese one first because toggleDemo uses the first
// entry as the source text. Each sample is two sentences, and the first ends in '.' or '。';
// toggleDemo splits each sample there into a previous line and a current line.
const std::vector<std::pair<QString, QString>>& SubtitleModel::demoSamples()
{
    // A function-local static is built once, on the first call, and the returned reference stays
    // valid for the rest of the program.
    static const std::vector<std::pair<QString, QString>> samples{
        {QStringLiteral("zh"), QStringLiteral("欢迎使用Vexa字幕。现在，你可以同时查看四种语言的实时字幕。")},
        {QStringLiteral("en"),
         QStringLiteral("Welcome to Vexa Subtitle. You can now follow live captions in four languages at once.")},
        {QStringLiteral("ja"), QStringLiteral("Vexa字幕へようこそ。4つの言語のリアルタイム字幕を同時に表示できます。")},
        {QStringLiteral("ko"),
         QStringLiteral("Vexa 자막에 오신 것을 환영합니다. 이제 네 가지 언어의 실시간 자막을 동시에 볼 수 있습니다.")},
        {QStringLiteral("fr"), QStringLiteral("Bienvenue dans Vexa Subtitle. Vous pouvez suivre les sous-titres en "
                                              "direct dans quatre langues à la fois.")},
        {QStringLiteral("de"), QStringLiteral("Willkommen bei Vexa Subtitle. Sie können Live-Untertitel jetzt "
                                              "gleichzeitig in vier Sprachen verfolgen.")},
        {QStringLiteral("es"), QStringLiteral("Bienvenido a Vexa Subtitle. Ahora puedes ver subtítulos en directo en "
                                              "cuatro idiomas a la vez.")},
        {QStringLiteral("ar"), QStringLiteral("مرحبًا بك في Vexa Subtitle. يمكنك الآن متابعة الترجمة المباشرة بأربع "
                                              "لغات في الوقت نفسه.")},
    };
    return samples;
}

// The signal is emitted even when the value does not change.
void SubtitleModel::setDemo(bool value)
{
    demo_ = value;
    Q_EMIT demoChanged();
}

void SubtitleModel::toggleDemo()
{
    // Nothing toggles while a live session runs, starts or stops, or when there is no session.
    if (active_ || busy_ || !session_) {
        return;
    }
    // Entering the demo: the live caption state is saved first, then cleared and replaced by the
    // samples.
    if (!demo_) {
        // Only the underlying state is saved. The original and translation timeline views are not
        // saved; on leaving they are rebuilt from the restored timeline states.
        savedDemoText_ = SavedDemoText{transcript_,          sourceTranscript_,          sourceContext_,
                                       sourceTimeline_,      translationTimelineStates_, translations_,
                                       previousTranslations_};
        sourceContext_.reset();
        sourceTimeline_.reset();
        translationTimelineStates_.clear();
        originalTimeline_ = {};
        originalTimelineReplaced();
        translationTimelines_ = {};
        translationTimelinesReplaced();
        replaceCaptionTimelineEpoch();

        // The source transcript and source timeline both hold the whole Chinese sample, unsplit.
        const QString& chinese = demoSamples().front().second;
        setTranscript(chinese);
        setSourceTranscript(chinese);
        sourceTimeline_.accept(0, 0, chinese, true);
        originalTimeline_ = sourceTimeline_.entries();
        originalTimelineReplaced();

        translations_ = {};
        previousTranslations_ = {};
        // Every sample language, whatever the targets: the views show only the requested ones.
        for (const auto& [target, sample] : demoSamples()) {
            // The first '.' or '。' is the split point. For the English sample, previous gets
            // "Welcome to Vexa Subtitle." and the current line gets the rest with its leading
            // space trimmed.
            const qsizetype stop = sample.indexOf(QRegularExpression(QStringLiteral("[.。]")));
            if (stop >= 0) {
                previousTranslations_.insert(target, sample.left(stop + 1));
                translations_.insert(target, sample.mid(stop + 1).trimmed());
            } else {
                // A sample without a stop becomes the current line alone, with no previous entry.
                translations_.insert(target, sample);
            }
            CaptionTimeline timeline(timelineMaximumEntries, timelineMaximumCharacters, timelineMaximumTombstones,
                                     false);
            // The previous line goes in first as entry 0 and the current line as entry 1, so the
            // timeline lists them in reading order.
            if (previousTranslations_.contains(target)) {
                timeline.accept(0, 0, previousTranslations_.value(target), true);
            }
            timeline.accept(1, 0, translations_.value(target), true);
            translationTimelines_.insert(target, timeline.entries());
            // insert_or_assign replaces whatever state the map still holds for this language.
            translationTimelineStates_.insert_or_assign(target, std::move(timeline));
        }
        Q_EMIT translationsChanged();
        Q_EMIT previousTranslationsChanged();
        translationTimelinesReplaced();
        setDemo(true);
        setStatusKey(statusKey::demo);
        return;
    }

    // Without a saved snapshot, leaving the demo only resets the flag, the epoch and the status,
    // and the demo captions stay.
    if (savedDemoText_) {
        // The snapshot is moved out, and the emptied optional is reset below in both branches.
        SavedDemoText saved = std::move(*savedDemoText_);
        sourceContext_ = std::move(saved.sourceContext);
        setSourceTranscript(saved.sourceTranscript);
        sourceTimeline_ = std::move(saved.sourceTimeline);
        translationTimelineStates_ = std::move(saved.translationTimelineStates);
        originalTimeline_ = sourceTimeline_.entries();
        originalTimelineReplaced();
        translationTimelines_ = {};
        for (const auto& [target, timeline] : translationTimelineStates_) {
            translationTimelines_.insert(target, timeline.entries());
        }
        translationTimelinesReplaced();
        setTranscript(saved.transcript);
        translations_ = std::move(saved.translations);
        Q_EMIT translationsChanged();
        previousTranslations_ = std::move(saved.previousTranslations);
        Q_EMIT previousTranslationsChanged();
    }
    savedDemoText_.reset();
    replaceCaptionTimelineEpoch();
    setDemo(false);
    setStatusKey(statusKey::ready);
}

} // namespace vexa
