#pragma once

#include "audio/AudioCapture.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vexa::test {

// Collects what a capture hands out, from its capture thread, with the uptime of every frame.
class CaptureRecorder {
public:
    using Failure = AudioCapture::Failure;

    struct Frame {
        double at;
        QByteArray bytes;
        bool duringStop;
    };

    void attach(AudioCapture& capture);

    void start();
    void stop();

    std::vector<Frame> frames() const;
    std::vector<Failure> failures() const;
    std::size_t frameCount() const { return frames().size(); }
    bool wrongThread() const;
    bool waitForFrames(std::size_t count);
    // The null sinks of the test server start delivering a moment after a stream connects; this waits
    // for the first frame that carries the played signal and returns its index.
    std::size_t waitForAudio();
    // Waits for the first frame from index `first` on that `matches` and returns its index; nothing if
    // none came in time.
    std::optional<std::size_t> waitForFrame(std::size_t first, const std::function<bool(const QByteArray&)>& matches);
    // How many frames from index `first` on match.
    std::size_t framesMatching(std::size_t first, const std::function<bool(const QByteArray&)>& matches) const;
    bool waitForFailure();

    // The paced frames (not the flush at stop) from `skip` frames after frame `first` on: the first
    // frames after the signal arrived may still carry the start of the stream.
    std::vector<QByteArray> pacedAfter(std::size_t first, std::size_t skip) const;
    // The samples of every paced frame (not the flush at stop), in order.
    std::vector<std::int16_t> pacedSamples() const;

private:
    mutable std::mutex lock_;
    AudioCapture* capture_ = nullptr;
    std::vector<Frame> frames_;
    std::vector<Failure> failures_;
    bool stopping_ = false;
    bool wrongThread_ = false;
};

} // namespace vexa::test
