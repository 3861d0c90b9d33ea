/*
 * Keeps login token grants and charged audio seconds in one SQLite file. The constructor takes an
 * exclusive lock on the file and opens it through a Qt connection named for this instance alone.
 * It then refuses a damaged or foreign file, switches the file to write-ahead logging with full
 * syncs, and makes any missing table. Reads that fail throw ServiceError through refuse(), while
 * writes go through exec() and throw WriteError. saveUsage() groups its rows in one transaction.
 */
#include "ServiceState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexa::service {

namespace {

// The tables this service makes, with their columns in order; a file with anything else is not
// its state file.
struct Table {
    const char* name;
    QStringList columns;
    // Uses IF NOT EXISTS, so running it on a file that already has the table changes nothing.
    const char* create;
};

const Table tables[] = {
    {"grants",
     {QStringLiteral("token_digest"), QStringLiteral("user_id"), QStringLiteral("expires_at")},
     "CREATE TABLE IF NOT EXISTS grants (token_digest BLOB PRIMARY KEY, user_id TEXT NOT NULL, "
     "expires_at INTEGER NOT NULL)"},
    {"usage",
     {QStringLiteral("user_id"), QStringLiteral("used_seconds")},
     "CREATE TABLE IF NOT EXISTS usage (user_id TEXT PRIMARY KEY, used_seconds REAL NOT NULL)"},
};

} // namespace

QString ServiceState::defaultPath()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored as well as an empty one: with XDG_STATE_HOME=state, the
    // file goes under ~/.local/state.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return base + QStringLiteral("/vexa-caption-service/state.sqlite");
}

// A fresh UUID in the connection name keeps two instances from sharing one Qt connection.
ServiceState::ServiceState(const QString& path)
    : connection_(QStringLiteral("vexa-service-state-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      path_(path)
{
    try {
        open();
        checkSchema();
    } catch (...) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
        if (lockDescriptor_ >= 0) {
            ::close(lockDescriptor_);
        }
        throw;
    }
}

ServiceState::~ServiceState()
{
    // Closing the lock descriptor also releases the flock, which lets another service take the
    // file.
    QSqlDatabase::database(connection_, false).close();
    QSqlDatabase::removeDatabase(connection_);
    if (lockDescriptor_ >= 0) {
        ::close(lockDescriptor_);
    }
}

void ServiceState::refuse(const QString& why) const
{
    throw ServiceError(QStringLiteral("%1: cannot use the state file: %2").arg(path_, why).toStdString());
}

void ServiceState::open()
{
    if (!QDir().mkpath(QFileInfo(path_).absolutePath())) {
        refuse(QStringLiteral("cannot make its folder"));
    }
    // A file the service could read but not write would turn every login away; that is said now.
    // (The folder too: the write-ahead log lives beside the file.)
    for (const QString& needed : {QFileInfo(path_).absolutePath(), path_}) {
        // Only paths that already exist are tested; a file not made yet falls under its folder's
        // check.
        if (QFileInfo::exists(needed) && ::access(QFile::encodeName(needed).constData(), W_OK) != 0) {
            refuse(
                QStringLiteral("%1 cannot be written: %2").arg(needed, QString::fromLocal8Bit(std::strerror(errno))));
        }
    }
    // Taken before the file is read and held until the service ends. SQLite's own locks last one
    // transaction; this one keeps a second service from writing tokens and charges over ours.
    lockDescriptor_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    // O_CREAT makes a missing file with mode 0600 before SQLite opens it. A read-only descriptor
    // is enough for flock, and O_CLOEXEC closes it in any program the service executes.
    if (lockDescriptor_ < 0) {
        refuse(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // LOCK_NB makes a second service fail at once with EWOULDBLOCK instead of waiting for the
    // first one to end.
    if (::flock(lockDescriptor_, LOCK_EX | LOCK_NB) != 0) {
        refuse(errno == EWOULDBLOCK ? QStringLiteral("another vexa-caption-service is using it; give each service a "
                                                     "state file of its own (--state)")
                                    : QString::fromLocal8Bit(std::strerror(errno)));
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path_);
    // isValid() is false when the QSQLITE driver could not be loaded; open() then reports any file
    // SQLite cannot open.
    if (!db.isValid()) {
        refuse(QStringLiteral("the Qt SQLite driver is missing"));
    }
    if (!db.open()) {
        refuse(db.lastError().text());
    }
    QSqlQuery query(db);
    // A damaged file is refused whole rather than read up to the first bad page. A file that is
    // not a database at all fails here too ("file is not a database").
    if (!query.exec(QStringLiteral("PRAGMA quick_check"))) {
        refuse(query.lastError().text());
    }
    // quick_check answers with the single row "ok" for a sound file and with one row per problem
    // otherwise, so any other list is refused, with all its rows joined.
    QStringList problems;
    while (query.next()) {
        problems << query.value(0).toString();
    }
    if (problems != QStringList{QStringLiteral("ok")}) {
        refuse(QStringLiteral("it is damaged (%1); move it away to start afresh")
                   .arg(problems.join(QStringLiteral("; "))));
    }
    // Each write is on disk when it returns: a token is handed out, a logout confirmed and a charge
    // counted as kept only then.
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next() ||
        query.value(0).toString() != QStringLiteral("wal")) {
        refuse(QStringLiteral("cannot switch it to write-ahead logging: %1").arg(query.lastError().text()));
    }
    if (!query.exec(QStringLiteral("PRAGMA synchronous=FULL"))) {
        refuse(query.lastError().text());
    }
    // This is the first statement that writes, so a file SQLite can only read fails here.
    if (!query.exec(QStringLiteral("PRAGMA user_version = 1"))) {
        refuse(QStringLiteral("it cannot be written: %1").arg(query.lastError().text()));
    }
}

void ServiceState::checkSchema()
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    if (!query.exec(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))) {
        refuse(query.lastError().text());
    }
    QSet<QString> known;
    for (const Table& table : tables) {
        known.insert(QLatin1String(table.name));
    }
    // Any table not listed in tables is refused, even when the known ones are fine.
    while (query.next()) {
        if (!known.contains(query.value(0).toString())) {
            refuse(QStringLiteral("it holds a table \"%1\" and is not a state file of this service")
                       .arg(query.value(0).toString()));
        }
    }
    // On a new, empty file this loop makes both tables, and the column check after each one then
    // passes.
    for (const Table& table : tables) {
        // Fails on a file that cannot be written.
        if (!query.exec(QLatin1String(table.create))) {
            refuse(query.lastError().text());
        }
        if (!query.exec(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(QLatin1String(table.name)))) {
            refuse(query.lastError().text());
        }
        QStringList columns;
        while (query.next()) {
            columns << query.value(0).toString();
        }
        if (columns != table.columns) {
            refuse(QStringLiteral("its table \"%1\" has the columns %2, not %3; it is not a state file of this service")
                       .arg(QLatin1String(table.name), columns.join(QStringLiteral(", ")),
                            table.columns.join(QStringLiteral(", "))));
        }
    }
}

void ServiceState::exec(const QString& statement, const QVariantList& values) const
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.prepare(statement);
    // Values bind to the ? placeholders in the order given.
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    // A write that fails throws WriteError, not the ServiceError of refuse(), and the message
    // names the file.
    if (!query.exec()) {
        throw WriteError(QStringLiteral("%1: %2").arg(path_, query.lastError().text()).toStdString());
    }
}

std::vector<ServiceState::Grant> ServiceState::grants() const
{
    std::vector<Grant> grants;
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT token_digest, user_id, expires_at FROM grants"))) {
        refuse(query.lastError().text());
    }
    while (query.next()) {
        grants.push_back({query.value(0).toByteArray(), query.value(1).toString(), query.value(2).toLongLong()});
    }
    // next() ends on an error as it does at the end; only the error tells them apart.
    if (query.lastError().isValid()) {
        refuse(query.lastError().text());
    }
    return grants;
}

void ServiceState::saveGrant(const Grant& grant)
{
    // Keyed by token_digest: saving a digest that is already stored replaces its user and expiry.
    exec(QStringLiteral("INSERT OR REPLACE INTO grants (token_digest, user_id, expires_at) VALUES (?, ?, ?)"),
         {grant.tokenDigest, grant.userId, qint64(grant.expiresAt)});
}

void ServiceState::removeGrant(const QByteArray& tokenDigest)
{
    exec(QStringLiteral("DELETE FROM grants WHERE token_digest = ?"), {tokenDigest});
}

void ServiceState::removeGrantsExpiredAt(std::int64_t now)
{
    // The comparison is <=, so a grant expiring exactly now is removed; expires_at 100 with now
    // 100 goes.
    exec(QStringLiteral("DELETE FROM grants WHERE expires_at <= ?"), {qint64(now)});
}

std::map<QString, double> ServiceState::usage() const
{
    std::map<QString, double> usage;
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT user_id, used_seconds FROM usage"))) {
        refuse(query.lastError().text());
    }
    while (query.next()) {
        // user_id is the primary key, so each user comes back once.
        usage[query.value(0).toString()] = query.value(1).toDouble();
    }
    if (query.lastError().isValid()) {
        refuse(query.lastError().text());
    }
    return usage;
}

void ServiceState::saveUsage(const std::map<QString, double>& secondsByUser)
{
    // With nothing to write, no transaction is opened.
    if (secondsByUser.empty()) {
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction()) {
        throw WriteError(QStringLiteral("%1: %2").arg(path_, db.lastError().text()).toStdString());
    }
    try {
        // Each value replaces the stored total for that user rather than adding to it, so the map
        // must hold totals.
        for (const auto& [userId, seconds] : secondsByUser) {
            exec(QStringLiteral("INSERT OR REPLACE INTO usage (user_id, used_seconds) VALUES (?, ?)"),
                 {userId, seconds});
        }
        if (!db.commit()) {
            throw WriteError(QStringLiteral("%1: %2").arg(path_, db.lastError().text()).toStdString());
        }
    } catch (const WriteError&) {
        // A failed row or commit rolls the whole batch back, so every user's total is kept or none
        // is, and the error then goes on to the caller.
        db.rollback();
        throw;
    }
}

} // namespace vexa::service
