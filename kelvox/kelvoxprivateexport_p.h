#ifndef KELVOX_KELVOXPRIVATEEXPORT_P_H
#define KELVOX_KELVOXPRIVATEEXPORT_P_H

/*
 * Everything is built with hidden visibility: only KELVOX_EXPORT (the
 * public headers) and KELVOX_PRIVATE_EXPORT leave libkelvox.so.
 *
 * KELVOX_PRIVATE_EXPORT marks the few private classes that code outside
 * the library uses: the library's own tests (a node with a private part of
 * their own, destruction handlers, the global data, the QIODevice stream).
 * Neither the backend plug-in nor the platform plug-in needs any. These
 * symbols are not API: they are not installed, carry no compatibility
 * promise, and may change with any release.
 */

#include <kelvox/kelvox_export.h>

#define KELVOX_PRIVATE_EXPORT KELVOX_EXPORT

#endif
