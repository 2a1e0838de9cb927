#ifndef KELVOX_PATH_H
#define KELVOX_PATH_H

#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QList>

#include <kelvox/kelvox_export.h>
#include <kelvox/objectdescription.h>

namespace Kelvox
{
class PathPrivate;
class Effect;
class MediaNode;

/**
 * @brief A connection from a source node to a sink node, through effects.
 *
 * A path joins a source node (usually a MediaObject) to a sink node (an
 * AudioOutput, a VideoWidget) through an ordered chain of effects. Make one
 * with createPath(); one media object may have several output paths (sound
 * and picture), and one sink may have several input paths.
 *
 * Every change of a path is one connection transaction of the backend:
 * when the backend refuses a step, what was done is undone, and the path
 * and the nodes stay exactly as they were (the function returns false).
 *
 * Paths are values with explicit sharing: copies refer to the same
 * connection, == tells whether two values are the same path, and
 * destroying a Path value does not disconnect anything. The connection
 * ends with disconnect() or when either end node is deleted; the path is
 * then invalid.
 *
 * Thread: the thread of the nodes (the application's main thread).
 */
class KELVOX_EXPORT Path
{
    friend class FactoryPrivate;
    friend class PathPrivate;

public:
    /// Drops this reference; the connection stays (see disconnect()).
    ~Path();
    /// A fresh, empty (invalid) path, unequal to every path not copied from it.
    Path();
    /// Another reference to the same path.
    Path(const Path &);
    /// Makes this value refer to the same path as the other.
    Path &operator=(const Path &);

    /// Returns: whether both ends are set.
    bool isValid() const;

    /**
     * Creates an effect for the description, owned by the path (deleted
     * when the last reference to the path goes), and inserts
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
    /**
     * Takes the effect out of the chain; the effect object is not deleted
     * (one the path made stays the path's, and goes with it).
     * Returns: false when it is not in the chain or the backend refuses.
     */
    bool removeEffect(Effect *effect);
    /// The effects of the chain, from the source end to the sink end.
    QList<Effect *> effects() const;

    /**
     * Points the path at a new source and sink (either may be the old one),
     * keeping its effects. Returns: false with nothing changed when a node
     * is null or has no backend object, or the backend refuses the
     * connection.
     */
    bool reconnect(MediaNode *source, MediaNode *sink);
    /**
     * Removes the whole chain from the backend and empties the path: it is
     * invalid afterwards, in every copy.
     * Returns: false when the backend refuses (the path stays connected).
     */
    bool disconnect();

    /// The source node, or null for an invalid path.
    MediaNode *source() const;
    /// The sink node, or null for an invalid path.
    MediaNode *sink() const;

    /// Whether both values are the same path (copies of one another).
    bool operator==(const Path &p) const;
    /// Whether the values are different paths.
    bool operator!=(const Path &p) const;

protected:
    /// A path on the given shared part; for the library.
    explicit Path(PathPrivate *dd);
    /// The shared part; copies of a path share it.
    QExplicitlySharedDataPointer<PathPrivate> d;
};

/**
 * Connects `source` to `sink` (both must have a backend object, see
 * MediaNode::isValid()). The connection stays until Path::disconnect() or
 * until either node is deleted; the returned value need not be kept.
 * On failure writes the warning
 * "Kelvox::createPath: Cannot connect ..." and returns the (invalid) path anyway.
 */
KELVOX_EXPORT Path createPath(MediaNode *source, MediaNode *sink);
} // namespace Kelvox

#endif
