/*
 * Keeps three process-wide lists of filters, default renderers and source filters, and answers
 * lookups from them. Registration only appends under the shared mutex, so duplicates stay and
 * nothing is ranked at that point. Each lookup returns its own copy; those that rank sort it after
 * the mutex is released, so callers may keep or change the result freely.
 */
#include "filterregistry.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace kxds {

namespace {

struct Tables {
    std::mutex lock;
    // guarded by lock:
    std::vector<FilterRegistration> filters;
    std::vector<SourceRegistration> sources;
    std::vector<std::pair<GUID, std::pair<CLSID, int>>> renderers;
};

Tables &tables()
{
    static Tables t;
    return t;
}

// GUID_NULL is a wildcard on either side, so a query with an unknown subtype still matches a
// pattern naming one. Major and subtype are tested separately and both must pass.
bool typeMatches(const std::pair<GUID, GUID> &pattern, REFGUID major, REFGUID sub)
{
    return (pattern.first == GUID_NULL || major == GUID_NULL || pattern.first == major)
        && (pattern.second == GUID_NULL || sub == GUID_NULL || pattern.second == sub);
}

} // namespace

void registerFilter(const FilterRegistration &registration)
{
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.lock);
    t.filters.push_back(registration);
}

std::vector<FilterRegistration> registeredFilters()
{
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.lock);
    return t.filters;
}

std::vector<FilterRegistration> filtersAccepting(REFGUID major, REFGUID sub)
{
    std::vector<FilterRegistration> result;
    // Iterates over a copy, so the mutex is not held while matching and sorting.
    for (const FilterRegistration &r : registeredFilters()) {
        if (r.merit <= MERIT_DO_NOT_USE)
            continue;
        // A filter registered with no input types is never found here.
        if (std::any_of(r.inputTypes.begin(), r.inputTypes.end(),
                        [&](const std::pair<GUID, GUID> &p) { return typeMatches(p, major, sub); }))
            result.push_back(r);
    }
    // Stable, so filters of equal merit stay in registration order.
    std::stable_sort(result.begin(), result.end(),
                     [](const FilterRegistration &a, const FilterRegistration &b) { return a.merit > b.merit; });
    return result;
}

void registerDefaultRenderer(REFGUID major, REFCLSID renderer, int priority)
{
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.lock);
    t.renderers.push_back({major, {renderer, priority}});
}

CLSID defaultRenderer(REFGUID major)
{
    // The mutex is not recursive: it must not be held here, because defaultRenderers locks it.
    const std::vector<CLSID> all = defaultRenderers(major);
    return all.empty() ? GUID_NULL : all.front();
}

std::vector<CLSID> defaultRenderers(REFGUID major)
{
    std::vector<std::pair<CLSID, int>> found;
    {
        Tables &t = tables();
        std::lock_guard<std::mutex> lock(t.lock);
        for (const auto &r : t.renderers) {
            // Exact comparison: unlike in typeMatches, GUID_NULL is no wildcard.
            if (r.first == major)
                found.push_back(r.second);
        }
    }
    // Stable: of equal priorities the first registered wins.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    // Renderers A, B, C registered with priorities 0, 5, 0 come out as B, A, C.
    std::vector<CLSID> result;
    for (const auto &r : found)
        result.push_back(r.first);
    return result;
}

void registerSourceFilter(const SourceRegistration &registration)
{
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.lock);
    t.sources.push_back(registration);
}

std::vector<SourceRegistration> sourcesForScheme(const std::u16string &scheme)
{
    std::vector<SourceRegistration> result;
    {
        Tables &t = tables();
        std::lock_guard<std::mutex> lock(t.lock);
        for (const SourceRegistration &s : t.sources)
            if (s.scheme == scheme)
                result.push_back(s);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const SourceRegistration &a, const SourceRegistration &b) { return a.priority > b.priority; });
    return result;
}

} // namespace kxds
