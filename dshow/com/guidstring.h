/*
 * GUIDs as text, for logs and display names.
 */
#ifndef KXDS_COM_GUIDSTRING_H
#define KXDS_COM_GUIDSTRING_H

#include <guiddef.h>

#include <QString>

#include <string>

#include "kelvox_dshow_export.h"

namespace kxds {

/* "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case. */
KELVOX_DSHOW_EXPORT std::u16string guidToString(REFGUID guid);
KELVOX_DSHOW_EXPORT QString guidToQString(REFGUID guid);
/* Parses the braced form (either case); false for anything else. */
KELVOX_DSHOW_EXPORT bool guidFromString(const char16_t *text, GUID *guid);

} // namespace kxds

#endif
