#pragma once

#include <QObject>

#include <chrono>
#include <map>
#include <vector>

class QTcpSocket;
class QTimer;

namespace vexa::bench {

// Wrong-password logins at a steady rate, as someone guessing passwords would send them: each on a
// connection of its own, none waiting for the one before, every attempt under a different user name
// (so only the limit per address can refuse them). Tallies the HTTP status of each answer and how
// long it took.
class LoginFlood : public QObject {
    Q_OBJECT

public:
    LoginFlood(quint16 port, int perSecond, QObject* parent = nullptr);
    ~LoginFlood() override;

    void start();
    // Stops sending; attempts under way go on.
    void pause();
    // Stops sending; attempts still unanswered are dropped and counted as such.
    void stop();

    int sent() const { return sent_; }
    int inFlight() const;
    int unanswered() const { return unanswered_; }
    // Answers by HTTP status (0: the connection closed without one).
    const std::map<int, int>& statuses() const { return statuses_; }
    const std::vector<double>& answerMs() const { return answerMs_; }

private:
    void attempt();

    quint16 port_;
    QTimer* timer_;
    int sent_ = 0;
    int unanswered_ = 0;
    std::map<int, int> statuses_;
    std::vector<double> answerMs_;
};

} // namespace vexa::bench
