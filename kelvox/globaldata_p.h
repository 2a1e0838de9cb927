#ifndef KELVOX_GLOBALDATA_P_H
#define KELVOX_GLOBALDATA_P_H

#include "kelvoxprivateexport_p.h"

namespace Kelvox
{
/**
 * Process-wide settings of the library, created on first use.
 *
 * showDebugOutput is true when KELVOX_DEBUG holds a non-empty value at the
 * moment of creation ("0" counts as set); it is read once and never
 * refreshed, so changing the variable later has no effect.
 */
class KELVOX_PRIVATE_EXPORT GlobalData
{
public:
    GlobalData();

    /// Thread: any. Creates the object on first call.
    static GlobalData *instance();

    const bool showDebugOutput;
};
} // namespace Kelvox

#endif
