#pragma once

#include <QLibrary>
#include <QString>

#include <memory>
#include <type_traits>

namespace vexa {

// Loads a system library on first use instead of at program start, and fills a table of its
// functions. `bindAll(table, resolve)` calls `resolve(table.member, "symbol")` for every member and
// returns whether all were found. The library stays loaded until the process ends; the table is never
// freed, so its functions can be called from any thread until then. None when the library cannot be
// loaded or lacks a function.
template <typename Table, typename BindAll>
const Table* bindLateLibrary(const QString& name, int majorVersion, BindAll bindAll)
{
    QLibrary library(name, majorVersion);
    if (!library.load()) {
        return nullptr;
    }
    const auto resolve = [&library](auto& slot, const char* symbol) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library.resolve(symbol));
        return slot != nullptr;
    };
    auto table = std::make_unique<Table>();
    return bindAll(*table, resolve) ? table.release() : nullptr;
}

} // namespace vexa
