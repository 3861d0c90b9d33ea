#include "ServiceState.h"

#include "ServiceError.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>
#include <QVariant>

#include <cstdio>

namespace vexa::service {

QString ServiceState::defaultPath()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return base + QStringLiteral("/vexa-caption-service/state.sqlite");
}

ServiceState::ServiceState(const QString& path)
    : connection_(QStringLiteral("vexa-service-state-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      path_(path)
{
    const auto refuse = [&](const QString& why) {
        QSqlDatabase::removeDatabase(connection_);
        throw ServiceError(QStringLiteral("%1: cannot use the state file: %2").arg(path, why).toStdString());
    };
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        refuse(QStringLiteral("cannot make its folder"));
    }
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        db.setDatabaseName(path);
        if (!db.isValid()) {
            error = QStringLiteral("the Qt SQLite driver is missing");
        } else if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery query(db);
            // Each write is one transaction of a few rows, at most about once a second.
            const char* const setup[] = {
                "CREATE TABLE IF NOT EXISTS grants (token_digest BLOB PRIMARY KEY, user_id TEXT NOT NULL, "
                "expires_at INTEGER NOT NULL)",
                "CREATE TABLE IF NOT EXISTS usage (user_id TEXT PRIMARY KEY, used_seconds REAL NOT NULL)",
            };
            for (const char* statement : setup) {
                // A file that is not a database fails here ("file is not a database").
                if (!query.exec(QString::fromLatin1(statement))) {
                    error = query.lastError().text();
                    break;
                }
            }
        }
        if (!error.isEmpty()) {
            db.close();
        }
    }
    if (!error.isEmpty()) {
        refuse(error);
    }
}

ServiceState::~ServiceState()
{
    QSqlDatabase::database(connection_, false).close();
    QSqlDatabase::removeDatabase(connection_);
}

bool ServiceState::exec(const QString& statement, const QVariantList& values) const
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.prepare(statement);
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        std::fprintf(stderr, "vexa-caption-service: %s: %s\n", qPrintable(path_), qPrintable(query.lastError().text()));
        return false;
    }
    return true;
}

std::vector<ServiceState::Grant> ServiceState::grants() const
{
    std::vector<Grant> grants;
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    if (!query.exec(QStringLiteral("SELECT token_digest, user_id, expires_at FROM grants"))) {
        return grants;
    }
    while (query.next()) {
        grants.push_back({query.value(0).toByteArray(), query.value(1).toString(), query.value(2).toLongLong()});
    }
    return grants;
}

void ServiceState::saveGrant(const Grant& grant)
{
    exec(QStringLiteral("INSERT OR REPLACE INTO grants (token_digest, user_id, expires_at) VALUES (?, ?, ?)"),
         {grant.tokenDigest, grant.userId, qint64(grant.expiresAt)});
}

void ServiceState::removeGrant(const QByteArray& tokenDigest)
{
    exec(QStringLiteral("DELETE FROM grants WHERE token_digest = ?"), {tokenDigest});
}

void ServiceState::removeGrantsExpiredAt(std::int64_t now)
{
    exec(QStringLiteral("DELETE FROM grants WHERE expires_at <= ?"), {qint64(now)});
}

std::map<QString, double> ServiceState::usage() const
{
    std::map<QString, double> usage;
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    if (!query.exec(QStringLiteral("SELECT user_id, used_seconds FROM usage"))) {
        return usage;
    }
    while (query.next()) {
        usage[query.value(0).toString()] = query.value(1).toDouble();
    }
    return usage;
}

void ServiceState::saveUsage(const std::map<QString, double>& secondsByUser)
{
    if (secondsByUser.empty()) {
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    db.transaction();
    for (const auto& [userId, seconds] : secondsByUser) {
        exec(QStringLiteral("INSERT OR REPLACE INTO usage (user_id, used_seconds) VALUES (?, ?)"), {userId, seconds});
    }
    db.commit();
}

} // namespace vexa::service
