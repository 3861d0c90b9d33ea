#include "ApertiumPipeline.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace vexa::service {

namespace {

// Characters with a meaning in Apertium's stream format; escaped, they are plain text.
const QString reserved = QStringLiteral("\\^$/<>[]{}@*#+~");

QByteArray toStream(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        // One line in, one line out: line breaks and NULs inside a caption would split it.
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0)) {
            escaped += QLatin1Char(' ');
            continue;
        }
        if (reserved.contains(c)) {
            escaped += QLatin1Char('\\');
        }
        escaped += c;
    }
    // The blank before the NUL lets the last word leave every stage at once.
    return escaped.toUtf8() + "\n" + QByteArray(1, '\0');
}

QString fromStream(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            ++i;
        }
        plain += text[i];
    }
    return plain.simplified();
}

} // namespace

QString ApertiumPipeline::command(const QString& apertiumProgram, const QString& pair)
{
    const QString program = apertiumProgram.contains(QLatin1Char('/'))
                                ? apertiumProgram
                                : QStandardPaths::findExecutable(apertiumProgram);
    if (program.isEmpty() || !QFileInfo(program).isExecutable()) {
        return {};
    }
    // The same data folder the apertium command itself reads.
    const QString data = qEnvironmentVariable("APERTIUM_DATADIR", QStringLiteral("/usr/share/apertium"));
    const QString mode = data + QStringLiteral("/modes/") + pair + QStringLiteral(".mode");
    QProcess modeTool;
    modeTool.setStandardErrorFile(QProcess::nullDevice());
    modeTool.start(QFileInfo(program).dir().filePath(QStringLiteral("apertium-wblank-mode")),
                   {QStringLiteral("-z"), mode});
    if (!modeTool.waitForFinished(10'000) || modeTool.exitStatus() != QProcess::NormalExit ||
        modeTool.exitCode() != 0) {
        modeTool.kill();
        modeTool.waitForFinished();
        return {};
    }
    return QString::fromUtf8(modeTool.readAllStandardOutput()).trimmed();
}

ApertiumPipeline::ApertiumPipeline(QString command, std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), command_(std::move(command)), timeout_(timeout), timer_(new QTimer(this))
{
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { answer(std::nullopt); });
}

ApertiumPipeline::~ApertiumPipeline()
{
    done_ = nullptr;
    stop();
}

void ApertiumPipeline::translate(const QString& text, Done done)
{
    done_ = std::move(done);
    output_.clear();
    timer_->start(timeout_);
    if (command_.isEmpty()) {
        QTimer::singleShot(0, this, [this] { answer(std::nullopt); });
        return;
    }
    if (!process_) {
        start();
    }
    process_->write(toStream(text));
}

void ApertiumPipeline::start()
{
    process_ = new QProcess(this);
    process_->setStandardErrorFile(QProcess::nullDevice());
    // Its own process group, so that ending it ends every stage of the pipeline.
    process_->setChildProcessModifier([] { ::setpgid(0, 0); });
    // $1 and $2 of the mode's command: no marks on unknown words ("-u"), no tagger option.
    process_->setProgram(QStringLiteral("/bin/sh"));
    process_->setArguments({QStringLiteral("-c"), command_, QStringLiteral("apertium"), QStringLiteral("-n"),
                            QString()});
    connect(process_, &QProcess::readyReadStandardOutput, this, &ApertiumPipeline::readOutput);
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError) { answer(std::nullopt); });
    connect(process_, &QProcess::finished, this, [this] { answer(std::nullopt); });
    process_->start(QIODevice::ReadWrite);
}

void ApertiumPipeline::readOutput()
{
    output_ += process_->readAllStandardOutput();
    const qsizetype end = output_.indexOf('\0');
    if (end < 0) {
        if (output_.size() > maximumOutputBytes) {
            answer(std::nullopt);
        }
        return;
    }
    if (end > maximumOutputBytes) {
        answer(std::nullopt);
        return;
    }
    const QString text = fromStream(output_.left(end));
    output_.remove(0, end + 1);
    answer(text.isEmpty() ? std::nullopt : std::optional(text));
}

void ApertiumPipeline::answer(std::optional<QString> result)
{
    if (!done_) {
        return;
    }
    timer_->stop();
    if (!result || !output_.isEmpty()) {
        // A failed line or output beyond the NUL: the pipeline's state is unknown; start afresh.
        stop();
    }
    Done done = std::exchange(done_, nullptr);
    done(std::move(result));
}

void ApertiumPipeline::stop()
{
    if (!process_) {
        return;
    }
    QProcess* process = std::exchange(process_, nullptr);
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        if (process->processId() > 0) {
            ::kill(-pid_t(process->processId()), SIGKILL);
        }
        process->kill();
        process->waitForFinished(1000);
    }
    process->deleteLater();
    output_.clear();
}

} // namespace vexa::service
