#ifndef KELVOX_MEDIANODE_P_H
#define KELVOX_MEDIANODE_P_H

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include "kelvoxprivateexport_p.h"
#include "medianode.h"
#include "path.h"

namespace Kelvox
{
class MediaNodeDestructionHandler;

/*
 * Private part of every node: owns the pairing with the backend object.
 * Concrete nodes derive from it and implement the three pure operations.
 * Thread: the thread of the front-end objects only.
 */
class KELVOX_PRIVATE_EXPORT MediaNodePrivate
{
    K_DECLARE_PUBLIC(MediaNode)
public:
    enum CastId {
        MediaNodePrivateType = 0,
        AbstractAudioOutputPrivateType = 1,
        AudioOutputType = 2
    };

    virtual ~MediaNodePrivate();

    /**
     * Returns: the backend object, created first when there is none and a
     * backend can be loaded; null when there is no backend or creation failed
     * (the next call tries again).
     */
    QObject *backendObject();

    /// Deletes the backend object unless aboutToDeleteBackendObject() refuses.
    void deleteBackendObject();

    void addDestructionHandler(MediaNodeDestructionHandler *handler);
    void removeDestructionHandler(MediaNodeDestructionHandler *handler);

    // Only the path code calls these.
    void addOutputPath(const Path &);
    void addInputPath(const Path &);
    void removeOutputPath(const Path &);
    void removeInputPath(const Path &);

    /**
     * Reads back from the backend object what the node keeps across its
     * deletion. Returns: false to refuse the deletion.
     */
    virtual bool aboutToDeleteBackendObject() = 0;
    /**
     * Creates the backend object if there is none, with the public node as
     * parent, and pushes the stored settings into it.
     */
    virtual void createBackendObject() = 0;
    virtual QObject *qObject() = 0;

    const CastId castId;
    MediaNode *q_ptr = nullptr;
    // Guarded: the factory deletes backend objects still alive at shutdown,
    // and a node that outlives it must not delete its object a second time.
    QPointer<QObject> m_backendObject;
    QList<Path> outputPaths;
    QList<Path> inputPaths;
    QList<MediaNodeDestructionHandler *> handlers;

protected:
    /// Registers the node with the factory.
    explicit MediaNodePrivate(CastId castId = MediaNodePrivateType);
};
} // namespace Kelvox

#endif
