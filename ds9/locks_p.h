/*
 * The read-write lock of the toolkit's filters and pins, and its scoped
 * lockers.
 *
 * A filter's or pin's fields are read far more often (queries from the
 * graph manager, streaming threads) than written (state changes,
 * connections), so they sit behind a read-write lock: readers share it,
 * every change takes it exclusively. It is the standard library's
 * std::shared_mutex rather than QReadWriteLock, because Qt's lock
 * synchronises inside libQt6Core, where ThreadSanitizer cannot see it: TSan
 * would report every access under the lock as a race and bury the real
 * ones. Not recursive: a thread holding the lock must not take it again.
 */
#ifndef KELVOX_DS9_LOCKS_P_H
#define KELVOX_DS9_LOCKS_P_H

#include <shared_mutex>

namespace Kelvox
{
namespace DS9
{

typedef std::shared_mutex ReadWriteLock;

class ReadLocker
{
public:
    explicit ReadLocker(ReadWriteLock *lock) : m_lock(lock) { m_lock->lock_shared(); }
    ~ReadLocker() { m_lock->unlock_shared(); }
    ReadLocker(const ReadLocker &) = delete;
    ReadLocker &operator=(const ReadLocker &) = delete;

private:
    ReadWriteLock *m_lock;
};

class WriteLocker
{
public:
    explicit WriteLocker(ReadWriteLock *lock) : m_lock(lock) { m_lock->lock(); }
    ~WriteLocker() { m_lock->unlock(); }
    WriteLocker(const WriteLocker &) = delete;
    WriteLocker &operator=(const WriteLocker &) = delete;

private:
    ReadWriteLock *m_lock;
};

} // namespace DS9
} // namespace Kelvox

#endif
