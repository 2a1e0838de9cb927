#include "mediagraph.h"

#include "eventwindow.h"
#include "fakesource.h"
#include "iodevicereader.h"
#include "logging_p.h"
#include "ititleinterface.h"
#include "mediaobject.h"
#include "mediatype.h"
#include "qaudiocdplayer.h"
#include "workerthread.h"

#include <QtCore/QDebug>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <kxdsmedia.h>

namespace Kelvox
{
namespace DS9
{

KELVOX_DS9_COM_INTERFACE(IAMMediaContent, IID_IAMMediaContent);
KELVOX_DS9_COM_INTERFACE(IKxdsChapters, IID_IKxdsChapters);
KELVOX_DS9_COM_INTERFACE(IKxdsMediaTags, IID_IKxdsMediaTags);

namespace
{
constexpr LONGLONG kTimeUnitsPerMs = 10000;
// The longest the GUI thread waits for a graph to settle after a stop.
constexpr DWORD kSettleTimeout = 2000;

// The filter a pin belongs to (with a reference), null for a pin without one.
Filter filterOfPin(const ComPointer<IPin> &pin)
{
    if (!pin)
        return Filter();
    PIN_INFO info = {};
    if (FAILED(pin->QueryPinInfo(&info)))
        return Filter();
    // QueryPinInfo hands out the filter with a reference that the receiver has to release; the
    // returned pointer takes over that one.
    return Filter::adopt(info.pFilter);
}

// An unconnected pin answers ConnectedTo with a failure and a null pointer, so null means either
// no pin or no connection.
ComPointer<IPin> peerOf(const ComPointer<IPin> &pin)
{
    ComPointer<IPin> peer;
    if (pin)
        pin->ConnectedTo(peer.pout());
    return peer;
}

// The graph a filter is in, null when none (a reference the caller owns).
ComPointer<IFilterGraph> graphOfFilter(const Filter &filter)
{
    // Callers mostly use this as a test of whether a filter is in a graph at all. The reference
    // that comes with the answer goes away with the returned pointer.
    FILTER_INFO info = {};
    if (!filter || FAILED(filter->QueryFilterInfo(&info)))
        return ComPointer<IFilterGraph>();
    return ComPointer<IFilterGraph>::adopt(info.pGraph);
}

// Judges by class id alone, so a tee that came with a rendered source counts like one that
// connectPins made.
bool isTee(const Filter &filter)
{
    CLSID clsid = GUID_NULL;
    return filter && SUCCEEDED(filter->GetClassID(&clsid)) && IsEqualGUID(clsid, CLSID_InfTee);
}

// Reads the major type of a pin's connection; false when it cannot be read.
bool connectionMajorType(const ComPointer<IPin> &pin, GUID *major)
{
    AM_MEDIA_TYPE type = {};
    if (!pin || FAILED(pin->ConnectionMediaType(&type)))
        return false;
    *major = type.majortype;
    // The format block inside the type belongs to the caller once ConnectionMediaType succeeds, so
    // it is freed as soon as the major type has been copied.
    freeMediaType(type);
    return true;
}

// Breaks the connections of filters that nobody will adopt: connected
// pins hold references to each other, so a set of filters that is merely
// released would keep itself alive.
void disconnectAll(const QSet<Filter> &filters)
{
    for (const Filter &filter : filters) {
        for (PIN_DIRECTION direction : {PINDIR_INPUT, PINDIR_OUTPUT}) {
            for (const ComPointer<IPin> &pin : BackendNode::pinsOf(filter, direction)) {
                // Disconnect ends only one side of a link, so it is called on both pins. Visiting
                // both directions also catches a link whose other end lies outside the set.
                if (ComPointer<IPin> peer = peerOf(pin)) {
                    peer->Disconnect();
                    pin->Disconnect();
                }
            }
        }
    }
}

QString fromBstr(BSTR text)
{
    // COM treats a null BSTR as an empty string, so it is not an error here.
    return text ? QString::fromUtf16(reinterpret_cast<const char16_t *>(text)) : QString();
}
} // namespace

MediaGraph::MediaGraph(MediaObject *mediaObject, quint16 index)
    : m_index(index), m_mediaObject(mediaObject)
{
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, m_graph.voidOut());
    m_mediaControl = ComPointer<IMediaControl>(m_graph);
    m_mediaSeeking = ComPointer<IMediaSeeking>(m_graph);
    m_mediaEvent = ComPointer<IMediaEventEx>(m_graph);
    Q_ASSERT_X(m_mediaControl, "ds9/mediagraph", "m_mediaControl");
    Q_ASSERT_X(m_mediaSeeking, "ds9/mediagraph", "m_mediaSeeking");
    Q_ASSERT_X(m_mediaEvent, "ds9/mediagraph", "m_mediaEvent");

    m_fakeSource = Filter::adopt(new FakeSource);

    // Only while the application object goes is there no window: such a
    // graph is not going to play.
    HRESULT hr = S_OK;
    if (EventWindow *window = EventWindow::instance()) {
        window->addGraph(this);
        if (m_mediaEvent)
            hr = m_mediaEvent->SetNotifyWindow(reinterpret_cast<OAHWND>(window->windowHandle()),
                                               EventWindow::GraphEventMessage, reinterpret_cast<LONG_PTR>(this));
    }
    if (!m_mediaObject->checkError(hr)) {
        hr = m_graph->AddFilter(m_fakeSource.data(), u"Fake Source");
        if (!m_mediaObject->checkError(hr)) {
            connect(m_mediaObject->workerThread(), &WorkerThread::asyncRenderFinished, this,
                    &MediaGraph::finishLoading, Qt::QueuedConnection);
        }
    }
}

MediaGraph::~MediaGraph()
{
    if (EventWindow *window = EventWindow::instance())
        window->removeGraph(this);
    if (m_mediaEvent)
        m_mediaEvent->SetNotifyWindow(0, 0, 0);
    // A source that waits on an application (the stream reader) gives up
    // first: Stop and the removal of the filters wait for the parser
    // threads that read from it, and those for the source.
    IAMOpenProgress *progress = nullptr;
    if (m_realSource
        && SUCCEEDED(m_realSource->QueryInterface(IID_IAMOpenProgress, reinterpret_cast<void **>(&progress)))
        && progress) {
        progress->AbortOperation();
        progress->Release();
    }
    if (m_mediaControl)
        m_mediaControl->Stop();
    // Filters taken out for a run keep their connections; back in the
    // graph, the graph manager disconnects them when it goes.
    reattachIdleFilters();
    removeSourceFilters();
}

Graph MediaGraph::graph() const
{
    return m_graph;
}

quint16 MediaGraph::index() const
{
    return m_index;
}

MediaSource MediaGraph::mediaSource() const
{
    return m_mediaSource;
}

Filter MediaGraph::realSource() const
{
    return m_realSource;
}

bool MediaGraph::isLoading() const
{
    return m_loading;
}

HRESULT MediaGraph::loadResult() const
{
    return m_loadResult;
}

bool MediaGraph::hasVideo() const
{
    return m_hasVideo;
}

// ---------------------------------------------------------------------------
// Loading

HRESULT MediaGraph::loadSource(const MediaSource &source)
{
    // A load that fails before its render job is queued ends at once: the
    // graph is not left waiting for a result that never comes.
    const HRESULT hr = startLoading(source);
    if (FAILED(hr)) {
        m_loading = false;
        m_renderPending = false;
        m_loadResult = hr;
    }
    return hr;
}

HRESULT MediaGraph::startLoading(const MediaSource &source)
{
    m_loading = true;
    m_loadResult = S_OK;
    m_hasVideo = false;
    // Whatever job is still out belongs to the previous source, also when
    // this one queues none (an invalid source).
    m_renderPending = false;

    HRESULT hr = unloadSource();
    if (FAILED(hr))
        return hr;
    // What the previous source's streams reported (its end, typically,
    // posted just before the stop) is about media that is gone; handled
    // later, it would end the new source before it started.
    discardEvents();

    m_mediaSource = source;
    WorkerThread *worker = m_mediaObject->workerThread();

    switch (source.type()) {
    case MediaSource::LocalFile:
    case MediaSource::Url: {
        QString text;
        if (source.url().isValid())
            text = source.url().toString();
        else if (!source.fileName().isEmpty())
            text = source.fileName();
        m_renderId = worker->queueUrlRender(text);
        m_queuedRenders.insert(m_renderId);
        m_renderPending = true;
        return S_OK;
    }
    case MediaSource::Disc:
        switch (source.discType()) {
        case Dvd:
            CoCreateInstance(CLSID_DVDNavigator, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             m_realSource.voidOut());
            if (!m_realSource)
                return REGDB_E_CLASSNOTREG;
            hr = m_graph->AddFilter(m_realSource.data(), u"DVD Navigator");
            if (FAILED(hr))
                return hr;
            {
                // The navigator opens and checks the disc here, so a folder
                // that holds no DVD fails the load with its reason; without
                // a name it looks for a drive holding one.
                IDvdControl2 *control = nullptr;
                hr = m_realSource->QueryInterface(IID_IDvdControl2, reinterpret_cast<void **>(&control));
                if (FAILED(hr) || !control)
                    return E_NOINTERFACE;
                const QString device = source.deviceName();
                hr = control->SetDVDDirectory(reinterpret_cast<LPCWSTR>(device.utf16()));
                control->Release();
                if (FAILED(hr))
                    return hr;
            }
            break;
        case Cd:
            m_realSource = Filter::adopt(new QAudioCDPlayer);
            hr = m_graph->AddFilter(m_realSource.data(), u"Audio CD Reader");
            if (FAILED(hr))
                return hr;
            break;
        default:
            // Nothing to render: the job reports no source filter and the
            // load ends in E_FAIL at adoption.
            break;
        }
        m_renderId = worker->queueFilterRender(m_realSource);
        m_queuedRenders.insert(m_renderId);
        m_renderPending = true;
        return S_OK;
    case MediaSource::Stream:
        m_realSource = Filter::adopt(new IODeviceReader(source));
        hr = m_graph->AddFilter(m_realSource.data(), IODeviceReader::kName);
        if (SUCCEEDED(hr)) {
            m_renderId = worker->queueFilterRender(m_realSource);
            m_queuedRenders.insert(m_renderId);
            m_renderPending = true;
        }
        return hr;
    case MediaSource::Invalid:
        break;
    }
    return S_OK;
}

void MediaGraph::finishLoading(quint16 workId, HRESULT hr, QSet<Filter> newlyCreated)
{
    // Both graphs of a media object hear every job of their shared
    // worker; a job of the other graph is none of this graph's business.
    if (!m_queuedRenders.remove(workId))
        return;
    if (workId != m_renderId || !m_renderPending) {
        // Superseded by a later load: nobody adopts these filters, and
        // connected pins hold each other, so break the connections.
        disconnectAll(newlyCreated);
        return;
    }
    m_loading = false;
    m_renderPending = false;
    m_loadResult = adoptRenderedFilters(hr, newlyCreated);
    Q_EMIT loadingFinished(this, m_loadResult);
}

HRESULT MediaGraph::adoptRenderedFilters(HRESULT hr, const QSet<Filter> &newlyCreated)
{
    if (FAILED(hr)) {
        disconnectAll(newlyCreated);
        return hr;
    }

    const QSet<Filter> inGraphBefore = graphFilters();
    QSet<Filter> retained;
    QSet<Filter> added;
    for (const Filter &filter : newlyCreated) {
        if (inGraphBefore.contains(filter)) {
            // A source filter of ours that the rendering borrowed (stream,
            // CD, DVD): still listed here under its name, but the scratch
            // graph took its graph pointer. Rejoin instead of adding twice.
            FILTER_INFO info = {};
            hr = S_OK;
            if (SUCCEEDED(filter->QueryFilterInfo(&info)) && !info.pGraph)
                hr = filter->JoinFilterGraph(ComPointer<IFilterGraph>(m_graph).data(), info.achName);
            else if (info.pGraph)
                info.pGraph->Release();
        } else {
            hr = m_graph->AddFilter(filter.data(), nullptr);
        }
        if (FAILED(hr)) {
            disconnectAll(newlyCreated - added - inGraphBefore);
            return hr;
        }
        added.insert(filter);

        if (isSourceFilter(filter)) {
            m_realSource = filter;
            if (!m_demux)
                m_demux = filter;
            retained.insert(filter);
        } else if (isDemuxerFilter(filter)) {
            m_demux = filter;
            retained.insert(filter);
        } else if (isDecoderFilter(filter)) {
            m_decoders.insert(filter);
            retained.insert(filter);
        }
        if (lcMediaGraph().isDebugEnabled()) {
            FILTER_INFO info = {};
            filter->QueryFilterInfo(&info);
            if (info.pGraph)
                info.pGraph->Release();
            qCDebug(lcMediaGraph) << "ds9/mediagraph: adopted"
                                  << QString::fromUtf16(reinterpret_cast<const char16_t *>(info.achName))
                                  << "source" << (filter == m_realSource) << "demux" << (filter == m_demux)
                                  << "decoder" << m_decoders.contains(filter);
        }
    }

    if (m_decoders.isEmpty() && m_demux && BackendNode::pinsOf(m_demux, PINDIR_OUTPUT).size() == 1)
        m_decoders.insert(m_demux);

    for (const Filter &decoder : qAsConst(m_decoders))
        retained += getFilterChain(m_demux, decoder);

    // Streams that leave the demultiplexer ready to play (PCM beside a
    // compressed video, say) went straight to a renderer the rendering
    // added: those pins feed the sinks too, else such a file plays silent.
    if (m_demux && !m_decoders.contains(m_demux)) {
        for (const OutputPin &pin : BackendNode::pinsOf(m_demux, PINDIR_OUTPUT)) {
            const Filter peer = filterOfPin(peerOf(pin));
            GUID major = GUID_NULL;
            if (peer && !retained.contains(peer) && connectionMajorType(pin, &major)
                && (IsEqualGUID(major, MEDIATYPE_Audio) || IsEqualGUID(major, MEDIATYPE_Video)))
                m_directOutputs.append(pin);
        }
    }

    for (const Filter &filter : newlyCreated) {
        if (retained.contains(filter))
            continue;
        hr = m_graph->RemoveFilter(filter.data());
        if (FAILED(hr))
            return hr;
    }

    if (!m_realSource)
        return E_FAIL;
    connectSinksToSource(true);
    seek(0);
    return hr;
}

bool MediaGraph::isSourceFilter(Filter filter) const
{
    return BackendNode::pinsOf(filter, PINDIR_INPUT).isEmpty();
}

// A demultiplexer has exactly one input, connected with the stream major type, and at least one
// output, and its connected outputs carry only video or audio. A splitter with one video and one
// audio output passes; a filter that passes a stream on as a stream does not.
bool MediaGraph::isDemuxerFilter(Filter filter) const
{
    const QList<InputPin> inputs = BackendNode::pinsOf(filter, PINDIR_INPUT);
    const QList<OutputPin> outputs = BackendNode::pinsOf(filter, PINDIR_OUTPUT);
    if (inputs.size() != 1 || outputs.isEmpty())
        return false;
    GUID major = GUID_NULL;
    if (!connectionMajorType(inputs.first(), &major) || !IsEqualGUID(major, MEDIATYPE_Stream))
        return false;
    for (const OutputPin &pin : outputs) {
        // Unconnected outputs tell nothing about the filter's kind.
        if (connectionMajorType(pin, &major) && !IsEqualGUID(major, MEDIATYPE_Video)
            && !IsEqualGUID(major, MEDIATYPE_Audio))
            return false;
    }
    return true;
}

// Compares the first input with the first output: both must be connected with the same major type,
// video or audio. A renderer has no output and so fails. Asking has a side effect: a video match
// sets m_hasVideo, which loadSource cleared for the new source.
bool MediaGraph::isDecoderFilter(Filter filter)
{
    if (!filter)
        return false;
    const QList<InputPin> inputs = BackendNode::pinsOf(filter, PINDIR_INPUT);
    const QList<OutputPin> outputs = BackendNode::pinsOf(filter, PINDIR_OUTPUT);
    if (inputs.isEmpty() || outputs.isEmpty())
        return false;
    GUID inMajor = GUID_NULL;
    GUID outMajor = GUID_NULL;
    if (!connectionMajorType(inputs.first(), &inMajor)
        || (!IsEqualGUID(inMajor, MEDIATYPE_Video) && !IsEqualGUID(inMajor, MEDIATYPE_Audio)))
        return false;
    if (!connectionMajorType(outputs.first(), &outMajor) || !IsEqualGUID(inMajor, outMajor))
        return false;
    if (IsEqualGUID(inMajor, MEDIATYPE_Video))
        m_hasVideo = true;
    return true;
}

// Walks upstream from the sink through filters with exactly one input. The result includes the
// sink but not the source: for demultiplexer, parser, decoder it is the decoder and the parser. It
// is empty when the walk ends anywhere else, and also when both arguments are the same filter.
QSet<Filter> MediaGraph::getFilterChain(Filter source, Filter sink) const
{
    QSet<Filter> result;
    Filter current = sink;
    while (current && current != source) {
        const QList<InputPin> inputs = BackendNode::pinsOf(current, PINDIR_INPUT);
        if (inputs.size() != 1)
            break;
        result.insert(current);
        current = filterOfPin(peerOf(inputs.first()));
    }
    if (current != source)
        return QSet<Filter>();
    return result;
}

HRESULT MediaGraph::unloadSource()
{
    stop();
    disconnectSinksFromSource();

    const HRESULT hr = removeSourceFilters();
    if (FAILED(hr))
        return hr;
    m_mediaSource = MediaSource();
    m_loadResult = S_OK;
    return S_OK;
}

HRESULT MediaGraph::removeSourceFilters()
{
    // Downstream first, the source last, and the references dropped in
    // the same order: a parser may keep using its source's output pin
    // until it is gone itself, so the source must outlive it.
    QList<Filter> toRemove;
    for (const Filter &decoder : qAsConst(m_decoders)) {
        for (const Filter &filter : getFilterChain(m_demux, decoder)) {
            if (!toRemove.contains(filter))
                toRemove.append(filter);
        }
    }
    for (const Filter &filter : {m_demux, m_realSource}) {
        if (filter && !toRemove.contains(filter))
            toRemove.append(filter);
    }
    for (const Filter &filter : qAsConst(toRemove)) {
        const HRESULT hr = removeFilter(filter);
        if (FAILED(hr))
            return hr;
    }
    toRemove.clear();
    m_decoders.clear();
    m_directOutputs.clear();
    m_demux = Filter();
    m_realSource = Filter();
    return S_OK;
}

// ---------------------------------------------------------------------------
// Transport

void MediaGraph::play()
{
    // The placeholder delivers no data and has no part in a run. This removal is not noted in
    // m_idleFilters, so stop does not undo it; mediaObjectOutputs adds the filter again when a
    // sink needs it.
    removeFilter(m_fakeSource);
    // Sinks are moved to the decoders before idle filters are sought, because a sink that the
    // source does not reach yet would be taken out as idle.
    connectSinksToSource(false);
    detachIdleFilters();
    m_mediaControl->Run();
}

void MediaGraph::pause()
{
    // The same preparation as in play, except that with a real source loaded the placeholder is
    // set aside as an idle filter and comes back on stop.
    connectSinksToSource(false);
    detachIdleFilters();
    m_mediaControl->Pause();
}

void MediaGraph::stop()
{
    m_mediaControl->Stop();
    // Only after the stop, so that the filters do not rejoin a running graph.
    reattachIdleFilters();
}

HRESULT MediaGraph::stopAndWait()
{
    stop();
    // A stop settles as soon as the streaming threads have left the
    // filters; the bound only keeps the GUI thread from waiting for ever
    // on a filter that does not let go.
    OAFilterState state = State_Stopped;
    return m_mediaControl->GetState(kSettleTimeout, &state);
}

FILTER_STATE MediaGraph::waitForState() const
{
    // The state asked for, also while a pause still pre-rolls: a source
    // that delivers nothing must not hold the GUI thread.
    OAFilterState state = State_Stopped;
    m_mediaControl->GetState(0, &state);
    return FILTER_STATE(state);
}

// Collects the filters reachable through output pins, without the starting filter itself. A filter
// reached over two branches appears once in the result, and the recursion ends because DirectShow
// graphs contain no cycles.
QSet<Filter> MediaGraph::downstreamFilters(const Filter &filter) const
{
    QSet<Filter> result;
    for (const OutputPin &pin : BackendNode::pinsOf(filter, PINDIR_OUTPUT)) {
        const Filter next = filterOfPin(peerOf(pin));
        if (next && !result.contains(next)) {
            result.insert(next);
            result += downstreamFilters(next);
        }
    }
    return result;
}

void MediaGraph::detachIdleFilters()
{
    const Filter source = m_realSource ? m_realSource : m_fakeSource;
    QSet<Filter> connected = downstreamFilters(source);
    connected.insert(source);

    const QSet<Filter> all = graphFilters();
    for (const Filter &filter : all) {
        if (!connected.contains(filter))
            m_idleFilters.insert(filter);
    }
    qCDebug(lcMediaGraph) << "ds9/mediagraph: graph" << m_index << "idle filters" << m_idleFilters.size() << "of" << all.size();

    ComPointer<IGraphConfig> config(m_graph);
    for (const Filter &filter : qAsConst(m_idleFilters)) {
        if (graphOfFilter(filter) && config)
            config->RemoveFilterEx(filter.data(), REMFILTERF_LEAVECONNECTED);
    }
    removeUnconnectedDecoders();
}

void MediaGraph::removeUnconnectedDecoders()
{
    for (const Filter &decoder : qAsConst(m_decoders)) {
        // A demultiplexer that stands in for the decoder sends nothing
        // while its outputs feed nothing, and it is what still knows the
        // media's length and position for the graph.
        if (decoder == m_demux)
            continue;
        const QList<OutputPin> outputs = BackendNode::pinsOf(decoder, PINDIR_OUTPUT);
        if (outputs.isEmpty())
            continue;
        ComPointer<IPin> peer;
        if (outputs.first()->ConnectedTo(peer.pout()) == VFW_E_NOT_CONNECTED) {
            if (FAILED(removeFilter(decoder)))
                return;
        }
    }
}

void MediaGraph::reattachIdleFilters()
{
    for (const Filter &filter : qAsConst(m_idleFilters))
        m_graph->AddFilter(filter.data(), nullptr);
    // Emptied so that a second stop does not add the same filters again.
    m_idleFilters.clear();
}

// ---------------------------------------------------------------------------
// Positions

void MediaGraph::seek(qint64 time)
{
    LONGLONG current = time * kTimeUnitsPerMs;
    // Only the current position moves; a stop time set earlier stays in force.
    m_mediaSeeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

qint64 MediaGraph::absolutePosition() const
{
    if (!m_mediaSeeking)
        return -1;
    LONGLONG position = 0;
    if (FAILED(m_mediaSeeking->GetCurrentPosition(&position)))
        return -1;
    // The division drops the remainder: 15009999 units give 1500 ms. A result of -1 means that the
    // position is unknown.
    return position / kTimeUnitsPerMs;
}

qint64 MediaGraph::absoluteDuration() const
{
    if (!m_mediaSeeking)
        return -1;
    LONGLONG duration = 0;
    if (FAILED(m_mediaSeeking->GetDuration(&duration)))
        return absolutePosition();
    return duration / kTimeUnitsPerMs;
}

void MediaGraph::setStopTime(qint64 time)
{
    if (!m_mediaSeeking)
        return;
    LONGLONG current = 0;
    LONGLONG stop = 0;
    if (FAILED(m_mediaSeeking->GetPositions(&current, &stop)))
        return;
    LONGLONG target = 0;
    // A time of -1 asks for the end of the media, which is the duration in the graph's own units
    // and needs no conversion.
    if (time == -1) {
        if (FAILED(m_mediaSeeking->GetDuration(&target)))
            return;
    } else {
        target = time * kTimeUnitsPerMs;
    }
    if (target == stop)
        return;
    // If playback stopped at 20000 ms and the new stop is 30000 ms, current and stop are both
    // 200000000 and the target is 300000000. Setting the unchanged position together with the new
    // stop lets playback go on from there.
    if (current == stop) {
        // At the end already: the new stop alone would not move it back into range.
        m_mediaSeeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &target,
                                     AM_SEEKING_AbsolutePositioning);
    } else {
        m_mediaSeeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &target, AM_SEEKING_AbsolutePositioning);
    }
}

bool MediaGraph::isSeekable()
{
    if (!m_mediaSeeking)
        return false;
    // Idle filters would answer for the whole graph. Only what this query
    // takes out goes back: filters taken out for a run stay out until the
    // graph stops, rather than rejoining a running graph unconnected.
    const QSet<Filter> detachedBefore = m_idleFilters;
    detachIdleFilters();
    DWORD capabilities = AM_SEEKING_CanSeekAbsolute;
    // Only one capability is asked for, so the answer is plain success or failure; the partial
    // result S_FALSE needs at least two flags.
    const HRESULT hr = m_mediaSeeking->CheckCapabilities(&capabilities);
    // If A was out before and this query took out B, the set is now A and B. Subtracting leaves B,
    // which is added again while the set is emptied, and the last assignment notes A as still out.
    m_idleFilters -= detachedBefore;
    reattachIdleFilters();
    m_idleFilters = detachedBefore;
    return SUCCEEDED(hr);
}

// ---------------------------------------------------------------------------
// Metadata and titles

QMultiMap<QString, QString> MediaGraph::metadata() const
{
    QMultiMap<QString, QString> result;
    // A network source parses its stream itself and carries the tags; a
    // local file's tags are read by the demultiplexer behind the file
    // source, so that one is asked when the source has none.
    ComPointer<IAMMediaContent> content(m_realSource);
    if (!content && m_demux != m_realSource)
        content = ComPointer<IAMMediaContent>(m_demux);
    if (!content)
        return result;
    addContainerTags(&result);
    struct Entry
    {
        HRESULT (STDMETHODCALLTYPE IAMMediaContent::*get)(BSTR *);
        const char *key;
    };
    static const Entry entries[] = {
        {&IAMMediaContent::get_AuthorName, "ARTIST"},    {&IAMMediaContent::get_Title, "TITLE"},
        {&IAMMediaContent::get_Description, "DESCRIPTION"}, {&IAMMediaContent::get_Copyright, "COPYRIGHT"},
        {&IAMMediaContent::get_MoreInfoText, "MOREINFO"},
    };
    for (const Entry &entry : entries) {
        BSTR text = nullptr;
        if (SUCCEEDED((content.data()->*entry.get)(&text))) {
            result.insert(QLatin1String(entry.key), fromBstr(text));
            SysFreeString(text);
        }
    }
    return result;
}

// The tags the automation interface has no property for, and the cover
// art, from the runtime's demultiplexer (the one that read the file).
void MediaGraph::addContainerTags(QMultiMap<QString, QString> *result) const
{
    ComPointer<IKxdsMediaTags> tags(m_demux);
    if (!tags)
        tags = ComPointer<IKxdsMediaTags>(m_realSource);
    if (!tags)
        return;
    for (const char16_t *key : {u"ALBUM", u"DATE", u"GENRE", u"TRACKNUMBER"}) {
        BSTR text = nullptr;
        if (SUCCEEDED(tags->GetTag(key, &text)) && text)
            result->insert(QString::fromUtf16(key), fromBstr(text));
        SysFreeString(text);
    }
    // The map holds text only: the picture travels as a data: URL, which
    // an application decodes as it stands (and may hand on as a URL).
    BYTE *data = nullptr;
    LONG size = 0;
    BSTR mimeType = nullptr;
    if (SUCCEEDED(tags->GetPicture(&data, &size, &mimeType)) && data && size > 0) {
        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), size);
        result->insert(QStringLiteral("COVERART"),
                       QStringLiteral("data:%1;base64,").arg(fromBstr(mimeType))
                           + QString::fromLatin1(bytes.toBase64()));
    }
    CoTaskMemFree(data);
    SysFreeString(mimeType);
}

QList<qint64> MediaGraph::chapterPositions() const
{
    QList<qint64> starts;
    ComPointer<IKxdsChapters> chapters(m_demux);
    if (!chapters)
        chapters = ComPointer<IKxdsChapters>(m_realSource);
    LONG count = 0;
    if (!chapters || FAILED(chapters->GetChapterCount(&count)))
        return starts;
    for (LONG i = 0; i < count; ++i) {
        REFERENCE_TIME start = 0;
        if (SUCCEEDED(chapters->GetChapter(i, &start, nullptr, nullptr)))
            starts << start / 10000;
    }
    return starts;
}

QList<qint64> MediaGraph::titlePositions() const
{
    ComPointer<ITitleInterface> titles(m_realSource);
    if (titles) {
        // The reader lists every title's start and then the end of the
        // last one; that end starts no title of its own.
        QList<qint64> starts = titles->titles();
        // Entries of 0, 180000 and 400000 describe two titles, so 0 and 180000 are returned. A
        // list with a single entry is kept as it is.
        if (starts.size() > 1)
            starts.removeLast();
        return starts;
    }
    return QList<qint64>() << 0;
}

// ---------------------------------------------------------------------------
// Events and filters

void MediaGraph::processEvents()
{
    // The media object's reaction may delete this graph (a slot of
    // finished() that deletes the media object): keep the queue alive
    // and stop looping once the graph is gone.
    QPointer<MediaGraph> alive(this);
    const ComPointer<IMediaEventEx> events = m_mediaEvent;
    while (events) {
        LONG code = 0;
        LONG_PTR param1 = 0;
        LONG_PTR param2 = 0;
        if (FAILED(events->GetEvent(&code, &param1, &param2, 0)))
            break;
        qCDebug(lcMediaGraph) << "ds9/mediagraph: graph" << m_index << "event" << code << param1;
        m_mediaObject->onGraphEvent(this, code, long(param1));
        events->FreeEventParams(code, param1, param2);
        if (!alive)
            break;
    }
}

void MediaGraph::discardEvents()
{
    if (!m_mediaEvent)
        return;
    LONG code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    while (SUCCEEDED(m_mediaEvent->GetEvent(&code, &param1, &param2, 0))) {
        qCDebug(lcMediaGraph) << "ds9/mediagraph: graph" << m_index << "dropped event" << code << "of the previous source";
        m_mediaEvent->FreeEventParams(code, param1, param2);
    }
}

// A filter that is in no graph counts as removed, so callers need not check whether it was taken
// out before. Removing one through the graph manager also breaks its connections.
HRESULT MediaGraph::removeFilter(const Filter &filter)
{
    if (!graphOfFilter(filter))
        return S_OK;
    return m_graph->RemoveFilter(filter.data());
}

QSet<Filter> MediaGraph::graphFilters() const
{
    return graphFilters(m_graph);
}

QSet<Filter> MediaGraph::graphFilters(const Graph &graph)
{
    QSet<Filter> result;
    ComPointer<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.pout())) || !filters) {
        qCWarning(lcMediaGraph, "error");
        return result;
    }
    for (;;) {
        Filter filter;
        if (filters->Next(1, filter.pout(), nullptr) != S_OK)
            break;
        result.insert(filter);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Connections between nodes

bool MediaGraph::isMediaObject(BackendNode *node) const
{
    return node == static_cast<BackendNode *>(m_mediaObject);
}

// Adds the node's filter for this graph's index. A node without one is left alone, and a filter
// that is already in a graph is not added a second time.
void MediaGraph::adoptNode(BackendNode *node)
{
    const Filter filter = node->filter(m_index);
    if (!filter)
        return;
    if (!graphOfFilter(filter))
        m_mediaObject->checkError(m_graph->AddFilter(filter.data(), nullptr));
}

QList<OutputPin> MediaGraph::sourceOutputs() const
{
    QList<OutputPin> outputs;
    for (const Filter &decoder : qAsConst(m_decoders)) {
        const QList<OutputPin> pins = BackendNode::pinsOf(decoder, PINDIR_OUTPUT);
        if (!pins.isEmpty() && graphOfFilter(decoder))
            outputs.append(pins.first());
    }
    if (m_demux && graphOfFilter(m_demux))
        outputs += m_directOutputs;
    return outputs;
}

QList<OutputPin> MediaGraph::mediaObjectOutputs()
{
    // A loaded source: its decoders are the media object's side. The
    // placeholder is out of the graph once the graph has run, and a sink
    // connected to the decoders at once plays without waiting for a stop.
    const QList<OutputPin> outputs = sourceOutputs();
    if (!outputs.isEmpty())
        return outputs;
    // Nothing loaded: the placeholder stands in until the next adoption
    // moves the sink to the decoders. A graph that played an earlier
    // source took it out; it comes back for this.
    if (!graphOfFilter(m_fakeSource))
        m_mediaObject->checkError(m_graph->AddFilter(m_fakeSource.data(), u"Fake Source"));
    return BackendNode::pinsOf(m_fakeSource, PINDIR_OUTPUT);
}

// Gives each output at most one unconnected input of the sink. With the placeholder's audio and
// video pins on one side and an audio sink on the other, the audio pin is accepted and the video
// pin finds no input left. One connected pair is enough for success.
bool MediaGraph::connectNodes(BackendNode *source, BackendNode *sink)
{
    const QList<InputPin> inputs = BackendNode::pinsOf(sink->filter(m_index), PINDIR_INPUT);
    const bool fromMediaObject = isMediaObject(source);
    const QList<OutputPin> outputs = fromMediaObject ? mediaObjectOutputs()
                                                     : BackendNode::pinsOf(source->filter(m_index), PINDIR_OUTPUT);
    // mediaObjectOutputs returns either decoder pins or placeholder pins, never a mix, so looking
    // at the first one is enough.
    const bool toPlaceholder = fromMediaObject && !outputs.isEmpty()
        && BackendNode::pinsOf(m_fakeSource, PINDIR_OUTPUT).contains(outputs.first());
    bool connected = false;
    for (const OutputPin &out : outputs) {
        for (const InputPin &in : inputs) {
            if (peerOf(in))
                continue; // an input already fed by an earlier output
            if (connectPins(out, in)) {
                sink->onConnected(source, in);
                connected = true;
                if (fromMediaObject) {
                    // A link to the placeholder is provisional: the flag makes the next play or
                    // pause move the sink to the decoders. A link to a decoder is already final
                    // and needs no flag.
                    if (toPlaceholder)
                        m_connectionsDirty = true;
                    m_sinkConnections.insert(sink);
                }
                break;
            }
        }
    }
    return connected;
}

bool MediaGraph::disconnectNodes(BackendNode *source, BackendNode *sink)
{
    const QList<InputPin> inputs = BackendNode::pinsOf(sink->filter(m_index), PINDIR_INPUT);
    QList<OutputPin> outputs;
    if (isMediaObject(source)) {
        outputs = BackendNode::pinsOf(m_fakeSource, PINDIR_OUTPUT);
        for (const Filter &decoder : qAsConst(m_decoders))
            outputs += BackendNode::pinsOf(decoder, PINDIR_OUTPUT);
        outputs += m_directOutputs;
    } else {
        outputs = BackendNode::pinsOf(source->filter(m_index), PINDIR_OUTPUT);
    }
    for (const InputPin &in : inputs) {
        for (const OutputPin &out : qAsConst(outputs))
            disconnectPins(out, in);
    }
    // The remaining sinks keep their connections: reconnecting them would
    // only renegotiate what already flows (and a reconnected converter may
    // lose its negotiated output).
    m_sinkConnections.remove(sink);
    return true;
}

// Tries to give the output back to its former peer after a failed attempt to share it. The result
// is false even if that works, so connectPins can return it as its own failure.
bool MediaGraph::restoreConnection(const OutputPin &out, const InputPin &peer)
{
    m_mediaObject->checkError(m_graph->Connect(out.data(), peer.data()));
    return false;
}

bool MediaGraph::connectPins(const OutputPin &out, const InputPin &in)
{
    const InputPin peer = peerOf(out);
    if (!peer) {
        const HRESULT hr = m_graph->Connect(out.data(), in.data());
        qCDebug(lcMediaGraph, "ds9/mediagraph: connect %p -> %p: 0x%lx", static_cast<void *>(out.data()),
                static_cast<void *>(in.data()), static_cast<unsigned long>(ULONG(hr)));
        return SUCCEEDED(hr);
    }

    if (BackendNode::pinsOf(m_fakeSource, PINDIR_OUTPUT).contains(out))
        return false;

    const Filter downstream = filterOfPin(peer);
    if (isTee(downstream)) {
        for (const OutputPin &teeOut : BackendNode::pinsOf(downstream, PINDIR_OUTPUT)) {
            ComPointer<IPin> teePeer;
            if (teeOut->ConnectedTo(teePeer.pout()) == VFW_E_NOT_CONNECTED)
                return SUCCEEDED(teeOut->Connect(in.data(), nullptr));
        }
        return false;
    }

    // The output is taken by a plain sink: share it through a new tee.
    AM_MEDIA_TYPE type = {};
    const bool haveType = SUCCEEDED(out->ConnectionMediaType(&type));
    struct TypeGuard
    {
        AM_MEDIA_TYPE &type;
        bool owned;
        ~TypeGuard()
        {
            if (owned)
                freeMediaType(type);
        }
    } typeGuard{type, haveType};

    if (!disconnectPins(out, peer))
        return false;
    if (FAILED(out->Connect(in.data(), nullptr)))
        return restoreConnection(out, peer);
    if (!disconnectPins(out, in))
        return false;

    Filter tee;
    CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, tee.voidOut());
    if (!tee)
        return restoreConnection(out, peer);
    if (m_mediaObject->checkError(m_graph->AddFilter(tee.data(), nullptr)))
        return false;

    const QList<InputPin> teeInputs = BackendNode::pinsOf(tee, PINDIR_INPUT);
    if (teeInputs.isEmpty())
        return restoreConnection(out, peer);
    HRESULT hr = m_graph->ConnectDirect(out.data(), teeInputs.first().data(), haveType ? &type : nullptr);
    if (FAILED(hr))
        hr = m_graph->Connect(out.data(), teeInputs.first().data());
    if (m_mediaObject->checkError(hr))
        return restoreConnection(out, peer);

    QList<OutputPin> teeOutputs = BackendNode::pinsOf(tee, PINDIR_OUTPUT);
    if (teeOutputs.isEmpty() || m_mediaObject->checkError(m_graph->Connect(teeOutputs.last().data(), peer.data())))
        return restoreConnection(out, peer);

    teeOutputs = BackendNode::pinsOf(tee, PINDIR_OUTPUT);
    if (m_mediaObject->checkError(m_graph->Connect(teeOutputs.last().data(), in.data())))
        return restoreConnection(out, peer);
    return true;
}

// Ends a link between the two pins, either direct or through a tee behind the output. It returns
// false and changes nothing when there is no such link.
bool MediaGraph::disconnectPins(const OutputPin &out, const InputPin &in)
{
    const ComPointer<IPin> inPeer = peerOf(in);
    if (!inPeer)
        return false;
    if (inPeer == out)
        return SUCCEEDED(out->Disconnect()) && SUCCEEDED(in->Disconnect());

    const ComPointer<IPin> outPeer = peerOf(out);
    if (!outPeer)
        return false;
    const Filter tee = filterOfPin(outPeer);
    if (!isTee(tee))
        return false;

    const Filter sinkFilter = filterOfPin(in);
    // Converters that the graph manager put between tee and sink belong to the link. For tee,
    // converter, sink the chain is sink and converter; taking out the sink, which must stay in the
    // graph, leaves the converter to be removed. For tee, sink nothing is left and the pins are
    // disconnected directly.
    QSet<Filter> chain = getFilterChain(tee, sinkFilter);
    chain.remove(sinkFilter);
    chain.remove(tee);

    bool result = true;
    if (chain.isEmpty()) {
        // An empty chain can also mean that this input is fed from somewhere else, so the peer's
        // filter is compared with the tee first.
        if (filterOfPin(inPeer) == tee)
            result = SUCCEEDED(inPeer->Disconnect()) && SUCCEEDED(in->Disconnect());
        else
            result = false;
    } else {
        for (const Filter &filter : qAsConst(chain)) {
            if (FAILED(removeFilter(filter))) {
                result = false;
                break;
            }
        }
    }

    if (result) {
        int connectedOutputs = 0;
        for (const OutputPin &teeOut : BackendNode::pinsOf(tee, PINDIR_OUTPUT)) {
            if (peerOf(teeOut))
                ++connectedOutputs;
        }
        // Removing an unused tee frees the output for a direct connection. While one sink is left
        // the tee stays, so that branch is not reconnected.
        if (connectedOutputs == 0)
            removeFilter(tee);
    }
    return result;
}

void MediaGraph::connectSinksToSource(bool force)
{
    if (!m_connectionsDirty && !force)
        return;
    m_connectionsDirty = false;
    disconnectSinksFromSource();

    for (BackendNode *node : qAsConst(m_sinkConnections)) {
        const Filter filter = node->filter(m_index);
        for (const InputPin &in : BackendNode::pinsOf(filter, PINDIR_INPUT)) {
            if (!graphOfFilter(filter))
                m_graph->AddFilter(filter.data(), nullptr);
            for (const OutputPin &out : sourceOutputs()) {
                if (connectPins(out, in))
                    break;
            }
        }
    }
}

void MediaGraph::disconnectSinksFromSource()
{
    const QList<OutputPin> fakeOutputs = BackendNode::pinsOf(m_fakeSource, PINDIR_OUTPUT);
    for (BackendNode *node : qAsConst(m_sinkConnections)) {
        for (const InputPin &in : BackendNode::pinsOf(node->filter(m_index), PINDIR_INPUT)) {
            for (const OutputPin &out : fakeOutputs)
                disconnectPins(out, in);
            for (const OutputPin &out : sourceOutputs())
                disconnectPins(out, in);
        }
    }
}

// Exchanges a filter while the graph is stopped and then resumes the earlier state. Removing the
// old filter breaks its connections; the dirty flag makes play or pause connect the sinks afresh.
// A graph that was stopped stays so, and reconnects at its next play or pause.
void MediaGraph::replaceFilter(Filter from, Filter to)
{
    const FILTER_STATE state = waitForState();
    if (state != State_Stopped)
        stopAndWait();
    m_graph->RemoveFilter(from.data());
    m_graph->AddFilter(to.data(), nullptr);
    m_connectionsDirty = true;
    if (state == State_Running)
        play();
    else if (state == State_Paused)
        pause();
}

} // namespace DS9
} // namespace Kelvox
