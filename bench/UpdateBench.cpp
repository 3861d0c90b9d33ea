// Self-update throughput: the archive download (TLS from loopback, hashing and writing 512 MB) against
// `openssl dgst -sha256` on the same file, and the archive validation of a 29,999-entry zip against
// `bsdtar -tf` listing it. Baselines are measured in the same run; the ratio is the figure to read.

#include "update/AppUpdater.h"
#include "update/Sha256.h"
#include "update/UpdateArchive.h"

#include "support/RunTask.h"
#include "TestCertificates.h"
#include "TestHttpsServer.h"
#include "ZipBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>
#include <stdexcept>

namespace vexa {
namespace {

constexpr qint64 bodySize = 512ll * 1000 * 1000;

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_update";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Seconds a command takes, its output discarded.
double timeCommand(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        throw std::runtime_error("baseline command failed: " + program.toStdString());
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// A 512 MB archive body served over TLS on loopback by the tests' HTTPS server, from a memory-mapped
// file, with a CA made for this run. The server has a thread of its own; its mapped pages count in this
// process's resident size, so the memory figure is an upper bound.
struct DownloadSetup {
    QTemporaryDir dir;
    QString file;
    QString digest;
    QFile mapped;
    QByteArray body;
    std::unique_ptr<test::TestHttpsServer> server;
    QThread serverThread;

    DownloadSetup()
    {
        application();
        file = dir.filePath(QStringLiteral("big.zip"));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < bodySize; written += block.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            out.write(block.constData(), std::min<qint64>(block.size(), bodySize - written));
        }
        out.close();
        digest = Sha256::hexOfFile(file);
        mapped.setFileName(file);
        mapped.open(QIODevice::ReadOnly);
        body = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped.map(0, bodySize)), bodySize);
        server = std::make_unique<test::TestHttpsServer>(test::TestCertificates::authority());
        server->handler = [this](const QByteArray&) { return test::TestHttpsServer::ok(body, true); };
        server->moveToThread(&serverThread);
        serverThread.start();
    }

    ~DownloadSetup()
    {
        QMetaObject::invokeMethod(
            server.get(), [this] { server.reset(); }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
    }
};

DownloadSetup& downloadSetup()
{
    static DownloadSetup setup;
    return setup;
}

long peakResidentKilobytes()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_DownloadHashAndWrite512MB(benchmark::State& state)
{
    DownloadSetup& setup = downloadSetup();
    // The baseline: OpenSSL hashing the same file from the page cache.
    const double baseline =
        timeCommand(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), setup.file});
    AppRelease release;
    release.version = AppVersion(QStringLiteral("9.0.0"));
    release.url = QUrl(QStringLiteral("https://127.0.0.1:%1/downloads/big.zip").arg(setup.server->port()));
    release.size = bodySize;
    release.sha256 = setup.digest;
    AppUpdater updater(AppUpdater::Configuration{
        ReleaseServer{QStringLiteral("127.0.0.1"), setup.server->port(), setup.server->caCertificates()},
        AppUpdater::manifestTimeout, AppUpdater::archiveTimeout});
    const long memoryBefore = peakResidentKilobytes();
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QString archive =
            test::runTask(updater.download(release, setup.dir.path() + QStringLiteral("/updates"), {}));
        seconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.PauseTiming();
        QDir(QFileInfo(archive).path()).removeRecursively();
        state.ResumeTiming();
    }
    const double perIteration = seconds / static_cast<double>(state.iterations());
    state.counters["MB_per_s"] = static_cast<double>(bodySize) / 1e6 / perIteration;
    state.counters["openssl_dgst_MB_per_s"] = static_cast<double>(bodySize) / 1e6 / baseline;
    state.counters["ratio_to_openssl"] = baseline / perIteration;
    state.counters["peak_rss_growth_MB"] = static_cast<double>(peakResidentKilobytes() - memoryBefore) / 1024.0;
}
BENCHMARK(BM_DownloadHashAndWrite512MB)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ValidateArchiveOf29999Entries(benchmark::State& state)
{
    test::ZipBuilder zip;
    zip.minimalBundle();
    for (int i = 2; i < 29999; ++i) {
        zip.add("VexaSubtitle.app/Contents/Resources/files/resource-" + std::to_string(i) + ".dat", "x");
    }
    const QByteArray archive = zip.build();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("update.zip"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(archive);
    file.close();
    const double baseline = timeCommand(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), path});
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(archive.constData()),
                                              static_cast<std::size_t>(archive.size()));
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        UpdateArchive::validate(bytes);
    }
    const double perIteration =
        static_cast<double>(timer.nsecsElapsed()) / 1e9 / static_cast<double>(state.iterations());
    state.counters["bsdtar_tf_ms"] = baseline * 1000;
    state.counters["speedup_vs_bsdtar"] = baseline / perIteration;
}
BENCHMARK(BM_ValidateArchiveOf29999Entries)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vexa
