#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace vexa::acceptance {

// What another program sees of the application on the session bus: every State it reports and every
// line it announces as final, in the order they arrive. Watches the name whether or not it is held yet.
class CaptionBusWatcher : public QObject {
    Q_OBJECT

public:
    // Subscribes on the test's session bus; false when there is none.
    bool watch(const QString& identifier);

    QStringList states;
    QList<QPair<QString, QString>> lines;

private Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void lineFinalized(const QString& language, const QString& text);

private:
    QString captionsInterface_;
};

} // namespace vexa::acceptance
