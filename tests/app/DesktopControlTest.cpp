#include "app/DesktopControl.h"
#include "session/SessionKeys.h"
#include "session/SubtitleModel.h"
#include "support/TemporarySettings.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace vexa {
namespace {

class DesktopControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model_ = settings_.makeModel();
        control_ = std::make_unique<DesktopControl>(*model_);
        control_->setWindow(&window_);
        window_.resize(300, 200);
        window_.show();
    }
    void signIn() { model_->setSession(AccountSession{"token", 0, AccountUser{"u", "tester", std::nullopt}}); }

    test::TemporarySettings settings_;
    std::unique_ptr<SubtitleModel> model_;
    std::unique_ptr<DesktopControl> control_;
    QWidget window_;
};

TEST_F(DesktopControlTest, StartGoesThroughTheBillingNoticeOnceSignedIn)
{
    window_.hide();
    control_->perform(QStringLiteral("start"));
    EXPECT_TRUE(window_.isVisible()) << "the notice needs the window";
    EXPECT_TRUE(control_->startPending());
    EXPECT_FALSE(model_->billingConfirmation()) << "nobody is signed in yet";

    // Signing in marks the model busy; the start waits for the sign-in to finish.
    model_->setBusy(true);
    signIn();
    EXPECT_FALSE(model_->billingConfirmation());
    model_->setBusy(false);
    EXPECT_TRUE(model_->billingConfirmation());
    EXPECT_FALSE(control_->startPending());

    // Stop before the notice was confirmed takes the notice away; nothing starts.
    control_->perform(QStringLiteral("stop"));
    EXPECT_FALSE(model_->billingConfirmation());

    // A stop asked for while signed out also forgets a pending start.
    model_->setSession(std::nullopt);
    control_->perform(QStringLiteral("start"));
    control_->perform(QStringLiteral("stop"));
    signIn();
    EXPECT_FALSE(model_->billingConfirmation());
}

TEST_F(DesktopControlTest, ClickThroughOnlyWithAWayBackAndOffWhenThatGoes)
{
    struct Case {
        const char* name;
        bool reachable;
        bool signedIn;
        bool visible;
        bool expected;
    };
    for (const Case& c : {Case{"reachable, signed in, shown", true, true, true, true},
                          Case{"no bus: nothing could turn it off", false, true, true, false},
                          Case{"signed out: no caption window", true, false, true, false},
                          Case{"window hidden", true, true, false, false}}) {
        model_->setClickThrough(false);
        model_->setSession(std::nullopt);
        if (c.signedIn) {
            signIn();
        }
        control_->setReachable(c.reachable);
        window_.setVisible(c.visible);
        control_->perform(QStringLiteral("click-through"));
        EXPECT_EQ(model_->clickThrough(), c.expected) << c.name;
    }

    // On, then the same action turns it off again.
    control_->setReachable(true);
    window_.show();
    control_->perform(QStringLiteral("click-through"));
    ASSERT_TRUE(model_->clickThrough());
    control_->perform(QStringLiteral("click-through"));
    EXPECT_FALSE(model_->clickThrough());

    // Losing the way back, or the session, turns it off.
    control_->perform(QStringLiteral("click-through"));
    control_->setReachable(false);
    EXPECT_FALSE(model_->clickThrough());
    control_->setReachable(true);
    control_->perform(QStringLiteral("click-through"));
    model_->setSession(std::nullopt);
    EXPECT_FALSE(model_->clickThrough());
}

TEST_F(DesktopControlTest, ToggleWindowPutsItAwayAndBringsItBack)
{
    // Away means minimised: the native window stays (see DesktopControl::toggleWindow).
    control_->perform(QStringLiteral("toggle-window"));
    EXPECT_TRUE(window_.isMinimized());
    control_->perform(QStringLiteral("toggle-window"));
    EXPECT_TRUE(window_.isVisible());
    EXPECT_FALSE(window_.isMinimized());
    // A window hidden some other way comes back too.
    window_.hide();
    control_->perform(QStringLiteral("toggle-window"));
    EXPECT_TRUE(window_.isVisible());
    EXPECT_FALSE(window_.isMinimized());
    control_->perform(QStringLiteral("unknown"));
    EXPECT_TRUE(window_.isVisible());
    EXPECT_FALSE(window_.isMinimized());
}

} // namespace
} // namespace vexa
