#pragma once

#include "ProcessWatch.h"
#include "TestCertificates.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexa::test {

// A user of this machine with a home of their own: while a test runs, HOME and the XDG folders point
// into a temporary folder, so every process it starts (scripts/install, the installed application,
// the updater's helper and relaunched versions) uses them. Offers what that user runs: the install
// command, the release tools, the menu entry and the installed application.
class InstallFixture : public ::testing::Test, protected ProcessWatch {
protected:
    struct Result {
        int exitCode = -1;
        QString output;
        QString errors;
    };

    void SetUp() override;
    void TearDown() override;

    // Runs a program to its end; -1 when it crashed or could not start.
    static Result run(const QString& program, const QStringList& arguments);
    // scripts/install with these arguments.
    static Result install(const QStringList& arguments);
    // A signed release of `executable` as `version`, made by tools/release into `folder` (archive and
    // manifest); returns the archive's path. The signing identity is `signer`, issued by `authority`.
    QString packageRelease(const QString& version, const QString& executable, const QString& urlBase,
                           const QString& folder);

    QString prefix() const { return home + QStringLiteral("/.local"); }
    QString installFolder() const { return prefix() + QStringLiteral("/lib/vexa-subtitle"); }
    QString bundle() const { return installFolder() + QStringLiteral("/VexaSubtitle.app"); }
    QString launcher() const { return prefix() + QStringLiteral("/bin/vexa-subtitle"); }
    QString desktopEntry() const;
    QString metainfo() const;
    QString settingsFolder() const;
    QString dataFolder() const;

    // The installed menu entry's Exec line as the arguments a desktop runs (field codes dropped), of
    // the entry itself or of one of its actions ("Desktop Action <name>").
    QStringList menuCommand(const QString& group = QStringLiteral("Desktop Entry")) const;
    // Starts the menu entry's command as a desktop does (detached, no terminal) and returns its pid
    // once the kernel shows it running the installed bundle's executable; 0 if it never does.
    pid_t launchFromMenu();
    // What the installed application prints for --version.
    QString reportedVersion() const;

    // What a symbolic link says, as written (relative or absolute); empty for anything else.
    static QString linkTarget(const QString& path);
    // The names in a folder, hidden ones too, sorted and separated by spaces.
    static std::string entriesOf(const QString& folder);
    // Every entry below a folder: path → "dir", "link → target" or the file's SHA-256.
    static QMap<QString, QString> snapshot(const QString& folder);

    QString root;
    QString home;
    TestCertificates::Identity authority;
    TestCertificates::Identity signer;

private:
    QTemporaryDir dir_;
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> savedEnvironment_;
};

// The arguments of a desktop entry's Exec value: string escapes, quoting, field codes.
QStringList parseExecLine(const QString& value);

} // namespace vexa::test
