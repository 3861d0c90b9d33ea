// The release host of the download benchmark, as a process of its own so that its memory and CPU
// never count as the client's: the update tests' HTTPS server on 127.0.0.1 with a certificate from a
// CA made for this run, answering every GET with FILE (memory-mapped) and its length.
//
//   vexa-bench-release-host FILE CA_PEM
//
// Writes the CA certificate to CA_PEM, then prints "… listening on https://127.0.0.1:PORT/" on standard
// output once it listens (as bench::BenchProcess expects), and serves until it is terminated.
#include "TestCertificates.h"
#include "TestHttpsServer.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: vexa-bench-release-host FILE CA_PEM\n", stderr);
        return 2;
    }
    QFile body(arguments[1]);
    const uchar* mapped = body.open(QIODevice::ReadOnly) ? body.map(0, body.size()) : nullptr;
    if (!mapped) {
        std::fprintf(stderr, "vexa-bench-release-host: cannot map %s\n", qPrintable(arguments[1]));
        return 1;
    }
    const QByteArray content = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), body.size());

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

    std::printf("vexa-bench-release-host listening on https://127.0.0.1:%u/\n", unsigned(server.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
