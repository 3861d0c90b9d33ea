#pragma once

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <map>
#include <vector>

namespace vexa::service {

// What the service keeps across restarts, in a small SQLite database: the tokens it handed out
// (as SHA-256 digests, never the tokens themselves) and the seconds of audio charged to each user.
// Every write is its own transaction, so a crash loses nothing already written; the caller decides
// how often charged audio is written.
class ServiceState {
public:
    struct Grant {
        QByteArray tokenDigest;
        QString userId;
        std::int64_t expiresAt = 0;
    };

    // The default file: "$XDG_STATE_HOME/vexa-caption-service/state.sqlite"
    // (XDG_STATE_HOME defaults to ~/.local/state).
    static QString defaultPath();

    // Opens or creates the database at `path` (its folder is made if missing); throws
    // ServiceError when the file cannot be used.
    explicit ServiceState(const QString& path);
    ~ServiceState();
    ServiceState(const ServiceState&) = delete;
    ServiceState& operator=(const ServiceState&) = delete;

    std::vector<Grant> grants() const;
    void saveGrant(const Grant& grant);
    void removeGrant(const QByteArray& tokenDigest);
    void removeGrantsExpiredAt(std::int64_t now);

    // Seconds charged per user id.
    std::map<QString, double> usage() const;
    void saveUsage(const std::map<QString, double>& secondsByUser);

private:
    // Runs one statement; reports a failure on standard error and returns false.
    bool exec(const QString& statement, const QVariantList& values = {}) const;

    QString connection_;
    QString path_;
};

} // namespace vexa::service
