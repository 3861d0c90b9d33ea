#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QProcess;
class QTimer;

namespace vexa::service {

// One Apertium translation pipeline kept running between requests. Every stage runs in null-flush
// mode: a line written with a NUL after it comes out translated with a NUL after it, so the
// pipeline's start-up (most of a one-off translation's time) is paid once, not per line. The
// pipeline's shell command comes from Apertium's own mode file (`apertium-wblank-mode -z`); the text
// travels on standard input in Apertium's stream format, never on a command line. One line at a
// time; a line that fails (time limit, crash, runaway output) ends the pipeline, and the next line
// starts a new one.
class ApertiumPipeline : public QObject {
    Q_OBJECT

public:
    // A translation longer than this is not a caption line; treat it as a failure.
    static constexpr qsizetype maximumOutputBytes = 64 * 1024;

    using Done = std::function<void(std::optional<QString>)>;

    // The shell command of the language `pair` ("eng-spa") with null flush, asked of the Apertium
    // installation that `apertiumProgram` belongs to; empty when there is none.
    static QString command(const QString& apertiumProgram, const QString& pair);

    // `command` as made by command(); an empty one fails every line.
    ApertiumPipeline(QString command, std::chrono::milliseconds timeout, QObject* parent = nullptr);
    ~ApertiumPipeline() override;

    bool idle() const { return !done_; }
    // Translates one line; `done` is called exactly once, never from inside this call.
    void translate(const QString& text, Done done);

private:
    void start();
    void readOutput();
    void answer(std::optional<QString> result);
    void stop();

    QString command_;
    std::chrono::milliseconds timeout_;
    QProcess* process_ = nullptr;
    QTimer* timer_;
    QByteArray output_;
    Done done_;
};

} // namespace vexa::service
