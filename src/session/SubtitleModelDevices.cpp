// The device lists of the settings panel.
#include "session/SubtitleModel.h"

#include "audio/AudioDevices.h"
#include "support/BackgroundCall.h"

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
    // The work gets its own copies of what it needs, made here, outside the awaited expression.
    std::function<AudioDevices::Lists()> work = [server = QString(services_.soundServer),
                                                 timeout = services_.deviceListTimeout] {
        return AudioDevices::lists(server, timeout);
    };
    QFuture<AudioDevices::Lists> listing = runInBackground(std::move(work));
    AudioDevices::Lists lists = co_await listing;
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
