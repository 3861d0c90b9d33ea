// The caption timing the session model records for subtitle files, fed straight through
// applyMessage with a clock of the test's own.
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vexa {
namespace {

using Translation = CaptionTimingRecord::Translation;

class SubtitleModelTimingTest : public ::testing::TestWithParam<TranslationMode> {
protected:
    void SetUp() override
    {
        SubtitleModel::Services services{&store, &store};
        services.uptime = [this] { return clock; };
        model = std::make_unique<SubtitleModel>(services);
        model->setTranslationMode(GetParam());
        model->setTargets({"de", "ar"});
    }

    // The message arrives `at` seconds after the session became ready (at 50 s of uptime).
    void apply(double at, const char* message)
    {
        clock = 50.0 + at;
        model->applyMessage(nlohmann::json::parse(message));
    }

    QTemporaryDir dir;
    SettingsStore store{dir.filePath("settings.json")};
    double clock = 0;
    std::unique_ptr<SubtitleModel> model;
};

TEST_P(SubtitleModelTimingTest, RecordsWhatTheCaptionDataAcceptedAndWhen)
{
    // Something of an earlier session, forgotten when the next one becomes ready.
    apply(-20, R"({"type":"transcript","sequence":9,"text":"Old","final":true})");
    clock = 50.0;
    model->resetCaptionsForSession();

    apply(0.5, R"({"type":"transcript","sequence":0,"text":"Good","final":false})");
    apply(2.0, R"({"type":"transcript","sequence":0,"text":"Good morning.","final":true})");
    // Repeated, and a late older revision: refused, so the times stay.
    apply(3.0, R"({"type":"transcript","sequence":0,"text":"Good morning.","final":true})");
    apply(2.5, R"({"type":"translation","target":"de","sequence":0,"revision":0,"text":"Guten","final":false})");
    apply(3.5, R"({"type":"translation","target":"de","sequence":0,"revision":1,"text":"Guten Morgen.","final":true})");
    apply(4.0, R"({"type":"translation","target":"de","sequence":0,"revision":0,"text":"Guten","final":false})");
    apply(4.5, R"({"type":"translation","target":"ar","sequence":0,"revision":0,"text":"صباح الخير.","final":true})");
    apply(5.0, R"({"type":"translation","target":"ar","sequence":0,"revision":1,"text":"","final":true})");
    // Not a chosen target: ignored by the model, so not recorded either.
    apply(5.5, R"({"type":"translation","target":"fr","sequence":0,"revision":0,"text":"Bonjour.","final":true})");

    const auto& lines = model->captionTimings().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].sequence, 0);
    EXPECT_EQ(lines[0].text(), "Good morning.");
    EXPECT_EQ(lines[0].appeared, 500);
    EXPECT_EQ(lines[0].changed, 2000);
    EXPECT_TRUE(lines[0].final);
    const CaptionTimingRecord::Translations translations = lines[0].translations();
    ASSERT_EQ(translations.size(), 1);
    EXPECT_EQ(model->captionTimings().targets().value(translations[0].target), "de");
    EXPECT_EQ(translations[0], (Translation{translations[0].target, "Guten Morgen.", 3500}));
}

TEST_P(SubtitleModelTimingTest, KeepsAsManyLinesAsTheHistory)
{
    for (qint64 sequence = 0; sequence <= SubtitleModel::historyLimit; ++sequence) {
        model->applyMessage(
            {{"type", "transcript"}, {"sequence", sequence}, {"text", "line " + std::to_string(sequence)}, {"final", true}});
    }
    const auto& lines = model->captionTimings().lines();
    ASSERT_EQ(qsizetype(lines.size()), SubtitleModel::historyLimit);
    EXPECT_EQ(lines.front().sequence, 1);
    EXPECT_EQ(lines.back().text(), "line 10000");
}

INSTANTIATE_TEST_SUITE_P(BothModes, SubtitleModelTimingTest,
                         ::testing::Values(TranslationMode::realtime, TranslationMode::complete),
                         [](const auto& info) { return info.param.rawValue().toStdString(); });

} // namespace
} // namespace vexa
