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

// A table of a library's functions is a struct with one member per function, named as the function and
// declared by applying this to every name of the table's list: `VEXA_…_FUNCTIONS(VEXA_LATE_BOUND_MEMBER)`.
#define VEXA_LATE_BOUND_MEMBER(name) decltype(&::name) name = nullptr;
#define VEXA_LATE_BOUND_RESOLVE(name) complete = resolve(table.name, #name) && complete;

// Defines `Table::get()`: the table of the functions `FUNCTIONS` lists, bound from the library
// `libraryName` (major version `majorVersion`) on the first call; none when the library or a function
// is missing. Thread-safe; the library loads once.
#define VEXA_DEFINE_LATE_BOUND_LIBRARY(Table, libraryName, majorVersion, FUNCTIONS)                                    \
    const Table* Table::get()                                                                                          \
    {                                                                                                                  \
        static const Table* const bound = ::vexa::bindLateLibrary<Table>(QStringLiteral(libraryName), majorVersion,    \
                                                                         [](Table& table, const auto& resolve) {       \
                                                                             bool complete = true;                     \
                                                                             FUNCTIONS(VEXA_LATE_BOUND_RESOLVE)        \
                                                                             return complete;                          \
                                                                         });                                           \
        return bound;                                                                                                  \
    }
