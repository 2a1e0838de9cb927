/*
 * QEnumMediaTypes: IEnumMediaTypes over the types a QPin offers.
 *
 * The pin's offered types are read afresh on every call; there is no
 * out-of-sync detection (a pin's offered types change only through
 * setAcceptedMediaType, while the graph is being built).
 *
 * Ownership: holds a reference on the pin for its whole life. Each type
 * returned by Next is a CoTaskMemAlloc'd structure with its own format
 * block; the caller frees it with deleteMediaType.
 * Thread: any thread; m_mutex serialises the methods.
 */
#ifndef KELVOX_DS9_QENUMMEDIATYPES_H
#define KELVOX_DS9_QENUMMEDIATYPES_H

#include <dshow.h>

#include <QtCore/QMutex>

namespace Kelvox
{
namespace DS9
{

class QPin;

class QEnumMediaTypes : public IEnumMediaTypes
{
public:
    explicit QEnumMediaTypes(QPin *pin);
    virtual ~QEnumMediaTypes();

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // Returns: S_OK when `count` types were returned, S_FALSE for fewer,
    // E_INVALIDARG for a null `fetched` with count > 1, E_POINTER.
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes **enumerator) override;

private:
    LONG m_refCount;      // interlocked
    QPin *m_pin;          // owned reference; immutable
    int m_index;          // guarded by m_mutex
    QMutex m_mutex;
};

} // namespace DS9
} // namespace Kelvox

#endif
