// The handle table, events and waits, the last error, and time.
//
// All events share one lock and one condition variable: a wait on several
// events (any or all) then checks them together without a lock order, and
// the plug-in only ever has a handful of events, so there is no contention
// worth a finer scheme.
#include "handles.h"

#include <QLoggingCategory>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <time.h>

Q_LOGGING_CATEGORY(lcWin32, "kelvox.runtime.win32", QtWarningMsg)

namespace kxds {

namespace {

struct HandleTable
{
    std::mutex lock;
    std::unordered_map<HANDLE, std::shared_ptr<HandleObject>> objects; // guarded by lock
    uintptr_t next = 0x1000;                                           // guarded by lock
};

HandleTable &handles()
{
    static HandleTable t;
    return t;
}

std::mutex g_eventLock;
std::condition_variable g_eventChanged; // notified under g_eventLock on every SetEvent

class Event final : public HandleObject
{
public:
    Event(bool manual, bool signalled)
        : HandleObject(HandleKind::Event)
        , manualReset(manual)
        , state(signalled)
    {
    }
    const bool manualReset;
    bool state; // guarded by g_eventLock
    // Its handle was closed: nobody can signal it any more. Guarded by
    // g_eventLock.
    bool closed = false;
};

thread_local DWORD t_lastError = ERROR_SUCCESS;

} // namespace

HANDLE registerHandle(std::shared_ptr<HandleObject> obj)
{
    HandleTable &t = handles();
    std::lock_guard<std::mutex> g(t.lock);
    // Handle values are small counters, never reused, multiples of 4 as on
    // the platform: a stale handle can never name a newer object.
    t.next += 4;
    HANDLE h = reinterpret_cast<HANDLE>(t.next);
    t.objects.emplace(h, std::move(obj));
    return h;
}

std::shared_ptr<HandleObject> lookupHandle(HANDLE h)
{
    HandleTable &t = handles();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find(h);
    if (it == t.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

} // namespace kxds

using namespace kxds;

WINBASEAPI DWORD GetLastError(void)
{
    return t_lastError;
}

WINBASEAPI void SetLastError(DWORD dwErrCode)
{
    t_lastError = dwErrCode;
}

WINBASEAPI BOOL CloseHandle(HANDLE hObject)
{
    std::shared_ptr<HandleObject> dropped; // destroyed outside the table lock
    {
        HandleTable &t = handles();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.objects.find(hObject);
        if (it == t.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        dropped = std::move(it->second);
        t.objects.erase(it);
    }
    if (dropped->kind() == HandleKind::Event) {
        // A thread still waiting on the event would wait for ever, since no
        // handle is left to signal it: its wait ends with WAIT_FAILED.
        std::lock_guard<std::mutex> g(g_eventLock);
        static_cast<Event *>(dropped.get())->closed = true;
        g_eventChanged.notify_all();
    }
    return TRUE;
}

WINBASEAPI HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName)
{
    if (lpName && *lpName) {
        SetLastError(ERROR_NOT_SUPPORTED); // no named objects: one process only
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return registerHandle(std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE));
}

WINBASEAPI HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL bManualReset, BOOL bInitialState,
                               LPCSTR lpName)
{
    if (lpName && *lpName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return CreateEventW(attributes, bManualReset, bInitialState, nullptr);
}

WINBASEAPI BOOL SetEvent(HANDLE hEvent)
{
    auto e = lookupHandleAs<Event>(hEvent, HandleKind::Event);
    if (!e)
        return FALSE;
    std::lock_guard<std::mutex> g(g_eventLock);
    e->state = true;
    g_eventChanged.notify_all();
    return TRUE;
}

WINBASEAPI BOOL ResetEvent(HANDLE hEvent)
{
    auto e = lookupHandleAs<Event>(hEvent, HandleKind::Event);
    if (!e)
        return FALSE;
    std::lock_guard<std::mutex> g(g_eventLock);
    e->state = false;
    return TRUE;
}

WINBASEAPI DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Event>> events;
    events.reserve(nCount);
    for (DWORD i = 0; i < nCount; ++i) {
        auto e = lookupHandleAs<Event>(lpHandles[i], HandleKind::Event);
        if (!e)
            return WAIT_FAILED; // ERROR_INVALID_HANDLE is set
        events.push_back(std::move(e));
    }

    // Consumes what satisfied the wait (auto-reset events) and answers. A
    // signalled event still counts after its handle was closed; an
    // unsignalled closed one ends the wait (it can never be signalled).
    auto ready = [&](DWORD *result) {
        if (bWaitAll) {
            for (const auto &e : events) {
                if (!e->state && e->closed) {
                    *result = WAIT_FAILED;
                    return true;
                }
            }
            for (const auto &e : events)
                if (!e->state)
                    return false;
            for (const auto &e : events)
                if (!e->manualReset)
                    e->state = false;
            *result = WAIT_OBJECT_0;
            return true;
        }
        for (DWORD i = 0; i < nCount; ++i) {
            if (events[i]->state) {
                if (!events[i]->manualReset)
                    events[i]->state = false;
                *result = WAIT_OBJECT_0 + i;
                return true;
            }
        }
        for (const auto &e : events) {
            if (e->closed) {
                *result = WAIT_FAILED;
                return true;
            }
        }
        return false;
    };

    DWORD result = WAIT_TIMEOUT;
    std::unique_lock<std::mutex> g(g_eventLock);
    if (dwMilliseconds == INFINITE)
        g_eventChanged.wait(g, [&] { return ready(&result); });
    else if (!g_eventChanged.wait_until(g, std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds),
                                        [&] { return ready(&result); }))
        return WAIT_TIMEOUT;
    if (result == WAIT_FAILED)
        SetLastError(ERROR_INVALID_HANDLE);
    return result;
}

WINBASEAPI DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

WINBASEAPI void Sleep(DWORD dwMilliseconds)
{
    if (dwMilliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

namespace {
uint64_t monotonicNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}
} // namespace

WINBASEAPI ULONGLONG GetTickCount64(void)
{
    return monotonicNanoseconds() / 1000000u;
}

WINBASEAPI DWORD GetTickCount(void)
{
    return DWORD(GetTickCount64()); // wraps after 49.7 days, as on the platform
}

WINBASEAPI DWORD timeGetTime(void)
{
    return GetTickCount();
}

WINBASEAPI BOOL QueryPerformanceCounter(LARGE_INTEGER *lpPerformanceCount)
{
    if (!lpPerformanceCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpPerformanceCount->QuadPart = LONGLONG(monotonicNanoseconds());
    return TRUE;
}

WINBASEAPI BOOL QueryPerformanceFrequency(LARGE_INTEGER *lpFrequency)
{
    if (!lpFrequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpFrequency->QuadPart = 1000000000;
    return TRUE;
}
