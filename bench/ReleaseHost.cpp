// The release host of the download benchmark, as a process of its own so that its memory and CPU
// never count as the client's: the update tests' HTTPS server on 127.0.0.1 with a certificate from a
// CA made for this run, answering every GET with FILE (memory-mapped, every page in place before it
// listens) and its length.
//
//   vexa-bench-release-host FILE CA_PEM
//
// Writes the CA certificate to CA_PEM, then prints "port N" on standard output once it listens, and
// serves until standard input closes (its parent went away) or it is terminated.
#include "TestCertificates.h"
#include "TestHttpsServer.h"
#include "update/FileDescriptor.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: vexa-bench-release-host FILE CA_PEM\n", stderr);
        return 2;
    }
    // Mapped with every page in place: faulting 512 MB in page by page while serving the first request
    // would make that request (whichever client it is for) several times slower than the others.
    const vexa::FileDescriptor body(::open(argv[1], O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!body || ::fstat(body.get(), &info) != 0) {
        std::fprintf(stderr, "vexa-bench-release-host: cannot read %s\n", argv[1]);
        return 1;
    }
    void* mapped = ::mmap(nullptr, std::size_t(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, body.get(), 0);
    if (mapped == MAP_FAILED) {
        std::fprintf(stderr, "vexa-bench-release-host: cannot map %s\n", argv[1]);
        return 1;
    }
    const QByteArray content = QByteArray::fromRawData(static_cast<const char*>(mapped), qsizetype(info.st_size));

    const vexa::test::TestCertificates::Identity authority = vexa::test::TestCertificates::authority();
    QFile ca(arguments[2]);
    if (!ca.open(QIODevice::WriteOnly | QIODevice::Truncate) || ca.write(authority.certificatePem) < 0) {
        std::fprintf(stderr, "vexa-bench-release-host: cannot write %s\n", qPrintable(arguments[2]));
        return 1;
    }
    ca.close();

    vexa::test::TestHttpsServer server(authority);
    if (!server.isListening()) {
        std::fputs("vexa-bench-release-host: cannot listen on 127.0.0.1\n", stderr);
        return 1;
    }
    server.handler = [&content](const QByteArray&) { return vexa::test::TestHttpsServer::ok(content, true); };

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            QCoreApplication::quit();
        }
    });
    std::printf("port %u\n", unsigned(server.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
