/*
 * Builds the account list from a JSON users file, from JSON bytes, or from one demo account. Each
 * field is checked, and the whole input is refused at the first fault with a ServiceError that
 * names the origin and the user's index. Lookups scan the vector in order. addUsage marks ids in
 * changed_, and changedUsage reports their current totals. restoreUsage overwrites totals from
 * saved state without marking them.
 */
#include "UserDirectory.h"

#include "PasswordHash.h"
#include "ServiceError.h"

#include <QFile>
#include <QSet>

#include <nlohmann/json.hpp>

namespace vexa::service {

namespace {

using nlohmann::json;

// A users file is a handful of accounts; anything far larger is not one.
constexpr qint64 maximumFileBytes = 4 * 1024 * 1024;

// Prefixes the origin so that every message names the input it came from.
[[noreturn]] void fail(const QString& origin, const QString& message)
{
    throw ServiceError(QStringLiteral("%1: %2").arg(origin, message).toStdString());
}

QString requiredString(const json& object, const char* name, const QString& where)
{
    const auto it = object.find(name);
    // An empty string counts as missing, so id, username and password are never empty.
    if (it == object.end() || !it->is_string() || it->get<std::string>().empty()) {
        throw ServiceError(QStringLiteral("%1: \"%2\" must be a non-empty string").arg(where, name).toStdString());
    }
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QString> optionalString(const json& object, const char* name, const QString& where)
{
    const auto it = object.find(name);
    // Absent and null both mean none; any other type that is not a string is refused.
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw ServiceError(QStringLiteral("%1: \"%2\" must be a string").arg(where, name).toStdString());
    }
    return QString::fromStdString(it->get<std::string>());
}

std::optional<std::int64_t> optionalInteger(const json& object, const char* name, const QString& where)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    // Only integers are accepted: 5.0 parses as a float and is refused. An unsigned value above
    // INT64_MAX, such as 2^63, would not fit and is refused rather than wrapped.
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX)) {
        throw ServiceError(QStringLiteral("%1: \"%2\" must be an integer").arg(where, name).toStdString());
    }
    return it->get<std::int64_t>();
}

ServiceUser readUser(const json& entry, const QString& where)
{
    if (!entry.is_object()) {
        throw ServiceError(QStringLiteral("%1: a user must be an object").arg(where).toStdString());
    }
    ServiceUser user;
    user.id = requiredString(entry, "id", where);
    user.username = requiredString(entry, "username", where);
    user.nickname = optionalString(entry, "nickname", where);
    user.passwordHash = requiredString(entry, "password", where);
    // The value must pass PasswordHash::isWellFormed; the message names the command that makes
    // one.
    if (!PasswordHash::isWellFormed(user.passwordHash)) {
        throw ServiceError(QStringLiteral("%1: \"password\" is not a password hash (make one with "
                                          "vexa-caption-service --hash-password)")
                               .arg(where)
                               .toStdString());
    }
    const auto limit = optionalInteger(entry, "limitMinutes", where);
    // limitMinutes is read with the optional helper but is required: absent, null or outside 0 to
    // maximumLimitMinutes all throw.
    if (!limit || *limit < 0 || *limit > UserDirectory::maximumLimitMinutes) {
        throw ServiceError(QStringLiteral("%1: \"limitMinutes\" must be an integer from 0 to %2")
                               .arg(where)
                               .arg(UserDirectory::maximumLimitMinutes)
                               .toStdString());
    }
    user.limitMinutes = *limit;
    if (const auto used = entry.find("usedSeconds"); used != entry.end()) {
        // 1e9 minutes times 60 is 6e10 seconds, which a double holds exactly.
        constexpr double maximumSeconds = double(UserDirectory::maximumLimitMinutes) * 60;
        // The comparison is false for NaN, and a number too large for a double reads as infinity.
        if (!used->is_number() || !(used->get<double>() >= 0 && used->get<double>() <= maximumSeconds)) {
            throw ServiceError(QStringLiteral("%1: \"usedSeconds\" must be a number from 0 to %2")
                                   .arg(where)
                                   .arg(maximumSeconds, 0, 'f', 0)
                                   .toStdString());
        }
        // When usedSeconds is missing, the default of 0 stays.
        user.usedSeconds = used->get<double>();
    }
    // A null membership is the same as none. A present one must be an object whose plan and status
    // are non-empty strings.
    if (const auto membership = entry.find("membership"); membership != entry.end() && !membership->is_null()) {
        if (!membership->is_object()) {
            throw ServiceError(QStringLiteral("%1: \"membership\" must be an object").arg(where).toStdString());
        }
        // Errors inside membership then read like "users.json: user 2 membership: "plan" must be a
        // non-empty string".
        const QString inner = where + QStringLiteral(" membership");
        user.membership = ServiceUser::Membership{requiredString(*membership, "plan", inner),
                                                  requiredString(*membership, "status", inner),
                                                  optionalInteger(*membership, "expiresAt", inner)};
    }
    return user;
}

} // namespace

UserDirectory UserDirectory::fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(path, QStringLiteral("cannot read the users file: %1").arg(file.errorString()));
    }
    // Checked before readAll, so an oversized file is never loaded into memory.
    if (file.size() > maximumFileBytes) {
        fail(path, QStringLiteral("the users file is larger than %1 bytes").arg(maximumFileBytes));
    }
    return fromJson(file.readAll(), path);
}

UserDirectory UserDirectory::fromJson(const QByteArray& bytes, const QString& origin)
{
    // With exceptions turned off, bad JSON yields a discarded value, which is checked next.
    const json document = json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (document.is_discarded()) {
        fail(origin, QStringLiteral("not valid JSON"));
    }
    if (!document.is_object() || !document.contains("users") || !document["users"].is_array()) {
        fail(origin, QStringLiteral("expected an object with a \"users\" array"));
    }
    UserDirectory directory;
    QSet<QString> ids;
    QSet<QString> names;
    int index = 0;
    for (const json& entry : document["users"]) {
        // The index counts entries from 0 in array order, so the third entry is "user 2".
        const QString where = QStringLiteral("%1: user %2").arg(origin).arg(index++);
        ServiceUser user = readUser(entry, where);
        // Ids and usernames are checked for uniqueness separately, so a username equal to another
        // user's id is accepted.
        if (ids.contains(user.id) || names.contains(user.username)) {
            throw ServiceError(QStringLiteral("%1: \"id\" and \"username\" must be unique").arg(where).toStdString());
        }
        ids.insert(user.id);
        names.insert(user.username);
        directory.users_.push_back(std::move(user));
    }
    // An empty users array is refused, so a loaded directory always holds at least one account.
    if (directory.users_.empty()) {
        fail(origin, QStringLiteral("no users"));
    }
    return directory;
}

UserDirectory UserDirectory::demo(const QString& username, const QString& password, std::int64_t limitMinutes)
{
    if (username.isEmpty() || password.isEmpty()) {
        throw ServiceError("the demo account needs a user name and a password");
    }
    if (limitMinutes < 0 || limitMinutes > maximumLimitMinutes) {
        throw ServiceError("the demo account's minute quota is out of range");
    }
    ServiceUser user;
    // The demo account's id is always "1", and restoreUsage matches saved use by this id.
    user.id = QStringLiteral("1");
    user.username = username;
    user.nickname = QStringLiteral("Demo");
    // The password is hashed at once, and only the hash is kept in the user.
    user.passwordHash = PasswordHash::create(password);
    user.limitMinutes = limitMinutes;
    user.membership = ServiceUser::Membership{QStringLiteral("demo"), QStringLiteral("active"), std::nullopt};
    UserDirectory directory;
    directory.users_.push_back(std::move(user));
    return directory;
}

std::optional<QString> UserDirectory::passwordHashOf(const QString& username) const
{
    const ServiceUser* user = findByName(username);
    // Returns a copy of the hash, not a reference into users_.
    return user ? std::optional(user->passwordHash) : std::nullopt;
}

const QString& UserDirectory::unknownUserHash()
{
    // Made once, on the first call. A function-local static is initialised exactly once even when
    // first calls run concurrently, so any thread may call this.
    static const QString hash = PasswordHash::create(QStringLiteral("unknown user"));
    return hash;
}

const ServiceUser* UserDirectory::findByName(const QString& username) const
{
    // The result points into users_, which no member here resizes after the directory is built.
    for (const ServiceUser& user : users_) {
        if (user.username == username) {
            return &user;
        }
    }
    return nullptr;
}

const ServiceUser* UserDirectory::find(const QString& id) const
{
    for (const ServiceUser& user : users_) {
        if (user.id == id) {
            return &user;
        }
    }
    return nullptr;
}

void UserDirectory::addUsage(const QString& id, double seconds)
{
    for (ServiceUser& user : users_) {
        if (user.id == id) {
            // The id is marked as changed even when seconds is 0.
            user.usedSeconds += seconds;
            changed_.insert(id);
            return;
        }
    }
}

void UserDirectory::restoreUsage(const std::map<QString, double>& secondsById)
{
    for (ServiceUser& user : users_) {
        const auto it = secondsById.find(user.id);
        // Negative stored values are skipped, so the file's own value stays. Restored totals are
        // not marked changed, because they already match the disk.
        if (it != secondsById.end() && it->second >= 0) {
            user.usedSeconds = it->second;
        }
    }
}

std::map<QString, double> UserDirectory::changedUsage() const
{
    std::map<QString, double> usage;
    // Ids in changed_ come only from addUsage, which records known ids only, so find succeeds for
    // each.
    for (const QString& id : changed_) {
        if (const ServiceUser* user = find(id)) {
            usage[id] = user->usedSeconds;
        }
    }
    return usage;
}

} // namespace vexa::service
