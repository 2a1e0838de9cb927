#ifndef KELVOX_PATH_P_H
#define KELVOX_PATH_P_H

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QSharedData>

#include "medianodedestructionhandler_p.h"
#include "path.h"

namespace Kelvox
{
class MediaNode;
class Effect;

/// (source side, sink side) backend objects of one connection.
typedef QPair<QObject *, QObject *> QObjectPair;

class PathPrivate : public QSharedData, public MediaNodeDestructionHandler
{
public:
    PathPrivate() = default;
    ~PathPrivate() override;

    /**
     * One connection transaction: the disconnections, then the connections,
     * rolled back when a step fails. Returns: true when every step succeeded.
     */
    bool executeTransaction(const QList<QObjectPair> &disconnections,
                            const QList<QObjectPair> &connections);

    void mediaNodeDestroyed(MediaNodePrivate *node) override;

    /// Removal of an effect; `dying` forces it out of the chain whatever the backend says.
    bool removeEffect(Effect *effect, bool dying);

    /// The backend object a node has now; never creates one.
    static QObject *backendOf(MediaNode *node);
    static MediaNodePrivate *privateOf(MediaNode *node);

    MediaNode *sourceNode = nullptr;
    MediaNode *sinkNode = nullptr;
    QObject *effectsParent = nullptr; // made on first use; owns the effects the path made
    QList<Effect *> effects;          // source side to sink side
};
} // namespace Kelvox

#endif
