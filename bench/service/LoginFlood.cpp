/*
 * Sends a wrong-password login request to the local service on each timer tick. Every attempt uses
 * its own `QTcpSocket`, which is a child of this object. A socket's "finished" property marks the
 * point where it has been tallied. `inFlight` and `stop` find the pending sockets by looking
 * through the children, so no separate list is kept.
 */
#include "LoginFlood.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace vexa::bench {

LoginFlood::LoginFlood(quint16 port, int perSecond, QObject* parent)
    : QObject(parent), port_(port), timer_(new QTimer(this))
{
    timer_->setTimerType(Qt::PreciseTimer);
    // The interval is whole milliseconds. For example, 300 per second gives 1000/300 = 3 ms, which
    // is about 333 attempts a second. A rate of 0 or less is treated as 1.
    timer_->setInterval(1000 / std::max(1, perSecond));
    connect(timer_, &QTimer::timeout, this, &LoginFlood::attempt);
}

LoginFlood::~LoginFlood()
{
    // Attempts still pending when this object is destroyed are counted as unanswered before the
    // child sockets go.
    stop();
}

void LoginFlood::start()
{
    timer_->start();
}

void LoginFlood::pause()
{
    timer_->stop();
}

int LoginFlood::inFlight() const
{
    // A finished socket can still be a child until `deleteLater` runs, so the property, not the
    // number of children, decides what is in flight.
    const auto sockets = findChildren<QTcpSocket*>();
    return int(std::count_if(sockets.begin(), sockets.end(),
                             [](const QTcpSocket* socket) { return !socket->property("finished").toBool(); }));
}

void LoginFlood::stop()
{
    timer_->stop();
    for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        if (!socket->property("finished").toBool()) {
            socket->setProperty("finished", true);
            // This removes the `finish` connections before `abort`, so an aborted attempt is
            // counted as unanswered, never as an answer with status 0.
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            ++unanswered_;
        }
    }
}

void LoginFlood::attempt()
{
    // Each attempt gets a different user name, derived from `sent_`.
    const QByteArray body = R"({"username":"guess-)" + QByteArray::number(sent_) + R"(","password":"wrong"})";
    const QByteArray request = "POST /vexa/api/subtitle/account/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Content-Type: application/json\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ++sent_;
    auto* socket = new QTcpSocket(this);
    const auto sentAt = std::chrono::steady_clock::now();
    connect(socket, &QTcpSocket::connected, socket, [socket, request] { socket->write(request); });
    // The service answers and closes: the status line is all that is needed.
    const auto finish = [this, socket, sentAt] {
        // One socket can emit both `errorOccurred` and `disconnected`. The property makes sure
        // each attempt is tallied only once.
        if (socket->property("finished").toBool()) {
            return;
        }
        socket->setProperty("finished", true);
        const QByteArray answer = socket->readAll();
        // The code reads 3 characters after "HTTP/1.1 ". An attempt refused at connect, or closed
        // before any status line, is counted as 0.
        const int status = answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
        ++statuses_[status];
        answerMs_.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sentAt).count());
        socket->deleteLater();
    };
    connect(socket, &QTcpSocket::disconnected, this, finish);
    connect(socket, &QTcpSocket::errorOccurred, this, finish);
    socket->connectToHost(QHostAddress::LocalHost, port_);
}

} // namespace vexa::bench
