#pragma once

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace vexa {

// The one way this code runs work off the GUI thread: `work` runs on a thread of `pool`, and a
// coroutine on the GUI thread co_awaits the returned future, keeping its event loop running
// meanwhile. The result, or what `work` throws, reaches the awaiting coroutine. `work` must not touch
// state of the awaiting thread unless the awaiting coroutine is certain to outlive it.
template <typename Work>
QFuture<std::invoke_result_t<Work&>> runInBackground(QThreadPool& pool, Work work)
{
    using Result = std::invoke_result_t<Work&>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    pool.start([promise, work = std::move(work)]() mutable {
        promise->start();
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
            } else {
                promise->addResult(work());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// The same on the application's shared pool.
template <typename Work> QFuture<std::invoke_result_t<Work&>> runInBackground(Work work)
{
    return runInBackground(*QThreadPool::globalInstance(), std::move(work));
}

} // namespace vexa
