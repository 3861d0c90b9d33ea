/*
 * Table-driven tests of DisplayPlatform::preferred, which takes a process environment and an
 * argument list and returns either a platform string or no value. Each PlatformCase is turned into
 * a QProcessEnvironment built from its name and value pairs, and its arguments are appended after
 * a program name before the call. Across these cases, "xcb;wayland" comes back only when a Wayland
 * session is signalled by WAYLAND_DISPLAY or XDG_SESSION_TYPE=wayland, DISPLAY is non-empty, and
 * neither a non-empty QT_QPA_PLATFORM nor a -platform or --platform option already names a
 * platform.
 */
#include "app/DisplayPlatform.h"

#include <gtest/gtest.h>

#include <optional>

namespace vexa {
namespace {

struct PlatformCase {
    const char* name;
    std::vector<std::pair<QString, QString>> environment;
    QStringList arguments;
    // No value means preferred() leaves the platform choice alone.
    std::optional<QString> expected;
};

class DisplayPlatformCases : public testing::TestWithParam<PlatformCase> {};

TEST_P(DisplayPlatformCases, PrefersXWaylandOnlyWhenNobodyChose)
{
    const PlatformCase& c = GetParam();
    QProcessEnvironment environment;
    for (const auto& [name, value] : c.environment) {
        environment.insert(name, value);
    }
    // The program name goes first so the list is shaped like argv; SessionTypeWayland passes
    // "--update-failed" after it and still expects "xcb;wayland", so an unrelated option does not
    // count as a platform choice.
    EXPECT_EQ(DisplayPlatform::preferred(environment, QStringList{QStringLiteral("vexa-subtitle")} + c.arguments),
              c.expected);
}

// Semicolon-separated, with xcb listed before wayland.
const QString xwayland = QStringLiteral("xcb;wayland");

// The name generator turns each case's name into its test name, so every name must be unique and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sessions, DisplayPlatformCases,
    testing::Values(
        PlatformCase{"WaylandWithXWayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, {}, xwayland},
        PlatformCase{"SessionTypeWayland",
                     {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}},
                     {QStringLiteral("--update-failed")},
                     xwayland},
        PlatformCase{"WaylandAlone", {{"WAYLAND_DISPLAY", "wayland-0"}}, {}, std::nullopt},
        PlatformCase{"EmptyDisplayIsNoXServer", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}, {}, std::nullopt},
        PlatformCase{"X11Session", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, {}, std::nullopt},
        PlatformCase{"UserChoseWithVariable",
                     {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}},
                     {},
                     std::nullopt},
        PlatformCase{"UserChoseWithOption",
                     {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
                     {QStringLiteral("-platform"), QStringLiteral("wayland")},
                     std::nullopt},
        PlatformCase{"UserChoseWithDoubleDash",
                     {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
                     {QStringLiteral("--platform"), QStringLiteral("wayland")},
                     std::nullopt},
        PlatformCase{"EmptyVariableIsNoChoice",
                     {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", ""}},
                     {},
                     xwayland}),
    [](const testing::TestParamInfo<PlatformCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexa
