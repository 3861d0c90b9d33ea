#include "app/ApplicationDelegate.h"

#include "session/SubtitleModel.h"

#include <QApplication>
#include <QKeyEvent>

namespace vexa {

ApplicationDelegate::ApplicationDelegate(QObject* parent) : QObject(parent)
{
    qApp->installEventFilter(this);
}

ApplicationDelegate::~ApplicationDelegate()
{
    if (qApp) {
        qApp->removeEventFilter(this);
    }
}

bool ApplicationDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees a key press once per widget the event is offered to; only its first delivery,
    // to a window's widget, counts. A modal sheet over the window keeps Escape for itself.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        watched->isWidgetType() && model_ && model_->minimal() && !QApplication::activeModalWidget()) {
        model_->setMinimal(false);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vexa
