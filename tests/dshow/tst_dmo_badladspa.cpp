// A LADSPA library for the host's test: one good pass-through plug-in
// among descriptors that a host must refuse (missing parts, unequal audio
// ports, a port that is both input and output, a taken unique id).
#include <ladspa.h>

#include <cstdlib>
#include <cstring>

namespace {

// Hands out a fixed table of five LADSPA descriptors by index, built on the first call of the
// exported entry point. Entries 1 to 4 share the same callbacks and differ in id, label, name and
// port layout, while entry 0 holds nothing but an id. A host creates an instance, connects each
// port to a buffer, then calls run, which works through those stored pointers, and at the end
// gives the instance back to be deleted.
struct PassThrough {
    LADSPA_Data *ports[3] = {};
};

LADSPA_Handle instantiate(const LADSPA_Descriptor *, unsigned long)
{
    return new PassThrough;
}

void connect(LADSPA_Handle h, unsigned long port, LADSPA_Data *data)
{
    if (port < 3)
        static_cast<PassThrough *>(h)->ports[port] = data;
}

void run(LADSPA_Handle h, unsigned long frames)
{
    auto *p = static_cast<PassThrough *>(h);
    // The gain is read once for the whole block, and all three ports must be connected by now,
    // because the pointers are used without a check.
    const float gain = *p->ports[0];
    for (unsigned long i = 0; i < frames; ++i)
        p->ports[2][i] = p->ports[1][i] * gain;
}

void cleanup(LADSPA_Handle h)
{
    delete static_cast<PassThrough *>(h);
}

const LADSPA_PortDescriptor kGood[] = {LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL, LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
                                       LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
const char *const kGoodNames[] = {"Gain", "In", "Out"};
const LADSPA_PortRangeHint kGoodHints[] = {
    {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_1, 0, 2}, {0, 0, 0}, {0, 0, 0}};

const LADSPA_PortDescriptor kSplit[] = {LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO, LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
                                        LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
const LADSPA_PortDescriptor kBoth[] = {LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
                                       LADSPA_PORT_INPUT | LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
                                       LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};

// Clearing the struct first leaves the callbacks that are not set here, such as activate and
// run_adding, null, which LADSPA allows for optional ones. The port array must have three entries
// to match PortCount.
LADSPA_Descriptor make(unsigned long id, const char *label, const char *name, const LADSPA_PortDescriptor *ports)
{
    LADSPA_Descriptor d;
    std::memset(&d, 0, sizeof(d));
    d.UniqueID = id;
    d.Label = label;
    d.Name = name;
    d.Maker = "Kelvox tests";
    d.Copyright = "None";
    d.PortCount = 3;
    d.PortDescriptors = ports;
    d.PortNames = kGoodNames;
    d.PortRangeHints = kGoodHints;
    d.instantiate = instantiate;
    d.connect_port = connect;
    d.run = run;
    d.cleanup = cleanup;
    return d;
}

LADSPA_Descriptor g_descriptors[5];
bool g_made = false;

} // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor *ladspa_descriptor(unsigned long index)
{
    if (!g_made) {
        std::memset(&g_descriptors[0], 0, sizeof(LADSPA_Descriptor)); // nothing filled in
        g_descriptors[0].UniqueID = 0x7e50;
        g_descriptors[1] = make(0x7e57, "kx_pass", "Kelvox test pass-through", kGood);
        g_descriptors[2] = make(0x7e51, "kx_split", "Kelvox test split", kSplit);
        g_descriptors[3] = make(0x7e52, "kx_both", "Kelvox test both ways", kBoth);
        g_descriptors[4] = make(0x7e57, "kx_again", "Kelvox test taken id", kGood);
        g_made = true;
    }
    // A null pointer past index 4 is how a LADSPA host learns that the list has ended.
    return index < 5 ? &g_descriptors[index] : nullptr;
}
