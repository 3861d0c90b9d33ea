#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace vexa::service {

class ApertiumPipeline;

// Translates caption lines for every live session of the service: the spoken language into itself
// unchanged, English into Spanish with Apertium pipelines that stay running (ApertiumPipeline), and
// any other target not at all. Lines wait in one queue for a free pipeline; while a line waits, a
// newer revision of the same line for the same session and target takes its place, so a speaker
// who revises faster than Apertium translates costs one translation per line, not one per revision.
class CaptionTranslator : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultTimeout{15'000};
    static constexpr int defaultPipelines = 2;

    struct Settings {
        QString spokenLanguage = QStringLiteral("en");
        // The apertium program (a path or a name looked up in PATH); empty: no Apertium.
        QString apertiumProgram = QStringLiteral("apertium");
        std::chrono::milliseconds timeout = defaultTimeout;
        // Apertium pipelines running side by side.
        int pipelines = defaultPipelines;
    };

    struct Result {
        enum class Kind {
            translated,
            failed,
            // A newer revision of the line took this one's place in the queue.
            superseded,
        };
        Kind kind;
        QString text;
    };
    using Done = std::function<void(Result)>;

    explicit CaptionTranslator(Settings settings, QObject* parent = nullptr);
    ~CaptionTranslator() override;

    // Whether `target` can be translated to at all (identity or the Apertium pair).
    bool supports(const QString& target) const;
    // Translates one revision of line `line` of `receiver`'s session. Calls `done` once with the
    // result, unless `receiver` is gone by then. Identity and refused targets answer at once.
    void translate(const QString& text, const QString& target, QObject* receiver, std::int64_t line, Done done);

    // Lines waiting or being translated.
    int pending() const;

private:
    struct Job {
        QString text;
        QString target;
        QPointer<QObject> receiver;
        const QObject* owner;
        std::int64_t line;
        Done done;
    };

    bool usesApertium(const QString& target) const;
    void startNext();

    Settings settings_;
    std::deque<Job> queue_;
    std::vector<ApertiumPipeline*> pipelines_;
};

} // namespace vexa::service
