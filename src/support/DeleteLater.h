#pragma once

#include <QObject>

namespace vexa {

// A std::unique_ptr deleter for QObjects that may still have events or signals in flight (a network
// reply, a session that emitted the signal being handled): they go once control is back in the event
// loop.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace vexa
