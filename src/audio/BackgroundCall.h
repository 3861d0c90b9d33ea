#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace vexa {

// Runs `work` on a thread of `pool` and hands its result to whoever awaits the future (a coroutine on
// the GUI thread co_awaits it and keeps its event loop running meanwhile). `work` must not throw; it
// must not touch state of the awaiting thread, since that may be gone by the time it finishes.
template <typename Result> QFuture<Result> runInBackground(QThreadPool& pool, std::function<Result()> work)
{
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    pool.start([promise, work = std::move(work)] {
        promise->start();
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

} // namespace vexa
