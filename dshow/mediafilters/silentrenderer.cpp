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

#include <algorithm>
#include <utility>
#include <vector>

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
        , m_inputTypes(description.pins.front().types)
    {
    }
    // The input pin's listed types, each with the format block that type
    // comes with.
    HRESULT checkMediaType(BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        const bool listed = std::any_of(m_inputTypes.begin(), m_inputTypes.end(), [mt](const auto &type) {
            return mt->majortype == type.first && mt->subtype == type.second;
        });
        const bool format = mt->majortype == MEDIATYPE_Video
                ? mt->formattype == FORMAT_VideoInfo || mt->formattype == FORMAT_VideoInfo2
                : mt->formattype == FORMAT_WaveFormatEx;
        return listed && format ? S_OK : S_FALSE;
    }
    HRESULT getMediaType(BasePin *, int, AM_MEDIA_TYPE *) override { return VFW_S_NO_MORE_ITEMS; }

protected:
    HRESULT render(IMediaSample *) override { return S_OK; }

private:
    const std::vector<std::pair<GUID, GUID>> &m_inputTypes; // of a static description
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
