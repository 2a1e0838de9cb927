/*
 * Scoped lockers for the toolkit's QReadWriteLocks.
 *
 * Qt's QReadWriteLock synchronises inside libQt6Core, which a
 * ThreadSanitizer build does not instrument, so TSan cannot see that a
 * write under the lock happens before a later read under it, and reports
 * every such pair as a race. These lockers behave as QReadLocker and
 * QWriteLocker and, in a TSan build, tell TSan about the lock's acquire and
 * release, so that the toolkit's real races stay visible.
 */
#ifndef KELVOX_DS9_LOCKS_P_H
#define KELVOX_DS9_LOCKS_P_H

#include <QtCore/QReadWriteLock>

#if defined(__SANITIZE_THREAD__)
#define KELVOX_DS9_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVOX_DS9_TSAN 1
#endif
#endif

#ifdef KELVOX_DS9_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace Kelvox
{
namespace DS9
{

class ReadLocker
{
public:
    explicit ReadLocker(QReadWriteLock *lock) : m_lock(lock)
    {
        m_lock->lockForRead();
#ifdef KELVOX_DS9_TSAN
        __tsan_acquire(m_lock);
#endif
    }
    ~ReadLocker()
    {
#ifdef KELVOX_DS9_TSAN
        __tsan_release(m_lock);
#endif
        m_lock->unlock();
    }
    ReadLocker(const ReadLocker &) = delete;
    ReadLocker &operator=(const ReadLocker &) = delete;

private:
    QReadWriteLock *m_lock;
};

class WriteLocker
{
public:
    explicit WriteLocker(QReadWriteLock *lock) : m_lock(lock)
    {
        m_lock->lockForWrite();
#ifdef KELVOX_DS9_TSAN
        __tsan_acquire(m_lock);
#endif
    }
    ~WriteLocker()
    {
#ifdef KELVOX_DS9_TSAN
        __tsan_release(m_lock);
#endif
        m_lock->unlock();
    }
    WriteLocker(const WriteLocker &) = delete;
    WriteLocker &operator=(const WriteLocker &) = delete;

private:
    QReadWriteLock *m_lock;
};

} // namespace DS9
} // namespace Kelvox

#endif
