/*
 * Hands out the media types of one pin as separate heap copies. The position is the only iteration
 * state: Next, Skip and Clone fetch the current list under m_mutex and check the position against
 * its present size. The pin reference taken at construction is dropped in the destructor, which
 * the last Release runs.
 */
#include "qenummediatypes.h"

#include "mediatype.h"
#include "qpin.h"

namespace Kelvox
{
namespace DS9
{

QEnumMediaTypes::QEnumMediaTypes(QPin *pin) : m_refCount(1), m_pin(pin), m_index(0)
{
    m_pin->AddRef();
}

QEnumMediaTypes::~QEnumMediaTypes()
{
    m_pin->Release();
}

STDMETHODIMP QEnumMediaTypes::QueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_IEnumMediaTypes || iid == IID_IUnknown) {
        *out = static_cast<IEnumMediaTypes *>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) QEnumMediaTypes::AddRef()
{
    return InterlockedIncrement(&m_refCount);
}

STDMETHODIMP_(ULONG) QEnumMediaTypes::Release()
{
    // Use this result, not m_refCount, from here on: after delete the member no longer exists.
    const ULONG count = InterlockedDecrement(&m_refCount);
    if (count == 0)
        delete this;
    return count;
}

STDMETHODIMP QEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched)
{
    QMutexLocker locker(&m_mutex);
    if (!types)
        return E_POINTER;
    if (!fetched && count > 1)
        return E_INVALIDARG;

    const QVector<AM_MEDIA_TYPE> offered = m_pin->mediaTypes();
    ULONG copied = 0;
    while (copied < count && m_index < offered.size()) {
        // Allocation comes before the index moves, so on failure this type is still the next one
        // and the call ends with S_FALSE.
        auto *type = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        if (!type)
            break;
        *type = copyMediaType(offered.at(m_index++));
        types[copied++] = type;
    }
    if (fetched)
        *fetched = copied;
    return copied == count ? S_OK : S_FALSE;
}

STDMETHODIMP QEnumMediaTypes::Skip(ULONG count)
{
    QMutexLocker locker(&m_mutex);
    const int size = int(m_pin->mediaTypes().size());
    // The 64-bit sum cannot overflow on a huge count. With 3 types and index 1, Skip(2) gives
    // index 3 and S_FALSE.
    m_index = int(qMin<qint64>(qint64(m_index) + count, size));
    return m_index == size ? S_FALSE : S_OK;
}

STDMETHODIMP QEnumMediaTypes::Reset()
{
    QMutexLocker locker(&m_mutex);
    m_index = 0;
    return S_OK;
}

STDMETHODIMP QEnumMediaTypes::Clone(IEnumMediaTypes **enumerator)
{
    QMutexLocker locker(&m_mutex);
    if (!enumerator)
        return E_POINTER;
    auto *clone = new QEnumMediaTypes(m_pin);
    clone->m_index = qMin(m_index, int(m_pin->mediaTypes().size()));
    *enumerator = clone;
    return S_OK;
}

} // namespace DS9
} // namespace Kelvox
