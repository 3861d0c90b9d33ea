#include "app/ApplicationDelegate.h"
#include "app/VexaSubtitleApp.h"
#include "session/SubtitleModel.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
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
