/*
 * Joins media nodes into a chain of source, effects and sink, and keeps that chain in step with
 * the backend. Path is a handle: its copies share one PathPrivate, which holds both ends and the
 * effect list. A change is first worked out as pairs of backend objects and handed to
 * executeTransaction(); the public calls update the chain and the nodes' registrations only after
 * that succeeds. The path also registers as destruction handler on its ends and effects, so a
 * dying node arrives in mediaNodeDestroyed(), where the bookkeeping is done whatever the backend
 * answers.
 */
#include "path.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

#include "backendinterface.h"
#include "effect.h"
#include "effect_p.h"
#include "factory_p.h"
#include "kelvoxdebug_p.h"
#include "medianode_p.h"
#include "path_p.h"

namespace Kelvox
{
// The backend object a node has now; never creates one.
QObject *PathPrivate::backendOf(MediaNode *node)
{
    // Accepts null, so callers can pass an unset end straight in and get null back.
    return node ? node->k_ptr->m_backendObject.data() : nullptr;
}

MediaNodePrivate *PathPrivate::privateOf(MediaNode *node)
{
    // Unlike backendOf(), this needs a non-null node.
    return node->k_ptr;
}

PathPrivate::~PathPrivate()
{
    // Handlers go first: deleting `effectsParent` deletes the effects this path made, and they
    // would otherwise report back to an object already in its destructor. The ends need no such
    // step, because connected nodes hold copies of the path and so keep it from getting here.
    for (Effect *e : std::as_const(effects))
        PathPrivate::privateOf(e)->removeDestructionHandler(this);
    delete effectsParent;
}

bool PathPrivate::executeTransaction(const QList<QObjectPair> &disconnections,
                                     const QList<QObjectPair> &connections)
{
    // A set, because neighbouring pairs share objects: (S, A) and (A, K) give S, A and K, each
    // named once to the backend.
    QSet<QObject *> nodesForTransaction;
    for (const QObjectPair &pair : disconnections) {
        nodesForTransaction << pair.first << pair.second;
    }
    for (const QObjectPair &pair : connections) {
        nodesForTransaction << pair.first << pair.second;
    }
    BackendInterface *backend = qobject_cast<BackendInterface *>(Factory::backend());
    if (!backend)
        return false;

    // From here on every way out closes the transaction exactly once.
    auto closeTransaction = qScopeGuard([&] { backend->endConnectionChange(nodesForTransaction); });
    // A refusal here needs no rollback, since no link has been touched yet.
    if (!backend->startConnectionChange(nodesForTransaction))
        return false;

    for (int i = 0; i < disconnections.size(); ++i) {
        const QObjectPair &pair = disconnections.at(i);
        if (!backend->disconnectNodes(pair.first, pair.second)) {
            // Step i failed, so just the steps before it took effect and are restored. With i = 2,
            // pairs 0 and 1 are connected again; with i = 0 there is nothing to undo.
            for (int j = 0; j < i; ++j) {
                const QObjectPair &undo = disconnections.at(j);
                const bool success = backend->connectNodes(undo.first, undo.second);
                Q_ASSERT_X(success, "path", "success");
                Q_UNUSED(success);
            }
            return false;
        }
    }
    for (int i = 0; i < connections.size(); ++i) {
        const QObjectPair &pair = connections.at(i);
        if (!backend->connectNodes(pair.first, pair.second)) {
            // At this point every disconnection has been carried out. New links are removed before
            // the old ones return, so that the old neighbours are free again. Example: inserting N
            // between A and B cuts (A, B) and makes (A, N); if (N, B) is refused, (A, N) is cut
            // and then (A, B) is restored.
            for (int j = 0; j < i; ++j) {
                const QObjectPair &undo = connections.at(j);
                const bool success = backend->disconnectNodes(undo.first, undo.second);
                Q_ASSERT_X(success, "path", "success");
                Q_UNUSED(success);
            }
            for (const QObjectPair &undo : disconnections) {
                const bool success = backend->connectNodes(undo.first, undo.second);
                Q_ASSERT_X(success, "path", "success");
                Q_UNUSED(success);
            }
            return false;
        }
    }
    return true;
}

// Cuts the effect out and joins its neighbours in a single transaction, so the list changes only
// after the backend has answered.
bool PathPrivate::removeEffect(Effect *effect, bool dying)
{
    const int index = effects.indexOf(effect);
    if (index < 0)
        return false;
    // Neighbours: the ends if set, else the effects beside it. An empty path
    // (an end node died) still holds its chain; a missing end has no pair.
    QObject *left = index == 0 ? PathPrivate::backendOf(sourceNode) : PathPrivate::backendOf(effects.at(index - 1));
    QObject *right = index == effects.size() - 1 ? PathPrivate::backendOf(sinkNode) : PathPrivate::backendOf(effects.at(index + 1));
    QObject *me = PathPrivate::backendOf(effect);

    QList<QObjectPair> disconnections, connections;
    // For the chain S, A, B, K, removing A cuts (S, A) and (A, B) and connects (S, B). A missing
    // object on either side drops the pairs that would contain it.
    if (left && me)
        disconnections << QObjectPair(left, me);
    if (me && right)
        disconnections << QObjectPair(me, right);
    if (left && right)
        connections << QObjectPair(left, right);

    // With no pairs at all there is nothing to ask the backend, and the removal counts as
    // successful.
    bool ok = true;
    if (!disconnections.isEmpty() || !connections.isEmpty())
        ok = executeTransaction(disconnections, connections);
    // An effect that is being destroyed must leave the chain whatever the
    // backend answered, or the path would keep a dangling pointer.
    if (!ok && !dying)
        return false;
    PathPrivate::privateOf(effect)->removeDestructionHandler(this);
    effects.removeAt(index);
    return ok;
}

// Handles both roles a node can have. The death of an end empties the path at both ends, while the
// death of an effect only closes the gap it leaves.
void PathPrivate::mediaNodeDestroyed(MediaNodePrivate *node)
{
    Q_ASSERT_X(node, "path", "mediaNodePrivate");
    // Dropping the path from the surviving end's list may release the last
    // reference; keep this object alive until the bookkeeping is done.
    Path keepAlive(this);
    const bool sourceDied = sourceNode && PathPrivate::privateOf(sourceNode) == node;
    const bool sinkDied = sinkNode && PathPrivate::privateOf(sinkNode) == node;
    if (sourceDied || sinkDied) {
        QList<QObjectPair> disconnections;
        QObject *bsource = PathPrivate::backendOf(sourceNode);
        QObject *bsink = PathPrivate::backendOf(sinkNode);
        // Only the outer links are cut. Without effects that is the single link (S, K); with
        // effects A and B it is (S, A) and (B, K). The link from A to B stays, so a later
        // reconnect() only has to attach new ends to the chain.
        if (effects.isEmpty()) {
            disconnections << QObjectPair(bsource, bsink);
        } else {
            disconnections << QObjectPair(bsource, PathPrivate::backendOf(effects.first()));
            disconnections << QObjectPair(PathPrivate::backendOf(effects.last()), bsink);
        }
        // The result is not consulted, because the node goes away in either case and the path must
        // forget it.
        executeTransaction(disconnections, QList<QObjectPair>());
        // Only the surviving end is told to drop the path and its handler; the dying node is left
        // alone.
        if (sinkDied && !sourceDied) {
            PathPrivate::privateOf(sourceNode)->removeOutputPath(keepAlive);
            PathPrivate::privateOf(sourceNode)->removeDestructionHandler(this);
        } else if (sourceDied && !sinkDied) {
            PathPrivate::privateOf(sinkNode)->removeInputPath(keepAlive);
            PathPrivate::privateOf(sinkNode)->removeDestructionHandler(this);
        }
        sourceNode = nullptr;
        sinkNode = nullptr;
        return;
    }
    // removeEffect() edits `effects`, so the loop walks a copy.
    const QList<Effect *> copy = effects;
    for (Effect *e : copy) {
        if (PathPrivate::privateOf(e) == node)
            removeEffect(e, true);
    }
}

Path::~Path() = default;

Path::Path()
    : d(new PathPrivate)
{
}

Path::Path(const Path &rhs) = default;

// Takes a further reference on an existing shared part, which is how a PathPrivate can keep itself
// alive.
Path::Path(PathPrivate *dd)
    : d(dd)
{
}

Path &Path::operator=(const Path &rhs) = default;

bool Path::isValid() const
{
    return d->sourceNode && d->sinkNode;
}

MediaNode *Path::source() const
{
    return d->sourceNode;
}

MediaNode *Path::sink() const
{
    return d->sinkNode;
}

bool Path::operator==(const Path &rhs) const
{
    // Compares the shared parts, not the ends: two paths between the same nodes are still
    // different.
    return d == rhs.d;
}

bool Path::operator!=(const Path &rhs) const
{
    return d != rhs.d;
}

QList<Effect *> Path::effects() const
{
    return d->effects;
}

Effect *Path::insertEffect(const EffectDescription &desc, Effect *insertBefore)
{
    if (!d->effectsParent)
        d->effectsParent = new QObject;
    Effect *e = new Effect(desc, d->effectsParent);
    if (e->isValid() && insertEffect(e, insertBefore))
        return e;
    // Covers both an effect that came out invalid and one the chain refused, so a failed call
    // leaves no stray child behind on `effectsParent`.
    delete e;
    return nullptr;
}

bool Path::insertEffect(Effect *newEffect, Effect *insertBefore)
{
    if (!isValid() || !newEffect || d->effects.contains(newEffect))
        return false;
    QObject *newBackend = PathPrivate::privateOf(newEffect)->backendObject();
    if (!newBackend)
        return false;
    // Appending is the default. In the chain A, B, inserting before B gives index 1 with A on the
    // left and B on the right; appending gives index 2 with B on the left and the sink on the
    // right.
    int insertIndex = d->effects.size();
    if (insertBefore) {
        insertIndex = d->effects.indexOf(insertBefore);
        if (insertIndex < 0 || !PathPrivate::privateOf(insertBefore)->backendObject())
            return false;
    }
    QObject *left = insertIndex == 0 ? PathPrivate::backendOf(d->sourceNode) : PathPrivate::backendOf(d->effects.at(insertIndex - 1));
    QObject *right;
    if (insertIndex == d->effects.size()) {
        right = PathPrivate::backendOf(d->sinkNode);
    } else {
        Q_ASSERT_X(insertBefore, "path", "insertBefore");
        right = PathPrivate::backendOf(insertBefore);
    }

    // The one link between the neighbours is replaced by two that run through the new effect.
    const QList<QObjectPair> disconnections{QObjectPair(left, right)};
    const QList<QObjectPair> connections{QObjectPair(left, newBackend), QObjectPair(newBackend, right)};
    if (!d->executeTransaction(disconnections, connections))
        return false;
    // Registered only after the backend agreed, so a refused effect never holds a pointer to this
    // path.
    PathPrivate::privateOf(newEffect)->addDestructionHandler(d.data());
    d->effects.insert(insertIndex, newEffect);
    return true;
}

bool Path::removeEffect(Effect *effect)
{
    return d->removeEffect(effect, false);
}

bool Path::reconnect(MediaNode *source, MediaNode *sink)
{
    if (!source || !sink)
        return false;
    QObject *bnewSource = PathPrivate::privateOf(source)->backendObject();
    QObject *bnewSink = PathPrivate::privateOf(sink)->backendObject();
    if (!bnewSource || !bnewSink)
        return false;
    QObject *bcurrentSource = PathPrivate::backendOf(d->sourceNode);
    QObject *bcurrentSink = PathPrivate::backendOf(d->sinkNode);
    QObject *bfirstEffect = d->effects.isEmpty() ? nullptr : PathPrivate::backendOf(d->effects.first());
    QObject *blastEffect = d->effects.isEmpty() ? nullptr : PathPrivate::backendOf(d->effects.last());
    const bool noEffects = d->effects.isEmpty();

    QList<QObjectPair> disconnections, connections;
    // An end whose backend object is unchanged adds no pairs. On an empty path the current ends
    // are null, so there is only something to connect.
    if (bnewSource != bcurrentSource) {
        if (bcurrentSource)
            disconnections << QObjectPair(bcurrentSource, noEffects ? bcurrentSink : bfirstEffect);
        connections << QObjectPair(bnewSource, noEffects ? bnewSink : bfirstEffect);
    }
    if (bnewSink != bcurrentSink) {
        if (bcurrentSink) {
            const QObjectPair pair(noEffects ? bcurrentSource : blastEffect, bcurrentSink);
            // Without effects both ends share one link. Moving S, K to S2, K2 yields (S, K) and
            // (S2, K2) from each branch, and the checks keep the second copies out. With effects A
            // to B the pairs differ: (S, A) and (B, K).
            if (!disconnections.contains(pair))
                disconnections << pair;
        }
        const QObjectPair pair(noEffects ? bnewSource : blastEffect, bnewSink);
        if (!connections.contains(pair))
            connections << pair;
    }

    if (!d->executeTransaction(disconnections, connections))
        return false;

    // Sink first, then source; an end whose node did not change keeps its registrations.
    if (d->sinkNode != sink) {
        if (d->sinkNode) {
            PathPrivate::privateOf(d->sinkNode)->removeInputPath(*this);
            PathPrivate::privateOf(d->sinkNode)->removeDestructionHandler(d.data());
        }
        PathPrivate::privateOf(sink)->addInputPath(*this);
        PathPrivate::privateOf(sink)->addDestructionHandler(d.data());
        d->sinkNode = sink;
    }
    if (d->sourceNode != source) {
        if (d->sourceNode) {
            PathPrivate::privateOf(d->sourceNode)->removeOutputPath(*this);
            PathPrivate::privateOf(d->sourceNode)->removeDestructionHandler(d.data());
        }
        PathPrivate::privateOf(source)->addOutputPath(*this);
        PathPrivate::privateOf(source)->addDestructionHandler(d.data());
        d->sourceNode = source;
    }
    return true;
}

bool Path::disconnect()
{
    if (!isValid())
        return false;
    QList<QObject *> chain;
    chain << PathPrivate::backendOf(d->sourceNode);
    for (Effect *e : std::as_const(d->effects))
        chain << PathPrivate::backendOf(e);
    chain << PathPrivate::backendOf(d->sinkNode);
    QList<QObjectPair> disconnections;
    // A chain of n + 2 objects gives n + 1 links: S, A, B, K becomes (S, A), (A, B), (B, K).
    for (int i = 0; i + 1 < chain.size(); ++i)
        disconnections << QObjectPair(chain.at(i), chain.at(i + 1));
    if (!d->executeTransaction(disconnections, QList<QObjectPair>()))
        return false;

    // Keep the private part alive while the node lists drop their copies.
    Path keepAlive(*this);
    PathPrivate::privateOf(d->sourceNode)->removeOutputPath(*this);
    PathPrivate::privateOf(d->sourceNode)->removeDestructionHandler(d.data());
    d->sourceNode = nullptr;
    for (Effect *e : std::as_const(d->effects))
        PathPrivate::privateOf(e)->removeDestructionHandler(d.data());
    // Forgets the effects without deleting them; those the path made still belong to
    // `effectsParent`.
    d->effects.clear();
    PathPrivate::privateOf(d->sinkNode)->removeInputPath(*this);
    PathPrivate::privateOf(d->sinkNode)->removeDestructionHandler(d.data());
    d->sinkNode = nullptr;
    return true;
}

// Returns the class name and hands the object name back through `objectName`, which must not be
// null. A null node gives an empty class and the name "null", so the warning reads "(null)" for
// it.
static QByteArray describe(MediaNode *node, QByteArray *objectName)
{
    if (!node) {
        *objectName = "null";
        return QByteArray();
    }
    QObject *o = PathPrivate::privateOf(node)->qObject();
    *objectName = o->objectName().isEmpty() ? QByteArray("no objectName") : o->objectName().toLatin1();
    return o->metaObject()->className();
}

Path createPath(MediaNode *source, MediaNode *sink)
{
    Path p;
    if (!p.reconnect(source, sink)) {
        // These arrays must outlive the warning below, which only borrows their characters through
        // constData().
        QByteArray sourceName, sinkName;
        const QByteArray sourceClass = describe(source, &sourceName);
        const QByteArray sinkClass = describe(sink, &sinkName);
        qCWarning(lcCore, "Kelvox::createPath: Cannot connect %s(%s) to %s(%s).", sourceClass.constData(),
                   sourceName.constData(), sinkClass.constData(), sinkName.constData());
    }
    return p;
}
} // namespace Kelvox
