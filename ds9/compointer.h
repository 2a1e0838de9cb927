/*
 * ComPointer: the plug-in's smart pointer for one COM interface.
 *
 * Ownership: a ComPointer holds one reference on the object it points to.
 *  - Copying AddRefs; destroying or overwriting Releases.
 *  - Made from a pointer of another interface (ComPointer(IUnknown *),
 *    ComPointer(const ComPointer<U> &)), it calls QueryInterface for T; the
 *    result is null when the object lacks T.
 *  - adopt(p) takes over a reference the caller already owns (a pointer
 *    returned through an out-parameter, or an object born with `new`);
 *    pointer(p) in the raw-pointer constructor AddRefs.
 *  - pout() releases the current object and returns the address of the
 *    raw pointer, for methods that return an AddRef'd interface through
 *    T ** (EnumPins, ConnectedTo, CoCreateInstance ...).
 *
 * The interface identifier of T comes from ComInterfaceId<T>, specialised
 * below for the interfaces the plug-in uses (on the platform the compiler
 * knows it; here each interface names its IID once).
 *
 * Thread: a ComPointer is a value; one instance is not safe for concurrent
 * writes, distinct instances may be used on any thread.
 */
#ifndef KELVOX_DS9_COMPOINTER_H
#define KELVOX_DS9_COMPOINTER_H

#include <dshow.h>

#include <QtCore/QHash>

#include <utility>

namespace Kelvox
{
namespace DS9
{

template<class T>
struct ComInterfaceId;

#define KELVOX_DS9_COM_INTERFACE(Interface, Iid)                  \
    template<>                                                    \
    struct ComInterfaceId<Interface>                              \
    {                                                             \
        static const IID &iid() { return Iid; }                   \
    }

KELVOX_DS9_COM_INTERFACE(IUnknown, IID_IUnknown);
KELVOX_DS9_COM_INTERFACE(IBaseFilter, IID_IBaseFilter);
KELVOX_DS9_COM_INTERFACE(IMediaFilter, IID_IMediaFilter);
KELVOX_DS9_COM_INTERFACE(IPin, IID_IPin);
KELVOX_DS9_COM_INTERFACE(IEnumPins, IID_IEnumPins);
KELVOX_DS9_COM_INTERFACE(IEnumMediaTypes, IID_IEnumMediaTypes);
KELVOX_DS9_COM_INTERFACE(IEnumFilters, IID_IEnumFilters);
KELVOX_DS9_COM_INTERFACE(IFilterGraph, IID_IFilterGraph);
KELVOX_DS9_COM_INTERFACE(IGraphBuilder, IID_IGraphBuilder);
KELVOX_DS9_COM_INTERFACE(IGraphConfig, IID_IGraphConfig);
KELVOX_DS9_COM_INTERFACE(IMemInputPin, IID_IMemInputPin);
KELVOX_DS9_COM_INTERFACE(IMemAllocator, IID_IMemAllocator);
KELVOX_DS9_COM_INTERFACE(IMediaSample, IID_IMediaSample);
KELVOX_DS9_COM_INTERFACE(IAsyncReader, IID_IAsyncReader);
KELVOX_DS9_COM_INTERFACE(IMediaSeeking, IID_IMediaSeeking);
KELVOX_DS9_COM_INTERFACE(IMediaPosition, IID_IMediaPosition);
KELVOX_DS9_COM_INTERFACE(IMediaControl, IID_IMediaControl);
KELVOX_DS9_COM_INTERFACE(IMediaEventEx, IID_IMediaEventEx);
KELVOX_DS9_COM_INTERFACE(IReferenceClock, IID_IReferenceClock);
KELVOX_DS9_COM_INTERFACE(IBasicAudio, IID_IBasicAudio);

template<class T>
class ComPointer
{
public:
    ComPointer() = default;

    // AddRefs `p`: the caller keeps its own reference.
    explicit ComPointer(T *p) : m_t(p)
    {
        if (m_t)
            m_t->AddRef();
    }

    // QueryInterface for T on another interface of the same object.
    template<class U, typename = std::enable_if_t<!std::is_same_v<U, T>>>
    explicit ComPointer(U *other)
    {
        if (other)
            other->QueryInterface(ComInterfaceId<T>::iid(), reinterpret_cast<void **>(&m_t));
    }

    template<class U, typename = std::enable_if_t<!std::is_same_v<U, T>>>
    explicit ComPointer(const ComPointer<U> &other) : ComPointer(other.data())
    {
    }

    ComPointer(const ComPointer &other) : ComPointer(other.m_t) {}
    ComPointer(ComPointer &&other) noexcept : m_t(std::exchange(other.m_t, nullptr)) {}
    ~ComPointer() { reset(); }

    ComPointer &operator=(const ComPointer &other)
    {
        ComPointer copy(other);
        swap(copy);
        return *this;
    }
    ComPointer &operator=(ComPointer &&other) noexcept
    {
        ComPointer moved(std::move(other));
        swap(moved);
        return *this;
    }

    // Takes over a reference the caller owns (no AddRef).
    static ComPointer adopt(T *p)
    {
        ComPointer result;
        result.m_t = p;
        return result;
    }

    void reset()
    {
        if (T *old = std::exchange(m_t, nullptr))
            old->Release();
    }

    // For out-parameters that return an AddRef'd pointer.
    T **pout()
    {
        reset();
        return &m_t;
    }
    void **voidOut() { return reinterpret_cast<void **>(pout()); }

    // Gives up the reference to the caller.
    T *take() { return std::exchange(m_t, nullptr); }

    void swap(ComPointer &other) noexcept { std::swap(m_t, other.m_t); }

    T *data() const { return m_t; }
    T *operator->() const { return m_t; }
    explicit operator bool() const { return m_t != nullptr; }
    bool operator!() const { return m_t == nullptr; }

    friend bool operator==(const ComPointer &a, const ComPointer &b) { return a.m_t == b.m_t; }
    friend bool operator!=(const ComPointer &a, const ComPointer &b) { return a.m_t != b.m_t; }
    friend bool operator<(const ComPointer &a, const ComPointer &b) { return a.m_t < b.m_t; }
    friend size_t qHash(const ComPointer &p, size_t seed = 0) { return ::qHash(p.m_t, seed); }

private:
    T *m_t = nullptr;
};

typedef ComPointer<IBaseFilter> Filter;
typedef ComPointer<IGraphBuilder> Graph;
typedef ComPointer<IPin> InputPin;
typedef ComPointer<IPin> OutputPin;

} // namespace DS9
} // namespace Kelvox

#endif
