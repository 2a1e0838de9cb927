// Window messages and window queries over Qt widgets, and message-only
// windows.
//
// A widget's HWND is its winId(). Widgets live on the GUI thread, and
// QWidget::find is not thread-safe, so a message posted from another
// thread is first queued to the application object (GUI thread), which
// finds the widget and calls its nativeEvent there; the widget is found at
// delivery time, so a widget destroyed meanwhile simply gets nothing.
//
// nativeEvent is protected; it is reached through a member pointer taken
// in a derived helper (standard C++, no private Qt headers), and the
// virtual call lands in the widget's own override.
//
// A message-only window is a record in a table of our own: its class's
// window procedure and the thread that created it. Its HWND carries a tag
// in the top bits that neither a window system id nor a user-space address
// has, so the two kinds never meet. A message for it is queued to a
// QObject of the owning thread (one per thread, the thread's dispatcher)
// and the window is looked up again at delivery, on that thread: the only
// thread that may destroy it, so a window found there stays alive for the
// whole call of its procedure, and a window destroyed meanwhile gets
// nothing.
#include <windows.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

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

// How long another thread waits for the GUI thread to run a call for it.
// A GUI thread that is busy for longer (blocked, or with its event loop
// gone at the end of the program) must not hold a streaming thread or a
// teardown for ever.
constexpr std::chrono::seconds kGuiCallBound{5};

// A call that another thread asked the GUI thread to run. It refers to the
// asking thread's stack, so it runs only while the asker waits: a call the
// asker withdrew (the bound passed before the GUI thread came to it) is
// never run, and one that began is waited for to its end.
struct GuiCall
{
    enum State { Queued, Running, Done, Withdrawn };
    std::mutex lock;
    std::condition_variable changed;
    State state = Queued; // guarded by lock
    bool result = false;  // guarded by lock
};

// Runs `fn` on the GUI thread. Returns what `fn` returned, or nothing when
// it could not run: the GUI thread did not come to it within the bound
// (last error ERROR_TIMEOUT; also when the application went with the call
// still queued) or there is no application (ERROR_INVALID_WINDOW_HANDLE).
// Thread: any; on the GUI thread it runs at once.
template<class Fn>
std::optional<bool> onGui(Fn fn)
{
    if (onGuiThread())
        return fn();
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return std::nullopt;
    }
    auto call = std::make_shared<GuiCall>();
    QMetaObject::invokeMethod(
            app,
            [call, &fn] {
                GuiCall &c = *call;
                {
                    std::lock_guard<std::mutex> locker(c.lock);
                    if (c.state != GuiCall::Queued)
                        return; // withdrawn: `fn` is gone
                    c.state = GuiCall::Running;
                }
                const bool result = fn();
                std::lock_guard<std::mutex> locker(c.lock);
                c.result = result;
                c.state = GuiCall::Done;
                c.changed.notify_all();
            },
            Qt::QueuedConnection);
    std::unique_lock<std::mutex> locker(call->lock);
    const auto done = [&] { return call->state == GuiCall::Done; };
    if (!call->changed.wait_for(locker, kGuiCallBound, done)) {
        if (call->state == GuiCall::Queued) {
            call->state = GuiCall::Withdrawn;
            locker.unlock();
            qCWarning(lcWin32, "the GUI thread did not run a window call within %lld s; given up",
                      static_cast<long long>(kGuiCallBound.count()));
            SetLastError(ERROR_TIMEOUT);
            return std::nullopt;
        }
        // It began: it uses this stack, so it is waited for (it is the
        // GUI thread's own call, short unless a window's handler blocks).
        call->changed.wait(locker, done);
    }
    return call->result;
}

// ---- message-only windows --------------------------------------------------

constexpr quintptr kMessageWindowTag = quintptr(0x4d57) << (sizeof(quintptr) * 8 - 16);
constexpr quintptr kMessageWindowTagMask = quintptr(0xffff) << (sizeof(quintptr) * 8 - 16);

bool isMessageWindowHandle(HWND hWnd)
{
    return hWnd != HWND_MESSAGE && (reinterpret_cast<quintptr>(hWnd) & kMessageWindowTagMask) == kMessageWindowTag;
}

struct WindowClass
{
    QString name; // folded to lower case
    HINSTANCE instance;
    ATOM atom;
    WNDPROC proc;
    int windows; // message-only windows of this class that exist
};

// What a thread that sent a message waits for.
struct SendCall
{
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;  // guarded by lock
    bool delivered = false; // guarded by lock
    LRESULT result = 0;     // guarded by lock

    void finish(bool wasDelivered, LRESULT r)
    {
        std::lock_guard<std::mutex> locker(lock);
        finished = true;
        delivered = wasDelivered;
        result = r;
        done.notify_all();
    }
};

// A message on its way to a message-only window.
struct Pending
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::shared_ptr<SendCall> send; // null for a posted message
};

class Dispatcher;

struct MessageWindow
{
    WNDPROC proc;
    ATOM atom;              // its class
    QThread *owner;         // the thread that created it, the only one that destroys it
    Dispatcher *dispatcher; // the owner's; the window goes before it does
    bool destroying = false; // WM_DESTROY was sent
};

struct MessageWindows
{
    QMutex lock;
    QList<WindowClass> classes;             // guarded by lock
    QHash<quintptr, MessageWindow> windows; // guarded by lock
    quintptr nextWindow = 1;                // guarded by lock
    ATOM nextAtom = 0xC000;                 // guarded by lock (the platform's range of class atoms)
};

MessageWindows &messageWindows()
{
    static MessageWindows table;
    return table;
}

// The QObject of one thread that its message-only windows receive
// through. The messages themselves wait in `pending`, in the order
// posted; each one posts a bare event that makes the owning thread take
// the first. The message is written and read under the table's lock only:
// the event queue's own lock, inside Qt, orders the two as well, but the
// thread sanitizer cannot see it.
class Dispatcher : public QObject
{
public:
    QList<Pending> pending; // guarded by messageWindows().lock

protected:
    void customEvent(QEvent *) override;
};

void Dispatcher::customEvent(QEvent *)
{
    Pending p{};
    WNDPROC proc = nullptr;
    {
        MessageWindows &table = messageWindows();
        QMutexLocker locker(&table.lock);
        if (pending.isEmpty())
            return;
        p = pending.takeFirst();
        const auto it = table.windows.constFind(reinterpret_cast<quintptr>(p.hwnd));
        if (it != table.windows.constEnd())
            proc = it->proc;
    }
    // Unlocked: the procedure may post, send, create or destroy windows.
    // The window cannot go meanwhile: only this thread destroys it.
    LRESULT result = 0;
    if (proc)
        result = proc(p.hwnd, p.message, p.wParam, p.lParam);
    else
        qCDebug(lcWin32, "window %p is gone; message 0x%x dropped", static_cast<void *>(p.hwnd), p.message);
    if (p.send)
        p.send->finish(proc != nullptr, result);
}

// Its thread's dispatcher, made on first use. It lives until the thread
// ends; then the thread's windows go (as on the platform, without
// WM_DESTROY: the thread can run no more code) and the senders that still
// wait are released, under the table's lock, so that no other thread
// queues to it afterwards.
struct ThreadDispatcher
{
    Dispatcher *object = nullptr;
    ~ThreadDispatcher()
    {
        if (!object)
            return;
        QList<Pending> dropped;
        {
            MessageWindows &table = messageWindows();
            QMutexLocker locker(&table.lock);
            for (auto it = table.windows.begin(); it != table.windows.end();) {
                if (it->dispatcher != object) {
                    ++it;
                    continue;
                }
                for (WindowClass &c : table.classes) {
                    if (c.atom == it->atom)
                        --c.windows;
                }
                it = table.windows.erase(it);
            }
            dropped.swap(object->pending);
        }
        for (const Pending &p : std::as_const(dropped)) {
            if (p.send)
                p.send->finish(false, 0);
        }
        delete object;
    }
};

Dispatcher *threadDispatcher()
{
    static thread_local ThreadDispatcher dispatcher;
    if (!dispatcher.object)
        dispatcher.object = new Dispatcher;
    return dispatcher.object;
}

// Finds a class by name or MAKEINTATOM. Called with table.lock held.
int findClass(const MessageWindows &table, LPCWSTR name, HINSTANCE instance, bool anyInstance)
{
    const quintptr value = reinterpret_cast<quintptr>(name);
    const bool byAtom = value != 0 && value < 0x10000;
    const QString folded = byAtom || !name ? QString() : QString::fromUtf16(name).toLower();
    for (int i = 0; i < table.classes.size(); ++i) {
        const WindowClass &c = table.classes[i];
        if (!anyInstance && c.instance != instance)
            continue;
        if (byAtom ? c.atom == ATOM(value) : c.name == folded)
            return i;
    }
    return -1;
}

// Queues a message for the owning thread of `p.hwnd`. Returns false when
// there is no such window.
bool queueToMessageWindow(Pending p)
{
    MessageWindows &table = messageWindows();
    QMutexLocker locker(&table.lock);
    const auto it = table.windows.constFind(reinterpret_cast<quintptr>(p.hwnd));
    if (it == table.windows.constEnd())
        return false;
    // Under the lock: the dispatcher cannot go meanwhile, and the order of
    // `pending` is the order of the posts.
    it->dispatcher->pending.append(std::move(p));
    QCoreApplication::postEvent(it->dispatcher, new QEvent(QEvent::User));
    return true;
}

// The procedure of a window of the calling thread; null for any other.
WNDPROC procOfThisThread(HWND hWnd)
{
    MessageWindows &table = messageWindows();
    QMutexLocker locker(&table.lock);
    const auto it = table.windows.constFind(reinterpret_cast<quintptr>(hWnd));
    return it != table.windows.constEnd() && it->owner == QThread::currentThread() ? it->proc : nullptr;
}

LRESULT sendToMessageWindow(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (WNDPROC proc = procOfThisThread(hWnd))
        return proc(hWnd, msg, wParam, lParam);
    auto call = std::make_shared<SendCall>();
    if (!queueToMessageWindow(Pending{hWnd, msg, wParam, lParam, call})) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Released when the owning thread has handled the message, or has
    // dropped it because the window went first, or when the thread ended.
    std::unique_lock<std::mutex> locker(call->lock);
    call->done.wait(locker, [&] { return call->finished; });
    if (!call->delivered) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return call->result;
}

} // namespace

WINBASEAPI ATOM RegisterClassW(const WNDCLASSW *lpWndClass)
{
    if (!lpWndClass || !lpWndClass->lpfnWndProc || !lpWndClass->lpszClassName
        || reinterpret_cast<quintptr>(lpWndClass->lpszClassName) < 0x10000 || !*lpWndClass->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    MessageWindows &table = messageWindows();
    QMutexLocker locker(&table.lock);
    if (findClass(table, lpWndClass->lpszClassName, lpWndClass->hInstance, false) >= 0) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    if (table.nextAtom == 0) { // every atom handed out
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const ATOM atom = table.nextAtom++;
    table.classes.append(WindowClass{QString::fromUtf16(lpWndClass->lpszClassName).toLower(), lpWndClass->hInstance,
                                     atom, lpWndClass->lpfnWndProc, 0});
    return atom;
}

WINBASEAPI BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance)
{
    MessageWindows &table = messageWindows();
    QMutexLocker locker(&table.lock);
    const int i = lpClassName ? findClass(table, lpClassName, hInstance, false) : -1;
    if (i < 0) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (table.classes[i].windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    table.classes.removeAt(i);
    return TRUE;
}

WINBASEAPI HWND CreateWindowExW(DWORD, LPCWSTR lpClassName, LPCWSTR, DWORD, int, int, int, int, HWND hWndParent,
                                HMENU, HINSTANCE hInstance, LPVOID)
{
    if (hWndParent != HWND_MESSAGE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    Dispatcher *dispatcher = threadDispatcher();
    MessageWindows &table = messageWindows();
    QMutexLocker locker(&table.lock);
    // The platform also finds a class registered by another module when
    // none of the caller's has the name.
    int i = lpClassName ? findClass(table, lpClassName, hInstance, false) : -1;
    if (i < 0 && lpClassName)
        i = findClass(table, lpClassName, hInstance, true);
    if (i < 0) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    WindowClass &c = table.classes[i];
    ++c.windows;
    const quintptr value = kMessageWindowTag | table.nextWindow++;
    table.windows.insert(value, MessageWindow{c.proc, c.atom, QThread::currentThread(), dispatcher});
    return reinterpret_cast<HWND>(value);
}

WINBASEAPI BOOL DestroyWindow(HWND hWnd)
{
    MessageWindows &table = messageWindows();
    bool sendDestroy = false;
    {
        QMutexLocker locker(&table.lock);
        const auto it = table.windows.constFind(reinterpret_cast<quintptr>(hWnd));
        if (!isMessageWindowHandle(hWnd) || it == table.windows.constEnd()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (it->owner != QThread::currentThread()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        sendDestroy = !it->destroying;
        table.windows[reinterpret_cast<quintptr>(hWnd)].destroying = true;
    }
    // Its last message, while it still exists (the platform's order); once
    // only, when the procedure destroys the window from WM_DESTROY itself.
    if (sendDestroy) {
        if (WNDPROC proc = procOfThisThread(hWnd))
            proc(hWnd, WM_DESTROY, 0, 0);
    }
    QMutexLocker locker(&table.lock);
    const auto it = table.windows.find(reinterpret_cast<quintptr>(hWnd));
    if (it == table.windows.end())
        return TRUE; // the procedure destroyed it itself
    for (WindowClass &c : table.classes) {
        if (c.atom == it->atom)
            --c.windows;
    }
    // Messages still queued find no window at delivery and are dropped.
    table.windows.erase(it);
    return TRUE;
}

WINBASEAPI LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

WINBASEAPI BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (isMessageWindowHandle(hWnd)) {
        const bool queued = queueToMessageWindow(Pending{hWnd, Msg, wParam, lParam, nullptr});
        if (!queued)
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return queued ? TRUE : FALSE;
    }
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
    if (isMessageWindowHandle(hWnd))
        return sendToMessageWindow(hWnd, Msg, wParam, lParam);
    LRESULT result = 0;
    const std::optional<bool> delivered = onGui([&] { return deliver(hWnd, Msg, wParam, lParam, &result); });
    if (!delivered)
        return 0; // not run; the last error says why
    if (!*delivered)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return result;
}

WINBASEAPI BOOL IsWindow(HWND hWnd)
{
    if (isMessageWindowHandle(hWnd)) {
        MessageWindows &table = messageWindows();
        QMutexLocker locker(&table.lock);
        return table.windows.contains(reinterpret_cast<quintptr>(hWnd)) ? TRUE : FALSE;
    }
    return onGui([&] { return findWidget(hWnd) != nullptr; }).value_or(false) ? TRUE : FALSE;
}

WINBASEAPI BOOL IsWindowVisible(HWND hWnd)
{
    return onGui([&] {
               QWidget *w = findWidget(hWnd);
               return w && w->isVisible();
           }).value_or(false)
            ? TRUE
            : FALSE;
}

WINBASEAPI BOOL GetClientRect(HWND hWnd, LPRECT lpRect)
{
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::optional<bool> ok = onGui([&] {
        QWidget *w = findWidget(hWnd);
        if (!w)
            return false;
        *lpRect = RECT{0, 0, LONG(w->width()), LONG(w->height())};
        return true;
    });
    if (!ok)
        return FALSE; // not run; the last error says why
    if (!*ok)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return *ok ? TRUE : FALSE;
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
           }).value_or(false)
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
           }).value_or(false)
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
           }).value_or(false)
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
