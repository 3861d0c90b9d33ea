#include "app/VexaSubtitleApp.h"
#include "account/Credentials.h"
#include "app/ApplicationDelegate.h"
#include "session/SubtitleModel.h"
#include "support/LoopbackHttpServer.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vexa {
namespace {

class VexaSubtitleAppTest : public ::testing::Test {
protected:
    std::unique_ptr<VexaSubtitleApp> start(QStringList extraArguments = {})
    {
        extraArguments.prepend(QStringLiteral("vexa-subtitle"));
        auto app = std::make_unique<VexaSubtitleApp>(extraArguments, dir_.filePath(QStringLiteral("settings.json")));
        QSignalSpy finished(app.get(), &VexaSubtitleApp::startupFinished);
        app->show();
        EXPECT_TRUE(finished.wait(5000));
        return app;
    }

    QTemporaryDir dir_;
};

TEST_F(VexaSubtitleAppTest, WindowOpensWithItsSizesAndClosingItEndsTheApplication)
{
    auto app = start();
    QWidget* window = app->window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    // Nobody is signed in: the window takes the login screen's size once its content configured it.
    EXPECT_EQ(window->size(), QSize(520, 430));
    EXPECT_EQ(window->minimumSize(), QSize(520, 360));
    EXPECT_EQ(app->delegate().model(), &app->model());
    EXPECT_EQ(app->model().errorKey(), std::nullopt);

    // Closing the window ends the application's event loop; if it did not, the fallback would.
    QTimer::singleShot(0, window, &QWidget::close);
    QTimer fallback;
    fallback.callOnTimeout([] { QCoreApplication::exit(1); });
    fallback.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(app->window()) << "the window is deleted when it closes";
}

// The session kept in the keyring is restored against an account service on loopback: the window is
// the caption window's size by the time the start-up task ends, before the event loop could paint the
// caption screen at the login screen's size.
TEST_F(VexaSubtitleAppTest, RestoredSessionSizesTheWindowBeforeItIsPaintedAgain)
{
    test::LoopbackHttpServer service;
    service.setHandler([](const test::HttpRequest&) {
        return test::HttpResponse::json(200, R"({"user":{"id":"9","username":"ada"},"expiresAt":1700000000,)"
                                             R"("serverTime":1690000000,"quota":{"usedSeconds":30,)"
                                             R"("limitMinutes":600,"remainingMinutes":599}})");
    });
    const QString keyringService =
        QStringLiteral("vexa.test.app.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const Credentials credentials(keyringService);
    credentials.save(AccountSession{QStringLiteral("stored-token"), 1700000000, AccountUser{"9", "ada", std::nullopt}});

    VexaSubtitleApp::Endpoints endpoints;
    endpoints.accountApiBase = service.origin();
    endpoints.keyringService = keyringService;
    VexaSubtitleApp app({QStringLiteral("vexa-subtitle")}, dir_.filePath(QStringLiteral("settings.json")), endpoints);
    std::optional<QSize> sizeAtFinish;
    QObject::connect(&app, &VexaSubtitleApp::startupFinished, [&] { sizeAtFinish = app.window()->size(); });
    app.show();
    EXPECT_EQ(app.window()->size(), QSize(520, 430)) << "shown at the login screen's size";
    EXPECT_TRUE(QTest::qWaitFor([&] { return sizeAtFinish.has_value(); }, 10000));
    credentials.remove();
    ASSERT_TRUE(app.model().session());
    EXPECT_EQ(sizeAtFinish, QSize(1060, 720));
}

TEST_F(VexaSubtitleAppTest, FailedUpdateIsReportedAtStartup)
{
    auto app = start({QStringLiteral("--update-failed")});
    EXPECT_EQ(app->model().errorKey(), QStringLiteral("update_failed"));
}

// An installation whose helper died after the old version had quit: nobody relaunched anything with
// "--update-failed", so the next start says so itself, once.
TEST_F(VexaSubtitleAppTest, InterruptedUpdateIsReportedAtTheNextStartOnce)
{
    const QString updates = dir_.filePath(QStringLiteral("updates"));
    ASSERT_TRUE(QDir().mkpath(updates));
    QFile record(updates + QStringLiteral("/install.pending"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.close();
    for (const bool reported : {true, false}) {
        VexaSubtitleApp app({QStringLiteral("vexa-subtitle")}, dir_.filePath(QStringLiteral("settings.json")));
        app.setUpdateRoot(updates);
        QSignalSpy finished(&app, &VexaSubtitleApp::startupFinished);
        app.show();
        ASSERT_TRUE(finished.wait(5000));
        EXPECT_EQ(app.model().errorKey(),
                  reported ? std::optional<QString>(QStringLiteral("update_failed")) : std::nullopt);
    }
}

TEST_F(VexaSubtitleAppTest, EscapeLeavesTheCompactStripOnlyWhenNoSheetIsOpen)
{
    auto app = start();
    SubtitleModel& model = app->model();
    auto* field = new QLineEdit(app->window());
    field->setFocus();

    // Not compact: Escape reaches the control.
    QSignalSpy minimalChanged(&model, &SubtitleModel::minimalChanged);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(minimalChanged.count(), 0);

    model.setMinimal(true);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(model.minimal());

    // A modal sheet keeps Escape for itself.
    model.setMinimal(true);
    QDialog sheet(app->window());
    sheet.setModal(true);
    sheet.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &sheet);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(model.minimal());
    EXPECT_FALSE(sheet.isVisible()) << "the sheet itself handled Escape";
}

TEST_F(VexaSubtitleAppTest, EscapeIsPassedOnBeforeTheStartupTaskHandsOverTheModel)
{
    ApplicationDelegate delegate;
    QWidget widget;
    QTest::keyClick(&widget, Qt::Key_Escape); // no model: nothing to do, nothing crashes
    EXPECT_EQ(delegate.model(), nullptr);
}

} // namespace
} // namespace vexa
