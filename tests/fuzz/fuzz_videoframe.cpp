// libFuzzer target: the runtime's video frame paths. The input's header
// (VideoHeader) makes a media type with the format and stride it claims;
// the frame's bytes follow. parseVideoType reads the type; a frame of a
// parsed type is converted (with the colour controls from the header) and
// scaled to the header's size. The same type and frame then go to the
// VMR-9 renderer in a graph: it connects exactly when the parser accepts
// the type (or it is the renderer's unsized placeholder), and a paused
// graph shows the frame, or refuses a short one, without a crash or hang.

#include <windows.h>
#include <dshow.h>
#include <d3d9.h>
#include <vmr9.h>

#include <QtWidgets/QApplication>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "com/classtable.h"
#include "filters/base/source.h"
#include "filters/mediatype.h"
#include "fuzzinput.h"
#include "video/videoframe.h"
#include "videotype.h"

namespace {

DEFINE_GUID(CLSID_KxFuzzFrameSource, 0x6b786602, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x01, 0x02, 0x03, 0x04, 0x05, 0x09);

const kxds::FilterDescription kFrameSource = {
    u"Fuzz Frame Source", CLSID_KxFuzzFrameSource, MERIT_DO_NOT_USE, false,
    {{u"Out", PINDIR_OUTPUT, {{MEDIATYPE_Video, GUID_NULL}}}},
};

// Pushes one frame, then ends the stream.
class FrameSource final : public kxds::SourceFilter
{
public:
    FrameSource(const AM_MEDIA_TYPE &type, std::vector<uint8_t> frame)
        : SourceFilter(kFrameSource)
        , m_type(type)
        , m_frame(std::move(frame))
    {
        m_output = new kxds::OutputPin(this, u"Out", 0);
        addPin(m_output);
    }
    kxds::OutputPin *output() const { return m_output; }
    STDMETHODIMP Pause() override
    {
        if (state() == State_Stopped)
            m_sent = false;
        return SourceFilter::Pause();
    }
    HRESULT getMediaType(kxds::BasePin *, int index, AM_MEDIA_TYPE *mt) override
    {
        if (index != 0)
            return VFW_S_NO_MORE_ITEMS;
        kxds::MediaType(m_type).detachTo(mt);
        return S_OK;
    }
    HRESULT checkMediaType(kxds::BasePin *, const AM_MEDIA_TYPE *) override { return S_OK; }
    HRESULT decideBufferSize(kxds::OutputPin *, IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override
    {
        request->cBuffers = 1;
        request->cbBuffer = LONG(std::max<size_t>(1, m_frame.size()));
        ALLOCATOR_PROPERTIES actual;
        return allocator->SetProperties(request, &actual);
    }

protected:
    HRESULT fillBuffer(kxds::OutputPin *, IMediaSample *sample) override
    {
        if (m_sent.exchange(true))
            return S_FALSE;
        BYTE *p = nullptr;
        sample->GetPointer(&p);
        if (!m_frame.empty())
            std::memcpy(p, m_frame.data(), m_frame.size());
        sample->SetActualDataLength(LONG(m_frame.size()));
        REFERENCE_TIME start = 0, stop = 400000;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        return S_OK;
    }
    bool canSeek() const override { return false; }

private:
    const kxds::MediaType m_type;
    const std::vector<uint8_t> m_frame;
    kxds::OutputPin *m_output;
    std::atomic<bool> m_sent{false};
};

template<class T>
T *query(IUnknown *u, REFIID iid)
{
    T *p = nullptr;
    u->QueryInterface(iid, reinterpret_cast<void **>(&p));
    return p;
}

void throughRenderer(const AM_MEDIA_TYPE &mt, bool parsed, const std::vector<uint8_t> &frame)
{
    IGraphBuilder *graph = nullptr;
    IBaseFilter *vmr = nullptr;
    FUZZ_CHECK(SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void **>(&graph))));
    FUZZ_CHECK(SUCCEEDED(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void **>(&vmr))));
    IVMRFilterConfig9 *config = query<IVMRFilterConfig9>(vmr, IID_IVMRFilterConfig9);
    config->SetRenderingMode(VMR9Mode_Windowless);
    config->SetNumberOfStreams(1);
    config->Release();
    auto *source = new FrameSource(mt, frame);
    graph->AddFilter(source, u"source");
    graph->AddFilter(vmr, u"vmr");
    IEnumPins *pins = nullptr;
    IPin *in = nullptr;
    vmr->EnumPins(&pins);
    pins->Next(1, &in, nullptr);
    pins->Release();
    const HRESULT connected = graph->ConnectDirect(source->output(), in, &mt);
    in->Release();
    if (parsed)
        FUZZ_CHECK(SUCCEEDED(connected));
    if (SUCCEEDED(connected)) {
        IMediaControl *control = query<IMediaControl>(graph, IID_IMediaControl);
        control->Pause();
        OAFilterState state;
        // A paused renderer always completes its pause, shown or not.
        FUZZ_CHECK(control->GetState(10000, &state) != VFW_S_STATE_INTERMEDIATE);
        IVMRWindowlessControl9 *windowless = query<IVMRWindowlessControl9>(vmr, IID_IVMRWindowlessControl9);
        BYTE *dib = nullptr;
        if (SUCCEEDED(windowless->GetCurrentImage(&dib)))
            CoTaskMemFree(dib);
        windowless->Release();
        control->Stop();
        control->Release();
    }
    graph->Release();
    source->Release();
    vmr->Release();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    fuzz::quietQt();
    new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const auto h = in.take<fuzz::VideoHeader>();
    std::vector<uint8_t> block;
    const AM_MEDIA_TYPE mt = fuzz::videoType(h, block);
    const std::vector<uint8_t> frame(in.rest(), in.rest() + in.restSize());

    kxds::FrameFormat format;
    QString why;
    const HRESULT parsed = kxds::parseVideoType(mt, &format, &why);
    FUZZ_CHECK(parsed == S_OK || (parsed == VFW_E_TYPE_NOT_ACCEPTED && !why.isEmpty()));
    if (parsed == S_OK) {
        FUZZ_CHECK(format.codedWidth > 0 && format.codedHeight > 0 && format.frameBytes > 0);
        FUZZ_CHECK(!format.picture.isEmpty() && QRect(0, 0, format.codedWidth, format.codedHeight).contains(format.picture));
        FUZZ_CHECK(format.aspectX > 0 && format.aspectY > 0);
        // Kept small: a header may claim a huge frame the input does not carry.
        if (format.frameBytes <= (size_t(1) << 24)) {
            kxds::ProcAmp amp;
            amp.brightness = h.brightness * 100.f / 128.f;
            amp.contrast = (h.contrast + 128) * 10.f / 255.f;
            amp.hue = h.hue * 180.f / 128.f;
            amp.saturation = (h.saturation + 128) * 10.f / 255.f;
            kxds::FrameConverter converter;
            const QImage image = converter.convert(frame.data(), frame.size(), format, amp);
            if (frame.size() < format.frameBytes)
                FUZZ_CHECK(image.isNull());
            if (!image.isNull()) {
                FUZZ_CHECK(image.size() == format.picture.size());
                // The whole picture, then a rectangle from the header (the
                // scaler clips it to the image).
                kxds::FrameScaler scaler;
                const QSize to(h.scaleWidth % 2049, h.scaleHeight % 2049);
                QImage scaled = scaler.scale(image, image.rect(), to);
                FUZZ_CHECK(scaled.isNull() ? to.isEmpty() : scaled.size() == to);
                auto coordinate = [](int32_t v) { return int(v % 4097); };
                scaled = scaler.scale(image,
                                      QRect(coordinate(h.target[0]), coordinate(h.target[1]), coordinate(h.target[2]),
                                            coordinate(h.target[3])),
                                      to);
                FUZZ_CHECK(scaled.isNull() || scaled.size() == to);
            }
        }
        if (format.frameBytes > (size_t(1) << 24))
            return 0; // the renderer would allocate that much for its buffer
    }
    throughRenderer(mt, parsed == S_OK, frame);
    return 0;
}
