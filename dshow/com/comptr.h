/*
 * ComPtr: holds one reference on a COM interface and releases it when it
 * goes, so runtime code never leaks or over-releases on an error path.
 *
 *   ComPtr<IMoniker> m;
 *   hr = enumerator->Next(1, m.put(), nullptr);    // adopts the out-param
 *   ComPtr<IPropertyBag> bag = m.as<IPropertyBag>(IID_IPropertyBag);
 *
 * Thread: a ComPtr is not thread-safe itself (guard it like any field); the
 * object's count is atomic, so copies on different threads are fine.
 */
#ifndef KXDS_COM_COMPTR_H
#define KXDS_COM_COMPTR_H

#include <unknwn.h>

#include <utility>

namespace kxds {

template<class T>
class ComPtr
{
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) { }
    /* Takes a reference of its own on p. */
    explicit ComPtr(T *p)
        : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    /* Adopts the caller's reference (no AddRef). */
    static ComPtr adopt(T *p)
    {
        ComPtr r;
        r.m_p = p;
        return r;
    }
    ComPtr(const ComPtr &o)
        : ComPtr(o.m_p)
    {
    }
    ComPtr(ComPtr &&o) noexcept
        : m_p(std::exchange(o.m_p, nullptr))
    {
    }
    ComPtr &operator=(const ComPtr &o)
    {
        if (this != &o)
            ComPtr(o).swap(*this);
        return *this;
    }
    ComPtr &operator=(ComPtr &&o) noexcept
    {
        ComPtr(std::move(o)).swap(*this);
        return *this;
    }
    ComPtr &operator=(std::nullptr_t)
    {
        reset();
        return *this;
    }
    ~ComPtr() { reset(); }

    void swap(ComPtr &o) noexcept { std::swap(m_p, o.m_p); }
    void reset()
    {
        if (T *p = std::exchange(m_p, nullptr))
            p->Release();
    }
    /* Ownership: the caller takes over the reference. */
    T *detach() { return std::exchange(m_p, nullptr); }
    /* Releases what is held and returns the slot for an out-parameter,
     * whose reference the ComPtr adopts. */
    T **put()
    {
        reset();
        return &m_p;
    }
    void **putVoid() { return reinterpret_cast<void **>(put()); }
    /* Ownership: borrowed; valid while the ComPtr holds it. */
    T *get() const { return m_p; }
    T *operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    /* QueryInterface; a null ComPtr when the object lacks the interface. */
    template<class U>
    ComPtr<U> as(REFIID iid) const
    {
        ComPtr<U> r;
        if (m_p)
            m_p->QueryInterface(iid, r.putVoid());
        return r;
    }
    /* Hands a new reference to an out-parameter (e.g. **ppv). */
    void copyTo(T **out) const
    {
        if (m_p)
            m_p->AddRef();
        *out = m_p;
    }

    friend bool operator==(const ComPtr &a, const ComPtr &b) { return a.m_p == b.m_p; }
    friend bool operator!=(const ComPtr &a, const ComPtr &b) { return a.m_p != b.m_p; }

private:
    T *m_p = nullptr;
};

} // namespace kxds

#endif
