/*
 * Keeps the settings store open for as long as the GlobalConfig that owns it.
 */
#ifndef KELVOX_GLOBALCONFIG_P_H
#define KELVOX_GLOBALCONFIG_P_H

#include <QtCore/QSettings>

namespace Kelvox
{
class GlobalConfigPrivate
{
public:
    GlobalConfigPrivate()
        : config(QStringLiteral("kelvox"), QStringLiteral("libkelvox"))
    {
    }
    QSettings config;
};
} // namespace Kelvox

#endif
