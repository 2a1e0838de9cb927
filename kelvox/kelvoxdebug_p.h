#ifndef KELVOX_KELVOXDEBUG_P_H
#define KELVOX_KELVOXDEBUG_P_H

/*
 * The library's three kinds of diagnostic output, all on Qt's debug stream:
 *  - kvDebug():   a debug line, written only when KELVOX_DEBUG is set;
 *  - kvWarning(): a line beginning "WARNING:", always written;
 *  - kvError():   a line beginning "ERROR:", always written.
 * Fixed warnings that applications may want to filter go through qWarning()
 * at the call site instead.
 */

#include <QtCore/QDebug>

#include "globaldata_p.h"

#define kvDebug()                                                                                  \
    if (!Kelvox::GlobalData::instance()->showDebugOutput) {                                        \
    } else                                                                                         \
        qDebug()
#define kvWarning() qDebug() << "WARNING:"
#define kvError() qDebug() << "ERROR:"

/// Debug assertion naming the failed condition and the component.
#define KELVOX_ASSERT(cond, where) Q_ASSERT_X(cond, where, #cond)

#endif
