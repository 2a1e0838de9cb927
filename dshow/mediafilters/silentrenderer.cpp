// The silent renderers: the default renderer for sound while no audio
// renderer is registered (a runtime without the sound area), and for
// pictures where the video renderer cannot be made (a system without it),
// so that Render of an audio or video pin still builds the whole decoding
// chain and plays on the graph clock; a player then puts its own renderer
// behind the decoder. They take only decoded data, as a real renderer
// does, so that intelligent connect puts a decoder in front.
#include <windows.h>
#include <dshow.h>
#include <uuids.h>

#include "../com/classtable.h"
#include "../filters/base/renderer.h"
#include "../graph/filterregistry.h"
#include "mediafilters.h"

namespace kxds {

namespace {

const FilterDescription kSilent = {
    u"Silent Audio Renderer",
    CLSID_KxdsSilentAudioRenderer,
    MERIT_DO_NOT_USE,
    true,
    {{u"Audio Input", PINDIR_INPUT, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, {MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT}}}},
};

const FilterDescription kSilentVideo = {
    u"Silent Video Renderer",
    CLSID_KxdsSilentVideoRenderer,
    MERIT_DO_NOT_USE,
    true,
    {{u"Video Input",
      PINDIR_INPUT,
      {{MEDIATYPE_Video, MEDIASUBTYPE_YV12}, {MEDIATYPE_Video, MEDIASUBTYPE_YUY2}, {MEDIATYPE_Video, MEDIASUBTYPE_RGB32}}}},
};

class SilentRenderer final : public RendererFilter
{
public:
    explicit SilentRenderer(const FilterDescription &description)
        : RendererFilter(description)
        , m_video(&description == &kSilentVideo)
    {
    }
    HRESULT checkMediaType(BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        if (m_video)
            return mt->majortype == MEDIATYPE_Video
                           && (mt->subtype == MEDIASUBTYPE_YV12 || mt->subtype == MEDIASUBTYPE_YUY2
                               || mt->subtype == MEDIASUBTYPE_RGB32)
                           && (mt->formattype == FORMAT_VideoInfo || mt->formattype == FORMAT_VideoInfo2)
                       ? S_OK
                       : S_FALSE;
        return mt->majortype == MEDIATYPE_Audio
                       && (mt->subtype == MEDIASUBTYPE_PCM || mt->subtype == MEDIASUBTYPE_IEEE_FLOAT)
                       && mt->formattype == FORMAT_WaveFormatEx
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT getMediaType(BasePin *, int, AM_MEDIA_TYPE *) override { return VFW_S_NO_MORE_ITEMS; }

protected:
    HRESULT render(IMediaSample *) override { return S_OK; }

private:
    const bool m_video;
};

HRESULT createSilent(const FilterDescription &description, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    auto *f = new SilentRenderer(description);
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

HRESULT createSilentRenderer(REFIID riid, void **ppv)
{
    return createSilent(kSilent, riid, ppv);
}

HRESULT createSilentVideoRenderer(REFIID riid, void **ppv)
{
    return createSilent(kSilentVideo, riid, ppv);
}

} // namespace

} // namespace kxds

KXDS_REGISTER_CLASS(CLSID_KxdsSilentAudioRenderer, "Silent Audio Renderer", kxds::createSilentRenderer);
KXDS_REGISTER_FILTER((kxds::FilterRegistration{CLSID_KxdsSilentAudioRenderer, u"Silent Audio Renderer",
                                               MERIT_DO_NOT_USE, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}, {}, true}));
KXDS_REGISTER_DEFAULT_RENDERER(MEDIATYPE_Audio, CLSID_KxdsSilentAudioRenderer, -1000);
KXDS_REGISTER_CLASS(CLSID_KxdsSilentVideoRenderer, "Silent Video Renderer", kxds::createSilentVideoRenderer);
KXDS_REGISTER_FILTER((kxds::FilterRegistration{CLSID_KxdsSilentVideoRenderer, u"Silent Video Renderer",
                                               MERIT_DO_NOT_USE, {{MEDIATYPE_Video, MEDIASUBTYPE_YV12}}, {}, true}));
KXDS_REGISTER_DEFAULT_RENDERER(MEDIATYPE_Video, CLSID_KxdsSilentVideoRenderer, -1000);
