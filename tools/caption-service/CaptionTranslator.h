#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace vexa::service {

// Translates caption lines for every live session of the service: the spoken language into itself
// unchanged, English into Spanish with Apertium ("apertium -u eng-spa", run as a child process with
// that fixed argument list — the text travels on its standard input, never on a command line), and
// any other target not at all. Apertium runs are queued so that a burst of revisions cannot start
// an unbounded number of processes.
class CaptionTranslator : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultTimeout{15'000};
    static constexpr int defaultMaximumProcesses = 4;
    // A translation longer than this is not a caption line; treat it as a failure.
    static constexpr qsizetype maximumOutputBytes = 64 * 1024;

    struct Settings {
        QString spokenLanguage = QStringLiteral("en");
        // The apertium program (a path or a name looked up in PATH); empty: no Apertium.
        QString apertiumProgram = QStringLiteral("apertium");
        std::chrono::milliseconds timeout = defaultTimeout;
        int maximumProcesses = defaultMaximumProcesses;
    };

    // The translation, or none when it failed.
    using Done = std::function<void(std::optional<QString>)>;

    explicit CaptionTranslator(Settings settings, QObject* parent = nullptr);
    ~CaptionTranslator() override;

    // Whether `target` can be translated to at all (identity or an installed Apertium pair).
    bool supports(const QString& target) const;
    // Calls `done` once with the result, unless `receiver` is gone by then. Identity and refused
    // targets answer at once; Apertium answers when its process has finished.
    void translate(const QString& text, const QString& target, QObject* receiver, Done done);

    // Jobs waiting or running.
    int pending() const { return int(queue_.size()) + running_; }

private:
    struct Job {
        QString text;
        QString pair;
        QPointer<QObject> receiver;
        Done done;
    };

    // The Apertium language pair for a target, or empty.
    QString pairFor(const QString& target) const;
    void startNext();
    void run(Job job);

    Settings settings_;
    QString apertiumPath_;
    std::deque<Job> queue_;
    int running_ = 0;
};

} // namespace vexa::service
