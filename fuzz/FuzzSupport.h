#pragma once

// What the fuzz targets share: failing loudly on a broken invariant, splitting an input into lines,
// a Qt application for code that needs one, and a scratch folder for code that reads files.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

// A broken invariant is a crash as far as the fuzzer is concerned; the message says which one.
#define VEXA_FUZZ_CHECK(condition)                                                                                     \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            ::vexa::fuzz::fail(#condition, __FILE__, __LINE__);                                                        \
        }                                                                                                              \
    } while (false)

namespace vexa::fuzz {

[[noreturn]] void fail(const char* condition, const char* file, int line);

// The input split at every line feed (the line feeds dropped); an empty input is one empty line.
std::vector<QByteArray> lines(const std::uint8_t* data, std::size_t size);

// A QCoreApplication for the life of the process, created on first use; Qt's own warnings about the
// garbage it is fed are dropped, so that the fuzzer's output stays readable.
void ensureApplication();

// A private folder for the life of the process.
QString scratchFolder();
// Replaces the file's content; aborts when it cannot.
void writeFile(const QString& path, const QByteArray& bytes);

} // namespace vexa::fuzz
