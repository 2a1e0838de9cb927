// A LADSPA library for the LADSPA fuzz target: one plug-in whose ports,
// hints and bounds come from a data file (ladspadata.h) named by
// KELVOX_FUZZ_LADSPA_DATA, read again on every scan. Its run() touches
// every port the host must have connected: it reads each control input
// and audio input, writes each control output and copies audio input k to
// audio output k (silence where there is no input), so a port the host
// left unconnected or a buffer too short shows as a crash.
#include <ladspa.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ladspadata.h"

namespace {

struct Table
{
    LADSPA_Descriptor descriptor;
    std::vector<LADSPA_PortDescriptor> ports;
    std::vector<std::string> names;
    std::vector<const char *> namePointers;
    std::vector<LADSPA_PortRangeHint> hints;
};

Table g_table;

struct Instance
{
    std::vector<LADSPA_Data *> ports;
};

LADSPA_Handle instantiate(const LADSPA_Descriptor *d, unsigned long rate)
{
    if (rate == 0)
        std::abort(); // a host never runs a plug-in at 0 Hz
    auto *i = new Instance;
    i->ports.assign(d->PortCount, nullptr);
    return i;
}

void connect(LADSPA_Handle h, unsigned long port, LADSPA_Data *data)
{
    auto *i = static_cast<Instance *>(h);
    if (port >= i->ports.size())
        std::abort(); // the host named a port that does not exist
    i->ports[port] = data;
}

void run(LADSPA_Handle h, unsigned long frames)
{
    auto *i = static_cast<Instance *>(h);
    const LADSPA_Descriptor &d = g_table.descriptor;
    volatile float sink = 0;
    std::vector<LADSPA_Data *> inputs;
    for (unsigned long p = 0; p < d.PortCount; ++p) {
        const LADSPA_PortDescriptor pd = d.PortDescriptors[p];
        if (LADSPA_IS_PORT_INPUT(pd) && LADSPA_IS_PORT_CONTROL(pd))
            sink = sink + *i->ports[p];
        else if (LADSPA_IS_PORT_OUTPUT(pd) && LADSPA_IS_PORT_CONTROL(pd))
            *i->ports[p] = 0.5f;
        else if (LADSPA_IS_PORT_INPUT(pd) && LADSPA_IS_PORT_AUDIO(pd))
            inputs.push_back(i->ports[p]);
    }
    size_t k = 0;
    for (unsigned long p = 0; p < d.PortCount; ++p) {
        const LADSPA_PortDescriptor pd = d.PortDescriptors[p];
        if (!(LADSPA_IS_PORT_OUTPUT(pd) && LADSPA_IS_PORT_AUDIO(pd)))
            continue;
        LADSPA_Data *in = k < inputs.size() ? inputs[k] : nullptr;
        for (unsigned long f = 0; f < frames; ++f)
            i->ports[p][f] = in ? in[f] : 0.f;
        ++k;
    }
}

void cleanup(LADSPA_Handle h)
{
    delete static_cast<Instance *>(h);
}

bool load()
{
    const char *path = std::getenv("KELVOX_FUZZ_LADSPA_DATA");
    if (!path)
        return false;
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    std::string data;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        data.append(buffer, n);
    std::fclose(f);
    if (data.size() < 2)
        return false;

    Table &t = g_table;
    const size_t count = size_t(uint8_t(data[0])) % (fuzz::kLadspaMaxPorts + 1);
    size_t at = 2;
    t.ports.clear();
    t.hints.clear();
    for (size_t p = 0; p < count; ++p) {
        fuzz::PortRecord r{};
        std::memcpy(&r, data.data() + at, std::min(sizeof r, data.size() - std::min(at, data.size())));
        at += sizeof r;
        t.ports.push_back(LADSPA_PortDescriptor(r.descriptor & 0xF));
        t.hints.push_back({LADSPA_PortRangeHintDescriptor(r.hints), r.lower, r.upper});
    }
    t.names.clear();
    const std::string text = at < data.size() ? data.substr(at) : std::string();
    size_t start = 0;
    while (t.names.size() < count && start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        t.names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    while (t.names.size() < count)
        t.names.push_back("Port " + std::to_string(t.names.size()));
    t.namePointers.clear();
    for (const std::string &s : t.names)
        t.namePointers.push_back(s.c_str());

    LADSPA_Descriptor &d = t.descriptor;
    std::memset(&d, 0, sizeof d);
    d.UniqueID = fuzz::kLadspaFuzzId;
    d.Label = "kelvox_fuzz";
    d.Name = "Kelvox fuzz plug-in";
    d.Maker = "Kelvox tests";
    d.Copyright = "None";
    d.Properties = LADSPA_Properties(uint8_t(data[1]) & 0x7);
    d.PortCount = count;
    d.PortDescriptors = t.ports.data();
    d.PortNames = t.namePointers.data();
    d.PortRangeHints = t.hints.data();
    d.instantiate = instantiate;
    d.connect_port = connect;
    d.run = run;
    d.cleanup = cleanup;
    return true;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor *ladspa_descriptor(unsigned long index)
{
    if (index != 0)
        return nullptr;
    return load() ? &g_table.descriptor : nullptr;
}
