/*
 * ComObject: IUnknown for the runtime's own objects.
 *
 *   class Moniker final : public kxds::ComObject<IMoniker>
 *   {
 *       void *findInterface(REFIID riid) override
 *       {
 *           if (riid == IID_IMoniker || riid == IID_IPersistStream || riid == IID_IPersist)
 *               return static_cast<IMoniker *>(this);
 *           return nullptr;
 *       }
 *       ...
 *   };
 *   IMoniker *m = new Moniker;   // born with one reference, the creator's
 *
 * ComObject<I1, I2, ...> derives from every interface listed and gives the
 * one final QueryInterface/AddRef/Release they share. The count is atomic;
 * the object deletes itself (through the virtual destructor) when it drops
 * to zero. QueryInterface answers IID_IUnknown with the first interface's
 * IUnknown, then asks findInterface (the object's table); a null ppv gives
 * E_POINTER, an unknown IID E_NOINTERFACE with *ppv set to null.
 *
 * Every live ComObject is counted (liveComObjects()), so tests can check
 * that a scenario released everything it made.
 *
 * Thread: QueryInterface/AddRef/Release are safe from any thread.
 */
#ifndef KXDS_COM_COMOBJECT_H
#define KXDS_COM_COMOBJECT_H

#include <unknwn.h>

#include <atomic>

#include "kelvox_dshow_export.h"

namespace kxds {

/* The number of ComObjects alive in the process. */
KELVOX_DSHOW_EXPORT long liveComObjects();

namespace detail {
KELVOX_DSHOW_EXPORT void countComObject(int delta);
}

template<class First, class... Rest>
class ComObject : public First, public Rest...
{
public:
    ComObject() { detail::countComObject(+1); }
    ComObject(const ComObject &) = delete;
    ComObject &operator=(const ComObject &) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) final
    {
        if (!ppv)
            return E_POINTER;
        void *p = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown))
            p = static_cast<IUnknown *>(static_cast<First *>(this));
        else
            p = findInterface(riid);
        *ppv = p;
        if (!p)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() final { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    STDMETHODIMP_(ULONG) Release() final
    {
        const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    /* The reference count now (tests and debugging only: it may change
     * at once on another thread). */
    ULONG refCount() const { return m_refs.load(std::memory_order_relaxed); }

protected:
    virtual ~ComObject() { detail::countComObject(-1); }
    /* Returns the interface part for riid (already cast), or null.
     * IID_IUnknown is handled before this is asked. */
    virtual void *findInterface(REFIID riid) = 0;

private:
    std::atomic<ULONG> m_refs{1};
};

} // namespace kxds

#endif
