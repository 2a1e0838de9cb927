#include "advisescheduler.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace kxds {

namespace {
constexpr REFERENCE_TIME kMaxSleep = 10000000; // 1 s in 100 ns units
} // namespace

AdviseScheduler::AdviseScheduler(std::function<REFERENCE_TIME()> now, std::chrono::nanoseconds poll)
    : m_now(std::move(now))
    , m_poll(poll)
{
}

AdviseScheduler::~AdviseScheduler()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_quit = true;
        // A thread still waiting on one of these events would otherwise
        // wait for a time this clock can no longer report: wake it, as if
        // the time had come. The waiter sees a clock that is gone (or a
        // graph that stopped) and acts on that.
        // A call back has no waiter: its owner goes with the scheduler.
        for (const auto &a : m_advises)
            if (!a.second.fire)
                SetEvent(reinterpret_cast<HANDLE>(a.second.event));
        m_advises.clear();
        m_wake.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

HRESULT AdviseScheduler::adviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event, DWORD_PTR *cookie)
{
    if (!cookie)
        return E_POINTER;
    if (!event || stream < 0 || base + stream <= 0)
        return E_INVALIDARG;
    return add(base + stream, 0, event, cookie);
}

HRESULT AdviseScheduler::advisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                        DWORD_PTR *cookie)
{
    if (!cookie)
        return E_POINTER;
    if (!semaphore || start <= 0 || period <= 0)
        return E_INVALIDARG;
    return add(start, period, semaphore, cookie);
}

HRESULT AdviseScheduler::unadvise(DWORD_PTR cookie)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_advises.erase(cookie) ? S_OK : S_FALSE;
}

HRESULT AdviseScheduler::adviseCallback(REFERENCE_TIME due, std::function<void()> fire, DWORD_PTR *cookie)
{
    if (!cookie)
        return E_POINTER;
    if (!fire)
        return E_INVALIDARG;
    return add(due, 0, 0, cookie, std::move(fire));
}

HRESULT AdviseScheduler::add(REFERENCE_TIME due, REFERENCE_TIME period, DWORD_PTR event, DWORD_PTR *cookie,
                             std::function<void()> fire)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const DWORD_PTR id = ++m_nextCookie;
    m_advises[id] = Advise{due, period, event, std::move(fire)};
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_wake.notify_all();
    *cookie = id;
    return S_OK;
}

// Sleeps until the earliest due time (or the poll interval), fires what is
// due. The clock is read without the lock: a clock's GetTime may take locks
// of its own.
void AdviseScheduler::run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_quit) {
        if (m_advises.empty()) {
            m_wake.wait(lock);
            continue;
        }
        lock.unlock();
        const REFERENCE_TIME now = m_now();
        lock.lock();
        REFERENCE_TIME next = INT64_MAX;
        for (auto it = m_advises.begin(); it != m_advises.end();) {
            Advise &a = it->second;
            if (a.due <= now) {
                if (a.fire)
                    a.fire();
                else
                    SetEvent(reinterpret_cast<HANDLE>(a.event));
                if (a.period == 0) {
                    it = m_advises.erase(it);
                    continue;
                }
                // Skip missed periods rather than firing a burst.
                a.due += ((now - a.due) / a.period + 1) * a.period;
            }
            next = std::min(next, a.due);
            ++it;
        }
        if (next == INT64_MAX)
            continue; // all fired: wait for the next request above
        // At most kMaxSleep at a time: a due time far ahead (a corrupt time
        // stamp) would overflow the conversion to the machine's clock and
        // turn the sleep into a spin.
        const REFERENCE_TIME ahead = std::min<REFERENCE_TIME>(next - now, kMaxSleep);
        auto wait = std::chrono::nanoseconds(ahead * 100);
        if (m_poll.count() > 0)
            wait = std::min(wait, m_poll);
        m_wake.wait_for(lock, wait);
    }
}

} // namespace kxds
