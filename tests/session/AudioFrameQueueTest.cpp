/*
 * Tests AudioFrameQueue, a bounded queue filled by push and drained through next(), a coroutine
 * task that gives the oldest frame, or nullopt once the queue is finished and empty. push reports
 * accepted, full or finished, and a full queue refuses the new frame instead of dropping old ones.
 * runTask drives a task to its result.
 */
#include "session/AudioFrameQueue.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <thread>

namespace vexa {
namespace {

using test::runTask;

QByteArray frame(int index)
{
    // Each frame is filled with its own index byte, so frames with different indices below 256
    // compare unequal.
    return QByteArray(3200, char(index));
}

TEST(AudioFrameQueue, RefusesFramesBeyondItsCapacityAndKeepsTheOldest)
{
    auto queue = AudioFrameQueue::create();
    ASSERT_EQ(queue->capacity(), 30);
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(queue->push(frame(i)), AudioFrameQueue::Push::accepted) << i;
    }
    // The 31st frame is refused, and frame 0 is still the first out.
    EXPECT_EQ(queue->push(frame(30)), AudioFrameQueue::Push::full);
    EXPECT_EQ(runTask(queue->next()), frame(0));
    // Taking one makes room for exactly one more.
    EXPECT_EQ(queue->push(frame(31)), AudioFrameQueue::Push::accepted);
    EXPECT_EQ(queue->push(frame(32)), AudioFrameQueue::Push::full);
    for (int i = 1; i < 30; ++i) {
        EXPECT_EQ(runTask(queue->next()), frame(i));
    }
    EXPECT_EQ(runTask(queue->next()), frame(31));
}

TEST(AudioFrameQueue, FinishLetsTheConsumerDrainThenEnds)
{
    auto queue = AudioFrameQueue::create();
    queue->push(frame(1));
    queue->push(frame(2));
    queue->finish();
    // finish refuses further pushes but keeps what is already queued.
    EXPECT_EQ(queue->push(frame(3)), AudioFrameQueue::Push::finished);
    EXPECT_EQ(runTask(queue->next()), frame(1));
    EXPECT_EQ(runTask(queue->next()), frame(2));
    EXPECT_EQ(runTask(queue->next()), std::nullopt);
}

TEST(AudioFrameQueue, AWaitingConsumerReceivesFramesPushedFromAnotherThreadInOrder)
{
    auto queue = AudioFrameQueue::create();
    constexpr int count = 200;
    // The thread holds its own copy of the shared pointer; with 200 frames against a capacity of
    // 30, the producer must retry whenever the queue is full.
    std::thread producer([queue] {
        for (int i = 0; i < count; ++i) {
            while (queue->push(frame(i)) == AudioFrameQueue::Push::full) {
                std::this_thread::yield();
            }
        }
        queue->finish();
    });
    std::vector<QByteArray> received;
    // The consumer awaits next() until finish gives nullopt, so runTask returns only after the
    // producer has finished.
    runTask([](std::shared_ptr<AudioFrameQueue> q, std::vector<QByteArray>* out) -> QCoro::Task<> {
        while (auto next = co_await q->next()) {
            out->push_back(*next);
        }
    }(queue, &received));
    producer.join();
    ASSERT_EQ(received.size(), size_t(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(received[size_t(i)], frame(i));
    }
}

} // namespace
} // namespace vexa
