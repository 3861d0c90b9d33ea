#pragma once

#include "support/AsyncCondition.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace vexa {

// The only buffer between the audio capture and the sender: at most `capacity` frames wait to be
// sent. One producer (the capture's own thread) pushes; one consumer (the sender, on the GUI thread)
// takes. A full queue refuses the new frame and keeps the older ones, so a connection that cannot
// keep up ends the session instead of piling up delay and memory.
//
// Created on the GUI thread and shared by both ends; it may be released on either.
class AudioFrameQueue {
public:
    // Three seconds of 100-millisecond frames.
    static constexpr qsizetype defaultCapacity = 30;

    enum class Push { accepted, full, finished };

    static std::shared_ptr<AudioFrameQueue> create(qsizetype capacity = defaultCapacity);
    ~AudioFrameQueue();
    AudioFrameQueue(const AudioFrameQueue&) = delete;
    AudioFrameQueue& operator=(const AudioFrameQueue&) = delete;

    // Any thread. A frame pushed after finish() is discarded.
    Push push(QByteArray frame);
    // Ends the producer side; the consumer still takes what is queued.
    void finish();
    // GUI thread: the next frame, or none once finished and drained.
    QCoro::Task<std::optional<QByteArray>> next();

    qsizetype capacity() const { return capacity_; }

private:
    explicit AudioFrameQueue(qsizetype capacity);

    const qsizetype capacity_;
    // Owned; released with deleteLater because the last holder may be the capture thread.
    AsyncCondition* available_;
    std::mutex mutex_;
    std::deque<QByteArray> frames_;
    bool finished_ = false;
};

} // namespace vexa
