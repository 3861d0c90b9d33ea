#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vexa {
namespace {

class ExportTest : public ::testing::Test {
protected:
    std::unique_ptr<SubtitleModel> makeModel(std::function<std::optional<QString>(const QString&)> chooser)
    {
        SubtitleModel::Services services{&store, &store};
        services.chooseExportDestination = [this, chooser](const QString& suggested) {
            suggestions.append(suggested);
            return chooser(suggested);
        };
        return std::make_unique<SubtitleModel>(services);
    }

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir settingsDir;
    SettingsStore store{settingsDir.filePath("settings.json")};
    // Only exports go here.
    QTemporaryDir dir;
    QStringList suggestions;
};

TEST_F(ExportTest, WritesTheHistoryLinesJoinedByLineFeedsReplacingAnExistingFile)
{
    const QString path = dir.filePath("transcript.txt");
    write(path, QByteArray(4096, 'x'));
    auto model = makeModel([&](const QString&) { return path; });
    model->setHistory({"[10:00:01] Hello", "[en] Hello", "[ja] こんにちは"});
    model->exportTranscript();
    EXPECT_EQ(read(path), QByteArray("[10:00:01] Hello\n[en] Hello\n[ja] ") + QString("こんにちは").toUtf8());
    EXPECT_FALSE(model->errorKey().has_value());
    // Nothing is left behind next to the file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"transcript.txt"});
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
    EXPECT_EQ(SubtitleModel::suggestedExportFileName(1700000000), "VexaSubtitle-1700000000.txt");
    EXPECT_NE(SubtitleModel::suggestedExportFileName(1700000000), SubtitleModel::suggestedExportFileName(1700000001));
}

TEST_F(ExportTest, CancellingWritesNothingAndShowsNothing)
{
    auto model = makeModel([](const QString&) { return std::nullopt; });
    model->setHistory({"[en] Hi"});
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
    const QString destinations[] = {
        dir.filePath("missing-folder/transcript.txt"),
        folder,
        QStringLiteral("/proc/version"),
    };
    for (const QString& destination : destinations) {
        const QByteArray before = read(destination);
        auto model = makeModel([&](const QString&) { return destination; });
        model->setHistory({"[en] Hi"});
        model->exportTranscript();
        EXPECT_EQ(model->errorKey(), QStringLiteral("export_failed")) << destination.toStdString();
        EXPECT_EQ(read(destination), before) << destination.toStdString();
    }
    EXPECT_EQ(read(folder + "/inside.txt"), QByteArray("kept"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing-folder")));
}

} // namespace
} // namespace vexa
