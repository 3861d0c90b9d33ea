// The device lists of the settings panel.
#include "session/SubtitleModel.h"

#include "audio/AudioDevices.h"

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

void SubtitleModel::refreshDevices()
{
    // Each list is assigned as soon as it is read, so a failure on the second keeps the first. Output
    // devices can always be captured here (through their sink monitors), so the output list is never
    // withheld.
    try {
        setMicrophones(AudioDevices::devices(true));
        setOutputs(AudioDevices::devices(false));
    } catch (const AudioCaptureTypes::Failure&) {
        setErrorKey(errorKey::deviceFailed);
    }
}

} // namespace vexa
