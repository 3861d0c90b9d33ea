// Self-update throughput. The archive download (TLS from loopback, hashing and writing 512 MB, as the
// updater does it) is served by a release host in a process of its own, and measured against the same
// archive fetched from the same host by `curl` piped into `sha256sum` (the same work with two processes
// and no file), by that pipe also writing the file and syncing it (the same work as the updater), by
// `curl` alone, and against `openssl dgst -sha256` hashing the file from the page cache. The client's
// memory figure is its own: the growth of this process's resident size while it downloads. Also
// reported: the longest time the client's thread went without its event loop running, which is how
// long a window would freeze. The archive validation of a 29,999-entry zip is measured against
// `bsdtar -tf` listing it. Baselines are measured in the same run; the ratio is the figure to read.

#include "update/AppUpdater.h"
#include "update/Sha256.h"
#include "update/UpdateArchive.h"

#include "ProcessUsage.h"
#include "ZipBuilder.h"
#include "service/BenchProcess.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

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
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error("baseline command failed: " + program.toStdString());
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Seconds a bash pipeline takes; it fails unless its output contains `expected`.
double timePipeline(const QString& pipeline, const QString& expected)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("bash"),
                  {QStringLiteral("-o"), QStringLiteral("pipefail"), QStringLiteral("-c"), pipeline});
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error("baseline pipeline failed: " + pipeline.toStdString() + ": " +
                                 process.readAllStandardError().toStdString());
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (!QString::fromLocal8Bit(process.readAllStandardOutput()).contains(expected)) {
        throw std::runtime_error("baseline pipeline produced another digest: " + pipeline.toStdString());
    }
    return seconds;
}

QString quoted(const QString& text)
{
    QString result = text;
    result.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + result + QLatin1Char('\'');
}

// A 512 MB archive of random bytes, served over TLS on loopback by vexa-bench-release-host with a CA
// made for this run.
struct DownloadSetup {
    QTemporaryDir dir;
    QString file;
    QString caFile;
    QString digest;
    std::unique_ptr<bench::BenchProcess> host;
    quint16 port = 0;
    QList<QSslCertificate> authorities;

    DownloadSetup()
    {
        application();
        file = dir.filePath(QStringLiteral("big.zip"));
        caFile = dir.filePath(QStringLiteral("ca.pem"));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < bodySize; written += block.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            out.write(block.constData(), std::min<qint64>(block.size(), bodySize - written));
        }
        out.close();
        digest = Sha256::hexOfFile(file);
        host =
            std::make_unique<bench::BenchProcess>(QStringLiteral(VEXA_RELEASE_HOST_PROGRAM), QStringList{file, caFile});
        port = host->port();
        authorities = QSslCertificate::fromPath(caFile);
        if (port == 0 || authorities.isEmpty()) {
            throw std::runtime_error("the release host did not say where it listens");
        }
        // One untimed fetch, so that no measured one pays for a cold start of the host.
        timePipeline(curl() + QStringLiteral(" >/dev/null && echo done"), QStringLiteral("done"));
    }

    QString url() const { return QStringLiteral("https://127.0.0.1:%1/downloads/big.zip").arg(port); }
    QString curl() const
    {
        return QStringLiteral("curl --silent --show-error --fail --cacert %1 %2").arg(quoted(caFile), quoted(url()));
    }
};

DownloadSetup& downloadSetup()
{
    static DownloadSetup setup;
    return setup;
}

// The largest resident size of this process while it lives, sampled every 5 ms on a thread of its
// own (the kernel's peak figure would also hold whatever came before).
class ResidentPeak {
public:
    ResidentPeak() : peak_(bench::ProcessUsage::residentBytes())
    {
        sampler_ = std::thread([this] {
            while (!stop_) {
                peak_ = std::max(peak_.load(), bench::ProcessUsage::residentBytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~ResidentPeak()
    {
        stop_ = true;
        sampler_.join();
    }
    std::int64_t peak() const { return peak_; }

private:
    std::atomic<std::int64_t> peak_;
    std::atomic<bool> stop_ = false;
    std::thread sampler_;
};

// The longest time the calling thread's event loop went without running a 1 ms timer while this
// lived: how long a window would have frozen.
class LongestStall {
public:
    LongestStall()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { longest_ = std::max(longest_, clock_.restart()); });
        clock_.start();
        timer_.start(1);
    }
    qint64 milliseconds() const { return std::max(longest_, clock_.elapsed()); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each round times the client and every baseline once, one after the other, so that all of them meet
// the same load on a shared machine; the figures are the medians over the rounds.
void BM_DownloadHashAndWrite512MB(benchmark::State& state)
{
    DownloadSetup& setup = downloadSetup();
    const QString written = setup.dir.filePath(QStringLiteral("curl.zip"));
    AppRelease release;
    release.version = AppVersion(QStringLiteral("9.0.0"));
    release.url = QUrl(setup.url());
    release.size = bodySize;
    release.sha256 = setup.digest;
    AppUpdater updater(
        AppUpdater::Configuration{ReleaseServer{QStringLiteral("127.0.0.1"), setup.port, setup.authorities},
                                  AppUpdater::manifestTimeout, AppUpdater::archiveTimeout});
    std::vector<double> client, openssl, curl, pipe, writingPipe, stalls;
    std::int64_t growth = 0;
    for (auto _ : state) {
        openssl.push_back(
            timeCommand(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), setup.file}));
        curl.push_back(timePipeline(setup.curl() + QStringLiteral(" >/dev/null && echo done"), QStringLiteral("done")));
        pipe.push_back(timePipeline(setup.curl() + QStringLiteral(" | sha256sum"), setup.digest));
        writingPipe.push_back(timePipeline(
            setup.curl() + QStringLiteral(" | tee %1 | sha256sum && sync %1").arg(quoted(written)), setup.digest));
        QFile::remove(written);

        const std::int64_t before = bench::ProcessUsage::residentBytes();
        QString archive;
        {
            ResidentPeak peak;
            LongestStall stall;
            QElapsedTimer timer;
            timer.start();
            archive = test::runTask(updater.download(release, setup.dir.path() + QStringLiteral("/updates"), {}));
            client.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
            growth = std::max(growth, peak.peak() - before);
            stalls.push_back(double(stall.milliseconds()));
        }
        state.SetIterationTime(client.back());
        QDir(QFileInfo(archive).path()).removeRecursively();
    }
    const double clientSeconds = median(client);
    const auto rate = [](double seconds) { return static_cast<double>(bodySize) / 1e6 / seconds; };
    state.counters["MB_per_s"] = rate(clientSeconds);
    state.counters["curl_sha256sum_MB_per_s"] = rate(median(pipe));
    state.counters["ratio_to_curl_sha256sum"] = median(pipe) / clientSeconds;
    state.counters["ratio_to_curl_tee_sync"] = median(writingPipe) / clientSeconds;
    state.counters["curl_MB_per_s"] = rate(median(curl));
    state.counters["ratio_to_curl"] = median(curl) / clientSeconds;
    state.counters["openssl_dgst_MB_per_s"] = rate(median(openssl));
    state.counters["rss_growth_MB"] = static_cast<double>(growth) / 1e6;
    state.counters["longest_stall_ms"] = median(stalls);
}
BENCHMARK(BM_DownloadHashAndWrite512MB)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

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
