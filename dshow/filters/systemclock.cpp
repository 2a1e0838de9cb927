/*
 * Turns the machine's steady clock into an IReferenceClock whose GetTime answers never go
 * backwards. monotonicTime supplies raw 100 ns ticks both to GetTime, which passes them through
 * m_last, and to the scheduler, which serves the three advise calls. Clients get the object from
 * createSystemClock or from the class registration at the end, and both lead to createInstance.
 */
#include "systemclock.h"

#include <windows.h>
#include <vfwmsgs.h>
#include <uuids.h>

#include <QLoggingCategory>

#include <atomic>
#include <chrono>
#include <mutex>

#include "../com/classtable.h"
#include "advisescheduler.h"
#include "base/comref.h"

Q_LOGGING_CATEGORY(lcClock, "kelvox.runtime.clock", QtWarningMsg)

namespace kxds {

REFERENCE_TIME monotonicTime()
{
    using namespace std::chrono;
    // Whole 100 ns units, with the rest cut off: 1,234,567 ns gives 12,345.
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

namespace {

class SystemClock final : public IReferenceClock
{
public:
    SystemClock() = default;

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
        // The time was read before the lock, so threads can arrive out of order: if one has stored
        // 1001, a thread that read 1000 gets 1001 with S_FALSE.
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
        return m_advise.adviseTime(base, stream, event, cookie);
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                DWORD_PTR *cookie) override
    {
        return m_advise.advisePeriodic(start, period, semaphore, cookie);
    }
    STDMETHODIMP Unadvise(DWORD_PTR cookie) override { return m_advise.unadvise(cookie); }

private:
    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;
    REFERENCE_TIME m_last = 0; // guarded by m_lock
    // The machine's clock needs no polling: the thread sleeps until a due time.
    AdviseScheduler m_advise{monotonicTime};
};

HRESULT createInstance(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    // The object starts with one reference. Release gives it up after QueryInterface, so only the
    // caller's reference remains, or none when riid is refused.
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
