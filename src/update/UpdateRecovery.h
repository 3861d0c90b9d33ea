#pragma once

#include "update/UpdateInstaller.h"

#include <QString>
#include <QStringList>

namespace vexa {

// What an installation leaves behind when its helper does not get to the end (killed, power cut) and
// how the application finds it at its next start. The helper records that it has taken over an
// installation before it tells the parent to quit, and forgets it only once somebody reports the
// outcome: the new version running, or the old one relaunched with "--update-failed". The helper's
// staged bundle beside the installed one is its own while it holds the installation lock; with the
// lock free nobody owns it.
class UpdateRecovery {
public:
    static constexpr char lockFileName[] = "install.lock";
    static constexpr char recordFileName[] = "install.pending";

    // What a start found.
    struct Findings {
        // A helper took over an installation and nobody has reported how it ended.
        bool interrupted = false;
        // ... and the installed bundle is not the new version: the update did not happen, and the
        // application says so. (A helper that died after the exchange left the new version in place,
        // which this very start proves to run.)
        bool failed = false;
        // The staged bundles removed from beside the running bundle.
        QStringList removed;
    };

    explicit UpdateRecovery(UpdateInstaller::Environment environment);

    // The helper's staged bundle for a plan: hidden, beside the target, named by the plan's nonce.
    static QString stagedPath(const QString& target, const QString& nonce);
    // Whether a name is one `stagedPath` gives.
    static bool isStagedName(const QString& name);

    // The helper, holding the installation lock: it now acts for the plan. Throws `std::system_error`.
    void begin(const QString& planPath, const QString& nonce) const;
    // The helper, still holding the lock: the outcome is reported by whoever runs next.
    void finish() const;

    // The application at start: unless a helper holds the installation lock, forgets (and judges) an
    // installation that never ended and removes every staged bundle beside `runningBundle` (never
    // `runningBundle` itself). Creates nothing; an updates folder that does not exist means no helper
    // ever ran for this user.
    Findings atStart(const QString& runningBundle) const;

private:
    QString inUpdateRoot(const char* name) const;
    // Whether the recorded plan's new version is what the target holds now.
    bool landed(const QString& record) const;

    UpdateInstaller::Environment environment_;
};

} // namespace vexa
