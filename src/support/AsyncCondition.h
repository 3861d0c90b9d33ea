#pragma once

#include <QObject>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace vexa {

// Something a coroutine on the GUI thread can wait for: `co_await condition.wait()` suspends until
// the next notifyAll() (result true) or until the optional time limit passes (result false).
//
// Why not await a Qt signal directly: a signal emitted twice before its queued delivery reaches a
// disconnected awaiter twice, and the second delivery would resume a coroutine that has moved on.
// Here every waiter is resumed exactly once. Resumptions are posted to the event loop with this
// object as their context, so they never run inside the notifier's call stack, and a condition that
// is destroyed takes its pending resumptions with it.
class AsyncCondition : public QObject {
public:
    explicit AsyncCondition(QObject* parent = nullptr);
    ~AsyncCondition() override;

    class Awaiter;
    Awaiter wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // GUI thread only; from another thread use notifyAllQueued().
    void notifyAll();
    // Safe from any thread while this object exists.
    void notifyAllQueued();

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        bool finished = false;
        bool notified = false;
        QTimer* timer = nullptr;
    };

    void add(const std::shared_ptr<Waiter>& waiter, std::optional<std::chrono::milliseconds> timeout);
    void finish(const std::shared_ptr<Waiter>& waiter, bool notified);

    std::vector<std::shared_ptr<Waiter>> waiters_;

public:
    class Awaiter {
    public:
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            waiter_->handle = handle;
            condition_->add(waiter_, timeout_);
        }
        // True when notified, false when the time limit passed first.
        bool await_resume() const noexcept { return waiter_->notified; }

    private:
        friend class AsyncCondition;
        Awaiter(AsyncCondition* condition, std::optional<std::chrono::milliseconds> timeout)
            : condition_(condition), timeout_(timeout), waiter_(std::make_shared<Waiter>())
        {
        }

        AsyncCondition* condition_;
        std::optional<std::chrono::milliseconds> timeout_;
        std::shared_ptr<Waiter> waiter_;
    };
};

} // namespace vexa
