/*
 * MediaObject: the backend object of the library's media object.
 *
 * It owns two filter graphs (indexes 0 and 1) and one worker thread. The
 * current graph (first in the list) plays the current source; the next
 * graph (last) loads the source that follows, so that the switch at the
 * end of a source needs no loading. Transport calls only ask the graph;
 * the stored state changes when the worker reports that the graph has
 * settled. A 16 ms timer drives ticks, the prefinish mark, aboutToFinish,
 * the crossfade and buffering progress while playing; the end of the
 * media arrives as a graph event.
 *
 * The object is a BackendNode attached to itself without filters of its
 * own: the graphs' source filters stand in for it in connections.
 *
 * Ownership: owns both graphs and the worker thread; the library owns the
 * object (Qt parent).
 * Thread: GUI thread only; no locks. The worker's stateReady and the
 * graphs' render results arrive as queued signals, graph events through a
 * message posted to the event window.
 */
#ifndef KELVOX_DS9_MEDIAOBJECT_H
#define KELVOX_DS9_MEDIAOBJECT_H

#include "backendnode.h"
#include "compointer.h"

#include <kelvox/addoninterface.h>
#include <kelvox/kelvoxnamespace.h>
#include <kelvox/mediaobjectinterface.h>
#include <kelvox/mediasource.h>

#include <QtCore/QBasicTimer>
#include <QtCore/QList>
#include <QtCore/QMultiMap>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVariant>

namespace Kelvox
{
namespace DS9
{
class AudioOutput;
class MediaGraph;
class VideoWidget;
class WorkerThread;

class MediaObject : public BackendNode, public MediaObjectInterface, public AddonInterface
{
    Q_OBJECT
    Q_INTERFACES(Kelvox::MediaObjectInterface Kelvox::AddonInterface)
public:
    explicit MediaObject(QObject *parent = nullptr);
    ~MediaObject() override;

    // MediaObjectInterface
    void play() override;
    void pause() override;
    void stop() override;
    /// Milliseconds from the start of the current title.
    void seek(qint64 time) override;
    qint32 tickInterval() const override;
    void setTickInterval(qint32 interval) override;
    bool hasVideo() const override;
    bool isSeekable() const override;
    qint64 currentTime() const override;
    /// BufferingState while the current graph buffers, else the stored state.
    State state() const override;
    QString errorString() const override;
    ErrorType errorType() const override;
    qint64 totalTime() const override;
    MediaSource source() const override;
    void setSource(const MediaSource &source) override;
    void setNextSource(const MediaSource &source) override;
    qint64 remainingTime() const override;
    qint32 prefinishMark() const override;
    void setPrefinishMark(qint32 mark) override;
    qint32 transitionTime() const override;
    void setTransitionTime(qint32 time) override;

    // AddonInterface: titles; chapters where the source is a DVD navigator.
    bool hasInterface(Interface iface) const override;
    QVariant interfaceCall(Interface iface, int command,
                           const QList<QVariant> &arguments = QList<QVariant>()) override;

    // For the other backend objects.

    /**
     * Records `hr`: a failure becomes ErrorState with FatalError and the
     * system's text; a success clears the last error without a state change.
     * Returns: true when `hr` is a failure.
     */
    bool checkError(HRESULT hr);
    void setState(State newstate);
    MediaGraph *currentGraph() const;
    MediaGraph *nextGraph() const;
    WorkerThread *workerThread() const;
    /// Stops the current graph and waits until it settled; the stored state stays.
    void stopAndWait();

    /// Inserts `node`'s filters into both graphs and attaches the node.
    void adoptNode(BackendNode *node);
    /// Returns: whether both graphs connected `source` to `sink`.
    bool connectNodes(BackendNode *source, BackendNode *sink);
    bool disconnectNodes(BackendNode *source, BackendNode *sink);
    /// Swaps a node's filter in the graph whose index is `index`.
    void replaceFilter(int index, Filter from, Filter to);
    /// Reaction to one event of either graph.
    void onGraphEvent(MediaGraph *graph, long code, long param1);

    /// The text of `hr` as the system words it (with the COM fallbacks).
    static QString errorText(HRESULT hr);

Q_SIGNALS:
    void stateChanged(Kelvox::State newstate, Kelvox::State oldstate);
    void tick(qint64 time);
    void metaDataChanged(QMultiMap<QString, QString>);
    void seekableChanged(bool);
    void hasVideoChanged(bool);
    void bufferStatus(int);
    void titleChanged(int);
    void availableTitlesChanged(int);
    void chapterChanged(int);
    void availableChaptersChanged(int);
    void angleChanged(int);
    void availableAnglesChanged(int);
    void finished();
    void prefinishMarkReached(qint32);
    void aboutToFinish();
    void totalTimeChanged(qint64 length);
    void currentSourceChanged(Kelvox::MediaSource);

protected:
    void timerEvent(QTimerEvent *event) override;

private Q_SLOTS:
    void switchToNextSource();
    void loadingFinished(MediaGraph *mg, HRESULT hr);
    void slotStateReady(Kelvox::State state);

private:
    /// Whether the current source failed to load; re-reports its error when the state no longer shows it.
    bool failedSource();
    void onGraphComplete(MediaGraph *graph);
    /// EC_ERRORABORT/EC_USERABORT: the graph's streaming ended in `hr`.
    void onGraphAbort(MediaGraph *graph, HRESULT hr);
    void computeNextTick();
    qint64 titleStart(int title) const;
    void setTitleList(const QList<qint64> &positions);
    void selectTitle(int title, bool seekToStart);
    void applyTitleStop();
    /// The current title's chapters: the DVD navigator's, or the container's marks (0: none).
    int chapterCount() const;
    int currentChapter() const;
    void selectChapter(int chapter);
    /// Emits chapterChanged when playback has crossed into another chapter;
    /// `current` is currentTime(), which the timer has asked already.
    void followChapter(qint64 current);
    int containerChapterAt(qint64 position) const;
    /// Swaps the graphs and plays the new current one; `crossfade` starts a fade of the old one.
    void switchGraphs(bool crossfade);
    /// Hands the audio outputs the current graph's share, when it changed.
    void applyVolumeShare(qreal progress);
    /// Links the audio renderers of a paused gapless successor in `next` to
    /// the current graph's, so that the sound engine starts them at the
    /// current source's last sample; gives them their full volume.
    void linkSuccessor(MediaGraph *next);
    /// Removes such links (the next source or the transition changed).
    void unlinkSuccessor();
    /// After the current graph paused (`stop` false) or stopped: a linked
    /// successor the sound engine has started already is paused (stopped) too.
    void holdStartedSuccessor(bool stop);
    /// Ends a fade at once: unloads the fading graph and loads a held next source into it.
    void endCrossfade();

    QString m_errorString;
    ErrorType m_errorType = NoError;
    State m_state = LoadingState;
    State m_targetState = StoppedState;
    qint32 m_transitionTime = 0;
    qint32 m_prefinishMark = 0;
    QBasicTimer m_tickTimer;
    qint32 m_tickInterval = 0;
    QList<MediaGraph *> m_graphs;
    QSet<VideoWidget *> m_videoWidgets;
    QSet<AudioOutput *> m_audioOutputs;
    bool m_buffering = false;
    bool m_hadVideo = false;
    bool m_prefinishMarkSent = false;
    bool m_aboutToFinishSent = false;
    bool m_autoplayTitles = false;
    QList<qint64> m_titles;
    int m_currentTitle = 0;
    QList<qint64> m_chapters;     // the current source's container chapter starts (ms); a DVD's are the navigator's
    int m_chapterCount = 0;       // as last announced with availableChaptersChanged
    int m_lastChapter = -1;       // as last announced with chapterChanged (or found on load)
    qint64 m_nextTick = 0;
    WorkerThread *m_thread = nullptr;
    QBasicTimer m_transitionTimer; // the pause before the next source (positive transition time)
    bool m_transportSinceError = true; // play, pause or stop came after the last error
    quint32 m_transportCalls = 0; // counts play, pause, stop, seek and setSource (see onGraphComplete)
    // From a crossfade switch until the fading graph (the next graph then)
    // ends: the only time the volume is split between the graphs.
    bool m_crossfading = false;
    bool m_fadePaused = false; // the fading graph was paused with the current one
    // A next source handed over during a fade, loaded once the fading
    // graph is done with.
    MediaSource m_heldNextSource;
    bool m_hasHeldNextSource = false;
    int m_shareIndex = -1;     // the graph index and progress last handed to the audio outputs
    qreal m_shareProgress = -1;
    // The next graph holds a linked gapless successor: its renderers play
    // at full volume (they start only after the current source's end).
    bool m_successorLinked = false;
    bool m_shareOtherFull = false; // last handed to the audio outputs
};

} // namespace DS9
} // namespace Kelvox

#endif
