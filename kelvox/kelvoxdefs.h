#ifndef KELVOX_KELVOXDEFS_H
#define KELVOX_KELVOXDEFS_H

/*
 * Private-part plumbing of the public classes: every class keeps its data
 * in a *Private object reached through k_ptr (with the back pointer q_ptr).
 * K_D / K_Q give typed access inside member functions.
 */

#define K_DECLARE_PRIVATE(Class)                                                                   \
    inline Class##Private *k_func() { return reinterpret_cast<Class##Private *>(k_ptr); }         \
    inline const Class##Private *k_func() const                                                    \
    {                                                                                              \
        return reinterpret_cast<const Class##Private *>(k_ptr);                                    \
    }                                                                                              \
    friend class Class##Private;

#define K_DECLARE_PUBLIC(Class)                                                                    \
    inline Class *q_func() { return static_cast<Class *>(q_ptr); }                                 \
    inline const Class *q_func() const { return static_cast<const Class *>(q_ptr); }               \
    friend class Class;

#define K_D(Class) Class##Private *const d = k_func()
#define K_Q(Class) Class *const q = q_func()

#endif
