/*
 * Exercises the settings panel against a model from TemporarySettings, checking its static rules
 * (toggledTargets, deviceTitle, AdaptiveGrid::columnsFor) directly and then the same rules through
 * clicks on the shown widgets. Several tests reach real services: the test sound server or a
 * private one for device lists, a loopback HTTP server for logout and the system secret store
 * through Credentials. The fixture sets English and a single "en" target so every test starts from
 * known texts and targets, and the helpers user and status build account data for the quota card
 * and sessions.
 */
#include "TextClipping.h"
#include "UiTestSupport.h"

#include "PulseTestSupport.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"
#include "support/TemporarySettings.h"

#include "account/AccountClient.h"
#include "account/Credentials.h"
#include "audio/UptimeClock.h"
#include "session/SettingsStore.h"

#include "ui/kit/DesktopButton.h"
#include "ui/kit/DesktopChoice.h"
#include "ui/kit/DesktopMenu.h"
#include "ui/kit/DesktopMenuList.h"
#include "ui/settings/AdaptiveGrid.h"
#include "ui/settings/FontSizeControl.h"
#include "ui/settings/QuotaCard.h"
#include "ui/settings/SettingsView.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUuid>

#include <gtest/gtest.h>

namespace vexa {
namespace {

// An account user with id "7", the given name and no third field.
AccountUser user(const QString& name)
{
    return AccountUser{QStringLiteral("7"), name, std::nullopt};
}

// Always names the user "status-user", which lets the quota card tests tell a name taken from the
// status from one taken from the session. A membership with state "active" is added only when a
// plan is given.
AccountStatus status(std::int64_t remaining, std::int64_t limit, std::optional<QString> plan = std::nullopt)
{
    AccountStatus result;
    result.user = user(QStringLiteral("status-user"));
    result.quota.limitMinutes = limit;
    result.quota.remainingMinutes = remaining;
    if (plan) {
        result.membership = AccountMembership{*plan, std::nullopt, QStringLiteral("active")};
    }
    return result;
}

// Expected texts for a key through test::text with its default language, compared with labels
// shown while the model is in English.
QString en(const QString& key)
{
    return test::text(key);
}

class SettingsViewTest : public ::testing::Test {
protected:
    SettingsViewTest()
    {
        model->setLanguage(QStringLiteral("en"));
        model->setTargets({QStringLiteral("en")});
    }

    test::TemporarySettings settings;
    // Built after settings and before view, in declaration order, since each member needs the one
    // before it.
    std::unique_ptr<SubtitleModel> model = settings.makeModel();
    SettingsView view{*model, test::applicationTexts()};
};

TEST_F(SettingsViewTest, OpacityChoiceIsSelectedWithinOnePercent)
{
    // Pairs of opacity and the one choice expected to be selected, -1 meaning none. Choice 1 is
    // 60%, so 0.609 (0.009 away) still selects it, while 0.75 lies more than a percent from every
    // choice and selects none.
    const std::vector<std::pair<double, int>> cases{{0.795, 2}, {0.75, -1}, {1.0, 3}, {0.4, 0}, {0.609, 1}};
    for (const auto& [opacity, selected] : cases) {
        SCOPED_TRACE(opacity);
        model->setOpacity(opacity);
        // Each of the four choices is selected exactly when it is the expected one.
        for (int index = 0; index < 4; ++index) {
            EXPECT_EQ(view.opacityChoices()[index]->selected(), index == selected) << index;
        }
    }
    EXPECT_EQ(view.opacityChoices()[1]->title(), QStringLiteral("60%"));
    // A click writes the choice's exact value, 0.6, not the nearby value set earlier.
    QTest::mouseClick(view.opacityChoices()[1], Qt::LeftButton);
    EXPECT_DOUBLE_EQ(model->opacity(), 0.6);
    EXPECT_TRUE(view.opacityChoices()[1]->selected());
}

TEST_F(SettingsViewTest, TargetRules)
{
    // Starting targets, the code toggled and the resulting list.
    struct Case {
        const char* name;
        QStringList targets;
        QString code;
        QStringList expected;
    };
    // The rules: the last target cannot be removed, a fifth is refused, a new one goes at the end,
    // a removal keeps the order of the rest, and toggling a listed code removes every copy of it.
    const std::vector<Case> cases{
        {"last one kept", {"en"}, "en", {"en"}},
        {"fifth refused", {"en", "zh", "ja", "ko"}, "fr", {"en", "zh", "ja", "ko"}},
        {"appended at the end", {"ja", "en"}, "ar", {"ja", "en", "ar"}},
        {"removal among several", {"en", "ja", "ko"}, "ja", {"en", "ko"}},
        {"every occurrence removed", {"en", "ja", "en"}, "en", {"ja"}},
    };
    // Maps a code to its position in targetLanguages, which is also the position of its choice in
    // targetChoices.
    const auto index = [](const QString& code) {
        const auto& languages = SettingsView::targetLanguages();
        for (std::size_t at = 0; at < languages.size(); ++at) {
            if (languages[at].first == code) {
                return static_cast<int>(at);
            }
        }
        return -1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsView::toggledTargets(c.targets, c.code), c.expected);
        // The same through the grid.
        model->setTargets(c.targets);
        // The spy is created after setTargets, so it counts only the click's write.
        QSignalSpy written(model.get(), &SubtitleModel::targetsChanged);
        QTest::mouseClick(view.targetChoices()[index(c.code)], Qt::LeftButton);
        EXPECT_EQ(model->targets(), c.expected);
        // A refused choice writes nothing.
        EXPECT_EQ(written.count(), c.expected == c.targets ? 0 : 1);
        // The count label fills "{0}" of "language_count" with the number of targets, e.g. "2"
        // after the "appended at the end" case's three become... rather, the size of the expected
        // list.
        EXPECT_EQ(view.languageCountLabel()->text(),
                  en(QStringLiteral("language_count")).replace("{0}", QString::number(c.expected.size())));
        // Every choice's selected state matches membership of its code in the result.
        for (std::size_t at = 0; at < view.targetChoices().size(); ++at) {
            EXPECT_EQ(view.targetChoices()[at]->selected(),
                      c.expected.contains(SettingsView::targetLanguages()[at].first));
        }
    }
    // Names in their own languages, never translated.
    model->setLanguage(QStringLiteral("ja"));
    // With Japanese as interface language, Arabic and Chinese keep their own script names.
    EXPECT_EQ(view.targetChoices()[index("ar")]->title(), QStringLiteral("العربية"));
    EXPECT_EQ(view.targetChoices()[index("zh")]->title(), QStringLiteral("简体中文"));
}

TEST_F(SettingsViewTest, TargetGridColumnsAreAtLeast115Wide)
{
    // Two columns of at least 115 with a gap of 8 need 2 × 115 + 8 = 238, so 238 gives 2 and 237
    // gives 1; even 114, below one column's width, gives 1.
    EXPECT_EQ(AdaptiveGrid::columnsFor(114, 115, 8), 1);
    EXPECT_EQ(AdaptiveGrid::columnsFor(238, 115, 8), 2);
    EXPECT_EQ(AdaptiveGrid::columnsFor(237, 115, 8), 1);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Events are processed so the grid has laid out its children before columns and positions are
    // read.
    QApplication::processEvents();
    const int columns = view.targetGrid()->columns();
    EXPECT_GE(columns, 3);
    EXPECT_GE(view.targetChoices()[0]->width(), 115);
    // Eight choices over `columns` columns; rows 8 apart.
    EXPECT_EQ(view.targetChoices()[columns]->y() - view.targetChoices()[0]->geometry().bottom() - 1, 8);
    // The horizontal gap between the first two choices is also 8.
    EXPECT_EQ(view.targetChoices()[1]->x() - view.targetChoices()[0]->geometry().right() - 1, 8);
}

TEST_F(SettingsViewTest, LockedControlsWhileBusy)
{
    // A signed-in session, so the logout button's state can be checked too.
    model->setSession(AccountSession{QStringLiteral("token"), 0, user(QStringLiteral("ana"))});
    // Controls expected to be disabled while the model is busy: device menus, the demo button and
    // the language, target and translation mode choices.
    const auto lockable = [&]() -> std::vector<QWidget*> {
        std::vector<QWidget*> widgets{view.microphoneMenu(), view.outputMenu(), view.demoButton()};
        for (auto* choice : view.languageChoices()) {
            widgets.push_back(choice);
        }
        for (auto* choice : view.targetChoices()) {
            widgets.push_back(choice);
        }
        for (auto* choice : view.translationModeChoices()) {
            widgets.push_back(choice);
        }
        return widgets;
    };
    // Display controls expected to stay enabled whether busy or not.
    const auto free = [&]() -> std::vector<QWidget*> {
        std::vector<QWidget*> widgets{view.minimalChoice(),
                                      view.showOriginalChoice(),
                                      view.fontSizeControl()->slider(),
                                      view.translationFontSizeControl()->slider(),
                                      view.closeButton(),
                                      view.headerCloseButton()};
        for (auto* choice : view.opacityChoices()) {
            widgets.push_back(choice);
        }
        return widgets;
    };
    for (const bool busy : {true, false}) {
        SCOPED_TRACE(busy);
        model->setBusy(busy);
        EXPECT_EQ(view.locked(), busy);
        for (QWidget* widget : lockable()) {
            // isEnabledTo(&view) looks at the widget and its parents up to the panel, so the
            // unshown panel does not matter.
            EXPECT_EQ(widget->isEnabledTo(&view), !busy) << widget->metaObject()->className();
        }
        for (QWidget* widget : free()) {
            EXPECT_TRUE(widget->isEnabledTo(&view)) << widget->metaObject()->className();
        }
        // The logout button follows busy as well, though it is not part of the lockable list.
        EXPECT_EQ(view.logoutButton()->isEnabledTo(&view), !busy);
    }
    // While locked a click changes nothing.
    model->setBusy(true);
    // Clicking a disabled language choice leaves the language at "en".
    QTest::mouseClick(view.languageChoices()[2], Qt::LeftButton);
    EXPECT_EQ(model->language(), QStringLiteral("en"));
    // The free controls still work.
    QTest::mouseClick(view.showOriginalChoice(), Qt::LeftButton);
    // A free toggle still responds, and its selected state mirrors the model.
    EXPECT_EQ(view.showOriginalChoice()->selected(), model->showOriginal());
}

TEST_F(SettingsViewTest, DeviceMenuTitles)
{
    const QList<AudioDeviceChoice> devices{{QStringLiteral("mic9"), QStringLiteral("Mic 9")},
                                           {QStringLiteral("mic10"), QStringLiteral("Mic 10")}};
    // An empty UID gives the default text, a listed UID its device name and an unlisted UID the
    // failure text, also with an empty list.
    EXPECT_EQ(SettingsView::deviceTitle(devices, QString(), "default", "failed"), QStringLiteral("default"));
    EXPECT_EQ(SettingsView::deviceTitle(devices, QStringLiteral("mic10"), "default", "failed"),
              QStringLiteral("Mic 10"));
    EXPECT_EQ(SettingsView::deviceTitle(devices, QStringLiteral("usb-mic"), "default", "failed"),
              QStringLiteral("failed"));
    EXPECT_EQ(SettingsView::deviceTitle({}, QStringLiteral("usb-mic"), "default", "failed"), QStringLiteral("failed"));

    // A stored device that is unplugged stays chosen and shows the failure until another is chosen.
    model->setMicrophones(devices);
    model->setMicrophoneUID(QStringLiteral("usb-mic"));
    DesktopMenu* menu = view.microphoneMenu();
    EXPECT_EQ(menu->title(), en(QStringLiteral("device_failed")));
    // Three choices: the default entry with an empty id first, then the two listed devices; the
    // stored "usb-mic" stays selected though it is not among them.
    EXPECT_EQ(menu->menuWidth(), 425);
    ASSERT_EQ(menu->choices().size(), 3u);
    EXPECT_EQ(menu->choices()[0], std::make_pair(QString(), en(QStringLiteral("default_device"))));
    EXPECT_EQ(menu->choices()[2], std::make_pair(QStringLiteral("mic10"), QStringLiteral("Mic 10")));
    EXPECT_EQ(menu->selected(), QStringLiteral("usb-mic"));

    view.show();
    // Clicking the menu expands it; row 1 is "mic9" because row 0 is the default entry.
    QTest::mouseClick(menu, Qt::LeftButton);
    ASSERT_TRUE(menu->expanded());
    ASSERT_NE(menu->list(), nullptr);
    QTest::mouseClick(menu->list()->rows()[1], Qt::LeftButton);
    EXPECT_EQ(model->microphoneUID(), QStringLiteral("mic9"));
    EXPECT_EQ(menu->title(), QStringLiteral("Mic 9"));
    EXPECT_EQ(menu->selected(), QStringLiteral("mic9"));

    // The empty entry selects the system default.
    QTest::mouseClick(menu, Qt::LeftButton);
    ASSERT_NE(menu->list(), nullptr);
    // Row 0 carries the empty id, which clears the stored UID.
    QTest::mouseClick(menu->list()->rows()[0], Qt::LeftButton);
    EXPECT_EQ(model->microphoneUID(), QString());
    EXPECT_EQ(menu->title(), en(QStringLiteral("default_device")));

    // The output menu is bound to its own list and UID.
    model->setOutputs({{QStringLiteral("speakers"), QStringLiteral("Speakers")}});
    model->setOutputUID(QStringLiteral("speakers"));
    EXPECT_EQ(view.outputMenu()->title(), QStringLiteral("Speakers"));
    // Setting the output leaves the microphone UID untouched.
    EXPECT_EQ(model->microphoneUID(), QString());
}

TEST_F(SettingsViewTest, OpeningReloadsTheDevicesFromTheSoundServer)
{
    // "mic9" is stored before opening, so the test also shows the stored id gets its name once the
    // devices are listed.
    model->setMicrophoneUID(QStringLiteral("mic9"));
    view.show();
    // Showing the panel starts the device listing; the wait allows up to 5 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->microphones().isEmpty(); }, 5000));
    const auto has = [](const QList<AudioDeviceChoice>& list, const char* id) {
        return std::any_of(list.begin(), list.end(), [&](const auto& d) { return d.id == QLatin1String(id); });
    };
    EXPECT_TRUE(has(model->microphones(), "mic"));
    EXPECT_TRUE(has(model->microphones(), "mic9"));
    // Monitors are not microphones; sinks can always be captured here.
    EXPECT_FALSE(has(model->microphones(), "speakers.monitor"));
    EXPECT_TRUE(has(model->outputs(), "speakers"));
    EXPECT_EQ(view.microphoneMenu()->title(), QStringLiteral("Mic 9"));
    EXPECT_FALSE(model->errorKey().has_value());
}

// A socket path that does not exist makes the listing fail: the model sets "device_failed" and
// keeps the lists it already had.
TEST(SettingsViewDevices, ADeviceListingFailureSetsDeviceFailedAndKeepsTheLists)
{
    test::TemporarySettings settings;
    const auto model = settings.makeModel(
        [](SubtitleModel::Services& services) { services.soundServer = QStringLiteral("unix:/nonexistent/pulse/native"); });
    const QList<AudioDeviceChoice> old{{QStringLiteral("old"), QStringLiteral("Old")}};
    model->setMicrophones(old);
    model->setOutputs(old);
    test::runTask(model->refreshDevices());
    EXPECT_EQ(model->errorKey(), std::optional<QString>(QStringLiteral("device_failed")));
    EXPECT_EQ(model->microphones(), old);
    EXPECT_EQ(model->outputs(), old);
}

TEST(SettingsViewDevices, AHungSoundServerNeverStallsThePanelAndALaterOpeningRecovers)
{
    test::PrivatePulseServer server;
    test::TemporarySettings settings;
    const auto model = settings.makeModel([&server](SubtitleModel::Services& services) {
        services.soundServer = server.server();
        // A one-second listing timeout, so the suspended server is given up on long before the
        // 20-second wait ends.
        services.deviceListTimeout = std::chrono::seconds(1);
    });
    model->setLanguage(QStringLiteral("en"));
    SettingsView view{*model, test::applicationTexts()};

    // The event loop's turns while the panel lists the devices of a server that does not answer: a
    // listing on the GUI thread would let none happen until it gave up.
    server.suspend();
    // ticks counts timer turns while no error is set, that is, while the listing is still pending;
    // longestGap holds the longest interval between turns in seconds.
    int ticks = 0;
    double last = systemUptime();
    double longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = systemUptime();
        longestGap = std::max(longestGap, now - last);
        last = now;
        if (!model->errorKey()) {
            ++ticks;
        }
    });
    // The timer is asked to fire every 10 ms, so a listing of about a second leaves room for far
    // more than the 20 turns required.
    ticker.start(10);
    view.show();
    const bool failed = QTest::qWaitFor([&] { return model->errorKey().has_value(); }, 20000);
    ticker.stop();
    // The server is resumed before the assertion, so a failure does not leave it suspended.
    server.resume();
    ASSERT_TRUE(failed);
    EXPECT_EQ(model->errorKey(), std::optional<QString>(QStringLiteral("device_failed")));
    EXPECT_GE(ticks, 20) << "the longest wait between two turns was " << longestGap * 1000 << " ms";
    // No output was ever listed from this server, so the list stays empty.
    EXPECT_TRUE(model->outputs().isEmpty());

    // The server is back: the next opening lists its devices.
    view.hide();
    model->setErrorKey(std::nullopt);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->outputs().isEmpty(); }, 20000));
    EXPECT_EQ(model->outputs().front().id, QStringLiteral("speakers"));
    EXPECT_FALSE(model->errorKey().has_value());
}

TEST_F(SettingsViewTest, QuotaCard)
{
    // Each case sets a status and a session and gives the expected user, plan and minutes texts
    // and the bar's fill fraction, -1 where no bar is shown.
    struct Case {
        const char* name;
        std::optional<AccountStatus> status;
        bool signedIn;
        QString user;
        QString plan;
        QString minutes;
        double fill;
    };
    const QString dash = QStringLiteral("—");
    // A user from the status wins over the session's; "plus" and "PRO" map to their plan keys;
    // fill is 30/60 = 0.5, a zero limit gives 0, 90 of 60 gives 1 and −5 of 60 gives 0.
    const std::vector<Case> cases{
        {"signed out, nothing known", std::nullopt, false, dash, dash, dash, -1},
        {"session only", std::nullopt, true, QStringLiteral("session-user"), dash, dash, -1},
        {"half", status(30, 60, QStringLiteral("plus")), true, QStringLiteral("status-user"),
         en(QStringLiteral("plan_plus")), QStringLiteral("30"), 0.5},
        {"limit zero", status(10, 0, QStringLiteral("PRO")), true, QStringLiteral("status-user"),
         en(QStringLiteral("plan_pro")), QStringLiteral("10"), 0},
        {"above the limit", status(90, 60, QStringLiteral("team")), false, QStringLiteral("status-user"), dash,
         QStringLiteral("90"), 1},
        {"negative remaining", status(-5, 60), false, QStringLiteral("status-user"), dash, QStringLiteral("-5"), 0},
    };
    view.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setSession(c.signedIn ? std::optional<AccountSession>(
                                           AccountSession{QStringLiteral("t"), 0, user(QStringLiteral("session-user"))})
                                     : std::nullopt);
        model->setStatus(c.status);
        QuotaCard* card = view.quotaCard();
        EXPECT_EQ(card->userLabel()->text(), en(QStringLiteral("logged_in_user")).replace("{0}", c.user));
        EXPECT_EQ(card->planLabel()->text(), en(QStringLiteral("membership_level")).replace("{0}", c.plan));
        EXPECT_EQ(card->minutesLabel()->text(), en(QStringLiteral("quota_minutes")).replace("{0}", c.minutes));
        // The loading label shows only while no status is known, the bar and total only once one
        // is.
        EXPECT_EQ(card->loadingLabel()->isVisible(), !c.status);
        EXPECT_EQ(card->bar()->isVisible(), c.status.has_value());
        EXPECT_EQ(card->totalLabel()->isVisible(), c.status.has_value());
        if (c.status) {
            // Events are processed so the bar has its laid-out width before the fill width, width
            // × fraction, is compared.
            QApplication::processEvents();
            EXPECT_DOUBLE_EQ(card->barFillWidth(), card->bar()->width() * c.fill);
            EXPECT_EQ(card->totalLabel()->text(),
                      en(QStringLiteral("quota_total")).replace("{0}", QString::number(c.status->quota.limitMinutes)));
        }
    }
    // A user name that looks like a placeholder is shown as it is.
    AccountStatus odd = status(1, 2);
    // The name is put into the "{0}" of the template once, and its own braces are left as they
    // are.
    odd.user.username = QStringLiteral("{0}{1}");
    model->setStatus(odd);
    EXPECT_EQ(view.quotaCard()->userLabel()->text(), en(QStringLiteral("logged_in_user")).replace("{0}", "{0}{1}"));
}

TEST_F(SettingsViewTest, FontSlidersShowTheTruncatedSizeWithoutRewritingIt)
{
    // 22.9 shows as "22" on the label and slider and 31.5 as "31", a truncation, while the model
    // keeps 22.9.
    model->setFontSize(22.9);
    model->setTranslationFontSize(31.5);
    EXPECT_EQ(view.fontSizeControl()->valueLabel()->text(), QStringLiteral("22"));
    EXPECT_EQ(view.fontSizeControl()->slider()->value(), 22);
    EXPECT_DOUBLE_EQ(model->fontSize(), 22.9);
    EXPECT_EQ(view.translationFontSizeControl()->valueLabel()->text(), QStringLiteral("31"));
    // The slider spans 16 to 40.
    EXPECT_EQ(view.fontSizeControl()->slider()->minimum(), 16);
    EXPECT_EQ(view.fontSizeControl()->slider()->maximum(), 40);
    EXPECT_EQ(view.fontSizeControl()->slider()->accessibleName(), en(QStringLiteral("original")));
    EXPECT_EQ(view.translationFontSizeControl()->label()->text(), en(QStringLiteral("target_languages")));

    view.show();
    view.fontSizeControl()->slider()->setFocus();
    // One step right from the slider's 22 writes exactly 23, dropping the fraction, and leaves the
    // translation size alone.
    QTest::keyClick(view.fontSizeControl()->slider(), Qt::Key_Right);
    EXPECT_DOUBLE_EQ(model->fontSize(), 23);
    EXPECT_EQ(view.fontSizeControl()->valueLabel()->text(), QStringLiteral("23"));
    EXPECT_DOUBLE_EQ(model->translationFontSize(), 31.5);
}

TEST_F(SettingsViewTest, LanguageChoiceAppliesAtOnce)
{
    EXPECT_EQ(view.titleLabel()->text(), en(QStringLiteral("settings")));
    // Language choice 2 is Japanese; a click relabels the whole panel at once.
    EXPECT_EQ(view.languageChoices()[2]->title(), QStringLiteral("日本語"));
    QTest::mouseClick(view.languageChoices()[2], Qt::LeftButton);
    EXPECT_EQ(model->language(), QStringLiteral("ja"));
    const auto ja = [](const char* key) { return test::text(QString::fromLatin1(key), QStringLiteral("ja")); };
    EXPECT_EQ(view.titleLabel()->text(), ja("settings"));
    EXPECT_EQ(view.closeButton()->textLabel()->text(), ja("close"));
    EXPECT_EQ(view.headerCloseButton()->accessibleName(), ja("close"));
    EXPECT_EQ(view.billingNoticeLabel()->text(), ja("billing_notice"));
    EXPECT_EQ(view.translationModeChoices()[0]->title(), ja("subtitle_translation_mode_realtime"));
    EXPECT_EQ(view.translationModeChoices()[1]->detail(), ja("subtitle_translation_mode_complete_help"));
    EXPECT_TRUE(view.languageChoices()[2]->selected());
    EXPECT_FALSE(view.languageChoices()[1]->selected());
}

TEST_F(SettingsViewTest, TranslationModeAndToggles)
{
    // Exactly two translation modes, realtime and complete, each with a title and a help detail.
    ASSERT_EQ(view.translationModeChoices().size(), 2u);
    EXPECT_EQ(view.translationModeChoices()[0]->title(), en(QStringLiteral("subtitle_translation_mode_realtime")));
    EXPECT_EQ(view.translationModeChoices()[0]->detail(),
              en(QStringLiteral("subtitle_translation_mode_realtime_help")));
    QTest::mouseClick(view.translationModeChoices()[1], Qt::LeftButton);
    EXPECT_EQ(model->translationMode(), TranslationMode::complete);
    EXPECT_TRUE(view.translationModeChoices()[1]->selected());
    EXPECT_FALSE(view.translationModeChoices()[0]->selected());

    // The minimal toggle inverts whatever the model held before.
    const bool minimal = model->minimal();
    QTest::mouseClick(view.minimalChoice(), Qt::LeftButton);
    EXPECT_EQ(model->minimal(), !minimal);
    EXPECT_EQ(view.minimalChoice()->selected(), !minimal);

    view.show();
    // The panel is shown first because isVisible needs every ancestor shown; the details stay
    // hidden until their toggle is clicked.
    EXPECT_FALSE(view.technicalDetails()->isVisible());
    view.technicalDetailsToggle()->click();
    EXPECT_TRUE(view.technicalDetails()->isVisible());
}

TEST_F(SettingsViewTest, TwoLineChoicesTakeTheFullWidthAndNoTextIsCutOffInAnyLanguage)
{
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The technical details are opened so their texts are measured in every language too.
    view.technicalDetailsToggle()->click();
    for (const QStringView language : StringTable::languages) {
        SCOPED_TRACE(language.toString().toStdString());
        model->setLanguage(language.toString());
        ASSERT_TRUE(test::settleLayouts(&view));
        for (const DesktopChoice* choice : view.translationModeChoices()) {
            // The choice's grandparent is taken as its section, whose full width each two-line
            // choice must take.
            const QWidget* section = choice->parentWidget()->parentWidget();
            EXPECT_EQ(choice->width(), section->width()) << choice->title().toStdString();
        }
        const std::vector<test::ClippedText> clipped = test::clippedTexts(&view);
        if (!clipped.empty()) {
            const QString picture = test::keepPicture(&view, QStringLiteral("settings-") + language.toString());
            ADD_FAILURE() << test::describe(clipped).toStdString() << "\npicture: " << picture.toStdString();
        }
    }
}

TEST_F(SettingsViewTest, ClosingPaths)
{
    // The panel has its fixed size and the bottom close button the primary style.
    EXPECT_EQ(view.size(), SettingsView::panelSize);
    EXPECT_TRUE(view.closeButton()->buttonStyle().primary);
    EXPECT_EQ(view.headerCloseButton()->accessibleName(), en(QStringLiteral("close")));

    // Escape, the header symbol and the bottom button each close the panel.
    const std::vector<std::function<void()>> closers{
        [&] { QTest::keyClick(&view, Qt::Key_Escape); },
        [&] { QTest::mouseClick(view.headerCloseButton(), Qt::LeftButton); },
        [&] { QTest::mouseClick(view.closeButton(), Qt::LeftButton); },
    };
    // Each closer runs on a freshly shown panel and must emit finished exactly once and hide it.
    for (std::size_t index = 0; index < closers.size(); ++index) {
        SCOPED_TRACE(index);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QSignalSpy finished(&view, &QDialog::finished);
        closers[index]();
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(view.isVisible());
    }
}

// Clicking demo turns demo mode on, closes the panel once and relabels the button "stop_demo".
TEST_F(SettingsViewTest, DemoTogglesAndCloses)
{
    model->setSession(AccountSession{QStringLiteral("token"), 0, user(QStringLiteral("ana"))});
    EXPECT_EQ(view.demoButton()->text(), en(QStringLiteral("demo")));
    view.show();
    QSignalSpy finished(&view, &QDialog::finished);
    QTest::mouseClick(view.demoButton(), Qt::LeftButton);
    EXPECT_TRUE(model->demo());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(view.demoButton()->text(), en(QStringLiteral("stop_demo")));
}

// Logout runs against a real account service on loopback and the real secret store; the panel
// closes once the logout has finished, whether the service signed the user out or not.
TEST(SettingsViewLogoutTest, LogoutClosesThePanelWhenItHasFinished)
{
    // Runs once with a successful answer and once with a service failure, each with its own
    // server, files and store.
    for (const int answer : {200, 503}) {
        SCOPED_TRACE(answer);
        test::LoopbackHttpServer service;
        test::TemporarySettings files;
        SettingsStore store(files.path());
        AccountClient client(service.origin());
        // A random UUID in the name gives each run its own secret store entry.
        Credentials credentials(QStringLiteral("vexa.test.settings.") +
                                QUuid::createUuid().toString(QUuid::WithoutBraces));
        SubtitleModel::Services services;
        services.defaults = &store;
        services.translationModeDefaults = &store;
        services.accountClient = &client;
        services.credentials = &credentials;
        SubtitleModel model(services);
        model.setLanguage(QStringLiteral("en"));
        model.setSession(AccountSession{QStringLiteral("token-1"), 0, user(QStringLiteral("ana"))});
        // Every request gets a bare response with the case's status.
        service.setHandler([answer](const test::HttpRequest&) { return test::HttpResponse::status(answer); });

        SettingsView view(model, test::applicationTexts());
        view.show();
        QSignalSpy finished(&view, &QDialog::finished);
        EXPECT_EQ(view.logoutButton()->text(), en(QStringLiteral("logout")));
        QTest::mouseClick(view.logoutButton(), Qt::LeftButton);
        // Pressed twice while the first logout runs: still one request.
        QTest::mouseClick(view.logoutButton(), Qt::LeftButton);
        // The logout is still running, so the panel has not closed yet.
        EXPECT_EQ(finished.count(), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 10000));
        // Two clicks still make exactly one request, to the account logout path.
        ASSERT_EQ(service.requests().size(), 1u);
        EXPECT_EQ(service.requests()[0].target, "/vexa/api/subtitle/account/logout");
        // Only a 200 answer clears the session; after 503 it stays, yet the panel closes all the
        // same.
        EXPECT_EQ(model.session().has_value(), answer != 200);
        EXPECT_FALSE(view.isVisible());
    }
}

} // namespace
} // namespace vexa
