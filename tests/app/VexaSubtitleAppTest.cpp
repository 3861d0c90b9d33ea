#include "app/VexaSubtitleApp.h"
#include "account/Credentials.h"
#include "app/ApplicationDelegate.h"
#include "session/SubtitleModel.h"
#include "support/LoopbackHttpServer.h"
#include "ui/CaptionView.h"
#include "ui/ContentView.h"
#include "ui/LoginView.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace vexa {
namespace {

// Calls `seen` with every event the application delivers while it lives.
class EventWatch : public QObject {
public:
    explicit EventWatch(std::function<void(QObject*, QEvent*)> seen) : seen_(std::move(seen))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        seen_(watched, event);
        return false;
    }

private:
    std::function<void(QObject*, QEvent*)> seen_;
};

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

// What a start-up with a session kept in the keyring shows, against an account service on loopback.
// The window opens once the service answered (or it took too long), on the screen the answer chose,
// at that screen's size; the screen it does not show is never built, and an alert opens only over a
// window that is already shown.
TEST_F(VexaSubtitleAppTest, StoredSessionOpensTheWindowOnTheScreenTheServiceAnswerChooses)
{
    const QByteArray statusBody = R"({"user":{"id":"9","username":"ada"},"expiresAt":1700000000,)"
                                  R"("serverTime":1690000000,"quota":{"usedSeconds":30,)"
                                  R"("limitMinutes":600,"remainingMinutes":599}})";
    struct Case {
        const char* name;
        std::function<test::HttpResponse()> answer;
        ContentView::Screen firstScreen;
        ContentView::Screen finalScreen;
        bool alert;
    };
    const std::vector<Case> cases{
        {"accepted", [&] { return test::HttpResponse::json(200, statusBody); }, ContentView::Screen::captions,
         ContentView::Screen::captions, false},
        {"token refused", [] { return test::HttpResponse::json(401, R"({"error":"unauthorized"})"); },
         ContentView::Screen::login, ContentView::Screen::login, false},
        {"service failing", [] { return test::HttpResponse::status(503); }, ContentView::Screen::login,
         ContentView::Screen::login, true},
        // An answer slower than the window may wait finds the login screen shown, then replaces it.
        {"accepted late",
         [&] {
             return test::HttpResponse::handOver([statusBody](QTcpSocket* socket, const test::HttpRequest&) {
                 const auto late = VexaSubtitleApp::restorePatience + std::chrono::milliseconds(300);
                 QTimer::singleShot(late, socket, [socket, statusBody] {
                     socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                   QByteArray::number(statusBody.size()) + "\r\n\r\n" + statusBody);
                 });
             });
         },
         ContentView::Screen::login, ContentView::Screen::captions, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LoopbackHttpServer service;
        service.setHandler([&c](const test::HttpRequest&) { return c.answer(); });
        const QString keyringService =
            QStringLiteral("vexa.test.app.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const Credentials credentials(keyringService);
        credentials.save(
            AccountSession{QStringLiteral("stored-token"), 1700000000, AccountUser{"9", "ada", std::nullopt}});

        VexaSubtitleApp::Endpoints endpoints;
        endpoints.accountApiBase = service.origin();
        endpoints.keyringService = keyringService;
        VexaSubtitleApp app({QStringLiteral("vexa-subtitle")}, dir_.filePath(QStringLiteral("settings.json")),
                            endpoints);
        // The state of the window when it is shown (every top-level widget that is shown, in order) and
        // when anything in it is first painted.
        struct Moment {
            QWidget* widget;
            QSize size;
            bool loginBuilt;
            bool captionsBuilt;
        };
        std::vector<Moment> shown;
        std::optional<Moment> firstPaint;
        const auto moment = [&](QWidget* widget) {
            QWidget* window = app.window();
            return Moment{widget, window ? window->size() : QSize(), window && window->findChild<LoginView*>(),
                          window && window->findChild<CaptionView*>()};
        };
        EventWatch watch([&](QObject* object, QEvent* event) {
            auto* widget = qobject_cast<QWidget*>(object);
            if (!widget) {
                return;
            }
            if (event->type() == QEvent::Show && widget->isWindow()) {
                shown.push_back(moment(widget));
            } else if (event->type() == QEvent::Paint && widget->window() == app.window() && !firstPaint) {
                firstPaint = moment(widget);
            }
        });
        QSignalSpy finished(&app, &VexaSubtitleApp::startupFinished);
        app.show();
        ASSERT_TRUE(finished.wait(10000));
        auto* content = app.window()->findChild<ContentView*>();
        ASSERT_TRUE(content);
        if (c.alert) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return content->errorAlert() && content->errorAlert()->isVisible(); }));
        }
        QCoreApplication::processEvents();
        credentials.remove();

        const bool captionsFirst = c.firstScreen == ContentView::Screen::captions;
        const QSize firstSize = captionsFirst ? QSize(1060, 720) : QSize(520, 430);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front().widget, app.window()) << "the window opens first";
        EXPECT_EQ(shown.front().size, firstSize);
        EXPECT_FALSE(shown.front().loginBuilt || shown.front().captionsBuilt)
            << "the window is mapped while its screen is built";
        const bool windowShownOnce = std::count_if(shown.begin(), shown.end(), [&](const Moment& entry) {
                                         return entry.widget == app.window();
                                     }) == 1;
        EXPECT_TRUE(windowShownOnce);
        ASSERT_TRUE(firstPaint);
        EXPECT_EQ(firstPaint->size, firstSize);
        EXPECT_EQ(firstPaint->loginBuilt, !captionsFirst) << "the first paint shows the screen, and only it is built";
        EXPECT_EQ(firstPaint->captionsBuilt, captionsFirst);
        EXPECT_EQ(content->screen(), c.finalScreen);
        EXPECT_EQ(app.window()->size(),
                  c.finalScreen == ContentView::Screen::captions ? QSize(1060, 720) : QSize(520, 430));
        EXPECT_EQ(content->errorAlert() != nullptr, c.alert);
        EXPECT_EQ(app.model().session().has_value(), c.finalScreen == ContentView::Screen::captions);
    }
}

TEST_F(VexaSubtitleAppTest, FailedUpdateIsReportedAtStartup)
{
    auto app = start({QStringLiteral("--update-failed")});
    EXPECT_EQ(app->model().errorKey(), QStringLiteral("update_failed"));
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
