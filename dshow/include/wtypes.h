/*
 * Base types of the Win32/COM surface that the runtime provides.
 *
 * Sizes follow the platform, because the plug-in hands these structures
 * across interfaces and to device I/O: LONG/ULONG/DWORD/BOOL/HRESULT are 32
 * bits, WCHAR is one UTF-16 code unit (char16_t, so u"..." literals are
 * wide strings), REFERENCE_TIME counts 100-nanosecond units in 64 bits.
 * Calling-convention macros expand to nothing: the runtime and the plug-in
 * share one compiler and one ABI.
 */
#ifndef KELVOX_DSHOW_WTYPES_H
#define KELVOX_DSHOW_WTYPES_H

#include <cstddef>
#include <cstdint>

#include "kelvox_dshow_export.h"

#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define WINAPI
#define CALLBACK
#define APIENTRY
#define __stdcall
#define __cdecl

/* Declares just the start of a method; the parameter list and PURE follow, as in
   STDMETHOD(EndFlush)() PURE. */
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0

#ifdef __cplusplus
/* C linkage keeps exported names unmangled and rules out overloads, so RegOpenKeyExW and
   RegOpenKeyExA need separate names. */
#define EXTERN_C extern "C"
#else
#define EXTERN_C extern
#endif
#define STDAPI EXTERN_C KELVOX_DSHOW_EXPORT HRESULT STDAPICALLTYPE
#define STDAPI_(type) EXTERN_C KELVOX_DSHOW_EXPORT type STDAPICALLTYPE
#define WINBASEAPI EXTERN_C KELVOX_DSHOW_EXPORT

#ifndef interface
#define interface struct
#endif
#define DECLARE_INTERFACE(iface) interface iface
#define DECLARE_INTERFACE_(iface, base) interface iface : public base

typedef char CHAR;
typedef unsigned char UCHAR;
typedef uint8_t BYTE;
typedef BYTE *PBYTE, *LPBYTE;
typedef BYTE BOOLEAN;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef uint16_t WORD;
typedef int32_t INT;
typedef uint32_t UINT;
/* int32_t and not long, which is 64 bits wide on 64-bit Linux and would change the layout of
   structures built from LONG. */
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORDLONG;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef float FLOAT;
typedef double DOUBLE;
/* Pointer-sized, so a handle or pointer survives the trip through WPARAM, LPARAM or DWORD_PTR; a
   cast to LONG or DWORD would cut it on a 64-bit build. */
typedef intptr_t INT_PTR, LONG_PTR;
typedef uintptr_t UINT_PTR, ULONG_PTR, DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef LONG_PTR SSIZE_T;
typedef LONG_PTR LPARAM;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LRESULT;
typedef void VOID;
typedef void *PVOID, *LPVOID;
typedef const void *LPCVOID;
typedef LONG *PLONG, *LPLONG;
typedef ULONG *PULONG;
typedef DWORD *PDWORD, *LPDWORD;
typedef BOOL *PBOOL, *LPBOOL;
typedef WORD *PWORD, *LPWORD;

typedef char16_t WCHAR;
typedef WCHAR *PWSTR, *LPWSTR;
typedef const WCHAR *PCWSTR, *LPCWSTR;
typedef WCHAR OLECHAR;
typedef OLECHAR *LPOLESTR;
typedef const OLECHAR *LPCOLESTR;
typedef OLECHAR *BSTR;
typedef CHAR *PSTR, *LPSTR;
typedef const CHAR *PCSTR, *LPCSTR;

typedef LONG HRESULT;
typedef LONG SCODE;
typedef short VARIANT_BOOL;
/* True is -1, all 16 bits set, so a VARIANT_BOOL compared with TRUE (1) doesn't match. */
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
typedef double DATE;

/* Handles are opaque pointers. An HWND carries a QWidget's native window
 * id (WId); see winuser.h. */
typedef void *HANDLE;
typedef HANDLE *PHANDLE, *LPHANDLE;
/* Each name gets its own incomplete struct, so passing an HPEN for an HWND doesn't compile.
   HGDIOBJ and HANDLE are void pointers: these handles convert to them silently, but need a cast on
   the way back. */
#define DECLARE_HANDLE(name) struct name##__; typedef struct name##__ *name
DECLARE_HANDLE(HWND);
DECLARE_HANDLE(HKEY);
DECLARE_HANDLE(HDC);
DECLARE_HANDLE(HINSTANCE);
DECLARE_HANDLE(HPEN);
DECLARE_HANDLE(HBRUSH);
DECLARE_HANDLE(HMONITOR);
typedef void *HGDIOBJ;
typedef HINSTANCE HMODULE;
typedef HKEY *PHKEY;
typedef DWORD COLORREF;

#define TRUE 1
#define FALSE 0
#ifndef NULL
#define NULL nullptr
#endif
#define INFINITE 0xFFFFFFFFu
#define MAX_PATH 260
#define CONST const

/* right and bottom lie just outside the area, so the width is right - left: 10 to 30 covers 20
   columns. */
typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT *LPCRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE, *LPSIZE;

/* Both views share the same 8 bytes, with LowPart first to match little-endian order: QuadPart
   0x100000002 reads as HighPart 1, LowPart 2. */
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

/* Two 32-bit halves need only 4-byte alignment; combine them by shifting or through ULARGE_INTEGER
   rather than casting the address to a 64-bit pointer. */
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

/* 100-nanosecond units, the unit of every DirectShow time. */
typedef LONGLONG REFERENCE_TIME;
typedef REFERENCE_TIME *LPREFERENCE_TIME;

#define MAKEWORD(a, b) ((WORD)(((BYTE)(((DWORD_PTR)(a)) & 0xff)) | ((WORD)((BYTE)(((DWORD_PTR)(b)) & 0xff))) << 8))
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
/* The result is unsigned: a packed coordinate of -1 comes out as 65535 and needs a cast to SHORT. */
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))
/* Red sits in the low byte, so RGB(255, 128, 0) is 0x000080FF; the BYTE casts drop anything above
   8 bits. */
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) (LOBYTE(rgb))
#define GetGValue(rgb) (LOBYTE(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) (LOBYTE((rgb) >> 16))

static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(BOOL) == 4, "platform integer sizes");
static_assert(sizeof(WCHAR) == 2, "WCHAR is one UTF-16 code unit");
static_assert(sizeof(RECT) == 16, "RECT layout");

#endif
