#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace vexa {

// Which of Qt's display platforms the window application starts on. Plain Wayland has no "keep
// above" for ordinary windows, and a caption overlay without its pin is of little use: on a Wayland
// session that also offers an X server (XWayland) the application starts on XWayland, where the window
// manager honours _NET_WM_STATE_ABOVE. A platform the user chose (QT_QPA_PLATFORM, -platform) is
// always kept, and so is Qt's own choice everywhere else.
namespace DisplayPlatform {

// The platform list to hand to Qt ("-platform" value), or none to let Qt decide. `arguments` are the
// process arguments including the program path.
std::optional<QString> preferred(const QProcessEnvironment& environment, const QStringList& arguments);

} // namespace DisplayPlatform
} // namespace vexa
