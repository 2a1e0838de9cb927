// The null renderer (CLSID_NullRenderer): accepts any type and discards
// the samples at their time on the clock (at once without a clock), so a
// graph can run without output; reports EC_COMPLETE at end of stream.
#include <windows.h>
#include <uuids.h>

#include "../com/classtable.h"
#include "../graph/filterregistry.h"
#include "base/renderer.h"

namespace kxds {

namespace {

const FilterDescription kNullRenderer = {
    u"Null Renderer",
    CLSID_NullRenderer,
    MERIT_DO_NOT_USE,
    /*isRenderer=*/true,
    {
        {u"In", PINDIR_INPUT, {}},
    },
};

class NullRenderer final : public RendererFilter
{
public:
    NullRenderer()
        : RendererFilter(kNullRenderer)
    {
    }

protected:
    HRESULT render(IMediaSample *) override { return S_OK; }
};

HRESULT createInstance(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    auto *f = new NullRenderer;
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

} // namespace

} // namespace kxds

KXDS_REGISTER_CLASS(CLSID_NullRenderer, "Null Renderer", kxds::createInstance);
KXDS_REGISTER_FILTER((kxds::FilterRegistration{CLSID_NullRenderer, u"Null Renderer", MERIT_DO_NOT_USE,
                                               {{GUID_NULL, GUID_NULL}}, {}, true}));
