#include "RecognizerWorker.h"

#include "ServiceError.h"

#include <QThreadPool>

#include <deque>
#include <mutex>

namespace vexa::service {

struct RecognizerWorker::Shared {
    std::mutex mutex;
    // Guarded by the mutex.
    RecognizerWorker* owner = nullptr;
    std::deque<std::function<void(Shared&)>> tasks;
    bool draining = false;
    // Touched only by the tasks, which never run at the same time.
    std::unique_ptr<SpeechRecognizer> recognizer;
};

RecognizerWorker::RecognizerWorker(QThreadPool* pool, Factory factory, Handlers handlers, QObject* parent)
    : QObject(parent), pool_(pool), handlers_(std::move(handlers)), shared_(std::make_shared<Shared>())
{
    shared_->owner = this;
    enqueue([factory = std::move(factory)](Shared& shared) {
        try {
            shared.recognizer = factory();
        } catch (const ServiceError& error) {
            const QString reason = QString::fromUtf8(error.what());
            deliver(shared, [reason](RecognizerWorker& owner) { owner.handlers_.failed(reason); });
            return;
        }
        deliver(shared, [](RecognizerWorker& owner) { owner.handlers_.started(); });
    });
}

RecognizerWorker::~RecognizerWorker()
{
    std::lock_guard lock(shared_->mutex);
    shared_->owner = nullptr;
    if (!pool_) {
        return;
    }
    // Audio still waiting is of no use to anyone; the recogniser (a model of tens of megabytes)
    // is freed on the pool, after whatever task is running.
    shared_->tasks.clear();
    shared_->tasks.push_back([](Shared& shared) { shared.recognizer.reset(); });
    if (!shared_->draining) {
        shared_->draining = true;
        pool_->start([shared = shared_, pool = pool_] { drain(shared, *pool); });
    }
}

void RecognizerWorker::accept(std::vector<std::int16_t> samples)
{
    enqueue([samples = std::move(samples)](Shared& shared) {
        if (!shared.recognizer) {
            return;
        }
        auto updates = shared.recognizer->accept(samples);
        deliver(shared,
                [updates = std::move(updates)](RecognizerWorker& owner) { owner.handlers_.updates(updates, false); });
    });
}

void RecognizerWorker::finish()
{
    enqueue([](Shared& shared) {
        if (!shared.recognizer) {
            return;
        }
        auto updates = shared.recognizer->finish();
        deliver(shared,
                [updates = std::move(updates)](RecognizerWorker& owner) { owner.handlers_.updates(updates, true); });
    });
}

void RecognizerWorker::enqueue(std::function<void(Shared&)> task)
{
    if (!pool_) {
        task(*shared_);
        return;
    }
    std::lock_guard lock(shared_->mutex);
    shared_->tasks.push_back(std::move(task));
    if (!shared_->draining) {
        shared_->draining = true;
        pool_->start([shared = shared_, pool = pool_] { drain(shared, *pool); });
    }
}

void RecognizerWorker::drain(const std::shared_ptr<Shared>& shared, QThreadPool& pool)
{
    // A few tasks at a time, then back to the end of the pool's queue: a session whose audio comes
    // faster than it is decoded must not keep a thread from the others.
    constexpr int tasksPerTurn = 4;
    for (int turn = 0;; ++turn) {
        std::function<void(Shared&)> task;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->tasks.empty()) {
                shared->draining = false;
                return;
            }
            if (turn == tasksPerTurn) {
                pool.start([shared, &pool] { drain(shared, pool); });
                return;
            }
            task = std::move(shared->tasks.front());
            shared->tasks.pop_front();
        }
        task(*shared);
    }
}

void RecognizerWorker::deliver(Shared& shared, std::function<void(RecognizerWorker&)> call)
{
    // Posted while the owner cannot go away; a call still waiting when it does is dropped with it.
    std::lock_guard lock(shared.mutex);
    if (RecognizerWorker* owner = shared.owner) {
        QMetaObject::invokeMethod(
            owner, [owner, call = std::move(call)] { call(*owner); }, Qt::QueuedConnection);
    }
}

} // namespace vexa::service
