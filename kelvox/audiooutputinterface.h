#ifndef KELVOX_AUDIOOUTPUTINTERFACE_H
#define KELVOX_AUDIOOUTPUTINTERFACE_H

/*
 * The backend object of an audio output (BackendInterface::AudioOutputClass).
 * Signals: volumeChanged(qreal) on the same scale as volume(), and
 * audioDeviceFailed() when the device in use stopped working.
 */

#include <QtCore/QtGlobal>

#include <kelvox/kelvoxinterfaceid.h>

namespace Kelvox
{
class AudioOutputInterface
{
public:
    virtual ~AudioOutputInterface() {}

    /// Linear amplitude factor; 1.0 leaves the signal unchanged.
    virtual qreal volume() const = 0;
    virtual void setVolume(qreal) = 0;
    /// Returns: the index of the device in use (from objectDescriptionIndexes).
    virtual int outputDevice() const = 0;
    /// Returns: false when the device cannot be used; the caller learns of it.
    virtual bool setOutputDevice(int deviceIndex) = 0;
};
} // namespace Kelvox

Q_DECLARE_INTERFACE(Kelvox::AudioOutputInterface, KELVOX_INTERFACE_ID("AudioOutputInterface2"))

#endif
