/*
 * Checks exportTranscript, which does nothing but report no_history when the history is empty.
 * Otherwise it passes a suggested file name and a list of export choices to the
 * chooseExportDestination service, then writes either the plain history or SubRip or WebVTT
 * subtitles to the chosen path. The fixture's chooser records what was suggested and offered, and
 * answers through the chooser given to makeModel, where returning nothing means the user
 * cancelled. The uptime service reads the fixture's clock, and speak sets that clock before each
 * line, so subtitle cue times are known in advance. A failed write must leave the destination as
 * it was.
 */
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vexa {
namespace {

class ExportTest : public ::testing::Test {
protected:
    // The dialog answers with the path `chooser` gives and the file type `as`.
    std::unique_ptr<SubtitleModel> makeModel(std::function<std::optional<QString>(const QString&)> chooser,
                                             ExportChoice as = {})
    {
        SubtitleModel::Services services{&store, &store};
        services.chooseExportDestination = [this, chooser, as](const QString& suggested,
                                                               const QList<ExportChoice>& choices) {
            suggestions.append(suggested);
            offered = choices;
            const std::optional<QString> path = chooser(suggested);
            return path ? std::optional<ExportDestination>({*path, as}) : std::nullopt;
        };
        // The model asks this for the time of each line, so subtitle cues start at the value set
        // by speak.
        services.uptime = [this] { return clock; };
        return std::make_unique<SubtitleModel>(services);
    }

    // A line of speech with its translations, `at` seconds after the model was made.
    void speak(SubtitleModel& model, double at, qint64 sequence, const char* text,
               std::vector<std::pair<const char*, const char*>> translations)
    {
        clock = at;
        model.applyMessage({{"type", "transcript"}, {"sequence", sequence}, {"text", text}, {"final", true}});
        for (const auto& [target, translation] : translations) {
            model.applyMessage({{"type", "translation"},
                                {"target", target},
                                {"sequence", sequence},
                                {"revision", 0},
                                {"text", translation}});
        }
    }

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        // A fixed marker instead of empty bytes lets the failure test compare the contents before
        // and after even for missing or unreadable paths.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        // ASSERT in a void helper only returns from the helper, and googletest still records the
        // failure for the test.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Settings live in their own directory so that dir holds nothing but export output, which lets
    // tests list it exactly.
    QTemporaryDir settingsDir;
    SettingsStore store{settingsDir.filePath("settings.json")};
    // Only exports go here.
    QTemporaryDir dir;
    QStringList suggestions;
    QList<ExportChoice> offered;
    double clock = 0;
};

TEST_F(ExportTest, WritesTheHistoryLinesJoinedByLineFeedsReplacingAnExistingFile)
{
    const QString path = dir.filePath("transcript.txt");
    // The 4096 bytes already in the file are longer than the export, so any leftover tail would
    // show that it was overwritten in place instead of replaced.
    write(path, QByteArray(4096, 'x'));
    auto model = makeModel([&](const QString&) { return path; });
    model->setHistory({"[10:00:01] Hello", "[en] Hello", "[ja] こんにちは"});
    model->exportTranscript();
    // Lines are joined by "\n" with no trailing line feed and are written as UTF-8.
    EXPECT_EQ(read(path), QByteArray("[10:00:01] Hello\n[en] Hello\n[ja] ") + QString("こんにちは").toUtf8());
    EXPECT_FALSE(model->errorKey().has_value());
    // Nothing is left behind next to the file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"transcript.txt"});
}

TEST_F(ExportTest, TheTranscriptKeepsOnlyTabsAndLineFeedsOfTheControlCharacters)
{
    const QString path = dir.filePath("transcript.txt");
    auto model = makeModel([&](const QString&) { return path; });
    // Traced: NUL, ESC and DEL are dropped and the tab is kept, giving "ab\tc[31m". In the second
    // line CRLF, CR, form feed and U+0085 each become one line feed, giving "x\ny\nz\n\n".
    model->setHistory({QString("[en] a") + QChar(0) + "b\tc\x1b[31m\x7f", QString("[de] x\r\ny\rz\f") + QChar(0x85)});
    model->exportTranscript();
    EXPECT_EQ(read(path), QByteArray("[en] ab\tc[31m\n[de] x\ny\nz\n\n"));
}

TEST_F(ExportTest, SuggestsANameWithTheCurrentUnixTime)
{
    auto model = makeModel([](const QString&) { return std::nullopt; });
    model->setHistory({"[en] Hi"});
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    model->exportTranscript();
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    ASSERT_EQ(suggestions.size(), 1);
    const auto match = QRegularExpression("^VexaSubtitle-(\\d+)\\.txt$").match(suggestions[0]);
    ASSERT_TRUE(match.hasMatch()) << suggestions[0].toStdString();
    EXPECT_GE(match.captured(1).toLongLong(), before);
    EXPECT_LE(match.captured(1).toLongLong(), after);
    // The name depends only on the seconds passed in, so different seconds give different names.
    EXPECT_EQ(SubtitleModel::suggestedExportFileName(1700000000), "VexaSubtitle-1700000000.txt");
    EXPECT_NE(SubtitleModel::suggestedExportFileName(1700000000), SubtitleModel::suggestedExportFileName(1700000001));
}

TEST_F(ExportTest, CancellingWritesNothingAndShowsNothing)
{
    auto model = makeModel([](const QString&) { return std::nullopt; });
    model->setHistory({"[en] Hi"});
    // An existing error key is set to show that cancelling leaves it untouched rather than
    // clearing it.
    model->setErrorKey(QStringLiteral("device_failed"));
    model->exportTranscript();
    EXPECT_EQ(suggestions.size(), 1);
    EXPECT_EQ(model->errorKey(), QStringLiteral("device_failed"));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(ExportTest, NoHistoryIsReportedWithoutAskingForADestination)
{
    auto model = makeModel([&](const QString&) { return dir.filePath("never.txt"); });
    model->exportTranscript();
    EXPECT_EQ(model->errorKey(), QStringLiteral("no_history"));
    EXPECT_TRUE(suggestions.isEmpty());
}

TEST_F(ExportTest, AnUnwritableDestinationFailsAndLeavesWhatIsThere)
{
    const QString folder = dir.filePath("existing-folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    write(folder + "/inside.txt", "kept");
    // These cannot be written: a file under a missing folder, an existing folder, and a system
    // file. Each is tried for both plain and SubRip export.
    const QString destinations[] = {
        dir.filePath("missing-folder/transcript.txt"),
        folder,
        QStringLiteral("/proc/version"),
    };
    const ExportChoice choices[] = {{}, {SubtitleFile::Format::subRip, true, {}}};
    for (const ExportChoice& choice : choices) {
        for (const QString& destination : destinations) {
            const QByteArray before = read(destination);
            auto model = makeModel([&](const QString&) { return destination; }, choice);
            speak(*model, 1.0, 0, "Hi", {});
            model->exportTranscript();
            EXPECT_EQ(model->errorKey(), QStringLiteral("export_failed")) << destination.toStdString();
            // read() compares the whole contents, or the "<unreadable>" marker, so nothing may be
            // created or changed.
            EXPECT_EQ(read(destination), before) << destination.toStdString();
        }
    }
    EXPECT_EQ(read(folder + "/inside.txt"), QByteArray("kept"));
    // The export must not create missing parent folders.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing-folder")));
}

TEST_F(ExportTest, OffersTheTranscriptFirstThenSubtitlesForEveryTranslatedLanguageInTheUsersOrder)
{
    using enum SubtitleFile::Format;
    // Languages are offered in the order of the targets at export, followed by languages
    // translated earlier but since dropped. A target with no translation, like ja here, is left
    // out.
    const struct {
        QStringList spokenTargets;
        QStringList targetsAtExport;
        QList<ExportChoice> offered;
    } cases[] = {
        {{"de"},
         {"de"},
         {{}, {subRip, true, {}}, {subRip, false, {"de"}}, {subRip, true, {"de"}},
          {webVtt, true, {}}, {webVtt, false, {"de"}}, {webVtt, true, {"de"}}}},
        // Japanese was chosen but never translated; French was translated before it was dropped.
        {{"fr", "ar", "de", "ja"},
         {"de", "ja", "ar"},
         {{},
          {subRip, true, {}}, {subRip, false, {"de"}}, {subRip, false, {"ar"}}, {subRip, false, {"fr"}},
          {subRip, true, {"de"}}, {subRip, true, {"ar"}}, {subRip, true, {"fr"}}, {subRip, true, {"de", "ar", "fr"}},
          {webVtt, true, {}}, {webVtt, false, {"de"}}, {webVtt, false, {"ar"}}, {webVtt, false, {"fr"}},
          {webVtt, true, {"de"}}, {webVtt, true, {"ar"}}, {webVtt, true, {"fr"}}, {webVtt, true, {"de", "ar", "fr"}}}},
    };
    for (const auto& c : cases) {
        auto model = makeModel([](const QString&) { return std::nullopt; });
        model->setTargets(c.spokenTargets);
        speak(*model, 1.0, 0, "Hello.", {{"de", "Hallo."}, {"ar", "مرحبا."}, {"fr", "Bonjour."}});
        model->setTargets(c.targetsAtExport);
        model->exportTranscript();
        EXPECT_EQ(offered, c.offered) << c.spokenTargets.join(',').toStdString();
    }
}

TEST_F(ExportTest, WritesSubtitlesOfTheChosenTypeTimedFromTheRecording)
{
    const QString path = dir.filePath("talk.vtt");
    // This picks WebVTT with the flag and Arabic. The output below shows the flag adding the
    // original line above the Arabic one.
    auto model = makeModel([&](const QString&) { return path; }, {SubtitleFile::Format::webVtt, true, {"ar"}});
    model->setTargets({"de", "ar"});
    speak(*model, 1.25, 0, "Hello & welcome.", {{"de", "Hallo."}, {"ar", "مرحبا."}});
    speak(*model, 2.5, 1, "Thanks.", {{"de", "Danke."}});
    model->exportTranscript();
    EXPECT_FALSE(model->errorKey().has_value());
    EXPECT_EQ(read(path), QString("WEBVTT\n"
                                  "\n"
                                  "00:00:01.250 --> 00:00:02.500\nHello &amp; welcome.\n\u200Fمرحبا.\u200F\n"
                                  "\n"
                                  "00:00:02.500 --> 00:00:04.500\nThanks.\n")
                              .toUtf8());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"talk.vtt"});
}

TEST_F(ExportTest, SubtitlesWithNothingInTheChosenLanguageAreRefusedWithoutAFile)
{
    const QString path = dir.filePath("talk.srt");
    // This asks for Japanese only, without the flag, so only Japanese lines would be written, and
    // none exist.
    auto model = makeModel([&](const QString&) { return path; }, {SubtitleFile::Format::subRip, false, {"ja"}});
    model->setTargets({"de", "ja"});
    speak(*model, 1.0, 0, "Hello.", {{"de", "Hallo."}});
    model->exportTranscript();
    // The dialog was shown once, so the empty result is found after the destination was chosen,
    // and no file is written.
    EXPECT_EQ(suggestions.size(), 1);
    EXPECT_EQ(model->errorKey(), QStringLiteral("no_history"));
    EXPECT_FALSE(QFileInfo::exists(path));
}

} // namespace
} // namespace vexa
