/*
 * Tests CaptionTranslator's queueing and its use of Apertium. Answers hands out one callback per
 * label, records each result and fails if a label is answered twice; waitFor runs the Qt event
 * loop until enough answers have arrived. One test fills a single pipeline to check that waiting
 * revisions of a line replace each other. The other sends lines one at a time through a kept
 * pipeline, then uses a program that does not exist.
 */
#include "CaptionTranslator.h"
#include "ServiceHarness.h"

#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace vexa::service {
namespace {

using Kind = CaptionTranslator::Result::Kind;

struct Answers {
    std::map<std::string, CaptionTranslator::Result> byLabel;
    // The callback captures this, so an Answers must outlive every translation it was handed to.
    CaptionTranslator::Done record(const std::string& label)
    {
        return [this, label](CaptionTranslator::Result result) {
            EXPECT_FALSE(byLabel.contains(label)) << label << " answered twice";
            byLabel.insert({label, std::move(result)});
        };
    }
    bool waitFor(std::size_t count)
    {
        // qWaitFor processes events while it waits, which is how the translator's callbacks are
        // delivered here; it gives false after patienceMs.
        return QTest::qWaitFor([&] { return byLabel.size() >= count; }, test::patienceMs);
    }
};

// One Apertium pipeline, busy with the first revision of a line: the revisions that arrive
// meanwhile collapse into the newest, while other lines and other sessions keep their own place.
TEST(CaptionTranslator, NewerRevisionTakesTheWaitingOnesPlace)
{
    CaptionTranslator::Settings settings;
    settings.pipelines = 1;
    CaptionTranslator translator(settings);
    QObject session;
    QObject otherSession;
    Answers answers;
    // With one pipeline this first request starts at once and the rest wait.
    translator.translate(QStringLiteral("The cat."), QStringLiteral("es"), &session, 1, answers.record("1.1"));
    translator.translate(QStringLiteral("The cat is."), QStringLiteral("es"), &session, 1, answers.record("1.2"));
    // Same session and line as 1.2, so 1.3 takes 1.2's waiting place and 1.2 is answered as
    // superseded.
    translator.translate(QStringLiteral("The cat is black."), QStringLiteral("es"), &session, 1,
                         answers.record("1.3"));
    translator.translate(QStringLiteral("The dog."), QStringLiteral("es"), &session, 2, answers.record("2.1"));
    translator.translate(QStringLiteral("The cat is black."), QStringLiteral("es"), &otherSession, 1,
                         answers.record("other 1.1"));
    // The "en" target is answered with the text unchanged and never waits, so pending counts 1.1
    // running plus 1.3, 2.1 and "other 1.1" waiting: 4.
    translator.translate(QStringLiteral("The cat is black."), QStringLiteral("en"), &session, 1,
                         answers.record("spoken"));
    EXPECT_EQ(translator.pending(), 4) << "1.1 running; 1.3, 2.1 and the other session's line waiting";
    // Six answers: the five Spanish requests, including the superseded 1.2, and the "en" one.
    ASSERT_TRUE(answers.waitFor(6));

    EXPECT_EQ(answers.byLabel.at("1.2").kind, Kind::superseded);
    EXPECT_EQ(answers.byLabel.at("spoken").text, QStringLiteral("The cat is black."));
    const std::pair<const char*, const char*> translated[] = {
        {"1.1", "gato"}, {"1.3", "negro"}, {"2.1", "perro"}, {"other 1.1", "negro"}};
    for (const auto& [label, word] : translated) {
        EXPECT_EQ(answers.byLabel.at(label).kind, Kind::translated) << label;
        // The expected word only has to appear in the translation.
        EXPECT_TRUE(answers.byLabel.at(label).text.contains(QLatin1String(word)))
            << label << ": " << answers.byLabel.at(label).text.toStdString();
    }
    EXPECT_EQ(translator.pending(), 0);
}

// The pipeline stays up between lines and keeps lines apart; characters that mean something in
// Apertium's own format pass through as text.
TEST(CaptionTranslator, KeptPipelineTranslatesLineAfterLine)
{
    CaptionTranslator translator(CaptionTranslator::Settings{});
    QObject session;
    Answers answers;
    const std::pair<const char*, const char*> lines[] = {
        {"I like green apples.", "manzanas"},
        {"The cat [is] <black> $5 ^ @ / \\ {x} *", "[es] <negro> $5 ^ @ / \\ {x}"},
        {"Two\nlines.", "líneas"},
    };
    std::int64_t line = 0;
    for (const auto& [text, expected] : lines) {
        translator.translate(QString::fromUtf8(text), QStringLiteral("es"), &session, ++line,
                             answers.record(text));
        // Each line is awaited before the next one is sent, so the lines pass through the pipeline
        // one after another.
        ASSERT_TRUE(answers.waitFor(std::size_t(line)));
        const auto& answer = answers.byLabel.at(text);
        EXPECT_EQ(answer.kind, Kind::translated) << text;
        EXPECT_TRUE(answer.text.contains(QString::fromUtf8(expected))) << text << " -> " << answer.text.toStdString();
        // A newline inside a line must not split its answer.
        EXPECT_FALSE(answer.text.contains(QLatin1Char('\n')));
    }

    CaptionTranslator::Settings missing;
    missing.apertiumProgram = QStringLiteral("/nonexistent/apertium");
    CaptionTranslator broken(missing);
    broken.translate(QStringLiteral("The cat."), QStringLiteral("es"), &session, 1, answers.record("no apertium"));
    // The missing program yields a failed result rather than no answer; the count includes the
    // three earlier lines.
    ASSERT_TRUE(answers.waitFor(std::size(lines) + 1));
    EXPECT_EQ(answers.byLabel.at("no apertium").kind, Kind::failed);
}

} // namespace
} // namespace vexa::service
