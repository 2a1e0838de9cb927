#ifndef KELVOX_MEDIANODE_H
#define KELVOX_MEDIANODE_H

#include <QtCore/QList>

#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxdefs.h>
#include <kelvox/path.h>

namespace Kelvox
{
class MediaNodePrivate;

/**
 * @brief Base of every object that paths can join.
 *
 * MediaObject, AudioOutput, VideoWidget, Effect and VolumeFaderEffect are
 * media nodes: each has a backend object, made by the backend plug-in, that
 * does the real work, and paths (createPath()) connect nodes to each other.
 *
 * A node class derives from QObject (or QWidget) first and from MediaNode
 * second, so that the node deletes its backend object before Qt's child
 * clean-up would. Deleting a node ends every path that starts or ends at
 * it: the paths become invalid, the other nodes stay.
 *
 * Thread: the thread the node was made on, which is the application's main
 * thread.
 */
class KELVOX_EXPORT MediaNode
{
    friend class Path;
    friend class PathPrivate;
    friend class FactoryPrivate;
    K_DECLARE_PRIVATE(MediaNode)
public:
    /// Disconnects every path at this node and deletes the backend object.
    virtual ~MediaNode();

    /**
     * Returns: whether the node has a backend object. Asking may load the
     * backend and create the backend object.
     */
    bool isValid() const;

    /// Returns: the paths ending at this node, in the order they were made.
    QList<Path> inputPaths() const;
    /// Returns: the paths starting at this node, in the order they were made.
    QList<Path> outputPaths() const;

protected:
    /// Ownership: takes the private part, which the concrete class made.
    MediaNode(MediaNodePrivate &dd);
    /// The private part; for the library's own classes.
    MediaNodePrivate *const k_ptr;

private:
    MediaNode(const MediaNode &) = delete;
    MediaNode &operator=(const MediaNode &) = delete;
};
} // namespace Kelvox

#endif
