// The recovery offer on a real X11 desktop: a transcript journal left behind by a session that did
// not end normally is offered once in the caption window, in the interface language; discarded
// with a real click, it is gone from the screen and from the disk, and the next start is quiet.
#include "acceptance/XDesktopFixture.h"

#include "session/TranscriptJournalWriter.h"
#include "ui/kit/DesktopTheme.h"

#include <QDir>
#include <QFileInfo>

namespace vexa::acceptance {
namespace {

class TranscriptRecoveryOnX11 : public XDesktopFixture {
protected:
    void SetUp() override
    {
        prefix_ = QStringLiteral("x11-recovery");
        connectTo("VEXA_TEST_X_DISPLAY", false);
        ASSERT_TRUE(app_.storeSessionOf(QStringLiteral("demo"), QStringLiteral("vexa-demo")));
    }

    void start()
    {
        ASSERT_TRUE(app_.presetSettings({{QStringLiteral("uiLanguage"), QStringLiteral("de")}}));
        XDesktopFixture::start();
    }

    Window captionWindow() { return mainWindow(QSize(1060, 720)); }

    // Bands of primary buttons (the accent fill) below the toolbar: the start button's row is the
    // first; the offer's export button makes a second.
    static std::vector<ScreenImage::Band> accentRows(const ScreenImage& shot)
    {
        return shot.bands({DesktopTheme::accent()}, 24);
    }
};

TEST_F(TranscriptRecoveryOnX11, AnInterruptedTranscriptIsOfferedOnceAndDiscardedWithAClick)
{
    const QString folder = app_.dataFolder() + QStringLiteral("/transcripts");
    const QString journal = folder + QStringLiteral("/journal-000001700000000000-0a1b2c3d.jsonl");
    {
        TranscriptJournalWriter writer(journal, {1'700'000'000'000, QStringLiteral("realtime"), {QStringLiteral("en")}},
                                       {});
        for (qint64 sequence = 0; sequence < 3; ++sequence) {
            writer.write({sequence,
                          true,
                          sequence * 1000,
                          sequence * 1000 + 800,
                          QStringLiteral("Line %1").arg(sequence),
                          {{QStringLiteral("en"), QStringLiteral("Line %1").arg(sequence), sequence * 1000 + 900}}});
        }
        // Dropped without complete(): the session never ended normally.
    }
    ASSERT_TRUE(QFileInfo::exists(journal));

    start();
    Window main = captionWindow();
    ASSERT_NE(main, 0u);
    // The journal is read on a worker thread; the offer appears once it has been.
    ScreenImage shot = capture(main, QStringLiteral("offered"));
    EXPECT_TRUE(waitUntil([&] { return accentRows(shot = capture(main, QStringLiteral("offered"))).size() == 2; }))
        << "the start button's row and the offer's export button";
    expectPainted(shot, QStringLiteral("offered"), 0.3);
    const std::vector<ScreenImage::Band> offered = accentRows(shot);
    ASSERT_EQ(offered.size(), 2u);
    const ScreenImage::Band& offer = offered[1];
    ASSERT_EQ(offer.shapes.size(), 1u);
    // The offer is outlined in the highlight colour around its buttons.
    EXPECT_GT(shot.count(DesktopTheme::highlight(), 6,
                         QRect(0, offer.top - 20, shot.rect().width(), offer.bottom - offer.top + 40)),
              200);

    // "Verwerfen" sits right of the export button, in the control fill.
    std::optional<QRect> discard;
    for (const ScreenImage::Band& band : shot.bands({DesktopTheme::control()}, 24)) {
        for (const QRect& shape : band.shapes) {
            if (!discard && shape.left() > offer.shapes.front().right() && std::abs(band.top - offer.top) < 12) {
                discard = shape;
            }
        }
    }
    ASSERT_TRUE(discard.has_value()) << "no discard button beside the export button";
    ASSERT_TRUE(desktop_->click(desktop_->geometry(main).topLeft() + discard->center()));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(journal); })) << "the journal is deleted";
    EXPECT_TRUE(waitUntil([&] { return accentRows(capture(main, QStringLiteral("discarded"))).size() == 1; }))
        << "the offer is gone from the window";

    // The next start has nothing to offer.
    XDesktopFixture::start();
    main = captionWindow();
    ASSERT_NE(main, 0u);
    shot = capture(main, QStringLiteral("quiet"));
    expectPainted(shot, QStringLiteral("quiet"), 0.3);
    EXPECT_EQ(accentRows(shot).size(), 1u);
}

} // namespace
} // namespace vexa::acceptance
