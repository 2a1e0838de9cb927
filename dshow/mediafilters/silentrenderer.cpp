// The silent audio renderer: the default renderer for sound while no
// audio renderer is registered (a runtime without the sound area), so that
// Render of an audio pin still builds the whole decoding chain and plays
// on the graph clock. It takes only PCM, as a sound renderer does, so that
// intelligent connect puts a decoder in front of compressed sound.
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

class SilentRenderer final : public RendererFilter
{
public:
    SilentRenderer()
        : RendererFilter(kSilent)
    {
    }
    HRESULT checkMediaType(BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        return mt->majortype == MEDIATYPE_Audio
                       && (mt->subtype == MEDIASUBTYPE_PCM || mt->subtype == MEDIASUBTYPE_IEEE_FLOAT)
                       && mt->formattype == FORMAT_WaveFormatEx
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT getMediaType(BasePin *, int, AM_MEDIA_TYPE *) override { return VFW_S_NO_MORE_ITEMS; }

protected:
    HRESULT render(IMediaSample *) override { return S_OK; }
};

HRESULT createSilentRenderer(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    auto *f = new SilentRenderer;
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

} // namespace

} // namespace kxds

KXDS_REGISTER_CLASS(CLSID_KxdsSilentAudioRenderer, "Silent Audio Renderer", kxds::createSilentRenderer);
KXDS_REGISTER_FILTER((kxds::FilterRegistration{CLSID_KxdsSilentAudioRenderer, u"Silent Audio Renderer",
                                               MERIT_DO_NOT_USE, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}, {}, true}));
KXDS_REGISTER_DEFAULT_RENDERER(MEDIATYPE_Audio, CLSID_KxdsSilentAudioRenderer, -1000);
