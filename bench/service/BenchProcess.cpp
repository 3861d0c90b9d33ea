#include "BenchProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#include <unistd.h>

namespace vexa::bench {

namespace {

QByteArray procFile(qint64 pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

BenchProcess::BenchProcess(const QString& program, const QStringList& arguments)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program, arguments);
    if (!process_.waitForStarted(10'000)) {
        return;
    }
    // A loaded machine may take a while to start a sanitised or freshly built program.
    const QDeadlineTimer deadline(30'000);
    while (!process_.canReadLine() && process_.state() == QProcess::Running && !deadline.hasExpired()) {
        process_.waitForReadyRead(100);
    }
    const auto match = QRegularExpression(QStringLiteral("listening on https?://127\\.0\\.0\\.1:(\\d+)/"))
                           .match(QString::fromUtf8(process_.readLine()));
    if (match.hasMatch()) {
        port_ = quint16(match.captured(1).toUInt());
    }
}

BenchProcess::~BenchProcess()
{
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    process_.terminate();
    if (!process_.waitForFinished(15'000)) {
        process_.kill();
        process_.waitForFinished();
    }
}

double BenchProcess::cpuSeconds() const
{
    // The command name in parentheses may hold spaces; the fields counted from after it are fixed:
    // utime and stime are the 12th and 13th after the closing parenthesis.
    const QByteArray stat = procFile(process_.processId(), "stat");
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return 0;
    }
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

double BenchProcess::residentMiB() const
{
    for (const QByteArray& line : procFile(process_.processId(), "status").split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
        }
    }
    return 0;
}

} // namespace vexa::bench
