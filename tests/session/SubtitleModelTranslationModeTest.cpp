/*
 * Checks selectTranslationMode, which stores the chosen mode in the second store passed in
 * Services, never the first. The fixture builds models over two separate files in a temporary
 * folder, and making a model again stands for a restart. The tests show that choosing the current
 * mode stores nothing, that choosing while the model is busy stores nothing, and that only the
 * exact lowercase word complete selects that mode when loading.
 */
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vexa {
namespace {

class TranslationModeSelection : public ::testing::Test {
protected:
    std::unique_ptr<SubtitleModel> makeModel()
    {
        return std::make_unique<SubtitleModel>(SubtitleModel::Services{&defaults, &modeStore});
    }

    QTemporaryDir dir;
    SettingsStore defaults{dir.filePath("defaults.json")};
    // The mode lives in the store given for it, not in the standard one.
    SettingsStore modeStore{dir.filePath("mode.json")};
};

TEST_F(TranslationModeSelection, PersistsInItsOwnStoreAndSurvivesARestart)
{
    auto model = makeModel();
    model->selectTranslationMode(TranslationMode::complete);
    EXPECT_EQ(model->translationMode(), TranslationMode::complete);
    EXPECT_EQ(modeStore.string("translationMode"), QStringLiteral("complete"));
    EXPECT_FALSE(defaults.string("translationMode").has_value());
    EXPECT_EQ(makeModel()->translationMode(), TranslationMode::complete);
}

TEST_F(TranslationModeSelection, TheSameModeOrABusyModelStoresNothing)
{
    auto model = makeModel();
    model->selectTranslationMode(TranslationMode::realtime);
    EXPECT_FALSE(modeStore.string("translationMode").has_value());
    // While busy the selection is refused entirely: the mode stays realtime and nothing is stored.
    model->setBusy(true);
    model->selectTranslationMode(TranslationMode::complete);
    EXPECT_EQ(model->translationMode(), TranslationMode::realtime);
    EXPECT_FALSE(modeStore.string("translationMode").has_value());
}

TEST_F(TranslationModeSelection, OnlyTheExactStoredWordSelectsComplete)
{
    // A stored word differing only in case reads as realtime.
    modeStore.setString("translationMode", "Complete");
    EXPECT_EQ(makeModel()->translationMode(), TranslationMode::realtime);
    modeStore.setString("translationMode", "complete");
    EXPECT_EQ(makeModel()->translationMode(), TranslationMode::complete);
}

} // namespace
} // namespace vexa
