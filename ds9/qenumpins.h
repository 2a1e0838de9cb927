/*
 * QEnumPins: IEnumPins over a QBaseFilter's pins.
 *
 * The enumerator takes a snapshot of the pin list when it is made (and on
 * Reset). When the filter's pins change afterwards (a pin added or
 * deleted), Next, Skip and Clone answer VFW_E_ENUM_OUT_OF_SYNC without
 * other effect until Reset takes a fresh snapshot.
 *
 * Ownership: holds a reference on the filter for its whole life; pins
 * returned by Next are AddRef'd for the caller.
 * Thread: any thread; m_mutex serialises the methods.
 */
#ifndef KELVOX_DS9_QENUMPINS_H
#define KELVOX_DS9_QENUMPINS_H

#include <dshow.h>

#include <QtCore/QList>
#include <QtCore/QMutex>

namespace Kelvox
{
namespace DS9
{

class QBaseFilter;
class QPin;

class QEnumPins : public IEnumPins
{
public:
    explicit QEnumPins(QBaseFilter *filter);
    virtual ~QEnumPins();

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // Returns: S_OK when `count` pins were copied, S_FALSE for fewer,
    // E_INVALIDARG for a null `fetched` with count > 1, E_POINTER,
    // VFW_E_ENUM_OUT_OF_SYNC.
    STDMETHODIMP Next(ULONG count, IPin **pins, ULONG *fetched) override;
    // Returns S_FALSE when the index reached the end, else S_OK.
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins **enumerator) override;

private:
    bool isOutOfSync() const; // m_mutex held

    LONG m_refCount;          // interlocked
    QBaseFilter *m_filter;    // owned reference; immutable
    QList<QPin *> m_pins;     // guarded by m_mutex: the snapshot
    int m_index;              // guarded by m_mutex
    mutable QMutex m_mutex;
};

} // namespace DS9
} // namespace Kelvox

#endif
