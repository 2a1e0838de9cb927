#ifndef KELVOX_AUDIOOUTPUTINTERFACE_H
#define KELVOX_AUDIOOUTPUTINTERFACE_H

/**
 * @class Kelvox::AudioOutputInterface
 * @brief The backend object of an audio output (BackendInterface::AudioOutputClass).
 *
 * After createObject the front end sends setVolume(), then
 * setOutputDevice(); when that fails it tries the next devices of the
 * user's list. Device indexes are those of
 * BackendInterface::objectDescriptionIndexes(AudioOutputDeviceType).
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
    /// Releases the device.
    virtual ~AudioOutputInterface() {}

    /**
     * Linear amplitude factor; 1.0 leaves the signal unchanged. The front
     * end's loudness v becomes v^(1/0.67) here, and back.
     */
    virtual qreal volume() const = 0;
    /**
     * Sets the linear amplitude factor (0 while the front end is muted);
     * emits volumeChanged with the value applied.
     */
    virtual void setVolume(qreal) = 0;
    /// Returns: the index of the device in use (from objectDescriptionIndexes).
    virtual int outputDevice() const = 0;
    /// Returns: false when the device cannot be used; the caller learns of it.
    virtual bool setOutputDevice(int deviceIndex) = 0;
};
} // namespace Kelvox

Q_DECLARE_INTERFACE(Kelvox::AudioOutputInterface, KELVOX_INTERFACE_ID("AudioOutputInterface2"))

#endif
