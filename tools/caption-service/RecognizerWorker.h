#pragma once

#include "SpeechRecognizer.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QThreadPool;

namespace vexa::service {

// One live session's recogniser, made and run on a pool of threads that all sessions share, so
// that loading a model or decoding audio never holds up the thread that serves every session's
// messages. A session's work runs one piece at a time, in the order it was asked for; the answers
// come back, in that order, on the thread that made the worker. Nothing comes back once the worker
// is gone; the recogniser is then freed on the pool as well. Without a pool the work runs in place
// (for a recogniser that costs next to nothing, where a hop to another thread would only add its
// wake-up time), and the answers still come back through the event loop.
class RecognizerWorker : public QObject {
    Q_OBJECT

public:
    using Factory = std::function<std::unique_ptr<SpeechRecognizer>()>;

    struct Handlers {
        // The recogniser is ready.
        std::function<void()> started;
        // The factory threw ServiceError (its message); nothing more comes back.
        std::function<void(const QString& reason)> failed;
        // What accept() or, with `last`, finish() gave.
        std::function<void(const std::vector<TranscriptUpdate>& updates, bool last)> updates;
    };

    // Starts making the recogniser with `factory` (which must be safe to call on any thread).
    RecognizerWorker(QThreadPool* pool, Factory factory, Handlers handlers, QObject* parent = nullptr);
    ~RecognizerWorker() override;

    void accept(std::vector<std::int16_t> samples);
    void finish();

private:
    struct Shared;

    void enqueue(std::function<void(Shared&)> task);
    static void drain(const std::shared_ptr<Shared>& shared, QThreadPool& pool);
    // Runs `call` on the owner's thread, if the owner is still there.
    static void deliver(Shared& shared, std::function<void(RecognizerWorker&)> call);

    QThreadPool* pool_;
    Handlers handlers_;
    std::shared_ptr<Shared> shared_;
};

} // namespace vexa::service
