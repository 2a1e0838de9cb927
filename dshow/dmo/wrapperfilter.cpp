// The DMO wrapper filter (CLSID_DMOWrapperFilter): a DirectShow transform
// filter around one DMO, with one input pin ("in0") and one output pin
// ("out0") for the DMO's single streams.
//
// - IDMOWrapperFilter::Init(clsid, category) makes the DMO (createDmo);
//   until then no pin accepts a type.
// - Types: the input pin asks the DMO (SetInputType, test only); on
//   connection the types are set on the DMO for real, and cleared again
//   on disconnection. The output offers the DMO's output types.
// - Streaming: each input sample goes through ProcessInput, then
//   ProcessOutput fills output samples until the DMO has nothing left
//   (several when the output buffers are smaller than the input). Times,
//   sync points and discontinuities follow the input; a format change
//   attached to a sample is set on the DMO before the sample and passed
//   downstream with it.
// - States: Pause from Stopped allocates the DMO's streaming resources;
//   Stop and flushes call its Flush, so no history leaks into the next
//   run or segment; end of stream tells it about the discontinuity.
// - QueryInterface hands out the DMO's own IMediaParamInfo and
//   IMediaParams, so the effect's parameters are reachable from the
//   filter. (Those pointers belong to the DMO: asking them for IBaseFilter
//   fails; the DMO lives as long as anyone holds them.)
#include <windows.h>
#include <dmodshow.h>
#include <dmo.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <QLoggingCategory>

#include <atomic>
#include <mutex>

#include "../com/classtable.h"
#include "../filters/base/transform.h"
#include "dmoregistry.h"
#include "mediabuffer.h"

Q_LOGGING_CATEGORY(lcDmoWrapper, "kelvox.runtime.dmowrapper", QtWarningMsg)

namespace kxds {

namespace {

const FilterDescription kDmoWrapper = {
    u"DMO Wrapper Filter",
    CLSID_DMOWrapperFilter,
    MERIT_DO_NOT_USE,
    /*isRenderer=*/false,
    {
        {u"in0", PINDIR_INPUT, {}},
        {u"out0", PINDIR_OUTPUT, {}},
    },
};

const DMO_MEDIA_TYPE *asDmo(const AM_MEDIA_TYPE *mt)
{
    return reinterpret_cast<const DMO_MEDIA_TYPE *>(mt);
}

class DmoWrapper final : public TransformFilter, public IDMOWrapperFilter
{
public:
    DmoWrapper()
        : TransformFilter(kDmoWrapper)
    {
    }
    ~DmoWrapper() override
    {
        if (IMediaObject *dmo = m_dmo.exchange(nullptr))
            dmo->Release();
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IDMOWrapperFilter)) {
            AddRef();
            *ppv = static_cast<IDMOWrapperFilter *>(this);
            return S_OK;
        }
        if (IsEqualGUID(riid, IID_IMediaParamInfo) || IsEqualGUID(riid, IID_IMediaParams)) {
            if (IMediaObject *dmo = m_dmo.load())
                return dmo->QueryInterface(riid, ppv);
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return TransformFilter::QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return TransformFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return TransformFilter::Release(); }

    // IDMOWrapperFilter. Thread: the application's, before the filter
    // streams. Returns: S_OK; VFW_E_WRONG_STATE when already initialised;
    // the DMO's creation failure (REGDB_E_CLASSNOTREG, E_NOINTERFACE).
    STDMETHODIMP Init(REFCLSID clsid, REFCLSID category) override
    {
        if (m_dmo.load())
            return VFW_E_WRONG_STATE;
        IMediaObject *dmo = nullptr;
        HRESULT hr = createDmo(clsid, IID_IMediaObject, reinterpret_cast<void **>(&dmo));
        if (FAILED(hr)) {
            qCWarning(lcDmoWrapper) << "cannot make the DMO:" << Qt::hex << quint32(hr);
            return hr;
        }
        IMediaObject *expected = nullptr;
        if (!m_dmo.compare_exchange_strong(expected, dmo)) {
            dmo->Release();
            return VFW_E_WRONG_STATE;
        }
        (void)category; // the class id alone says which DMO this is
        return S_OK;
    }

    // Stopped -> Paused: the DMO gets its streaming resources first.
    STDMETHODIMP Pause() override
    {
        if (IMediaObject *dmo = m_dmo.load(); dmo && state() == State_Stopped)
            dmo->AllocateStreamingResources();
        return TransformFilter::Pause();
    }
    // -> Stopped: the pins stop first, then the DMO forgets its history.
    STDMETHODIMP Stop() override
    {
        HRESULT hr = TransformFilter::Stop();
        if (IMediaObject *dmo = m_dmo.load())
            dmo->Flush();
        return hr;
    }

    HRESULT receive(InputPin *, IMediaSample *in) override
    {
        IMediaObject *dmo = m_dmo.load();
        if (!dmo || !output()->isConnected())
            return S_OK;
        AM_MEDIA_TYPE *changed = nullptr;
        if (in->GetMediaType(&changed) == S_OK && changed) {
            // The pin has already checked it; the DMO takes it now.
            HRESULT hr = dmo->SetInputType(0, asDmo(changed), 0);
            if (SUCCEEDED(hr))
                hr = dmo->SetOutputType(0, asDmo(changed), 0);
            if (FAILED(hr)) {
                deleteMediaType(changed);
                return hr;
            }
        }
        REFERENCE_TIME start = 0, stop = 0;
        const HRESULT timeResult = in->GetTime(&start, &stop);
        DWORD flags = 0;
        if (in->IsSyncPoint() == S_OK)
            flags |= DMO_INPUT_DATA_BUFFERF_SYNCPOINT;
        if (timeResult == S_OK || timeResult == VFW_S_NO_STOP_TIME)
            flags |= DMO_INPUT_DATA_BUFFERF_TIME;
        if (timeResult == S_OK)
            flags |= DMO_INPUT_DATA_BUFFERF_TIMELENGTH;
        auto *buffer = new SampleBuffer(in);
        HRESULT hr = dmo->ProcessInput(0, buffer, flags, start, stop - start);
        buffer->Release();
        if (hr == S_FALSE) {
            if (changed)
                deleteMediaType(changed);
            return S_OK;
        }
        if (FAILED(hr)) {
            if (changed)
                deleteMediaType(changed);
            qCWarning(lcDmoWrapper) << "the DMO refused a sample:" << Qt::hex << quint32(hr);
            return hr;
        }
        bool first = true;
        for (;;) {
            IMediaSample *out = nullptr;
            hr = output()->getDeliveryBuffer(&out);
            if (FAILED(hr)) {
                // Stopping: drop what the DMO still holds.
                dmo->Flush();
                hr = S_FALSE;
                break;
            }
            out->SetActualDataLength(0);
            auto *outBuffer = new SampleBuffer(out);
            DMO_OUTPUT_DATA_BUFFER ob = {outBuffer, 0, 0, 0};
            DWORD status = 0;
            hr = dmo->ProcessOutput(0, 1, &ob, &status);
            outBuffer->Release();
            if (hr != S_OK || out->GetActualDataLength() == 0) {
                out->Release();
                hr = FAILED(hr) ? hr : S_OK;
                break;
            }
            if (ob.dwStatus & DMO_OUTPUT_DATA_BUFFERF_TIME) {
                REFERENCE_TIME s = ob.rtTimestamp, e = ob.rtTimestamp + ob.rtTimelength;
                out->SetTime(&s, (ob.dwStatus & DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH) ? &e : nullptr);
            } else {
                out->SetTime(nullptr, nullptr);
            }
            out->SetSyncPoint((ob.dwStatus & DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT) != 0);
            out->SetPreroll(in->IsPreroll() == S_OK);
            out->SetDiscontinuity(first && in->IsDiscontinuity() == S_OK);
            if (first && changed) {
                out->SetMediaType(changed);
            } else if (first) {
                std::lock_guard<std::mutex> lock(m_pendingLock);
                if (m_hasPendingOutputType) {
                    out->SetMediaType(m_pendingOutputType.ptr());
                    m_hasPendingOutputType = false;
                }
            }
            first = false;
            hr = output()->deliver(out);
            out->Release();
            if (hr != S_OK || !(ob.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE)) {
                if (hr != S_OK)
                    dmo->Flush();
                break;
            }
        }
        // An output buffer too small for one frame leaves input behind;
        // drop it rather than refuse every later sample.
        DWORD inputStatus = 0;
        if (SUCCEEDED(dmo->GetInputStatus(0, &inputStatus)) && !(inputStatus & DMO_INPUT_STATUSF_ACCEPT_DATA))
            dmo->Flush();
        if (changed)
            deleteMediaType(changed);
        return hr;
    }

    HRESULT endOfStream(InputPin *pin) override
    {
        if (IMediaObject *dmo = m_dmo.load())
            dmo->Discontinuity(0);
        return TransformFilter::endOfStream(pin);
    }
    HRESULT beginFlush(InputPin *pin) override
    {
        if (IMediaObject *dmo = m_dmo.load())
            dmo->Flush();
        return TransformFilter::beginFlush(pin);
    }
    HRESULT endFlush(InputPin *pin) override
    {
        // The streaming thread may have put one more buffer in while the
        // flush began.
        if (IMediaObject *dmo = m_dmo.load())
            dmo->Flush();
        return TransformFilter::endFlush(pin);
    }

    void pinConnected(BasePin *pin) override
    {
        IMediaObject *dmo = m_dmo.load();
        if (!dmo)
            return;
        MediaType mt = pin->connectionType();
        HRESULT hr = pin == input() ? dmo->SetInputType(0, asDmo(mt.ptr()), 0)
                                    : dmo->SetOutputType(0, asDmo(mt.ptr()), 0);
        if (FAILED(hr))
            qCWarning(lcDmoWrapper) << "the DMO refused the connection's type:" << Qt::hex << quint32(hr);
        // The input's disconnection cleared the DMO's output type; an output
        // that stayed connected (the effect moved to another upstream filter)
        // needs its type again, or the DMO refuses every sample.
        if (pin == input() && SUCCEEDED(hr) && output()->isConnected()) {
            MediaType out = output()->connectionType();
            if (FAILED(dmo->SetOutputType(0, asDmo(out.ptr()), 0))) {
                // The new upstream's format differs from the one the output
                // was connected with: the output follows the input, and the
                // first sample tells the downstream pin about the change.
                Ref<IPin> peer = output()->peer();
                hr = peer && peer->QueryAccept(mt.ptr()) == S_OK ? dmo->SetOutputType(0, asDmo(mt.ptr()), 0)
                                                                 : VFW_E_TYPE_NOT_ACCEPTED;
                if (SUCCEEDED(hr)) {
                    std::lock_guard<std::mutex> lock(m_pendingLock);
                    m_pendingOutputType = mt;
                    m_hasPendingOutputType = true;
                } else {
                    qCWarning(lcDmoWrapper) << "the output cannot follow the reconnected input's type:" << Qt::hex
                                            << quint32(hr);
                }
            }
        }
    }
    void pinDisconnected(BasePin *pin) override
    {
        if (pin == output()) {
            std::lock_guard<std::mutex> lock(m_pendingLock);
            m_hasPendingOutputType = false;
        }
        if (IMediaObject *dmo = m_dmo.load()) {
            if (pin == input())
                dmo->SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR);
            dmo->SetOutputType(0, nullptr, DMO_SET_TYPEF_CLEAR);
        }
    }

    HRESULT decideBufferSize(OutputPin *pin, IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override
    {
        // Output samples as large as the input's, so one input sample
        // normally makes one output sample.
        Ref<IMemAllocator> upstream;
        ALLOCATOR_PROPERTIES props = {};
        if (SUCCEEDED(input()->GetAllocator(upstream.out())) && SUCCEEDED(upstream->GetProperties(&props)))
            request->cbBuffer = std::max(request->cbBuffer, props.cbBuffer);
        DWORD size = 0, alignment = 1;
        if (IMediaObject *dmo = m_dmo.load(); dmo && SUCCEEDED(dmo->GetOutputSizeInfo(0, &size, &alignment)))
            request->cbBuffer = std::max(request->cbBuffer, LONG(size));
        if (request->cbBuffer <= 0)
            request->cbBuffer = 65536;
        return TransformFilter::decideBufferSize(pin, allocator, request);
    }

protected:
    HRESULT checkInputType(const AM_MEDIA_TYPE *mt) override
    {
        IMediaObject *dmo = m_dmo.load();
        if (!dmo)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return dmo->SetInputType(0, asDmo(mt), DMO_SET_TYPEF_TEST_ONLY) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT checkTransform(const AM_MEDIA_TYPE *, const AM_MEDIA_TYPE *out) override
    {
        IMediaObject *dmo = m_dmo.load();
        if (!dmo)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return dmo->SetOutputType(0, asDmo(out), DMO_SET_TYPEF_TEST_ONLY) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT getOutputType(int index, AM_MEDIA_TYPE *mt) override
    {
        IMediaObject *dmo = m_dmo.load();
        if (!dmo || index < 0)
            return VFW_S_NO_MORE_ITEMS;
        freeMediaType(*mt);
        HRESULT hr = dmo->GetOutputType(0, DWORD(index), reinterpret_cast<DMO_MEDIA_TYPE *>(mt));
        return hr == S_OK ? S_OK : VFW_S_NO_MORE_ITEMS;
    }
    HRESULT transform(IMediaSample *, IMediaSample *) override
    {
        // receive() drives the DMO itself.
        return E_UNEXPECTED;
    }

private:
    // Set once by Init, then read by every thread; owned reference.
    std::atomic<IMediaObject *> m_dmo{nullptr};
    // The output's type after the input reconnected in another format,
    // until the first output sample carries it downstream.
    std::mutex m_pendingLock;
    MediaType m_pendingOutputType; // guarded by m_pendingLock
    bool m_hasPendingOutputType = false; // guarded by m_pendingLock
};

HRESULT createWrapper(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    auto *f = new DmoWrapper;
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

} // namespace

KXDS_REGISTER_CLASS(CLSID_DMOWrapperFilter, "DMO Wrapper Filter", createWrapper);

} // namespace kxds
