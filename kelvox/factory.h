#ifndef KELVOX_FACTORY_H
#define KELVOX_FACTORY_H

/*
 * The library's single point of contact with the backend plug-in and the
 * optional platform plug-in.
 *
 * Factory finds and loads both plug-ins on demand (below each of Qt's
 * library paths, in "kelvox_backend/" and "kelvox_platform/"), owns their
 * root objects, creates every backend object for the front-end nodes and
 * takes them all down for a backend switch or at shutdown. Platform wraps
 * the platform plug-in with a fallback for each operation, so callers never
 * need to know whether one is installed.
 *
 * Thread: the thread of the front-end objects only. Nothing is locked.
 */

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtGui/QIcon>

#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxnamespace.h>

QT_BEGIN_NAMESPACE
class QUrl;
QT_END_NAMESPACE

namespace Kelvox
{
class PlatformPlugin;
class AbstractMediaStream;
class MediaNodePrivate;

namespace Factory
{
/// The factory's notifications.
class KELVOX_EXPORT Sender : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    /// A backend root object was (re)created, or an attempt to create one was made.
    void backendChanged();
    /// The backend reported a change of its audio output devices.
    void availableAudioOutputDevicesChanged();
};

/// The factory object, to connect to its signals.
KELVOX_EXPORT Sender *sender();

/// Installs an application-made backend root object; there must not be one yet. Ownership: taken.
KELVOX_EXPORT void setBackend(QObject *backend);

/**
 * Returns: the backend root object. With createWhenNull and none loaded,
 * searches for the backend plug-in first and emits backendChanged() whether
 * or not one was found. Null once the factory is destroyed.
 */
KELVOX_EXPORT QObject *backend(bool createWhenNull = true);

KELVOX_EXPORT void registerFrontendObject(MediaNodePrivate *node);
KELVOX_EXPORT void deregisterFrontendObject(MediaNodePrivate *node);

/// Watches a backend object so that a switch or shutdown can find it. Returns: the argument.
KELVOX_EXPORT QObject *registerQObject(QObject *object);

/*
 * Backend object creation. Each loads the backend if needed and returns
 * null without one or for a class the backend does not support.
 * Ownership: the object is a child of `parent`; whoever asked deletes it
 * (the factory deletes what is left at shutdown).
 */
KELVOX_EXPORT QObject *createMediaObject(QObject *parent = nullptr);
KELVOX_EXPORT QObject *createEffect(int effectId, QObject *parent = nullptr);
KELVOX_EXPORT QObject *createVolumeFaderEffect(QObject *parent = nullptr);
KELVOX_EXPORT QObject *createAudioOutput(QObject *parent = nullptr);
KELVOX_EXPORT QObject *createAudioDataOutput(QObject *parent = nullptr);
KELVOX_EXPORT QObject *createVisualization(QObject *parent = nullptr);
KELVOX_EXPORT QObject *createVideoDataOutput(QObject *parent = nullptr);
KELVOX_EXPORT QObject *createVideoWidget(QObject *parent = nullptr);

/// Returns: the platform plug-in, loaded on first use, or null (the search is not repeated).
KELVOX_EXPORT PlatformPlugin *platformPlugin();
/// Returns: the platform plug-in's opinion; true without one.
KELVOX_EXPORT bool isMimeTypeAvailable(const QString &mimeType);

/// Properties of the loaded backend root object; empty when none is loaded (nothing is loaded here).
KELVOX_EXPORT QString identifier();
KELVOX_EXPORT QString backendName();
KELVOX_EXPORT QString backendComment();
KELVOX_EXPORT QString backendVersion();
KELVOX_EXPORT QString backendIcon();
KELVOX_EXPORT QString backendWebsite();
} // namespace Factory

namespace Platform
{
KELVOX_EXPORT void saveVolume(const QString &outputName, qreal volume);
/// Returns: 1.0 without a platform plug-in.
KELVOX_EXPORT qreal loadVolume(const QString &outputName);
/// Returns: null without a platform plug-in.
KELVOX_EXPORT AbstractMediaStream *createMediaStream(const QUrl &url, QObject *parent);
/// Returns: an empty icon without a platform plug-in.
KELVOX_EXPORT QIcon icon(const QString &name);
KELVOX_EXPORT void notification(const char *notificationName, const QString &text,
                                const QStringList &actions = QStringList(),
                                QObject *receiver = nullptr, const char *actionSlot = nullptr);
/// Returns: the application's name, or its executable path when it has none.
KELVOX_EXPORT QString applicationName();
} // namespace Platform
} // namespace Kelvox

#endif
