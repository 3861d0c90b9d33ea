// The caption window's offer of a saved transcript, with the application's own string tables: what
// it says in every interface language, and what its buttons do to the model and the disk.
#include "UiTestSupport.h"

#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"
#include "session/TranscriptJournalWriter.h"
#include "ui/CaptionView.h"
#include "ui/TranscriptRecoveryBar.h"
#include "ui/kit/DesktopButton.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace vexa {
namespace {

using test::applicationTexts;
using test::text;

// Holds a temporary folder with the settings file and a transcripts folder. A test leaves its
// journal before calling open, because open builds the model and waits for its search of that
// folder to finish. bar() dereferences the view, so it is usable only after open.
class TranscriptRecoveryBarTest : public ::testing::Test {
protected:
    // A journal that was never completed, with `lines` lines.
    QString leaveInterruptedJournal(int lines)
    {
        // The name is fixed, so each call writes the same file in the transcripts folder.
        const QString path = transcripts() + QStringLiteral("/journal-000001700000000000-00000000.jsonl");
        TranscriptJournalWriter writer(path, {1'700'000'000'000, QStringLiteral("realtime"), {QStringLiteral("en")}},
                                       {});
        for (qint64 sequence = 0; sequence < lines; ++sequence) {
            writer.write({sequence,
                          true,
                          sequence * 1000,
                          sequence * 1000 + 500,
                          QStringLiteral("Line %1").arg(sequence),
                          {{QStringLiteral("en"), QStringLiteral("Line %1").arg(sequence), sequence * 1000 + 600}}});
        }
        return path;
    }
    QString transcripts() const { return dir.filePath(QStringLiteral("transcripts")); }

    void open()
    {
        SubtitleModel::Services services{&store, &store};
        services.transcriptFolder = transcripts();
        // Records the offered choices and the suggested name, then returns an empty optional, as
        // when no destination is picked.
        services.chooseExportDestination = [this](const QString& suggested, const QList<ExportChoice>& choices) {
            offered = choices;
            suggestions.append(suggested);
            return std::optional<ExportDestination>();
        };
        model = std::make_unique<SubtitleModel>(services);
        // view keeps a reference to model; because view is declared after model, it is destroyed
        // first.
        view = std::make_unique<CaptionView>(*model, applicationTexts());
        view->resize(1060, 720);
        view->show();
        // The journals are read on a worker thread.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->searchingTranscripts(); }, 30000));
    }
    TranscriptRecoveryBar& bar() const { return *view->recoveryBar(); }

    // dir is declared first, so the folder exists before store is built with a path inside it.
    QTemporaryDir dir;
    SettingsStore store{dir.filePath(QStringLiteral("settings.json"))};
    std::unique_ptr<SubtitleModel> model;
    std::unique_ptr<CaptionView> view;
    QList<ExportChoice> offered;
    QStringList suggestions;
};

TEST_F(TranscriptRecoveryBarTest, OffersTheTranscriptInEveryLanguageAndDiscardsItFromTheDisk)
{
    const QString journal = leaveInterruptedJournal(3);
    open();
    ASSERT_TRUE(bar().isVisible());
    EXPECT_TRUE(bar().exportButton()->isVisible());
    EXPECT_TRUE(bar().discardButton()->isVisible());
    EXPECT_FALSE(bar().closeButton()->isVisible());
    for (QStringView language : StringTable::languages) {
        SCOPED_TRACE(language.toString().toStdString());
        model->setLanguage(language.toString());
        QString expected = text(QStringLiteral("transcript_recovered"), language.toString());
        // {0} takes the journal's line count, 3, written the way that language writes numbers.
        expected.replace(QStringLiteral("{0}"), QLocale(language.toString()).toString(3));
        EXPECT_EQ(bar().message()->text(), expected);
        EXPECT_EQ(bar().discardButton()->text(),
                  text(QStringLiteral("transcript_recovered_discard"), language.toString()));
        // Every interface language other than English must have its own wording.
        if (language != u"en") {
            EXPECT_NE(expected, text(QStringLiteral("transcript_recovered"), QStringLiteral("en"))) << "untranslated";
        }
    }
    // The compact strip shows captions only.
    model->setMinimal(true);
    EXPECT_FALSE(bar().isVisible());
    model->setMinimal(false);
    EXPECT_TRUE(bar().isVisible());

    // Export goes through the export's own dialog with its file types.
    QTest::mouseClick(bar().exportButton(), Qt::LeftButton);
    ASSERT_EQ(suggestions.size(), 1);
    ASSERT_FALSE(offered.isEmpty());
    // The default choice comes first; the count follows it.
    EXPECT_EQ(offered.front(), ExportChoice{});
    EXPECT_EQ(offered.size(), 7) << "text, and for SubRip and WebVTT: original, English, original + English";

    QTest::mouseClick(bar().discardButton(), Qt::LeftButton);
    EXPECT_FALSE(bar().isVisible());
    // Discarding deletes the journal and drops the model's recovered transcript.
    EXPECT_FALSE(QFileInfo::exists(journal));
    EXPECT_FALSE(model->recoveredTranscript().has_value());
}

TEST_F(TranscriptRecoveryBarTest, AJournalOfANewerVersionIsLeftAloneWithANoteTheUserCloses)
{
    const QString journal = leaveInterruptedJournal(2);
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Raises the journal's version field in place; the replacement only matches text written
    // exactly as "version":1, with no spaces.
    const QByteArray newer = file.readAll().replace("\"version\":1", "\"version\":2");
    file.close();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(newer);
    file.close();

    open();
    model->setLanguage(QStringLiteral("fr"));
    ASSERT_TRUE(bar().isVisible());
    // For a newer journal the bar shows a note instead of the offer: no export, and a close
    // button.
    EXPECT_EQ(bar().message()->text(), text(QStringLiteral("transcript_journal_newer"), QStringLiteral("fr")));
    EXPECT_FALSE(bar().exportButton()->isVisible());
    ASSERT_TRUE(bar().closeButton()->isVisible());
    QTest::mouseClick(bar().closeButton(), Qt::LeftButton);
    EXPECT_FALSE(bar().isVisible());
    QFile kept(journal);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // After close, the file must still hold the bytes written above.
    EXPECT_EQ(kept.readAll(), newer) << "a newer journal is never touched";
}

TEST_F(TranscriptRecoveryBarTest, NothingToSayShowsNothing)
{
    open();
    EXPECT_FALSE(bar().isVisible());
    EXPECT_FALSE(model->recoveredTranscript().has_value());
}

} // namespace
} // namespace vexa
