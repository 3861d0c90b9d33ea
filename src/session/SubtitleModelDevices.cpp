// The device lists of the settings panel.
#include "session/SubtitleModel.h"

#include "audio/AudioDevices.h"
#include "audio/BackgroundCall.h"

#include <QPointer>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

namespace vexa {

void SubtitleModel::setMicrophones(const QList<AudioDeviceChoice>& value)
{
    microphones_ = value;
    Q_EMIT microphonesChanged();
}

void SubtitleModel::setOutputs(const QList<AudioDeviceChoice>& value)
{
    outputs_ = value;
    Q_EMIT outputsChanged();
}

QCoro::Task<void> SubtitleModel::refreshDevices()
{
    const quint64 refresh = ++deviceRefreshes_;
    QPointer<SubtitleModel> self(this);
    const QString server = services_.soundServer;
    const std::chrono::milliseconds timeout = services_.deviceListTimeout;
    const AudioDevices::Lists lists = co_await runInBackground<AudioDevices::Lists>(
        *QThreadPool::globalInstance(), [server, timeout] { return AudioDevices::lists(server, timeout); });
    if (!self || refresh != deviceRefreshes_) {
        co_return;
    }
    // A list read before a failure is assigned, the other keeps its value. Output devices can always
    // be captured here (through their sink monitors), so the output list is never withheld.
    if (lists.microphones) {
        setMicrophones(*lists.microphones);
    }
    if (lists.outputs) {
        setOutputs(*lists.outputs);
    }
    if (lists.failure) {
        setErrorKey(errorKey::deviceFailed);
    }
}

} // namespace vexa
