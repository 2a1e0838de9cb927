/*
 * Looking into a graph the runtime built, for the tests of what Render and
 * RenderFile put into it.
 */
#ifndef KELVOX_TESTS_GRAPHTEST_H
#define KELVOX_TESTS_GRAPHTEST_H

#include <windows.h>
#include <dshow.h>

namespace graphtest {

// The first filter of class `clsid` in `graph`, with a reference the
// caller releases; null when there is none.
inline IBaseFilter *findFilter(IFilterGraph *graph, REFCLSID clsid)
{
    IEnumFilters *filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters)))
        return nullptr;
    IBaseFilter *found = nullptr;
    IBaseFilter *f = nullptr;
    while (!found && filters->Next(1, &f, nullptr) == S_OK) {
        CLSID id{};
        f->GetClassID(&id);
        if (IsEqualGUID(id, clsid))
            found = f;
        else
            f->Release();
    }
    filters->Release();
    return found;
}

} // namespace graphtest

#endif
