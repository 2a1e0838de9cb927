/*
 * Registry reading over the runtime's read-only tree, which is built at
 * first use from the providers that the runtime's areas register (see the
 * runtime's registry.h); it lists what this runtime can actually do, e.g.
 * the MIME types it plays under
 * HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Multimedia\mplayer2\mime types.
 *
 * Key paths compare case-insensitively, as on the platform. Functions
 * return a Win32 error code (ERROR_SUCCESS on success); writing is not
 * offered. Thread: safe from any thread.
 */
#ifndef KELVOX_DSHOW_WINREG_H
#define KELVOX_DSHOW_WINREG_H

#include "wtypes.h"
#include "winerror.h"

typedef LONG LSTATUS;
typedef DWORD REGSAM;
typedef DWORD ACCESS_MASK;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)((LONG)0x80000005))

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define READ_CONTROL 0x00020000L
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0xF003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

/* Opens a subkey of hKey (a root or an open key); an empty or null
 * lpSubKey opens hKey itself again. Requests for write access answer
 * ERROR_ACCESS_DENIED. ERROR_FILE_NOT_FOUND for a missing key.
 * Ownership: the caller closes *phkResult with RegCloseKey. */
WINBASEAPI LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
WINBASEAPI LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
/* The dwIndex-th subkey name (in the order the keys were added).
 * *lpcchName: in, the buffer size in characters; out, the name's length
 * without the terminator. ERROR_MORE_DATA when the buffer is too small,
 * ERROR_NO_MORE_ITEMS past the last subkey. */
WINBASEAPI LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                 LPWSTR lpClass, LPDWORD lpcchClass, FILETIME *lpftLastWriteTime);
/* Values: strings (REG_SZ) and DWORDs. A null or empty name is the key's
 * default value. lpData null asks the size only (*lpcbData, in bytes,
 * including the terminator for strings). ERROR_MORE_DATA when too small. */
WINBASEAPI LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                    LPBYTE lpData, LPDWORD lpcbData);
/* Subkey and value counts and the longest subkey name (characters). */
WINBASEAPI LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                    LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                    LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                    LPDWORD lpcbSecurityDescriptor, FILETIME *lpftLastWriteTime);
WINBASEAPI LSTATUS RegCloseKey(HKEY hKey);

#define RegOpenKeyEx RegOpenKeyExW
#define RegEnumKeyEx RegEnumKeyExW
#define RegQueryValueEx RegQueryValueExW

#endif
