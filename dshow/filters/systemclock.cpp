#include "systemclock.h"

#include <windows.h>
#include <vfwmsgs.h>
#include <uuids.h>

#include <QLoggingCategory>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "../com/classtable.h"
#include "base/comref.h"

Q_LOGGING_CATEGORY(lcClock, "kelvox.runtime.clock")

namespace kxds {

REFERENCE_TIME monotonicTime()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

namespace {

class SystemClock final : public IReferenceClock
{
public:
    SystemClock() = default;
    ~SystemClock()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_quit = true;
            m_wake.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IReferenceClock)
            return handOut(static_cast<IReferenceClock *>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    KXDS_IMPLEMENT_REFCOUNT(SystemClock)

    STDMETHODIMP GetTime(REFERENCE_TIME *time) override
    {
        if (!time)
            return E_POINTER;
        REFERENCE_TIME now = monotonicTime();
        std::lock_guard<std::mutex> lock(m_lock);
        // Monotonic and never equal to a previous answer without saying so.
        if (now <= m_last) {
            *time = m_last;
            return S_FALSE;
        }
        m_last = now;
        *time = now;
        return S_OK;
    }
    STDMETHODIMP AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event, DWORD_PTR *cookie) override
    {
        if (!cookie)
            return E_POINTER;
        if (!event || base + stream <= 0 || stream < 0)
            return E_INVALIDARG;
        return add(base + stream, 0, event, cookie);
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                DWORD_PTR *cookie) override
    {
        if (!cookie)
            return E_POINTER;
        if (!semaphore || start <= 0 || period <= 0)
            return E_INVALIDARG;
        return add(start, period, semaphore, cookie);
    }
    STDMETHODIMP Unadvise(DWORD_PTR cookie) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_advises.erase(cookie) ? S_OK : S_FALSE;
    }

private:
    struct Advise {
        REFERENCE_TIME due;
        REFERENCE_TIME period; // 0: one-shot
        DWORD_PTR event;
    };

    HRESULT add(REFERENCE_TIME due, REFERENCE_TIME period, DWORD_PTR event, DWORD_PTR *cookie)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        DWORD_PTR id = ++m_nextCookie;
        m_advises[id] = Advise{due, period, event};
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_wake.notify_all();
        *cookie = id;
        return S_OK;
    }

    // The advise thread: sleeps until the earliest due time, fires what is
    // due. SetEvent is called under m_lock so that an Unadvise that returned
    // guarantees no later signal.
    void run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_quit) {
            REFERENCE_TIME now = monotonicTime();
            REFERENCE_TIME next = INT64_MAX;
            for (auto it = m_advises.begin(); it != m_advises.end();) {
                Advise &a = it->second;
                if (a.due <= now) {
                    SetEvent(reinterpret_cast<HANDLE>(a.event));
                    if (a.period == 0) {
                        it = m_advises.erase(it);
                        continue;
                    }
                    // Skip missed periods rather than firing a burst.
                    REFERENCE_TIME missed = (now - a.due) / a.period + 1;
                    a.due += missed * a.period;
                }
                if (a.due < next)
                    next = a.due;
                ++it;
            }
            if (next == INT64_MAX)
                m_wake.wait(lock);
            else
                m_wake.wait_for(lock, std::chrono::nanoseconds((next - now) * 100));
        }
    }

    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;
    std::condition_variable m_wake;
    // guarded by m_lock:
    REFERENCE_TIME m_last = 0;
    bool m_quit = false;
    DWORD_PTR m_nextCookie = 0;
    std::map<DWORD_PTR, Advise> m_advises;
    std::thread m_thread; // started under m_lock, joined by the destructor
};

HRESULT createInstance(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    auto *c = new SystemClock;
    HRESULT hr = c->QueryInterface(riid, ppv);
    c->Release();
    return hr;
}

} // namespace

HRESULT createSystemClock(IReferenceClock **clock)
{
    return createInstance(IID_IReferenceClock, reinterpret_cast<void **>(clock));
}

} // namespace kxds

KXDS_REGISTER_CLASS(CLSID_SystemClock, "System clock", kxds::createInstance);
