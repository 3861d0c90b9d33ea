#pragma once

#include <QObject>

namespace vexa {

// Cancellation of one asynchronous update operation. The owner calls `cancel()`; a running transfer
// listens to `cancelled` and stops at once, and the operation's own loop ends with `UpdateCancelled`
// at its next check.
class UpdateCancellation : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Idempotent; `cancelled` is emitted on the first call only.
    void cancel();
    bool isCancelled() const { return cancelled_; }
    // Throws `UpdateCancelled` once cancelled.
    void check() const;

Q_SIGNALS:
    void cancelled();

private:
    bool cancelled_ = false;
};

} // namespace vexa
