/*
 * Small COM helpers private to the runtime's filters: a reference-holding
 * pointer and an atomic reference count.
 */
#ifndef KXDS_FILTERS_BASE_COMREF_H
#define KXDS_FILTERS_BASE_COMREF_H

#include <unknwn.h>

#include <atomic>
#include <utility>

namespace kxds {

/* Holds one reference on a COM object. Thread: not thread-safe itself. */
template<class T>
class Ref
{
public:
    Ref() = default;
    /* Adopts the caller's reference. */
    static Ref adopt(T *p)
    {
        Ref r;
        r.m_p = p;
        return r;
    }
    /* Takes a reference of its own. */
    explicit Ref(T *p)
        : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    Ref(const Ref &o)
        : Ref(o.m_p)
    {
    }
    Ref(Ref &&o) noexcept
        : m_p(std::exchange(o.m_p, nullptr))
    {
    }
    Ref &operator=(const Ref &o)
    {
        Ref(o).swap(*this);
        return *this;
    }
    Ref &operator=(Ref &&o) noexcept
    {
        Ref(std::move(o)).swap(*this);
        return *this;
    }
    ~Ref()
    {
        if (m_p)
            m_p->Release();
    }
    void swap(Ref &o) noexcept { std::swap(m_p, o.m_p); }
    void reset()
    {
        Ref().swap(*this);
    }
    T *get() const { return m_p; }
    T *operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    /* For out-parameters: releases the held object first. */
    T **out()
    {
        reset();
        return &m_p;
    }
    /* Hands the reference to the caller. */
    T *detach() { return std::exchange(m_p, nullptr); }
    template<class U>
    Ref<U> query(REFIID iid) const
    {
        Ref<U> r;
        if (m_p)
            m_p->QueryInterface(iid, reinterpret_cast<void **>(r.out()));
        return r;
    }

private:
    T *m_p = nullptr;
};

/* QueryInterface helper: writes `p` AddRef'd to *ppv. */
template<class I>
inline HRESULT handOut(I *p, void **ppv)
{
    p->AddRef();
    *ppv = p;
    return S_OK;
}

/* Same object? (IUnknown identity) */
inline bool sameObject(IUnknown *a, IUnknown *b)
{
    if (!a || !b)
        return a == b;
    IUnknown *ua = nullptr, *ub = nullptr;
    a->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&ua));
    b->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&ub));
    bool same = ua == ub;
    if (ua)
        ua->Release();
    if (ub)
        ub->Release();
    return same;
}

} // namespace kxds

/* AddRef/Release over a std::atomic<ULONG> m_refs, deleting at zero.
 * The class needs a virtual destructor (or must be final). */
#define KXDS_IMPLEMENT_REFCOUNT(Class)                                                            \
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }                                    \
    STDMETHODIMP_(ULONG) Release() override                                                        \
    {                                                                                              \
        ULONG n = --m_refs;                                                                        \
        if (n == 0)                                                                                \
            delete this;                                                                           \
        return n;                                                                                  \
    }

#endif
