#pragma once

#include "ServiceUser.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <map>
#include <optional>

#include <vector>

namespace vexa::service {

// The accounts the service knows, read once at start: either a users file or one demo account made
// from the command line. Quota use is counted here; the service writes what changed to its state
// file (changedUsage, then usageSaved once it is on disk) and restores it at the next start
// (restoreUsage).
//
// A users file is a JSON object {"users": [ … ]}, each user an object with
//   "id" (string), "username" (string), "nickname" (string, optional),
//   "password" (a PasswordHash string — never the password itself),
//   "limitMinutes" (integer from 0 to maximumLimitMinutes),
//   "usedSeconds" (number from 0 to maximumLimitMinutes × 60, optional),
//   "membership" (optional object: "plan" and "status" strings, "expiresAt" integer, optional).
class UserDirectory {
public:
    // About 1,900 years: beyond any real quota, and small enough that every figure derived from it
    // (seconds, remaining minutes) stays exact in a double and in range of a 64-bit integer.
    static constexpr std::int64_t maximumLimitMinutes = 1'000'000'000;

    // Throws ServiceError naming the file and the fault.
    static UserDirectory fromFile(const QString& path);
    // The same from the file's bytes; `origin` names them in error messages.
    static UserDirectory fromJson(const QByteArray& json, const QString& origin);
    // One account with the given name and password (hashed here) and quota.
    static UserDirectory demo(const QString& username, const QString& password, std::int64_t limitMinutes);

    // The password hash of the user with this name (names compare exactly), or none.
    std::optional<QString> passwordHashOf(const QString& username) const;
    // A hash that no password of an unknown user matches; checking against it costs as much as a
    // real check, so that timing does not tell which names exist. Safe to call on any thread.
    static const QString& unknownUserHash();
    const ServiceUser* findByName(const QString& username) const;
    const ServiceUser* find(const QString& id) const;
    // Adds received audio to the user's use; unknown ids are ignored.
    void addUsage(const QString& id, double seconds);
    // Use as stored by an earlier run, by user id; ids no longer known are ignored.
    void restoreUsage(const std::map<QString, double>& secondsById);
    // The use of every user whose use changed since it was last saved.
    std::map<QString, double> changedUsage() const;
    // What changedUsage() returned is on disk.
    void usageSaved() { changed_.clear(); }

    const std::vector<ServiceUser>& users() const { return users_; }

private:
    std::vector<ServiceUser> users_;
    QSet<QString> changed_;
};

} // namespace vexa::service
