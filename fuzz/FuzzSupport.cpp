/*
 * Shared helpers for the fuzz targets: a broken check prints its condition with file and line,
 * then aborts so the fuzzer records a crash. One QCoreApplication and one temporary folder are
 * created on first use and kept for the whole process. The Qt message handler installed beside the
 * application aborts on fatal messages and silently drops every other one.
 */
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace vexa::fuzz {

void fail(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}

std::vector<QByteArray> lines(const std::uint8_t* data, std::size_t size)
{
    std::vector<QByteArray> result;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = input.indexOf('\n', start);
        if (end < 0) {
            // The piece after the last line feed is always pushed, even when empty: "a\n" gives
            // {"a", ""} and an empty input gives {""}.
            result.push_back(input.mid(start));
            return result;
        }
        result.push_back(input.mid(start, end - start));
        start = end + 1;
    }
}

void ensureApplication()
{
    if (QCoreApplication::instance()) {
        return;
    }
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "qFatal: %s\n", qPrintable(message));
            std::abort();
        }
    });
    // Static because QCoreApplication requires argc and argv to stay valid as long as the
    // application object lives, which here is until the process ends.
    static int argc = 1;
    static char name[] = "vexa-fuzz";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

QString scratchFolder()
{
    // Removed again when the process ends normally.
    static const QTemporaryDir folder;
    VEXA_FUZZ_CHECK(folder.isValid());
    return folder.path();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Truncate makes a shorter write replace the old content entirely rather than leave a tail of
    // it.
    VEXA_FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    VEXA_FUZZ_CHECK(file.write(bytes) == bytes.size());
}

} // namespace vexa::fuzz
