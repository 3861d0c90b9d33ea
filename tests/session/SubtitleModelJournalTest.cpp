// The session model with its transcript journal on a disk that fills up during a live session
// (real WebSocket to a scripted peer on loopback, real capture of the test environment's
// microphone): the journal stops with a note the window shows, the session goes on.
#include "account/AccountClient.h"
#include "audio/AudioCapture.h"
#include "session/SessionKeys.h"
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"
#include "session/TranscriptJournalReader.h"
#include "session/TranscriptJournalWriter.h"
#include "support/LoopbackCaptionPeer.h"
#include "support/RunTask.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

namespace vexa {
namespace {

using test::LoopbackCaptionPeer;
using test::runTask;

// Generous bounds for things that happen within a second; never a measure of speed.
constexpr int eventually = 30000;

TEST(SubtitleModelJournal, AFullDiskStopsTheJournalWithANoteAndTheSessionGoesOn)
{
    ASSERT_EQ(::geteuid(), 0u) << "mounting a tmpfs needs root (the test environment runs as root)";
    QTemporaryDir dir;
    // As `unshare -m --propagation private`: this thread, and the journal's thread it starts, see a
    // 64 KiB disk; nothing outside the test does.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    const QString small = dir.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(small));
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);

    LoopbackCaptionPeer peer;
    QUrl origin = peer.baseUrl();
    origin.setPath(QString());
    AccountClient client(origin);
    SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    SubtitleModel::Services services{&store, &store};
    services.accountClient = &client;
    services.transcriptFolder = small + QStringLiteral("/transcripts");
    SubtitleModel model(services);
    model.setSource(AudioCapture::Source::microphone);
    model.setTargets({QStringLiteral("en")});
    model.setSession(AccountSession{"token-1", 4102444800, AccountUser{"u-1", "tester", std::nullopt}});
    runTask(model.start());
    ASSERT_TRUE(model.active()) << model.errorKey().value_or("").toStdString();
    LoopbackCaptionPeer::Connection* connection = peer.lastConnection();
    ASSERT_NE(connection, nullptr);

    // Lines of a kilobyte each until the journal gives up, then ten more.
    const std::string text(1000, 'w');
    qint64 sequence = 0;
    const auto sendLine = [&] {
        const nlohmann::json message{
            {"type", "transcript"}, {"sequence", sequence}, {"text", text + std::to_string(sequence)}, {"final", true}};
        connection->sendText(QByteArray::fromStdString(message.dump()));
        const qint64 expected = sequence++;
        return QTest::qWaitFor([&] { return model.transcriptSequence() == expected; }, eventually);
    };
    while (!model.transcriptNoteKey() && sequence < 1000) {
        ASSERT_TRUE(sendLine());
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(model.transcriptNoteKey(), transcriptNoteKey::diskFull);
    ASSERT_TRUE(model.transcriptJournal()->failed());
    for (int more = 0; more < 10; ++more) {
        ASSERT_TRUE(sendLine());
    }
    EXPECT_TRUE(model.active());
    EXPECT_EQ(model.statusKey(), statusKey::live);
    EXPECT_EQ(model.sourceTimeline().entries().size(),
              std::min<qsizetype>(sequence, SubtitleModel::timelineMaximumEntries));
    runTask(model.stop());
    EXPECT_FALSE(model.errorKey().has_value()) << model.errorKey()->toStdString();
    EXPECT_EQ(model.history().size(), sequence);

    // What did reach the disk reads back whole, every line in order.
    const TranscriptJournalReader::Result kept =
        TranscriptJournalReader::read(model.transcriptJournal()->path(), 10000);
    ASSERT_EQ(kept.outcome, TranscriptJournalReader::Outcome::read);
    EXPECT_EQ(kept.transcript->skippedRecords, 0);
    ASSERT_FALSE(kept.transcript->lines.isEmpty());
    for (qsizetype i = 0; i < kept.transcript->lines.size(); ++i) {
        EXPECT_EQ(kept.transcript->lines[i].sequence, i);
    }
    EXPECT_LT(kept.transcript->lines.size(), sequence);

    // The note stays until the user closes it.
    model.dismissTranscriptNote();
    EXPECT_FALSE(model.transcriptNoteKey().has_value());
    ::umount2(QFile::encodeName(small).constData(), MNT_DETACH);
}

} // namespace
} // namespace vexa
