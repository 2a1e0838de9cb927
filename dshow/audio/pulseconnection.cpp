/*
 * Hands out shared connections to sound servers and runs the waits and change notices on them. An
 * attempt goes through a process-wide registry, which either returns a ready connection, refuses
 * for a moment after a time-out, or opens a new one and remembers the outcome. Opening starts the
 * loop thread and then blocks in the same timed wait that later requests use. Library callbacks
 * run on that thread under the loop's lock; they call the listeners where needed and signal, so
 * that a waiter tests its condition again.
 */
#include "pulseconnection.h"

#include <chrono>
#include <mutex>

namespace kxds::audio {

namespace {

// How long a server that did not answer in time (one that hangs) is left
// alone before it is asked again; a machine whose server hangs then
// enumerates its devices at once. A server that refuses at once (no
// socket, nobody listening) costs nothing to ask and is asked every time,
// so a server that comes back is found by the very next attempt.
constexpr auto RetryAfterTimeout = std::chrono::milliseconds(1000);

struct ConnectionRegistry {
    std::mutex lock; // guards both maps; held while connecting (serialises attempts)
    // Weak, so the registry keeps no connection alive: the last outside holder destroys it, and
    // lock() then yields null here.
    std::map<std::string, std::weak_ptr<PulseConnection>> live;
    std::map<std::string, std::chrono::steady_clock::time_point> failedAt;
};

ConnectionRegistry &registry()
{
    static ConnectionRegistry r;
    return r;
}

// Lives on the stack of waitUntil(). The loop thread sets `expired` and the waiter reads it, both
// under the loop's lock.
struct WaitTimer {
    PulseConnection *connection;
    bool expired = false;
};

} // namespace

std::shared_ptr<PulseConnection> PulseConnection::connect(const std::string &server, SoundError *error)
{
    ConnectionRegistry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (auto existing = r.live[server].lock()) {
        bool ready;
        {
            // The scope ends before `existing` can be dropped. If that was the last reference, the
            // destructor stops the loop, which must not happen with its lock held.
            PulseLock lock(existing->mainloop());
            ready = existing->isReady();
        }
        if (ready)
            return existing;
    }
    const auto now = std::chrono::steady_clock::now();
    auto failed = r.failedAt.find(server);
    // The pause counts from the end of the failed attempt: 400 ms after it the caller gets
    // NoServer without waiting, at 1000 ms the server is tried again.
    if (failed != r.failedAt.end() && now - failed->second < RetryAfterTimeout) {
        if (error)
            *error = SoundError::NoServer;
        return {};
    }
    std::shared_ptr<PulseConnection> c(new PulseConnection(server));
    SoundError e = SoundError::None;
    bool timedOut = false;
    // On failure `c` is the sole owner, so its destructor cleans up whatever open() had created by
    // then.
    if (!c->open(&e, &timedOut)) {
        if (timedOut)
            r.failedAt[server] = std::chrono::steady_clock::now();
        else
            r.failedAt.erase(server);
        r.live.erase(server);
        if (error)
            *error = e;
        return {};
    }
    r.failedAt.erase(server);
    r.live[server] = c;
    return c;
}

PulseConnection::PulseConnection(std::string server) : m_server(std::move(server)) {}

bool PulseConnection::open(SoundError *error, bool *timedOut)
{
    *timedOut = false;
    *error = SoundError::NoServer;
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop) {
        *error = SoundError::OutOfMemory;
        return false;
    }
    pa_threaded_mainloop_set_name(m_loop, "kxds-sound");
    PaPropListHandle props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, "Kelvox");
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, "org.kelvox.runtime");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Kelvox", props.get());
    if (!m_context) {
        *error = SoundError::OutOfMemory;
        return false;
    }
    // Set before the loop thread starts, so no lock is needed yet and no state change is missed.
    pa_context_set_state_callback(m_context, &PulseConnection::contextStateCallback, this);
    pa_context_set_subscribe_callback(m_context, &PulseConnection::subscribeCallback, this);
    if (pa_threaded_mainloop_start(m_loop) < 0)
        return false;

    PulseLock lock(m_loop);
    if (pa_context_connect(m_context, m_server.empty() ? nullptr : m_server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
        qCDebug(lcSound) << "no sound server:" << pa_strerror(pa_context_errno(m_context));
        return false;
    }
    const bool ready = waitUntil([this] { return isReady(); }, ConnectTimeoutMs);
    if (!ready) {
        // The wait also ends early when the context dies. A refusal leaves it FAILED and does not
        // count as a time-out; a context still connecting at the deadline does.
        const pa_context_state_t st = pa_context_get_state(m_context);
        *timedOut = st != PA_CONTEXT_FAILED && st != PA_CONTEXT_TERMINATED;
        qCDebug(lcSound) << "sound server did not answer:" << pa_strerror(pa_context_errno(m_context));
        return false;
    }
    pa_operation *op = pa_context_subscribe(
        m_context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER), nullptr,
        nullptr);
    // Drops just this reference; the request itself goes on, and its result is not awaited.
    if (op)
        pa_operation_unref(op);
    qCDebug(lcSound) << "connected to sound server" << pa_context_get_server(m_context);
    *error = SoundError::None;
    return true;
}

PulseConnection::~PulseConnection()
{
    if (m_loop) {
        if (m_context) {
            PulseLock lock(m_loop);
            // Disconnecting changes the context's state, which would otherwise run the callback
            // and the listeners on an object being destroyed.
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        // Must run with the lock released: it joins the loop thread, which may need the lock to
        // finish.
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }
}

bool PulseConnection::isReady() const
{
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

bool PulseConnection::waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    WaitTimer timer{this};
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    struct timeval deadline;
    pa_gettimeofday(&deadline);
    pa_timeval_add(&deadline, pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC);
    pa_time_event *event = api->time_new(
        api, &deadline,
        [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
            auto *t = static_cast<WaitTimer *>(userdata);
            t->expired = true;
            t->connection->signal();
        },
        &timer);
    auto contextDead = [this] {
        const pa_context_state_t s = pa_context_get_state(m_context);
        return s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
    };
    bool done = pred();
    // The lock is held from the test until the wait releases it, so no signal slips in between.
    // After a wake-up pred() runs before `expired` is looked at, so a result that arrives together
    // with the deadline still counts as success.
    while (!done && !timer.expired && !contextDead()) {
        pa_threaded_mainloop_wait(m_loop);
        done = pred();
    }
    // The event points at `timer` on this stack frame, so it has to go before the return.
    api->time_free(event);
    return done;
}

bool PulseConnection::waitForOperation(pa_operation *op, int timeoutMs)
{
    if (!op)
        return false;
    PaOperationHandle handle(op);
    // The state is looked at again only after a signal, so the operation's own callback should
    // call signal(); otherwise the wait may last until the deadline.
    const bool done = waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeoutMs);
    if (!done) {
        // After this the operation's callback no longer runs, so a caller may let its userdata go
        // out of scope.
        pa_operation_cancel(op);
        return false;
    }
    return pa_operation_get_state(op) == PA_OPERATION_DONE;
}

int PulseConnection::addChangeListener(std::function<void()> fn)
{
    PulseLock lock(m_loop);
    const int id = m_nextListenerId++;
    m_listeners.emplace(id, std::move(fn));
    return id;
}

void PulseConnection::removeChangeListener(int id)
{
    // Listeners run under this same lock, so once this returns the removed function is neither
    // running nor called again.
    PulseLock lock(m_loop);
    m_listeners.erase(id);
}

void PulseConnection::notifyListeners()
{
    // A listener that added or removed one here would change the map during the iteration.
    for (auto &entry : m_listeners)
        entry.second();
}

void PulseConnection::contextStateCallback(pa_context *c, void *userdata)
{
    auto *self = static_cast<PulseConnection *>(userdata);
    const pa_context_state_t s = pa_context_get_state(c);
    if ((s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) && !self->m_failedNotified) {
        self->m_failedNotified = true;
        qCDebug(lcSound) << "sound server connection ended:" << pa_strerror(pa_context_errno(c));
        self->notifyListeners();
    }
    // Signals on each state change, not just failure: open() relies on it to notice READY.
    self->signal();
}

void PulseConnection::subscribeCallback(pa_context *, pa_subscription_event_type_t t, uint32_t, void *userdata)
{
    auto *self = static_cast<PulseConnection *>(userdata);
    // One value carries both parts. A removed sink gives SINK and REMOVE, so listeners run; a
    // volume move gives SINK and CHANGE, so they do not.
    const unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A sink "changes" whenever it goes idle or its volume moves; only its
    // coming and going changes the device list. The server changes when the
    // user picks another default.
    const bool relevant = facility == PA_SUBSCRIPTION_EVENT_SERVER
        || (facility == PA_SUBSCRIPTION_EVENT_SINK && type != PA_SUBSCRIPTION_EVENT_CHANGE);
    if (relevant)
        self->notifyListeners();
    self->signal();
}

} // namespace kxds::audio
