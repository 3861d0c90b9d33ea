/*
 * Keeps the coroutines waiting on this condition. wait() returns an Awaiter that registers itself
 * through add() once suspended. finish(), called from notifyAll() or from a waiter's timer,
 * completes each waiter, removes it from the list and posts its resumption to the event loop.
 */
#include "support/AsyncCondition.h"

#include <QTimer>

#include <algorithm>

namespace vexa {

AsyncCondition::AsyncCondition(QObject* parent) : QObject(parent) {}

AsyncCondition::~AsyncCondition() = default;

AsyncCondition::Awaiter AsyncCondition::wait(std::optional<std::chrono::milliseconds> timeout)
{
    return Awaiter(this, timeout);
}

void AsyncCondition::add(const std::shared_ptr<Waiter>& waiter, std::optional<std::chrono::milliseconds> timeout)
{
    waiters_.push_back(waiter);
    if (timeout) {
        waiter->timer = new QTimer(this);
        waiter->timer->setSingleShot(true);
        // The timer is a child of this object, and its lambda holds the waiter by shared pointer,
        // so the waiter outlives its removal from waiters_.
        connect(waiter->timer, &QTimer::timeout, this, [this, waiter] { finish(waiter, false); });
        waiter->timer->start(*timeout);
    }
}

void AsyncCondition::finish(const std::shared_ptr<Waiter>& waiter, bool notified)
{
    // A waiter can be finished twice, once by its timer firing and once by a notify. Only the
    // first call counts.
    if (waiter->finished) {
        return;
    }
    waiter->finished = true;
    waiter->notified = notified;
    if (waiter->timer) {
        waiter->timer->stop();
        waiter->timer->deleteLater();
        waiter->timer = nullptr;
    }
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
    QMetaObject::invokeMethod(
        this, [handle = waiter->handle] { handle.resume(); }, Qt::QueuedConnection);
}

void AsyncCondition::notifyAll()
{
    // Iterates over a copy because finish() erases from waiters_.
    const auto waiting = waiters_;
    for (const auto& waiter : waiting) {
        finish(waiter, true);
    }
}

void AsyncCondition::notifyAllQueued()
{
    QMetaObject::invokeMethod(this, &AsyncCondition::notifyAll, Qt::QueuedConnection);
}

} // namespace vexa
