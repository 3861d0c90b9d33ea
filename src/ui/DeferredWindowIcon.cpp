#include "ui/DeferredWindowIcon.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace vexa {

void DeferredWindowIcon::set(QWidget* window, const QIcon& icon)
{
    auto* deferred = new DeferredWindowIcon(window, icon);
    if (window->windowHandle() && window->windowHandle()->isExposed()) {
        deferred->apply();
    } else {
        deferred->watch();
    }
}

DeferredWindowIcon::DeferredWindowIcon(QWidget* window, const QIcon& icon)
    : QObject(window), window_(window), icon_(icon)
{
}

void DeferredWindowIcon::watch()
{
    // The native window appears when the widget is first shown; until then the widget is watched.
    window_->installEventFilter(this);
    if (QWindow* native = window_->windowHandle()) {
        native->installEventFilter(this);
    }
}

bool DeferredWindowIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Show) {
        if (QWindow* native = window_->windowHandle()) {
            native->installEventFilter(this);
        }
    } else if (watched != window_ && event->type() == QEvent::Expose && !scheduled_) {
        // The exposure is painted and flushed while this event is handled; the icon follows after it.
        scheduled_ = true;
        QTimer::singleShot(0, this, &DeferredWindowIcon::apply);
    }
    return QObject::eventFilter(watched, event);
}

void DeferredWindowIcon::apply()
{
    if (window_) {
        window_->setWindowIcon(icon_);
    }
    deleteLater();
}

} // namespace vexa
