#include "demuxfilter.h"

#include <uuids.h>
#include <vfwmsgs.h>
#include <evcode.h>
#include <qnetwork.h>
#include <kxdsmedia.h>

#include <QtCore/QUrl>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <thread>

#include "../com/classtable.h"
#include "../filters/allocator.h"
#include "../graph/filterregistry.h"
#include "mediafilters.h"

namespace kxds {

namespace {

// Packets queued per output before the reader waits: enough for a video
// decoder's frame threads to fill while a paused audio renderer holds its
// first sample.
constexpr size_t kQueueLimit = 256;
constexpr REFERENCE_TIME kMaxTime = 0x7fffffffffffffffLL;
// A network read that waits this long while a stream's queue is empty
// makes the graph buffer: the renderer is about to run dry.
constexpr int64_t kBufferingAfterMs = 500;
// What a stalled stream must bring again to count as refilled: FFmpeg's
// network buffer, about a second of a typical radio stream.
constexpr int64_t kRefillBytes = 32 * 1024;

// No output pins are declared: their number and types are known only after the container has been
// opened.
const FilterDescription kDemuxDescription = {
    u"Media Demultiplexer",
    CLSID_KxdsDemultiplexer,
    MERIT_NORMAL,
    false,
    {{u"Input", PINDIR_INPUT, {{MEDIATYPE_Stream, GUID_NULL}}}},
};

// This form has no pins at all until Load() has opened the URL.
const FilterDescription kNetworkDescription = {
    u"Network Source",
    CLSID_KxdsNetworkSource,
    MERIT_UNLIKELY,
    false,
    {},
};

// The upstream IAsyncReader as the engine's byte source.
class AsyncByteReader final : public ByteReader
{
public:
    /* `graph` (may be null) is asked before each read whether the
     * operation that probes goes on (IGraphBuilder::Abort). */
    AsyncByteReader(Ref<IAsyncReader> reader, Ref<IGraphBuilder> graph)
        : m_reader(std::move(reader))
        , m_graph(std::move(graph))
        , m_seekable(canSeek(m_reader.get()))
    {
    }
    ~AsyncByteReader() override
    {
        if (m_allocator)
            m_allocator->Decommit();
    }
    /* A reader is random access unless its pin says, through its own
     * IMediaSeeking, that it cannot go back (an application's sequential
     * stream): the media over it does not seek then. A pin without an
     * answer (E_NOTIMPL, no interface) is random access, as IAsyncReader
     * promises. */
    static bool canSeek(IAsyncReader *reader)
    {
        Ref<IMediaSeeking> seeking;
        if (FAILED(reader->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(seeking.out()))) || !seeking)
            return true;
        DWORD caps = AM_SEEKING_CanSeekAbsolute;
        const HRESULT hr = seeking->CheckCapabilities(&caps);
        if (hr == E_FAIL)
            return false;
        return FAILED(hr) || (caps & AM_SEEKING_CanSeekAbsolute);
    }
    /* Reads after the probe no longer ask the graph. */
    void probeDone() { m_graph.reset(); }
    /* Asked while a read waits for an upstream that delivers nothing: true
     * ends the wait (a Stop of the filter), so that stopping does not wait
     * out the stall bound. Set before streaming starts. */
    void setGiveUp(std::function<bool()> giveUp) { m_giveUp = std::move(giveUp); }

    ReadResult read(int64_t offset, uint8_t *buffer, int64_t length) override
    {
        ReadResult r;
        if (m_cancelled.load() || (m_graph && m_graph->ShouldOperationContinue() == S_FALSE)) {
            r.error = MediaError::Aborted;
            return r;
        }
        LONGLONG total = 0, available = 0;
        HRESULT hr = m_reader->Length(&total, &available);
        if (FAILED(hr)) {
            r.error = MediaError::ReadFailed;
            return r;
        }
        // A negative length means the upstream does not know its size yet
        // (an application stream): read and let the reader say where it ends.
        const bool sizeKnown = available >= 0;
        if (sizeKnown && offset >= available)
            return r; // the end
        const LONG n = LONG(std::min<int64_t>({length, sizeKnown ? available - offset : length, kMaxRead}));
        const auto deadline = std::chrono::steady_clock::now() + kStallTimeout;
        for (;;) {
            LONG got = -1;
            hr = syncRead(offset, n, buffer, &got);
            if (FAILED(hr)) {
                qCInfo(lcMediaFilters) << "the upstream reader failed at" << offset << Qt::hex << quint32(hr);
                r.error = hr == E_ABORT ? MediaError::Aborted : MediaError::ReadFailed;
                return r;
            }
            if (got < 0 && hr == S_OK) {
                got = n;
            } else if (got < 0) {
                // A short read of unknown size: only what lies before the
                // end is data. The reader knows its length once it has met
                // the end.
                if (FAILED(m_reader->Length(&total, &available)) || available <= offset)
                    return r;
                got = LONG(std::min<int64_t>(n, available - offset));
            }
            if (got > 0) {
                r.bytes = got;
                return r;
            }
            // Nothing although more is announced, or nothing from a reader
            // of unknown size that has not told where its data ends (a
            // pipe-like application stream answering needData later, from
            // its own thread): its data is found by asking again. A reader
            // of unknown size reports its length once it has met the end.
            if (!sizeKnown && SUCCEEDED(m_reader->Length(&total, &available)) && available >= 0
                && offset >= available)
                return r;
            if (m_cancelled.load() || (m_graph && m_graph->ShouldOperationContinue() == S_FALSE)
                || (m_giveUp && m_giveUp())) {
                r.error = MediaError::Aborted;
                return r;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                qCInfo(lcMediaFilters) << "the upstream delivered nothing at" << offset << "for"
                                       << std::chrono::duration_cast<std::chrono::seconds>(kStallTimeout).count()
                                       << "s";
                return r;
            }
            std::this_thread::sleep_for(kStallPoll);
        }
    }
    int64_t size() const override
    {
        LONGLONG total = 0, available = 0;
        if (FAILED(m_reader->Length(&total, &available)))
            return -1;
        return available;
    }
    // A sequential reader is read strictly forward: the engine then keeps
    // what it probed instead of going back for it.
    bool isSeekable() const override { return m_seekable; }
    void cancel() override { m_cancelled = true; }

private:
    // Also the size of the one sample buffer, so a request within this limit fits it.
    static constexpr int64_t kMaxRead = 1 << 20;
    static constexpr std::chrono::milliseconds kStallPoll{5};
    static constexpr std::chrono::seconds kStallTimeout{20};

    /* SyncRead cannot say how much a short read delivered, and a reader
     * that waits on an application returns short reads before its end
     * (bytes a sequential stream cannot give twice). So reads go into a
     * sample, which carries the actual length; `*got` is that length, or
     * -1 where only the result code says anything. */
    HRESULT syncRead(int64_t offset, LONG n, uint8_t *buffer, LONG *got)
    {
        *got = -1;
        // Without an allocator the bytes go straight into the caller's buffer and `*got` stays -1,
        // so read() has to judge by the result code.
        if (!prepareSample())
            return m_reader->SyncRead(offset, n, buffer);
        Ref<IMediaSample> sample;
        HRESULT hr = m_allocator->GetBuffer(sample.out(), nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        // Byte positions travel as times, one second per byte.
        REFERENCE_TIME start = offset * kMediaTimePerSecond, stop = (offset + n) * kMediaTimePerSecond;
        // Byte 1,000 for 4,096 bytes becomes the interval from 1,000 to 5,096 seconds, in 100 ns
        // units.
        sample->SetTime(&start, &stop);
        hr = m_reader->SyncReadAligned(sample.get());
        if (hr == E_NOTIMPL) {
            // A reader that only reads into plain memory.
            m_allocatorFailed = true;
            // The sample goes back before the allocator is decommitted and dropped, because it
            // belongs to it. The caller's buffer is still untouched, so the same range can be read
            // again the plain way.
            sample.reset();
            m_allocator->Decommit();
            m_allocator.reset();
            return m_reader->SyncRead(offset, n, buffer);
        }
        if (FAILED(hr))
            return hr;
        BYTE *data = nullptr;
        // Limited to n so that a sample reporting more than was asked cannot run past the caller's
        // buffer.
        const LONG actual = std::min<LONG>(sample->GetActualDataLength(), n);
        if (actual > 0 && SUCCEEDED(sample->GetPointer(&data)))
            std::memcpy(buffer, data, size_t(actual));
        *got = std::max<LONG>(actual, 0);
        return hr;
    }
    // Creates the allocator at the first read and keeps it. A failure is remembered, so later
    // reads go to SyncRead without trying again.
    bool prepareSample()
    {
        if (m_allocator)
            return true;
        // The assignment in the return sets the flag and gives false in one step.
        if (m_allocatorFailed || FAILED(createMemAllocator(m_allocator.out())))
            return !(m_allocatorFailed = true);
        // One buffer is enough: syncRead() returns its sample before the next read asks for one.
        // If a sample were kept longer, the next GetBuffer would wait for it.
        ALLOCATOR_PROPERTIES want{1, LONG(kMaxRead), 1, 0}, got{};
        if (FAILED(m_allocator->SetProperties(&want, &got)) || got.cbBuffer < kMaxRead || FAILED(m_allocator->Commit())) {
            // Dropped again because the test at the top takes an existing allocator as ready for
            // use.
            m_allocator.reset();
            m_allocatorFailed = true;
            return false;
        }
        return true;
    }

    const Ref<IAsyncReader> m_reader;
    Ref<IGraphBuilder> m_graph; // only used by the thread that probes
    const bool m_seekable;
    // The reading thread's only: the one sample reads go through.
    Ref<IMemAllocator> m_allocator;
    bool m_allocatorFailed = false;
    std::atomic<bool> m_cancelled{false};
    std::function<bool()> m_giveUp; // set before streaming, then read by the reading thread only
};

class DemuxFilter;

// Opening the container is part of connecting this pin, so a stream the engine cannot read is
// refused as a failed connection and the graph can try another filter.
class DemuxInputPin final : public PullInputPin
{
public:
    DemuxInputPin(BaseFilter *filter)
        : PullInputPin(filter, u"Input", 0)
    {
    }
    STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt) override;
};

// An output with its own packet queue and delivery thread, so a slow or paused renderer on one
// stream does not block delivery on the others while the reader still has room. Its single media
// type is fixed when the pin is created.
class StreamPin final : public OutputPin
{
public:
    StreamPin(BaseFilter *filter, const char16_t *name, const StreamInfo &info)
        : OutputPin(filter, name)
        , info(info)
        , type(mediaTypeForStream(info))
    {
    }

    const StreamInfo info;
    const MediaType type;

    // Guarded by the filter's m_queueLock:
    std::deque<Packet> queue;
    // Packets queued before this is set are still delivered; the delivery thread announces the end
    // once the queue is empty.
    bool ended = false; // the reader queued end of stream
    bool dead = false;  // downstream refused: drop its packets
    std::thread thread; // started and joined under the filter's m_opLock
};

class DemuxFilter final : public BaseFilter,
                          public IMediaSeeking,
                          public IAMMediaContent,
                          public IAMOpenProgress,
                          public IFileSourceFilter,
                          public IAMNetworkStatus,
                          public IKxdsChapters,
                          public IKxdsMediaTags
{
public:
    explicit DemuxFilter(bool network)
        : BaseFilter(network ? kNetworkDescription : kDemuxDescription)
        , m_network(network)
    {
        // In the network form m_input stays null, so comparisons of a pin with it are simply false
        // there.
        if (!network) {
            m_input = new DemuxInputPin(this);
            addPin(m_input);
        }
    }
    ~DemuxFilter() override
    {
        // The threads use this object and its pins, so they must be joined before any member goes.
        // Destroying a std::thread that is still joinable would end the process.
        std::lock_guard<std::mutex> op(m_opLock);
        stopThreads();
    }

    // Several bases declare the IUnknown methods. Sending all of them to BaseFilter gives the
    // object one identity and one reference count, whichever interface the caller holds.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return BaseFilter::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return BaseFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return BaseFilter::Release(); }

    void *queryInterface(REFIID riid) override
    {
        if (riid == IID_IMediaSeeking && opened())
            return static_cast<IMediaSeeking *>(this);
        if (riid == IID_IAMMediaContent)
            return static_cast<IAMMediaContent *>(this);
        if (riid == IID_IDispatch)
            return static_cast<IAMMediaContent *>(this);
        if (riid == IID_IAMOpenProgress)
            return static_cast<IAMOpenProgress *>(this);
        if (m_network && riid == IID_IFileSourceFilter)
            return static_cast<IFileSourceFilter *>(this);
        if (m_network && riid == IID_IAMNetworkStatus)
            return static_cast<IAMNetworkStatus *>(this);
        if (riid == IID_IKxdsChapters && opened())
            return static_cast<IKxdsChapters *>(this);
        if (riid == IID_IKxdsMediaTags && opened())
            return static_cast<IKxdsMediaTags *>(this);
        return nullptr;
    }
    IMediaSeeking *seekingFor(OutputPin *) override { return this; }

    // ---- opening ----
    HRESULT openFromReader(Ref<IAsyncReader> reader, IPin *connector)
    {
        std::lock_guard<std::mutex> op(m_opLock);
        if (m_demuxer)
            return VFW_E_ALREADY_CONNECTED;
        // A file source of this runtime has probed the file already.
        std::unique_ptr<Demuxer> demuxer;
        bool inputSeekable = true;
        Ref<IKxdsPreparedMedia> prepared;
        if (SUCCEEDED(connector->QueryInterface(IID_IKxdsPreparedMedia, reinterpret_cast<void **>(prepared.out())))
            && prepared)
            demuxer = prepared->takeDemuxer();
        if (!demuxer) {
            demuxer = std::make_unique<Demuxer>();
            if (!setProbing(demuxer.get()))
                return E_ABORT;
            Ref<IGraphBuilder> builder;
            if (IFilterGraph *g = graph())
                g->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void **>(builder.out()));
            if (builder && builder->ShouldOperationContinue() == S_FALSE) {
                setProbing(nullptr);
                return E_ABORT;
            }
            inputSeekable = AsyncByteReader::canSeek(reader.get());
            auto byteReader = std::make_unique<AsyncByteReader>(std::move(reader), builder);
            AsyncByteReader *probeReader = byteReader.get();
            MediaError e = demuxer->open(std::move(byteReader), nameHint(connector));
            if (e == MediaError::None) {
                probeReader->probeDone();
                probeReader->setGiveUp([this] { return m_joiningReader.load(); });
            }
            setProbing(nullptr);
            if (e != MediaError::None) {
                qCInfo(lcMediaFilters) << "the demultiplexer cannot read its input:" << mediaErrorName(e);
                return hresultFromMediaError(e);
            }
        }
        adopt(std::move(demuxer), inputSeekable);
        return S_OK;
    }

    // IFileSourceFilter (network form)
    STDMETHODIMP Load(LPCOLESTR fileName, const AM_MEDIA_TYPE *) override
    {
        if (!fileName)
            return E_POINTER;
        std::lock_guard<std::mutex> op(m_opLock);
        // A second Load is refused once the first has succeeded; after a failed one another
        // attempt is possible.
        if (m_demuxer)
            return E_UNEXPECTED;
        // Stored before the attempt, so GetCurFile() names the URL even if it cannot be opened.
        m_url = fileName;
        auto demuxer = std::make_unique<Demuxer>();
        if (!setProbing(demuxer.get()))
            return E_ABORT;
        // The TRUE and FALSE notifications enclose the blocking open. The second is sent before
        // the result is looked at, so an application showing "buffering" gets its end after a
        // failure too.
        notifyEvent(EC_BUFFERING_DATA, TRUE, 0);
        MediaError e = demuxer->openUrl(QString::fromUtf16(m_url.data(), qsizetype(m_url.size())));
        setProbing(nullptr);
        notifyEvent(EC_BUFFERING_DATA, FALSE, 0);
        if (e != MediaError::None) {
            qCInfo(lcMediaFilters) << "cannot open the URL:" << mediaErrorName(e);
            return hresultFromMediaError(e);
        }
        adopt(std::move(demuxer));
        return S_OK;
    }
    STDMETHODIMP GetCurFile(LPOLESTR *fileName, AM_MEDIA_TYPE *mt) override
    {
        if (!fileName)
            return E_POINTER;
        // Waits for a Load() in progress, which holds the same lock.
        std::lock_guard<std::mutex> op(m_opLock);
        if (m_url.empty())
            return E_FAIL;
        if (mt)
            std::memset(mt, 0, sizeof *mt);
        return copyWideString(m_url, fileName);
    }

    // IAMOpenProgress
    STDMETHODIMP QueryProgress(LONGLONG *total, LONGLONG *current) override
    {
        if (!total || !current)
            return E_POINTER;
        *total = 100;
        // A percentage out of 100. With no opening under way it reads 100. The lock keeps the
        // demuxer from being withdrawn during the query.
        std::lock_guard<std::mutex> lock(m_probeLock);
        *current = m_probing ? m_probing->networkStatus().bufferingProgress : 100;
        return S_OK;
    }
    // Works from any thread while Load() or a connection is blocked. Without a running probe the
    // request is kept, and the next setProbing() refuses because of it.
    STDMETHODIMP AbortOperation() override
    {
        std::lock_guard<std::mutex> lock(m_probeLock);
        m_abortRequested = true;
        if (m_probing)
            m_probing->abort();
        return S_OK;
    }

    // ---- states ----
    STDMETHODIMP Stop() override
    {
        std::lock_guard<std::mutex> op(m_opLock);
        // The order prevents a deadlock. The request wakes threads waiting on a queue, the base
        // Stop frees those waiting for a buffer, and only then can the join succeed. Joining first
        // could wait for a delivery that nobody releases.
        requestStop();
        HRESULT hr = BaseFilter::Stop(); // decommits: wakes GetBuffer
        stopThreads();
        return hr;
    }
    STDMETHODIMP Pause() override
    {
        std::lock_guard<std::mutex> op(m_opLock);
        // Read before the base class changes the state. Only the step out of Stopped starts
        // threads; going from running to paused leaves them at work, held back by the renderers.
        // The base Pause comes first because the pins must be active before a thread asks for a
        // buffer.
        const bool wasStopped = state() == State_Stopped;
        HRESULT hr = BaseFilter::Pause();
        if (FAILED(hr))
            return hr;
        if (wasStopped && m_demuxer)
            startThreads();
        return S_OK;
    }

    // ---- IMediaSeeking ----
    STDMETHODIMP GetCapabilities(DWORD *caps) override
    {
        if (!caps)
            return E_POINTER;
        *caps = AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
        if (m_seekable)
            *caps |= AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD *caps) override
    {
        if (!caps)
            return E_POINTER;
        DWORD have = 0;
        GetCapabilities(&have);
        const DWORD want = *caps;
        *caps &= have;
        return *caps == want ? S_OK : (*caps ? S_FALSE : E_FAIL);
    }
    STDMETHODIMP IsFormatSupported(const GUID *format) override
    {
        if (!format)
            return E_POINTER;
        return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID *format) override
    {
        if (!format)
            return E_POINTER;
        *format = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP GetTimeFormat(GUID *format) override { return QueryPreferredFormat(format); }
    STDMETHODIMP IsUsingTimeFormat(const GUID *format) override { return IsFormatSupported(format); }
    STDMETHODIMP SetTimeFormat(const GUID *format) override
    {
        if (!format)
            return E_POINTER;
        return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
    }
    STDMETHODIMP GetDuration(LONGLONG *duration) override
    {
        if (!duration)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_posLock);
        if (m_duration == kNoMediaTime)
            return E_NOTIMPL;
        *duration = m_duration;
        return S_OK;
    }
    STDMETHODIMP GetStopPosition(LONGLONG *stop) override
    {
        if (!stop)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_posLock);
        // A live stream without a stop set ends where its data ends, which
        // nobody knows yet; a stop of 0 would hold the position at 0.
        if (m_segStop < 0 && m_duration == kNoMediaTime)
            return E_NOTIMPL;
        *stop = effectiveStop();
        return S_OK;
    }
    STDMETHODIMP GetCurrentPosition(LONGLONG *current) override
    {
        if (!current)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_posLock);
        *current = m_segStart + std::max<REFERENCE_TIME>(0, m_delivered.load());
        // The last sample's end may lie a little past the stream's end.
        if (m_duration != kNoMediaTime && !m_durationIsEstimate)
            *current = std::min<REFERENCE_TIME>(*current, m_duration);
        return S_OK;
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG *target, const GUID *targetFormat, LONGLONG source,
                                   const GUID *sourceFormat) override
    {
        if (!target)
            return E_POINTER;
        auto isTime = [](const GUID *g) { return !g || *g == TIME_FORMAT_MEDIA_TIME; };
        if (!isTime(targetFormat) || !isTime(sourceFormat))
            return E_INVALIDARG;
        *target = source;
        return S_OK;
    }
    STDMETHODIMP SetPositions(LONGLONG *current, DWORD currentFlags, LONGLONG *stop, DWORD stopFlags) override
    {
        const DWORD cpos = currentFlags & AM_SEEKING_PositioningBitsMask;
        const DWORD spos = stopFlags & AM_SEEKING_PositioningBitsMask;
        if ((cpos && !current) || (spos && !stop))
            return E_POINTER;
        if (cpos && !m_seekable)
            return E_NOTIMPL;
        std::lock_guard<std::mutex> op(m_opLock);
        REFERENCE_TIME newStart, newStop;
        {
            std::lock_guard<std::mutex> lock(m_posLock);
            const REFERENCE_TIME now = m_segStart + std::max<REFERENCE_TIME>(0, m_delivered.load());
            newStart = cpos == AM_SEEKING_AbsolutePositioning ? *current
                       : cpos == AM_SEEKING_RelativePositioning ? now + *current
                                                                 : REFERENCE_TIME(-1);
            const REFERENCE_TIME oldStop = effectiveStop();
            newStop = spos == AM_SEEKING_AbsolutePositioning ? *stop
                      : spos == AM_SEEKING_RelativePositioning ? oldStop + *stop
                      : spos == AM_SEEKING_IncrementalPositioning ? oldStop + *stop
                                                                  : m_segStop;
            if (newStart >= 0 && m_duration != kNoMediaTime)
                newStart = std::min(newStart, m_duration);
            if (newStart != -1)
                newStart = std::max<REFERENCE_TIME>(0, newStart);
        }
        if (!m_demuxer)
            return VFW_E_NOT_CONNECTED;
        const bool streaming = state() != State_Stopped && m_running;
        if (newStart >= 0 && streaming) {
            // Flush, reposition and start again.
            for (StreamPin *pin : connectedOutputs())
                pin->deliverBeginFlush();
            requestStop();
            for (StreamPin *pin : connectedOutputs())
                pin->inactive();
            stopThreads();
            {
                std::lock_guard<std::mutex> lock(m_posLock);
                m_segStart = newStart;
                m_segStop = newStop;
                m_delivered = 0;
            }
            m_needSeek = true;
            for (StreamPin *pin : connectedOutputs())
                pin->deliverEndFlush();
            for (StreamPin *pin : connectedOutputs())
                pin->active();
            startThreads();
        } else {
            std::lock_guard<std::mutex> lock(m_posLock);
            if (newStart >= 0) {
                m_segStart = newStart;
                m_delivered = 0;
                m_needSeek = true;
            }
            m_segStop = newStop;
        }
        if (current && (currentFlags & AM_SEEKING_ReturnTime))
            GetCurrentPosition(current);
        if (stop && (stopFlags & AM_SEEKING_ReturnTime))
            GetStopPosition(stop);
        return S_OK;
    }
    STDMETHODIMP GetPositions(LONGLONG *current, LONGLONG *stop) override
    {
        if (current)
            GetCurrentPosition(current);
        if (stop)
            GetStopPosition(stop);
        return S_OK;
    }
    STDMETHODIMP GetAvailable(LONGLONG *earliest, LONGLONG *latest) override
    {
        if (earliest)
            *earliest = 0;
        if (latest) {
            std::lock_guard<std::mutex> lock(m_posLock);
            *latest = m_duration == kNoMediaTime ? 0 : m_duration;
        }
        return S_OK;
    }
    STDMETHODIMP SetRate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }
    STDMETHODIMP GetRate(double *rate) override
    {
        if (!rate)
            return E_POINTER;
        *rate = 1.0;
        return S_OK;
    }
    STDMETHODIMP GetPreroll(LONGLONG *preroll) override
    {
        if (!preroll)
            return E_POINTER;
        *preroll = 0;
        return S_OK;
    }

    // ---- IDispatch (no type information: these are called directly) ----
    STDMETHODIMP GetTypeInfoCount(UINT *count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override
    {
        return E_NOTIMPL;
    }

    // ---- IAMMediaContent ----
    STDMETHODIMP get_AuthorName(BSTR *v) override { return tag(v, &MediaTags::artist); }
    STDMETHODIMP get_Title(BSTR *v) override { return tag(v, &MediaTags::title); }
    STDMETHODIMP get_Rating(BSTR *v) override { return none(v); }
    STDMETHODIMP get_Description(BSTR *v) override { return tag(v, &MediaTags::description); }
    STDMETHODIMP get_Copyright(BSTR *v) override { return tag(v, &MediaTags::copyright); }
    STDMETHODIMP get_BaseURL(BSTR *v) override { return none(v); }
    STDMETHODIMP get_LogoURL(BSTR *v) override { return none(v); }
    STDMETHODIMP get_LogoIconURL(BSTR *v) override { return none(v); }
    STDMETHODIMP get_WatermarkURL(BSTR *v) override { return none(v); }
    STDMETHODIMP get_MoreInfoURL(BSTR *v) override { return none(v); }
    STDMETHODIMP get_MoreInfoBannerImage(BSTR *v) override { return none(v); }
    STDMETHODIMP get_MoreInfoBannerURL(BSTR *v) override { return none(v); }
    STDMETHODIMP get_MoreInfoText(BSTR *v) override { return none(v); }

    // ---- IAMNetworkStatus ----
    STDMETHODIMP get_ReceivedPackets(LONG *v) override
    {
        // The engine counts bytes, so a "packet" here is 1,024 of them: 1,048,576 bytes read as
        // 1,024. The value is limited to what a LONG can hold.
        return answer(v, LONG(std::min<int64_t>(status().bytesReceived / 1024, 0x7fffffff)));
    }
    STDMETHODIMP get_RecoveredPackets(LONG *v) override { return answer(v, 0); }
    STDMETHODIMP get_LostPackets(LONG *v) override { return answer(v, 0); }
    // A plain yes or no in percent: 100 once opened, otherwise 0.
    STDMETHODIMP get_ReceptionQuality(LONG *v) override { return answer(v, opened() ? 100 : 0); }
    STDMETHODIMP get_BufferingCount(LONG *v) override { return answer(v, status().bufferingCount); }
    STDMETHODIMP get_IsBroadcast(VARIANT_BOOL *v) override
    {
        if (!v)
            return E_POINTER;
        // A medium without a known duration is taken for a live broadcast.
        std::lock_guard<std::mutex> lock(m_posLock);
        *v = m_duration == kNoMediaTime ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    STDMETHODIMP get_BufferingProgress(LONG *v) override { return answer(v, status().bufferingProgress); }

    // ---- IKxdsChapters ----
    STDMETHODIMP GetChapterCount(LONG *count) override
    {
        std::lock_guard<std::mutex> lock(m_posLock);
        return answer(count, LONG(m_chapters.size()));
    }
    STDMETHODIMP GetChapter(LONG index, REFERENCE_TIME *start, REFERENCE_TIME *end, BSTR *title) override
    {
        if (title)
            *title = nullptr;
        std::lock_guard<std::mutex> lock(m_posLock);
        if (index < 0 || size_t(index) >= m_chapters.size())
            return E_INVALIDARG;
        const MediaChapter &c = m_chapters[size_t(index)];
        if (start)
            *start = c.start;
        if (end) {
            // Unmarked ends run to the next chapter, the last to the media's end.
            *end = c.end;
            if (*end == kNoMediaTime)
                *end = size_t(index) + 1 < m_chapters.size() ? m_chapters[size_t(index) + 1].start
                                                            : (m_duration == kNoMediaTime ? c.start : m_duration);
        }
        if (title && !c.title.isEmpty() && !(*title = toBstr(c.title)))
            return E_OUTOFMEMORY;
        return S_OK;
    }

    // ---- IKxdsMediaTags ----
    STDMETHODIMP GetTag(LPCOLESTR key, BSTR *value) override
    {
        if (!key)
            return E_POINTER;
        const std::u16string_view k(key);
        if (k == u"ALBUM")
            return tag(value, &MediaTags::album);
        if (k == u"DATE")
            return tag(value, &MediaTags::date);
        if (k == u"GENRE")
            return tag(value, &MediaTags::genre);
        if (k == u"TRACKNUMBER")
            return tag(value, &MediaTags::track);
        return none(value);
    }
    STDMETHODIMP GetPicture(BYTE **data, LONG *size, BSTR *mimeType) override
    {
        if (!data || !size || !mimeType)
            return E_POINTER;
        *data = nullptr;
        *size = 0;
        *mimeType = nullptr;
        std::lock_guard<std::mutex> lock(m_posLock);
        if (m_tags.picture.isEmpty())
            return VFW_E_NOT_FOUND;
        *data = static_cast<BYTE *>(CoTaskMemAlloc(SIZE_T(m_tags.picture.size())));
        *mimeType = toBstr(m_tags.pictureMimeType);
        if (!*data || !*mimeType) {
            CoTaskMemFree(*data);
            SysFreeString(*mimeType);
            *data = nullptr;
            *mimeType = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(*data, m_tags.picture.constData(), size_t(m_tags.picture.size()));
        *size = LONG(m_tags.picture.size());
        return S_OK;
    }

    // ---- pins ----
    HRESULT checkMediaType(BasePin *pin, const AM_MEDIA_TYPE *mt) override
    {
        if (pin == m_input)
            return mt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
        // The cast holds because adopt() creates StreamPins and the input pin has been dealt with
        // above.
        auto *sp = static_cast<StreamPin *>(pin);
        return mt->majortype == sp->type.get().majortype && mt->subtype == sp->type.get().subtype ? S_OK : S_FALSE;
    }
    HRESULT getMediaType(BasePin *pin, int index, AM_MEDIA_TYPE *mt) override
    {
        // Each stream has one type, as it is delivered the way the container stores it. The caller
        // gets a copy and the pin keeps its own.
        if (pin == m_input || index > 0)
            return VFW_S_NO_MORE_ITEMS;
        return copyMediaType(mt, static_cast<StreamPin *>(pin)->type.ptr());
    }
    // Compressed packets are not split over samples, so a buffer must hold the largest one. Video
    // gets two bytes a pixel but at least 1 MiB: 4,147,200 for 1920x1080, 1,048,576 for 640x480.
    // Audio gets at least 64 KiB. A larger request from downstream is kept.
    HRESULT decideBufferSize(OutputPin *pin, IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override
    {
        const StreamInfo &info = static_cast<StreamPin *>(pin)->info;
        if (info.kind == StreamKind::Video) {
            request->cBuffers = std::max<LONG>(request->cBuffers, 8);
            request->cbBuffer = std::max<LONG>(request->cbBuffer,
                                               LONG(std::max<int64_t>(1 << 20, int64_t(info.width) * info.height * 2)));
        } else {
            request->cBuffers = std::max<LONG>(request->cBuffers, 16);
            request->cbBuffer = std::max<LONG>(request->cbBuffer, 1 << 16);
        }
        return BaseFilter::decideBufferSize(pin, allocator, request);
    }

private:
    bool opened() const
    {
        std::lock_guard<std::mutex> lock(m_posLock);
        return m_opened;
    }
    NetworkStatus status()
    {
        std::lock_guard<std::mutex> lock(m_probeLock);
        if (m_probing)
            return m_probing->networkStatus();
        NetworkStatus s = m_status ? m_status->networkStatus() : NetworkStatus();
        // A stall while playing empties what was buffered: the progress is
        // how much of a refill has come since, not the 100 of the opening.
        if (m_buffering.load()) {
            const int64_t refilled = std::max<int64_t>(0, s.bytesReceived - m_stallStartBytes.load());
            s.bufferingProgress = int(std::min<int64_t>(99, refilled * 100 / kRefillBytes));
        }
        return s;
    }
    static HRESULT answer(LONG *v, LONG value)
    {
        if (!v)
            return E_POINTER;
        *v = value;
        return S_OK;
    }
    static HRESULT none(BSTR *v)
    {
        if (!v)
            return E_POINTER;
        *v = nullptr;
        return VFW_E_NOT_FOUND;
    }
    HRESULT tag(BSTR *v, QString MediaTags::*field)
    {
        if (!v)
            return E_POINTER;
        *v = nullptr;
        std::lock_guard<std::mutex> lock(m_posLock);
        const QString text = m_tags.*field;
        if (text.isEmpty())
            return VFW_E_NOT_FOUND;
        *v = toBstr(text);
        return *v ? S_OK : E_OUTOFMEMORY;
    }

    // True when the probe may go on (not aborted already).
    bool setProbing(Demuxer *demuxer)
    {
        std::lock_guard<std::mutex> lock(m_probeLock);
        m_probing = demuxer;
        // An abort that came before the probe is used up here: this opening is refused, the next
        // one is not.
        if (demuxer && m_abortRequested) {
            m_abortRequested = false;
            m_probing = nullptr;
            return false;
        }
        // An abort that arrived during the probe has done its work and must not reach into a later
        // opening.
        if (!demuxer)
            m_abortRequested = false;
        return true;
    }

    QString nameHint(IPin *connector) const
    {
        // The upstream source's file name helps FFmpeg guess the format.
        PIN_INFO pi;
        if (FAILED(connector->QueryPinInfo(&pi)) || !pi.pFilter)
            return QString();
        // QueryPinInfo returns the filter with a reference; adopting it releases it at the end of
        // the function.
        Ref<IBaseFilter> filter = Ref<IBaseFilter>::adopt(pi.pFilter);
        Ref<IFileSourceFilter> fs = filter.query<IFileSourceFilter>(IID_IFileSourceFilter);
        LPOLESTR name = nullptr;
        QString hint;
        if (fs && SUCCEEDED(fs->GetCurFile(&name, nullptr)) && name) {
            hint = QString::fromUtf16(name);
            // GetCurFile allocates the name with the task allocator, so it is freed the same way
            // once copied.
            CoTaskMemFree(name);
        }
        if (!hint.isEmpty() || !m_input)
            return hint;
        // An application's stream without a name: its subtype says the
        // container (the audio-CD reader's WAVE stream).
        const GUID sub = m_input->connectionType().get().subtype;
        // These names refer to no file; just the extension matters, as a hint at the container
        // format.
        if (sub == MEDIASUBTYPE_WAVE)
            return QStringLiteral("stream.wav");
        if (sub == MEDIASUBTYPE_Avi)
            return QStringLiteral("stream.avi");
        if (sub == MEDIASUBTYPE_AIFF)
            return QStringLiteral("stream.aiff");
        if (sub == MEDIASUBTYPE_AU)
            return QStringLiteral("stream.au");
        if (sub == MEDIASUBTYPE_MPEG1System)
            return QStringLiteral("stream.mpg");
        return hint;
    }

    void adopt(std::unique_ptr<Demuxer> demuxer, bool inputSeekable = true)
    {
        {
            std::lock_guard<std::mutex> lock(m_posLock);
            m_duration = demuxer->duration();
            m_durationIsEstimate = demuxer->durationIsEstimate();
            m_tags = demuxer->tags();
            m_chapters = demuxer->chapters();
            m_opened = true;
        }
        m_seekable = inputSeekable && demuxer->isSeekable();
        int audio = 0, video = 0;
        for (const StreamInfo &s : demuxer->streams()) {
            const bool isAudio = s.kind == StreamKind::Audio;
            // Pin names as users know them: "Audio", "Video", then numbered.
            std::u16string name = isAudio ? u"Audio" : u"Video";
            const int n = isAudio ? audio++ : video++;
            if (n > 0)
                name += u" " + QString::number(n + 1).toStdU16String();
            m_pinNames.push_back(name);
            auto *pin = new StreamPin(this, m_pinNames.back().c_str(), s);
            m_streamPins.push_back(pin);
            addPin(pin);
        }
        {
            std::lock_guard<std::mutex> lock(m_probeLock);
            m_status = demuxer.get();
        }
        demuxer->setWaitHook([this](int64_t waitedMs) { return onReadWaiting(waitedMs); });
        m_demuxer = std::move(demuxer);
    }

    // An explicit stop comes first, then the duration, and 0 if neither is known.
    REFERENCE_TIME effectiveStop() const // m_posLock held
    {
        if (m_segStop >= 0)
            return m_segStop;
        return m_duration == kNoMediaTime ? 0 : m_duration;
    }

    std::vector<StreamPin *> connectedOutputs() const
    {
        std::vector<StreamPin *> out;
        for (StreamPin *p : m_streamPins)
            if (p->isConnected())
                out.push_back(p);
        return out;
    }

    // m_opLock held.
    void startThreads()
    {
        // With nothing connected no thread is started and m_running stays false, so a seek then
        // just stores its values.
        std::vector<StreamPin *> pins = connectedOutputs();
        if (pins.empty())
            return;
        // Tells the demuxer which streams are wanted, so it need not hand out packets without a
        // receiver.
        for (StreamPin *p : m_streamPins)
            m_demuxer->setStreamEnabled(p->info.index, p->isConnected());
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            // Reset before any thread exists; otherwise a new thread could see the old stop
            // request and leave at once.
            m_stopRequested = false;
            for (StreamPin *p : m_streamPins) {
                p->queue.clear();
                // Unconnected pins count as finished from the start. If they did not, the reader's
                // test for "all pins ended" could not succeed.
                p->ended = !p->isConnected();
                p->dead = !p->isConnected();
            }
        }
        // Copied once and passed to the threads, so all of them work with the same segment even if
        // SetPositions() changes the stored stop.
        REFERENCE_TIME start, stop;
        {
            std::lock_guard<std::mutex> lock(m_posLock);
            start = m_segStart;
            stop = m_segStop;
        }
        // A freshly opened demuxer is at the beginning already, so the first start at 0 needs no
        // seek; that lets an unseekable stream play. A failed seek is logged and reading goes on
        // from where the demuxer is.
        if (m_needSeek || start > 0) {
            MediaError e = m_demuxer->seek(start);
            if (e != MediaError::None)
                qCInfo(lcMediaFilters) << "seek to" << start << "failed:" << mediaErrorName(e);
        }
        m_needSeek = true; // whatever is read now moves the position
        m_running = true;
        for (StreamPin *p : pins)
            p->thread = std::thread([this, p, start, stop] { deliveryThread(p, start, stop); });
        m_reader = std::thread([this, start, stop] { readerThread(start, stop); });
    }

    // The flag is set under the lock the waiting threads test it with, so none can miss it between
    // its test and falling asleep. Does not wait for the threads to finish.
    void requestStop()
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_stopRequested = true;
        m_queueChanged.notify_all();
    }

    // m_opLock held.
    void stopThreads()
    {
        requestStop();
        // Only the reading thread's wait for an upstream that delivers
        // nothing gives up on this; a read made while stopped (a seek that
        // probes) waits as long as ever.
        m_joiningReader = true;
        if (m_reader.joinable())
            m_reader.join();
        m_joiningReader = false;
        for (StreamPin *p : m_streamPins)
            if (p->thread.joinable())
                p->thread.join();
        m_running = false;
    }

    void readerThread(REFERENCE_TIME start, REFERENCE_TIME stop)
    {
        const REFERENCE_TIME end = stop >= 0 ? stop : kNoMediaTime;
        HRESULT failure = S_OK;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_queueLock);
                if (m_stopRequested)
                    break;
            }
            Packet packet;
            Demuxer::ReadStatus status = m_demuxer->readPacket(&packet);
            // Data came again (or reading ended): no longer buffering.
            if (m_buffering.exchange(false))
                notifyEvent(EC_BUFFERING_DATA, FALSE, 0);
            if (status == Demuxer::ReadStatus::EndOfStream) {
                // Media that opened but yields nothing from its start plays
                // nothing: that is a failure, not a source played to its end.
                if (!m_anyPacket && start == 0) {
                    qCDebug(lcMediaFilters) << "the media ended before its first packet";
                    failure = hresultFromMediaError(MediaError::NotMedia);
                }
                break;
            }
            if (status == Demuxer::ReadStatus::Failed) {
                const MediaError e = m_demuxer->error();
                // A read error, a cut transfer or a server that stopped
                // sending ends the source with an error, never as its end.
                if (e != MediaError::Aborted)
                    failure = hresultFromMediaError(e);
                qCInfo(lcMediaFilters) << "reading stopped:" << mediaErrorName(e);
                break;
            }
            m_anyPacket = true;
            noteReached(packet);
            StreamPin *pin = pinForStream(packet.stream);
            if (!pin)
                continue;
            std::unique_lock<std::mutex> lock(m_queueLock);
            if (pin->dead || pin->ended)
                continue;
            if (end != kNoMediaTime && packet.start != kNoMediaTime && packet.start >= end) {
                pin->ended = true;
                m_queueChanged.notify_all();
                if (std::all_of(m_streamPins.begin(), m_streamPins.end(),
                                [](StreamPin *p) { return p->ended || p->dead; }))
                    return;
                continue;
            }
            m_queueChanged.wait(lock, [&] { return m_stopRequested || pin->dead || pin->queue.size() < kQueueLimit; });
            if (m_stopRequested)
                return;
            if (!pin->dead)
                pin->queue.push_back(std::move(packet));
            m_queueChanged.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            if (m_stopRequested)
                return;
        }
        if (FAILED(failure))
            notifyEvent(EC_ERRORABORT, failure, 0);
        else
            lengthKnownAtEnd();
        std::lock_guard<std::mutex> lock(m_queueLock);
        for (StreamPin *p : m_streamPins)
            p->ended = true;
        m_queueChanged.notify_all();
    }

    /* The media's length as the packets show it. A stream without a length
     * (live HTTP, a pipe) gets one when its data ends; a guessed length
     * gives way to the real one there; a length the packets run past by
     * more than kLengthSlack (a file that grows while it plays) follows
     * them. Each change posts EC_LENGTH_CHANGED. The slack keeps a
     * container's exact length when its last packets only reach a codec
     * frame beyond it (encoder padding). Reader thread. */
    void noteReached(const Packet &packet)
    {
        if (packet.start == kNoMediaTime)
            return;
        REFERENCE_TIME end = packet.start;
        if (packet.duration != kNoMediaTime && packet.duration > 0)
            end += packet.duration;
        m_reached = std::max(m_reached, end);
        bool grew = false;
        {
            std::lock_guard<std::mutex> lock(m_posLock);
            if (m_duration != kNoMediaTime && m_reached > m_duration + kLengthSlack) {
                m_duration = m_reached;
                grew = true;
            }
        }
        if (grew)
            notifyEvent(EC_LENGTH_CHANGED, 0, 0);
    }
    void lengthKnownAtEnd()
    {
        if (m_reached == kNoMediaTime || m_reached <= 0)
            return;
        bool changed = false;
        {
            std::lock_guard<std::mutex> lock(m_posLock);
            // Only a read from the start up to the end shows the whole length.
            if (m_duration == kNoMediaTime || m_durationIsEstimate) {
                changed = m_duration != m_reached;
                m_duration = m_reached;
                m_durationIsEstimate = false;
            }
        }
        if (changed) {
            qCDebug(lcMediaFilters) << "the length is known at the end:" << m_reached;
            notifyEvent(EC_LENGTH_CHANGED, 0, 0);
        }
    }

    /* Called by the demuxer on the reader thread (or the seeking thread)
     * while a network read waits for data. A renderer that has run out
     * of data while the server is silent makes the graph buffer
     * (EC_BUFFERING_DATA); the read itself gives up at the demuxer's read
     * time-out, which the reader reports as EC_ERRORABORT. A stop gives
     * the read up at once. */
    bool onReadWaiting(int64_t waitedMs)
    {
        bool starved = false;
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            if (m_stopRequested)
                return true;
            for (StreamPin *p : m_streamPins)
                starved |= p->isConnected() && !p->dead && !p->ended && p->queue.empty();
        }
        if (starved && waitedMs >= kBufferingAfterMs && !m_buffering.load()) {
            // The hook runs inside m_demuxer's own read, so it is there.
            m_stallStartBytes.store(m_demuxer->networkStatus().bytesReceived);
            if (m_buffering.exchange(true))
                return false;
            qCDebug(lcMediaFilters) << "no data for" << waitedMs << "ms: buffering";
            notifyEvent(EC_BUFFERING_DATA, TRUE, 0);
        }
        return false;
    }

    // Null for streams that have no pin; the reader skips their packets.
    StreamPin *pinForStream(int stream) const
    {
        for (StreamPin *p : m_streamPins)
            if (p->info.index == stream)
                return p;
        return nullptr;
    }

    void deliveryThread(StreamPin *pin, REFERENCE_TIME start, REFERENCE_TIME stop)
    {
        // The segment ends at the stop position or the stream's end, so
        // that decoders cut the encoder's padding after the last sample.
        REFERENCE_TIME end = stop;
        if (end < 0) {
            std::lock_guard<std::mutex> lock(m_posLock);
            if (!m_durationIsEstimate)
                end = pin->info.duration != kNoMediaTime ? pin->info.duration : m_duration;
        }
        if (end == kNoMediaTime || end < 0)
            end = kMaxTime;
        pin->deliverNewSegment(start, end, 1.0);
        bool first = true;
        const bool pcm = pin->info.pcm != PcmFormat::None;
        for (;;) {
            Packet packet;
            {
                std::unique_lock<std::mutex> lock(m_queueLock);
                m_queueChanged.wait(lock, [&] { return m_stopRequested || !pin->queue.empty() || pin->ended; });
                if (m_stopRequested)
                    return;
                if (pin->queue.empty()) {
                    lock.unlock();
                    pin->deliverEndOfStream();
                    return;
                }
                packet = std::move(pin->queue.front());
                pin->queue.pop_front();
                m_queueChanged.notify_all();
            }
            HRESULT hr = deliverPacket(pin, packet, start, first, pcm);
            first = false;
            if (hr != S_OK) {
                // Downstream refused or stopped: nothing more for this pin.
                std::lock_guard<std::mutex> lock(m_queueLock);
                if (!m_stopRequested && FAILED(hr))
                    qCDebug(lcMediaFilters) << "delivery ended" << Qt::hex << quint32(hr);
                pin->dead = true;
                pin->queue.clear();
                m_queueChanged.notify_all();
                return;
            }
        }
    }

    // PCM is spread over as many samples as it takes, each with its own time. A compressed packet
    // goes into a single sample, because a decoder expects it in one piece.
    HRESULT deliverPacket(StreamPin *pin, const Packet &packet, REFERENCE_TIME segStart, bool first, bool pcm)
    {
        const uint8_t *data = packet.data();
        int64_t left = packet.size();
        int64_t offset = 0;
        // Bytes in one PCM frame; 1 stands in when the data is not PCM or has no block size.
        const int frameBytes = pcm && pin->info.blockAlign > 0 ? pin->info.blockAlign : 1;
        // The second half of the condition lets an empty packet through once, so it still arrives
        // as an empty sample.
        while (left > 0 || (offset == 0 && left == 0)) {
            IMediaSample *sample = nullptr;
            HRESULT hr = pin->getDeliveryBuffer(&sample);
            if (FAILED(hr))
                return S_FALSE;
            Ref<IMediaSample> s = Ref<IMediaSample>::adopt(sample);
            BYTE *buffer = nullptr;
            s->GetPointer(&buffer);
            int64_t n = std::min<int64_t>(left, s->GetSize());
            // Whole frames only: with 6-byte frames a buffer of 65,536 takes 65,532 bytes, which
            // is 10,922 frames.
            if (pcm)
                n -= n % frameBytes;
            else if (n < left)
                qCWarning(lcMediaFilters) << "a packet of" << left << "bytes does not fit; cut to" << n;
            if (n > 0)
                std::memcpy(buffer, data + offset, size_t(n));
            s->SetActualDataLength(LONG(n));
            if (packet.start != kNoMediaTime) {
                // After a seek reading may begin before the target. With a segment start of
                // 50,000,000 a packet at 48,000,000 gets -2,000,000, and the decoders drop what
                // they make of it.
                REFERENCE_TIME t0 = packet.start - segStart;
                // Later pieces start where the frames before them end: 10,922 frames at 48 kHz add
                // 2,275,417.
                if (pcm && offset > 0 && pin->info.sampleRate > 0)
                    t0 += av_rescale(offset / frameBytes, kMediaTimePerSecond, pin->info.sampleRate);
                REFERENCE_TIME t1 = t0;
                // For PCM the length comes from the bytes in this piece, as the packet's duration
                // covers all pieces together.
                if (pcm && pin->info.sampleRate > 0)
                    t1 = t0 + av_rescale(n / frameBytes, kMediaTimePerSecond, pin->info.sampleRate);
                else if (packet.duration != kNoMediaTime)
                    t1 = t0 + packet.duration;
                if (t1 > t0)
                    s->SetTime(&t0, &t1);
                else
                    s->SetTime(&t0, nullptr);
                REFERENCE_TIME reached = t1 > t0 ? t1 : t0;
                // Raises m_delivered to the furthest time reached. Several delivery threads do
                // this at once, so the exchange is tried again until it succeeds or another thread
                // has gone further; compare_exchange_weak reloads `prev` each time. The value
                // never goes back here.
                REFERENCE_TIME prev = m_delivered.load();
                while (reached > prev && !m_delivered.compare_exchange_weak(prev, reached)) {
                }
            }
            // Audio packets are all marked as sync points; for video this depends on the key frame
            // flag.
            s->SetSyncPoint(packet.keyFrame || pin->info.kind == StreamKind::Audio);
            // The first sample after a start or seek does not continue what came before, even if
            // the packet does not say so.
            s->SetDiscontinuity(offset == 0 && (first || packet.discontinuity));
            hr = pin->deliver(s.get());
            if (hr != S_OK)
                return hr;
            offset += n;
            left -= n;
            // Leaving on n <= 0 is needed for an empty PCM packet, whose loop condition would stay
            // true, and for a buffer too small for one frame.
            if (!pcm || n <= 0)
                break;
        }
        return S_OK;
    }

    const bool m_network;
    DemuxInputPin *m_input = nullptr; // owned by the filter
    std::vector<StreamPin *> m_streamPins; // owned by the filter; fixed once opened
    std::vector<std::u16string> m_pinNames;

    // Taken first where several locks are needed. Threads of this filter must not take it, since
    // stopThreads() joins them while holding it.
    std::mutex m_opLock; // serialises opening, Pause, Stop and SetPositions
    // guarded by m_opLock:
    std::unique_ptr<Demuxer> m_demuxer;
    std::u16string m_url;
    std::thread m_reader;
    // True from startThreads() to stopThreads(), even if the threads have meanwhile returned by
    // themselves.
    bool m_running = false;
    // The demuxer is not known to stand at m_segStart and has to seek before the next read.
    bool m_needSeek = false;
    // Atomic because GetCapabilities() and SetPositions() read it without m_opLock.
    std::atomic<bool> m_seekable{false};

    mutable std::mutex m_posLock;
    // guarded by m_posLock:
    bool m_opened = false;
    MediaTime m_duration = kNoMediaTime;
    bool m_durationIsEstimate = false;
    MediaTags m_tags;
    std::vector<MediaChapter> m_chapters;
    REFERENCE_TIME m_segStart = 0;
    REFERENCE_TIME m_segStop = -1; // -1: none (the duration)
    // Relative to m_segStart and atomic, because the delivery threads raise it without m_posLock.
    std::atomic<REFERENCE_TIME> m_delivered{0}; // stream time reached

    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    bool m_stopRequested = false; // guarded by m_queueLock
    std::atomic<bool> m_joiningReader{false}; // stopThreads waits for the reading thread
    // EC_BUFFERING_DATA TRUE was posted and not yet ended; set and cleared
    // by the thread that drives the demuxer.
    std::atomic<bool> m_buffering{false};
    // Bytes received when the current stall began; written by the thread
    // that sets m_buffering, before it does.
    std::atomic<int64_t> m_stallStartBytes{0};
    // The demuxer has read a packet since it opened; the same threads.
    std::atomic<bool> m_anyPacket{false};
    // The latest packet end read (media time); the reader thread's, kept
    // across runs (a seek back does not make the media shorter).
    REFERENCE_TIME m_reached = kNoMediaTime;
    static constexpr REFERENCE_TIME kLengthSlack = 10'000'000; // 1 s

    // Separate from m_opLock, which is held throughout an opening; with that one, aborting would
    // have to wait for the very operation it is to end.
    std::mutex m_probeLock;
    // guarded by m_probeLock:
    Demuxer *m_probing = nullptr;
    Demuxer *m_status = nullptr; // the open demuxer, for the network status
    // Remembers an abort until the current or next probe has dealt with it.
    bool m_abortRequested = false;
};

STDMETHODIMP DemuxInputPin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt)
{
    // The base class comes first, because opening needs the reader it obtains and nameHint() looks
    // at the agreed type.
    HRESULT hr = PullInputPin::ReceiveConnection(connector, mt);
    if (FAILED(hr))
        return hr;
    hr = static_cast<DemuxFilter *>(m_filter)->openFromReader(reader(), connector);
    if (FAILED(hr)) {
        // The base class has already completed the connection, so it is taken back step by step:
        // first the pin's own state, then the reference to the upstream pin and the type.
        // Otherwise the pin would go on reporting a connection that the caller was told had
        // failed.
        breakConnect();
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_connected) {
            m_connected->Release();
            m_connected = nullptr;
        }
        m_mt.reset();
    }
    return hr;
}

HRESULT createDemux(REFIID riid, void **ppv)
{
    return createDemuxFilter(false, riid, ppv);
}

HRESULT createNetworkSource(REFIID riid, void **ppv)
{
    return createDemuxFilter(true, riid, ppv);
}

} // namespace

// Outside the unnamed namespace so that other code can create either form. The object's first
// reference is given up after QueryInterface, so a refused interface destroys it.
HRESULT createDemuxFilter(bool network, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    auto *f = new DemuxFilter(network);
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

} // namespace kxds

KXDS_REGISTER_CLASS(CLSID_KxdsDemultiplexer, "Media Demultiplexer", kxds::createDemux);
KXDS_REGISTER_CLASS(CLSID_KxdsNetworkSource, "Network Source", kxds::createNetworkSource);
// The output subtypes are left open because they depend on what the container holds.
KXDS_REGISTER_FILTER((kxds::FilterRegistration{CLSID_KxdsDemultiplexer, u"Media Demultiplexer", MERIT_NORMAL,
                                               {{MEDIATYPE_Stream, GUID_NULL}},
                                               {{MEDIATYPE_Audio, GUID_NULL}, {MEDIATYPE_Video, GUID_NULL}},
                                               false}));
// The network schemes FFmpeg opens; the demuxer refuses the ones this
// build lacks with a clear error.
#define KXDS_NETWORK_SCHEME(s) \
    KXDS_REGISTER_SOURCE_FILTER((kxds::SourceRegistration{s, CLSID_KxdsNetworkSource, u"Network Source", 0}))
// All schemes lead to the same filter class; one more takes one more line here.
KXDS_NETWORK_SCHEME(u"http");
KXDS_NETWORK_SCHEME(u"https");
KXDS_NETWORK_SCHEME(u"rtsp");
KXDS_NETWORK_SCHEME(u"rtsps");
KXDS_NETWORK_SCHEME(u"rtmp");
KXDS_NETWORK_SCHEME(u"rtmps");
KXDS_NETWORK_SCHEME(u"mms");
KXDS_NETWORK_SCHEME(u"mmsh");
KXDS_NETWORK_SCHEME(u"mmst");
KXDS_NETWORK_SCHEME(u"ftp");
KXDS_NETWORK_SCHEME(u"udp");
KXDS_NETWORK_SCHEME(u"rtp");
KXDS_NETWORK_SCHEME(u"srt");
KXDS_NETWORK_SCHEME(u"tcp");
