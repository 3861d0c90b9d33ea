#pragma once

#include "ServiceUser.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace vexa::service {

// The accounts the service knows, read once at start: either a users file or one demo account made
// from the command line. Quota use is counted here, in memory, for as long as the service runs.
//
// A users file is a JSON object {"users": [ … ]}, each user an object with
//   "id" (string), "username" (string), "nickname" (string, optional),
//   "password" (a PasswordHash string — never the password itself),
//   "limitMinutes" (integer ≥ 0), "usedSeconds" (number ≥ 0, optional),
//   "membership" (optional object: "plan" and "status" strings, "expiresAt" integer, optional).
class UserDirectory {
public:
    // Throws ServiceError naming the file and the fault.
    static UserDirectory fromFile(const QString& path);
    // The same from the file's bytes; `origin` names them in error messages.
    static UserDirectory fromJson(const QByteArray& json, const QString& origin);
    // One account with the given name and password (hashed here) and quota.
    static UserDirectory demo(const QString& username, const QString& password, std::int64_t limitMinutes);

    // The user whose name and password match, or none. Names compare exactly.
    const ServiceUser* authenticate(const QString& username, const QString& password) const;
    const ServiceUser* find(const QString& id) const;
    // Adds received audio to the user's use; unknown ids are ignored.
    void addUsage(const QString& id, double seconds);

    const std::vector<ServiceUser>& users() const { return users_; }

private:
    std::vector<ServiceUser> users_;
};

} // namespace vexa::service
