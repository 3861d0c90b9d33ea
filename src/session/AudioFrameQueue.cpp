#include "session/AudioFrameQueue.h"

namespace vexa {

std::shared_ptr<AudioFrameQueue> AudioFrameQueue::create(qsizetype capacity)
{
    return std::shared_ptr<AudioFrameQueue>(new AudioFrameQueue(capacity));
}

AudioFrameQueue::AudioFrameQueue(qsizetype capacity) : capacity_(capacity), available_(new AsyncCondition()) {}

AudioFrameQueue::~AudioFrameQueue()
{
    available_->deleteLater();
}

AudioFrameQueue::Push AudioFrameQueue::push(QByteArray frame)
{
    {
        std::lock_guard lock(mutex_);
        if (finished_) {
            return Push::finished;
        }
        if (static_cast<qsizetype>(frames_.size()) >= capacity_) {
            return Push::full;
        }
        frames_.push_back(std::move(frame));
    }
    available_->notifyAllQueued();
    return Push::accepted;
}

void AudioFrameQueue::finish()
{
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    available_->notifyAllQueued();
}

QCoro::Task<std::optional<QByteArray>> AudioFrameQueue::next()
{
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!frames_.empty()) {
                QByteArray frame = std::move(frames_.front());
                frames_.pop_front();
                co_return frame;
            }
            if (finished_) {
                co_return std::nullopt;
            }
        }
        // A push between the check above and this wait is not lost: its notification is posted to
        // the event loop and reaches this waiter once it is registered.
        co_await available_->wait();
    }
}

} // namespace vexa
