#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>

#include <chrono>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;
class QTimer;

namespace vexa::service {

// The service's listening socket, made to outlast running out of file descriptors. When accept()
// fails for want of a descriptor the kernel's backlog would fill and stay full; instead, a
// descriptor held in reserve is given up for a moment to take each waiting client, tell it the
// service is busy and let it go, and accepting resumes as soon as a connection of ours ends (or
// after a short back-off). No peer address may hold more than `connectionsPerPeer` connections at
// once: those beyond get the busy answer too, so one client cannot take every descriptor.
class ConnectionListener : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds firstRetry{50};
    static constexpr std::chrono::milliseconds lastRetry{1'000};

    // `busyAnswer` is written, whole, to every client turned away.
    ConnectionListener(int connectionsPerPeer, QByteArray busyAnswer, QObject* parent = nullptr);
    ~ConnectionListener() override;

    // False (with errorString()) when the address cannot be bound.
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const;
    quint16 port() const;
    QHostAddress address() const;
    // Stops listening; connections already taken are left alone.
    void close();
    // Connections taken that have not been handed over elsewhere (their parent is still this).
    QList<QTcpSocket*> connections() const;

Q_SIGNALS:
    // A new client within its peer's limit; the socket's parent is this listener until the
    // receiver gives it another.
    void accepted(QTcpSocket* socket);

private:
    void takePending();
    void outOfDescriptors();
    void resume();
    void turnAwayWaitingClients();
    void released(const QHostAddress& peer);
    void openReserve();

    QTcpServer* server_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* retry_;
    int connectionsPerPeer_;
    QByteArray busyAnswer_;
    QHash<QHostAddress, int> connectionsByPeer_;
    std::chrono::milliseconds nextRetry_ = firstRetry;
    int reserve_ = -1;
};

} // namespace vexa::service
