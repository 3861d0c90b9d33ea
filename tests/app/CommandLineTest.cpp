/*
 * Tests the static argument checks of CommandLine and the order in which
 * VexaSubtitleApp::runExitingModes chooses a mode that ends the program. Every list is built by
 * args, which puts a program path first, so each option sits where it would arrive after the
 * executable. Lists that hold only that first entry show that the program path itself is never
 * read as an option.
 */
#include "app/CommandLine.h"
#include "app/VexaSubtitleApp.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

// Position 0 is treated as the program and never as an option, so each list starts with a path
// there.
QStringList args(std::initializer_list<const char*> items)
{
    QStringList list{QStringLiteral("/opt/VexaSubtitle.app/Contents/MacOS/VexaSubtitle")};
    for (const char* item : items) {
        list.append(QString::fromUtf8(item));
    }
    return list;
}

TEST(CommandLine, OptionsMatchExactlyAndInTheirPlace)
{
    // The update helper is recognised only when --apply-update comes first after the program path.
    // The plan path after it is optional, and the --name=value form does not count.
    EXPECT_TRUE(CommandLine::requestsUpdateHelper(args({"--apply-update", "/tmp/plan.json"})));
    EXPECT_TRUE(CommandLine::requestsUpdateHelper(args({"--apply-update"})));
    EXPECT_FALSE(CommandLine::requestsUpdateHelper(args({"--update-failed", "--apply-update", "/tmp/plan.json"})));
    EXPECT_FALSE(CommandLine::requestsUpdateHelper(args({"--apply-update=/tmp/plan.json"})));
    EXPECT_FALSE(CommandLine::requestsUpdateHelper({QStringLiteral("--apply-update")})) << "program path only";

    // Listing, version and failure flags may appear anywhere, but only as exact words: a value
    // attached with = stops the match.
    EXPECT_TRUE(CommandLine::requestsAudioDeviceListing(args({"-x", "--list-audio-devices", "y"})));
    EXPECT_FALSE(CommandLine::requestsAudioDeviceListing(args({"--list-audio-devices=1"})));
    EXPECT_FALSE(CommandLine::requestsAudioDeviceListing({QStringLiteral("--list-audio-devices")}));

    EXPECT_TRUE(CommandLine::requestsVersion(args({"--check-output", "--version"})));
    EXPECT_FALSE(CommandLine::requestsVersion(args({"--version=2"})));

    EXPECT_TRUE(CommandLine::reportsFailedUpdate(args({"--foo", "--update-failed"})));
    EXPECT_FALSE(CommandLine::reportsFailedUpdate(args({"--update-failed=yes"})));

    using Source = AudioCaptureTypes::Source;
    // With both check flags present, the microphone wins whatever their order. --check-output
    // alone selects system audio, and inexact spellings select nothing.
    EXPECT_EQ(CommandLine::localAudioCheckSource(args({"--check-output", "--check-microphone"})), Source::microphone);
    EXPECT_EQ(CommandLine::localAudioCheckSource(args({"--check-output"})), Source::system);
    EXPECT_EQ(CommandLine::localAudioCheckSource(args({"--check-microphone=1", "--check"})), std::nullopt);
}

TEST(CommandLine, DesktopVerbsAndUpdaterLaunches)
{
    struct Case {
        QStringList arguments;
        std::optional<QString> action;
    };
    // The first verb in argument order decides: with --stop before --start the action is stop, and
    // --update-failed ahead of them is passed over.
    const std::vector<Case> cases{
        {args({"--start"}), QStringLiteral("start")},
        {args({"--stop"}), QStringLiteral("stop")},
        {args({"--toggle-window"}), QStringLiteral("toggle-window")},
        {args({"--click-through"}), QStringLiteral("click-through")},
        {args({"--update-failed", "--stop", "--start"}), QStringLiteral("stop")},
        {args({"--start=1", "--toggle", "start"}), std::nullopt},
        {{QStringLiteral("--start")}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommandLine::desktopAction(c.arguments), c.action)
            << c.arguments.join(QLatin1Char(' ')).toStdString();
    }

    // An updated instance is marked either by --update-ready with an attached value or by
    // --update-failed. --update-ready without =value does not count.
    EXPECT_TRUE(CommandLine::succeedsUpdatedInstance(args({"--update-ready=eyJ9"})));
    EXPECT_TRUE(CommandLine::succeedsUpdatedInstance(args({"--start", "--update-failed"})));
    EXPECT_FALSE(CommandLine::succeedsUpdatedInstance(args({"--update-ready"})));
    EXPECT_FALSE(CommandLine::succeedsUpdatedInstance({QStringLiteral("--update-ready=eyJ9")})) << "program path only";
}

TEST(CommandLine, ExitingModesRunInTheirFixedOrder)
{
    // Records which handlers ran, to show that each run calls at most one mode.
    QStringList calls;
    VexaSubtitleApp::ExitingModes modes;
    modes.updateHelper = [&](const QStringList&) {
        calls.append(QStringLiteral("helper"));
        return 7;
    };
    modes.audioDeviceListing = [&] {
        calls.append(QStringLiteral("listing"));
        return 0;
    };
    modes.version = [&] {
        calls.append(QStringLiteral("version"));
        return 3;
    };

    // The helper wins over the listing when both are present, and its own status 7 is passed
    // through as the result.
    EXPECT_EQ(VexaSubtitleApp::runExitingModes(args({"--apply-update", "p", "--list-audio-devices"}), modes), 7);
    // The listing wins over the version whatever their order.
    EXPECT_EQ(VexaSubtitleApp::runExitingModes(args({"--version", "--list-audio-devices", "x"}), modes), 0);
    EXPECT_EQ(VexaSubtitleApp::runExitingModes(args({"--update-failed", "--version"}), modes), 3);
    // With no exiting option, no handler runs and the result is nullopt, so the program goes on
    // normally.
    EXPECT_EQ(VexaSubtitleApp::runExitingModes(args({"--update-failed", "--check-microphone"}), modes), std::nullopt);
    // Exactly one handler ran for each call that matched, in call order.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("helper"), QStringLiteral("listing"), QStringLiteral("version")}));
}

} // namespace
} // namespace vexa
