#include "vexa/BuildSettings.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The real executable, started as a user would start it from a terminal.
namespace vexa {
namespace {

struct ProcessResult {
    bool finished;
    int exitCode;
    QByteArray standardOutput;
};

ProcessResult runApplication(const QStringList& arguments, int waitMs)
{
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VEXA_SUBTITLE_EXECUTABLE), arguments);
    EXPECT_TRUE(process.waitForStarted());
    const bool finished = process.waitForFinished(waitMs);
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    return {finished, finished ? process.exitCode() : -1, process.readAllStandardOutput()};
}

TEST(ProcessDispatch, UpdateHelperModeComesFirstAndNeverOpensAWindow)
{
    // The plan does not exist, so the helper fails; the listing, also requested, never runs.
    const ProcessResult run = runApplication({QStringLiteral("--apply-update"), QStringLiteral("/nonexistent/install.json"),
                                    QStringLiteral("--list-audio-devices")},
                                   30000);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.standardOutput.isEmpty());
}

TEST(ProcessDispatch, ListingModeExitsWithoutAWindowWhereverTheOptionStands)
{
    const ProcessResult run = runApplication({QStringLiteral("--update-failed"), QStringLiteral("--list-audio-devices"),
                                    QStringLiteral("--apply-update")},
                                   30000);
    EXPECT_TRUE(run.finished) << "the listing mode must not start the window application";
    // Prints one JSON object and exits 0, or prints nothing and exits 1.
    if (run.exitCode == 0) {
        EXPECT_TRUE(run.standardOutput.startsWith('{') && run.standardOutput.endsWith('}'));
    } else {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.standardOutput.isEmpty());
    }
}

TEST(ProcessDispatch, VersionModePrintsTheVersionAndExits)
{
    // Run from the build tree, not from a bundle: the version the build gives its bundles.
    const ProcessResult run = runApplication({QStringLiteral("--update-failed"), QStringLiteral("--version")}, 30000);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardOutput, "VexaSubtitle " + QByteArray(build::appVersion) + "\n");
}

TEST(ProcessDispatch, OptionsWithAValueStartTheWindowApplication)
{
    const ProcessResult run = runApplication({QStringLiteral("--list-audio-devices=1"), QStringLiteral("x"),
                                    QStringLiteral("--apply-update")},
                                   2000);
    EXPECT_FALSE(run.finished) << "exit code " << run.exitCode;
    EXPECT_TRUE(run.standardOutput.isEmpty());
}

} // namespace
} // namespace vexa
