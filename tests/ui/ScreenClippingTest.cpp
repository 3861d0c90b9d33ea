// Every text-bearing screen of the signed-out and signed-in window in every interface language, at the
// smallest and the default window size and with the largest caption fonts: no text is cut off. A
// picture of each screen with a cut-off text is kept.
#include "TextClipping.h"
#include "UiTestSupport.h"

#include "support/TemporarySettings.h"

#include "app/StringTable.h"
#include "ui/CaptionView.h"
#include "ui/LoginView.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace vexa {
namespace {

struct Screen {
    const char* name;
    QSize size;
    bool signedIn;
    bool strip;
};

class ScreenClipping : public testing::TestWithParam<Screen> {};

TEST_P(ScreenClipping, NoTextIsCutOffInAnyLanguage)
{
    const Screen& screen = GetParam();
    test::TemporarySettings settings;
    std::unique_ptr<SubtitleModel> model = settings.makeModel();
    // The largest caption fonts, and four targets: the most the panes ever hold.
    model->setFontSize(40);
    model->setTranslationFontSize(40);
    model->setTargets({QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("de"), QStringLiteral("ar")});
    std::unique_ptr<QWidget> view;
    if (screen.signedIn) {
        model->setSession(AccountSession{QStringLiteral("token"), 4102444800, {}});
        model->setMinimal(screen.strip);
        view = std::make_unique<CaptionView>(*model, test::applicationTexts());
    } else {
        view = std::make_unique<LoginView>(*model, test::applicationTexts());
    }
    view->resize(screen.size);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    for (const QStringView language : StringTable::languages) {
        SCOPED_TRACE(language.toString().toStdString());
        model->setLanguage(language.toString());
        ASSERT_TRUE(test::settleLayouts(view.get()));
        const std::vector<test::ClippedText> clipped = test::clippedTexts(view.get());
        if (!clipped.empty()) {
            const QString picture = test::keepPicture(
                view.get(), QStringLiteral("%1-%2").arg(QLatin1String(screen.name), language.toString()));
            ADD_FAILURE() << test::describe(clipped).toStdString() << "\npicture: " << picture.toStdString();
        }
    }
}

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

} // namespace
} // namespace vexa
