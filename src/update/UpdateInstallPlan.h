#pragma once

#include "update/UpdateProcessIdentity.h"

#include <QByteArray>
#include <QString>

namespace vexa {

// The installation plan in "install.json": what replaces what, on whose behalf, and the digests and
// nonce every later step checks against. Paths are absolute; the file keeps them as file URLs.
struct UpdateInstallPlan {
    QString target;
    QString source;
    UpdateProcessIdentity parent;
    QString oldHash;
    QString newHash;
    QString version;
    QString team;
    QString nonce;

    bool operator==(const UpdateInstallPlan& other) const = default;

    QByteArray toJson() const;
    // Throws the JSON library's error for anything that is not a complete plan.
    static UpdateInstallPlan fromJson(const QByteArray& bytes);
};

// The payload of "--update-ready=": which plan the new application belongs to.
struct UpdateLaunchRequest {
    QString plan;
    QString nonce;

    QByteArray toJson() const;
    static UpdateLaunchRequest fromJson(const QByteArray& bytes);
};

// The content of "app-started": the new application's proof that it runs.
struct UpdateStartupSignal {
    QString nonce;
    std::int32_t pid = 0;

    QByteArray toJson() const;
    static UpdateStartupSignal fromJson(const QByteArray& bytes);
};

} // namespace vexa
