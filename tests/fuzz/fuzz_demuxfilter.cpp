// libFuzzer target: arbitrary bytes through the demultiplexer filter, read
// through IAsyncReader from an application-like source, rendered and run
// without a clock in a real graph (decoders, null-like sinks). Whatever the
// bytes, Render fails with an error code, or the graph plays and ends (or
// stops at a bound) without a crash, a hang or a leak.

#include <windows.h>
#include <dshow.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <evcode.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "com/classtable.h"
#include "filters/base/renderer.h"
#include "graph/filterregistry.h"

namespace {

// Plays one input through a whole filter graph, built and torn down within the call. Source copies
// the bytes and offers them as a stream on a ReaderPin, from which the filter connected downstream
// pulls data through IAsyncReader. Sink is registered as a default renderer for audio and video,
// so that Render can end branches in it. The pin reads straight from its Source's vector, so the
// Source has to outlive every read.
DEFINE_GUID(CLSID_KxFuzzSink, 0x6b786601, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x01, 0x02, 0x03, 0x04, 0x05, 0x09);

const kxds::FilterDescription kSource = {
    u"Fuzz Stream", GUID_NULL, MERIT_DO_NOT_USE, false, {{u"Output", PINDIR_OUTPUT, {{MEDIATYPE_Stream, GUID_NULL}}}}};
const kxds::FilterDescription kSink = {
    u"Fuzz Sink", CLSID_KxFuzzSink, MERIT_DO_NOT_USE, true, {{u"In", PINDIR_INPUT, {{GUID_NULL, GUID_NULL}}}}};

// Takes only uncompressed types, as the renderers do, so decoders run.
class Sink final : public kxds::RendererFilter
{
public:
    Sink()
        : RendererFilter(kSink)
    {
    }
    HRESULT checkMediaType(kxds::BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        const GUID &s = mt->subtype;
        // Only the subtype is compared. S_FALSE is a success code, so a caller has to test for
        // S_OK rather than use SUCCEEDED.
        return s == MEDIASUBTYPE_PCM || s == MEDIASUBTYPE_IEEE_FLOAT || s == MEDIASUBTYPE_YV12 ? S_OK : S_FALSE;
    }
    HRESULT getMediaType(kxds::BasePin *, int, AM_MEDIA_TYPE *) override { return VFW_S_NO_MORE_ITEMS; }

protected:
    HRESULT render(IMediaSample *) override { return S_OK; }
};

HRESULT createSink(REFIID riid, void **ppv)
{
    auto *f = new Sink;
    HRESULT hr = f->QueryInterface(riid, ppv);
    // Drops the creation reference: after a successful query the caller's reference keeps the
    // sink, after a failed one this destroys it.
    f->Release();
    return hr;
}

class Source;
class ReaderPin final : public kxds::BasePin, public IAsyncReader
{
public:
    ReaderPin(kxds::BaseFilter *f, const std::vector<uint8_t> *data)
        : BasePin(f, u"Output", PINDIR_OUTPUT, 0)
        , m_data(data)
    {
    }
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (riid == IID_IAsyncReader)
            return kxds::handOut(static_cast<IAsyncReader *>(this), ppv);
        return BasePin::QueryInterface(riid, ppv);
    }
    // Both bases derive from IUnknown; these overrides send calls through either interface to the
    // one count in BasePin.
    STDMETHODIMP_(ULONG) AddRef() override { return BasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return BasePin::Release(); }
    // The allocator and queued requests are refused, which leaves SyncRead and Length as the way
    // to the data.
    STDMETHODIMP RequestAllocator(IMemAllocator *, ALLOCATOR_PROPERTIES *, IMemAllocator **) override { return E_NOTIMPL; }
    STDMETHODIMP Request(IMediaSample *, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP WaitForNext(DWORD, IMediaSample **, DWORD_PTR *) override { return E_NOTIMPL; }
    STDMETHODIMP SyncReadAligned(IMediaSample *) override { return E_NOTIMPL; }
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE *buffer) override
    {
        const LONGLONG size = LONGLONG(m_data->size());
        if (position < 0 || length < 0)
            return E_INVALIDARG;
        // With 10 bytes, a read of 4 at position 8 copies 2 and returns S_FALSE; at position 12
        // the difference is -2, raised to 0, so nothing is copied. A read of length 0 returns
        // S_OK.
        const LONGLONG n = std::max<LONGLONG>(0, std::min<LONGLONG>(length, size - position));
        if (n > 0)
            std::memcpy(buffer, m_data->data() + position, size_t(n));
        return n == length ? S_OK : S_FALSE;
    }
    STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override
    {
        *total = *available = LONGLONG(m_data->size());
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

private:
    const std::vector<uint8_t> *m_data;
};

class Source final : public kxds::BaseFilter
{
public:
    Source(const uint8_t *data, size_t size)
        : BaseFilter(kSource)
        , m_data(data, data + size)
    {
        // The pin keeps the address of m_data, which is already filled here and, being const,
        // never reallocates.
        m_pin = new ReaderPin(this, &m_data);
        addPin(m_pin);
    }
    HRESULT getMediaType(kxds::BasePin *, int index, AM_MEDIA_TYPE *mt) override
    {
        if (index > 0)
            return VFW_S_NO_MORE_ITEMS;
        kxds::MediaType(MEDIATYPE_Stream, GUID_NULL).detachTo(mt);
        return S_OK;
    }
    HRESULT checkMediaType(kxds::BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        return mt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
    }
    IPin *pin() const { return m_pin; }

private:
    const std::vector<uint8_t> m_data;
    ReaderPin *m_pin;
};

} // namespace

KXDS_REGISTER_CLASS(CLSID_KxFuzzSink, "Fuzz Sink", createSink);
KXDS_REGISTER_FILTER((kxds::FilterRegistration{CLSID_KxFuzzSink, u"Fuzz Sink", MERIT_DO_NOT_USE,
                                               {{GUID_NULL, GUID_NULL}}, {}, true}));
KXDS_REGISTER_DEFAULT_RENDERER(MEDIATYPE_Audio, CLSID_KxFuzzSink, 100);
KXDS_REGISTER_DEFAULT_RENDERER(MEDIATYPE_Video, CLSID_KxFuzzSink, 100);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    IGraphBuilder *graph = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void **>(&graph))))
        return 0;
    auto *source = new Source(data, size);
    graph->AddFilter(source, u"Fuzz Stream");
    // SUCCEEDED also lets a partial render through, so a graph with only some of its streams
    // connected is run too.
    if (SUCCEEDED(graph->Render(source->pin()))) {
        IMediaFilter *mf = nullptr;
        IMediaControl *control = nullptr;
        IMediaEventEx *events = nullptr;
        graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void **>(&mf));
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
        graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void **>(&events));
        // Set before Run, as the clock can't be changed on a running graph. Samples then don't
        // wait for their time stamps, so a far-off stamp doesn't use up the time limit.
        mf->SetSyncSource(nullptr);
        if (SUCCEEDED(control->Run())) {
            // Bounded: a stream may be long; a second of running is enough
            // to reach every code path.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (std::chrono::steady_clock::now() < until) {
                LONG code;
                LONG_PTR p1, p2;
                // Waits at most 20 ms, so the time limit is checked again even when no event
                // comes.
                if (events->GetEvent(&code, &p1, &p2, 20) != S_OK)
                    continue;
                // Event parameters may own strings or interface references, so each event fetched
                // is freed, before the loop can break; `code` itself stays usable.
                events->FreeEventParams(code, p1, p2);
                if (code == EC_COMPLETE || code == EC_ERRORABORT)
                    break;
            }
            LONGLONG start = 0;
            IMediaSeeking *seeking = nullptr;
            graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(&seeking));
            // Seeks back to the start while the graph has not been stopped, whether the loop ended
            // by an event or by time. The result is ignored, since a stream may refuse to seek.
            seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
            seeking->Release();
        }
        // Also reached when Run fails, because some filters may have started by then.
        control->Stop();
        events->Release();
        control->Release();
        mf->Release();
    }
    // The graph holds its own reference from AddFilter, so the source and its bytes last until the
    // graph lets go of them.
    source->Release();
    graph->Release();
    return 0;
}
