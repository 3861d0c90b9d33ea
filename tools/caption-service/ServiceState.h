#pragma once

#include "ServiceError.h"

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <map>
#include <vector>

namespace vexa::service {

// What the service keeps across restarts, in a small SQLite database: the tokens it handed out
// (as SHA-256 digests, never the tokens themselves) and the seconds of audio charged to each user.
// Every write is its own transaction, on disk (WAL, synchronous=FULL) before the call returns, so a
// crash loses nothing already written; a write that fails throws WriteError and changes nothing.
// The caller decides how often charged audio is written.
//
// The file is checked at start (quick_check, and that its tables are this service's) and locked for
// as long as the service runs: a damaged or foreign file, or one another service holds, is refused
// rather than read in part or shared.
class ServiceState {
public:
    // A write that did not reach the disk (full, read-only, failing); the message names the file.
    class WriteError : public ServiceError {
    public:
        using ServiceError::ServiceError;
    };

    struct Grant {
        QByteArray tokenDigest;
        QString userId;
        std::int64_t expiresAt = 0;
    };

    // The default file: "$XDG_STATE_HOME/vexa-caption-service/state.sqlite"
    // (XDG_STATE_HOME defaults to ~/.local/state).
    static QString defaultPath();

    // Opens or creates the database at `path` (its folder is made if missing); throws
    // ServiceError when the file cannot be used: not writable, damaged, not this service's, or in
    // use by another service.
    explicit ServiceState(const QString& path);
    ~ServiceState();
    ServiceState(const ServiceState&) = delete;
    ServiceState& operator=(const ServiceState&) = delete;

    // The reads throw ServiceError when the file cannot be read whole.
    std::vector<Grant> grants() const;
    // Seconds charged per user id.
    std::map<QString, double> usage() const;

    // The writes throw WriteError.
    void saveGrant(const Grant& grant);
    void removeGrant(const QByteArray& tokenDigest);
    void removeGrantsExpiredAt(std::int64_t now);
    void saveUsage(const std::map<QString, double>& secondsByUser);

private:
    void open();
    void checkSchema();
    // Runs one statement; throws WriteError when it fails.
    void exec(const QString& statement, const QVariantList& values = {}) const;
    [[noreturn]] void refuse(const QString& why) const;

    QString connection_;
    QString path_;
    // Holds the lock on the file.
    int lockDescriptor_ = -1;
};

} // namespace vexa::service
