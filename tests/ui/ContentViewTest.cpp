/*
 * Checks ContentView, which puts either a login view or a caption view in the main window
 * according to the model's session. It also checks the window effects that go with each view: size
 * and centring on login and logout; the stay-on-top, frameless and click-through flags; the
 * strip's remembered geometry; and the error, billing and settings dialogs. Each test owns a
 * QMainWindow with a ContentView as its central widget and a model backed by a settings file in a
 * temporary directory. URL opening is routed into a list, so tests can check which pages would
 * have been opened. settle() pumps the event loop twice because the window configuration runs
 * deferred. One last test covers DeferredWindowIcon.
 */
#include "ui/ContentView.h"
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"
#include "ui/CaptionView.h"
#include "ui/DeferredWindowIcon.h"
#include "ui/LoginView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace vexa {
namespace {

// Echoes key and language, so titles and alert texts show which key was asked for in which
// language.
QString lookup(const QString& key, const QString& language)
{
    return key + u'@' + language;
}

class ContentViewFixture : public testing::Test {
protected:
    ContentViewFixture()
        : store(directory.filePath(QStringLiteral("settings.json"))), model(SubtitleModel::Services{&store, &store})
    {
        model.setLanguage(QStringLiteral("en"));
        ContentView::Factories factories;
        factories.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        // The window takes ownership of the view through setCentralWidget; the fixture keeps only
        // a plain pointer.
        content = new ContentView(model, lookup, factories);
        window.setCentralWidget(content);
        WindowConfiguration::prepare(&window);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
    }

    // Lets the deferred window configuration run.
    void settle()
    {
        // Two passes: work posted while the first pass handles events runs in the second.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    void signIn() { model.setSession(AccountSession{QStringLiteral("token"), 4102444800, {}}); }

    // Signed in, with a plain dialog as the settings panel, opened.
    QPointer<QDialog> openSettingsSheet()
    {
        ContentView::Factories factories;
        // A plain dialog, parented to whatever the view passes in, stands in as the settings
        // panel.
        factories.settingsPanel = [](QWidget* parent) { return new QDialog(parent); };
        // The window would only delete the first view later; meanwhile it would follow the model too.
        delete content;
        content = new ContentView(model, lookup, factories);
        // The new view replaces the deleted one as central widget before the session changes, so
        // only the new view reacts to the sign-in.
        window.setCentralWidget(content);
        signIn();
        settle();
        content->setShowSettings(true);
        // Null when the view has no sheet to show.
        return content->settingsSheet();
    }

    // Centred on the screen, give or take the frame the platform draws around the window.
    void expectCentred() const
    {
        const QPoint offset = window.geometry().center() - window.screen()->availableGeometry().center();
        // A Manhattan length of 4 allows, for example, 2 points off in each axis.
        EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << ", " << offset.y();
    }

    QStringList buttonTexts(QMessageBox* box) const
    {
        QStringList texts;
        for (QAbstractButton* button : box->buttons()) {
            texts.append(button->text());
        }
        // Sorted, so the comparison does not depend on the order of buttons in the box.
        texts.sort();
        return texts;
    }

    QTemporaryDir directory;
    SettingsStore store;
    SubtitleModel model;
    QMainWindow window;
    ContentView* content = nullptr;
    // Every URL the view asks to open, in order.
    std::vector<QUrl> opened;
};

TEST_F(ContentViewFixture, RoutesBySessionAndSizesOnlyOnLoginAndLogout)
{
    EXPECT_EQ(content->screen(), ContentView::Screen::login);
    EXPECT_NE(content->loginView(), nullptr);
    // The login screen is 520 × 430 and centred.
    EXPECT_EQ(window.size(), QSize(520, 430));
    expectCentred();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("app_name@en"));
    // Logged out the window is never floating or transparent, whatever the stored setting says.
    model.setPinned(true);
    settle();
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window.autoFillBackground());

    signIn();
    settle();
    EXPECT_EQ(content->screen(), ContentView::Screen::captions);
    EXPECT_NE(content->captionView(), nullptr);
    EXPECT_EQ(window.size(), QSize(1060, 720));
    expectCentred();
    // Once signed in, the stored pin applies on both the widget flags and the native window.
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    // The captions window draws no background of its own and is translucent.
    EXPECT_FALSE(window.autoFillBackground());
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window.isVisible());

    // The user's size survives every other update.
    window.resize(900, 650);
    model.setPinned(false);
    model.setMinimal(true);
    model.setLanguage(QStringLiteral("ja"));
    settle();
    // Resizing by the user survives pin, minimal and language changes; only login and logout set
    // the size.
    EXPECT_EQ(window.size(), QSize(900, 650));
    EXPECT_FALSE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    // Minimal mode removes the frame, and leaving it brings the frame back.
    EXPECT_TRUE(window.windowHandle()->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("app_name@ja"));
    model.setMinimal(false);
    settle();
    EXPECT_FALSE(window.windowHandle()->flags().testFlag(Qt::FramelessWindowHint));

    model.setSession(std::nullopt);
    settle();
    EXPECT_EQ(content->screen(), ContentView::Screen::login);
    // Logging out restores the login size, the centring and the filled background.
    EXPECT_EQ(window.size(), QSize(520, 430));
    expectCentred();
    EXPECT_TRUE(window.autoFillBackground());
    EXPECT_TRUE(window.isVisible());
}

TEST_F(ContentViewFixture, ClickThroughChangesTheNativeWindowInPlaceAndShowsTheWayBack)
{
    signIn();
    settle();
    // The native id is recorded so the loop can show the flags change on this same window.
    const WId native = window.winId();
    QLabel* hint = content->captionView()->clickThroughHint();
    EXPECT_FALSE(hint->isVisible());

    for (const bool minimal : {false, true}) {
        model.setMinimal(minimal);
        model.setClickThrough(true);
        settle();
        EXPECT_TRUE(window.windowHandle()->flags().testFlag(Qt::WindowTransparentForInput)) << minimal;
        // The hint appears in both full and minimal mode whenever click-through is on.
        EXPECT_TRUE(hint->isVisible()) << "the strip says how to get back too: " << minimal;
        EXPECT_EQ(hint->text(), QStringLiteral("click_through_hint@en"));
        model.setClickThrough(false);
        settle();
        EXPECT_FALSE(window.windowHandle()->flags().testFlag(Qt::WindowTransparentForInput)) << minimal;
        EXPECT_FALSE(hint->isVisible());
    }
    EXPECT_EQ(window.winId(), native) << "the native window is never re-created";
    EXPECT_TRUE(window.isVisible());

    // Signed out there is no caption window to see through, whatever the model says.
    model.setMinimal(false);
    model.setClickThrough(true);
    model.setSession(std::nullopt);
    settle();
    EXPECT_FALSE(window.windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
}

TEST_F(ContentViewFixture, TheStripKeepsItsOwnPlaceAndSizeAcrossUsesAndLaunches)
{
    signIn();
    settle();
    window.setGeometry(100, 80, 1000, 700);
    const QRect full = window.geometry();
    model.setMinimal(true);
    settle();
    // The first time the strip is used it takes the window's current geometry.
    EXPECT_EQ(window.geometry(), full) << "never used before: the strip starts where the window is";
    const QRect strip(240, 500, 700, 380);
    window.setGeometry(strip);
    model.setMinimal(false);
    settle();
    EXPECT_EQ(window.geometry(), full) << "leaving the strip gives the window its own place back";
    ASSERT_TRUE(model.stripGeometry());
    // The strip's own geometry is kept in the model while the full window's geometry is restored.
    EXPECT_EQ(*model.stripGeometry(), strip);

    model.setMinimal(true);
    settle();
    // Returning to minimal mode puts the window back where the strip was.
    EXPECT_EQ(window.geometry(), strip);

    // The next launch reads it back; closing the window in the strip keeps where it was.
    window.setGeometry(260, 520, 720, 400);
    window.close();
    // A fresh model over the same store reads the strip geometry saved when the window closed.
    SubtitleModel next(SubtitleModel::Services{&store, &store});
    ASSERT_TRUE(next.stripGeometry());
    EXPECT_EQ(*next.stripGeometry(), QRect(260, 520, 720, 400));

    // A stored strip of no size is no place at all.
    store.setNumber(QStringLiteral("stripWidth"), 0);
    // With a stored width of 0, no strip geometry is reported.
    EXPECT_FALSE(SubtitleModel(SubtitleModel::Services{&store, &store}).stripGeometry());
}

TEST_F(ContentViewFixture, ErrorAlertOffersPermissionsOnlyWithAPage)
{
    model.setErrorKey(QStringLiteral("device_failed"));
    QMessageBox* alert = content->errorAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    // The title is the generic connection text; the specific key goes in the informative text.
    EXPECT_EQ(alert->text(), QStringLiteral("connection_failed@en"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("device_failed@en"));
    // With no permissions page, the only button is close.
    EXPECT_EQ(buttonTexts(alert), QStringList{QStringLiteral("close@en")});

    const QUrl page(QStringLiteral("settings://privacy/microphone"));
    model.setPermissionSettings(page);
    // Setting a page adds the open-permissions button to the alert that is already shown.
    EXPECT_EQ(buttonTexts(alert), (QStringList{QStringLiteral("close@en"), QStringLiteral("ux_open_permissions@en")}));
    QAbstractButton* open = nullptr;
    for (QAbstractButton* button : alert->buttons()) {
        if (button->text() == QStringLiteral("ux_open_permissions@en")) {
            open = button;
        }
    }
    ASSERT_NE(open, nullptr);
    open->click();
    settle();
    // Opening the page records the URL, clears both the error and the page, and removes the alert.
    EXPECT_EQ(opened, std::vector<QUrl>{page});
    EXPECT_EQ(model.errorKey(), std::nullopt);
    EXPECT_EQ(model.permissionSettings(), std::nullopt);
    EXPECT_EQ(content->errorAlert(), nullptr);
}

TEST_F(ContentViewFixture, EveryWayOfDismissingTheErrorClearsIt)
{
    const QUrl page(QStringLiteral("settings://privacy/microphone"));
    const std::vector<std::pair<const char*, std::function<void(QMessageBox*)>>> ways{
        {"close button", [](QMessageBox* box) { box->escapeButton()->click(); }},
        {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }},
        {"window closed", [](QMessageBox* box) { box->close(); }},
    };
    // Each way of dismissing runs on a fresh error with a page set, so every path must clear both.
    for (const auto& [name, dismiss] : ways) {
        SCOPED_TRACE(name);
        model.setErrorKey(QStringLiteral("connection_failed"));
        model.setPermissionSettings(page);
        QMessageBox* alert = content->errorAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->informativeText(), QStringLiteral("connection_failed@en"));
        dismiss(alert);
        settle();
        EXPECT_EQ(model.errorKey(), std::nullopt);
        EXPECT_EQ(model.permissionSettings(), std::nullopt);
        EXPECT_EQ(content->errorAlert(), nullptr);
    }
    // No way of dismissing opens the page, even though one was set each time.
    EXPECT_TRUE(opened.empty());

    // A new error while one is shown replaces the message in the same alert.
    model.setErrorKey(QStringLiteral("quota_exceeded"));
    QMessageBox* alert = content->errorAlert();
    model.setErrorKey(QStringLiteral("session_expired"));
    // The same alert object stays and only its informative text changes.
    EXPECT_EQ(content->errorAlert(), alert);
    EXPECT_EQ(alert->informativeText(), QStringLiteral("session_expired@en"));
}

TEST_F(ContentViewFixture, BillingAlertCancelledClearsTheConfirmation)
{
    signIn();
    settle();
    model.setBillingConfirmation(true);
    QMessageBox* alert = content->billingAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), QStringLiteral("billing_notice@en"));
    EXPECT_EQ(buttonTexts(alert), (QStringList{QStringLiteral("cancel@en"), QStringLiteral("understood@en")}));
    // The escape button is the cancel button here.
    alert->escapeButton()->click();
    settle();
    EXPECT_FALSE(model.billingConfirmation());
    EXPECT_EQ(content->billingAlert(), nullptr);
    // Cancelling also leaves the model not busy, with status "ready".
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.statusKey(), QStringLiteral("ready"));
}

TEST_F(ContentViewFixture, SettingsRequestOpensTheSheetWhenThereIsOne)
{
    signIn();
    settle();
    ASSERT_NE(content->captionView(), nullptr);
    // Without a settings panel the request is remembered but nothing opens.
    QTest::mouseClick(reinterpret_cast<QWidget*>(content->captionView()->settingsButton()), Qt::LeftButton);
    // The request is recorded in showSettings even though no sheet is made.
    EXPECT_TRUE(content->showSettings());
    EXPECT_EQ(content->settingsSheet(), nullptr);
}

TEST_F(ContentViewFixture, ChoosingTheCompactStripClosesTheSettingsSheet)
{
    QPointer<QDialog> sheet = openSettingsSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    // The sheet is modal: left open over the strip it would swallow every click and the Escape key.
    model.setMinimal(true);
    settle();
    EXPECT_FALSE(content->showSettings());
    // QPointer turns null if the sheet was deleted; otherwise it must at least be hidden.
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The strip is still applied underneath: frameless.
    EXPECT_TRUE(window.windowHandle()->flags().testFlag(Qt::FramelessWindowHint));
}

TEST_F(ContentViewFixture, AlertsStackOverWhatIsOpenAndOutliveASheetThatCloses)
{
    QPointer<QDialog> sheet = openSettingsSheet();
    ASSERT_NE(sheet, nullptr);

    // An error while the sheet is open: over the sheet, and the billing notice over that alert.
    model.setErrorKey(QStringLiteral("device_failed"));
    settle();
    QPointer<QMessageBox> error = content->errorAlert();
    ASSERT_NE(error, nullptr);
    // The error alert is parented to the open sheet and becomes the active modal.
    EXPECT_EQ(error->parentWidget(), sheet.data());
    EXPECT_EQ(QApplication::activeModalWidget(), error.data());
    model.setBillingConfirmation(true);
    settle();
    ASSERT_NE(content->billingAlert(), nullptr);
    // The billing notice stacks over the error alert in turn.
    EXPECT_EQ(content->billingAlert()->parentWidget(), error.data());
    model.setBillingConfirmation(false);
    settle();

    // The sheet closes under the alert: the error, still set, is shown over the window again.
    content->setShowSettings(false);
    // The sheet and its child alert may be deleted on a later pass of the event loop, hence the
    // waits.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull() && error.isNull(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return content->errorAlert() != nullptr; }, 5000));
    ASSERT_NE(content->errorAlert(), nullptr);
    // The error is shown again, now parented to the main window.
    EXPECT_EQ(content->errorAlert()->parentWidget(), &window);
    EXPECT_TRUE(content->errorAlert()->isVisible());
    EXPECT_EQ(model.errorKey(), QStringLiteral("device_failed"));
}

// The window icon waits for the window's first exposure, and arrives right after it; a window that is
// already on the screen gets it at once.
TEST(DeferredWindowIconTest, TheIconFollowsTheFirstExposure)
{
    QPixmap pixels(16, 16);
    pixels.fill(Qt::red);
    const QIcon icon(pixels);

    QWidget hidden;
    // Requested before the widget has ever been shown.
    DeferredWindowIcon::set(&hidden, icon);
    QCoreApplication::processEvents();
    EXPECT_TRUE(hidden.windowIcon().isNull()) << "nothing is set before the window is on the screen";
    hidden.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hidden));
    EXPECT_TRUE(QTest::qWaitFor([&] { return hidden.windowIcon().cacheKey() == icon.cacheKey(); }, 5000));
    // The helper removes itself from the widget once the icon is set.
    EXPECT_TRUE(hidden.findChildren<DeferredWindowIcon*>().isEmpty()) << "the helper goes once it is done";

    QWidget shown;
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    DeferredWindowIcon::set(&shown, icon);
    // For a widget already exposed, the icon is set within the call itself.
    EXPECT_EQ(shown.windowIcon().cacheKey(), icon.cacheKey());
}

} // namespace
} // namespace vexa
