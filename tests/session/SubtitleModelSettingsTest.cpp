#include "support/TemporarySettings.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace vexa {
namespace {

using json = nlohmann::json;
using Source = AudioCaptureTypes::Source;

TEST(SubtitleModelSettings, FirstLaunchHasTheDefaults)
{
    test::TemporarySettings settings;
    auto model = settings.makeModel();
    EXPECT_EQ(model->language(), QStringLiteral("zh"));
    EXPECT_EQ(model->source(), Source::both);
    EXPECT_EQ(model->targets(), (QStringList{QStringLiteral("en"), QStringLiteral("ja")}));
    EXPECT_TRUE(model->showOriginal());
    EXPECT_TRUE(model->pinned());
    EXPECT_EQ(model->opacity(), 1.0);
    EXPECT_EQ(model->fontSize(), 22.0);
    EXPECT_EQ(model->translationFontSize(), 22.0);
    EXPECT_FALSE(model->minimal());
    EXPECT_EQ(model->microphoneUID(), QString());
    EXPECT_EQ(model->outputUID(), QString());
    EXPECT_EQ(model->translationMode(), TranslationMode::realtime);
    EXPECT_EQ(model->statusKey(), QStringLiteral("ready"));
    EXPECT_EQ(model->errorKey(), std::nullopt);
    // Reading creates nothing.
    EXPECT_TRUE(settings.readRaw().isEmpty());
}

// Each row: what the store holds for a key, and what the model must make of it.
struct StoredCase {
    const char* name;
    const char* storedJson;
    std::function<void(const SubtitleModel&)> check;
};

void PrintTo(const StoredCase& value, std::ostream* out) { *out << value.name; }

class SubtitleModelStoredValues : public ::testing::TestWithParam<StoredCase> {};

TEST_P(SubtitleModelStoredValues, AreTakenAsStoredOrFallBack)
{
    test::TemporarySettings settings;
    settings.writeRaw(GetParam().storedJson);
    auto model = settings.makeModel();
    GetParam().check(*model);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubtitleModelStoredValues,
    ::testing::Values(
        StoredCase{"UnknownSourceGivesBoth", R"({"source": "speaker"})",
                   [](const SubtitleModel& m) { EXPECT_EQ(m.source(), Source::both); }},
        StoredCase{"SourceIsCaseSensitive", R"({"source": "Microphone"})",
                   [](const SubtitleModel& m) { EXPECT_EQ(m.source(), Source::both); }},
        StoredCase{"StoredSourceIsUsed", R"({"source": "system"})",
                   [](const SubtitleModel& m) { EXPECT_EQ(m.source(), Source::system); }},
        StoredCase{"ModeIsCaseSensitive", R"({"translationMode": "Complete"})",
                   [](const SubtitleModel& m) { EXPECT_EQ(m.translationMode(), TranslationMode::realtime); }},
        StoredCase{"StoredModeIsUsed", R"({"translationMode": "complete"})",
                   [](const SubtitleModel& m) { EXPECT_EQ(m.translationMode(), TranslationMode::complete); }},
        StoredCase{"StringOpacityGivesDefault", R"({"opacity": "0.5"})",
                   [](const SubtitleModel& m) { EXPECT_EQ(m.opacity(), 1.0); }},
        StoredCase{"BooleanOpacityGivesDefault", R"({"opacity": true})",
                   [](const SubtitleModel& m) { EXPECT_EQ(m.opacity(), 1.0); }},
        StoredCase{"OutOfRangeValuesAreNotClamped", R"({"opacity": 0, "fontSize": 200, "translationFontSize": 9.5})",
                   [](const SubtitleModel& m) {
                       EXPECT_EQ(m.opacity(), 0.0);
                       EXPECT_EQ(m.fontSize(), 200.0);
                       EXPECT_EQ(m.translationFontSize(), 9.5);
                   }},
        StoredCase{"TargetsWithANumberGiveDefault", R"({"targets": ["fr", 3]})",
                   [](const SubtitleModel& m) {
                       EXPECT_EQ(m.targets(), (QStringList{QStringLiteral("en"), QStringLiteral("ja")}));
                   }},
        StoredCase{"TargetsAsStringGiveDefault", R"({"targets": "fr"})",
                   [](const SubtitleModel& m) {
                       EXPECT_EQ(m.targets(), (QStringList{QStringLiteral("en"), QStringLiteral("ja")}));
                   }},
        StoredCase{"EmptyTargetsAreKept", R"({"targets": []})",
                   [](const SubtitleModel& m) { EXPECT_TRUE(m.targets().isEmpty()); }},
        StoredCase{"NumberAsBooleanGivesDefault", R"({"showOriginal": 0, "pinned": "false"})",
                   [](const SubtitleModel& m) {
                       EXPECT_TRUE(m.showOriginal());
                       EXPECT_TRUE(m.pinned());
                   }},
        StoredCase{"NullGivesDefault", R"({"uiLanguage": null, "microphoneUID": null})",
                   [](const SubtitleModel& m) {
                       EXPECT_EQ(m.language(), QStringLiteral("zh"));
                       EXPECT_EQ(m.microphoneUID(), QString());
                   }},
        StoredCase{"NotJsonGivesDefaults", "{\"uiLanguage\": \"fr\"",
                   [](const SubtitleModel& m) { EXPECT_EQ(m.language(), QStringLiteral("zh")); }},
        StoredCase{"TopLevelArrayGivesDefaults", R"(["uiLanguage", "fr"])",
                   [](const SubtitleModel& m) { EXPECT_EQ(m.language(), QStringLiteral("zh")); }},
        StoredCase{"MinimalIsNeverRead", R"({"minimal": true})",
                   [](const SubtitleModel& m) { EXPECT_FALSE(m.minimal()); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SubtitleModelSettings, AssignmentsPersistWithTheirJsonTypesAndReachTheNextLaunch)
{
    test::TemporarySettings settings;
    {
        auto model = settings.makeModel();
        model->setLanguage(QStringLiteral("ar"));
        model->setSource(Source::microphone);
        model->setTargets({QStringLiteral("fr")});
        model->setShowOriginal(false);
        model->setPinned(false);
        model->setOpacity(0.5);
        model->setFontSize(30);
        model->setTranslationFontSize(18.25);
        model->setMicrophoneUID(QStringLiteral("mic9"));
        model->setOutputUID(QStringLiteral("speakers"));
        model->setMinimal(true);
    }
    const json stored = settings.readJson();
    EXPECT_EQ(stored,
              json::parse(R"({"uiLanguage": "ar", "source": "microphone", "targets": ["fr"], "showOriginal": false,
                              "pinned": false, "opacity": 0.5, "fontSize": 30.0, "translationFontSize": 18.25,
                              "microphoneUID": "mic9", "outputUID": "speakers"})"));
    EXPECT_TRUE(stored["fontSize"].is_number_float());

    auto next = settings.makeModel();
    EXPECT_EQ(next->language(), QStringLiteral("ar"));
    EXPECT_EQ(next->source(), Source::microphone);
    EXPECT_EQ(next->targets(), QStringList{QStringLiteral("fr")});
    EXPECT_FALSE(next->showOriginal());
    EXPECT_FALSE(next->pinned());
    EXPECT_EQ(next->opacity(), 0.5);
    EXPECT_EQ(next->fontSize(), 30.0);
    EXPECT_EQ(next->translationFontSize(), 18.25);
    EXPECT_EQ(next->microphoneUID(), QStringLiteral("mic9"));
    EXPECT_EQ(next->outputUID(), QStringLiteral("speakers"));
    EXPECT_FALSE(next->minimal());
}

TEST(SubtitleModelSettings, AnAssignmentReachesTheFileBeforeItReturns)
{
    test::TemporarySettings settings;
    auto model = settings.makeModel();
    model->setTargets({QStringLiteral("de"), QStringLiteral("ko")});
    EXPECT_EQ(settings.readJson()["targets"], json::parse(R"(["de", "ko"])"));
    // A second model over the same file while the first still lives sees the value.
    SettingsStore other(settings.path());
    EXPECT_EQ(other.stringArray(QStringLiteral("targets")), (QStringList{QStringLiteral("de"), QStringLiteral("ko")}));
}

TEST(SubtitleModelSettings, TranslationModeAssignmentOnlyPublishes)
{
    test::TemporarySettings settings;
    auto model = settings.makeModel();
    model->setTranslationMode(TranslationMode::complete);
    model->setOpacity(0.9);
    EXPECT_FALSE(settings.readJson().contains("translationMode"));
}

TEST(SubtitleModelSettings, UnknownKeysInTheFileSurviveOurWrites)
{
    test::TemporarySettings settings;
    settings.writeRaw(R"({"futureSetting": {"nested": [1, 2.5, "x", null]}, "opacity": 0.7})");
    auto model = settings.makeModel();
    model->setPinned(false);
    const json stored = settings.readJson();
    EXPECT_EQ(stored["futureSetting"], json::parse(R"({"nested": [1, 2.5, "x", null]})"));
    EXPECT_EQ(stored["opacity"], 0.7);
    EXPECT_EQ(stored["pinned"], false);
}

// Another program (or a damaged disk) can leave any JSON there; reading settings must not take a
// stack frame per level of nesting, or such a file would crash every launch.
TEST(SubtitleModelSettings, DeeplyNestedValuesReadAsMistypedAndTheRestSurvives)
{
    constexpr int depth = 50'000;
    const QByteArray arrays = QByteArray(depth, '[') + QByteArray(depth, ']');
    QByteArray objects;
    for (int i = 0; i < depth; ++i) {
        objects += R"({"a":)";
    }
    objects += "1" + QByteArray(depth, '}');
    test::TemporarySettings settings;
    settings.writeRaw(R"({"targets": )" + arrays + R"(, "futureSetting": )" + objects +
                      R"(, "opacity": 0.5, "uiLanguage": "fr"})");
    auto model = settings.makeModel();
    EXPECT_EQ(model->targets(), (QStringList{QStringLiteral("en"), QStringLiteral("ja")}));
    EXPECT_EQ(model->opacity(), 0.5);
    EXPECT_EQ(model->language(), QStringLiteral("fr"));

    model->setPinned(false);
    const json stored = settings.readJson();
    EXPECT_EQ(stored["pinned"], false);
    EXPECT_EQ(stored["opacity"], 0.5);
    EXPECT_EQ(stored["uiLanguage"], "fr");
    EXPECT_TRUE(stored["targets"].is_array());
    EXPECT_TRUE(stored["futureSetting"].is_object());
    EXPECT_EQ(settings.makeModel()->opacity(), 0.5);
}

TEST(SubtitleModelSettings, EveryPublishedFieldSignalsEvenForAnEqualValue)
{
    test::TemporarySettings settings;
    auto model = settings.makeModel();
    const QMetaObject& meta = SubtitleModel::staticMetaObject;
    int checked = 0;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        if (!property.isWritable() || !property.hasNotifySignal()) {
            continue;
        }
        QSignalSpy spy(model.get(), property.notifySignal());
        const QVariant current = property.read(model.get());
        ASSERT_TRUE(property.write(model.get(), current)) << property.name();
        EXPECT_EQ(spy.count(), 1) << property.name();
        ++checked;
    }
    EXPECT_GE(checked, 14);
}

} // namespace
} // namespace vexa
