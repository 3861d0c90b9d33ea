/*
 * Answers each caption translation request at once when the target is the spoken language or not
 * supported, and otherwise queues it for Apertium pipelines. Those pipelines are created only when
 * an Apertium program is set and the spoken language is English. translate() either merges a
 * request into a waiting job for the same receiver, line and target, or appends it and calls
 * startNext(). startNext() hands queued jobs to idle pipelines, and each pipeline's completion
 * callback reports the result and calls startNext() again, so the queue drains without a timer.
 */
#include "CaptionTranslator.h"

#include "ApertiumPipeline.h"

#include <algorithm>

namespace vexa::service {

namespace {

// The one pair the service installs; others would need their Debian package and a test.
const QString spanishPair = QStringLiteral("eng-spa");

} // namespace

CaptionTranslator::CaptionTranslator(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings))
{
    // With no program, or a spoken language other than English, pipelines_ stays empty, which
    // makes usesApertium() false for every target.
    if (settings_.apertiumProgram.isEmpty() || settings_.spokenLanguage != QStringLiteral("en")) {
        return;
    }
    const QString command = ApertiumPipeline::command(settings_.apertiumProgram, spanishPair);
    // A pipelines setting of zero or below still starts one pipeline.
    for (int i = 0; i < std::max(1, settings_.pipelines); ++i) {
        pipelines_.push_back(new ApertiumPipeline(command, settings_.timeout, this));
    }
}

CaptionTranslator::~CaptionTranslator() = default;

bool CaptionTranslator::usesApertium(const QString& target) const
{
    return !pipelines_.empty() && target == QStringLiteral("es");
}

bool CaptionTranslator::supports(const QString& target) const
{
    return target == settings_.spokenLanguage || usesApertium(target);
}

int CaptionTranslator::pending() const
{
    const auto busy = std::count_if(pipelines_.begin(), pipelines_.end(), [](auto* p) { return !p->idle(); });
    return int(queue_.size() + std::size_t(busy));
}

void CaptionTranslator::translate(const QString& text, const QString& target, QObject* receiver, std::int64_t line,
                                  Done done)
{
    if (target == settings_.spokenLanguage) {
        done({Result::Kind::translated, text});
        return;
    }
    if (!usesApertium(target)) {
        done({Result::Kind::failed, {}});
        return;
    }
    // The match uses the raw owner pointer, not the QPointer, so it still finds a job whose
    // receiver has since been destroyed.
    const auto waiting = std::find_if(queue_.begin(), queue_.end(), [&](const Job& job) {
        return job.owner == receiver && job.line == line && job.target == target;
    });
    if (waiting != queue_.end()) {
        // The newer revision keeps the older one's place, so a line revised often is not pushed back.
        Done replaced = std::exchange(waiting->done, std::move(done));
        waiting->text = text;
        // The displaced callback is told it was superseded only while its receiver still exists.
        if (waiting->receiver) {
            replaced({Result::Kind::superseded, {}});
        }
        return;
    }
    queue_.push_back(Job{text, target, receiver, receiver, line, std::move(done)});
    startNext();
}

void CaptionTranslator::startNext()
{
    for (ApertiumPipeline* pipeline : pipelines_) {
        while (pipeline->idle() && !queue_.empty()) {
            Job job = std::move(queue_.front());
            queue_.pop_front();
            // A job whose receiver was destroyed while it waited is dropped without calling done,
            // and the same pipeline takes the next job.
            if (!job.receiver) {
                continue;
            }
            pipeline->translate(job.text, [this, receiver = job.receiver, done = std::move(job.done)](
                                              std::optional<QString> translation) {
                // The receiver may be destroyed while the pipeline runs, so it is checked again
                // before reporting.
                if (receiver) {
                    done(translation ? Result{Result::Kind::translated, *translation}
                                     : Result{Result::Kind::failed, {}});
                }
                // The pipeline that just answered is free again, so the queue is offered to every
                // idle pipeline once more.
                startNext();
            });
        }
    }
}

} // namespace vexa::service
