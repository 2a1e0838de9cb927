#ifndef KELVOX_KELVOXDEBUG_P_H
#define KELVOX_KELVOXDEBUG_P_H

/*
 * The library's diagnostics, through Qt's logging categories:
 *  - kelvox.core     the media nodes, paths, sources and descriptions;
 *  - kelvox.factory  the backend and platform plug-in search.
 * Both show warnings and errors only, unless KELVOX_DEBUG holds a non-empty
 * value when the category is first used (then also debug lines); rules in
 * QT_LOGGING_RULES or QLoggingCategory::setFilterRules() apply on top, so
 * "kelvox.*.debug=true" turns the debug lines on without KELVOX_DEBUG.
 *
 *  - kvDebug():   a debug line;
 *  - kvWarning(): a warning beginning "WARNING:";
 *  - kvError():   a critical message beginning "ERROR:".
 * The prefixes stay because applications and their tests look for them.
 * Thread: any; each category is made once, on first use.
 */

#include <QtCore/QDebug>
#include <QtCore/QLoggingCategory>

namespace Kelvox
{
const QLoggingCategory &lcCore();
const QLoggingCategory &lcFactory();
} // namespace Kelvox

#define kvDebug() qCDebug(Kelvox::lcCore)
#define kvWarning() qCWarning(Kelvox::lcCore) << "WARNING:"
#define kvError() qCCritical(Kelvox::lcCore) << "ERROR:"

/// Debug assertion naming the failed condition and the component.
#define KELVOX_ASSERT(cond, where) Q_ASSERT_X(cond, where, #cond)

#endif
