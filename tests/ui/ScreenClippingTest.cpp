// Every text-bearing screen of the signed-out and signed-in window in every interface language, at the
// smallest and the default window size and with the largest caption fonts: no text is cut off. A
// picture of each screen with a cut-off text is kept.
#include "TextClipping.h"
#include "UiTestSupport.h"

#include "support/TemporarySettings.h"

#include "app/StringTable.h"
#include "ui/CaptionView.h"
#include "ui/ContentView.h"
#include "ui/LoginView.h"
#include "ui/audio/LocalAudioCheckView.h"
#include "ui/update/UpdateView.h"
#include "update/UpdateController.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace vexa {
namespace {

// One parametrised case: the name used for the test name and for kept pictures, the window size,
// whether a session is set (CaptionView instead of LoginView) and whether the signed-in view runs
// in minimal mode.
struct Screen {
    const char* name;
    QSize size;
    bool signedIn;
    bool strip;
};

// The fixture holds no state; each case comes from GetParam.
class ScreenClipping : public testing::TestWithParam<Screen> {};

// Switches `model` through every interface language and walks `view` in each; keeps a picture named
// after `screen` and the language of every failure.
void expectNoTextCutOff(SubtitleModel& model, QWidget* view, const QString& screen)
{
    // SCOPED_TRACE adds the language to every failure; an ASSERT here returns from this helper
    // only, leaving the caller to carry on.
    for (const QStringView language : StringTable::languages) {
        SCOPED_TRACE(language.toString().toStdString());
        model.setLanguage(language.toString());
        // Layouts are settled after each language change so the measurement sees the geometry of
        // the new texts.
        ASSERT_TRUE(test::settleLayouts(view));
        const std::vector<test::ClippedText> clipped = test::clippedTexts(view);
        if (!clipped.empty()) {
            // For screen "login-smallest" the picture is named "login-smallest-" followed by the
            // language code.
            const QString picture = test::keepPicture(view, screen + u'-' + language.toString());
            // ADD_FAILURE rather than ASSERT, so the remaining languages are still checked.
            ADD_FAILURE() << test::describe(clipped).toStdString() << "\npicture: " << picture.toStdString();
        }
    }
}

TEST_P(ScreenClipping, NoTextIsCutOffInAnyLanguage)
{
    const Screen& screen = GetParam();
    test::TemporarySettings settings;
    std::unique_ptr<SubtitleModel> model = settings.makeModel();
    // The largest caption fonts, and four targets: the most the panes ever hold.
    model->setFontSize(40);
    model->setTranslationFontSize(40);
    // Four target languages with mixed scripts, including right-to-left Arabic.
    model->setTargets({QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("de"), QStringLiteral("ar")});
    std::unique_ptr<QWidget> view;
    if (screen.signedIn) {
        model->setSession(AccountSession{QStringLiteral("token"), 4102444800, {}});
        // The strip cases differ from the caption cases only by setMinimal(true).
        model->setMinimal(screen.strip);
        view = std::make_unique<CaptionView>(*model, test::applicationTexts());
    } else {
        view = std::make_unique<LoginView>(*model, test::applicationTexts());
    }
    // The window is sized to the case's size before it is shown and measured.
    view->resize(screen.size);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    expectNoTextCutOff(*model, view.get(), QString::fromLatin1(screen.name));
}

// Six cases: login, captions and strip, each at the default and the smallest size. The name
// generator drops hyphens, turning "login-default" into "logindefault", because gtest parameter
// names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Screens, ScreenClipping,
                         testing::Values(Screen{"login-default", {520, 430}, false, false},
                                         Screen{"login-smallest", {520, 360}, false, false},
                                         Screen{"captions-default", {1060, 720}, true, false},
                                         Screen{"captions-smallest", {520, 360}, true, false},
                                         Screen{"strip-default", {1060, 720}, true, true},
                                         Screen{"strip-smallest", {520, 360}, true, true}),
                         [](const testing::TestParamInfo<Screen>& info) {
                             QString name = QString::fromLatin1(info.param.name);
                             return name.remove(u'-').toStdString();
                         });

// An update sheet offering 2.0.0 over 1.0.0 with two lines of release notes, walked through every
// language.
TEST(UpdateSheetClipping, NoTextIsCutOffInAnyLanguage)
{
    test::TemporarySettings settings;
    std::unique_ptr<SubtitleModel> model = settings.makeModel();
    UpdateController updater;
    AppRelease release;
    release.version = AppVersion(QStringLiteral("2.0.0"));
    release.notes =
        QStringLiteral("Captions follow the speaker more closely.\nThe settings panel remembers its place.");
    UpdateView view(*model, updater, release, AppVersion(QStringLiteral("1.0.0")), test::applicationTexts());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    expectNoTextCutOff(*model, &view, QStringLiteral("update-sheet"));
}

// Both alerts are opened in each language by setting the billing confirmation and an error key,
// then measured one after the other.
TEST(AlertClipping, BillingNoticeAndErrorShowTheirTextsInAnyLanguage)
{
    test::TemporarySettings settings;
    std::unique_ptr<SubtitleModel> model = settings.makeModel();
    model->setSession(AccountSession{QStringLiteral("token"), 4102444800, {}});
    QMainWindow window;
    auto* content = new ContentView(*model, test::applicationTexts(), {});
    window.setCentralWidget(content);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const QStringView language : StringTable::languages) {
        SCOPED_TRACE(language.toString().toStdString());
        model->setLanguage(language.toString());
        // Each alert takes its texts as it opens.
        model->setBillingConfirmation(true);
        model->setErrorKey(QStringLiteral("device_failed"));
        // Both alerts are expected to exist and be shown at the same time.
        for (QMessageBox* alert : {content->billingAlert(), content->errorAlert()}) {
            ASSERT_NE(alert, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
            ASSERT_TRUE(test::settleLayouts(alert));
            const std::vector<test::ClippedText> clipped = test::clippedTexts(alert);
            if (!clipped.empty()) {
                const QString picture = test::keepPicture(alert, QStringLiteral("alert-") + language.toString());
                ADD_FAILURE() << test::describe(clipped).toStdString() << "\npicture: " << picture.toStdString();
            }
        }
        // Clearing both flags and processing events closes the alerts, so the next language opens
        // them afresh and they take that language's texts.
        model->setBillingConfirmation(false);
        model->setErrorKey(std::nullopt);
        QApplication::processEvents();
    }
}

// The microphone UID is forced through the environment and the former value is put back at the
// end.
TEST(AudioCheckClipping, FailedCheckShowsItsTextsInAnyLanguage)
{
    // A device that does not exist: the check fails at once and says why.
    const QByteArray saved = qgetenv("VEXA_CHECK_MICROPHONE_UID");
    qputenv("VEXA_CHECK_MICROPHONE_UID", "vexa-no-such-device");
    test::TemporarySettings settings;
    std::unique_ptr<SubtitleModel> model = settings.makeModel();
    QTemporaryDir reports;
    LocalAudioCheckView::Options options;
    options.check.reportFolder = reports.path();
    // Capture is reported as authorized and terminate does nothing, so the check goes on to open
    // the device.
    options.check.captureAuthorized = [] { return true; };
    options.terminate = [] {};
    LocalAudioCheckView view(*model, LocalAudioCheckView::Source::microphone, test::applicationTexts(), options);
    view.resize(520, 360);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The failure label may take up to 20 seconds to appear before the texts are measured.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.failureLabel()->isVisible(); }, 20000));
    expectNoTextCutOff(*model, &view, QStringLiteral("audio-check"));
    // The view is closed before the environment variable is restored.
    view.close();
    qputenv("VEXA_CHECK_MICROPHONE_UID", saved);
}

} // namespace
} // namespace vexa
