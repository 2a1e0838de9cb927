/*
 * One connection to a sound server: a PulseAudio threaded main loop and its
 * context.
 *
 * Every object of the client library (context, streams, operations) is used
 * with the main loop's lock held; PulseLock takes it for a scope. Callbacks
 * of the library run on the main loop's thread with the lock already held;
 * the engine's callbacks only record what happened and signal the loop, so
 * whoever waits under the lock wakes up and reads the result.
 *
 * Nothing here waits without a bound: a server that does not answer, or one
 * that goes away, ends every wait with a failure after its time-out. That is
 * why waits use waitUntil() (a timer event of the loop wakes the waiter at
 * the deadline) instead of pa_threaded_mainloop_wait() alone.
 *
 * Connections are shared: connect() hands out the live connection to a
 * server while anybody still holds it, and makes a new one otherwise (a
 * connection that failed is never handed out again). A server that just
 * timed out is not asked again for a short while, so that enumerating
 * devices with a hung server stays fast; one that refused at once is asked
 * again at the next attempt, so a restarted server is found at once.
 */
#ifndef KXDS_AUDIO_PULSECONNECTION_H
#define KXDS_AUDIO_PULSECONNECTION_H

#include "sounderror.h"

#include <pulse/pulseaudio.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kxds::audio {

// Scoped lock of a threaded main loop. Not for use on the loop's own thread
// (its callbacks already hold the lock).
class PulseLock
{
public:
    explicit PulseLock(pa_threaded_mainloop *loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~PulseLock() { pa_threaded_mainloop_unlock(m_loop); }
    PulseLock(const PulseLock &) = delete;
    PulseLock &operator=(const PulseLock &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

// Owning handles for reference-counted library objects.
struct PaDeleter {
    void operator()(pa_stream *s) const { pa_stream_unref(s); }
    void operator()(pa_operation *o) const { pa_operation_unref(o); }
    void operator()(pa_proplist *p) const { pa_proplist_free(p); }
};
using PaStreamHandle = std::unique_ptr<pa_stream, PaDeleter>;
using PaOperationHandle = std::unique_ptr<pa_operation, PaDeleter>;
using PaPropListHandle = std::unique_ptr<pa_proplist, PaDeleter>;

class PulseConnection
{
public:
    // How long a connection attempt, a stream set-up or a query may take
    // before the server counts as not answering.
    static constexpr int ConnectTimeoutMs = 1500;
    static constexpr int RequestTimeoutMs = 2000;

    // The live connection to `server` (a PulseAudio server address; empty
    // means the one the environment names, PULSE_SERVER or the user's
    // session), connecting when there is none.
    // Returns: the connection, or null with *error set (NoServer) when the
    // server cannot be reached within ConnectTimeoutMs. Never autospawns.
    // Thread: any but the loop thread of a connection. Blocks at most about
    // ConnectTimeoutMs.
    static std::shared_ptr<PulseConnection> connect(const std::string &server, SoundError *error);

    // Thread: never from the loop's own thread (stopping the loop joins it).
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    const std::string &server() const { return m_server; }
    pa_threaded_mainloop *mainloop() const { return m_loop; }
    // Lock held by the caller for every use.
    pa_context *context() const { return m_context; }
    // Lock held. True while the context is ready; false for good once it
    // failed (the server went away).
    bool isReady() const;

    // Lock held (a PulseLock on mainloop()). Waits until pred() is true, the
    // context fails, or timeoutMs pass; pred is evaluated under the lock
    // whenever a callback signals the loop.
    // Returns: pred() at the end.
    bool waitUntil(const std::function<bool()> &pred, int timeoutMs);

    // Lock held. Waits for `op` (taken over, may be null) to finish.
    // Returns: false when it did not finish within timeoutMs or the context
    // failed (the operation is then cancelled).
    bool waitForOperation(pa_operation *op, int timeoutMs = RequestTimeoutMs);

    // Wakes whoever waits in waitUntil(). Lock held (callbacks hold it).
    void signal() { pa_threaded_mainloop_signal(m_loop, 0); }

    // Called on the loop thread, with the lock held, whenever a sink is added,
    // removed or changed, when the default sink changes, and once when the
    // connection fails. The function must not block nor call back into the
    // sound engine; it should only post a notification elsewhere.
    // Returns: an id for removeChangeListener(). Thread: any but the loop's.
    int addChangeListener(std::function<void()> fn);
    void removeChangeListener(int id);

private:
    explicit PulseConnection(std::string server);
    // *timedOut: the server did not answer within ConnectTimeoutMs (rather
    // than refusing at once).
    bool open(SoundError *error, bool *timedOut);
    static void contextStateCallback(pa_context *c, void *self);
    static void subscribeCallback(pa_context *c, pa_subscription_event_type_t t, uint32_t idx, void *self);
    void notifyListeners();

    const std::string m_server;
    pa_threaded_mainloop *m_loop = nullptr; // owned, freed in the destructor
    pa_context *m_context = nullptr;        // owned (one reference)
    // guarded by the loop's lock:
    std::map<int, std::function<void()>> m_listeners;
    int m_nextListenerId = 1;
    bool m_failedNotified = false;
};

} // namespace kxds::audio

#endif
