/*
 * MediaGraph: one filter graph of a backend media object.
 *
 * A media object owns two of them (indexes 0 and 1): one plays the current
 * source while the other holds the next one, so that a following source
 * is loaded in advance and switched to without a gap. A graph loads a
 * MediaSource by having the worker thread render it in a scratch graph
 * and then adopting the filters the rendering produced (source,
 * demultiplexer, decoders; the renderers the rendering added are dropped).
 * The sink filters of the backend nodes (audio outputs, effects, video
 * renderers) stay inserted and connected across sources: the sinks
 * attached to the media object are moved to each new source's decoders.
 *
 * The "media object's side" of a connection is the placeholder source's
 * output pins plus the decoders' output pins: they stand in for the media
 * object, which has no filter of its own.
 *
 * Ownership: the media object owns its graphs. A graph holds COM references
 * to every filter in it, to its placeholder, and to the filters it took
 * out before a run (the idle filters).
 * Thread: GUI thread only. The single input from another thread is the
 * worker's queued asyncRenderFinished (finishLoading); the filter set it
 * carries is the graph's from then on.
 */
#ifndef KELVOX_DS9_MEDIAGRAPH_H
#define KELVOX_DS9_MEDIAGRAPH_H

#include "backendnode.h"
#include "compointer.h"

#include <kelvox/mediasource.h>

#include <QtCore/QList>
#include <QtCore/QMultiMap>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

namespace Kelvox
{
namespace DS9
{
class MediaObject;

class MediaGraph : public QObject
{
    Q_OBJECT
public:
    /// Creates the filter graph with the placeholder source and registers with the event window.
    MediaGraph(MediaObject *mediaObject, quint16 index);
    ~MediaGraph() override;

    Graph graph() const;
    quint16 index() const;
    /// The source loaded or being loaded; an empty MediaSource when nothing is.
    MediaSource mediaSource() const;
    Filter realSource() const;
    bool isLoading() const;
    /// How the last load ended (S_OK while loading or when it succeeded);
    /// a failed source keeps its error until the next load.
    HRESULT loadResult() const;
    bool hasVideo() const;

    /// Starts loading `source`. Returns: the result of the synchronous part only.
    HRESULT loadSource(const MediaSource &source);
    /// Removes the loaded media's filters; the sinks stay in the graph.
    HRESULT unloadSource();

    void play();
    void pause();
    void stop();
    /// stop(), then waits (at most 2 s) for the graph to settle.
    HRESULT stopAndWait();
    /// The state the graph was last asked for (GetState without waiting).
    FILTER_STATE waitForState() const;

    /// Absolute seek, milliseconds from the start of the media.
    void seek(qint64 time);
    /// Milliseconds; -1 without a seeking interface (or a failing query).
    qint64 absolutePosition() const;
    qint64 absoluteDuration() const;
    /// Stop position in milliseconds; -1 for the end of the media.
    void setStopTime(qint64 time);
    bool isSeekable();

    /// ARTIST, TITLE, DESCRIPTION, COPYRIGHT, MOREINFO of the real source's IAMMediaContent;
    /// ALBUM, DATE, GENRE, TRACKNUMBER and COVERART (a data: URL) of the runtime's tag interface.
    QMultiMap<QString, QString> metadata() const;
    /// Title starts in milliseconds; a single 0 when the source has no titles.
    QList<qint64> titlePositions() const;
    /// Starts of the container's chapters in milliseconds, ascending; empty for none.
    QList<qint64> chapterPositions() const;

    /// Drains the event queue into the media object's onGraphEvent.
    void processEvents();
    /// Empties the event queue without handling the events.
    void discardEvents();

    /// Removes `filter` from the graph it is in, if any. Returns: RemoveFilter's result or S_OK.
    HRESULT removeFilter(const Filter &filter);
    QSet<Filter> graphFilters() const;
    /// Every filter of `graph`; empty (with a diagnostic) without an enumerator.
    static QSet<Filter> graphFilters(const Graph &graph);

    // Connections between nodes' filters.

    /// Inserts `node`'s filter for this graph (when it is in no graph yet).
    void adoptNode(BackendNode *node);
    /// Connects `source`'s outputs to `sink`'s inputs. Returns: whether any connection was made.
    bool connectNodes(BackendNode *source, BackendNode *sink);
    /// Undoes connectNodes. Returns: true.
    bool disconnectNodes(BackendNode *source, BackendNode *sink);
    /// Connects two pins, sharing a taken output through an Infinite Pin Tee.
    bool connectPins(const OutputPin &out, const InputPin &in);
    /// Undoes connectPins, removing converters and an unused tee.
    bool disconnectPins(const OutputPin &out, const InputPin &in);
    /// Reconnects the media object's sinks to the decoders when dirty or `force`.
    void connectSinksToSource(bool force);
    void disconnectSinksFromSource();
    /// Swaps `from` for `to`, keeping the graph's running state.
    void replaceFilter(Filter from, Filter to);

Q_SIGNALS:
    void loadingFinished(MediaGraph *graph, HRESULT hr);

private Q_SLOTS:
    void finishLoading(quint16 workId, HRESULT hr, QSet<Filter> newlyCreated);
    bool isSourceFilter(Filter filter) const;
    bool isDemuxerFilter(Filter filter) const;
    bool isDecoderFilter(Filter filter);
    QSet<Filter> getFilterChain(Filter source, Filter sink) const;

private:
    void addContainerTags(QMultiMap<QString, QString> *result) const;
    HRESULT startLoading(const MediaSource &source);
    HRESULT adoptRenderedFilters(HRESULT hr, const QSet<Filter> &newlyCreated);
    HRESULT removeSourceFilters();
    void detachIdleFilters();
    void reattachIdleFilters();
    void removeUnconnectedDecoders();
    QSet<Filter> downstreamFilters(const Filter &filter) const;
    bool isMediaObject(BackendNode *node) const;
    /// The decoders' outputs when a source is loaded, else the placeholder's (put back in the graph).
    QList<OutputPin> mediaObjectOutputs();
    /// The pins the sinks take their media from: each decoder's output and the direct outputs.
    QList<OutputPin> sourceOutputs() const;
    bool restoreConnection(const OutputPin &out, const InputPin &peer);

    Graph m_graph;
    ComPointer<IMediaControl> m_mediaControl;
    ComPointer<IMediaSeeking> m_mediaSeeking;
    ComPointer<IMediaEventEx> m_mediaEvent;
    Filter m_fakeSource;
    Filter m_realSource;
    Filter m_demux;
    QSet<Filter> m_decoders;
    QList<OutputPin> m_directOutputs; // the demultiplexer's outputs that need no decoder (PCM next to video)
    bool m_loading = false;
    HRESULT m_loadResult = S_OK;
    bool m_hasVideo = false;
    bool m_connectionsDirty = false;
    quint16 m_index;
    quint16 m_renderId = 0;
    bool m_renderPending = false; // a job with m_renderId is outstanding for the current source
    QSet<quint16> m_queuedRenders; // ids of this graph's jobs not yet reported
    MediaObject *m_mediaObject;
    MediaSource m_mediaSource;
    QSet<BackendNode *> m_sinkConnections;
    QSet<Filter> m_idleFilters;
};

} // namespace DS9
} // namespace Kelvox

#endif
