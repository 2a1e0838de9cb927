#include "medianode.h"

#include "factory_p.h"
#include "medianode_p.h"
#include "medianodedestructionhandler_p.h"

namespace Kelvox
{
MediaNode::MediaNode(MediaNodePrivate &dd)
    : k_ptr(&dd)
{
    k_ptr->q_ptr = this;
}

MediaNode::~MediaNode()
{
    delete k_ptr;
}

bool MediaNode::isValid() const
{
    return const_cast<MediaNodePrivate *>(k_ptr)->backendObject() != nullptr;
}

QList<Path> MediaNode::inputPaths() const
{
    return k_ptr->inputPaths;
}

QList<Path> MediaNode::outputPaths() const
{
    return k_ptr->outputPaths;
}

MediaNodePrivate::MediaNodePrivate(CastId _castId)
    : castId(_castId)
{
    Factory::registerFrontendObject(this);
}

MediaNodePrivate::~MediaNodePrivate()
{
    // A handler may remove itself while it is told; walk a copy.
    const QList<MediaNodeDestructionHandler *> copy = handlers;
    for (MediaNodeDestructionHandler *handler : copy)
        handler->mediaNodeDestroyed(this);
    Factory::deregisterFrontendObject(this);
    // The backend object is a Qt child of the node; deleting it here, before
    // the QObject part of the node goes, keeps its destruction in our hands.
    delete m_backendObject.data();
    m_backendObject = nullptr;
}

QObject *MediaNodePrivate::backendObject()
{
    if (!m_backendObject && Factory::backend())
        createBackendObject();
    return m_backendObject;
}

void MediaNodePrivate::deleteBackendObject()
{
    if (m_backendObject && aboutToDeleteBackendObject()) {
        delete m_backendObject.data();
        m_backendObject = nullptr;
    }
}

void MediaNodePrivate::addDestructionHandler(MediaNodeDestructionHandler *handler)
{
    handlers.append(handler);
}

void MediaNodePrivate::removeDestructionHandler(MediaNodeDestructionHandler *handler)
{
    handlers.removeAll(handler);
}

void MediaNodePrivate::addOutputPath(const Path &p)
{
    outputPaths.append(p);
}

void MediaNodePrivate::addInputPath(const Path &p)
{
    inputPaths.append(p);
}

void MediaNodePrivate::removeOutputPath(const Path &p)
{
    const int ret = int(outputPaths.removeAll(p));
    Q_ASSERT_X(ret == 1, "medianode", "ret == 1");
    Q_UNUSED(ret);
}

void MediaNodePrivate::removeInputPath(const Path &p)
{
    const int ret = int(inputPaths.removeAll(p));
    Q_ASSERT_X(ret == 1, "medianode", "ret == 1");
    Q_UNUSED(ret);
}
} // namespace Kelvox
