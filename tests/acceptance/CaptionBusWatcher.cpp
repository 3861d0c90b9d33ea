/*
 * Subscribes on the session bus to the application's property changes and finalized lines. It
 * appends Captions State values and (language, text) pairs to public lists that tests read after
 * running the event loop.
 */
#include "acceptance/CaptionBusWatcher.h"

#include <QDBusConnection>

namespace vexa::acceptance {

bool CaptionBusWatcher::watch(const QString& identifier)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // For example, identifier a.b.c gives the object path /a/b/c.
    QString path = QLatin1Char('/') + identifier;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    captionsInterface_ = identifier + QStringLiteral(".Captions");
    return bus.isConnected() &&
           bus.connect(identifier, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                       QStringLiteral("PropertiesChanged"), this,
                       SLOT(propertiesChanged(QString, QVariantMap, QStringList))) &&
           bus.connect(identifier, path, captionsInterface_, QStringLiteral("LineFinalized"), this,
                       SLOT(lineFinalized(QString, QString)));
}

void CaptionBusWatcher::propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
{
    // Property changes on other interfaces, or ones without State, are ignored.
    if (interface == captionsInterface_ && changed.contains(QStringLiteral("State"))) {
        states.append(changed.value(QStringLiteral("State")).toString());
    }
}

void CaptionBusWatcher::lineFinalized(const QString& language, const QString& text)
{
    lines.append({language, text});
}

} // namespace vexa::acceptance
