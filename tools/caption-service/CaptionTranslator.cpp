#include "CaptionTranslator.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace vexa::service {

namespace {

// Apertium's pair names for the language codes the application uses.
QString apertiumLanguage(const QString& code)
{
    static const QHash<QString, QString> names{{QStringLiteral("en"), QStringLiteral("eng")},
                                               {QStringLiteral("es"), QStringLiteral("spa")}};
    return names.value(code);
}

} // namespace

CaptionTranslator::CaptionTranslator(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings))
{
    if (!settings_.apertiumProgram.isEmpty()) {
        apertiumPath_ = settings_.apertiumProgram.contains(QLatin1Char('/'))
                            ? settings_.apertiumProgram
                            : QStandardPaths::findExecutable(settings_.apertiumProgram);
    }
}

CaptionTranslator::~CaptionTranslator()
{
    // Translations still running have no one left to answer; end their processes with us.
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        process->disconnect();
        process->kill();
        process->waitForFinished(1000);
    }
}

QString CaptionTranslator::pairFor(const QString& target) const
{
    if (apertiumPath_.isEmpty()) {
        return {};
    }
    const QString from = apertiumLanguage(settings_.spokenLanguage);
    const QString to = apertiumLanguage(target);
    // The one pair the service installs; others would need their Debian package and a test.
    const QString pair = from + QLatin1Char('-') + to;
    return pair == QStringLiteral("eng-spa") ? pair : QString();
}

bool CaptionTranslator::supports(const QString& target) const
{
    return target == settings_.spokenLanguage || !pairFor(target).isEmpty();
}

void CaptionTranslator::translate(const QString& text, const QString& target, QObject* receiver, Done done)
{
    if (target == settings_.spokenLanguage) {
        done(text);
        return;
    }
    const QString pair = pairFor(target);
    if (pair.isEmpty()) {
        done(std::nullopt);
        return;
    }
    queue_.push_back(Job{text, pair, receiver, std::move(done)});
    startNext();
}

void CaptionTranslator::startNext()
{
    while (running_ < settings_.maximumProcesses && !queue_.empty()) {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        if (!job.receiver) {
            continue;
        }
        run(std::move(job));
    }
}

void CaptionTranslator::run(Job job)
{
    ++running_;
    auto* process = new QProcess(this);
    auto* timer = new QTimer(process);
    timer->setSingleShot(true);
    // Exactly one answer per job, whichever of finish, failure to start or time limit comes first.
    auto answered = std::make_shared<bool>(false);
    auto answer = [this, process, answered, receiver = job.receiver, done = job.done](std::optional<QString> result) {
        if (*answered) {
            return;
        }
        *answered = true;
        --running_;
        process->disconnect();
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(1000);
        }
        process->deleteLater();
        if (receiver) {
            done(std::move(result));
        }
        startNext();
    };

    connect(timer, &QTimer::timeout, this, [answer] { answer(std::nullopt); });
    connect(process, &QProcess::errorOccurred, this, [answer](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            answer(std::nullopt);
        }
    });
    connect(process, &QProcess::finished, this, [process, answer](int exitCode, QProcess::ExitStatus status) {
        const QByteArray output = process->readAllStandardOutput();
        if (status != QProcess::NormalExit || exitCode != 0 || output.size() > maximumOutputBytes) {
            answer(std::nullopt);
            return;
        }
        const QString text = QString::fromUtf8(output).simplified();
        answer(text.isEmpty() ? std::nullopt : std::optional(text));
    });
    connect(process, &QProcess::started, this, [process, text = job.text] {
        // One line in, one line out: line breaks inside a caption would split it.
        process->write(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8() + '\n');
        process->closeWriteChannel();
    });

    process->setStandardErrorFile(QProcess::nullDevice());
    process->setProgram(apertiumPath_);
    process->setArguments({QStringLiteral("-u"), job.pair});
    timer->start(settings_.timeout);
    process->start(QIODevice::ReadWrite);
}

} // namespace vexa::service
