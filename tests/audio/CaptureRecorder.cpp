/*
 * Records every frame and failure a capture reports by installing its onPCM and onFailure
 * callbacks. Those callbacks run on the capture's thread and append under lock_, while the test
 * thread reads copies. Each frame carries its uptime and whether stop() had already begun, so the
 * flush at stop can be left out. The wait helpers poll with QTest::qWaitFor for up to 20 s,
 * processing events meanwhile. attach must come first, since start and stop go through capture_.
 */
#include "CaptureRecorder.h"

#include "PulseTestSupport.h"
#include "audio/AudioPeakWindow.h"
#include "support/RunTask.h"

#include <QThread>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace vexa::test {

void CaptureRecorder::attach(AudioCapture& capture)
{
    capture_ = &capture;
    // The callbacks hold this, so the recorder must outlive any call the capture makes to them.
    capture.onPCM = [this](const QByteArray& frame) {
        std::lock_guard guard(lock_);
        // The flag is sticky: one callback off the capture thread keeps it true.
        wrongThread_ = wrongThread_ || QThread::currentThread() != capture_->captureThread();
        // stopping_ is read under the same lock as it is set, so every frame delivered after
        // stop() begins is tagged, even one cut before.
        frames_.push_back({systemUptime(), frame, stopping_});
    };
    capture.onFailure = [this](const Failure& failure) {
        std::lock_guard guard(lock_);
        wrongThread_ = wrongThread_ || QThread::currentThread() != capture_->captureThread();
        failures_.push_back(failure);
    };
}

void CaptureRecorder::start()
{
    runTask(capture_->start());
}

void CaptureRecorder::stop()
{
    {
        std::lock_guard guard(lock_);
        // Set before the stop runs so that its flush is tagged; the lock is released first so the
        // callbacks can take it during the stop.
        stopping_ = true;
    }
    runTask(capture_->stop());
}

std::vector<CaptureRecorder::Frame> CaptureRecorder::frames() const
{
    std::lock_guard guard(lock_);
    return frames_;
}

std::vector<CaptureRecorder::Failure> CaptureRecorder::failures() const
{
    std::lock_guard guard(lock_);
    return failures_;
}

bool CaptureRecorder::wrongThread() const
{
    std::lock_guard guard(lock_);
    return wrongThread_;
}

bool CaptureRecorder::waitForFrames(std::size_t count)
{
    return QTest::qWaitFor([&] { return frameCount() >= count; }, 20000);
}

std::size_t CaptureRecorder::waitForAudio()
{
    // Searches from the first frame for one whose level exceeds 0.05.
    const auto index = waitForFrame(0, [](const QByteArray& frame) { return AudioPeakWindow::level(frame) > 0.05; });
    EXPECT_TRUE(index) << "no audio arrived";
    // With no match the test is marked failed, and the index returned is one past the frames so
    // far.
    return index.value_or(frameCount());
}

std::optional<std::size_t> CaptureRecorder::waitForFrame(std::size_t first,
                                                         const std::function<bool(const QByteArray&)>& matches)
{
    std::optional<std::size_t> found;
    // found alone tells the outcome; it stays empty on timeout.
    [[maybe_unused]] const bool matched = QTest::qWaitFor(
        [&] {
            // Every poll copies the whole list, since the capture thread keeps appending.
            const auto all = frames();
            for (std::size_t index = first; index < all.size(); ++index) {
                if (matches(all[index].bytes)) {
                    found = index;
                    return true;
                }
            }
            return false;
        },
        20000);
    return found;
}

std::size_t CaptureRecorder::framesMatching(std::size_t first,
                                            const std::function<bool(const QByteArray&)>& matches) const
{
    const auto all = frames();
    std::size_t count = 0;
    for (std::size_t index = first; index < all.size(); ++index) {
        count += matches(all[index].bytes) ? 1 : 0;
    }
    return count;
}

bool CaptureRecorder::waitForFailure()
{
    return QTest::qWaitFor([&] { return !failures().empty(); }, 20000);
}

std::vector<QByteArray> CaptureRecorder::pacedAfter(std::size_t first, std::size_t skip) const
{
    std::vector<QByteArray> result;
    const auto all = frames();
    // If first + skip is past the end, the result is empty.
    for (std::size_t index = first + skip; index < all.size(); ++index) {
        if (!all[index].duringStop) {
            result.push_back(all[index].bytes);
        }
    }
    return result;
}

std::vector<std::int16_t> CaptureRecorder::pacedSamples() const
{
    std::vector<QByteArray> paced;
    for (const Frame& frame : frames()) {
        if (!frame.duringStop) {
            paced.push_back(frame.bytes);
        }
    }
    return samplesOf(paced);
}

} // namespace vexa::test
