// The string tables' XML files: the input is split at its first NUL byte into a language's base file
// and a file that overrides it, read one after the other the way a language is loaded. Whatever the
// files hold, reading finishes, and the override wins key by key.
#include "FuzzSupport.h"

#include "app/StringTable.h"

#include <QBuffer>

namespace {

using vexa::StringTable;

StringTable::Table read(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    VEXA_FUZZ_CHECK(buffer.open(QIODevice::ReadOnly));
    StringTable::Table table;
    StringTable::read(buffer, table);
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\0');
    const QByteArray base = split < 0 ? input : input.left(split);
    const QByteArray overriding = split < 0 ? QByteArray() : input.mid(split + 1);

    const StringTable::Table first = read(base);
    const StringTable::Table second = read(overriding);
    StringTable::Table loaded = first;
    {
        QByteArray bytes = overriding;
        QBuffer buffer(&bytes);
        VEXA_FUZZ_CHECK(buffer.open(QIODevice::ReadOnly));
        StringTable::read(buffer, loaded);
    }
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
        VEXA_FUZZ_CHECK(second.contains(it.key()) ? second.value(it.key()) == it.value()
                                                  : first.value(it.key()) == it.value());
    }
    VEXA_FUZZ_CHECK(loaded.size() >= first.size() && loaded.size() >= second.size());
    return 0;
}
