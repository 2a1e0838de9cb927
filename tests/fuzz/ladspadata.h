/*
 * The data file that describes the fuzz LADSPA plug-in's ports
 * (fuzz_ladspaplugin.cpp reads it on each scan, the LADSPA target writes
 * it from its input, fuzz_seeds writes plausible ones):
 *   uint8 port count (modulo 17), uint8 plug-in properties,
 *   count x PortRecord, then the port names separated by '\n'
 *   (missing names become "Port N").
 * The unique id is fixed; the host's class id follows from it.
 */
#ifndef KELVOX_TESTS_LADSPADATA_H
#define KELVOX_TESTS_LADSPADATA_H

#include <cstdint>

namespace fuzz {

constexpr unsigned long kLadspaFuzzId = 0x7e90;
constexpr int kLadspaMaxPorts = 16;

#pragma pack(push, 1)
struct PortRecord
{
    uint8_t descriptor; // LADSPA_PORT_INPUT 1, _OUTPUT 2, _CONTROL 4, _AUDIO 8
    int32_t hints;      // LADSPA_HINT_*
    float lower;
    float upper;
};
#pragma pack(pop)

} // namespace fuzz

#endif
