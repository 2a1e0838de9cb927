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
 * Base of every front-end object that paths can join (media object, audio
 * output, video widget, effect, volume fader). A node class derives from
 * QObject (or QWidget) first and from MediaNode second, so that the node
 * deletes its backend object before Qt's child clean-up would.
 */
class KELVOX_EXPORT MediaNode
{
    friend class Path;
    friend class PathPrivate;
    friend class FactoryPrivate;
    K_DECLARE_PRIVATE(MediaNode)
public:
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
    MediaNodePrivate *const k_ptr;

private:
    MediaNode(const MediaNode &) = delete;
    MediaNode &operator=(const MediaNode &) = delete;
};
} // namespace Kelvox

#endif
