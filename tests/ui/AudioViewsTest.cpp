/*
 * Widget tests for the audio meter view and the local audio check window, each built over a model
 * from a temporary settings file and switched to English. The meter tests drive an AudioMeter
 * whose clock is the fixture's `now`, so levels change only when the test records them. The
 * check-window tests choose the capture device through environment variables held by
 * EnvironmentGuard and feed it from a SignalPlayer. They count calls to the terminate callback
 * instead of ending the application, and they read the JSON report the check writes. The last test
 * starts the whole application in microphone-check mode and runs its event loop to the end.
 */
#include "UiTestSupport.h"

#include "PulseTestSupport.h"
#include "support/TemporarySettings.h"

#include "app/VexaSubtitleApp.h"
#include "audio/AudioMeter.h"
#include "ui/audio/AudioMeterView.h"
#include "ui/audio/LocalAudioCheckView.h"
#include "ui/kit/DesktopButton.h"
#include "ui/kit/DesktopSymbol.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace vexa {
namespace {

// Takes the model, sets its language and hands it back, so text expectations compare against the
// English texts unless a test switches language.
std::unique_ptr<SubtitleModel> english(std::unique_ptr<SubtitleModel> model)
{
    model->setLanguage(QStringLiteral("en"));
    return model;
}

// --- meter -----------------------------------------------------------------------------------------

class AudioMeterViewTest : public ::testing::Test {
protected:
    // A meter on a clock of the test's own, showing `level`.
    void show(double level)
    {
        // The level is stamped with the fixture's `now`, and the tests check the view right after
        // refresh without running the event loop.
        meter.start();
        meter.record(level, now);
        meter.refresh();
    }

    // Read by the meter through the lambda on its clock below, so the test alone decides the
    // meter's time.
    double now = 1000;
    test::TemporarySettings settings;
    // Declared after settings because its initializer calls settings.makeModel, and members are
    // built in declaration order.
    std::unique_ptr<SubtitleModel> model = english(settings.makeModel());
    AudioMeter meter{[this] { return now; }, std::chrono::hours(1)};
};

TEST_F(AudioMeterViewTest, HalfLevelFillsHalfTheTrackAndReadsMinusSix)
{
    // Both layouts are tested in one loop; the meter is stopped at the end of each pass so the
    // next view starts from a stopped meter.
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide" : "compact");
        AudioMeterView view(*model, meter, wide, test::applicationTexts());
        view.show();
        show(0.5);
        const QSize bar = wide ? QSize(230, 8) : QSize(44, 4);
        EXPECT_EQ(view.trackRect().size(), QSizeF(bar));
        // Half of the track: 230 × 0.5 = 115 px wide, or 44 × 0.5 = 22 px compact.
        EXPECT_DOUBLE_EQ(view.fillRect().width(), bar.width() * 0.5);
        EXPECT_EQ(view.fillRect().left(), view.trackRect().left());
        // The expectation matches 20·log10(0.5) ≈ −6.02 rounded to a whole number; note that this
        // label uses a plain hyphen, while the empty-level label uses the "−" sign.
        EXPECT_EQ(view.valueLabel()->text(), QStringLiteral("-6 dB"));
        // pointSizeF() is −1 for a font sized in pixels, so the check falls back to pixelSize();
        // the expected size is 20 wide and 11 compact.
        EXPECT_EQ(view.font().pointSizeF() > 0 ? view.font().pointSizeF() : view.font().pixelSize(), wide ? 20 : 11);
        EXPECT_GE(view.valueLabel()->width(), 48);
        // Value text left of the bar, 8 apart.
        EXPECT_EQ(view.trackRect().left() - view.valueLabel()->geometry().right() - 1, 8);
        meter.stop();
    }
}

TEST_F(AudioMeterViewTest, FollowsTheMeterAndTheLanguage)
{
    AudioMeterView view(*model, meter, false, test::applicationTexts());
    view.show();
    // Before any level is recorded, the label reads minus infinity and the fill is empty.
    EXPECT_EQ(view.valueLabel()->text(), QStringLiteral("−∞ dB"));
    EXPECT_EQ(view.fillRect().width(), 0);
    show(1.0);
    EXPECT_EQ(view.valueLabel()->text(), QStringLiteral("0 dB"));
    // A full level fills the whole 44 px compact track.
    EXPECT_DOUBLE_EQ(view.fillRect().width(), 44);
    EXPECT_EQ(view.toolTip(), test::text(QStringLiteral("audio_peak_tooltip")));

    // Changing the language updates the tooltip and value text of the existing view; no new view
    // is built.
    model->setLanguage(QStringLiteral("ja"));
    EXPECT_EQ(view.toolTip(), test::text(QStringLiteral("audio_peak_tooltip"), QStringLiteral("ja")));
    EXPECT_EQ(view.valueLabel()->text(),
              test::text(QStringLiteral("audio_peak_value"), QStringLiteral("ja")).replace("{0}", "0"));
    meter.stop();
    EXPECT_EQ(view.fillRect().width(), 0);
}

TEST_F(AudioMeterViewTest, IsOneAccessibleElementWithLabelAndValue)
{
    AudioMeterView view(*model, meter, true, test::applicationTexts());
    view.show();
    show(0.5);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(element, nullptr);
    // Zero children means the inner labels are not exposed as separate accessible elements.
    EXPECT_EQ(element->childCount(), 0);
    EXPECT_EQ(element->text(QAccessible::Name), test::text(QStringLiteral("audio_peak_tooltip")));
    EXPECT_EQ(element->text(QAccessible::Value), QStringLiteral("-6 dB"));
    meter.stop();
}

// --- check window ----------------------------------------------------------------------------------

// Sets an environment variable for one test and puts the old state back.
class EnvironmentGuard {
public:
    // Keeps the name pointer, not a copy, so the name must outlive the guard; every caller here
    // passes a string literal.
    EnvironmentGuard(const char* name, const QByteArray& value)
        : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentGuard()
    {
        // wasSet_ tells a variable that was unset from one set to an empty value, so each is put
        // back as it was.
        if (wasSet_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }

private:
    const char* name_;
    bool wasSet_;
    QByteArray old_;
};

class LocalAudioCheckViewTest : public ::testing::Test {
protected:
    // A fresh set per call: reports go to the test's temporary folder, capture is always
    // authorized, and terminate only counts calls.
    LocalAudioCheckView::Options options()
    {
        LocalAudioCheckView::Options result;
        result.check.reportFolder = folder.path();
        result.check.captureAuthorized = [] { return true; };
        result.terminate = [this] { ++terminated; };
        return result;
    }

    nlohmann::json report(LocalAudioCheckView& view) const
    {
        QFile file(view.check().reportPath());
        // A missing report is recorded as a test failure, and the field checks then run against
        // the null json returned.
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "no report at " << view.check().reportPath().toStdString();
            return {};
        }
        return nlohmann::json::parse(file.readAll().toStdString());
    }

    QTemporaryDir folder;
    test::TemporarySettings settings;
    std::unique_ptr<SubtitleModel> model = english(settings.makeModel());
    int terminated = 0;
};

TEST_F(LocalAudioCheckViewTest, MicrophoneCheckShowsTheSineAndCloseWritesTheReportBeforeQuitting)
{
    // The settings name another device: the environment wins.
    model->setMicrophoneUID(QStringLiteral("mic9"));
    EnvironmentGuard device("VEXA_CHECK_MICROPHONE_UID", "mic");
    test::SignalPlayer player(QStringLiteral("mic-feed"), 1000, 0.5);

    LocalAudioCheckView view(*model, LocalAudioCheckView::Source::microphone, test::applicationTexts(), options());
    // The check starts only when the view is shown.
    EXPECT_FALSE(view.started());
    view.resize(520, 420);
    view.show();
    EXPECT_TRUE(view.started());
    EXPECT_EQ(view.symbol()->name(), QStringLiteral("mic.fill"));
    EXPECT_EQ(view.titleLabel()->text(), test::text(QStringLiteral("microphone")));
    EXPECT_EQ(view.closeButton()->textLabel()->text(), test::text(QStringLiteral("close")));
    EXPECT_TRUE(view.closeButton()->buttonStyle().primary);
    EXPECT_TRUE(view.meterView()->wide());

    // The meter moves with the sine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.check().meter()->level() > 0.3; }, 20000));
    EXPECT_NE(view.meterView()->valueLabel()->text(), QStringLiteral("−∞ dB"));
    // Above 0.3 of the 230 px wide track, that is 69 px.
    EXPECT_GT(view.meterView()->fillRect().width(), 230 * 0.3);
    EXPECT_FALSE(view.failureLabel()->isVisible());
    EXPECT_FALSE(view.permissionsButton()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.check().levels().size() >= 10; }, 20000));

    // The spy is attached before the click so the finished signal cannot be missed.
    QSignalSpy finished(&view, &LocalAudioCheckView::finished);
    QTest::mouseClick(view.closeButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminated > 0; }, 10000));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(terminated, 1);
    EXPECT_FALSE(view.check().running());

    // The report was on disk when the application was told to end.
    const nlohmann::json json = report(view);
    EXPECT_EQ(json["failed"], false);
    EXPECT_EQ(json["source"], "microphone");
    const auto levels = json["levelsPer100ms"].get<std::vector<double>>();
    ASSERT_GE(levels.size(), 10u);
    // Both the loudest 100 ms level and the peak must be within 0.05 of the 0.5 given to the
    // player.
    EXPECT_NEAR(*std::max_element(levels.begin(), levels.end()), 0.5, 0.05);
    EXPECT_NEAR(json["peak"].get<double>(), 0.5, 0.05);

    // A second press neither writes again nor ends twice.
    QTest::mouseClick(view.closeButton(), Qt::LeftButton);
    // Gives any deferred second termination 50 ms to show up before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(terminated, 1);
}

TEST_F(LocalAudioCheckViewTest, FailingDeviceShowsTheFailureAndStillReports)
{
    // An unknown device makes the check fail, which the loop waits for below.
    EnvironmentGuard device("VEXA_CHECK_MICROPHONE_UID", "no-such-microphone");
    LocalAudioCheckView view(*model, LocalAudioCheckView::Source::microphone, test::applicationTexts(), options());
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.check().failed(); }, 10000));
    EXPECT_TRUE(view.failureLabel()->isVisible());
    EXPECT_EQ(view.failureLabel()->text(), test::text(QStringLiteral("device_failed")));
    EXPECT_EQ(view.meterView()->valueLabel()->text(), QStringLiteral("−∞ dB"));
    // A plain sound server has no privacy page to offer.
    EXPECT_FALSE(view.permissionsButton()->isVisible());
    EXPECT_TRUE(view.closeButton()->isVisible());

    QTest::mouseClick(view.closeButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminated > 0; }, 10000));
    const nlohmann::json json = report(view);
    EXPECT_EQ(json["failed"], true);
    // A failed check still writes levelsPer100ms, as an empty array.
    EXPECT_EQ(json["levelsPer100ms"], nlohmann::json::array());
}

TEST_F(LocalAudioCheckViewTest, PermissionButtonOpensThePageOfTheCheckedSource)
{
    struct Case {
        LocalAudioCheckView::Source source;
        const char* symbol;
        const char* title;
        const char* variable;
        QUrl page;
    };
    const QUrl microphonePage(QStringLiteral("settings:privacy/microphone"));
    const QUrl screenPage(QStringLiteral("settings:privacy/screen-capture"));
    // The microphone case uses VEXA_CHECK_MICROPHONE_UID and the system case uses
    // VEXA_CHECK_OUTPUT_UID, each set to a missing device so the permission button appears.
    for (const Case& c : {Case{LocalAudioCheckView::Source::microphone, "mic.fill", "microphone",
                               "VEXA_CHECK_MICROPHONE_UID", microphonePage},
                          Case{LocalAudioCheckView::Source::system, "speaker.wave.2.fill", "system",
                               "VEXA_CHECK_OUTPUT_UID", screenPage}}) {
        SCOPED_TRACE(c.title);
        // Scoped to one pass, so the variable is restored before the next case.
        EnvironmentGuard device(c.variable, "no-such-device");
        std::vector<QUrl> opened;
        LocalAudioCheckView::Options viewOptions = options();
        // Maps each source to its own page, so the expected URL shows that the view asks with the
        // source it checks.
        viewOptions.permissionPage = [&](LocalAudioCheckView::Source source) {
            return source == LocalAudioCheckView::Source::microphone ? microphonePage : screenPage;
        };
        viewOptions.openPage = [&](const QUrl& url) { opened.push_back(url); };
        LocalAudioCheckView view(*model, c.source, test::applicationTexts(), viewOptions);
        view.show();
        EXPECT_EQ(view.symbol()->name(), QString::fromLatin1(c.symbol));
        EXPECT_EQ(view.titleLabel()->text(), test::text(QString::fromLatin1(c.title)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.check().failed(); }, 10000));
        ASSERT_TRUE(view.permissionsButton()->isVisible());
        EXPECT_EQ(view.permissionsButton()->textLabel()->text(), test::text(QStringLiteral("ux_open_permissions")));
        QTest::mouseClick(view.permissionsButton(), Qt::LeftButton);
        // Exactly one page opened, and it is the one for this case's source.
        EXPECT_EQ(opened, std::vector<QUrl>{c.page});
        // The check is not restarted.
        EXPECT_TRUE(view.check().failed());
        EXPECT_FALSE(view.check().running());
        // Opening the page does not end the application.
        EXPECT_EQ(terminated, 0);
    }
}

TEST_F(LocalAudioCheckViewTest, AfterItsTimeLimitTheMeterStopsAndTheWindowStays)
{
    EnvironmentGuard device("VEXA_CHECK_MICROPHONE_UID", "mic");
    test::SignalPlayer player(QStringLiteral("mic-feed"), 1000, 0.5);
    LocalAudioCheckView::Options shortCheck = options();
    // A 1.5 s check, so its end is reached well within the waits below.
    shortCheck.check.duration = std::chrono::milliseconds(1500);
    LocalAudioCheckView view(*model, LocalAudioCheckView::Source::microphone, test::applicationTexts(), shortCheck);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.check().running(); }, 10000));
    // First waits for the check to start, then for it to stop on its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.check().running(); }, 10000));
    // The report follows once the server has said whether capture is allowed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(view.check().reportPath()); }, 10000));
    EXPECT_EQ(view.meterView()->valueLabel()->text(), QStringLiteral("−∞ dB"));
    EXPECT_FALSE(view.failureLabel()->isVisible());
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(terminated, 0);
    // "close" still ends the application, without writing a second report.
    QFile::remove(view.check().reportPath());
    QTest::mouseClick(view.closeButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminated == 1; }, 10000));
    EXPECT_FALSE(QFile::exists(view.check().reportPath()));
}

TEST_F(LocalAudioCheckViewTest, ClosingTheWindowTakesTheClosePath)
{
    EnvironmentGuard device("VEXA_CHECK_MICROPHONE_UID", "mic");
    test::SignalPlayer player(QStringLiteral("mic-feed"), 1000, 0.5);
    QMainWindow window;
    // Raw new because setCentralWidget hands ownership to the window.
    auto* view =
        new LocalAudioCheckView(*model, LocalAudioCheckView::Source::microphone, test::applicationTexts(), options());
    window.setCentralWidget(view);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->check().running(); }, 20000));

    // The window stays until the report is written; then the application is ended.
    EXPECT_FALSE(window.close());
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminated > 0; }, 10000));
    EXPECT_TRUE(QFile::exists(view->check().reportPath()));
    // Once the application has been told to end, the window accepts closing.
    EXPECT_TRUE(window.close());
}

// The whole path as the command line starts it: the application's window shows the check, "close"
// writes the report and the event loop ends with status 0.
TEST_F(LocalAudioCheckViewTest, TheApplicationRunsTheRequestedCheckAndEndsAfterClose)
{
    struct Case {
        const char* device;
        bool failed;
    };
    // One device that works and one that fails, each run through the whole application.
    for (const Case c : {Case{"mic", false}, Case{"no-such-microphone", true}}) {
        SCOPED_TRACE(c.device);
        QTemporaryDir data;
        // Each case points XDG_DATA_HOME at its own empty folder, so a report from the earlier
        // case is not expected in this count.
        EnvironmentGuard dataHome("XDG_DATA_HOME", data.path().toUtf8());
        EnvironmentGuard device("VEXA_CHECK_MICROPHONE_UID", c.device);
        test::SignalPlayer player(QStringLiteral("mic-feed"), 1000, 0.5);
        // The arguments ask for the microphone check; the settings file lives in the case's
        // temporary folder.
        VexaSubtitleApp app({QStringLiteral("vexa-subtitle"), QStringLiteral("--check-microphone")},
                            data.filePath(QStringLiteral("settings.json")));
        app.show();
        auto* view = app.window()->findChild<LocalAudioCheckView*>();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->source(), LocalAudioCheckView::Source::microphone);
        if (c.failed) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return view->failureLabel()->isVisible(); }, 10000));
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return view->check().meter()->level() > 0.3; }, 20000));
            ASSERT_TRUE(QTest::qWaitFor([&] { return view->check().levels().size() >= 5; }, 20000));
        }
        // Check mode starts no session.
        EXPECT_FALSE(app.model().session().has_value());

        // Posted with a zero delay so the click happens only once exec below is running the event
        // loop.
        QTimer::singleShot(0, view, [view] { QTest::mouseClick(view->closeButton(), Qt::LeftButton); });
        QTimer fallback;
        // If the close path never ends the loop, this exits with 1 after 20 s, which fails the
        // expectation of 0 instead of hanging the test.
        fallback.callOnTimeout([] { QCoreApplication::exit(1); });
        fallback.start(20000);
        EXPECT_EQ(QApplication::exec(), 0);

        const QStringList reports =
            QDir(LocalAudioCheck::defaultReportFolder()).entryList({QStringLiteral("check-*.json")}, QDir::Files);
        // Exactly one report from this run.
        ASSERT_EQ(reports.size(), 1);
        QFile file(LocalAudioCheck::defaultReportFolder() + QLatin1Char('/') + reports[0]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const nlohmann::json json = nlohmann::json::parse(file.readAll().toStdString());
        EXPECT_EQ(json["failed"], c.failed);
        EXPECT_EQ(json["source"], "microphone");
        if (!c.failed) {
            EXPECT_NEAR(json["peak"].get<double>(), 0.5, 0.05);
            EXPECT_GE(json["levelsPer100ms"].size(), 5u);
        } else {
            EXPECT_EQ(json["levelsPer100ms"], nlohmann::json::array());
        }
    }
}

} // namespace
} // namespace vexa
