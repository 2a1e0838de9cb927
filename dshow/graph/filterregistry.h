/*
 * The registry of filter classes for intelligent connect.
 *
 * Areas register the filters the graph may insert on its own (decoders,
 * demultiplexers, renderers), the default renderer of each major type and
 * the source filters RenderFile picks by URL scheme. Registration happens
 * at static-initialisation time through the macros; the tables are
 * function-local statics, so order does not matter.
 *
 * Thread: registration and lookups are thread-safe.
 */
#ifndef KXDS_GRAPH_FILTERREGISTRY_H
#define KXDS_GRAPH_FILTERREGISTRY_H

#include <strmif.h>

#include "kelvox_dshow_export.h"

#include <string>
#include <utility>
#include <vector>

namespace kxds {

/* A filter class the graph may insert. Types are (major, sub) pairs;
 * GUID_NULL matches anything. The class must be creatable through
 * CoCreateInstance (KXDS_REGISTER_CLASS). */
struct FilterRegistration {
    CLSID clsid;
    const char16_t *name;
    DWORD merit;
    std::vector<std::pair<GUID, GUID>> inputTypes;
    std::vector<std::pair<GUID, GUID>> outputTypes;
    bool isRenderer;
};

KELVOX_DSHOW_EXPORT void registerFilter(const FilterRegistration &registration);

/* Registered filters whose input accepts (major, sub), highest merit
 * first; filters below MERIT_DO_NOT_USE + 1 are left out. */
KELVOX_DSHOW_EXPORT std::vector<FilterRegistration> filtersAccepting(REFGUID major, REFGUID sub);
KELVOX_DSHOW_EXPORT std::vector<FilterRegistration> registeredFilters();

/* The renderer Render ends a chain of `major` at, before any other
 * renderer. The highest `priority` wins (areas may override another's). */
KELVOX_DSHOW_EXPORT void registerDefaultRenderer(REFGUID major, REFCLSID renderer, int priority = 0);
/* GUID_NULL when none is registered. */
KELVOX_DSHOW_EXPORT CLSID defaultRenderer(REFGUID major);
/* Every renderer registered for `major`, the highest priority first: the
 * ones Render falls back to when the first cannot be made. */
KELVOX_DSHOW_EXPORT std::vector<CLSID> defaultRenderers(REFGUID major);

/* A source filter for RenderFile/AddSourceFilter. `scheme` is a URL scheme
 * in lower case ("http", "rtsp", ...); "file" also covers plain local
 * paths. The class must implement IFileSourceFilter; the graph creates it,
 * calls Load(url) and renders every output pin: a byte-stream output
 * (MEDIATYPE_Stream) goes through intelligent connect to a demultiplexer,
 * media outputs (a network source) straight to decoders and renderers.
 * A filter that can block in a step of building (a source's Load, a
 * demultiplexer probing its input while its pin connects) implements
 * IAMOpenProgress: IGraphBuilder::Abort calls AbortOperation on every
 * filter of the graph that has it, from the aborting thread, and the
 * blocked call must then return E_ABORT soon. A filter can also poll
 * IGraphBuilder::ShouldOperationContinue (S_FALSE once aborted; it takes
 * no graph lock). */
struct SourceRegistration {
    std::u16string scheme;
    CLSID clsid;
    const char16_t *name;
    int priority;
};
KELVOX_DSHOW_EXPORT void registerSourceFilter(const SourceRegistration &registration);
/* Sources for `scheme`, highest priority first. */
KELVOX_DSHOW_EXPORT std::vector<SourceRegistration> sourcesForScheme(const std::u16string &scheme);

namespace detail {
struct FilterRegistrar {
    explicit FilterRegistrar(const FilterRegistration &r) { registerFilter(r); }
};
struct SourceRegistrar {
    explicit SourceRegistrar(const SourceRegistration &r) { registerSourceFilter(r); }
};
struct DefaultRendererRegistrar {
    DefaultRendererRegistrar(REFGUID major, REFCLSID clsid, int priority)
    {
        registerDefaultRenderer(major, clsid, priority);
    }
};
} // namespace detail

} // namespace kxds

#define KXDS_REGISTRY_CONCAT2(a, b) a##b
#define KXDS_REGISTRY_CONCAT(a, b) KXDS_REGISTRY_CONCAT2(a, b)
#define KXDS_REGISTER_FILTER(registration) \
    static const ::kxds::detail::FilterRegistrar KXDS_REGISTRY_CONCAT(kxdsFilterRegistrar_, __LINE__)(registration)
#define KXDS_REGISTER_SOURCE_FILTER(registration) \
    static const ::kxds::detail::SourceRegistrar KXDS_REGISTRY_CONCAT(kxdsSourceRegistrar_, __LINE__)(registration)
#define KXDS_REGISTER_DEFAULT_RENDERER(major, clsid, priority)                                            \
    static const ::kxds::detail::DefaultRendererRegistrar KXDS_REGISTRY_CONCAT(kxdsRendererRegistrar_, \
                                                                               __LINE__)(major, clsid, priority)

#endif
