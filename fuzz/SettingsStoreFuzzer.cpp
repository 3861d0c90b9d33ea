// The settings file as another program, an older version or a damaged disk may leave it: whatever it
// holds, reading never fails, the model starts, and a write keeps every other value as it read.
//
// Most inputs are read in memory: what the store reads, written back and read again, reads the same.
// One input in 32 (by its length) goes the whole way through a file, a store and the model; that
// path writes two files per input and runs a few hundred times a second at most.
#include "FuzzSupport.h"

#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"

#include <QFile>

namespace {

using namespace vexa;

const QStringList keys{QStringLiteral("uiLanguage"),     QStringLiteral("source"),
                       QStringLiteral("targets"),        QStringLiteral("showOriginal"),
                       QStringLiteral("pinned"),         QStringLiteral("opacity"),
                       QStringLiteral("fontSize"),       QStringLiteral("translationFontSize"),
                       QStringLiteral("microphoneUID"),  QStringLiteral("outputUID"),
                       QStringLiteral("translationMode")};

struct Reading {
    std::optional<QString> string;
    std::optional<bool> boolean;
    std::optional<double> number;
    std::optional<QStringList> stringArray;

    bool operator==(const Reading& other) const
    {
        // NaN cannot be stored in JSON, so it never comes back; compare numbers by value otherwise.
        return string == other.string && boolean == other.boolean && stringArray == other.stringArray &&
               number.has_value() == other.number.has_value() && (!number || *number == *other.number);
    }
};

Reading read(const SettingsStore& store, const QString& key)
{
    return Reading{store.string(key), store.boolean(key), store.number(key), store.stringArray(key)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size % 32 != 0) {
        const QSettings::SettingsMap values =
            SettingsStore::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        const QByteArray written = SettingsStore::serialize(values);
        VEXA_FUZZ_CHECK(SettingsStore::parse(written) == values);
        VEXA_FUZZ_CHECK(SettingsStore::serialize(SettingsStore::parse(written)) == written);
        return 0;
    }
    fuzz::ensureApplication();
    // A fresh name each time: QSettings caches files by name and may not notice a rewrite within the
    // same millisecond.
    static int counter = 0;
    const QString path = fuzz::scratchFolder() + QStringLiteral("/settings-%1.json").arg(++counter);
    const QString copy = path + QStringLiteral(".copy");
    fuzz::writeFile(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    std::vector<Reading> before;
    {
        SettingsStore store(path);
        for (const QString& key : keys) {
            before.push_back(read(store, key));
        }
        SubtitleModel model(SubtitleModel::Services{&store, &store});
        // The one value written here; every other key must read as before.
        model.setPinned(false);
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (keys[i] != QStringLiteral("pinned")) {
                VEXA_FUZZ_CHECK(read(store, keys[i]) == before[std::size_t(i)]);
            }
        }
    }
    // A store under another name reads the written file from disk, not from QSettings' cache.
    VEXA_FUZZ_CHECK(QFile::copy(path, copy));
    {
        SettingsStore written(copy);
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const Reading expected =
                keys[i] == QStringLiteral("pinned") ? Reading{{}, false, {}, {}} : before[std::size_t(i)];
            VEXA_FUZZ_CHECK(read(written, keys[i]) == expected);
        }
    }
    QFile::remove(path);
    QFile::remove(copy);
    return 0;
}
