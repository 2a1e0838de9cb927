/*
 * Windows and window messages over Qt widgets.
 *
 * An HWND carries a QWidget's native window id (winId()). PostMessageW
 * queues the message on the widget's thread; it reaches the widget's
 * nativeEvent(eventType "windows_generic_MSG", message: a MSG*), so
 * message handlers read as on the platform. Thread: PostMessageW from any
 * thread; the other functions on the widget's (GUI) thread.
 */
#ifndef KELVOX_DSHOW_WINUSER_H
#define KELVOX_DSHOW_WINUSER_H

#include "wtypes.h"
#include "winerror.h"

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_DISPLAYCHANGE 0x007E
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_TIMER 0x0113
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_USER 0x0400
#define WM_APP 0x8000

/* Queues msg for hWnd's widget; it is delivered later, on the GUI
 * thread, in the order posted. Returns FALSE with
 * ERROR_INVALID_WINDOW_HANDLE for a null hWnd, without an application
 * object, or (when called on the GUI thread) when no widget has that
 * window; from another thread the window is looked up at delivery, and a
 * message for a window that is gone by then is dropped. */
WINBASEAPI BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
#define PostMessage PostMessageW
/* Delivers at once when called on the widget's thread; otherwise blocks
 * until the widget's thread has handled it. Returns the handler's result
 * (0 when unhandled or for an unknown window). */
WINBASEAPI LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
#define SendMessage SendMessageW
/* IsWindow, IsWindowVisible, GetClientRect, UpdateWindow, ClientToScreen
 * and ScreenToClient run on the GUI thread; called from another thread
 * they block until the GUI thread has answered, so never call them from a
 * thread the GUI thread waits for. */
WINBASEAPI BOOL IsWindow(HWND hWnd);
WINBASEAPI BOOL IsWindowVisible(HWND hWnd);
/* The widget's client area: (0, 0, width, height) in device-independent
 * pixels. */
WINBASEAPI BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
/* Schedules a repaint (QWidget::update) of the rectangle, or of the whole
 * widget for a null lpRect. bErase is ignored. Any thread. */
WINBASEAPI BOOL InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase);
WINBASEAPI BOOL UpdateWindow(HWND hWnd);
WINBASEAPI BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
WINBASEAPI BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);

/* The device context of the widget while it is being painted (inside its
 * paintEvent, where the runtime's video code created one over its
 * QPainter); null otherwise. Ownership: give it back with ReleaseDC. */
WINBASEAPI HDC GetDC(HWND hWnd);
WINBASEAPI int ReleaseDC(HWND hWnd, HDC hDC);
/* Fills with the brush (fill only, no outline). */
WINBASEAPI int FillRect(HDC hDC, const RECT *lprc, HBRUSH hbr);
WINBASEAPI BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom);
WINBASEAPI BOOL SetRectEmpty(LPRECT lprc);
WINBASEAPI BOOL IsRectEmpty(const RECT *lprc);

#endif
