/*
 * Walks a filter's pins from a stored copy of its pin list. Next, Skip and Clone first compare
 * that copy with the live list and go on only if they match; Reset replaces the copy and rewinds.
 * The index and the copy belong together and change under m_mutex, while the filter reference
 * lasts from constructor to destructor.
 */
#include "qenumpins.h"

#include "qbasefilter.h"
#include "qpin.h"

namespace Kelvox
{
namespace DS9
{

QEnumPins::QEnumPins(QBaseFilter *filter)
    : m_refCount(1), m_filter(filter), m_pins(filter->pins()), m_index(0)
{
    m_filter->AddRef();
}

QEnumPins::~QEnumPins()
{
    m_filter->Release();
}

STDMETHODIMP QEnumPins::QueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_IEnumPins || iid == IID_IUnknown) {
        *out = static_cast<IEnumPins *>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) QEnumPins::AddRef()
{
    return InterlockedIncrement(&m_refCount);
}

STDMETHODIMP_(ULONG) QEnumPins::Release()
{
    // The object may be gone after delete, so the return value comes from this local.
    const ULONG count = InterlockedDecrement(&m_refCount);
    if (count == 0)
        delete this;
    return count;
}

bool QEnumPins::isOutOfSync() const
{
    // QList equality compares length and every position.
    return m_filter->pins() != m_pins;
}

STDMETHODIMP QEnumPins::Next(ULONG count, IPin **pins, ULONG *fetched)
{
    QMutexLocker locker(&m_mutex);
    // This check precedes any use of m_pins, which holds bare pointers: a pin deleted since the
    // snapshot must not be AddRef'd.
    if (isOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    if (!fetched && count > 1)
        return E_INVALIDARG;
    if (!pins)
        return E_POINTER;

    ULONG copied = 0;
    while (copied < count && m_index < m_pins.size()) {
        QPin *pin = m_pins.at(m_index++);
        pin->AddRef();
        pins[copied++] = pin;
    }
    if (fetched)
        *fetched = copied;
    return copied == count ? S_OK : S_FALSE;
}

STDMETHODIMP QEnumPins::Skip(ULONG count)
{
    QMutexLocker locker(&m_mutex);
    if (isOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    // The sum is 64-bit because count may exceed an int. With 2 pins and index 0, Skip(1) gives
    // S_OK, but Skip(2) gives index 2 and S_FALSE.
    const qint64 target = qint64(m_index) + count;
    m_index = int(qMin<qint64>(target, m_pins.size()));
    return m_index == m_pins.size() ? S_FALSE : S_OK;
}

STDMETHODIMP QEnumPins::Reset()
{
    QMutexLocker locker(&m_mutex);
    m_pins = m_filter->pins();
    m_index = 0;
    return S_OK;
}

STDMETHODIMP QEnumPins::Clone(IEnumPins **enumerator)
{
    QMutexLocker locker(&m_mutex);
    if (isOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    if (!enumerator)
        return E_POINTER;
    QEnumPins *clone = new QEnumPins(m_filter);
    // The clone's snapshot is fresh, and equal to ours since we are in sync.
    clone->m_index = qMin(m_index, int(clone->m_pins.size()));
    *enumerator = clone;
    return S_OK;
}

} // namespace DS9
} // namespace Kelvox
