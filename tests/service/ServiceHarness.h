#pragma once

#include "CaptionService.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace vexa::service::test {

// How long a test waits for something the service is expected to do; a wait that runs out fails
// the check that follows it, it is not itself a measurement.
constexpr int patienceMs = 20'000;

// A caption script whose output for a given amount of audio is worked out by hand in the tests:
// line 1 reveals a word every 100 ms and is final at 400 ms; line 2 starts at 500 ms, shows "five"
// at 600 ms, is final at 700 ms and is corrected at 900 ms.
extern const char* const testScript;

// A clock the test moves by hand.
struct ManualClock {
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'800'000'000);
    TokenRegistry::Clock function() const
    {
        return [now = now] { return now->load(); };
    }
    void advance(std::int64_t seconds) { *now += seconds; }
};

struct HttpReply {
    int status = 0;
    QByteArray body;
    nlohmann::json json() const { return nlohmann::json::parse(body.toStdString(), nullptr, false); }
};

// Speech synthesised by espeak-ng as 16 kHz mono 16-bit little-endian PCM, the service's audio
// format; empty (and a test failure) when the tools are missing.
QByteArray synthesiseSpeech(const QString& text);

// A service reached over loopback, in this process or as a process of its own, with the requests
// the tests make of it.
class ServiceEndpoint {
public:
    virtual ~ServiceEndpoint() = default;

    // The URL of a path under the base path, as plain HTTP.
    virtual QUrl url(const QString& relative) const = 0;
    quint16 port() const { return quint16(url({}).port()); }

    HttpReply request(const QByteArray& method, const QString& relative, const QByteArray& body = {},
                      const std::optional<QByteArray>& token = std::nullopt);
    // Logs the demo user in and returns the token; fails the test otherwise.
    QString login(const QString& user = QStringLiteral("demo"), const QString& password = QStringLiteral("secret"));
    // Sends raw bytes on a plain TCP connection and returns everything the service answers
    // before it closes.
    QByteArray raw(const QByteArray& bytes);

private:
    QNetworkAccessManager network_;
};

// A service in this process on a free loopback port, with the script recogniser and a clock the
// test controls.
class ServiceHarness : public ServiceEndpoint {
public:
    // Writes `script` (default testScript) to a temporary file and starts the service with
    // `config` adjusted to it.
    explicit ServiceHarness(ServiceConfig config = defaultConfig(), const char* script = testScript);

    static ServiceConfig defaultConfig();

    CaptionService& service() { return *service_; }
    ManualClock& clock() { return clock_; }
    QUrl url(const QString& relative) const override;
    QString writeFile(const QString& name, const QByteArray& content);

private:
    QTemporaryDir dir_;
    ManualClock clock_;
    std::unique_ptr<CaptionService> service_;
};

// vexa-caption-service started as a user starts it, on a free loopback port, with its state file
// in a folder of its own (unless the arguments name one) and the demo password "secret".
// `launcher`, if given, is a command that runs the service as its last arguments and becomes it
// (nsenter, say).
class ServiceProcess : public ServiceEndpoint {
public:
    explicit ServiceProcess(const QStringList& arguments = {}, const QStringList& launcher = {});
    // Ends the process (SIGTERM, then SIGKILL if it lingers).
    ~ServiceProcess() override;

    QUrl url(const QString& relative) const override;
    // Scheme, host and port.
    QUrl origin() const { return origin_; }
    QString stateFile() const { return dir_.filePath(QStringLiteral("state.sqlite")); }
    QProcess& process() { return process_; }
    // Waits for the process to end; its exit code, or none if it did not end or crashed.
    std::optional<int> waitForExit();
    // Waits until the process has written `text` on its standard error (which is passed on to
    // ours as it comes).
    bool waitForStandardError(const QString& text);

private:
    QTemporaryDir dir_;
    QProcess process_;
    QString standardError_;
    QUrl origin_;
};

// One WebSocket frame as a client would send it: `mask` false leaves the payload unmasked, which
// no correct client does.
QByteArray clientFrame(std::uint8_t opcode, const QByteArray& payload, bool mask = true, bool fin = true);

// A WebSocket client written by hand over a plain TCP socket, for frames that a correct client
// never sends; it records the server's text messages and its close code.
class RawWebSocket {
public:
    // Connects and completes the opening handshake; true when the service switched protocols.
    bool open(ServiceEndpoint& service, const QString& token);
    void send(const QByteArray& bytes) { socket_.write(bytes); }
    // From now on nothing more is read: the kernel's receive buffer fills (kept small here) and
    // the service's answers back up behind it.
    void stopReading();
    // Waits until the service has closed the connection.
    bool waitClosed();
    // Waits for a text message containing `text`.
    bool waitForText(const QByteArray& text);
    const std::vector<QByteArray>& texts() const { return texts_; }
    // The code of the service's close frame, if one came.
    std::optional<int> closeCode() const { return closeCode_; }
    // Pongs received so far.
    int pongs() const { return pongs_; }

private:
    void read();

    QTcpSocket socket_;
    QByteArray buffer_;
    bool upgraded_ = false;
    std::vector<QByteArray> texts_;
    std::optional<int> closeCode_;
    int pongs_ = 0;
};

// A client of the live endpoint that records everything the service sends.
class LiveClient {
public:
    LiveClient(ServiceEndpoint& service, const std::optional<QString>& token);
    ~LiveClient();

    // Opens the connection; true when the handshake succeeded.
    bool open();
    void sendText(const QByteArray& text);
    void sendStart(const std::vector<std::string>& targets, const char* mode);
    void sendFrames(int count, qsizetype bytes = 3200);
    // Sends `audio` cut into 100 ms frames (the last one possibly shorter).
    void sendAudio(const QByteArray& audio);
    void sendStop() { sendText(R"({"type":"stop"})"); }

    // Waits until a message of `type` has arrived (or the connection has closed) and returns the
    // first one of that type, if any.
    std::optional<nlohmann::json> waitFor(const std::string& type);
    // Waits until the service has closed the connection.
    bool waitClosed();

    const std::vector<nlohmann::json>& messages() const { return messages_; }
    std::vector<nlohmann::json> ofType(const std::string& type) const;
    bool isOpen() const;
    QWebSocketProtocol::CloseCode closeCode() const { return socket_.closeCode(); }

private:
    ServiceEndpoint& service_;
    std::optional<QString> token_;
    QWebSocket socket_;
    std::vector<nlohmann::json> messages_;
    bool closed_ = false;
    bool failed_ = false;
};

} // namespace vexa::service::test
