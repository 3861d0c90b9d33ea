/*
 * Drives LoginView against a SubtitleModel whose settings live in a temporary directory, with a
 * lookup that renders every text as key@language so each assertion shows which key and which
 * language a label was built from. The fixture builds the directory, the store, the model and the
 * view in that order and shows and activates the window before each test. The tests cover focus
 * and two-way binding of the fields, how Return moves focus or signs in and is ignored while the
 * model is busy, and how the language menu and the activity indicator follow the model.
 */
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"
#include "ui/LoginView.h"
#include "ui/kit/ActivityIndicator.h"
#include "ui/kit/DesktopButton.h"
#include "ui/kit/DesktopMenu.h"
#include "ui/kit/DesktopMenuList.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace vexa {
namespace {

// For key "username" and language "en" this yields "username@en", so texts are checked without any
// real string table.
QString lookup(const QString& key, const QString& language)
{
    return key + u'@' + language;
}

// Members are built in declaration order, which the initializer list relies on: the store needs
// the directory's path, the model needs the store and the view needs the model.
class LoginViewFixture : public testing::Test {
protected:
    // The same store is passed as both of the first two services.
    LoginViewFixture()
        : store(directory.filePath(QStringLiteral("settings.json"))), model(SubtitleModel::Services{&store, &store}),
          view(model, lookup)
    {
        model.setLanguage(QStringLiteral("en"));
        view.resize(520, 430);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        // Activating the window lets setFocus and the simulated key clicks reach the fields.
        view.activateWindow();
    }

    QTemporaryDir directory;
    SettingsStore store;
    SubtitleModel model;
    LoginView view;
};

TEST_F(LoginViewFixture, NoFieldHasFocusAtFirstAndFieldsEditTheModel)
{
    // Right after showing, the view reports no focused field.
    EXPECT_EQ(view.focus(), std::nullopt);
    view.usernameField()->setFocus();
    QTest::keyClicks(view.usernameField(), QStringLiteral("ada"));
    EXPECT_EQ(model.username(), QStringLiteral("ada"));
    EXPECT_EQ(view.focus(), LoginView::Field::username);
    EXPECT_EQ(view.passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(view.usernameField()->accessibleName(), QStringLiteral("username@en"));

    // Values live in the model, so they survive a change of language.
    model.setLanguage(QStringLiteral("ja"));
    EXPECT_EQ(view.usernameField()->text(), QStringLiteral("ada"));
    // And a change in the model shows in the field.
    model.setPassword(QString());
    EXPECT_TRUE(view.passwordField()->text().isEmpty());
}

TEST_F(LoginViewFixture, ReturnInUserNameMovesOnReturnInPasswordSignsIn)
{
    view.usernameField()->setFocus();
    // Return in the user name field only moves focus to the password field and does not try to
    // sign in.
    QTest::keyClick(view.usernameField(), Qt::Key_Return);
    EXPECT_EQ(view.focus(), LoginView::Field::password);
    // Nothing was attempted: the model refuses an empty login with its own key, and none is set.
    EXPECT_EQ(model.errorKey(), std::nullopt);

    // While a login runs, Return does not start a second one.
    model.setBusy(true);
    // With the model busy, Return in the password field starts nothing, so no error key appears,
    // and the sign-in button is disabled.
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    EXPECT_EQ(model.errorKey(), std::nullopt);
    EXPECT_FALSE(view.signInButton()->isEnabled());

    model.setBusy(false);
    // Once idle, Return with both fields empty attempts a login, which the model refuses with
    // "login_required".
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    EXPECT_EQ(model.errorKey(), QStringLiteral("login_required"));
}

TEST_F(LoginViewFixture, LanguageMenuAndTexts)
{
    EXPECT_EQ(view.languageMenu()->title(), QStringLiteral("English"));
    EXPECT_EQ(view.languageMenu()->accessibleName(), QStringLiteral("ui_language@en"));
    EXPECT_EQ(view.languageMenu()->menuWidth(), 86);
    // Setting "ko" on the model leaves the menu title at "English".
    model.setLanguage(QStringLiteral("ko"));
    EXPECT_EQ(view.languageMenu()->title(), QStringLiteral("English"));

    view.languageMenu()->setExpanded(true);
    ASSERT_NE(view.languageMenu()->list(), nullptr);
    // The menu lists three languages; row 0 is Chinese, and choosing it sets the model's language
    // and also writes "uiLanguage" to the store.
    ASSERT_EQ(view.languageMenu()->list()->rows().size(), 3u);
    QTest::mouseClick(view.languageMenu()->list()->rows()[0], Qt::LeftButton);
    EXPECT_EQ(model.language(), QStringLiteral("zh"));
    EXPECT_EQ(store.string(QStringLiteral("uiLanguage")), QStringLiteral("zh"));
    EXPECT_EQ(view.languageMenu()->title(), QStringLiteral("简体中文"));
    // Texts are looked up again in the newly chosen language.
    EXPECT_EQ(view.sloganLabel()->text(), QStringLiteral("slogan@zh"));

    // A running login shows the indicator and its label, in the new language as soon as it changes.
    model.setBusy(true);
    EXPECT_TRUE(view.activity()->isVisible());
    EXPECT_EQ(view.signInLabel()->text(), QStringLiteral("signing_in@zh"));
    model.setLanguage(QStringLiteral("ja"));
    EXPECT_EQ(view.signInLabel()->text(), QStringLiteral("signing_in@ja"));
    // Clearing busy hides the indicator and puts the label back to the "login" key in the current
    // language.
    model.setBusy(false);
    EXPECT_FALSE(view.activity()->isVisible());
    EXPECT_EQ(view.signInLabel()->text(), QStringLiteral("login@ja"));
}

} // namespace
} // namespace vexa
