#include "kelvoxdebug_p.h"

#include "globaldata_p.h"

namespace Kelvox
{
namespace
{
// KELVOX_DEBUG is read once, through the same switch as the rest of the
// library, so that every category agrees with GlobalData.
QtMsgType defaultLevel()
{
    return GlobalData::instance()->showDebugOutput ? QtDebugMsg : QtWarningMsg;
}
} // namespace

const QLoggingCategory &lcCore()
{
    static const QLoggingCategory category("kelvox.core", defaultLevel());
    return category;
}

const QLoggingCategory &lcFactory()
{
    static const QLoggingCategory category("kelvox.factory", defaultLevel());
    return category;
}
} // namespace Kelvox
