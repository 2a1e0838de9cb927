#ifndef KELVOX_PATH_H
#define KELVOX_PATH_H

/*
 * A path joins a source node (usually a media object) to a sink node (an
 * audio output, a video widget) through an ordered chain of effects.
 *
 * Every change of a path is one connection transaction of the backend;
 * when the backend refuses a step, what was done is undone and the path and
 * the nodes' registrations stay exactly as they were. Paths are values with
 * explicit sharing: copies refer to the same path, and == tells whether two
 * values are the same path.
 *
 * Thread: the thread of the front-end objects.
 */

#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QList>

#include <kelvox/kelvox_export.h>
#include <kelvox/objectdescription.h>

namespace Kelvox
{
class PathPrivate;
class Effect;
class MediaNode;

class KELVOX_EXPORT Path
{
    friend class FactoryPrivate;
    friend class PathPrivate;

public:
    ~Path();
    /// A fresh, empty (invalid) path, unequal to every path not copied from it.
    Path();
    Path(const Path &);
    Path &operator=(const Path &);

    /// Returns: whether both ends are set.
    bool isValid() const;

    /**
     * Creates an effect for the description, owned by the path, and inserts
     * it before `insertBefore` (at the sink end when null).
     * Returns: the effect, or null when it could not be made or inserted.
     */
    Effect *insertEffect(const EffectDescription &desc, Effect *insertBefore = nullptr);
    /**
     * Inserts an existing effect. Returns: false for an invalid path, an
     * effect without backend object or already in the chain, or an
     * `insertBefore` that is not in the chain; and when the backend refuses.
     */
    bool insertEffect(Effect *newEffect, Effect *insertBefore = nullptr);
    /// Takes the effect out of the chain; the effect object is not deleted.
    bool removeEffect(Effect *effect);
    QList<Effect *> effects() const;

    /// (Re)points the path. Returns: false with nothing changed on failure.
    bool reconnect(MediaNode *source, MediaNode *sink);
    /// Removes the whole chain from the backend and empties the path.
    bool disconnect();

    MediaNode *source() const;
    MediaNode *sink() const;

    bool operator==(const Path &p) const;
    bool operator!=(const Path &p) const;

protected:
    explicit Path(PathPrivate *dd);
    QExplicitlySharedDataPointer<PathPrivate> d;
};

/**
 * Connects `source` to `sink`. On failure writes the warning
 * "Kelvox::createPath: Cannot connect ..." and returns the (invalid) path anyway.
 */
KELVOX_EXPORT Path createPath(MediaNode *source, MediaNode *sink);
} // namespace Kelvox

#endif
