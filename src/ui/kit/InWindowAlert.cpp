#include "ui/kit/InWindowAlert.h"

#include "ui/kit/DesktopTheme.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPainter>

namespace vexa {

void InWindowAlert::open(QDialog* alert)
{
    if (alert->parentWidget() && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        openInside(alert);
    } else {
        alert->open();
    }
}

void InWindowAlert::openInside(QDialog* alert)
{
    QWidget* window = alert->parentWidget() ? alert->parentWidget()->window() : nullptr;
    if (!window) {
        alert->open();
        return;
    }
    auto* backdrop = new InWindowAlert(window, alert);
    backdrop->show();
    backdrop->raise();
    alert->show();
    alert->setFocus(Qt::OtherFocusReason);
}

InWindowAlert::InWindowAlert(QWidget* window, QDialog* alert) : QWidget(window)
{
    setGeometry(window->rect());
    window->installEventFilter(this);
    // The alert becomes a part of the window, centred in it. However it goes (a button, Escape, its
    // owner closing it), it is hidden first, and the backdrop goes with it.
    alert->setParent(this, Qt::Widget);
    alert->installEventFilter(this);
    alert->setAutoFillBackground(true);
    // Already placed: a dialog would otherwise move itself to the middle of its parent's screen.
    alert->setAttribute(Qt::WA_Moved);
    auto* layout = new QGridLayout(this);
    layout->addWidget(alert, 0, 0, Qt::AlignCenter);
    // The keyboard stays with the alert as the backdrop keeps the pointer from the window: Tab past
    // its last button would otherwise reach the controls underneath.
    connect(qApp, &QApplication::focusChanged, this, [this, alert](QWidget*, QWidget* now) {
        if (now && now != alert && !alert->isAncestorOf(now) && parentWidget()->isAncestorOf(now)) {
            QWidget* inside = alert->focusWidget();
            (inside ? inside : alert)->setFocus(Qt::TabFocusReason);
        }
    });
}

bool InWindowAlert::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    } else if (watched != parentWidget() && event->type() == QEvent::Hide) {
        deleteLater();
    }
    return QWidget::eventFilter(watched, event);
}

void InWindowAlert::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), DesktopTheme::withOpacity(DesktopTheme::background(), 0.6));
    // An outline sets the alert off from the window behind it, as a window frame would.
    if (const auto* alert = findChild<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        painter.setPen(DesktopTheme::border());
        painter.drawRect(alert->geometry().adjusted(-1, -1, 0, 0));
    }
}

} // namespace vexa
