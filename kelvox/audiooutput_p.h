/*
 * Private half of an audio output, holding the wanted volume, name and device apart from the
 * backend object, so that they can be sent to a newly made one.
 */
#ifndef KELVOX_AUDIOOUTPUT_P_H
#define KELVOX_AUDIOOUTPUT_P_H

#include "abstractaudiooutput_p.h"
#include "audiooutput.h"

namespace Kelvox
{
class AudioOutputPrivate : public AbstractAudioOutputPrivate
{
    K_DECLARE_PUBLIC(AudioOutput)
public:
    // Tells handleAutomaticDeviceChange() why the output moved.
    enum DeviceChangeKind { FailureFallback = 0, PreferenceUpgrade = 1 };

    AudioOutputPrivate();
    void init(Category c);

    bool aboutToDeleteBackendObject() override;
    void createBackendObject() override;
    void setupBackendObject();

    void _k_volumeChanged(qreal);
    void _k_revertFallback();
    void _k_audioDeviceFailed();
    void _k_deviceListChanged();

    /// Moves to device `index` on the output's own initiative and tells the user.
    void handleAutomaticDeviceChange(int index, DeviceChangeKind kind);

    // Has no initialiser here, unlike its neighbours, so it must be set during construction before
    // anything reads it.
    qreal volume;
    Category category = NoCategory;
    QString name;
    int device = -1;
    int deviceBeforeChange = -1;
    bool deviceChosenByApplication = false;
    bool muted = false;
};
} // namespace Kelvox

#endif
