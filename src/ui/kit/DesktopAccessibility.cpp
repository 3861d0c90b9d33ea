#include "ui/kit/DesktopAccessibility.h"

#include "ui/kit/DesktopButtonAccessible.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace vexa::DesktopAccessibility {
namespace {

constexpr const char* roleProperty = "vexaAccessibleRole";

QAccessibleInterface* kitInterface(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType()) {
        return nullptr;
    }
    // The factory is asked once per class of the object's ancestry, most derived first; answering only
    // for the class itself keeps subclasses that bring their own interface (the level meter) theirs.
    if (className == QLatin1String(object->metaObject()->className())) {
        // Our buttons, unlike the toolkit's own (the alerts'), draw their labels from child widgets.
        auto* button = qobject_cast<QAbstractButton*>(object);
        if (button && className.startsWith(QLatin1String("vexa::"))) {
            return new DesktopButtonAccessible(button);
        }
        const QVariant role = object->property(roleProperty);
        if (role.isValid()) {
            return new QAccessibleWidget(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()));
        }
    }
    return nullptr;
}

} // namespace

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(kitInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

void setName(QWidget* widget, const QString& name)
{
    if (widget->accessibleName() != name) {
        widget->setAccessibleName(name);
    }
}

void setRole(QWidget* widget, QAccessible::Role role)
{
    install();
    widget->setProperty(roleProperty, static_cast<int>(role));
}

} // namespace vexa::DesktopAccessibility
