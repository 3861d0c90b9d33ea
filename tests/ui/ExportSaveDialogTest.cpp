// The export's save dialog, run for real (Qt's own file dialog on the offscreen platform) and driven
// the way a user would: pick a file type from the list, name the file, confirm.
#include "UiTestSupport.h"
#include "app/StringTable.h"
#include "ui/ExportSaveDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace vexa {
namespace {

using enum SubtitleFile::Format;

const QList<ExportChoice> choices{
    {}, {subRip, true, {}}, {subRip, false, {"de"}}, {subRip, true, {"de"}}, {webVtt, true, {"de", "ar", "xx"}},
};

TEST(ExportSaveDialog, NamesEveryFileTypeInTheInterfaceLanguage)
{
    EXPECT_EQ(ExportSaveDialog::nameFilters(choices, test::applicationTexts(), "en"),
              (QStringList{
                  "Plain text transcript (*.txt)",
                  "SubRip subtitles – Original (*.srt)",
                  "SubRip subtitles – Deutsch (*.srt)",
                  "SubRip subtitles – Original + Deutsch (*.srt)",
                  "WebVTT subtitles – Original + Deutsch + العربية + xx (*.vtt)",
              }));
    for (QStringView language : StringTable::languages) {
        const QStringList filters =
            ExportSaveDialog::nameFilters(choices, test::applicationTexts(), language.toString());
        // Told apart by their names alone, and none shows a raw key.
        EXPECT_EQ(QSet<QString>(filters.cbegin(), filters.cend()).size(), filters.size());
        for (const QString& filter : filters) {
            EXPECT_FALSE(filter.contains("export_type")) << filter.toStdString();
        }
    }
}

// Runs `act` on the file dialog once it is shown.
void onDialog(std::function<void(QFileDialog&)> act)
{
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start();
}

TEST(ExportSaveDialog, OffersThePlainTranscriptFirstAndReturnsTheTypeTheUserPicked)
{
    QTemporaryDir folder;
    QStringList shownFilters;
    QString selectedAtFirst;
    QString nameAtFirst;
    QString nameAfterPicking;
    onDialog([&](QFileDialog& dialog) {
        shownFilters = dialog.nameFilters();
        selectedAtFirst = dialog.selectedNameFilter();
        auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(types && name);
        nameAtFirst = name->text();
        // Down three times: the bilingual SubRip file.
        types->setFocus();
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(types, Qt::Key_Down);
        }
        nameAfterPicking = name->text();
        QTest::keyClick(name, Qt::Key_Return);
    });
    const std::optional<ExportDestination> destination = ExportSaveDialog::choose(
        nullptr, folder.path(), "VexaSubtitle-1700000000.txt", choices, test::applicationTexts(), "de");

    EXPECT_EQ(shownFilters, ExportSaveDialog::nameFilters(choices, test::applicationTexts(), "de"));
    EXPECT_EQ(selectedAtFirst, shownFilters.value(0));
    EXPECT_EQ(nameAtFirst, "VexaSubtitle-1700000000.txt");
    // The name follows the type, so the file gets the extension players look for.
    EXPECT_EQ(nameAfterPicking, "VexaSubtitle-1700000000.srt");
    ASSERT_TRUE(destination.has_value());
    EXPECT_EQ(*destination, (ExportDestination{folder.filePath("VexaSubtitle-1700000000.srt"), choices[3]}));
}

TEST(ExportSaveDialog, CancellingChoosesNothing)
{
    QTemporaryDir folder;
    onDialog([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(ExportSaveDialog::choose(nullptr, folder.path(), "VexaSubtitle-1.txt", choices,
                                       test::applicationTexts(), "en"),
              std::nullopt);
}

} // namespace
} // namespace vexa
