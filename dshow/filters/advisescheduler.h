/*
 * The advise requests of a reference clock (AdviseTime, AdvisePeriodic,
 * Unadvise), served by one thread per clock that is started on the first
 * request and signals each request's event with SetEvent when the clock
 * reaches its time. The system clock and the audio renderer's clock share
 * it; each gives its own time source.
 *
 * A clock whose time does not follow the machine's (the audio renderer's
 * follows the sound) gives a poll interval: the thread then looks at the
 * clock at least that often, since sleeping until a due time measured on
 * the machine's clock could oversleep it.
 *
 * Thread: any. Events are signalled under the scheduler's lock, so once
 * unadvise() has returned no later signal of that request follows.
 */
#ifndef KXDS_FILTERS_ADVISESCHEDULER_H
#define KXDS_FILTERS_ADVISESCHEDULER_H

#include <strmif.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace kxds {

class AdviseScheduler
{
public:
    /* `now` answers the clock's current time; it is called on the advise
     * thread without the scheduler's lock held. A zero `poll` sleeps until
     * the earliest due time. */
    explicit AdviseScheduler(std::function<REFERENCE_TIME()> now,
                             std::chrono::nanoseconds poll = std::chrono::nanoseconds::zero());
    /* Signals the event of every advise still pending (its waiter must not
     * wait for a clock that is gone; a pending call back is dropped), then
     * stops and joins the advise thread; no event is signalled afterwards. */
    ~AdviseScheduler();

    AdviseScheduler(const AdviseScheduler &) = delete;
    AdviseScheduler &operator=(const AdviseScheduler &) = delete;

    /* The IReferenceClock calls, with their argument checks. */
    HRESULT adviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event, DWORD_PTR *cookie);
    HRESULT advisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore, DWORD_PTR *cookie);
    HRESULT unadvise(DWORD_PTR cookie);
    /* One-shot: calls `fire` on the advise thread once the clock reaches
     * `due` (at once when it has already). `fire` runs under the
     * scheduler's lock, like SetEvent for the other requests, so it may
     * only take locks that are never held while calling the scheduler
     * (leaf locks) and must not call the scheduler. */
    HRESULT adviseCallback(REFERENCE_TIME due, std::function<void()> fire, DWORD_PTR *cookie);

private:
    struct Advise {
        REFERENCE_TIME due;
        REFERENCE_TIME period; // 0: one-shot
        DWORD_PTR event;
        std::function<void()> fire; // set: called instead of signalling `event`
    };

    HRESULT add(REFERENCE_TIME due, REFERENCE_TIME period, DWORD_PTR event, DWORD_PTR *cookie,
                std::function<void()> fire = {});
    void run();

    const std::function<REFERENCE_TIME()> m_now;
    const std::chrono::nanoseconds m_poll;
    std::mutex m_lock;
    std::condition_variable m_wake;
    // guarded by m_lock:
    std::map<DWORD_PTR, Advise> m_advises;
    DWORD_PTR m_nextCookie = 0;
    bool m_quit = false;
    std::thread m_thread; // started under m_lock, joined by the destructor
};

} // namespace kxds

#endif
