// A recorded session exported in every file type. A scripted captioning peer on loopback plays a
// short talk to the model during a real live session (real WebSocket, real capture of the test
// environment's microphone), each message at a scripted moment of a clock the test holds. The files
// are compared with expected files, and every subtitle file is read back by a real reader (ffmpeg):
// it must find exactly the cues the model meant, with their times and texts, none overlapping or
// going backwards, the Arabic lines keeping their direction marks.
#include "account/AccountClient.h"
#include "audio/AudioCapture.h"
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"
#include "support/LoopbackCaptionPeer.h"
#include "support/RunTask.h"

#include "FfmpegSubtitles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace vexa {
namespace {

using test::LoopbackCaptionPeer;
using test::ReadCue;
using test::readWithFfmpeg;
using test::runTask;

// Generous bounds for things that happen within a second or two; never a measure of speed.
constexpr int eventually = 30000;

// The talk: seconds after the session became ready, and what the service sends then. Every message
// changes something the model shows, which is how the test knows it has been applied.
struct Step {
    double at;
    const char* message;
};

const Step talk[] = {
    {0.4, R"({"type":"transcript","sequence":0,"text":"Welcome","final":false})"},
    {1.1, R"({"type":"transcript","sequence":0,"text":"Welcome to the talk","final":false})"},
    {2.3, R"({"type":"transcript","sequence":0,"text":"Welcome to the talk.","final":true})"},
    {2.9, R"({"type":"translation","target":"de","sequence":0,"revision":0,"text":"Willkommen zum Vortrag.","final":true})"},
    {3.0, R"({"type":"translation","target":"ar","sequence":0,"revision":0,"text":"مرحبًا بكم في المحاضرة.","final":true})"},
    // The next line while the last one is still on screen.
    {3.1, R"({"type":"transcript","sequence":1,"text":"Questions & answers","final":false})"},
    {4.0, R"({"type":"transcript","sequence":1,"text":"Questions & answers: 3 < 4","final":true})"},
    {4.5, R"({"type":"translation","target":"de","sequence":1,"revision":0,"text":"Fragen & Antworten","final":false})"},
    {4.6, R"({"type":"translation_error","target":"ar","sequence":1,"revision":0})"},
    {5.2, R"({"type":"translation","target":"de","sequence":1,"revision":1,"text":"Fragen & Antworten: 3 < 4","final":true})"},
    // A pause, then two short lines in quick succession.
    {9.0, R"({"type":"transcript","sequence":2,"text":"Thank you","final":true})"},
    {9.4, R"({"type":"transcript","sequence":3,"text":"Bye","final":true})"},
    {9.5, R"({"type":"translation","target":"de","sequence":2,"revision":0,"text":"Danke","final":true})"},
    {9.6, R"({"type":"translation","target":"ar","sequence":2,"revision":0,"text":"شكرًا","final":true})"},
    {9.7, R"({"type":"translation","target":"de","sequence":3,"revision":0,"text":"Tschüss","final":true})"},
    {9.8, R"({"type":"translation","target":"ar","sequence":3,"revision":0,"text":"وداعًا","final":true})"},
    {10.0, R"({"type":"translation","target":"ar","sequence":3,"revision":1,"text":"","final":true})"},
    // The session stops before this line is final.
    {12.0, R"({"type":"transcript","sequence":4,"text":"And one more thing","final":false})"},
    // A line break inside a caption must not end its cue.
    {12.5, R"({"type":"translation","target":"de","sequence":4,"revision":0,"text":"Und noch\n\netwas","final":false})"},
};

QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable " + path.toUtf8() + ">");
}

// "original", "de", "original+de+ar", …
QString fileName(const ExportChoice& choice)
{
    QStringList parts = choice.targets;
    if (choice.original) {
        parts.prepend(QStringLiteral("original"));
    }
    return parts.join(u'+') + u'.' + SubtitleFile::suffix(*choice.subtitles);
}

// The subtitle packets ffprobe finds in a file, as (start, duration) in milliseconds.
std::vector<std::pair<qint64, qint64>> probePackets(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-of", "json", "-show_entries",
                                              "packet=pts_time,duration_time", path});
    const bool finished = ffprobe.waitForFinished(120000);
    EXPECT_TRUE(finished && ffprobe.exitStatus() == QProcess::NormalExit && ffprobe.exitCode() == 0)
        << "ffprobe could not read " << path.toStdString() << ": " << ffprobe.readAllStandardError().toStdString();
    const nlohmann::json report = nlohmann::json::parse(ffprobe.readAllStandardOutput().toStdString(), nullptr, false);
    std::vector<std::pair<qint64, qint64>> packets;
    if (!report.is_object() || !report.contains("packets")) {
        ADD_FAILURE() << "no packets in ffprobe's report on " << path.toStdString();
        return packets;
    }
    const auto milliseconds = [](const nlohmann::json& seconds) {
        return qRound64(QString::fromStdString(seconds.get<std::string>()).toDouble() * 1000);
    };
    for (const nlohmann::json& packet : report["packets"]) {
        packets.emplace_back(milliseconds(packet["pts_time"]), milliseconds(packet["duration_time"]));
    }
    return packets;
}

class SubtitleExportSession : public ::testing::TestWithParam<TranslationMode> {
protected:
    void SetUp() override
    {
        QUrl origin = peer.baseUrl();
        origin.setPath(QString());
        client = std::make_unique<AccountClient>(origin);
        services = SubtitleModel::Services{&store, &store};
        services.transcriptFolder = journals.filePath("transcripts");
        services.accountClient = client.get();
        services.uptime = [this] { return clock; };
        services.chooseExportDestination = [this](const QString& suggested, const QList<ExportChoice>& choices) {
            suggestions.append(suggested);
            offered = choices;
            return std::optional<ExportDestination>(ExportDestination{exports.filePath(exportName), wanted});
        };
        model = std::make_unique<SubtitleModel>(services);
        model->setSource(AudioCapture::Source::microphone);
        model->setTargets({"de", "ar"});
        model->setSession(AccountSession{"token-1", 4102444800, AccountUser{"u-1", "tester", std::nullopt}});
        model->selectTranslationMode(GetParam());
        for (auto signal : {&SubtitleModel::originalTimelineChanged, &SubtitleModel::translationTimelinesChanged,
                            &SubtitleModel::historyChanged, &SubtitleModel::statusKeyChanged}) {
            QObject::connect(model.get(), signal, [this] { ++changes; });
        }
    }

    void TearDown() override
    {
        if (model->active() || model->busy()) {
            runTask(model->stop());
        }
    }

    // Plays the talk in a live session that became ready at `readyAt` seconds of uptime.
    void recordTalk(double readyAt)
    {
        playTalk(readyAt);
        clock += 30;
        runTask(model->stop());
        ASSERT_FALSE(model->active());
        ASSERT_FALSE(model->errorKey().has_value()) << model->errorKey()->toStdString();
    }

    // The talk, the session left running.
    void playTalk(double readyAt)
    {
        clock = readyAt;
        runTask(model->start());
        ASSERT_TRUE(model->active()) << model->errorKey().value_or("").toStdString();
        LoopbackCaptionPeer::Connection* connection = peer.lastConnection();
        ASSERT_NE(connection, nullptr);
        for (const Step& step : talk) {
            clock = readyAt + step.at;
            const int before = changes;
            connection->sendText(step.message);
            ASSERT_TRUE(QTest::qWaitFor([&] { return changes > before; }, eventually)) << step.message;
        }
    }

    void exportAs(const ExportChoice& choice, const QString& name, bool recovered = false)
    {
        wanted = choice;
        exportName = name;
        if (recovered) {
            model->exportRecoveredTranscript();
        } else {
            model->exportTranscript();
        }
        EXPECT_FALSE(model->errorKey().has_value()) << name.toStdString();
    }

    // The new model's search for an interrupted transcript, done (it reads on a worker thread).
    void awaitTranscriptSearch()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->searchingTranscripts(); }, eventually));
    }

    static QString expected(const QString& name) { return QStringLiteral(VEXA_RECORDED_SESSION_DIR "/") + name; }

    LoopbackCaptionPeer peer;
    QTemporaryDir dir;
    QTemporaryDir journals;
    SubtitleModel::Services services;
    QTemporaryDir exports;
    SettingsStore store{dir.filePath("settings.json")};
    std::unique_ptr<AccountClient> client;
    std::unique_ptr<SubtitleModel> model;
    double clock = 0;
    int changes = 0;
    QStringList suggestions;
    QList<ExportChoice> offered;
    ExportChoice wanted;
    QString exportName;
};

TEST_P(SubtitleExportSession, EveryFileTypeMatchesItsExpectedFileAndReadsBackInARealReader)
{
    // A previous session's captions must not leak into this one's times.
    model->applyMessage(nlohmann::json::parse(R"({"type":"transcript","sequence":7,"text":"Before","final":true})"));
    recordTalk(5000.0);

    // The plain transcript is still the default with the same suggested name, and unchanged: the
    // history lines joined by line feeds (their local times of day masked for the comparison).
    exportAs(ExportChoice{}, "transcript.txt");
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_EQ(offered.front(), ExportChoice{});
    EXPECT_TRUE(QRegularExpression("^VexaSubtitle-\\d+\\.txt$").match(suggestions.value(0)).hasMatch());
    const QByteArray transcript = read(exports.filePath("transcript.txt"));
    EXPECT_EQ(transcript, model->history().join(u'\n').toUtf8());
    const QString masked = QString::fromUtf8(transcript).replace(
        QRegularExpression(QStringLiteral(R"(^\[[^\]]*\d[^\]]*\] )"), QRegularExpression::MultilineOption),
        QStringLiteral("[TIME] "));
    EXPECT_EQ(masked.toStdString(), read(expected("transcript-" + GetParam().rawValue() + ".txt")).toStdString());

    // Every subtitle type offered: each language alone, each with the original, all together.
    ASSERT_EQ(offered.size(), 13);
    const QList<ExportChoice> subtitleChoices = offered.mid(1);
    QStringList paths;
    for (const ExportChoice& choice : subtitleChoices) {
        const QString name = fileName(choice);
        exportAs(choice, name);
        paths.append(exports.filePath(name));
        EXPECT_EQ(read(paths.back()).toStdString(), read(expected(name)).toStdString()) << name.toStdString();
    }

    const std::vector<std::vector<ReadCue>> readBack = readWithFfmpeg(paths);
    ASSERT_EQ(readBack.size(), std::size_t(paths.size()));
    for (qsizetype i = 0; i < subtitleChoices.size(); ++i) {
        const ExportChoice& choice = subtitleChoices[i];
        SCOPED_TRACE(fileName(choice).toStdString());
        std::vector<ReadCue> meant;
        for (const SubtitleCues::Cue& cue :
             SubtitleCues::build(model->captionTimings(), choice.original, choice.targets)) {
            ReadCue shown{cue.start, cue.end, {}};
            for (const SubtitleCues::Cue::Line& line : cue.lines) {
                shown.lines.append(line.rightToLeft ? u'\u200F' + line.text + u'\u200F' : line.text);
            }
            meant.push_back(shown);
        }
        const std::vector<ReadCue>& cues = readBack[std::size_t(i)];
        EXPECT_EQ(cues, meant);
        qint64 previousEnd = 0;
        for (const ReadCue& cue : cues) {
            EXPECT_GE(cue.start, previousEnd);
            EXPECT_GT(cue.end, cue.start);
            previousEnd = cue.end;
        }
        if (!choice.original && choice.targets == QStringList{"ar"}) {
            // Arabic keeps its direction in the reader: every line between right-to-left marks.
            ASSERT_FALSE(cues.empty());
            for (const ReadCue& cue : cues) {
                for (const QString& line : cue.lines) {
                    EXPECT_TRUE(line.startsWith(u'\u200F') && line.endsWith(u'\u200F')) << line.toStdString();
                }
            }
        }
    }
    // Nothing but the exported files was left in the folder.
    EXPECT_EQ(QDir(exports.path()).entryList(QDir::Files).size(), 13);
}

TEST_P(SubtitleExportSession, ATranscriptCutOffMidSessionIsOfferedAgainAndExportsTheSameSubtitles)
{
    playTalk(5000.0);
    ASSERT_TRUE(model->active());
    std::vector<QList<SubtitleCues::Cue>> live;
    const QList<ExportChoice> choices = model->exportChoices();
    for (const ExportChoice& choice : choices.mid(1)) {
        live.push_back(SubtitleCues::build(model->captionTimings(), choice.original, choice.targets));
    }
    // The window closed while live leaves the journal without its closing record. The session ends
    // here with a stop, so that none of its tasks outlives the model, and the record that stop
    // added goes again: the journal is then exactly what the abandoned session left on disk.
    runTask(model->stop());
    model.reset();
    const QStringList files = QDir(journals.filePath("transcripts")).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
    const QString journal = journals.filePath("transcripts/" + files.front());
    QByteArray bytes = read(journal);
    const QByteArray closing = "{\"complete\":true}\n";
    ASSERT_TRUE(bytes.endsWith(closing)) << bytes.right(200).toStdString();
    bytes.chop(closing.size());
    {
        QFile file(journal);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    model = std::make_unique<SubtitleModel>(services);
    awaitTranscriptSearch();
    ASSERT_TRUE(model->recoveredTranscript().has_value());
    const RecoveredTranscript& recovered = *model->recoveredTranscript();
    EXPECT_FALSE(recovered.complete);
    EXPECT_EQ(recovered.targets, (QStringList{"de", "ar"}));
    EXPECT_EQ(recovered.skippedRecords, 0);
    EXPECT_EQ(QFileInfo(recovered.path).permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // The text: each line once, with its translations, the open last line included.
    exportAs(ExportChoice{}, "recovered.txt", true);
    EXPECT_EQ(offered, choices);
    const QString masked =
        QString::fromUtf8(read(exports.filePath("recovered.txt")))
            .replace(QRegularExpression(QStringLiteral(R"(^\[[^\]]*\d[^\]]*\] )"), QRegularExpression::MultilineOption),
                     QStringLiteral("[TIME] "));
    EXPECT_EQ(masked.toStdString(), "[TIME] Welcome to the talk.\n[de] Willkommen zum Vortrag.\n"
                                    "[ar] مرحبًا بكم في المحاضرة.\n[TIME] Questions & answers: 3 < 4\n"
                                    "[de] Fragen & Antworten: 3 < 4\n[TIME] Thank you\n[de] Danke\n[ar] شكرًا\n"
                                    "[TIME] Bye\n[de] Tschüss\n[TIME] And one more thing\n[de] Und noch\n\netwas");

    // Every subtitle type: the same files the live session exports, and a real reader agrees.
    QStringList paths;
    for (const ExportChoice& choice : choices.mid(1)) {
        const QString name = fileName(choice);
        exportAs(choice, name, true);
        paths.append(exports.filePath(name));
        EXPECT_EQ(read(paths.back()).toStdString(), read(expected(name)).toStdString()) << name.toStdString();
    }
    const std::vector<std::vector<ReadCue>> readBack = readWithFfmpeg(paths);
    ASSERT_EQ(readBack.size(), live.size());
    for (std::size_t i = 0; i < live.size(); ++i) {
        ASSERT_EQ(qsizetype(readBack[i].size()), live[i].size()) << paths[qsizetype(i)].toStdString();
        for (qsizetype cue = 0; cue < live[i].size(); ++cue) {
            EXPECT_EQ(readBack[i][std::size_t(cue)].start, live[i][cue].start);
            EXPECT_EQ(readBack[i][std::size_t(cue)].end, live[i][cue].end);
        }
        // ffprobe sees one subtitle packet per cue, at the cue's time and for its duration.
        const std::vector<std::pair<qint64, qint64>> packets = probePackets(paths[qsizetype(i)]);
        ASSERT_EQ(qsizetype(packets.size()), live[i].size()) << paths[qsizetype(i)].toStdString();
        for (qsizetype cue = 0; cue < live[i].size(); ++cue) {
            EXPECT_EQ(packets[std::size_t(cue)].first, live[i][cue].start);
            EXPECT_EQ(packets[std::size_t(cue)].second, live[i][cue].end - live[i][cue].start);
        }
    }

    // Discarded, it is gone from the disk and not offered again.
    const QString path = recovered.path;
    model->discardRecoveredTranscript();
    EXPECT_FALSE(model->recoveredTranscript().has_value());
    EXPECT_FALSE(QFileInfo::exists(path));
    model = std::make_unique<SubtitleModel>(services);
    awaitTranscriptSearch();
    EXPECT_FALSE(model->recoveredTranscript().has_value());
}

TEST_P(SubtitleExportSession, ANormalStopLeavesNothingToRecoverAndTheNextSessionClearsIt)
{
    recordTalk(5000.0);
    const QStringList kept = QDir(journals.filePath("transcripts")).entryList(QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    model = std::make_unique<SubtitleModel>(services);
    awaitTranscriptSearch();
    EXPECT_FALSE(model->recoveredTranscript().has_value());
    model->setSource(AudioCapture::Source::microphone);
    model->setSession(AccountSession{"token-1", 4102444800, AccountUser{"u-1", "tester", std::nullopt}});
    // Kept until the next session starts, which keeps only its own.
    runTask(model->start());
    ASSERT_TRUE(model->active()) << model->errorKey().value_or("").toStdString();
    // The journal's own thread creates the new file.
    QStringList now;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            now = QDir(journals.filePath("transcripts")).entryList(QDir::Files);
            return !now.isEmpty() && now != kept;
        },
        eventually));
    EXPECT_EQ(now.size(), 1);
    runTask(model->stop());

    // Switched off, the next session keeps nothing; clearing removes what there was.
    model->setKeepTranscript(false);
    runTask(model->start());
    runTask(model->stop());
    EXPECT_EQ(QDir(journals.filePath("transcripts")).entryList(QDir::Files), now);
    model->clearSavedTranscripts();
    EXPECT_TRUE(QDir(journals.filePath("transcripts")).entryList(QDir::Files).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BothModes, SubtitleExportSession,
                         ::testing::Values(TranslationMode::realtime, TranslationMode::complete),
                         [](const auto& info) { return info.param.rawValue().toStdString(); });

} // namespace
} // namespace vexa
