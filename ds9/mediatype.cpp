#include "mediatype.h"

#include <cstring>

namespace Kelvox
{
namespace DS9
{

AM_MEDIA_TYPE copyMediaType(const AM_MEDIA_TYPE &source)
{
    AM_MEDIA_TYPE copy = source;
    if (source.cbFormat != 0 && source.pbFormat) {
        copy.pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(source.cbFormat));
        if (copy.pbFormat) {
            std::memcpy(copy.pbFormat, source.pbFormat, source.cbFormat);
        } else {
            // Out of memory: a type without its block is still a valid
            // (partial) type, which is better than a dangling shared block.
            copy.formattype = GUID_NULL;
            copy.cbFormat = 0;
        }
    } else {
        copy.formattype = GUID_NULL;
        copy.cbFormat = 0;
        copy.pbFormat = nullptr;
    }
    if (copy.pUnk)
        copy.pUnk->AddRef();
    return copy;
}

void freeMediaType(AM_MEDIA_TYPE &type)
{
    // Freed whenever a block is there, even with a size of 0, so that an
    // inconsistent type does not leak.
    if (type.pbFormat)
        CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk)
        type.pUnk->Release();
    type.pUnk = nullptr;
}

void deleteMediaType(AM_MEDIA_TYPE *type)
{
    if (!type)
        return;
    freeMediaType(*type);
    CoTaskMemFree(type);
}

AM_MEDIA_TYPE defaultMediaType()
{
    AM_MEDIA_TYPE type;
    std::memset(&type, 0, sizeof type);
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = 1;
    return type;
}

} // namespace DS9
} // namespace Kelvox
