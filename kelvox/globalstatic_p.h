#ifndef KELVOX_GLOBALSTATIC_P_H
#define KELVOX_GLOBALSTATIC_P_H

/*
 * Process-wide singletons of the library.
 *
 * KELVOX_GLOBAL_STATIC(Type, name) defines an accessor object `name` whose
 * operator-> (or instance()) yields the single Type, created on first use.
 * Creation is safe against concurrent first use: the object is installed by
 * a compare-and-swap against null, and a thread that lost the race deletes
 * its own object and takes the winner's. The winner registers the clean-up
 * with atexit(), so the object is destroyed at process exit; a singleton
 * that must go earlier (while the rest of Qt still works) passes a set-up
 * statement that also registers `name.cleanUp` as a Qt post routine.
 *
 * Using a singleton after its destruction is a programming error and stops
 * the process with a fatal message naming the definition. Code that can run
 * during shutdown tests `name.isDestroyed()` first and answers neutrally.
 */

#include <QtCore/QAtomicInt>
#include <QtCore/QAtomicPointer>
#include <QtCore/QtGlobal>

#include <cstdlib>

#define KELVOX_GLOBAL_STATIC_WITH_SETUP(TYPE, NAME, SETUP)                                          \
    namespace                                                                                      \
    {                                                                                              \
    struct NAME##_GlobalStatic {                                                                   \
        static inline QBasicAtomicPointer<TYPE> pointer = Q_BASIC_ATOMIC_INITIALIZER(nullptr);     \
        static inline QBasicAtomicInt destroyed = Q_BASIC_ATOMIC_INITIALIZER(0);                   \
        static void cleanUp()                                                                      \
        {                                                                                          \
            destroyed.storeRelease(1);                                                             \
            TYPE *x = pointer.fetchAndStoreOrdered(nullptr);                                       \
            delete x;                                                                              \
        }                                                                                          \
        bool isDestroyed() const { return destroyed.loadAcquire() != 0; }                          \
        bool exists() const { return pointer.loadAcquire() != nullptr; }                           \
        TYPE *instance() const                                                                     \
        {                                                                                          \
            TYPE *p = pointer.loadAcquire();                                                       \
            if (!p) {                                                                              \
                if (isDestroyed())                                                                 \
                    qFatal("Fatal Error: Accessed global static '%s *%s()' after destruction. "    \
                           "Defined at %s:%d",                                                     \
                           #TYPE, #NAME, __FILE__, __LINE__);                                      \
                TYPE *created = new TYPE;                                                          \
                if (pointer.testAndSetOrdered(nullptr, created)) {                                 \
                    p = created;                                                                   \
                    std::atexit(cleanUp);                                                          \
                    SETUP;                                                                         \
                } else {                                                                           \
                    delete created;                                                                \
                    p = pointer.loadAcquire();                                                     \
                }                                                                                  \
            }                                                                                      \
            return p;                                                                              \
        }                                                                                          \
        TYPE *operator->() const { return instance(); }                                            \
        TYPE &operator*() const { return *instance(); }                                            \
    };                                                                                             \
    }                                                                                              \
    static const NAME##_GlobalStatic NAME;

#define KELVOX_GLOBAL_STATIC(TYPE, NAME) KELVOX_GLOBAL_STATIC_WITH_SETUP(TYPE, NAME, (void)0)

#endif
