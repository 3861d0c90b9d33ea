#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace vexa::bench {

// A server under measurement, run as a process of its own so that its processor time and memory
// are its own: started with `arguments`, it must print "listening on http://127.0.0.1:PORT/…" (or
// https) as its first line on standard output. Ended with SIGTERM (then SIGKILL) when this object goes.
class BenchProcess {
public:
    BenchProcess(const QString& program, const QStringList& arguments);
    ~BenchProcess();
    BenchProcess(const BenchProcess&) = delete;
    BenchProcess& operator=(const BenchProcess&) = delete;

    // Whether it runs and named its port.
    bool started() const { return port_ != 0; }
    quint16 port() const { return port_; }
    // User plus system processor seconds used so far (/proc/PID/stat).
    double cpuSeconds() const;
    // Resident memory now, in MiB (/proc/PID/status).
    double residentMiB() const;

private:
    QProcess process_;
    quint16 port_ = 0;
};

} // namespace vexa::bench
