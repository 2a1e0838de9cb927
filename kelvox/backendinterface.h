#ifndef KELVOX_BACKENDINTERFACE_H
#define KELVOX_BACKENDINTERFACE_H

/**
 * @class Kelvox::BackendInterface
 * @brief The backend plug-in's root object.
 *
 * The library does no media work itself: every front-end node is paired
 * with a backend object made by createObject(), and driven through the
 * other `*Interface` classes (MediaObjectInterface, AudioOutputInterface,
 * VideoWidgetInterface, EffectInterface, VolumeFaderInterface,
 * AddonInterface). A backend object derives from QObject (or QWidget) and
 * from its interfaces, declared with Q_INTERFACES; the library reaches
 * them with qobject_cast, by the interface identifiers, and does not
 * accept an object that answers another version.
 *
 * A backend plug-in is a Qt plug-in whose instance is a QObject that also
 * derives from BackendInterface and lists it in Q_INTERFACES. The library
 * owns that instance and deletes it; the plug-in must not. The root object
 * may carry the string properties "identifier", "backendName",
 * "backendComment", "backendVersion", "backendIcon" and "backendWebsite",
 * and should declare the signal
 *     objectDescriptionChanged(Kelvox::ObjectDescriptionType)
 * when its devices or effects can change while it runs.
 *
 * Thread: every call comes from the thread of the front-end objects (the
 * GUI thread); the library takes no locks.
 */

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <kelvox/kelvoxinterfaceid.h>
#include <kelvox/kelvoxnamespace.h>

namespace Kelvox
{
class BackendInterface
{
public:
    /// The kind of backend object createObject makes; the values cross the contract.
    enum Class {
        MediaObjectClass = 0,       ///< for a MediaObject: MediaObjectInterface (and optionally AddonInterface)
        VolumeFaderEffectClass = 1, ///< for a VolumeFaderEffect: EffectInterface and VolumeFaderInterface
        AudioOutputClass = 2,       ///< for an AudioOutput: AudioOutputInterface
        AudioDataOutputClass = 3,   ///< no front-end class; a backend may return null
        VisualizationClass = 4,     ///< no front-end class; a backend may return null
        VideoDataOutputClass = 5,   ///< no front-end class; a backend may return null
        /// args: one int, an index from objectDescriptionIndexes(EffectType)
        EffectClass = 6,
        VideoWidgetClass = 7        ///< for a VideoWidget: VideoWidgetInterface
    };

    /// Called by the library, which owns the root object.
    virtual ~BackendInterface() {}

    /**
     * Makes the backend object for a front-end object. Called lazily, when
     * the node first needs it, and again after a backend switch; the front
     * end then pushes its stored settings before anything else (a media
     * object: tick interval, prefinish mark, transition time, last the
     * source).
     * Ownership: the result is a child of `parent` (the front-end object,
     * a QWidget for VideoWidgetClass); the library deletes it.
     * Returns: the object, or null for a class the backend does not support.
     */
    virtual QObject *createObject(Class c, QObject *parent,
                                  const QList<QVariant> &args = QList<QVariant>()) = 0;

    /**
     * Returns: the indexes of the available items of `type`, most preferred
     * first. An index is the backend's own key and must stay valid at least
     * until the next enumeration of the same type.
     */
    virtual QList<int> objectDescriptionIndexes(ObjectDescriptionType type) const = 0;

    /**
     * Returns: the properties of one item. "name" is required; "description",
     * "icon" (name or QIcon), "available" and "isAdvanced" are read when
     * present, any other key is passed on to applications untouched.
     */
    virtual QHash<QByteArray, QVariant> objectDescriptionProperties(ObjectDescriptionType type,
                                                                    int index) const = 0;

    /**
     * Opens a connection transaction over every backend object that the
     * following connect/disconnect calls name. Whatever it returns, exactly
     * one endConnectionChange with the same set follows.
     * Returns: false to refuse; then no connect or disconnect call is made.
     */
    virtual bool startConnectionChange(QSet<QObject *> objects) = 0;

    /// Pairs are always (source side, sink side). Returns: success.
    virtual bool connectNodes(QObject *source, QObject *sink) = 0;

    /// Returns: success. Undo calls of a roll-back are expected to succeed.
    virtual bool disconnectNodes(QObject *source, QObject *sink) = 0;

    /// Closes the transaction; the backend may rebuild its graphs here. The result is ignored.
    virtual bool endConnectionChange(QSet<QObject *> objects) = 0;

    /// Returns: the MIME types the backend can play.
    virtual QStringList availableMimeTypes() const = 0;
};
} // namespace Kelvox

Q_DECLARE_INTERFACE(Kelvox::BackendInterface, KELVOX_INTERFACE_ID("BackendInterface3"))

#endif
