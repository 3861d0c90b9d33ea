/*
 * Checks how SubtitleModel loads its settings from a JSON file through SettingsStore and writes
 * assignments back to it. Each test starts from a fresh temporary settings file and builds a model
 * over it, either through the helper's makeModel or by wiring a SettingsStore into
 * SubtitleModel::Services directly. It then assigns values and inspects the raw bytes or the
 * parsed JSON on disk. The cases cover defaults on first launch, fallback when a stored value has
 * the wrong JSON type, which assignments persist and with what JSON type, batching and flushing of
 * writes, drags that must not block on a locked file, unknown or deeply nested keys that must
 * survive, and the change signals of the writable notifying properties.
 */
#include "support/TemporarySettings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLockFile>
#include <QSignalSpy>
#include <QTimer>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

namespace vexa {
namespace {

using json = nlohmann::json;
using Source = AudioCaptureTypes::Source;

// A fresh temporary file with nothing stored: every getter must report its default, and building
// and reading the model must leave readRaw empty.
TEST(SubtitleModelSettings, FirstLaunchHasTheDefaults)
{
    test::TemporarySettings settings;
    auto model = settings.makeModel();
    EXPECT_EQ(model->language(), QStringLiteral("zh"));
    EXPECT_EQ(model->source(), Source::both);
    EXPECT_EQ(model->targets(), (QStringList{QStringLiteral("en"), QStringLiteral("ja")}));
    EXPECT_TRUE(model->showOriginal());
    EXPECT_TRUE(model->pinned());
    // Exact double comparison holds because the defaults are expected to be exactly 1.0 and 22.0,
    // both representable without rounding.
    EXPECT_EQ(model->opacity(), 1.0);
    EXPECT_EQ(model->fontSize(), 22.0);
    EXPECT_EQ(model->translationFontSize(), 22.0);
    EXPECT_FALSE(model->minimal());
    EXPECT_EQ(model->microphoneUID(), QString());
    EXPECT_EQ(model->outputUID(), QString());
    EXPECT_EQ(model->translationMode(), TranslationMode::realtime);
    // A new model starts with the status key ready and no error key.
    EXPECT_EQ(model->statusKey(), QStringLiteral("ready"));
    EXPECT_EQ(model->errorKey(), std::nullopt);
    // Reading creates nothing.
    EXPECT_TRUE(settings.readRaw().isEmpty());
}

// Each row: what the store holds for a key, and what the model must make of it.
struct StoredCase {
    // Used by PrintTo and as the generated test-name suffix, so it must be a valid identifier with
    // no spaces.
    const char* name;
    // Raw bytes written to the settings file before the model is made; some rows are invalid JSON
    // on purpose.
    const char* storedJson;
    // Assertions run against the freshly loaded model.
    std::function<void(const SubtitleModel&)> check;
};

// Lets gtest print a failing parameter as its row name instead of a byte dump of the struct.
void PrintTo(const StoredCase& value, std::ostream* out) { *out << value.name; }

class SubtitleModelStoredValues : public ::testing::TestWithParam<StoredCase> {};

// Each case starts from a file holding only storedJson, so any key not in it must come back as its
// default.
TEST_P(SubtitleModelStoredValues, AreTakenAsStoredOrFallBack)
{
    test::TemporarySettings settings;
    settings.writeRaw(GetParam().storedJson);
    auto model = settings.makeModel();
    GetParam().check(*model);
}

// The rows show several rules. Enum strings match exactly and case-sensitively. A value of the
// wrong JSON type (string for number, number for bool, mixed array, null) yields that key's
// default, while numbers are kept as stored whether in range or not. Unparseable JSON or a
// non-object top level drops the whole file to defaults, and minimal is never read.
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
                       // Zero, 200 and 9.5 are kept as given: loading applies no range clamp.
                       EXPECT_EQ(m.opacity(), 0.0);
                       EXPECT_EQ(m.fontSize(), 200.0);
                       EXPECT_EQ(m.translationFontSize(), 9.5);
                   }},
        StoredCase{"TargetsWithANumberGiveDefault", R"({"targets": ["fr", 3]})",
                   [](const SubtitleModel& m) {
                       // One non-string element rejects the whole array; fr alone is not kept.
                       EXPECT_EQ(m.targets(), (QStringList{QStringLiteral("en"), QStringLiteral("ja")}));
                   }},
        StoredCase{"TargetsAsStringGiveDefault", R"({"targets": "fr"})",
                   [](const SubtitleModel& m) {
                       // A bare string is not promoted to a one-element list.
                       EXPECT_EQ(m.targets(), (QStringList{QStringLiteral("en"), QStringLiteral("ja")}));
                   }},
        StoredCase{"EmptyTargetsAreKept", R"({"targets": []})",
                   [](const SubtitleModel& m) { EXPECT_TRUE(m.targets().isEmpty()); }},
        StoredCase{"NumberAsBooleanGivesDefault", R"({"showOriginal": 0, "pinned": "false"})",
                   [](const SubtitleModel& m) {
                       // Neither the number 0 nor the string false is a JSON boolean, so both keys
                       // fall back to true.
                       EXPECT_TRUE(m.showOriginal());
                       EXPECT_TRUE(m.pinned());
                   }},
        StoredCase{"NullGivesDefault", R"({"uiLanguage": null, "microphoneUID": null})",
                   [](const SubtitleModel& m) {
                       // The stored key for language() is uiLanguage; a null there counts as no
                       // value.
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

// Assigns every persisted field on a model that is then destroyed, and compares the whole file to
// an exact object. Minimal, though set to true, is absent from the file, and translationMode was
// never assigned.
TEST(SubtitleModelSettings, AssignmentsPersistWithTheirJsonTypesAndReachTheNextLaunch)
{
    test::TemporarySettings settings;
    {
        // Scoped so the model is gone before the file is read.
        auto model = settings.makeModel();
        model->setLanguage(QStringLiteral("ar"));
        model->setSource(Source::microphone);
        model->setTargets({QStringLiteral("fr")});
        model->setShowOriginal(false);
        model->setPinned(false);
        model->setOpacity(0.5);
        // Passed as an int, yet the file must hold 30.0, a JSON float, as the type check below
        // confirms.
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
    // nlohmann's equality treats 30 and 30.0 as equal, so the comparison above cannot see the
    // type; it is checked on its own here.
    EXPECT_TRUE(stored["fontSize"].is_number_float());

    // A second model over the same file stands for the next launch; minimal comes back false
    // because it was never stored.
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

// Waits, without a time limit, until the store has written a batch of changes.
void waitForWrite(SettingsStore& store)
{
    QEventLoop loop;
    // The loop quits only on the store's written signal; if no write happens it never returns, so
    // a caller must first make a change that will be written.
    QObject::connect(&store, &SettingsStore::written, &loop, &QEventLoop::quit);
    loop.exec();
}

// Uses the store's default delay (no interval argument), waits for its written signal, then reads
// the file directly rather than through the helper.
TEST(SubtitleModelSettings, AnAssignmentReachesTheFileOnceTheStoreSettles)
{
    test::TemporarySettings settings;
    SettingsStore store(settings.path());
    // One store fills both service slots; the translation-mode tests show that the second slot is
    // where the mode is kept.
    SubtitleModel model(SubtitleModel::Services{&store, &store});
    model.setTargets({QStringLiteral("de"), QStringLiteral("ko")});
    waitForWrite(store);
    QFile file(settings.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Only targets is compared; the file may hold other keys.
    EXPECT_EQ(json::parse(file.readAll().toStdString())["targets"], json::parse(R"(["de", "ko"])"));
    // A second store over the same file while the first still lives sees the value.
    SettingsStore other(settings.path());
    EXPECT_EQ(other.stringArray(QStringLiteral("targets")), (QStringList{QStringLiteral("de"), QStringLiteral("ko")}));
}

// A one-hour delay keeps the timed write from firing during the test, so the values can only reach
// the disk when the store is destroyed at the end of the scope.
TEST(SubtitleModelSettings, WhatIsNotWrittenYetReachesTheFileWhenTheStoreCloses)
{
    test::TemporarySettings settings;
    {
        SettingsStore store(settings.path(), std::chrono::hours(1));
        SubtitleModel model(SubtitleModel::Services{&store, &store});
        model.setOpacity(0.25);
        model.setLanguage(QStringLiteral("ja"));
    }
    // Exactly the two assigned keys appear; settings left unchanged are not written alongside
    // them.
    EXPECT_EQ(settings.readJson(), json::parse(R"({"opacity": 0.25, "uiLanguage": "ja"})"));
}

// Loads a file, then reassigns each held value three times. No written signal may fire, and the
// bytes must stay identical, including key order and spacing.
TEST(SubtitleModelSettings, AssigningTheValueHeldWritesNothing)
{
    test::TemporarySettings settings;
    // Compact JSON with fontSize stored as the integer 30, for the last step.
    const QByteArray stored = R"({"opacity":0.5,"targets":["fr"],"pinned":false,"uiLanguage":"en","fontSize":30})";
    settings.writeRaw(stored);
    SettingsStore store(settings.path(), std::chrono::hours(1));
    SubtitleModel model(SubtitleModel::Services{&store, &store});
    QSignalSpy written(&store, &SettingsStore::written);
    for (int i = 0; i < 3; ++i) {
        model.setOpacity(0.5);
        model.setTargets({QStringLiteral("fr")});
        model.setPinned(false);
        model.setLanguage(QStringLiteral("en"));
    }
    // Flush pushes out any pending batch and processEvents lets any queued signal arrive, so a
    // count of zero means nothing was pending.
    store.flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(written.count(), 0);
    EXPECT_EQ(settings.readRaw(), stored);

    // The same number in another JSON type is a change: the file then holds what was assigned.
    model.setFontSize(30);
    store.flush();
    // After the flush the key is a float, which the integer 30 in the original bytes was not.
    EXPECT_TRUE(settings.readJson()["fontSize"].is_number_float());
}

// Drags the font size from 12 to 48 points one step per turn of the event loop, as a slider delivers
// it; returns how many turns the loop made meanwhile.
int dragFontSize(SubtitleModel& model)
{
    // From 12 to 48 inclusive is 37 assignments, with 36 gaps between them.
    constexpr int first = 12;
    constexpr int last = 48;
    int turns = 0;
    // A zero-interval timer fires about once per pass of the event loop, so turns counts the
    // passes made during the drag.
    QTimer everyTurn;
    everyTurn.setInterval(0);
    QObject::connect(&everyTurn, &QTimer::timeout, [&] { ++turns; });
    everyTurn.start();
    QEventLoop drag;
    // Each step sets one size and queues the next through a zero-delay single shot, so consecutive
    // steps are separated by at least one return to the event loop, as slider events would be.
    std::function<void(int)> step = [&](int size) {
        model.setFontSize(size);
        if (size == last) {
            drag.quit();
        } else {
            // Step is captured by reference and size by value; step lives until drag.exec returns,
            // which is after the last queued call has run.
            QTimer::singleShot(0, &drag, [&step, size] { step(size + 1); });
        }
    };
    // The first step is queued too, so nothing runs until drag.exec starts the loop.
    QTimer::singleShot(0, &drag, [&step] { step(first); });
    drag.exec();
    // If a setFontSize call had blocked the loop, fewer timer ticks would have been counted.
    return turns;
}

// The disk is held (the file's lock is taken, as another process writing it or a stalled disk would
// hold every write) and each step is written at once: the steps are still handled one per turn, the
// event loop never waits on the file, and the last step is what the file holds in the end.
TEST(SubtitleModelSettings, AFontSizeDragNeverWaitsOnTheDisk)
{
    test::TemporarySettings settings;
    // A known starting content lets the test tell that nothing got written while the lock was
    // held.
    settings.writeRaw("{}");
    // A zero delay asks the store to write after each change, the case most likely to stall the
    // loop.
    SettingsStore store(settings.path(), std::chrono::milliseconds(0));
    SubtitleModel model(SubtitleModel::Services{&store, &store});
    // The settings path plus .lock is the lock this test expects the store's writes to wait on.
    QLockFile disk(settings.path() + QStringLiteral(".lock"));
    ASSERT_TRUE(disk.lock());

    // The 36 gaps between the 37 steps each take at least one turn, so 48 - 12 = 36 turns is the
    // floor when nothing blocked.
    EXPECT_GE(dragFontSize(model), 48 - 12);
    QFile file(settings.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Still the initial bytes: no write got past the held lock.
    EXPECT_EQ(file.readAll(), "{}");

    disk.unlock();
    // Once the lock is released, a flush brings the file to the last dragged size, 48 as a float;
    // none of the intermediate sizes remain.
    store.flush();
    EXPECT_EQ(settings.readJson(), json::parse(R"({"fontSize": 48.0})"));
}

// With a one-hour delay the whole drag stays pending, and the single flush must yield exactly one
// written signal for all 37 assignments.
TEST(SubtitleModelSettings, AFontSizeDragCostsOneWrite)
{
    test::TemporarySettings settings;
    SettingsStore store(settings.path(), std::chrono::hours(1));
    SubtitleModel model(SubtitleModel::Services{&store, &store});
    QSignalSpy written(&store, &SettingsStore::written);

    dragFontSize(model);
    store.flush();
    QCoreApplication::processEvents();

    EXPECT_EQ(written.count(), 1);
    EXPECT_EQ(settings.readJson(), json::parse(R"({"fontSize": 48.0})"));
}

// The mode is assigned with setTranslationMode, then opacity is set so that the file receives a
// write; the mode key must still be missing from it.
TEST(SubtitleModelSettings, TranslationModeAssignmentOnlyPublishes)
{
    test::TemporarySettings settings;
    auto model = settings.makeModel();
    model->setTranslationMode(TranslationMode::complete);
    model->setOpacity(0.9);
    EXPECT_FALSE(settings.readJson().contains("translationMode"));
}

// When one setting is assigned, keys the model does not know and known keys it did not change must
// be written back unchanged. This includes nested arrays of mixed types and null.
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
    // 50,000 levels each of arrays and objects, placed in one settings object under targets and
    // futureSetting beside two flat keys.
    constexpr int depth = 50'000;
    const QByteArray arrays = QByteArray(depth, '[') + QByteArray(depth, ']');
    QByteArray objects;
    for (int i = 0; i < depth; ++i) {
        objects += R"({"a":)";
    }
    // Closes the objects with a leaf value 1 and the matching braces.
    objects += "1" + QByteArray(depth, '}');
    test::TemporarySettings settings;
    settings.writeRaw(R"({"targets": )" + arrays + R"(, "futureSetting": )" + objects +
                      R"(, "opacity": 0.5, "uiLanguage": "fr"})");
    auto model = settings.makeModel();
    // The deep array in targets is not a list of strings, so targets falls back to en and ja while
    // the flat keys beside it still load.
    EXPECT_EQ(model->targets(), (QStringList{QStringLiteral("en"), QStringLiteral("ja")}));
    EXPECT_EQ(model->opacity(), 0.5);
    EXPECT_EQ(model->language(), QStringLiteral("fr"));

    model->setPinned(false);
    const json stored = settings.readJson();
    EXPECT_EQ(stored["pinned"], false);
    EXPECT_EQ(stored["opacity"], 0.5);
    EXPECT_EQ(stored["uiLanguage"], "fr");
    // After a write the deep values are still there, checked by their top-level type only.
    EXPECT_TRUE(stored["targets"].is_array());
    EXPECT_TRUE(stored["futureSetting"].is_object());
    // A model built from the rewritten file still loads the flat key, so the deep values were
    // written back in a form the loader can get past.
    EXPECT_EQ(settings.makeModel()->opacity(), 0.5);
}

// Walks SubtitleModel's own properties, skipping QObject's through propertyOffset, and writes back
// each writable notifying property's current value. Each such write must emit its notify signal
// exactly once even though nothing changed.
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
        // property.write returns false if the value is refused; the property name is streamed so a
        // failure says which one.
        ASSERT_TRUE(property.write(model.get(), current)) << property.name();
        EXPECT_EQ(spy.count(), 1) << property.name();
        ++checked;
    }
    // A floor on how many properties were exercised, so the loop cannot pass vacuously if notify
    // signals were lost.
    EXPECT_GE(checked, 14);
}

} // namespace
} // namespace vexa
