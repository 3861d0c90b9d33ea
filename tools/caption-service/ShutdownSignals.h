#pragma once

#include <QObject>

class QSocketNotifier;

namespace vexa::service {

// Turns SIGTERM and SIGINT into a Qt signal on the thread that made this object, so that the
// service can end its sessions in order instead of dying mid-sentence. The handler only writes the
// signal's number to a socket pair; everything else happens in the event loop. One per process.
class ShutdownSignals : public QObject {
    Q_OBJECT

public:
    explicit ShutdownSignals(QObject* parent = nullptr);
    ~ShutdownSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    QSocketNotifier* notifier_;
};

} // namespace vexa::service
