/*
 * Holds the settings object in a global static, so calling instance() after its exit-time
 * destruction is fatal.
 */
#include "globaldata_p.h"

#include "globalstatic_p.h"

#include <QtCore/QtGlobal>

namespace Kelvox
{
GlobalData::GlobalData()
    : showDebugOutput(!qEnvironmentVariableIsEmpty("KELVOX_DEBUG"))
{
}

KELVOX_GLOBAL_STATIC(Kelvox::GlobalData, globalInstance)

GlobalData *GlobalData::instance()
{
    return globalInstance.instance();
}
} // namespace Kelvox
