#include "mediaobject.h"

#include "audiooutput.h"
#include "logging_p.h"
#include "mediagraph.h"
#include "workerthread.h"
#ifdef KELVOX_DS9_WITH_VIDEO
#include "videowidget.h"
#endif

#include <QtCore/QDebug>
#include <QtCore/QPointer>
#include <QtCore/QTimerEvent>

#include <kxdsaudio.h>

namespace Kelvox
{
namespace DS9
{
KELVOX_DS9_COM_INTERFACE(IKxdsAudioSuccession, IID_IKxdsAudioSuccession);
}
}

#include <algorithm>

namespace Kelvox
{
namespace DS9
{

KELVOX_DS9_COM_INTERFACE(IAMNetworkStatus, IID_IAMNetworkStatus);

namespace
{
// The timer runs only while playing; every threshold test allows half a
// period of slack, so that an event due between two timer events is not
// a whole period late.
constexpr int kTimerInterval = 16;
constexpr int kHalfInterval = kTimerInterval / 2;
// How long before the end (plus the crossfade) the library is asked for
// the next source: enough to render it in the next graph.
constexpr int kPreloadTime = 2000;

// The video widget node is built only with the video group of the
// plug-in; without it no sink is ever a video widget.
VideoWidget *asVideoWidget(BackendNode *node)
{
#ifdef KELVOX_DS9_WITH_VIDEO
    return qobject_cast<VideoWidget *>(node);
#else
    Q_UNUSED(node);
    return nullptr;
#endif
}

void notifyVideoLoaded(VideoWidget *widget)
{
#ifdef KELVOX_DS9_WITH_VIDEO
    widget->notifyVideoLoaded();
#else
    Q_UNUSED(widget);
#endif
}

void setCurrentGraph(VideoWidget *widget, int index)
{
#ifdef KELVOX_DS9_WITH_VIDEO
    widget->setCurrentGraph(index);
#else
    Q_UNUSED(widget);
    Q_UNUSED(index);
#endif
}
} // namespace

MediaObject::MediaObject(QObject *parent) : BackendNode(parent)
{
    // The worker's results are queued to this thread; the root object
    // registers these too, but a media object must not depend on it.
    qRegisterMetaType<HRESULT>("HRESULT");
    qRegisterMetaType<QSet<Filter>>("QSet<Filter>");
    qRegisterMetaType<Kelvox::State>("Kelvox::State");
    m_thread = new WorkerThread;
    for (quint16 index = 0; index < 2; ++index) {
        MediaGraph *graph = new MediaGraph(this, index);
        connect(graph, &MediaGraph::loadingFinished, this, &MediaObject::loadingFinished);
        m_graphs.append(graph);
    }
    connect(m_thread, &WorkerThread::stateReady, this, &MediaObject::slotStateReady);
    // Attached to itself without the destroyed() connection: it has no
    // filters of its own to take out of its graphs.
    setMediaObject(this);
    m_thread->start();
}

MediaObject::~MediaObject()
{
    // The worker first: a render it runs may wait in a reader for data
    // that will not come, and the graphs' teardown would wait for it.
    m_thread->stopWork();
    qDeleteAll(m_graphs);
    m_graphs.clear();
    // stopWork ends a state query within a poll slice and aborts a render;
    // a thread that still runs after the bound is inside a call that
    // cannot be aborted, and is deleted once it ends rather than waited for.
    constexpr unsigned long kWorkerStopMs = 500;
    if (m_thread->wait(kWorkerStopMs)) {
        delete m_thread;
    } else {
        qCWarning(lcMediaObject,
                  "Kelvox: the media object's worker thread did not stop in time; it is deleted when it ends");
        m_thread->setParent(nullptr);
        connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        if (m_thread->isFinished())
            m_thread->deleteLater();
    }
}

// ---------------------------------------------------------------------------
// Accessors

MediaGraph *MediaObject::currentGraph() const
{
    return m_graphs.first();
}

MediaGraph *MediaObject::nextGraph() const
{
    return m_graphs.last();
}

WorkerThread *MediaObject::workerThread() const
{
    return m_thread;
}

qint32 MediaObject::tickInterval() const
{
    return m_tickInterval;
}

void MediaObject::setTickInterval(qint32 interval)
{
    m_tickInterval = interval;
    computeNextTick();
}

bool MediaObject::hasVideo() const
{
    return currentGraph()->hasVideo();
}

bool MediaObject::isSeekable() const
{
    return currentGraph()->isSeekable();
}

State MediaObject::state() const
{
    return m_buffering ? BufferingState : m_state;
}

QString MediaObject::errorString() const
{
    return m_errorString;
}

ErrorType MediaObject::errorType() const
{
    return m_errorType;
}

MediaSource MediaObject::source() const
{
    return currentGraph()->mediaSource();
}

qint32 MediaObject::prefinishMark() const
{
    return m_prefinishMark;
}

void MediaObject::setPrefinishMark(qint32 mark)
{
    m_prefinishMark = mark;
}

qint32 MediaObject::transitionTime() const
{
    return m_transitionTime;
}

void MediaObject::setTransitionTime(qint32 time)
{
    m_transitionTime = time;
    // A successor linked for a gapless start would not wait for the pause
    // or fade now asked for.
    if (time != 0) {
        unlinkSuccessor();
        applyVolumeShare(m_shareProgress < 0 ? 1.0 : m_shareProgress);
    }
}

// ---------------------------------------------------------------------------
// Loading

void MediaObject::setSource(const MediaSource &source)
{
    ++m_transportCalls;
    // A pause before the next source that is still running belongs to the
    // source being replaced.
    m_transitionTimer.stop();
    m_prefinishMarkSent = false;
    m_aboutToFinishSent = false;
    m_hadVideo = currentGraph()->hasVideo();
    // A new source replaces the whole queue: the source still fading out
    // and a held next one go with the old current.
    m_hasHeldNextSource = false;
    m_heldNextSource = MediaSource();
    unlinkSuccessor();
    if (m_crossfading)
        endCrossfade();
    setState(LoadingState);
    m_targetState = StoppedState;
    checkError(currentGraph()->loadSource(source));
}


void MediaObject::setNextSource(const MediaSource &source)
{
    const bool idle = m_state == StoppedState || m_state == ErrorState;
    if (m_crossfading && !idle) {
        // The next graph still plays the source fading out; loading into
        // it now would cut that off. The source waits for the fade's end.
        m_heldNextSource = source;
        m_hasHeldNextSource = true;
        return;
    }
    if (m_crossfading)
        endCrossfade();
    unlinkSuccessor();
    applyVolumeShare(1.0);
    nextGraph()->loadSource(source);
    if (idle)
        switchToNextSource();
}

void MediaObject::endCrossfade()
{
    m_crossfading = false;
    m_fadePaused = false;
    nextGraph()->unloadSource();
    applyVolumeShare(1.0);
    if (m_hasHeldNextSource) {
        m_hasHeldNextSource = false;
        const MediaSource held = m_heldNextSource;
        m_heldNextSource = MediaSource();
        nextGraph()->loadSource(held);
    }
}

void MediaObject::applyVolumeShare(qreal progress)
{
    const int index = currentGraph()->index();
    // A linked successor is only heard after the current source's end.
    const bool otherFull = m_successorLinked && !m_crossfading;
    if (index == m_shareIndex && qFuzzyCompare(1.0 + progress, 1.0 + m_shareProgress)
        && otherFull == m_shareOtherFull)
        return;
    m_shareIndex = index;
    m_shareProgress = progress;
    m_shareOtherFull = otherFull;
    for (AudioOutput *output : qAsConst(m_audioOutputs))
        output->applyCrossfade(index, progress, otherFull);
}

void MediaObject::linkSuccessor(MediaGraph *next)
{
    bool linked = false;
    for (AudioOutput *output : qAsConst(m_audioOutputs)) {
        const ComPointer<IKxdsAudioSuccession> successor(output->filter(next->index()));
        const Filter predecessor = output->filter(currentGraph()->index());
        if (!successor || !predecessor)
            continue;
        // S_FALSE: the link cannot hold (another device, nothing open yet);
        // the switch starts the successor as without a link.
        if (successor->SetPredecessor(predecessor.data()) == S_OK)
            linked = true;
    }
    m_successorLinked = linked;
    applyVolumeShare(m_shareProgress < 0 ? 1.0 : m_shareProgress);
}

void MediaObject::holdStartedSuccessor(bool stop)
{
    if (!m_successorLinked || m_crossfading)
        return;
    // The current graph is paused or stopped now, so no link starts any
    // more; one may have started already (the current source's end was
    // in the mix, the switch had not come yet).
    bool started = false;
    for (AudioOutput *output : qAsConst(m_audioOutputs)) {
        const ComPointer<IKxdsAudioSuccession> successor(output->filter(nextGraph()->index()));
        if (successor && successor->GetSuccessionStart(nullptr) == S_OK)
            started = true;
    }
    if (!started)
        return;
    if (stop) {
        nextGraph()->stop();
        m_successorLinked = false;
        applyVolumeShare(m_shareProgress < 0 ? 1.0 : m_shareProgress);
        return;
    }
    // A paused graph's renderer leaves a started input playing; a run and
    // a pause hold it, and the switch at the current source's completion
    // (which comes with the next play) goes on from there.
    nextGraph()->play();
    nextGraph()->pause();
}

void MediaObject::unlinkSuccessor()
{
    if (!m_successorLinked)
        return;
    for (AudioOutput *output : qAsConst(m_audioOutputs)) {
        for (int index = 0; index < 2; ++index) {
            const ComPointer<IKxdsAudioSuccession> renderer(output->filter(index));
            if (renderer)
                renderer->SetPredecessor(nullptr);
        }
    }
    m_successorLinked = false;
}

void MediaObject::loadingFinished(MediaGraph *mg, HRESULT hr)
{
    if (mg != currentGraph()) {
        // A gapless successor is paused as soon as it is loaded, so that its
        // renderers hold their first samples when the current source ends:
        // started from stopped, it has only what the sound device still
        // holds of the current source to decode and deliver them, which a
        // loaded machine does not always manage.
        // Linked, the sound engine starts it at the current source's last
        // sample, whatever this thread is doing then; the switch on the
        // current source's end runs a graph that already plays.
        if (SUCCEEDED(hr) && m_transitionTime == 0 && m_state == PlayingState) {
            mg->pause();
            linkSuccessor(mg);
        }
        return;
    }
    m_currentTitle = 0;
    setTitleList(currentGraph()->titlePositions());
    if (checkError(hr))
        return;

    if (m_hadVideo != currentGraph()->hasVideo())
        Q_EMIT hasVideoChanged(currentGraph()->hasVideo());
    if (currentGraph()->hasVideo()) {
        for (VideoWidget *widget : qAsConst(m_videoWidgets))
            notifyVideoLoaded(widget);
    }
    Q_EMIT metaDataChanged(currentGraph()->metadata());
    Q_EMIT totalTimeChanged(totalTime());

    switch (m_targetState) {
    case PlayingState:
        play();
        break;
    case PausedState:
        pause();
        break;
    default:
        stop();
        break;
    }
}

// ---------------------------------------------------------------------------
// Transport and state

void MediaObject::play()
{
    ++m_transportCalls;
    m_transportSinceError = true;
    if (failedSource())
        return;
    if (currentGraph()->isLoading()) {
        m_targetState = PlayingState;
        return;
    }
    currentGraph()->play();
    if (m_crossfading && m_fadePaused) {
        m_fadePaused = false;
        nextGraph()->play(); // the source fading out goes on with the new one
    }
    m_thread->queueStateQuery(currentGraph()->graph());
}

void MediaObject::pause()
{
    ++m_transportCalls;
    m_transportSinceError = true;
    if (failedSource())
        return;
    if (currentGraph()->isLoading()) {
        m_targetState = PausedState;
        return;
    }
    currentGraph()->pause();
    holdStartedSuccessor(false);
    if (m_crossfading && !m_fadePaused) {
        m_fadePaused = true;
        nextGraph()->pause();
    }
    m_thread->queueStateQuery(currentGraph()->graph());
}

void MediaObject::stop()
{
    ++m_transportCalls;
    m_transportSinceError = true;
    if (currentGraph()->isLoading()) {
        m_targetState = StoppedState;
        return;
    }
    if (m_crossfading)
        endCrossfade();
    currentGraph()->stop();
    holdStartedSuccessor(true);
    seek(0);
    m_thread->queueStateQuery(currentGraph()->graph());
}

bool MediaObject::failedSource()
{
    // The current source failed to load: nothing can play, and the error
    // stays what the application sees.
    const HRESULT hr = currentGraph()->loadResult();
    if (currentGraph()->isLoading() || SUCCEEDED(hr))
        return false;
    if (m_state != ErrorState)
        checkError(hr);
    return true;
}

void MediaObject::stopAndWait()
{
    currentGraph()->stopAndWait();
}

void MediaObject::slotStateReady(State state)
{
    // A report for the graph as it was before a new setSource.
    if (currentGraph()->isLoading())
        return;
    // A report of a state asked for before the graph failed must not cover
    // the error; only a transport call after it changes the state again.
    if (m_state == ErrorState && !m_transportSinceError)
        return;
    setState(state);
}

void MediaObject::setState(State newstate)
{
    if (newstate == PlayingState)
        computeNextTick();
    if (newstate == m_state)
        return;
    if (newstate == PlayingState)
        m_tickTimer.start(kTimerInterval, this);
    else
        m_tickTimer.stop();
    const State oldstate = state();
    m_state = newstate;
    qCDebug(lcMediaObject) << "ds9/mediaobject: state" << oldstate << "->" << newstate;
    Q_EMIT stateChanged(newstate, oldstate);
}

bool MediaObject::checkError(HRESULT hr)
{
    m_errorString.clear();
    m_errorType = NoError;
    if (FAILED(hr)) {
        m_errorType = FatalError;
        m_errorString = errorText(hr);
        m_transportSinceError = false;
        // The application learns of the failure from the state and
        // errorString(); the code is a note for whoever diagnoses it.
        qCInfo(lcMediaObject).nospace() << "ERROR: ds9/mediaobject: 0x" << Qt::hex << ULONG(hr) << " " << m_errorString;
        setState(ErrorState);
        return true;
    }
    return false;
}

QString MediaObject::errorText(HRESULT hr)
{
    WCHAR buffer[1024];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        DWORD(hr), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                                        DWORD(sizeof(buffer) / sizeof(buffer[0])), nullptr);
    if (length > 0) {
        QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), int(length));
        if (text.size() > 1 && text.endsWith(QLatin1Char('\n'))) {
            text.chop(1);
            if (text.endsWith(QLatin1Char('\r')))
                text.chop(1);
        }
        return text;
    }
    const ULONG code = ULONG(hr);
    if ((code >> 16) == 0x8004 && (code & 0xFFFF) >= 0x200)
        return QString::asprintf("IDispatch error #%d", int((code & 0xFFFF) - 0x200));
    return QString::asprintf("Unknown error 0x%0lX", static_cast<unsigned long>(code));
}

// ---------------------------------------------------------------------------
// Nodes

void MediaObject::adoptNode(BackendNode *node)
{
    for (MediaGraph *graph : qAsConst(m_graphs))
        graph->adoptNode(node);
    node->setMediaObject(this);
}

bool MediaObject::connectNodes(BackendNode *source, BackendNode *sink)
{
    for (MediaGraph *graph : qAsConst(m_graphs)) {
        if (!graph->connectNodes(source, sink))
            return false;
    }
    if (VideoWidget *widget = asVideoWidget(sink))
        m_videoWidgets.insert(widget);
    else if (AudioOutput *output = qobject_cast<AudioOutput *>(sink)) {
        m_audioOutputs.insert(output);
        if (m_shareIndex >= 0)
            output->applyCrossfade(m_shareIndex, m_shareProgress);
    }
    return true;
}

bool MediaObject::disconnectNodes(BackendNode *source, BackendNode *sink)
{
    for (MediaGraph *graph : qAsConst(m_graphs)) {
        if (!graph->disconnectNodes(source, sink))
            return false;
    }
    if (VideoWidget *widget = asVideoWidget(sink))
        m_videoWidgets.remove(widget);
    else if (AudioOutput *output = qobject_cast<AudioOutput *>(sink))
        m_audioOutputs.remove(output);
    return true;
}

void MediaObject::replaceFilter(int index, Filter from, Filter to)
{
    if (currentGraph()->index() == index)
        currentGraph()->replaceFilter(from, to);
    else
        nextGraph()->replaceFilter(from, to);
}

// ---------------------------------------------------------------------------
// Events

void MediaObject::onGraphEvent(MediaGraph *graph, long code, long param1)
{
    switch (code) {
    case EC_COMPLETE:
        onGraphComplete(graph);
        break;
    case EC_VIDEO_SIZE_CHANGED:
        for (VideoWidget *widget : qAsConst(m_videoWidgets))
            notifyVideoLoaded(widget);
        break;
    case EC_BUFFERING_DATA:
        if (graph == currentGraph()) {
            m_buffering = param1 != 0;
            Q_EMIT stateChanged(state(), m_state);
        }
        break;
    case EC_LENGTH_CHANGED:
        // A preloaded successor or a source fading out may learn its length
        // too; only the current source's is the object's.
        if (graph == currentGraph())
            Q_EMIT totalTimeChanged(totalTime());
        break;
    case EC_ERRORABORT:
    case EC_USERABORT:
        onGraphAbort(graph, HRESULT(param1));
        break;
    default:
        break;
    }
}

void MediaObject::onGraphComplete(MediaGraph *graph)
{
    // The end of a source that a new load has replaced in this graph.
    if (graph->isLoading())
        return;
    if (graph == currentGraph()) {
        if (m_transitionTime >= kPreloadTime || !m_aboutToFinishSent) {
            m_aboutToFinishSent = true;
            Q_EMIT aboutToFinish();
        }
        // While a fade goes on, the next graph holds the source fading
        // out; the next source proper is the held one.
        // (An invalid one is the library's word for "nothing follows".)
        const bool hasNext = m_crossfading
            ? m_hasHeldNextSource && m_heldNextSource.type() != MediaSource::Invalid
            : nextGraph()->mediaSource().type() != MediaSource::Invalid;
        if (!hasNext) {
            // A slot of finished() that seeks or changes the state wants
            // to go on; otherwise the end rests paused. The calls are
            // counted rather than the position compared: the position
            // follows the sound device's clock, which still moves on for
            // a moment after the last sample was handed over.
            const quint32 calls = m_transportCalls;
            const QPointer<MediaObject> alive(this);
            Q_EMIT finished();
            if (!alive)
                return; // deleted by a slot
            if (calls == m_transportCalls) {
                // A source shorter than the fade ended first: the old one
                // stops with it rather than rest paused halfway.
                if (m_crossfading)
                    endCrossfade();
                pause();
                setState(PausedState);
            }
        } else if (m_transitionTime > 0) {
            if (m_crossfading)
                endCrossfade();
            m_transitionTimer.start(m_transitionTime, this);
        } else {
            // Without a pause: at once; a crossfade that the source was too
            // short for (or that the timer missed) becomes a plain switch.
            if (m_crossfading)
                endCrossfade();
            switchGraphs(false);
        }
        if (!m_crossfading)
            applyVolumeShare(1.0);
    } else {
        // The source that faded out is done: the current graph plays alone,
        // and a next source held meanwhile goes into the freed graph.
        if (m_crossfading)
            endCrossfade();
        else
            graph->unloadSource();
        applyVolumeShare(1.0);
    }
}

void MediaObject::onGraphAbort(MediaGraph *graph, HRESULT hr)
{
    // The graph stopped streaming: a lost sound server, a read error, a
    // stream that delivers nothing. Its end will never come, so the failure
    // is the end of the source.
    if (graph->isLoading())
        return;
    if (SUCCEEDED(hr))
        hr = E_FAIL;
    if (graph != currentGraph()) {
        // A source fading out or a preloaded successor failed: the current
        // source plays on. The successor is only stopped, not condemned:
        // started at its turn it runs again from scratch (a sound server
        // may be back by then) and reports its own failure if it persists.
        if (m_crossfading) {
            endCrossfade();
        } else {
            graph->stop();
            graph->discardEvents();
        }
        return;
    }
    m_transitionTimer.stop();
    if (m_crossfading)
        endCrossfade();
    graph->stop();
    // What the aborted run still queued (a renderer's end of stream after
    // the failure) must not turn the error into an end.
    graph->discardEvents();
    checkError(hr);
}

// ---------------------------------------------------------------------------
// Timing, transitions, titles

qint64 MediaObject::titleStart(int title) const
{
    if (title < 0 || title >= m_titles.size())
        return 0;
    return m_titles.at(title);
}

qint64 MediaObject::totalTime() const
{
    if (m_currentTitle < m_titles.size() - 1)
        return titleStart(m_currentTitle + 1) - titleStart(m_currentTitle);
    const qint64 duration = currentGraph()->absoluteDuration();
    if (duration < 0)
        return -1; // not known (yet): a live stream
    return duration - titleStart(m_currentTitle);
}

qint64 MediaObject::currentTime() const
{
    const qint64 position = currentGraph()->absolutePosition() - titleStart(m_currentTitle);
    const qint64 total = totalTime();
    return total < 0 ? position : std::min(position, total);
}

qint64 MediaObject::remainingTime() const
{
    const qint64 total = totalTime();
    return total < 0 ? -1 : total - currentTime();
}

void MediaObject::seek(qint64 time)
{
    ++m_transportCalls;
    currentGraph()->seek(time + titleStart(m_currentTitle));
    computeNextTick();
    if (time < totalTime() - m_prefinishMark)
        m_prefinishMarkSent = false;
    if (time < totalTime() - kPreloadTime + m_transitionTime)
        m_aboutToFinishSent = false;
    if (m_state == PausedState || m_state == PlayingState)
        Q_EMIT tick(currentTime());
}

void MediaObject::computeNextTick()
{
    if (m_tickInterval == 0)
        return;
    const qint64 current = currentTime();
    m_nextTick = current / m_tickInterval * m_tickInterval;
    if (current == 0 || m_nextTick < current)
        m_nextTick += m_tickInterval;
}

void MediaObject::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_transitionTimer.timerId()) {
        m_transitionTimer.stop();
        switchGraphs(false);
        return;
    }
    if (event->timerId() != m_tickTimer.timerId()) {
        BackendNode::timerEvent(event);
        return;
    }

    // Each of these asks the whole graph: once per tick, not once per use.
    const qint64 total = totalTime();
    const qint64 current = currentTime();
    // Without a known length nothing counts down to the end: the prefinish
    // mark, aboutToFinish and a crossfade wait until the length is known
    // (EC_LENGTH_CHANGED) or the stream ends.
    const bool lengthKnown = total >= 0;
    const qint64 remaining = lengthKnown ? total - current : -1;

    if (m_tickInterval != 0 && current > m_nextTick) {
        computeNextTick();
        Q_EMIT tick(current);
    }
    followChapter(current);

    if (m_autoplayTitles && m_currentTitle < m_titles.size() - 1) {
        if (remaining <= 0) {
            selectTitle(m_currentTitle + 1, false);
            Q_EMIT tick(currentTime());
        }
        return;
    }

    if (m_crossfading) {
        // The split applies only while the old source fades out; it is
        // the new source's position that measures the fade.
        applyVolumeShare(std::min<qreal>(1.0, qreal(std::max<qint64>(current, 0)) / qreal(-m_transitionTime)));
    } else if (m_transitionTime < 0) {
        applyVolumeShare(1.0);
        // A successor that failed to load is not faded in: the current
        // source plays to its end, and the switch then reports the error.
        if (lengthKnown && nextGraph()->mediaSource().type() != MediaSource::Invalid
            && SUCCEEDED(nextGraph()->loadResult()) && remaining < -m_transitionTime + kHalfInterval) {
            switchGraphs(true);
            // The switch may have changed everything below (new source,
            // flags re-armed); the next timer event looks again.
            return;
        }
    }

    if (lengthKnown && m_prefinishMark > 0 && !m_prefinishMarkSent && remaining < m_prefinishMark + kHalfInterval) {
        m_prefinishMarkSent = true;
        Q_EMIT prefinishMarkReached(qint32(remaining));
    }

    if (lengthKnown && !m_aboutToFinishSent && remaining < kPreloadTime - m_transitionTime + kHalfInterval) {
        m_aboutToFinishSent = true;
        Q_EMIT aboutToFinish();
    }

    if (m_buffering) {
        ComPointer<IAMNetworkStatus> status(currentGraph()->realSource());
        LONG progress = 0;
        if (status && SUCCEEDED(status->get_BufferingProgress(&progress)))
            Q_EMIT bufferStatus(int(progress));
    }
}

void MediaObject::switchToNextSource()
{
    if (m_crossfading)
        endCrossfade();
    switchGraphs(false);
}

void MediaObject::switchGraphs(bool crossfade)
{
    m_transitionTimer.stop();
    m_prefinishMarkSent = false;
    m_aboutToFinishSent = false;
    m_hadVideo = currentGraph()->hasVideo();

    m_graphs.swapItemsAt(0, 1);
    // A linked successor is the current source now (its renderers drop
    // the link when they run).
    m_successorLinked = false;
    // The buffering flag described the graph that was current.
    m_buffering = false;

    for (VideoWidget *widget : qAsConst(m_videoWidgets))
        setCurrentGraph(widget, currentGraph()->index());
    // Without a crossfade the new source plays alone: full share at once.
    // A crossfade starts it from silence before it runs, and the timer
    // raises it while the old source, now in the next graph, fades out.
    m_crossfading = crossfade;
    m_fadePaused = false;
    applyVolumeShare(crossfade ? 0.0 : 1.0);

    Q_EMIT currentSourceChanged(currentGraph()->mediaSource());

    // A successor that could not be loaded (damaged, missing, refused by
    // its server) ends here, as it would have as the first source: its
    // graph holds no media and would never complete.
    if (!currentGraph()->isLoading() && FAILED(currentGraph()->loadResult())) {
        m_currentTitle = 0;
        setTitleList(currentGraph()->titlePositions());
        Q_EMIT totalTimeChanged(totalTime());
        checkError(currentGraph()->loadResult());
        return;
    }

    if (currentGraph()->isLoading()) {
        play();
        return;
    }

    Q_EMIT metaDataChanged(currentGraph()->metadata());
    if (m_hadVideo != currentGraph()->hasVideo())
        Q_EMIT hasVideoChanged(currentGraph()->hasVideo());
    Q_EMIT totalTimeChanged(totalTime());
    Q_EMIT tick(0);
    setTitleList(currentGraph()->titlePositions());

    if (currentGraph()->mediaSource().type() != MediaSource::Invalid)
        play();
}

void MediaObject::setTitleList(const QList<qint64> &positions)
{
    const bool countChanged = positions.size() != m_titles.size();
    m_titles = positions;
    if (countChanged)
        Q_EMIT availableTitlesChanged(int(m_titles.size()));
    applyTitleStop();
    // A new current source: its chapters come with its titles.
    m_chapters = currentGraph()->chapterPositions();
    const int chapters = chapterCount();
    if (chapters != m_chapterCount) {
        m_chapterCount = chapters;
        Q_EMIT availableChaptersChanged(chapters);
    }
    m_lastChapter = chapters > 0 ? currentChapter() : -1;
}

void MediaObject::selectTitle(int title, bool seekToStart)
{
    const int previous = m_currentTitle;
    m_currentTitle = title;
    applyTitleStop();
    if (seekToStart)
        seek(0);
    else
        computeNextTick();
    if (title != previous) {
        Q_EMIT titleChanged(title);
        Q_EMIT totalTimeChanged(totalTime());
        if (const int chapters = chapterCount()) {
            m_chapterCount = chapters;
            Q_EMIT availableChaptersChanged(chapters);
        }
    }
}

void MediaObject::applyTitleStop()
{
    if (!m_autoplayTitles && m_currentTitle < m_titles.size() - 1)
        currentGraph()->setStopTime(titleStart(m_currentTitle + 1));
    else
        currentGraph()->setStopTime(-1);
}

// A DVD's chapters are the navigator's: it knows where each starts in its
// stream and moves the graph there itself.
namespace
{
template<class T>
ComPointer<T> navigatorInterface(const Filter &source, REFIID iid)
{
    ComPointer<T> result;
    if (source)
        source->QueryInterface(iid, result.voidOut());
    return result;
}
} // namespace

int MediaObject::chapterCount() const
{
    const auto info = navigatorInterface<IDvdInfo2>(currentGraph()->realSource(), IID_IDvdInfo2);
    if (!info)
        return int(m_chapters.size());
    ULONG chapters = 0;
    if (FAILED(info->GetNumberOfChapters(ULONG(m_currentTitle + 1), &chapters)))
        return 0;
    return int(chapters);
}

int MediaObject::currentChapter() const
{
    const auto info = navigatorInterface<IDvdInfo2>(currentGraph()->realSource(), IID_IDvdInfo2);
    if (!info)
        return containerChapterAt(currentGraph()->absolutePosition());
    DVD_PLAYBACK_LOCATION2 location = {};
    if (FAILED(info->GetCurrentLocation(&location)) || int(location.TitleNum) != m_currentTitle + 1)
        return 0;
    return int(location.ChapterNum) - 1;
}

void MediaObject::selectChapter(int chapter)
{
    if (chapter < 0 || chapter >= chapterCount())
        return;
    const auto control = navigatorInterface<IDvdControl2>(currentGraph()->realSource(), IID_IDvdControl2);
    if (control) {
        if (FAILED(control->PlayChapterInTitle(ULONG(m_currentTitle + 1), ULONG(chapter + 1), DVD_CMD_FLAG_Flush,
                                               nullptr)))
            return;
        computeNextTick();
    } else if (navigatorInterface<IDvdInfo2>(currentGraph()->realSource(), IID_IDvdInfo2)) {
        return; // a navigator that lists chapters but cannot play them
    } else {
        seek(m_chapters.at(chapter) - titleStart(m_currentTitle));
    }
    m_lastChapter = chapter;
    Q_EMIT chapterChanged(chapter);
}

// The chapter of a container whose mark playback has passed at `position`
// (from the start of the media); before the first mark (a first chapter
// that starts late) the first.
int MediaObject::containerChapterAt(qint64 position) const
{
    const auto after = std::upper_bound(m_chapters.cbegin(), m_chapters.cend(), position);
    return std::max(0, int(after - m_chapters.cbegin()) - 1);
}

void MediaObject::followChapter(qint64 current)
{
    if (m_lastChapter < 0)
        return;
    const int chapter = m_chapters.empty() ? currentChapter() : containerChapterAt(current + titleStart(m_currentTitle));
    if (chapter != m_lastChapter) {
        m_lastChapter = chapter;
        Q_EMIT chapterChanged(chapter);
    }
}

bool MediaObject::hasInterface(Interface iface) const
{
    return iface == TitleInterface || (iface == ChapterInterface && chapterCount() > 0);
}

QVariant MediaObject::interfaceCall(Interface iface, int command, const QList<QVariant> &arguments)
{
    if (iface == ChapterInterface) {
        switch (command) {
        case availableChapters:
            return chapterCount();
        case chapter:
            return currentChapter();
        case setChapter:
            if (!arguments.isEmpty())
                selectChapter(arguments.first().toInt());
            return QVariant();
        default:
            return QVariant();
        }
    }
    if (iface != TitleInterface)
        return QVariant();
    switch (command) {
    case availableTitles:
        return int(m_titles.size());
    case title:
        return m_currentTitle;
    case setTitle:
        if (!arguments.isEmpty())
            selectTitle(arguments.first().toInt(), true);
        return QVariant();
    case autoplayTitles:
        return m_autoplayTitles;
    case setAutoplayTitles:
        if (!arguments.isEmpty()) {
            m_autoplayTitles = arguments.first().toBool();
            applyTitleStop();
        }
        return QVariant();
    default:
        return QVariant();
    }
}

} // namespace DS9
} // namespace Kelvox
