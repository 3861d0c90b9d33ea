#include "app/DisplayPlatform.h"

namespace vexa::DisplayPlatform {

namespace {

bool set(const QProcessEnvironment& environment, const QString& name)
{
    return !environment.value(name).isEmpty();
}

bool choosesPlatform(const QStringList& arguments)
{
    // Qt reads "-platform NAME" and, like all its options, the same with two dashes.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == u"-platform" || arguments[i] == u"--platform") {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<QString> preferred(const QProcessEnvironment& environment, const QStringList& arguments)
{
    if (set(environment, QStringLiteral("QT_QPA_PLATFORM")) || choosesPlatform(arguments)) {
        return std::nullopt;
    }
    const bool waylandSession = set(environment, QStringLiteral("WAYLAND_DISPLAY")) ||
                                environment.value(QStringLiteral("XDG_SESSION_TYPE")) == u"wayland";
    if (!waylandSession || !set(environment, QStringLiteral("DISPLAY"))) {
        return std::nullopt;
    }
    // Wayland stays the fallback should the X server refuse the connection.
    return QStringLiteral("xcb;wayland");
}

} // namespace vexa::DisplayPlatform
