#ifndef KELVOX_BACKENDCAPABILITIES_H
#define KELVOX_BACKENDCAPABILITIES_H

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <kelvox/kelvox_export.h>
#include <kelvox/objectdescription.h>

namespace Kelvox
{
/**
 * @brief What the installed backend can do.
 *
 * Every query asks the backend (loading it on first use); nothing is
 * cached, so call again after notifier() has signalled a change. Without a
 * backend every answer is empty (isMimeTypeAvailable(): false).
 *
 * Thread: the application's main thread.
 */
namespace BackendCapabilities
{
/**
 * @brief Tells when the answers of BackendCapabilities change.
 *
 * One object for the whole program, made by notifier(); the library owns
 * it. Connect to it on the application's main thread.
 */
class KELVOX_EXPORT Notifier : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    /// The backend was (re)loaded, or a load was attempted.
    void capabilitiesChanged();
    /**
     * The backend's set of audio devices changed (one was plugged in or
     * removed); availableAudioOutputDevices() answers anew. Audio outputs
     * move to a better or a working device on their own.
     */
    void availableAudioOutputDevicesChanged();
};

/// The notifier, created on first use.
KELVOX_EXPORT Notifier *notifier();

/// The MIME types the backend says it can play ("audio/ogg", ...); empty without a backend.
KELVOX_EXPORT QStringList availableMimeTypes();
/**
 * Asks the platform plug-in first, before any backend is loaded: a type it
 * vetoes is unavailable and loads nothing. Otherwise whether the backend
 * lists the type (exact, case-sensitive).
 */
KELVOX_EXPORT bool isMimeTypeAvailable(const QString &mimeType);
/// The devices in the user's order of preference (NoCategory), advanced ones as configured.
KELVOX_EXPORT QList<AudioOutputDevice> availableAudioOutputDevices();
/// The effects in the backend's order.
KELVOX_EXPORT QList<EffectDescription> availableAudioEffects();
} // namespace BackendCapabilities
} // namespace Kelvox

#endif
