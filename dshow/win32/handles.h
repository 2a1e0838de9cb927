/*
 * Kernel-style handles: every HANDLE the runtime hands out is a
 * HandleObject with a kind tag, kept in one table, so CloseHandle works on
 * every kind and a stale or foreign value is refused (FALSE,
 * ERROR_INVALID_HANDLE) instead of crashing.
 *
 * An object stays alive while a thread uses it (a wait, a read), even if
 * another thread closes its handle meanwhile. A wait on an event whose
 * last handle is closed ends with WAIT_FAILED (ERROR_INVALID_HANDLE)
 * unless the event is signalled: no one could signal it any more, and a
 * wait must end when what it waits on is torn down.
 * Thread: all functions are safe from any thread.
 */
#ifndef KXDS_WIN32_HANDLES_H
#define KXDS_WIN32_HANDLES_H

#include <windows.h>

#include <memory>

namespace kxds {

enum class HandleKind { Event, File, CdDrive };

class HandleObject
{
public:
    explicit HandleObject(HandleKind kind)
        : m_kind(kind)
    {
    }
    virtual ~HandleObject() = default;
    HandleKind kind() const { return m_kind; }

private:
    const HandleKind m_kind;
};

/* Enters obj in the table; returns its handle (never null, never
 * INVALID_HANDLE_VALUE). */
HANDLE registerHandle(std::shared_ptr<HandleObject> obj);
/* The live object behind h, or null (last error ERROR_INVALID_HANDLE)
 * when h is not a live handle of that kind. */
std::shared_ptr<HandleObject> lookupHandle(HANDLE h);
template<class T>
std::shared_ptr<T> lookupHandleAs(HANDLE h, HandleKind kind)
{
    std::shared_ptr<HandleObject> o = lookupHandle(h);
    if (!o || o->kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(o);
}

} // namespace kxds

#endif
