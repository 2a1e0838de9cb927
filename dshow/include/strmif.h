/*
 * The streaming interfaces: filters, pins, media types, samples,
 * allocators, clocks, seeking and the graph builder.
 *
 * A short manual
 * --------------
 * A filter (IBaseFilter) owns pins (IPin). An output pin connects to an
 * input pin of another filter by agreeing on a media type (AM_MEDIA_TYPE):
 * the output pin calls IPin::ReceiveConnection on the input pin with each
 * candidate type until one is accepted. Data then flows in one of two ways:
 *  - push: the output pin takes an IMediaSample from an allocator
 *    (IMemAllocator) negotiated with the input pin's IMemInputPin and hands
 *    it to IMemInputPin::Receive on its streaming thread;
 *  - pull: the input pin reads the upstream pin's IAsyncReader.
 * The filter graph manager (IGraphBuilder, CLSID_FilterGraph) holds the
 * filters, moves them through Stopped/Paused/Running (IMediaFilter) and
 * gives them one reference clock (IReferenceClock).
 *
 * Conventions for every method below unless its block says otherwise:
 *  - Ownership: interface pointers returned through out-parameters are
 *    AddRef'd for the caller; pointers passed in are borrowed for the call.
 *    Media types returned by pointer (AM_MEDIA_TYPE **) are allocated with
 *    CoTaskMemAlloc and freed by the caller with DeleteMediaType-style code
 *    (free pbFormat and release pUnk, then the block).
 *  - Thread: methods may be called from the application thread, the graph
 *    manager's threads and streaming threads; implementations lock.
 *  - Returns: S_OK on success; E_POINTER for a null out-parameter; the
 *    VFW_E_* codes of vfwmsgs.h as listed.
 *
 * Each interface sits in one block headed by its name; the IIDs are the
 * platform's published values.
 */
#ifndef KELVOX_DSHOW_STRMIF_H
#define KELVOX_DSHOW_STRMIF_H

#include "unknwn.h"
#include "objidl.h"

interface IPin;
interface IBaseFilter;
interface IFilterGraph;
interface IEnumPins;
interface IEnumMediaTypes;
interface IEnumFilters;
interface IReferenceClock;
interface IMediaSample;
interface IMemAllocator;
interface IBindCtx;
interface IEnumMoniker;
interface IMoniker;
interface IPinConnection;
interface IGraphConfigCallback;

/* ------------------------------------------------------------------------
 * Media types
 * ---------------------------------------------------------------------- */

/* A media type. majortype/subtype/formattype are GUIDs of uuids.h; the
 * format block (pbFormat, cbFormat bytes) is CoTaskMemAlloc'd and its
 * layout is named by formattype (VIDEOINFOHEADER for FORMAT_VideoInfo,
 * WAVEFORMATEX for FORMAT_WaveFormatEx ...). pUnk is unused and null. */
typedef struct _AMMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown *pUnk;
    ULONG cbFormat;
    BYTE *pbFormat;
} AM_MEDIA_TYPE;

typedef enum _PinDirection {
    PINDIR_INPUT = 0,
    PINDIR_OUTPUT = 1
} PIN_DIRECTION;

#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

/* Ownership: pFilter is AddRef'd for the caller of QueryPinInfo. */
typedef struct _PinInfo {
    IBaseFilter *pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

/* Ownership: pGraph is AddRef'd for the caller of QueryFilterInfo (may be
 * null when the filter is in no graph). */
typedef struct _FilterInfo {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph *pGraph;
} FILTER_INFO;

typedef enum _FilterState {
    State_Stopped = 0,
    State_Paused = 1,
    State_Running = 2
} FILTER_STATE;

/* ------------------------------------------------------------------------
 * IPin
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IPin, 0x56a86891, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IPin : public IUnknown
{
    /* Output pins: connect to `receivePin`, with `mt` (may be partial or
     * null) restricting the types tried. Returns VFW_E_ALREADY_CONNECTED,
     * VFW_E_NOT_STOPPED, VFW_E_NO_ACCEPTABLE_TYPES. */
    STDMETHOD(Connect)(IPin *receivePin, const AM_MEDIA_TYPE *mt) PURE;
    /* Input pins: accept a connection from `connector` with the complete
     * type `mt`. Returns VFW_E_TYPE_NOT_ACCEPTED, VFW_E_ALREADY_CONNECTED. */
    STDMETHOD(ReceiveConnection)(IPin *connector, const AM_MEDIA_TYPE *mt) PURE;
    /* Breaks this side of the connection only; S_FALSE when unconnected. */
    STDMETHOD(Disconnect)() PURE;
    /* Returns VFW_E_NOT_CONNECTED with *pin null when unconnected. */
    STDMETHOD(ConnectedTo)(IPin **pin) PURE;
    /* Copies the connection's type into `mt` (format block allocated for
     * the caller). Returns VFW_E_NOT_CONNECTED. */
    STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE *mt) PURE;
    STDMETHOD(QueryPinInfo)(PIN_INFO *info) PURE;
    STDMETHOD(QueryDirection)(PIN_DIRECTION *dir) PURE;
    /* Ownership: *id is CoTaskMemAlloc'd for the caller. */
    STDMETHOD(QueryId)(LPWSTR *id) PURE;
    /* S_OK when the pin would accept `mt`, else S_FALSE. */
    STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE *mt) PURE;
    STDMETHOD(EnumMediaTypes)(IEnumMediaTypes **enumerator) PURE;
    STDMETHOD(QueryInternalConnections)(IPin **pins, ULONG *count) PURE;
    /* Thread: streaming thread, serialised with Receive. */
    STDMETHOD(EndOfStream)() PURE;
    /* Thread: any thread; BeginFlush unblocks a waiting Receive. */
    STDMETHOD(BeginFlush)() PURE;
    STDMETHOD(EndFlush)() PURE;
    /* Thread: streaming thread, before the first sample of a segment. */
    STDMETHOD(NewSegment)(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) PURE;
};
typedef IPin *PPIN;

/* ------------------------------------------------------------------------
 * IEnumPins
 * Enumerators snapshot a list; when the list changed since the snapshot,
 * Next/Skip/Clone answer VFW_E_ENUM_OUT_OF_SYNC until Reset.
 * Next returns S_OK when `count` items were copied, else S_FALSE; `fetched`
 * may be null only for count 1.
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IEnumPins, 0x56a86892, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IEnumPins : public IUnknown
{
    STDMETHOD(Next)(ULONG count, IPin **pins, ULONG *fetched) PURE;
    STDMETHOD(Skip)(ULONG count) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumPins **enumerator) PURE;
};

/* ------------------------------------------------------------------------
 * IEnumMediaTypes
 * Ownership: each AM_MEDIA_TYPE * returned by Next is CoTaskMemAlloc'd with
 * its format block; the caller frees both.
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IEnumMediaTypes, 0x89c31040, 0x846b, 0x11ce, 0x97, 0xd3, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);

interface IEnumMediaTypes : public IUnknown
{
    STDMETHOD(Next)(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) PURE;
    STDMETHOD(Skip)(ULONG count) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMediaTypes **enumerator) PURE;
};

/* ------------------------------------------------------------------------
 * IFilterGraph
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IFilterGraph, 0x56a8689f, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IFilterGraph : public IUnknown
{
    /* The graph takes a reference on the filter. A taken name is made
     * unique and VFW_S_DUPLICATE_NAME returned. */
    STDMETHOD(AddFilter)(IBaseFilter *filter, LPCWSTR name) PURE;
    /* Disconnects the filter's pins, then releases the graph's reference.
     * Returns VFW_E_NOT_FOUND for a filter not in the graph. */
    STDMETHOD(RemoveFilter)(IBaseFilter *filter) PURE;
    STDMETHOD(EnumFilters)(IEnumFilters **enumerator) PURE;
    STDMETHOD(FindFilterByName)(LPCWSTR name, IBaseFilter **filter) PURE;
    /* Connects exactly these two pins (no filters inserted). Returns
     * VFW_E_NOT_IN_GRAPH, VFW_E_NOT_STOPPED, VFW_E_CANNOT_CONNECT. */
    STDMETHOD(ConnectDirect)(IPin *out, IPin *in, const AM_MEDIA_TYPE *mt) PURE;
    STDMETHOD(Reconnect)(IPin *pin) PURE;
    STDMETHOD(Disconnect)(IPin *pin) PURE;
    STDMETHOD(SetDefaultSyncSource)() PURE;
};

/* ------------------------------------------------------------------------
 * IEnumFilters
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IEnumFilters, 0x56a86893, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IEnumFilters : public IUnknown
{
    STDMETHOD(Next)(ULONG count, IBaseFilter **filters, ULONG *fetched) PURE;
    STDMETHOD(Skip)(ULONG count) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumFilters **enumerator) PURE;
};

/* ------------------------------------------------------------------------
 * IMediaFilter
 * State transitions (see docs/design/graph-states.md): Stop, Pause, Run.
 * GetState returns VFW_S_STATE_INTERMEDIATE while a transition is not
 * complete (a renderer pausing before its first sample) and
 * VFW_S_CANT_CUE for a live source that cannot pre-roll.
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IMediaFilter, 0x56a86899, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IMediaFilter : public IPersist
{
    STDMETHOD(Stop)() PURE;
    STDMETHOD(Pause)() PURE;
    /* `start` is the reference-clock time that corresponds to stream time
     * zero. */
    STDMETHOD(Run)(REFERENCE_TIME start) PURE;
    STDMETHOD(GetState)(DWORD msTimeout, FILTER_STATE *state) PURE;
    /* A null clock means: no clock, run as fast as possible. */
    STDMETHOD(SetSyncSource)(IReferenceClock *clock) PURE;
    STDMETHOD(GetSyncSource)(IReferenceClock **clock) PURE;
};

/* ------------------------------------------------------------------------
 * IBaseFilter
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IBaseFilter, 0x56a86895, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IBaseFilter : public IMediaFilter
{
    STDMETHOD(EnumPins)(IEnumPins **enumerator) PURE;
    /* Returns VFW_E_NOT_FOUND with *pin null. */
    STDMETHOD(FindPin)(LPCWSTR id, IPin **pin) PURE;
    STDMETHOD(QueryFilterInfo)(FILTER_INFO *info) PURE;
    /* The graph pointer is stored without a reference (the graph owns the
     * filter). Called with nulls when the filter leaves the graph. */
    STDMETHOD(JoinFilterGraph)(IFilterGraph *graph, LPCWSTR name) PURE;
    STDMETHOD(QueryVendorInfo)(LPWSTR *info) PURE;
};

/* ------------------------------------------------------------------------
 * IReferenceClock
 * Times in 100 ns. Advise handles (HEVENT, HSEMAPHORE) are event HANDLEs
 * of winbase.h cast to DWORD_PTR; the clock signals them with SetEvent.
 * ---------------------------------------------------------------------- */
typedef DWORD_PTR HEVENT;
typedef DWORD_PTR HSEMAPHORE;

DEFINE_GUID(IID_IReferenceClock, 0x56a86897, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IReferenceClock : public IUnknown
{
    /* Monotonic. Returns S_FALSE when the time equals the previous one. */
    STDMETHOD(GetTime)(REFERENCE_TIME *time) PURE;
    /* One-shot: signals `event` at base + stream. */
    STDMETHOD(AdviseTime)(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                          DWORD_PTR *cookie) PURE;
    /* Periodic: signals `semaphore` at start, start + period, ... */
    STDMETHOD(AdvisePeriodic)(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                              HSEMAPHORE semaphore, DWORD_PTR *cookie) PURE;
    /* Returns S_FALSE for an unknown or already fired one-shot cookie. */
    STDMETHOD(Unadvise)(DWORD_PTR cookie) PURE;
};
typedef IReferenceClock *PREFERENCECLOCK;

/* ------------------------------------------------------------------------
 * IMediaSample
 * Ownership: a sample belongs to its allocator; the last Release returns
 * it there. Times are stream times in 100 ns.
 * GetTime returns VFW_E_SAMPLE_TIME_NOT_SET without times,
 * VFW_S_NO_STOP_TIME with a start only; GetMediaTime returns
 * VFW_E_MEDIA_TIME_NOT_SET. GetMediaType returns S_FALSE (and null) when
 * the type did not change.
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IMediaSample, 0x56a8689a, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IMediaSample : public IUnknown
{
    STDMETHOD(GetPointer)(BYTE **buffer) PURE;
    STDMETHOD_(LONG, GetSize)() PURE;
    STDMETHOD(GetTime)(REFERENCE_TIME *start, REFERENCE_TIME *end) PURE;
    /* Null start clears the times. */
    STDMETHOD(SetTime)(REFERENCE_TIME *start, REFERENCE_TIME *end) PURE;
    STDMETHOD(IsSyncPoint)() PURE;
    STDMETHOD(SetSyncPoint)(BOOL syncPoint) PURE;
    STDMETHOD(IsPreroll)() PURE;
    STDMETHOD(SetPreroll)(BOOL preroll) PURE;
    STDMETHOD_(LONG, GetActualDataLength)() PURE;
    /* Returns VFW_E_BUFFER_OVERFLOW beyond GetSize. */
    STDMETHOD(SetActualDataLength)(LONG length) PURE;
    STDMETHOD(GetMediaType)(AM_MEDIA_TYPE **mt) PURE;
    STDMETHOD(SetMediaType)(AM_MEDIA_TYPE *mt) PURE;
    STDMETHOD(IsDiscontinuity)() PURE;
    STDMETHOD(SetDiscontinuity)(BOOL discontinuity) PURE;
    STDMETHOD(GetMediaTime)(LONGLONG *start, LONGLONG *end) PURE;
    STDMETHOD(SetMediaTime)(LONGLONG *start, LONGLONG *end) PURE;
};
typedef IMediaSample *PMEDIASAMPLE;

/* AM_SAMPLE2_PROPERTIES.dwSampleFlags */
enum tagAM_SAMPLE_PROPERTY_FLAGS {
    AM_SAMPLE_SPLICEPOINT = 0x1,
    AM_SAMPLE_PREROLL = 0x2,
    AM_SAMPLE_DATADISCONTINUITY = 0x4,
    AM_SAMPLE_TYPECHANGED = 0x8,
    AM_SAMPLE_TIMEVALID = 0x10,
    AM_SAMPLE_TIMEDISCONTINUITY = 0x40,
    AM_SAMPLE_FLUSH_ON_PAUSE = 0x80,
    AM_SAMPLE_STOPVALID = 0x100,
    AM_SAMPLE_ENDOFSTREAM = 0x200,
    AM_STREAM_MEDIA = 0,
    AM_STREAM_CONTROL = 1
};

typedef struct tagAM_SAMPLE2_PROPERTIES {
    DWORD cbData;
    DWORD dwTypeSpecificFlags;
    DWORD dwSampleFlags;
    LONG lActual;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStreamId;
    AM_MEDIA_TYPE *pMediaType;
    BYTE *pbBuffer;
    LONG cbBuffer;
} AM_SAMPLE2_PROPERTIES;

/* ------------------------------------------------------------------------
 * IMediaSample2
 * GetProperties/SetProperties copy the first cbProperties bytes of
 * AM_SAMPLE2_PROPERTIES (pbBuffer and cbBuffer are read-only).
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IMediaSample2, 0x36b73884, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);

interface IMediaSample2 : public IMediaSample
{
    STDMETHOD(GetProperties)(DWORD cbProperties, BYTE *properties) PURE;
    STDMETHOD(SetProperties)(DWORD cbProperties, const BYTE *properties) PURE;
};

/* ------------------------------------------------------------------------
 * IMemAllocator
 * See docs/design/allocators.md. SetProperties only while decommitted
 * with no sample out (VFW_E_ALREADY_COMMITTED, VFW_E_BUFFERS_OUTSTANDING);
 * GetBuffer returns VFW_E_NOT_COMMITTED when decommitted and blocks while
 * every buffer is out (unless AM_GBF_NOWAIT: VFW_E_TIMEOUT).
 * Thread: fully thread-safe.
 * ---------------------------------------------------------------------- */
typedef struct _AllocatorProperties {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
} ALLOCATOR_PROPERTIES;

#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

DEFINE_GUID(IID_IMemAllocator, 0x56a8689c, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IMemAllocator : public IUnknown
{
    STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES *request, ALLOCATOR_PROPERTIES *actual) PURE;
    STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES *props) PURE;
    STDMETHOD(Commit)() PURE;
    /* Wakes every blocked GetBuffer; buffers are freed once all samples
     * came back. */
    STDMETHOD(Decommit)() PURE;
    STDMETHOD(GetBuffer)(IMediaSample **sample, REFERENCE_TIME *start, REFERENCE_TIME *end,
                         DWORD flags) PURE;
    /* Called by the sample itself on its last Release. */
    STDMETHOD(ReleaseBuffer)(IMediaSample *sample) PURE;
};
typedef IMemAllocator *PMEMALLOCATOR;

/* ------------------------------------------------------------------------
 * IMemInputPin
 * Receive returns S_FALSE or an error when the pin wants no more samples
 * until the next flush or stop (end of stream reached, wrong state:
 * VFW_E_WRONG_STATE, flushing: S_FALSE).
 * Thread: Receive on the upstream streaming thread; it may block
 * (ReceiveCanBlock S_OK) until flushed or stopped.
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IMemInputPin, 0x56a8689d, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IMemInputPin : public IUnknown
{
    STDMETHOD(GetAllocator)(IMemAllocator **allocator) PURE;
    STDMETHOD(NotifyAllocator)(IMemAllocator *allocator, BOOL readOnly) PURE;
    /* E_NOTIMPL when the pin has no requirement. */
    STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES *props) PURE;
    STDMETHOD(Receive)(IMediaSample *sample) PURE;
    STDMETHOD(ReceiveMultiple)(IMediaSample **samples, LONG count, LONG *processed) PURE;
    STDMETHOD(ReceiveCanBlock)() PURE;
};
typedef IMemInputPin *PMEMINPUTPIN;

/* ------------------------------------------------------------------------
 * IAsyncReader (pull mode)
 * Request queues an aligned read into the sample's buffer at the sample's
 * start time / 10 000 000 as a byte offset; WaitForNext returns the
 * completed samples in any order (VFW_E_TIMEOUT, VFW_E_WRONG_STATE while
 * flushing). SyncRead reads unaligned bytes; S_FALSE for a short read at
 * the end.
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IAsyncReader, 0x56a868aa, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IAsyncReader : public IUnknown
{
    STDMETHOD(RequestAllocator)(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *props,
                                IMemAllocator **actual) PURE;
    STDMETHOD(Request)(IMediaSample *sample, DWORD_PTR user) PURE;
    STDMETHOD(WaitForNext)(DWORD msTimeout, IMediaSample **sample, DWORD_PTR *user) PURE;
    STDMETHOD(SyncReadAligned)(IMediaSample *sample) PURE;
    STDMETHOD(SyncRead)(LONGLONG position, LONG length, BYTE *buffer) PURE;
    /* S_OK, or VFW_S_ESTIMATED while the available length still grows. */
    STDMETHOD(Length)(LONGLONG *total, LONGLONG *available) PURE;
    STDMETHOD(BeginFlush)() PURE;
    STDMETHOD(EndFlush)() PURE;
};

/* ------------------------------------------------------------------------
 * IMediaSeeking
 * Positions in the current time format (TIME_FORMAT_MEDIA_TIME: 100 ns).
 * SetPositions flags: one of AM_SEEKING_NoPositioning,
 * AbsolutePositioning, RelativePositioning, IncrementalPositioning (stop
 * only), or'ed with SeekToKeyFrame/ReturnTime/Segment/NoFlush.
 * Returns E_NOTIMPL when the filter cannot seek, VFW_E_WRONG_STATE.
 * ---------------------------------------------------------------------- */
typedef enum AM_SEEKING_SeekingFlags {
    AM_SEEKING_NoPositioning = 0x0,
    AM_SEEKING_AbsolutePositioning = 0x1,
    AM_SEEKING_RelativePositioning = 0x2,
    AM_SEEKING_IncrementalPositioning = 0x3,
    AM_SEEKING_PositioningBitsMask = 0x3,
    AM_SEEKING_SeekToKeyFrame = 0x4,
    AM_SEEKING_ReturnTime = 0x8,
    AM_SEEKING_Segment = 0x10,
    AM_SEEKING_NoFlush = 0x20
} AM_SEEKING_SEEKING_FLAGS;

typedef enum AM_SEEKING_SeekingCapabilities {
    AM_SEEKING_CanSeekAbsolute = 0x1,
    AM_SEEKING_CanSeekForwards = 0x2,
    AM_SEEKING_CanSeekBackwards = 0x4,
    AM_SEEKING_CanGetCurrentPos = 0x8,
    AM_SEEKING_CanGetStopPos = 0x10,
    AM_SEEKING_CanGetDuration = 0x20,
    AM_SEEKING_CanPlayBackwards = 0x40,
    AM_SEEKING_CanDoSegments = 0x80,
    AM_SEEKING_Source = 0x100
} AM_SEEKING_SEEKING_CAPABILITIES;

DEFINE_GUID(IID_IMediaSeeking, 0x36b73880, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);

interface IMediaSeeking : public IUnknown
{
    STDMETHOD(GetCapabilities)(DWORD *capabilities) PURE;
    /* In: wanted capabilities; out: those supported. S_FALSE for some. */
    STDMETHOD(CheckCapabilities)(DWORD *capabilities) PURE;
    STDMETHOD(IsFormatSupported)(const GUID *format) PURE;
    STDMETHOD(QueryPreferredFormat)(GUID *format) PURE;
    STDMETHOD(GetTimeFormat)(GUID *format) PURE;
    STDMETHOD(IsUsingTimeFormat)(const GUID *format) PURE;
    STDMETHOD(SetTimeFormat)(const GUID *format) PURE;
    STDMETHOD(GetDuration)(LONGLONG *duration) PURE;
    STDMETHOD(GetStopPosition)(LONGLONG *stop) PURE;
    STDMETHOD(GetCurrentPosition)(LONGLONG *current) PURE;
    STDMETHOD(ConvertTimeFormat)(LONGLONG *target, const GUID *targetFormat, LONGLONG source,
                                 const GUID *sourceFormat) PURE;
    STDMETHOD(SetPositions)(LONGLONG *current, DWORD currentFlags, LONGLONG *stop,
                            DWORD stopFlags) PURE;
    STDMETHOD(GetPositions)(LONGLONG *current, LONGLONG *stop) PURE;
    STDMETHOD(GetAvailable)(LONGLONG *earliest, LONGLONG *latest) PURE;
    STDMETHOD(SetRate)(double rate) PURE;
    STDMETHOD(GetRate)(double *rate) PURE;
    STDMETHOD(GetPreroll)(LONGLONG *preroll) PURE;
};
typedef IMediaSeeking *PMEDIASEEKING;

/* ------------------------------------------------------------------------
 * IGraphBuilder
 * Connect and Render insert filters from the runtime's filter registry
 * (intelligent connect); RenderFile picks a source filter by the URL's
 * scheme and renders each of its outputs. Results: S_OK,
 * VFW_S_PARTIAL_RENDER, VFW_S_AUDIO_NOT_RENDERED, VFW_S_VIDEO_NOT_RENDERED,
 * or a failure saying why (VFW_E_CANNOT_RENDER, VFW_E_UNSUPPORTED_STREAM,
 * VFW_E_NOT_FOUND, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), E_ABORT after
 * Abort).
 * Thread: any thread; Abort may be called from another thread while a
 * Render/RenderFile runs.
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IGraphBuilder, 0x56a868a9, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IGraphBuilder : public IFilterGraph
{
    STDMETHOD(Connect)(IPin *out, IPin *in) PURE;
    STDMETHOD(Render)(IPin *out) PURE;
    STDMETHOD(RenderFile)(LPCWSTR file, LPCWSTR playList) PURE;
    STDMETHOD(AddSourceFilter)(LPCWSTR fileName, LPCWSTR filterName, IBaseFilter **filter) PURE;
    /* `file` is a HANDLE of winbase.h's CreateFile, or a file descriptor
     * + 1 on this runtime; 0 stops logging. */
    STDMETHOD(SetLogFile)(DWORD_PTR file) PURE;
    STDMETHOD(Abort)() PURE;
    /* S_FALSE once Abort was called during the current operation. */
    STDMETHOD(ShouldOperationContinue)() PURE;
};

/* ------------------------------------------------------------------------
 * IFilterGraph2
 * ---------------------------------------------------------------------- */
#define AM_RENDEREX_RENDERTOEXISTINGRENDERERS 0x01

DEFINE_GUID(IID_IFilterGraph2, 0x36b73882, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);

interface IFilterGraph2 : public IGraphBuilder
{
    STDMETHOD(AddSourceFilterForMoniker)(IMoniker *moniker, IBindCtx *ctx, LPCWSTR filterName,
                                         IBaseFilter **filter) PURE;
    STDMETHOD(ReconnectEx)(IPin *pin, const AM_MEDIA_TYPE *mt) PURE;
    STDMETHOD(RenderEx)(IPin *out, DWORD flags, DWORD *context) PURE;
};

/* ------------------------------------------------------------------------
 * IFileSourceFilter
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IFileSourceFilter, 0x56a868a6, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IFileSourceFilter : public IUnknown
{
    STDMETHOD(Load)(LPCOLESTR fileName, const AM_MEDIA_TYPE *mt) PURE;
    /* Ownership: *fileName CoTaskMemAlloc'd for the caller. */
    STDMETHOD(GetCurFile)(LPOLESTR *fileName, AM_MEDIA_TYPE *mt) PURE;
};

/* ------------------------------------------------------------------------
 * IPinConnection
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IPinConnection, 0x4a9a62d3, 0x27d4, 0x403d, 0x91, 0xe9, 0x89, 0xf5, 0x40, 0xe5, 0x55, 0x34);

interface IPinConnection : public IUnknown
{
    STDMETHOD(DynamicQueryAccept)(const AM_MEDIA_TYPE *mt) PURE;
    STDMETHOD(NotifyEndOfStream)(HANDLE notifyEvent) PURE;
    STDMETHOD(IsEndPin)() PURE;
    STDMETHOD(DynamicDisconnect)() PURE;
};

/* ------------------------------------------------------------------------
 * IGraphConfigCallback
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IGraphConfigCallback, 0xade0fd60, 0xd19d, 0x11d2, 0xab, 0xf6, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75);

interface IGraphConfigCallback : public IUnknown
{
    STDMETHOD(Reconfigure)(PVOID context, DWORD flags) PURE;
};

/* ------------------------------------------------------------------------
 * IGraphConfig
 * RemoveFilterEx(filter, REMFILTERF_LEAVECONNECTED) takes the filter out
 * of the graph without breaking its connections, so the caller can put it
 * into another graph with its chain intact.
 * ---------------------------------------------------------------------- */
#define REMFILTERF_LEAVECONNECTED 0x00000001

typedef enum _AM_FILTER_FLAGS {
    AM_FILTER_FLAGS_REMOVABLE = 0x1
} AM_FILTER_FLAGS;

typedef enum AM_GRAPH_CONFIG_RECONNECT_FLAGS {
    AM_GRAPH_CONFIG_RECONNECT_DIRECTCONNECT = 0x1,
    AM_GRAPH_CONFIG_RECONNECT_CACHE_REMOVED_FILTERS = 0x2,
    AM_GRAPH_CONFIG_RECONNECT_USE_ONLY_CACHED_FILTERS = 0x4
} AM_GRAPH_CONFIG_RECONNECT_FLAGS;

DEFINE_GUID(IID_IGraphConfig, 0x03a1eb8e, 0x32bf, 0x4245, 0x85, 0x02, 0x11, 0x4d, 0x08, 0xa9, 0xcb, 0x88);

interface IGraphConfig : public IUnknown
{
    STDMETHOD(Reconnect)(IPin *out, IPin *in, const AM_MEDIA_TYPE *mt, IBaseFilter *usingFilter,
                         HANDLE abortEvent, DWORD flags) PURE;
    STDMETHOD(Reconfigure)(IGraphConfigCallback *callback, PVOID context, DWORD flags,
                           HANDLE abortEvent) PURE;
    STDMETHOD(AddFilterToCache)(IBaseFilter *filter) PURE;
    STDMETHOD(EnumCacheFilter)(IEnumFilters **enumerator) PURE;
    STDMETHOD(RemoveFilterFromCache)(IBaseFilter *filter) PURE;
    STDMETHOD(GetStartTime)(REFERENCE_TIME *start) PURE;
    STDMETHOD(PushThroughData)(IPin *out, IPinConnection *connection, HANDLE abortEvent) PURE;
    STDMETHOD(SetFilterFlags)(IBaseFilter *filter, DWORD flags) PURE;
    STDMETHOD(GetFilterFlags)(IBaseFilter *filter, DWORD *flags) PURE;
    STDMETHOD(RemoveFilterEx)(IBaseFilter *filter, DWORD flags) PURE;
};

/* ------------------------------------------------------------------------
 * IAMFilterMiscFlags
 * A filter answering AM_FILTER_MISC_FLAGS_IS_RENDERER counts as a
 * renderer for EC_COMPLETE.
 * ---------------------------------------------------------------------- */
typedef enum _AM_FILTER_MISC_FLAGS {
    AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1,
    AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2
} AM_FILTER_MISC_FLAGS;

DEFINE_GUID(IID_IAMFilterMiscFlags, 0x2dd74950, 0xa890, 0x11d1, 0xab, 0xe8, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75);

interface IAMFilterMiscFlags : public IUnknown
{
    STDMETHOD_(ULONG, GetMiscFlags)() PURE;
};

/* ------------------------------------------------------------------------
 * ICreateDevEnum (CLSID_SystemDeviceEnum)
 * Returns S_FALSE with *enumerator null for an empty or unknown category.
 * ---------------------------------------------------------------------- */
#define CDEF_DEVMON_FILTER 0x0002

DEFINE_GUID(IID_ICreateDevEnum, 0x29840822, 0x5b84, 0x11d0, 0xbd, 0x3b, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);

interface ICreateDevEnum : public IUnknown
{
    STDMETHOD(CreateClassEnumerator)(REFCLSID category, IEnumMoniker **enumerator, DWORD flags) PURE;
};

/* ------------------------------------------------------------------------
 * IMediaEventSink (the graph manager's event entry for filters)
 * Thread: any thread, including streaming threads; never blocks.
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IMediaEventSink, 0x56a868a2, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IMediaEventSink : public IUnknown
{
    STDMETHOD(Notify)(LONG eventCode, LONG_PTR param1, LONG_PTR param2) PURE;
};

/* ------------------------------------------------------------------------
 * IQualityControl
 * ---------------------------------------------------------------------- */
typedef enum tagQualityMessageType {
    Famine = 0,
    Flood = 1
} QualityMessageType;

typedef struct tagQuality {
    QualityMessageType Type;
    LONG Proportion;
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
} Quality;

DEFINE_GUID(IID_IQualityControl, 0x56a868a5, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IQualityControl : public IUnknown
{
    STDMETHOD(Notify)(IBaseFilter *self, Quality q) PURE;
    STDMETHOD(SetSink)(IQualityControl *sink) PURE;
};

/* ------------------------------------------------------------------------
 * IAMOpenProgress (source filters that open slowly)
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IAMOpenProgress, 0x8e1c39a1, 0xde53, 0x11cf, 0xaa, 0x63, 0x00, 0x80, 0xc7, 0x44, 0x52, 0x8d);

interface IAMOpenProgress : public IUnknown
{
    STDMETHOD(QueryProgress)(LONGLONG *total, LONGLONG *current) PURE;
    STDMETHOD(AbortOperation)() PURE;
};

/* ------------------------------------------------------------------------
 * IKsPropertySet
 * ---------------------------------------------------------------------- */
#define KSPROPERTY_SUPPORT_GET 1
#define KSPROPERTY_SUPPORT_SET 2

DEFINE_GUID(IID_IKsPropertySet, 0x31efac30, 0x515c, 0x11d0, 0xa9, 0xaa, 0x00, 0xaa, 0x00, 0x61, 0xbe, 0x93);

interface IKsPropertySet : public IUnknown
{
    STDMETHOD(Set)(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data,
                   DWORD dataLength) PURE;
    STDMETHOD(Get)(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data,
                   DWORD dataLength, DWORD *returned) PURE;
    STDMETHOD(QuerySupported)(REFGUID set, DWORD id, DWORD *support) PURE;
};

/* ------------------------------------------------------------------------
 * IAMStreamSelect
 * ---------------------------------------------------------------------- */

#define AMSTREAMSELECTINFO_ENABLED 0x01
#define AMSTREAMSELECTINFO_EXCLUSIVE 0x02
#define AMSTREAMSELECTENABLE_ENABLE 0x01
#define AMSTREAMSELECTENABLE_ENABLEALL 0x02

DEFINE_GUID(IID_IAMStreamSelect, 0xc1960960, 0x17f5, 0x11d1, 0xab, 0xe1, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75);

interface IAMStreamSelect : public IUnknown
{
    STDMETHOD(Count)(DWORD *streams) PURE;
    STDMETHOD(Info)(LONG index, AM_MEDIA_TYPE **mt, DWORD *flags, LCID *lcid, DWORD *group,
                    WCHAR **name, IUnknown **object, IUnknown **unk) PURE;
    STDMETHOD(Enable)(LONG index, DWORD flags) PURE;
};

/* ------------------------------------------------------------------------
 * Filter merits (intelligent connect tries higher merits first)
 * ---------------------------------------------------------------------- */
enum {
    MERIT_PREFERRED = 0x800000,
    MERIT_NORMAL = 0x600000,
    MERIT_UNLIKELY = 0x400000,
    MERIT_DO_NOT_USE = 0x200000,
    MERIT_SW_COMPRESSOR = 0x100000,
    MERIT_HW_COMPRESSOR = 0x100050
};

#endif
