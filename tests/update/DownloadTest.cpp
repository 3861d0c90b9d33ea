/*
 * Tests AppUpdater::download and AppUpdater::check against a local TestHttpsServer whose
 * certificate comes from a test authority. The fixture builds an AppRelease from content bytes,
 * giving its size, SHA-256 and a URL under /downloads/, and runs each coroutine to its end with
 * test::runTask. After each expected failure it checks that nothing is left under the updates
 * root. The cases cover exact-length and status-code rules, redirects, encodings, releases refused
 * before any request, untrusted servers, cancellation, pause and total deadlines, write errors,
 * and which manifests check offers.
 */
#include "update/AppUpdater.h"
#include "update/Sha256.h"
#include "update/UpdateCancellation.h"
#include "update/UpdateCancelled.h"
#include "update/UpdateFailure.h"
#include "update/UpdateHttpError.h"

#include "support/RunTask.h"
#include "TestCertificates.h"
#include "TestHttpsServer.h"

#include "vexa/BuildSettings.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>

namespace vexa {
namespace {

using test::TestCertificates;
using test::TestHttpsServer;

// Makes deterministic bytes that cycle through 23 values from seed. With 'a', index 0 is 'a',
// index 22 is 'w' and index 23 is 'a' again.
QByteArray body(qsizetype size, char seed = 'a')
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + i % 23);
    }
    return bytes;
}

// Returns the permission, setuid, setgid and sticky bits. A failed stat is recorded as a test
// failure and yields 0 from the zeroed struct.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    return info.st_mode & 07777;
}

class DownloadTest : public ::testing::Test {
protected:
    // Every server in the fixture presents a certificate from the one shared authority.
    DownloadTest() : server(authority()) {}

    // Created on first use and then shared by every fixture in the process.
    static const TestCertificates::Identity& authority()
    {
        static const TestCertificates::Identity identity = TestCertificates::authority();
        return identity;
    }

    ReleaseServer releaseServer() const
    {
        // Trusts only this server's CA certificates on the loopback host and its port.
        return ReleaseServer{QStringLiteral("127.0.0.1"), server.port(), server.caCertificates()};
    }

    AppRelease release(const QByteArray& content, const QString& name = QStringLiteral("update.zip")) const
    {
        AppRelease release;
        release.version = AppVersion(QStringLiteral("2.0.0"));
        // The URL follows the /downloads/ path, and release size and digest come from content, so
        // a download matches only if the bytes arrive exactly.
        release.url = QUrl(QStringLiteral("https://127.0.0.1:%1/downloads/%2").arg(server.port()).arg(name));
        release.size = content.size();
        release.sha256 = Sha256::hex(content);
        return release;
    }

    // The loopback host with short pause bounds and the deadlines of `limits`.
    AppUpdater::Configuration configuration() const
    {
        // Starts from limits, so a test can change the deadline fields before calling this. Server
        // and pause bounds are then fixed.
        AppUpdater::Configuration configuration = limits;
        configuration.server = releaseServer();
        configuration.manifestTimeout = std::chrono::seconds(5);
        configuration.archiveTimeout = std::chrono::seconds(5);
        return configuration;
    }

    // Runs a download to its end; the archive path, or the exception it ended with.
    QString download(const AppRelease& release, std::function<void(double)> progress = {},
                     std::shared_ptr<UpdateCancellation> cancellation = {})
    {
        // A new updater for each download, so tests share no transfer state.
        AppUpdater updater(configuration());
        return test::runTask(updater.download(release, root(), std::move(progress), std::move(cancellation)));
    }

    // The download must throw Error, and check then inspects it. Leftovers are checked whether or
    // not it threw, and an exception of another type escapes and fails the test.
    template <typename Error>
    void expectFailure(const AppRelease& release, const std::function<void(const Error&)>& check = {})
    {
        try {
            download(release);
            ADD_FAILURE() << "download succeeded";
        } catch (const Error& error) {
            if (check) {
                check(error);
            }
        }
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
    }

    void expectUpdateFailure(const AppRelease& release, UpdateFailure::Kind kind)
    {
        expectFailure<UpdateFailure>(release,
                                     [kind](const UpdateFailure& failure) { EXPECT_EQ(failure.kind(), kind); });
    }

    QString root() const { return home.filePath(QStringLiteral("data/updates")); }
    // An empty list after a failure shows that the download removed everything it created under
    // root.
    QStringList leftovers() const { return QDir(root()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries); }

    TestHttpsServer server;
    QTemporaryDir home;
    // Default limits that tests adjust before calling configuration().
    AppUpdater::Configuration limits;
};

TEST_F(DownloadTest, ExactSizeArrivesPrivatelyWithProgress)
{
    const QByteArray content = body(100000);
    // announce picks whether the response carries Content-Length, so both framings must give the
    // same result.
    for (bool announce : {true, false}) {
        server.handler = [&](const QByteArray&) { return TestHttpsServer::ok(content, announce); };
        std::vector<double> progress;
        const QString archive = download(release(content), [&](double value) { progress.push_back(value); });
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), content);
        EXPECT_TRUE(archive.endsWith(QStringLiteral("/update.zip")));
        const QString folder = QFileInfo(archive).path();
        EXPECT_EQ(QFileInfo(folder).path(), root());
        // Equal to its uppercase form: the random folder name holds no lowercase letters.
        EXPECT_EQ(QFileInfo(folder).fileName(), QFileInfo(folder).fileName().toUpper());
        // The archive is private to the owner, and so are its folder, root and root's parent.
        EXPECT_EQ(modeOf(archive), 0600u);
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(root()), 0700u);
        EXPECT_EQ(modeOf(QFileInfo(root()).path()), 0700u);
        // 100000 bytes arrive as one 65536-byte chunk and then the remaining 34464 bytes. Progress
        // is 0.65536 and then exactly 1.0.
        ASSERT_EQ(progress.size(), 2u);
        EXPECT_NEAR(progress[0], 65536.0 / 100000.0, 1e-9);
        EXPECT_EQ(progress[1], 1.0);
    }
    // One request per loop pass. The request asks for identity encoding and targets the release's
    // path.
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_TRUE(server.requests[0].toLower().contains("accept-encoding: identity")) << server.requests[0].toStdString();
    EXPECT_TRUE(server.requests[0].startsWith("GET /downloads/update.zip "));
}

TEST_F(DownloadTest, BodyLengthRules)
{
    const QByteArray content = body(70000);
    const AppRelease expected = release(content);
    // One byte longer than the release size.
    const QByteArray longer = content + "x";

    server.handler = [&](const QByteArray&) { return TestHttpsServer::ok(longer, false); };
    // Without a length the extra byte is only found at the end, as a size and digest mismatch
    // (invalid). With 70001 announced, the transfer fails as transport.
    expectUpdateFailure(expected, UpdateFailure::Kind::invalid);
    server.handler = [&](const QByteArray&) { return TestHttpsServer::ok(longer, true); };
    expectUpdateFailure(expected, UpdateFailure::Kind::transport);
    // Announced length below the release size.
    server.handler = [&](const QByteArray&) { return TestHttpsServer::ok(content.left(100), true); };
    // 100 bytes announced against 70000 expected.
    expectUpdateFailure(expected, UpdateFailure::Kind::transport);
    // Short body without a length: the fetch ends normally, the digest and size do not match.
    server.handler = [&](const QByteArray&) { return TestHttpsServer::ok(content.chopped(1), false); };
    expectUpdateFailure(expected, UpdateFailure::Kind::invalid);
    // Short body although the full length was announced: the HTTP stack reports the cut.
    server.handler = [&](const QByteArray&) {
        auto response = TestHttpsServer::ok(content, true);
        response.body.chop(1000);
        return response;
    };
    // Thrown as UpdateHttpError, not as UpdateFailure.
    expectFailure<UpdateHttpError>(expected);
    // Wrong digest, decided by the last (partial) chunk.
    QByteArray lastByteChanged = content;
    // 70000 = 65536 + 4464, so the changed byte lies in the second, partial chunk, and only the
    // final digest can catch it.
    lastByteChanged[lastByteChanged.size() - 1] = 'Z';
    server.handler = [&](const QByteArray&) { return TestHttpsServer::ok(lastByteChanged, true); };
    expectUpdateFailure(expected, UpdateFailure::Kind::invalid);
}

TEST_F(DownloadTest, OnlyAPlainOkCounts)
{
    const QByteArray content = body(5000);
    const AppRelease expected = release(content);
    const std::vector<std::pair<const char*, TestHttpsServer::Response>> responses{
        {"206",
         TestHttpsServer::Response{"HTTP/1.1 206 Partial Content\r\nConnection: close\r\nContent-Length: 5000\r\n"
                                   "Content-Range: bytes 0-4999/5000\r\n",
                                   content, std::nullopt, std::nullopt}},
        {"204", TestHttpsServer::status(204, "No Content")},
        {"302", TestHttpsServer::status(302, "Found",
                                        "Location: https://127.0.0.1:" + QByteArray::number(server.port()) +
                                            "/downloads/other.zip\r\n")},
        {"307", TestHttpsServer::status(307, "Temporary Redirect",
                                        "Location: https://127.0.0.1:" + QByteArray::number(server.port()) +
                                            "/downloads/other.zip\r\n")},
        {"404", TestHttpsServer::status(404, "Not Found")},
        {"500", TestHttpsServer::status(500, "Internal Server Error")},
        {"gzip despite identity",
         TestHttpsServer::Response{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Encoding: gzip\r\n"
                                   "Content-Length: " +
                                       QByteArray::number(qCompress(content).size()) + "\r\n",
                                   qCompress(content), std::nullopt, std::nullopt}},
    };
    for (const auto& [name, expectedResponse] : responses) {
        SCOPED_TRACE(name);
        // Each handler keeps its own copy of the response. other.zip is served correctly, so a
        // followed redirect would succeed, and the request count below rules that out.
        server.handler = [&, response = expectedResponse](const QByteArray& path) {
            return path == "/downloads/other.zip" ? TestHttpsServer::ok(content) : response;
        };
        // Cleared so that the count below covers only this case.
        server.requests.clear();
        expectUpdateFailure(expected, UpdateFailure::Kind::transport);
        // A redirect is never followed.
        EXPECT_EQ(server.requests.size(), 1);
    }
}

TEST_F(DownloadTest, RefusedReleasesCreateNothing)
{
    const QByteArray content = body(100);
    AppRelease elsewhere = release(content);
    // Same host and port, but outside /downloads/.
    elsewhere.url = QUrl(QStringLiteral("https://127.0.0.1:%1/other/update.zip").arg(server.port()));
    AppRelease tiny = release("x");
    AppRelease huge = release(content);
    // One byte above 512000000, the largest size the deadline test below implies for
    // AppUpdater::maximumArchiveSize.
    huge.size = 512000001;
    for (const AppRelease& refused : {elsewhere, tiny, huge}) {
        expectUpdateFailure(refused, UpdateFailure::Kind::invalid);
    }
    // Refused before any folder is created or any request is sent.
    EXPECT_FALSE(QFileInfo::exists(root()));
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(DownloadTest, UntrustedServerIsATransportError)
{
    // Signed by another authority, while the updater still trusts only the fixture server's CAs.
    TestHttpsServer stranger(TestCertificates::authority(QStringLiteral("Stranger Root")));
    stranger.handler = [](const QByteArray&) { return TestHttpsServer::ok("xx"); };
    AppRelease target = release("xx");
    // Only the port changes, so host and path still match what the updater accepts.
    target.url.setPort(stranger.port());
    AppUpdater updater(
        AppUpdater::Configuration{ReleaseServer{QStringLiteral("127.0.0.1"), stranger.port(), server.caCertificates()},
                                  std::chrono::seconds(5), std::chrono::seconds(5)});
    EXPECT_THROW(test::runTask(updater.download(target, root(), {})), UpdateHttpError);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(DownloadTest, CancelStopsTheTransferAtOnceAndLeavesNothing)
{
    const QByteArray content = body(1 << 20);
    server.handler = [&](const QByteArray&) {
        auto response = TestHttpsServer::ok(content, true);
        // The server stops sending after 200000 bytes, so the transfer can end only by being
        // aborted.
        response.stallAfter = 200000;
        return response;
    };
    auto cancellation = std::make_shared<UpdateCancellation>();
    // Cancel from the event loop once the first chunk is through, as the controller would.
    auto progress = [&](double) { QTimer::singleShot(0, cancellation.get(), [&] { cancellation->cancel(); }); };
    EXPECT_THROW(download(release(content), progress, cancellation), UpdateCancelled);
    EXPECT_TRUE(leftovers().isEmpty());
    // The stalled transfer would otherwise never end: returning at all shows the abort worked.
}

TEST(DownloadDeadline, GrowsWithTheDeclaredSizeAtTheFloorRate)
{
    const AppUpdater::Configuration standard;
    // An empty archive gets the 60 s base. 65536 bytes add one second, so the default floor rate
    // is 65536 bytes per second.
    EXPECT_EQ(standard.archiveDeadline(0), std::chrono::seconds(60));
    EXPECT_EQ(standard.archiveDeadline(65536), std::chrono::seconds(61));
    // 512000000 bytes / 65536 B/s = 7812.5 s = 7812500 ms added to the base.
    EXPECT_EQ(standard.archiveDeadline(AppUpdater::maximumArchiveSize), std::chrono::milliseconds(60'000 + 7'812'500));
    AppUpdater::Configuration slow;
    slow.archiveDeadlineBase = std::chrono::milliseconds(0);
    slow.archiveFloorRate = 3;
    // Rounded up: never less time than the size needs at the floor rate.
    EXPECT_EQ(slow.archiveDeadline(1), std::chrono::milliseconds(334));
}

// A host that sends one byte now and then is never idle long enough for the pause bound; only the
// deadline of the whole exchange ends it.
TEST_F(DownloadTest, DrippingHostIsCutOffByTheDeadline)
{
    using namespace std::chrono_literals;
    const QByteArray content = body(400);
    // A valid manifest naming a 400-byte archive on this server, so only timing can make check
    // fail.
    const QByteArray manifest = QByteArray::fromStdString(nlohmann::json{
        {"version", "9.0.0"},
        {"platform", build::releasePlatform},
        {"format", "app-zip"},
        {"url", release(content).url.toString().toStdString()},
        {"sizeBytes", content.size()},
        {"sha256", release(content).sha256.toStdString()}}.dump());
    server.handler = [&](const QByteArray& path) {
        auto response = TestHttpsServer::ok(path == build::releaseManifestPath ? manifest : content, true);
        // Each response dribbles out at 20 ms steps, and the 5 s pause bound is never reached.
        response.dripEvery = 20ms;
        return response;
    };
    limits.manifestDeadline = 300ms;
    limits.archiveDeadlineBase = 300ms;
    // Deadline = 300 ms + 400 B at 1000000 B/s, about 300.4 ms. The 400-byte body needs about 8 s
    // at this pace.
    limits.archiveFloorRate = 1'000'000;
    AppUpdater updater(configuration());
    try {
        // The manifest is cut off by the 300 ms manifest deadline and reported as transport.
        test::runTask(updater.check(QStringLiteral("en"), AppVersion(QStringLiteral("1.0.0"))));
        ADD_FAILURE() << "the dripped manifest was read to its end";
    } catch (const UpdateFailure& failure) {
        EXPECT_EQ(failure.kind(), UpdateFailure::Kind::transport);
    }
    expectUpdateFailure(release(content), UpdateFailure::Kind::transport);

    // The same drip within a deadline its size allows is an ordinary slow download.
    limits.archiveDeadlineBase = 0ms;
    // 400 bytes at 20 B/s give a 20 s deadline, far above the time a 1 ms drip needs.
    limits.archiveFloorRate = 20;
    server.handler = [&](const QByteArray&) {
        auto response = TestHttpsServer::ok(content, true);
        response.dripEvery = 1ms;
        return response;
    };
    const QString archive = download(release(content));
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);
}

TEST_F(DownloadTest, WriteFailureRemovesTheFolder)
{
    const QByteArray content = body(300000);
    server.handler = [&](const QByteArray&) { return TestHttpsServer::ok(content, true); };
    // A file-size limit makes the second chunk's write fail with EFBIG instead of a signal.
    struct rlimit saved {};
    // The original limit is saved so it can be restored after the download.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
    // process.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // The first 65536-byte chunk fits under 100000, but the second would reach 131072.
    limited.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    try {
        download(release(content));
        ADD_FAILURE() << "download succeeded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EFBIG);
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(DownloadTest, CheckOffersOnlyNewerReleases)
{
    // Builds a valid manifest for version, with German release notes.
    auto manifest = [&](const char* version) {
        const QByteArray content = body(100);
        return QByteArray::fromStdString(nlohmann::json{
            {"version", version},
            {"platform", build::releasePlatform},
            {"format", "app-zip"},
            {"url", release(content).url.toString().toStdString()},
            {"sizeBytes", 100},
            {"sha256", release(content).sha256.toStdString()},
            {"releaseNotesI18n",
             {{"de", "Neu"}}}}.dump());
    };
    QByteArray served;
    // Only the manifest path is served, and any other path gets 404.
    server.handler = [&](const QByteArray& path) {
        return path == build::releaseManifestPath ? TestHttpsServer::ok(served)
                                                  : TestHttpsServer::status(404, "Not Found");
    };
    AppUpdater updater(AppUpdater::Configuration{releaseServer(), std::chrono::seconds(5), std::chrono::seconds(5)});
    const AppVersion current(QStringLiteral("1.2.9"));

    served = manifest("1.2.10");
    // 1.2.10 is newer than 1.2.9, so a release is offered, and its notes are taken from the "de"
    // entry.
    const std::optional<AppRelease> found = test::runTask(updater.check(QStringLiteral("de"), current));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, AppVersion(QStringLiteral("1.2.10")));
    EXPECT_EQ(found->notes, QStringLiteral("Neu"));

    served = manifest("1.2.9");
    // The same version as the current one gives no release.
    EXPECT_EQ(test::runTask(updater.check(QStringLiteral("de"), current)), std::nullopt);

    // 65536 padding bytes push the manifest past its size bound. With the ok() defaults this ends
    // as transport.
    served = manifest("1.2.10") + QByteArray(65536, ' ');
    try {
        test::runTask(updater.check(QStringLiteral("de"), current));
        ADD_FAILURE() << "oversized manifest accepted";
    } catch (const UpdateFailure& failure) {
        EXPECT_EQ(failure.kind(), UpdateFailure::Kind::transport);
    }
    served = manifest("1.2.10") + QByteArray(65536, ' ');
    // Without a length, the same oversized manifest fails as invalid instead.
    server.handler = [&](const QByteArray&) { return TestHttpsServer::ok(served, false); };
    try {
        test::runTask(updater.check(QStringLiteral("de"), current));
        ADD_FAILURE() << "oversized manifest accepted";
    } catch (const UpdateFailure& failure) {
        EXPECT_EQ(failure.kind(), UpdateFailure::Kind::invalid);
    }
    server.handler = [&](const QByteArray&) { return TestHttpsServer::status(404, "Not Found"); };
    // A 404 for the manifest is also an UpdateFailure.
    EXPECT_THROW(test::runTask(updater.check(QStringLiteral("de"), current)), UpdateFailure);
}

} // namespace
} // namespace vexa
