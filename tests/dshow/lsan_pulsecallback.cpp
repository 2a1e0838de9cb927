// Checks that the leak checker still sees our own leaks inside the sound
// server's callbacks: a suppression that names a whole library hides every
// allocation with a frame of that library on its stack, including one our
// code makes in a callback the library calls. This program leaks on
// purpose from a context state callback and must be reported (the test
// expects the leak report naming leakInStateCallback and a failing exit).

#include <pulse/pulseaudio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvox_lsan {

// Not inlined, so that it shows as its own frame in the report.
__attribute__((noinline)) void leakInStateCallback(pa_context *context, void *userdata)
{
    auto *done = static_cast<bool *>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED || state == PA_CONTEXT_READY)
        *done = true;
    void *lost = std::malloc(1000);
    std::memset(lost, 0x5a, 1000);
    lost = nullptr; // the only reference is gone
}

} // namespace kelvox_lsan

int main()
{
    pa_mainloop *loop = pa_mainloop_new();
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "kelvox-lsan-check");
    bool done = false;
    pa_context_set_state_callback(context, kelvox_lsan::leakInStateCallback, &done);
    // No server there: the context fails, calling the callback on the way.
    pa_context_connect(context, "unix:/nonexistent/kelvox-lsan-check", PA_CONTEXT_NOAUTOSPAWN, nullptr);
    for (int i = 0; i < 1000 && !done; ++i)
        pa_mainloop_iterate(loop, 1, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    std::printf("callback %s\n", done ? "ran" : "did not run");
    return done ? 0 : 2;
}
