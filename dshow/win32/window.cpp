// Window messages and window queries over Qt widgets.
//
// An HWND is a widget's winId(). Widgets live on the GUI thread, and
// QWidget::find is not thread-safe, so a message posted from another
// thread is first queued to the application object (GUI thread), which
// finds the widget and calls its nativeEvent there; the widget is found at
// delivery time, so a widget destroyed meanwhile simply gets nothing.
//
// nativeEvent is protected; it is reached through a member pointer taken
// in a derived helper (standard C++, no private Qt headers), and the
// virtual call lands in the widget's own override.
#include <windows.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QWidget>

Q_DECLARE_LOGGING_CATEGORY(lcWin32)

namespace {

struct NativeEventAccess : QWidget
{
    using QWidget::nativeEvent;
};

bool onGuiThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QWidget *findWidget(HWND hWnd)
{
    if (!hWnd)
        return nullptr;
    return QWidget::find(WId(reinterpret_cast<uintptr_t>(hWnd)));
}

// Delivers on the GUI thread; returns whether the widget existed.
bool deliver(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result)
{
    QWidget *w = findWidget(hWnd);
    if (!w)
        return false;
    MSG m{};
    m.hwnd = hWnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    qintptr r = 0;
    auto handler = &NativeEventAccess::nativeEvent;
    (w->*handler)(QByteArrayLiteral("windows_generic_MSG"), &m, &r);
    if (result)
        *result = LRESULT(r);
    return true;
}

template<class Fn>
bool onGui(Fn fn)
{
    if (onGuiThread())
        return fn();
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    bool ok = false;
    QMetaObject::invokeMethod(app, [&] { ok = fn(); }, Qt::BlockingQueuedConnection);
    return ok;
}

} // namespace

WINBASEAPI BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !hWnd || (onGuiThread() && !findWidget(hWnd))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Queued calls to one receiver keep their order, so messages from one
    // thread arrive in the order they were posted.
    QMetaObject::invokeMethod(
            app,
            [hWnd, Msg, wParam, lParam] {
                if (!deliver(hWnd, Msg, wParam, lParam, nullptr))
                    qCDebug(lcWin32, "PostMessageW: window %p is gone; message 0x%x dropped",
                            static_cast<void *>(hWnd), Msg);
            },
            Qt::QueuedConnection);
    return TRUE;
}

WINBASEAPI LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (!onGui([&] { return deliver(hWnd, Msg, wParam, lParam, &result); }))
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return result;
}

WINBASEAPI BOOL IsWindow(HWND hWnd)
{
    return onGui([&] { return findWidget(hWnd) != nullptr; }) ? TRUE : FALSE;
}

WINBASEAPI BOOL IsWindowVisible(HWND hWnd)
{
    return onGui([&] {
               QWidget *w = findWidget(hWnd);
               return w && w->isVisible();
           })
            ? TRUE
            : FALSE;
}

WINBASEAPI BOOL GetClientRect(HWND hWnd, LPRECT lpRect)
{
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool ok = onGui([&] {
        QWidget *w = findWidget(hWnd);
        if (!w)
            return false;
        *lpRect = RECT{0, 0, LONG(w->width()), LONG(w->height())};
        return true;
    });
    if (!ok)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return ok ? TRUE : FALSE;
}

WINBASEAPI BOOL InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !hWnd) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const bool whole = !lpRect;
    const QRect r = lpRect ? QRect(QPoint(lpRect->left, lpRect->top), QPoint(lpRect->right - 1, lpRect->bottom - 1))
                           : QRect();
    auto update = [hWnd, whole, r] {
        QWidget *w = findWidget(hWnd);
        if (!w)
            return false;
        if (whole)
            w->update();
        else
            w->update(r);
        return true;
    };
    if (onGuiThread()) {
        if (!update()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        return TRUE;
    }
    // From a streaming thread: never block on the GUI thread.
    QMetaObject::invokeMethod(app, [update] { update(); }, Qt::QueuedConnection);
    return TRUE;
}

WINBASEAPI BOOL UpdateWindow(HWND hWnd)
{
    return onGui([&] {
               QWidget *w = findWidget(hWnd);
               if (w)
                   w->repaint();
               return w != nullptr;
           })
            ? TRUE
            : FALSE;
}

WINBASEAPI BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint)
{
    if (!lpPoint)
        return FALSE;
    return onGui([&] {
               QWidget *w = findWidget(hWnd);
               if (!w)
                   return false;
               const QPoint p = w->mapToGlobal(QPoint(lpPoint->x, lpPoint->y));
               *lpPoint = POINT{p.x(), p.y()};
               return true;
           })
            ? TRUE
            : FALSE;
}

WINBASEAPI BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint)
{
    if (!lpPoint)
        return FALSE;
    return onGui([&] {
               QWidget *w = findWidget(hWnd);
               if (!w)
                   return false;
               const QPoint p = w->mapFromGlobal(QPoint(lpPoint->x, lpPoint->y));
               *lpPoint = POINT{p.x(), p.y()};
               return true;
           })
            ? TRUE
            : FALSE;
}

WINBASEAPI BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom)
{
    if (!lprc)
        return FALSE;
    *lprc = RECT{xLeft, yTop, xRight, yBottom};
    return TRUE;
}

WINBASEAPI BOOL SetRectEmpty(LPRECT lprc)
{
    return SetRect(lprc, 0, 0, 0, 0);
}

WINBASEAPI BOOL IsRectEmpty(const RECT *lprc)
{
    return !lprc || lprc->right <= lprc->left || lprc->bottom <= lprc->top;
}
