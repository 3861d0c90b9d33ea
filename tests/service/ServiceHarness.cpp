/*
 * Provides the helpers the service tests share. ServiceHarness runs a CaptionService in-process on
 * a free port, with a controllable clock and an optional script written to a temporary file.
 * ServiceProcess launches the service executable and reads its address from the first line it
 * prints. ServiceEndpoint sends HTTP requests and raw bytes to the address url and port give.
 * RawWebSocket performs the upgrade and parses server frames by hand, while LiveClient wraps
 * QWebSocket and collects JSON messages. Most waits spin the Qt event loop through QTest::qWaitFor
 * for up to patienceMs, so replies and signals are handled only while a helper waits. Failures
 * become gtest expectations, and the helper returns an empty or false result instead of throwing.
 */
#include "ServiceHarness.h"

#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

namespace vexa::service::test {

// Two lines; the second is replaced by a correction at 900 ms, after its own end at 700 ms.
const char* const testScript = R"({"lines": [
  {"text": "one two three four", "start": 0, "end": 400},
  {"text": "five six", "start": 500, "end": 700, "correction": {"at": 900, "text": "five and six"}}
]})";

QByteArray synthesiseSpeech(const QString& text)
{
    // The temporary directory and both files are removed when this function returns, after the raw
    // bytes have been read into memory.
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    const QString raw = dir.filePath(QStringLiteral("speech.raw"));
    // espeak-ng speaks at 130 words per minute into a WAV file. sox then converts it to headerless
    // 16 kHz mono signed 16-bit little-endian samples, the layout the recognizer test expects.
    EXPECT_EQ(QProcess::execute(QStringLiteral("espeak-ng"),
                                {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-s"),
                                 QStringLiteral("130"), QStringLiteral("-w"), wav, text}),
              0);
    EXPECT_EQ(QProcess::execute(QStringLiteral("sox"),
                                {wav, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                 QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                                 QStringLiteral("signed-integer"), QStringLiteral("-L"), QStringLiteral("-t"),
                                 QStringLiteral("raw"), raw}),
              0);
    QFile file(raw);
    // If either tool failed, the raw file is missing; the failure is recorded and an empty array
    // returned.
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no synthesised speech";
        return {};
    }
    return file.readAll();
}

ServiceConfig ServiceHarness::defaultConfig()
{
    ServiceConfig config;
    // Port 0 lets the system choose a free port, which url later reads back through
    // service_->port().
    config.port = 0;
    config.demoUser = QStringLiteral("demo");
    config.demoPassword = QStringLiteral("secret");
    config.demoMinutes = 60;
    config.tokenLifetime = std::chrono::seconds(3600);
    // Tests that check the service closes after "complete" need not wait the full grace time.
    config.closeGrace = std::chrono::milliseconds(200);
    return config;
}

ServiceHarness::ServiceHarness(ServiceConfig config, const char* script)
{
    // Replaces the service's clock with the harness clock so tests control time rather than
    // waiting on it.
    config.clock = clock_.function();
    // Writes the given script only when the script recognizer is chosen, no script file was
    // configured and a script was passed.
    if (config.recognizer == ServiceConfig::Recognizer::script && config.scriptFile.isEmpty() && script) {
        config.scriptFile = writeFile(QStringLiteral("script.json"), script);
    }
    service_ = std::make_unique<CaptionService>(std::move(config));
    service_->listen();
}

QString ServiceHarness::writeFile(const QString& name, const QByteArray& content)
{
    const QString path = dir_.filePath(name);
    QFile file(path);
    // A failed open only records a failure; the write then does nothing and the path is still
    // returned.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    return path;
}

QUrl ServiceHarness::url(const QString& relative) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2%3")
                    .arg(service_->port())
                    .arg(QLatin1String(CaptionService::basePath), relative));
}

HttpReply ServiceEndpoint::request(const QByteArray& method, const QString& relative, const QByteArray& body,
                                  const std::optional<QByteArray>& token)
{
    QNetworkRequest request(url(relative));
    // The JSON content type is set only when there is a body.
    if (!body.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    }
    if (token) {
        request.setRawHeader("Authorization", "Bearer " + *token);
    }
    QNetworkReply* reply = network_.sendCustomRequest(request, method, body);
    // On timeout the reply is still read; a missing status attribute converts to 0.
    EXPECT_TRUE(QTest::qWaitFor([reply] { return reply->isFinished(); }, patienceMs));
    HttpReply result{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    // Deleted later, once control returns to the event loop, not while the reply may still be in
    // use.
    reply->deleteLater();
    return result;
}

QString ServiceEndpoint::login(const QString& user, const QString& password)
{
    const nlohmann::json body{{"username", user.toStdString()}, {"password", password.toStdString()}};
    const HttpReply reply = request("POST", QStringLiteral("account/login"), QByteArray::fromStdString(body.dump()));
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
    const nlohmann::json session = reply.json();
    // Checked before get so a missing or non-string token records a failure instead of letting
    // nlohmann throw.
    if (!session.is_object() || !session.contains("token") || !session["token"].is_string()) {
        ADD_FAILURE() << "no token in " << reply.body.toStdString();
        return {};
    }
    return QString::fromStdString(session["token"].get<std::string>());
}

QByteArray ServiceEndpoint::raw(const QByteArray& bytes)
{
    // Sends the bytes unparsed and collects everything until the server closes the connection, for
    // testing malformed requests.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port());
    EXPECT_TRUE(socket.waitForConnected(patienceMs));
    socket.write(bytes);
    QByteArray answer;
    // Connected before any event-loop turn, so no data arriving after the write is missed; the
    // final readAll below takes whatever is left.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, patienceMs));
    answer += socket.readAll();
    return answer;
}

ServiceProcess::ServiceProcess(const QStringList& arguments, const QStringList& launcher)
{
    QStringList all{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--demo-password"),
                    QStringLiteral("secret")};
    // The default state file is added only if the caller does not choose one.
    if (!arguments.contains(QStringLiteral("--state"))) {
        all << QStringLiteral("--state") << stateFile();
    }
    // Connected before start so no stderr is lost; output is echoed to the test's stderr and kept
    // for waitForStandardError.
    QObject::connect(&process_, &QProcess::readyReadStandardError, [this] {
        const QByteArray bytes = process_.readAllStandardError();
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
        standardError_ += QString::fromUtf8(bytes);
    });
    all = QStringList{QStringLiteral(VEXA_CAPTION_SERVICE_EXECUTABLE)} + all + arguments;
    // The final order is launcher, executable, defaults, caller arguments. With a non-empty
    // launcher its first entry becomes the program and runs the executable.
    all = launcher + all;
    process_.start(all.takeFirst(), all);
    EXPECT_TRUE(process_.waitForStarted(patienceMs));
    // Waits for one complete line, or for the process to end before printing one.
    EXPECT_TRUE(QTest::qWaitFor([this] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; },
                                patienceMs));
    const QString line = QString::fromUtf8(process_.readLine());
    // The origin is captured without the trailing slash, so url can append basePath. With no
    // match, origin_ is an empty URL and the expectation fails.
    const auto match = QRegularExpression(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)/")).match(line);
    EXPECT_TRUE(match.hasMatch()) << line.toStdString();
    origin_ = QUrl(match.captured(1));
}

ServiceProcess::~ServiceProcess()
{
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    // Asks the process to stop first, and kills it only if it has not finished within patienceMs.
    process_.terminate();
    if (!process_.waitForFinished(patienceMs)) {
        process_.kill();
        process_.waitForFinished();
    }
}

QUrl ServiceProcess::url(const QString& relative) const
{
    return QUrl(origin_.toString() + QLatin1String(CaptionService::basePath) + relative);
}

std::optional<int> ServiceProcess::waitForExit()
{
    // nullopt means the process is still running after patienceMs or ended by crashing, not by a
    // normal exit.
    if (!QTest::qWaitFor([this] { return process_.state() == QProcess::NotRunning; }, patienceMs) ||
        process_.exitStatus() != QProcess::NormalExit) {
        return std::nullopt;
    }
    return process_.exitCode();
}

bool ServiceProcess::waitForStandardError(const QString& text)
{
    return QTest::qWaitFor([&] { return standardError_.contains(text); }, patienceMs);
}

// Builds one client frame, with fin and mask as parameters so tests can send fragmented or
// unmasked frames. For a 200-byte payload the length byte is maskBit|126, followed by 0x00 0xC8.
QByteArray clientFrame(std::uint8_t opcode, const QByteArray& payload, bool mask, bool fin)
{
    QByteArray frame;
    frame += char((fin ? 0x80 : 0) | opcode);
    const char maskBit = mask ? char(0x80) : char(0);
    if (payload.size() < 126) {
        frame += char(maskBit | char(payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        frame += char(maskBit | 126);
        frame += char(payload.size() >> 8);
        frame += char(payload.size() & 0xFF);
    } else {
        frame += char(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += char((quint64(payload.size()) >> shift) & 0xFF);
        }
    }
    if (!mask) {
        return frame + payload;
    }
    // A fixed four-byte masking key; each payload byte is XORed with key[i % 4].
    const QByteArray key = "\x12\x34\x56\x78";
    frame += key;
    for (qsizetype i = 0; i < payload.size(); ++i) {
        frame += char(payload[i] ^ key[i % 4]);
    }
    return frame;
}

bool RawWebSocket::open(ServiceEndpoint& service, const QString& token)
{
    // Connected before the handshake so the server's 101 reply is parsed by read.
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { read(); });
    socket_.connectToHost(QHostAddress::LocalHost, service.port());
    if (!socket_.waitForConnected(patienceMs)) {
        return false;
    }
    socket_.write("GET " + service.url(QStringLiteral("live")).path().toUtf8() +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Authorization: Bearer " +
                  token.toUtf8() + "\r\n\r\n");
    (void)QTest::qWaitFor([this] { return upgraded_ || socket_.state() != QAbstractSocket::ConnectedState; },
                          patienceMs);
    return upgraded_;
}

void RawWebSocket::read()
{
    buffer_ += socket_.readAll();
    if (!upgraded_) {
        // Until the blank line ending the headers arrives, nothing is decided and read waits for
        // more bytes.
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        // The accept value for the key above is the one RFC 6455 §1.3 works out.
        upgraded_ = buffer_.startsWith("HTTP/1.1 101 ") &&
                    buffer_.left(end).contains("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
        // Headers are discarded even when the upgrade failed, so any frames after them are still
        // parsed.
        buffer_.remove(0, end + 4);
    }
    // Server frames: unmasked, and short enough here for the 7- and 16-bit lengths.
    while (buffer_.size() >= 2) {
        const auto opcode = quint8(buffer_[0]) & 0x0F;
        qsizetype length = quint8(buffer_[1]) & 0x7F;
        qsizetype header = 2;
        if (length == 126) {
            if (buffer_.size() < 4) {
                return;
            }
            length = (qsizetype(quint8(buffer_[2])) << 8) | quint8(buffer_[3]);
            header = 4;
        }
        if (buffer_.size() < header + length) {
            return;
        }
        const QByteArray payload = buffer_.mid(header, length);
        buffer_.remove(0, header + length);
        // Text frames are kept, pongs counted, and a close frame's first two bytes read as a
        // big-endian status code; other opcodes are dropped.
        if (opcode == 0x1) {
            texts_.push_back(payload);
        } else if (opcode == 0xA) {
            ++pongs_;
        } else if (opcode == 0x8 && payload.size() >= 2) {
            closeCode_ = (quint8(payload[0]) << 8) | quint8(payload[1]);
        }
    }
}

void RawWebSocket::stopReading()
{
    // Removes every signal connection so read is no longer called, then shrinks the receive
    // buffers so unread data piles up towards the server.
    socket_.disconnect();
    socket_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    socket_.setReadBufferSize(1);
}

bool RawWebSocket::waitClosed()
{
    return QTest::qWaitFor([this] { return socket_.state() == QAbstractSocket::UnconnectedState; }, patienceMs);
}

bool RawWebSocket::waitForText(const QByteArray& text)
{
    // Matches a substring of any text collected so far, including messages received before the
    // call.
    const auto seen = [&] {
        return std::any_of(texts_.begin(), texts_.end(), [&](const QByteArray& t) { return t.contains(text); });
    };
    (void)QTest::qWaitFor([&] { return seen() || socket_.state() == QAbstractSocket::UnconnectedState; }, patienceMs);
    return seen();
}

LiveClient::LiveClient(ServiceEndpoint& service, const std::optional<QString>& token) : service_(service), token_(token)
{
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
        // Parsing with exceptions off stores invalid JSON as a discarded value; waitFor and ofType
        // skip it because it is not an object.
        messages_.push_back(nlohmann::json::parse(text.toStdString(), nullptr, false));
    });
    QObject::connect(&socket_, &QWebSocket::disconnected, [this] { closed_ = true; });
    QObject::connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                     [this](QAbstractSocket::SocketError) { failed_ = true; });
}

LiveClient::~LiveClient()
{
    // Signals are cut first so abort does not run the disconnected or error handlers during
    // destruction.
    socket_.disconnect();
    socket_.abort();
}

bool LiveClient::open()
{
    QUrl url = service_.url(QStringLiteral("live"));
    url.setScheme(QStringLiteral("ws"));
    QNetworkRequest request(url);
    if (token_) {
        request.setRawHeader("Authorization", "Bearer " + token_->toUtf8());
    }
    socket_.open(request);
    (void)QTest::qWaitFor([&] { return failed_ || closed_ || socket_.state() == QAbstractSocket::ConnectedState; },
                          patienceMs);
    return socket_.state() == QAbstractSocket::ConnectedState;
}

void LiveClient::sendText(const QByteArray& text)
{
    socket_.sendTextMessage(QString::fromUtf8(text));
}

void LiveClient::sendStart(const std::vector<std::string>& targets, const char* mode)
{
    sendText(QByteArray::fromStdString(
        nlohmann::json{{"type", "start"}, {"targets", targets}, {"translationMode", mode}}.dump()));
}

void LiveClient::sendFrames(int count, qsizetype bytes)
{
    for (int i = 0; i < count; ++i) {
        socket_.sendBinaryMessage(QByteArray(bytes, '\0'));
    }
}

void LiveClient::sendAudio(const QByteArray& audio)
{
    // 3200 bytes are 1600 16-bit samples, or 100 ms at 16 kHz; the last chunk may be shorter.
    for (qsizetype at = 0; at < audio.size(); at += 3200) {
        socket_.sendBinaryMessage(audio.mid(at, 3200));
    }
}

// Returns the first message of that type ever received, not only one arriving after the call.
std::optional<nlohmann::json> LiveClient::waitFor(const std::string& type)
{
    auto find = [this, &type]() -> std::optional<nlohmann::json> {
        for (const nlohmann::json& message : messages_) {
            if (message.is_object() && message.value("type", "") == type) {
                return message;
            }
        }
        return std::nullopt;
    };
    (void)QTest::qWaitFor([&] { return find().has_value() || closed_; }, patienceMs);
    return find();
}

bool LiveClient::waitClosed()
{
    return QTest::qWaitFor([this] { return closed_; }, patienceMs);
}

std::vector<nlohmann::json> LiveClient::ofType(const std::string& type) const
{
    std::vector<nlohmann::json> found;
    // Keeps every matching message in arrival order.
    for (const nlohmann::json& message : messages_) {
        if (message.is_object() && message.value("type", "") == type) {
            found.push_back(message);
        }
    }
    return found;
}

bool LiveClient::isOpen() const
{
    return socket_.state() == QAbstractSocket::ConnectedState;
}

} // namespace vexa::service::test
