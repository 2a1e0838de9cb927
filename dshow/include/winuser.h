/*
 * Windows and window messages over Qt widgets, and message-only windows.
 *
 * An HWND carries either a QWidget's native window id (winId()) or a
 * message-only window made with CreateWindowExW(..., HWND_MESSAGE, ...).
 * PostMessageW queues the message on the window's thread; a widget gets it
 * in nativeEvent(eventType "windows_generic_MSG", message: a MSG*), a
 * message-only window in its class's window procedure, so message handlers
 * read as on the platform. Thread: PostMessageW and SendMessageW from any
 * thread; the widget queries on the widget's (GUI) thread.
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

/* ---- Window classes and message-only windows --------------------------
 *
 * A message-only window has no surface, size or visibility: it exists to
 * receive messages. It belongs to the thread that created it, which must
 * run a Qt event loop (QThread::exec, QCoreApplication::exec): every
 * message posted or sent to it from another thread is delivered there, to
 * the window procedure of its class. A message for a window that is
 * destroyed before delivery is dropped. Windows with any other parent are
 * not supported (use a QWidget and its winId()). */
DECLARE_HANDLE(HICON);
DECLARE_HANDLE(HMENU);
typedef HICON HCURSOR;
typedef WORD ATOM;
typedef LRESULT(CALLBACK *WNDPROC)(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

/* The parent that makes CreateWindowExW create a message-only window. */
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)
/* A class named by the atom RegisterClassW returned instead of its name. */
#define MAKEINTATOM(atom) ((LPCWSTR)(ULONG_PTR)((WORD)(atom)))

typedef struct tagWNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
} WNDCLASSW, *PWNDCLASSW, *LPWNDCLASSW;

/* Registers a class for (hInstance, name); names compare
 * case-insensitively. Only lpfnWndProc, hInstance and lpszClassName are
 * used. Returns: the class atom; 0 with ERROR_INVALID_PARAMETER (no
 * procedure or name) or ERROR_CLASS_ALREADY_EXISTS. Any thread. */
WINBASEAPI ATOM RegisterClassW(const WNDCLASSW *lpWndClass);
#define RegisterClass RegisterClassW
/* Removes a class (by name or MAKEINTATOM). Returns: FALSE with
 * ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while a window
 * of the class exists. */
WINBASEAPI BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
#define UnregisterClass UnregisterClassW
/* With hWndParent HWND_MESSAGE: a message-only window of the class,
 * owned by the calling thread. Position, size, styles, menu and lpParam
 * are ignored, and no creation messages are sent. Returns: null with
 * ERROR_CANNOT_FIND_WND_CLASS, or ERROR_NOT_SUPPORTED for any other
 * parent. */
WINBASEAPI HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X,
                                int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                LPVOID lpParam);
#define CreateWindowEx CreateWindowExW
/* Sends WM_DESTROY to the window procedure, then destroys the window;
 * messages still queued for it are dropped. Only on the owning thread:
 * FALSE with ERROR_ACCESS_DENIED elsewhere, ERROR_INVALID_WINDOW_HANDLE
 * for an unknown window. */
WINBASEAPI BOOL DestroyWindow(HWND hWnd);
/* The default handling of a message-only window: nothing to do, 0. */
WINBASEAPI LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
#define DefWindowProc DefWindowProcW

/* Queues msg for hWnd; it is delivered later, in the order posted: to a
 * widget on the GUI thread, to a message-only window on its owning
 * thread. Returns FALSE with ERROR_INVALID_WINDOW_HANDLE for a null hWnd,
 * for a message-only window that does not exist, and for a widget window
 * without an application object or (when called on the GUI thread) when
 * no widget has that window; from another thread a widget is looked up at
 * delivery. A message for a window that is gone by then is dropped. */
WINBASEAPI BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
#define PostMessage PostMessageW
/* Delivers at once when called on the window's thread; otherwise blocks
 * until the window's thread has handled it (or the window was destroyed
 * first). Returns the handler's result (0 when unhandled or for an
 * unknown window, with ERROR_INVALID_WINDOW_HANDLE). */
WINBASEAPI LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
#define SendMessage SendMessageW
/* IsWindow answers for a message-only window at once, on any thread.
 * IsWindow, IsWindowVisible, GetClientRect, UpdateWindow, ClientToScreen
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
