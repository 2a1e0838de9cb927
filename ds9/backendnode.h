/*
 * BackendNode: the common base of every backend object that takes part in
 * a media path (media object, audio output, effects, video widget).
 *
 * A media object plays through two filter graphs at once (the current
 * source and the next one), so a node holds one filter per graph index:
 * the same kind of filter instantiated twice. A node belongs to at most one
 * media object, which owns the graphs the node's filters are inserted into.
 *
 * Ownership: the node owns its two filter references; a graph holds its
 * own references to the filters inserted into it.
 * Thread: GUI thread only.
 */
#ifndef KELVOX_DS9_BACKENDNODE_H
#define KELVOX_DS9_BACKENDNODE_H

#include "compointer.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QVector>

namespace Kelvox
{
namespace DS9
{
class MediaObject;

class BackendNode : public QObject
{
    Q_OBJECT
public:
    explicit BackendNode(QObject *parent = nullptr);
    ~BackendNode() override;

    /// The node's filter for graph index 0 or 1 (null until a subclass sets it).
    Filter filter(int index) const;

    MediaObject *mediaObject() const { return m_mediaObject; }

    /**
     * Attaches the node to `mediaObject`; a node is attached once only
     * (asserted). When the media object is destroyed the node takes its
     * filters out of the media object's graphs and becomes unattached.
     *
     * A template only because the media object derives from this class:
     * its header cannot be included here, and the conversion to QObject
     * needs the complete type, which every caller has.
     */
    template<class M>
    void setMediaObject(M *mediaObject)
    {
        attach(mediaObject, mediaObject);
    }

    /// The pins of `filter` whose direction is `direction`, in enumeration order; empty for a null filter.
    static QList<ComPointer<IPin>> pinsOf(const Filter &filter, PIN_DIRECTION direction);

    /// Called by a graph after one of this node's input pins was connected to `source`'s side.
    virtual void onConnected(BackendNode *source, const InputPin &inputPin);

protected:
    QVector<Filter> m_filters; // size 2, one per graph index

private Q_SLOTS:
    void mediaObjectDestroyed();

private:
    void attach(QObject *object, MediaObject *mediaObject);

    MediaObject *m_mediaObject = nullptr;
};

} // namespace DS9
} // namespace Kelvox

#endif
