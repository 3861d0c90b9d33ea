// The workspace's controls through a real live session: the billing notice, the start from its
// "understood" button, the controls that lock while captions run, and the stop. The service is a
// loopback peer; the audio comes from the test sound server (scripts/test-env).
#include "account/AccountClient.h"
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"
#include "support/LoopbackCaptionPeer.h"
#include "ui/CaptionView.h"
#include "ui/ContentView.h"
#include "ui/kit/DesktopButton.h"
#include "ui/kit/DesktopMenu.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace vexa {
namespace {

using test::LoopbackCaptionPeer;

constexpr int eventually = 30000;

QString lookup(const QString& key, const QString& language)
{
    return key + u'@' + language;
}

TEST(LiveControlsTest, BillingNoticeStartsTheSessionAndLiveLocksTheSource)
{
    LoopbackCaptionPeer peer;
    QTemporaryDir directory;
    SettingsStore store(directory.filePath(QStringLiteral("settings.json")));
    QUrl origin = peer.baseUrl();
    origin.setPath(QString());
    AccountClient client(origin);
    SubtitleModel::Services services{&store, &store};
    services.accountClient = &client;
    SubtitleModel model(services);
    model.setLanguage(QStringLiteral("en"));
    model.setSource(SubtitleModel::Source::microphone);
    model.setTargets({QStringLiteral("en"), QStringLiteral("ja")});
    model.setSession(AccountSession{QStringLiteral("token-1"), 4102444800, {}});

    QMainWindow window;
    auto* content = new ContentView(model, lookup);
    window.setCentralWidget(content);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    CaptionView* view = content->captionView();
    ASSERT_NE(view, nullptr);

    QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
    ASSERT_TRUE(model.billingConfirmation());
    QMessageBox* notice = content->billingAlert();
    ASSERT_NE(notice, nullptr);
    QAbstractButton* understood = nullptr;
    for (QAbstractButton* button : notice->buttons()) {
        if (button->text() == QStringLiteral("understood@en")) {
            understood = button;
        }
    }
    ASSERT_NE(understood, nullptr);
    understood->click();
    EXPECT_FALSE(model.billingConfirmation());

    ASSERT_TRUE(QTest::qWaitFor([&] { return model.active(); }, eventually)) << model.errorKey().value_or("none").toStdString();
    EXPECT_EQ(view->startStopButton()->text(), QStringLiteral("stop@en"));
    EXPECT_TRUE(view->startStopButton()->isEnabled());
    EXPECT_FALSE(view->sourceMenu()->isEnabled());
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("live@en"));
    ASSERT_NE(peer.lastConnection(), nullptr);

    QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.active() && !model.busy(); }, eventually));
    EXPECT_EQ(view->startStopButton()->text(), QStringLiteral("start@en"));
    EXPECT_TRUE(view->sourceMenu()->isEnabled());
    EXPECT_EQ(model.errorKey(), std::nullopt);
    // The stop refreshes the account status after the session ended; let that finish before the
    // peer and the model go.
    QTest::qWait(500);
}

} // namespace
} // namespace vexa
