#include "ConnectionListener.h"

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexa::service {

namespace {

// Clients turned away in one go while no descriptor is free; the rest wait for the next round.
constexpr int maximumTurnedAwayAtOnce = 256;

} // namespace

ConnectionListener::ConnectionListener(int connectionsPerPeer, QByteArray busyAnswer, QObject* parent)
    : QObject(parent), server_(new QTcpServer(this)), retry_(new QTimer(this)),
      connectionsPerPeer_(std::max(1, connectionsPerPeer)), busyAnswer_(std::move(busyAnswer))
{
    openReserve();
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, &ConnectionListener::resume);
}

ConnectionListener::~ConnectionListener()
{
    if (reserve_ >= 0) {
        ::close(reserve_);
    }
}

void ConnectionListener::openReserve()
{
    if (reserve_ < 0) {
        reserve_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
}

bool ConnectionListener::listen(const QHostAddress& address, quint16 port)
{
    if (!server_->listen(address, port)) {
        return false;
    }
    // The server only binds; connections are taken here, where a failed accept() is seen for what
    // it is rather than retried at once or left to pause the server for good.
    server_->pauseAccepting();
    notifier_ = new QSocketNotifier(server_->socketDescriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ConnectionListener::takePending);
    return true;
}

QString ConnectionListener::errorString() const
{
    return server_->errorString();
}

quint16 ConnectionListener::port() const
{
    return server_->serverPort();
}

QHostAddress ConnectionListener::address() const
{
    return server_->serverAddress();
}

void ConnectionListener::close()
{
    retry_->stop();
    delete std::exchange(notifier_, nullptr);
    server_->close();
}

void ConnectionListener::resume()
{
    retry_->stop();
    if (notifier_) {
        notifier_->setEnabled(true);
    }
}

QList<QTcpSocket*> ConnectionListener::connections() const
{
    return findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly);
}

void ConnectionListener::takePending()
{
    const int listening = int(server_->socketDescriptor());
    for (;;) {
        const int descriptor = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                outOfDescriptors();
                return;
            }
            if (errno == ECONNABORTED || errno == EINTR) {
                continue;
            }
            // EAGAIN: nobody else is waiting.
            return;
        }
        nextRetry_ = firstRetry;
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            ::close(descriptor);
            delete socket;
            continue;
        }
        const QHostAddress peer = socket->peerAddress();
        int& count = connectionsByPeer_[peer];
        if (count >= connectionsPerPeer_) {
            // What it sent is read and dropped, so that closing does not reset the connection
            // before the answer is read.
            socket->readAll();
            socket->write(busyAnswer_);
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // A client that never reads the answer is not waited for.
            QTimer::singleShot(lastRetry, socket, &QTcpSocket::abort);
            continue;
        }
        ++count;
        connect(socket, &QObject::destroyed, this, [this, peer] { released(peer); });
        Q_EMIT accepted(socket);
    }
}

void ConnectionListener::released(const QHostAddress& peer)
{
    if (const auto it = connectionsByPeer_.find(peer); it != connectionsByPeer_.end() && --*it <= 0) {
        connectionsByPeer_.erase(it);
    }
    // A descriptor is free again.
    if (retry_->isActive()) {
        resume();
    }
}

void ConnectionListener::outOfDescriptors()
{
    if (!retry_->isActive()) {
        std::fprintf(stderr, "vexa-caption-service: cannot accept connections: %s\n", std::strerror(errno));
    }
    turnAwayWaitingClients();
    // Readable as long as anyone waits: not listened to until a descriptor is free or the back-off
    // has passed.
    notifier_->setEnabled(false);
    retry_->start(nextRetry_);
    nextRetry_ = std::min(nextRetry_ * 2, lastRetry);
}

void ConnectionListener::turnAwayWaitingClients()
{
    const int listening = int(server_->socketDescriptor());
    for (int i = 0; i < maximumTurnedAwayAtOnce && reserve_ >= 0 && listening >= 0; ++i) {
        ::close(reserve_);
        reserve_ = -1;
        const int client = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client >= 0) {
            char discard[4096];
            while (::recv(client, discard, sizeof discard, MSG_DONTWAIT) > 0) {
            }
            // The answer is small enough for the socket's buffer: one non-blocking send.
            (void)::send(client, busyAnswer_.constData(), std::size_t(busyAnswer_.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
        openReserve();
        if (client < 0) {
            break;
        }
    }
}

} // namespace vexa::service
