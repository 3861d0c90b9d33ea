// The transcript journal against the worst a user's session meets: the process killed with SIGKILL
// at a random moment of a live session with the reference service (the caption script played by
// the service, the test environment's microphone captured for real). Whatever the journal had
// reported as on the disk before the kill must come back, in order, with its translations, from
// the journal as the next start reads it.
#include "ServiceHarness.h"

#include "session/TranscriptJournalFolder.h"
#include "session/TranscriptJournalReader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <random>

namespace vexa::service::test {
namespace {

// Short lines, each text once in the script, so every line number names its text.
const QStringList scriptLines{
    QStringLiteral("alpha bravo charlie."), QStringLiteral("delta echo foxtrot."),
    QStringLiteral("golf hotel india."),    QStringLiteral("juliet kilo lima."),
    QStringLiteral("mike november oscar."), QStringLiteral("papa quebec romeo."),
};
constexpr qint64 lineMs = 350;
// Bounded, so that the suite stays quick; each round is a session of its own.
constexpr int rounds = 8;

QByteArray script()
{
    nlohmann::json lines = nlohmann::json::array();
    for (qsizetype i = 0; i < scriptLines.size(); ++i) {
        lines.push_back({{"text", scriptLines[i].toStdString()}, {"start", i * lineMs}, {"end", i * lineMs + 300}});
    }
    return QByteArray::fromStdString(nlohmann::json{{"loop", true}, {"lines", lines}}.dump());
}

// What the probe printed: its lines in order.
struct ProbeOutput {
    QProcess process;
    QByteArray pending;
    QList<QByteArray> lines;

    // Reads what is there; true once `done` holds for the lines so far.
    template <typename Done> bool waitFor(Done done)
    {
        return QTest::qWaitFor(
                   [&] {
                       collect();
                       return done() || process.state() == QProcess::NotRunning;
                   },
                   patienceMs) &&
               done();
    }
    void collect()
    {
        pending += process.readAllStandardOutput();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            lines.append(pending.left(end));
            pending.remove(0, end + 1);
        }
    }
    qsizetype count(const QByteArray& prefix) const
    {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const QByteArray& line) { return line.startsWith(prefix); });
    }
};

TEST(JournalKill, EveryLineOnDiskBeforeAKillIsRecoveredInOrderWithItsTranslations)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER")) << "run inside scripts/test-env";
    QTemporaryDir dir;
    const QString scriptPath = dir.filePath(QStringLiteral("script.json"));
    {
        QFile file(scriptPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script());
    }
    ServiceProcess service({QStringLiteral("--script"), scriptPath});
    const QString token = service.login();
    ASSERT_FALSE(token.isEmpty());

    const unsigned seed = std::random_device{}();
    RecordProperty("seed", int(seed));
    std::mt19937 random(seed);
    qsizetype durableTotal = 0;
    qsizetype recoveredTotal = 0;
    qsizetype shownTotal = 0;
    qsizetype translatedTotal = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round << " of seed " << seed);
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("transcripts"));
        ProbeOutput probe;
        probe.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.process.start(QStringLiteral(VEXA_JOURNAL_KILL_PROBE), {service.origin().toString(), token, folder,
                                                                      home.filePath(QStringLiteral("settings.json"))});
        ASSERT_TRUE(probe.waitFor([&] { return probe.count("live") == 1; }))
            << probe.lines.join('\n').toStdString() << probe.pending.toStdString();

        // A random moment: after a random number of the journal's syncs, then a little more.
        const qsizetype syncs = std::uniform_int_distribution<qsizetype>(1, 24)(random);
        ASSERT_TRUE(probe.waitFor([&] { return probe.count("durable") >= syncs; }));
        QTest::qWait(std::uniform_int_distribution<int>(0, 200)(random));
        ASSERT_EQ(::kill(pid_t(probe.process.processId()), SIGKILL), 0);
        ASSERT_TRUE(probe.process.waitForFinished(patienceMs));
        ASSERT_EQ(probe.process.exitStatus(), QProcess::CrashExit);
        probe.collect();

        // The last point the journal had reported as on the disk.
        QByteArray lastDurable;
        for (const QByteArray& line : probe.lines) {
            if (line.startsWith("durable ")) {
                lastDurable = line;
            }
        }
        const QList<QByteArray> parts = lastDurable.split(' ');
        ASSERT_EQ(parts.size(), 3);
        const qint64 durableBytes = parts[1].toLongLong();
        const QString path = QString::fromUtf8(parts[2]);
        QFile journal(path);
        ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
        const QByteArray content = journal.readAll();
        ASSERT_GE(content.size(), durableBytes);
        const TranscriptJournalReader::Result durable =
            TranscriptJournalReader::parse(content.left(durableBytes), 10000);
        ASSERT_EQ(durable.outcome, TranscriptJournalReader::Outcome::read);

        // What the next start offers.
        const TranscriptJournalFolder::Interrupted found = TranscriptJournalFolder(folder).newestInterrupted(10000);
        const QList<TranscriptJournalLine> none;
        const QList<TranscriptJournalLine>& recovered = found.transcript ? found.transcript->lines : none;
        ASSERT_FALSE(found.problem.has_value());
        qsizetype durableFinal = 0;
        for (const TranscriptJournalLine& line : durable.transcript->lines) {
            if (!line.final) {
                continue;
            }
            ++durableFinal;
            const auto match =
                std::find_if(recovered.begin(), recovered.end(),
                             [&](const TranscriptJournalLine& other) { return other.sequence == line.sequence; });
            ASSERT_NE(match, recovered.end()) << "line " << line.sequence << " was on the disk and is lost";
            EXPECT_TRUE(match->final);
            EXPECT_EQ(match->text, line.text);
            for (const TranscriptJournalLine::Translation& translation : line.translations) {
                EXPECT_TRUE(std::any_of(match->translations.begin(), match->translations.end(),
                                        [&](const auto& other) { return other.target == translation.target; }))
                    << "line " << line.sequence << " lost its " << translation.target.toStdString();
            }
        }
        // In order, each final line with its script text and the English translation of it.
        qint64 previous = 0;
        for (const TranscriptJournalLine& line : recovered) {
            EXPECT_GT(line.sequence, previous);
            previous = line.sequence;
            if (line.final) {
                EXPECT_EQ(line.text, scriptLines[(line.sequence - 1) % scriptLines.size()]) << line.sequence;
                for (const TranscriptJournalLine::Translation& translation : line.translations) {
                    if (translation.target == u"en") {
                        EXPECT_EQ(translation.text, line.text);
                    }
                }
            }
        }
        const qsizetype recoveredFinal =
            std::count_if(recovered.begin(), recovered.end(), [](const auto& line) { return line.final; });
        for (const TranscriptJournalLine& line : recovered) {
            translatedTotal += line.translations.size();
        }
        EXPECT_GE(recoveredFinal, durableFinal);
        durableTotal += durableFinal;
        recoveredTotal += recoveredFinal;
        shownTotal += probe.count("final ");
        std::printf("round %d: %lld lines final on screen, %lld final before the last durable point, %lld recovered\n",
                    round, qlonglong(probe.count("final ")), qlonglong(durableFinal), qlonglong(recoveredFinal));
    }
    RecordProperty("final_on_screen", int(shownTotal));
    RecordProperty("final_durable", int(durableTotal));
    RecordProperty("final_recovered", int(recoveredTotal));
    RecordProperty("translations_recovered", int(translatedTotal));
    std::printf("all rounds: %lld lines final on screen, %lld final before the last durable point, %lld recovered, "
                "%lld translations recovered\n",
                qlonglong(shownTotal), qlonglong(durableTotal), qlonglong(recoveredTotal), qlonglong(translatedTotal));
    EXPECT_GT(durableTotal, 0) << "no round reached a final line";
    EXPECT_GT(translatedTotal, 0) << "no translation reached the journal";
}

} // namespace
} // namespace vexa::service::test
