// The LADSPA host: scanning the LADSPA path and running a plug-in as an
// AudioEffect. See ladspahost.h for what is offered and how.
#include "ladspahost.h"

#include <windows.h>

#include <QLoggingCategory>

#include <dlfcn.h>
#include <ladspa.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "audioeffect.h"

// Turns the shared libraries found in the LADSPA directories into a list of effects and runs
// interleaved sound through the plug-in chosen from it. plugins() hands out the cached list and
// rescans when its key changes; describe() decides which descriptors get in. Entries are shared
// and immutable, so a live effect keeps its plug-in after a later scan has replaced the list. In a
// LadspaEffect, prepare() must come first: it fixes the buffers and connects the ports to them.
// After that update() only writes control values into connected storage, and process() moves sound
// through the buffers in chunks.
Q_LOGGING_CATEGORY(lcLadspa, "kelvox.runtime.ladspa", QtWarningMsg)

namespace kxds {

namespace {

constexpr const char *kDefaultPath = "/usr/lib/ladspa:/usr/local/lib/ladspa:/usr/lib/x86_64-linux-gnu/ladspa";
// Before a stream's rate is known, sample-rate bounds use this one.
constexpr double kNominalRate = 44100;
// Frames per run() call: the plug-ins' buffers are this long.
constexpr int kChunk = 1024;

// Plug-ins that corrupt the process's memory whatever the host does, by
// unique id: they are never loaded as effects.
struct Broken {
    unsigned long id;
    // Goes to the debug log as the reason the plug-in was skipped.
    const char *why;
};
const Broken kBrokenPlugins[] = {
    {1200, "its cleanup frees memory it did not allocate"},
};

// One plug-in found on the path. Immutable once the scan published it.
struct Plugin {
    CLSID clsid;
    std::u16string name;
    const LADSPA_Descriptor *descriptor; // lives as long as the library
    // Port numbers by kind, in ascending order. audioIn and audioOut have equal, non-zero length,
    // and entry k of both serves the same channel. The index into controlIn is also the effect's
    // parameter index.
    std::vector<unsigned long> audioIn, audioOut, controlIn, controlOut;
};

// dlclose on destruction unless released (libraries that offer a plug-in
// are released into the process for good: their descriptors are used by
// live effects and some plug-ins do not survive an unload).
struct Library {
    void *handle = nullptr;
    ~Library()
    {
        if (handle)
            dlclose(handle);
    }
    void *release() { return std::exchange(handle, nullptr); }
};

struct Scan {
    // Empty only before the first scan; scanKey() always returns at least the path, so the first
    // call cannot match it.
    std::string key; // path and directory times it was made for
    std::vector<std::shared_ptr<const Plugin>> plugins;
};

std::mutex g_scanLock;
Scan g_scan; // guarded by g_scanLock
// Keyed by the encoded file path. An entry means that one reference on the library is held for the
// life of the process.
std::map<std::string, void *> g_libraries; // guarded by g_scanLock; never closed

std::u16string toU16(const char *text)
{
    if (!text)
        return {};
    const QString s = QString::fromUtf8(text);
    // QString holds UTF-16, so its code units are copied as they are; size() counts units, not
    // characters.
    return std::u16string(reinterpret_cast<const char16_t *>(s.utf16()), size_t(s.size()));
}

std::string searchPath()
{
    const char *env = std::getenv("LADSPA_PATH");
    // An empty LADSPA_PATH counts as unset, so the result is never an empty string.
    return env && *env ? std::string(env) : std::string(kDefaultPath);
}

std::vector<std::string> splitPath(const std::string &path)
{
    std::vector<std::string> dirs;
    size_t start = 0;
    // The <= lets the loop look once more after a trailing colon. Empty parts are dropped:
    // "/a::/b:" gives "/a" and "/b".
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            dirs.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return dirs;
}

// The path plus each directory's modification time: a new key means the
// plug-ins may have changed.
std::string scanKey(const std::string &path)
{
    std::string key = path;
    for (const std::string &dir : splitPath(path)) {
        struct stat st;
        // The separator is added even when stat fails, so a missing directory leaves an empty
        // field and its later appearance changes the key: "/a:/b" without /b gives "/a:/b|12.5|".
        // A directory's time moves when entries are added, removed or renamed, not when a file is
        // rewritten in place.
        key += '|';
        if (::stat(dir.c_str(), &st) == 0)
            key += std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return key;
}

// Checks everything the host will touch, so a malformed descriptor is
// skipped instead of crashing a later call.
bool describe(const LADSPA_Descriptor *d, Plugin *p, QString *why)
{
    // activate and deactivate are not demanded here because LADSPA lets a plug-in leave them null;
    // their callers test for that.
    if (!d->Label || !d->Name || !d->instantiate || !d->connect_port || !d->run || !d->cleanup) {
        *why = QStringLiteral("incomplete descriptor");
        return false;
    }
    if (d->PortCount == 0 || !d->PortDescriptors || !d->PortNames || !d->PortRangeHints) {
        *why = QStringLiteral("no ports");
        return false;
    }
    for (unsigned long i = 0; i < d->PortCount; ++i) {
        const LADSPA_PortDescriptor pd = d->PortDescriptors[i];
        if (!d->PortNames[i]) {
            *why = QStringLiteral("unnamed port");
            return false;
        }
        const bool in = LADSPA_IS_PORT_INPUT(pd), out = LADSPA_IS_PORT_OUTPUT(pd);
        const bool audio = LADSPA_IS_PORT_AUDIO(pd), control = LADSPA_IS_PORT_CONTROL(pd);
        // Equality catches both bad cases: neither flag set and both set.
        if (in == out || audio == control) {
            *why = QStringLiteral("port %1 is neither clearly input/output nor audio/control").arg(i);
            return false;
        }
        (audio ? (in ? p->audioIn : p->audioOut) : (in ? p->controlIn : p->controlOut)).push_back(i);
    }
    // Each channel needs one input and one output, so generators, analysers and mono-to-stereo
    // plug-ins are refused. A non-empty audioIn is also what lets acceptsFormat() and prepare()
    // divide by its size.
    if (p->audioIn.empty() || p->audioIn.size() != p->audioOut.size()) {
        *why = QStringLiteral("%1 audio inputs and %2 outputs").arg(p->audioIn.size()).arg(p->audioOut.size());
        return false;
    }
    // The library is already loaded at this point, since the id is only known from its descriptor;
    // refusing here means that instantiate and cleanup are never called for it.
    for (const Broken &b : kBrokenPlugins) {
        if (b.id == d->UniqueID) {
            *why = QString::fromLatin1(b.why);
            return false;
        }
    }
    p->name = toU16(d->Name);
    p->descriptor = d;
    p->clsid = ladspaClassId(d->UniqueID);
    return true;
}

void scanLibrary(const QString &file, Scan &scan)
{
    const QByteArray path = QFile::encodeName(file);
    Library lib;
    auto known = g_libraries.find(path.toStdString());
    if (known != g_libraries.end()) {
        // RTLD_NOLOAD returns the copy that is already resident, so a rescan sees the same
        // descriptors that live effects use. It still counts as a reference, which has to be
        // dropped again below or by lib's destructor.
        lib.handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    } else {
        lib.handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!lib.handle) {
        const char *err = dlerror();
        qCDebug(lcLadspa) << "skipping" << file << ":" << (err ? err : "does not load");
        return;
    }
    auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(lib.handle, "ladspa_descriptor"));
    if (!entry) {
        qCDebug(lcLadspa) << "skipping" << file << ": not a LADSPA library";
        return;
    }
    // Stays false when every plug-in was refused or a duplicate; lib's destructor then closes the
    // library, which is fine because no list entry points into it.
    bool offered = false;
    // A library with thousands of plug-ins is broken, not generous.
    for (unsigned long index = 0; index < 4096; ++index) {
        const LADSPA_Descriptor *d = entry(index);
        if (!d)
            break;
        auto plugin = std::make_shared<Plugin>();
        QString why;
        if (!describe(d, plugin.get(), &why)) {
            qCDebug(lcLadspa) << "skipping plug-in" << index << "of" << file << ":" << why;
            continue;
        }
        // The first one found wins, by order of directories and then of file names. Class ids
        // carry the low 32 bits of the unique id, so ids 1 and 4294967297 would also clash here.
        const bool duplicate = std::any_of(scan.plugins.begin(), scan.plugins.end(),
                                           [&](const auto &other) { return IsEqualGUID(other->clsid, plugin->clsid); });
        if (duplicate) {
            qCDebug(lcLadspa) << "skipping plug-in" << d->Label << "of" << file << ": unique id" << d->UniqueID
                              << "already taken";
            continue;
        }
        scan.plugins.push_back(std::move(plugin));
        offered = true;
    }
    if (offered) {
        // RTLD_NOLOAD took another reference on a library loaded before;
        // dropping it leaves the first one in place.
        if (known != g_libraries.end())
            dlclose(lib.release());
        else
            g_libraries.emplace(path.toStdString(), lib.release());
    }
}

// Returns the current scan, rescanning when the path changed.
// Thread: any; takes g_scanLock.
std::vector<std::shared_ptr<const Plugin>> plugins()
{
    // Held during the whole scan, so a second caller waits for the finished list instead of
    // loading the same libraries in parallel.
    std::lock_guard<std::mutex> lock(g_scanLock);
    const std::string path = searchPath();
    // Taken before the directories are listed: a change during the scan gives a different key on
    // the next call and so another scan.
    const std::string key = scanKey(path);
    if (key == g_scan.key)
        return g_scan.plugins;
    Scan scan;
    scan.key = key;
    for (const std::string &dir : splitPath(path)) {
        QDir d(QString::fromLocal8Bit(dir.c_str()));
        const QFileInfoList files = d.entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo &info : files)
            scanLibrary(info.absoluteFilePath(), scan);
    }
    qCDebug(lcLadspa) << "found" << scan.plugins.size() << "LADSPA effects on" << path.c_str();
    g_scan = std::move(scan);
    // A copy of the list, so callers walk it without the lock while another thread may replace
    // g_scan.
    return g_scan.plugins;
}

// Takes the unit from a trailing parenthesis in the port name: "Cutoff (Hz)" has 11 characters
// with '(' at 7, so 2 characters from 8 give "Hz". Names without one give an empty unit.
std::u16string unitOf(const std::u16string &name)
{
    if (name.size() < 3 || name.back() != u')')
        return {};
    const size_t open = name.rfind(u'(');
    if (open == std::u16string::npos)
        return {};
    return name.substr(open + 1, name.size() - open - 2);
}

// Builds the parameter description of one control port from its range hints. The steps depend on
// their order: bounds, then default, then room for open sides, then ordering and rounding. The
// result always has minimum <= neutral <= maximum.
ParamDesc portParam(const LADSPA_Descriptor *d, unsigned long port, double rate)
{
    const LADSPA_PortRangeHint &hint = d->PortRangeHints[port];
    const LADSPA_PortRangeHintDescriptor h = hint.HintDescriptor;
    ParamDesc p;
    p.name = toU16(d->PortNames[port]);
    p.unit = unitOf(p.name);
    // With the sample-rate hint the bounds are fractions of the rate: an upper bound of 0.5 at
    // 44100 becomes 22050.
    const double scale = LADSPA_IS_HINT_SAMPLE_RATE(h) ? rate : 1.0;
    // A bound that is no usable number (NaN, infinite, or so large that
    // the room added beyond it or the float it is reported as overflows)
    // leaves that side open, as if the plug-in had not given it.
    auto usable = [](double v) { return std::isfinite(v) && std::fabs(v) <= 1e30; };
    const bool below = LADSPA_IS_HINT_BOUNDED_BELOW(h) && usable(double(hint.LowerBound) * scale);
    const bool above = LADSPA_IS_HINT_BOUNDED_ABOVE(h) && usable(double(hint.UpperBound) * scale);
    double lo = below ? double(hint.LowerBound) * scale : 0.0;
    double hi = above ? double(hint.UpperBound) * scale : 0.0;
    // An open side is still 0 here, so a logarithmic range needs both bounds, with the lower above
    // zero; std::log in between() relies on that.
    const bool log = LADSPA_IS_HINT_LOGARITHMIC(h) && lo > 0 && hi > lo;
    if (LADSPA_IS_HINT_TOGGLED(h)) {
        p.type = MPT_BOOL;
        lo = 0;
        hi = 1;
    } else {
        p.type = LADSPA_IS_HINT_INTEGER(h) ? MPT_INT : MPT_FLOAT;
    }
    // Weighted mean of the bounds, geometric for logarithmic ranges: halfway between 100 and 10000
    // is 1000, while a quarter of a linear 0 to 8 is 2.
    auto between = [&](double w) { return log ? std::exp(std::log(lo) * (1 - w) + std::log(hi) * w) : lo * (1 - w) + hi * w; };
    double def = below ? lo : 0.0;
    switch (h & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_MINIMUM: def = lo; break;
    case LADSPA_HINT_DEFAULT_LOW: def = between(0.25); break;
    case LADSPA_HINT_DEFAULT_MIDDLE: def = between(0.5); break;
    case LADSPA_HINT_DEFAULT_HIGH: def = between(0.75); break;
    case LADSPA_HINT_DEFAULT_MAXIMUM: def = hi; break;
    // The fixed defaults are plain values and are not multiplied by the sample rate.
    case LADSPA_HINT_DEFAULT_0: def = 0; break;
    case LADSPA_HINT_DEFAULT_1: def = 1; break;
    case LADSPA_HINT_DEFAULT_100: def = 100; break;
    case LADSPA_HINT_DEFAULT_440: def = 440; break;
    default: break;
    }
    if (!LADSPA_IS_HINT_TOGGLED(h)) {
        // An open side gets room beyond whatever is known.
        if (!below)
            lo = std::min(above ? hi : def, def) - 1000;
        // Uses the lo just computed. A lower bound of 20 alone, without a default hint, gives 20
        // to 1020; no bounds at all give -1000 to 1000 around 0.
        if (!above)
            hi = std::max(lo, def) + 1000;
    }
    // Bounds given in reverse are swapped first, because std::clamp requires lo <= hi.
    if (hi < lo)
        std::swap(lo, hi);
    def = std::clamp(def, lo, hi);
    if (p.type != MPT_FLOAT) {
        // The range shrinks to the whole numbers inside it: 0.4 to 3.6 becomes 1 to 3. If it holds
        // none, as with 0.2 to 0.8, the std::max makes it the single value 1. The second clamp
        // brings the rounded default back inside.
        def = std::round(def);
        lo = std::ceil(lo);
        hi = std::max(lo, std::floor(hi));
        def = std::clamp(def, lo, hi);
    }
    p.minimum = float(lo);
    p.maximum = float(hi);
    p.neutral = float(def);
    p.caps = p.type == MPT_FLOAT ? (log ? kLogCaps : kLinearCaps) : kStepCaps;
    return p;
}

// One entry per control input, in controlIn order; update() relies on parameter k belonging to
// controlIn[k].
std::vector<ParamDesc> pluginParams(const Plugin &plugin, double rate)
{
    std::vector<ParamDesc> params;
    for (unsigned long port : plugin.controlIn)
        params.push_back(portParam(plugin.descriptor, port, rate));
    return params;
}

// One running copy of the plug-in (a group of channels). Owns the handle.
struct Instance {
    const LADSPA_Descriptor *d = nullptr;
    LADSPA_Handle handle = nullptr;
    // True between activate and deactivate, also for plug-ins that have neither function.
    bool active = false;
    ~Instance()
    {
        // An active plug-in must be deactivated before cleanup, which frees the handle.
        if (handle) {
            if (active && d->deactivate)
                d->deactivate(handle);
            d->cleanup(handle);
        }
    }
};

class LadspaEffect final : public AudioEffect
{
public:
    // The base class is initialised before m_plugin, so the plug-in is still there to be read when
    // its table is built; only then is it moved. Bounds tied to the sample rate use the nominal
    // rate until prepare().
    explicit LadspaEffect(std::shared_ptr<const Plugin> plugin)
        : AudioEffect(plugin->clsid, pluginParams(*plugin, kNominalRate))
        , m_plugin(std::move(plugin))
    {
    }

protected:
    bool acceptsFormat(const PcmFormat &f) const override
    {
        // Channels are split into groups as wide as the plug-in: a stereo plug-in takes 6 channels
        // as three instances and refuses 5.
        return f.channels % int(m_plugin->audioIn.size()) == 0;
    }
    void prepare(const PcmFormat &f) override
    {
        const LADSPA_Descriptor *d = m_plugin->descriptor;
        const bool sampleRateBounds = std::any_of(m_plugin->controlIn.begin(), m_plugin->controlIn.end(),
                                                  [d](unsigned long port) {
                                                      return LADSPA_IS_HINT_SAMPLE_RATE(
                                                          d->PortRangeHints[port].HintDescriptor);
                                                  });
        // Rebuilt only if some bound depends on the rate; otherwise the table from the constructor
        // still holds.
        if (sampleRateBounds)
            setParamTable(pluginParams(*m_plugin, f.rate));
        const size_t ports = m_plugin->audioIn.size();
        const size_t count = size_t(f.channels) / ports;
        // The old instances go first, because they are connected to the buffers reassigned below
        // and may touch them while being deactivated.
        m_instances.clear();
        // connect_port stores addresses, so none of these vectors may be resized while instances
        // exist.
        m_audio.assign(size_t(f.channels) * 2, std::vector<float>(kChunk, 0.0f));
        m_controls.assign(m_plugin->controlIn.size(), 0.0f);
        m_outputs.assign(m_plugin->controlOut.size() * count, 0.0f);
        for (size_t i = 0; i < count; ++i) {
            auto inst = std::make_unique<Instance>();
            inst->d = d;
            inst->handle = d->instantiate(d, (unsigned long)f.rate);
            if (!inst->handle) {
                qCWarning(lcLadspa) << "plug-in" << d->Label << "did not instantiate; passing sound through";
                // Drops the instances already made too: either all channel groups are processed or
                // process() leaves the sound untouched.
                m_instances.clear();
                return;
            }
            for (size_t k = 0; k < m_plugin->controlIn.size(); ++k)
                d->connect_port(inst->handle, m_plugin->controlIn[k], &m_controls[k]);
            for (size_t k = 0; k < m_plugin->controlOut.size(); ++k)
                d->connect_port(inst->handle, m_plugin->controlOut[k], &m_outputs[i * m_plugin->controlOut.size() + k]);
            for (size_t k = 0; k < ports; ++k) {
                // Instance i serves channels i * ports onwards, and channel n owns buffers 2n
                // (input) and 2n + 1 (output). For a stereo plug-in, port 0 of instance 1 is
                // channel 2, with buffers 4 and 5.
                const size_t channel = i * ports + k;
                d->connect_port(inst->handle, m_plugin->audioIn[k], m_audio[2 * channel].data());
                d->connect_port(inst->handle, m_plugin->audioOut[k], m_audio[2 * channel + 1].data());
            }
            m_instances.push_back(std::move(inst));
        }
        // Comes last, so that each port has its storage before a plug-in starts.
        activate();
    }
    void reset() override
    {
        // A plug-in forgets its history by being deactivated and activated.
        for (auto &inst : m_instances) {
            if (inst->active && inst->d->deactivate)
                inst->d->deactivate(inst->handle);
            // Cleared even without a deactivate function, so that activate() below calls the
            // plug-in's activate again.
            inst->active = false;
        }
        activate();
    }
    void release() override { m_instances.clear(); }
    void update() override
    {
        // All instances read this storage, so one write reaches every channel group at its next
        // run().
        for (size_t k = 0; k < m_controls.size(); ++k)
            m_controls[k] = param(int(k));
    }
    void process(float *data, int frames) override
    {
        if (m_instances.empty())
            return;
        const int ch = format().channels;
        for (int done = 0; done < frames;) {
            // The buffers hold kChunk frames, so longer calls are cut up: 2500 frames run as 1024,
            // 1024 and 452.
            const int n = std::min(kChunk, frames - done);
            float *block = data + size_t(done) * size_t(ch);
            for (int c = 0; c < ch; ++c) {
                // Interleaved samples are spread into one buffer per channel. Input and output
                // buffers are separate, so plug-ins that cannot work in place also run correctly.
                float *in = m_audio[size_t(2 * c)].data();
                for (int i = 0; i < n; ++i)
                    in[i] = block[size_t(i) * size_t(ch) + size_t(c)];
            }
            for (auto &inst : m_instances)
                inst->d->run(inst->handle, (unsigned long)n);
            for (int c = 0; c < ch; ++c) {
                const float *out = m_audio[size_t(2 * c + 1)].data();
                // NaN and infinities from a plug-in become silence instead of travelling on to
                // whatever follows.
                for (int i = 0; i < n; ++i)
                    block[size_t(i) * size_t(ch) + size_t(c)] = std::isfinite(out[i]) ? out[i] : 0.0f;
            }
            done += n;
        }
    }
    AudioEffect *create() const override { return new LadspaEffect(m_plugin); }

private:
    void activate()
    {
        for (auto &inst : m_instances) {
            // The flag keeps a running plug-in from being activated twice without a deactivate in
            // between.
            if (!inst->active && inst->d->activate)
                inst->d->activate(inst->handle);
            inst->active = true;
        }
    }

    const std::shared_ptr<const Plugin> m_plugin;
    // Port storage the instances are connected to (sizes fixed in prepare):
    std::vector<std::vector<float>> m_audio; // per channel: input, output
    std::vector<LADSPA_Data> m_controls; // shared by all instances
    std::vector<LADSPA_Data> m_outputs; // control outputs, read by nobody
    std::vector<std::unique_ptr<Instance>> m_instances;
};

} // namespace

CLSID ladspaClassId(unsigned long uniqueId)
{
    // Only the first field varies, so a plug-in has the same class id in every process and after
    // every rescan.
    return CLSID{uint32_t(uniqueId), 0x6b78, 0x4c41, {0x8d, 0x53, 0x50, 0x4c, 0x55, 0x47, 0x4e, 0x00}};
}

std::vector<DmoEntry> ladspaEffects()
{
    std::vector<DmoEntry> entries;
    for (const auto &p : plugins())
        entries.push_back({p->clsid, p->name});
    return entries;
}

HRESULT createLadspaEffect(REFCLSID clsid, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (const auto &p : plugins()) {
        if (IsEqualGUID(p->clsid, clsid)) {
            // The effect shares ownership of the Plugin, so it outlasts a rescan that drops the
            // entry.
            auto *e = new LadspaEffect(p);
            HRESULT hr = e->QueryInterface(riid, ppv);
            // Drops the creator's reference: on success the caller's is the one left, on failure
            // the effect is destroyed here.
            e->Release();
            return hr;
        }
    }
    return REGDB_E_CLASSNOTREG;
}

} // namespace kxds
