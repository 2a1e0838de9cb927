/*
 * The Win32 umbrella header: base types, result codes, GUIDs, COM, base
 * services, registry, windows and GDI, device I/O control codes.
 */
#ifndef KELVOX_DSHOW_WINDOWS_H
#define KELVOX_DSHOW_WINDOWS_H

#include "wtypes.h"
#include "winerror.h"
#include "guiddef.h"
#include "unknwn.h"
#include "objbase.h"
#include "oleauto.h"
#include "winbase.h"
#include "winreg.h"
#include "winuser.h"
#include "wingdi.h"
#include "winioctl.h"

#endif
