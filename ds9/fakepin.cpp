/*
 * Passes connection changes on to the owning FakeSource once QPin has accepted them, so that its
 * sets of free pins follow the real connections.
 */
#include "fakepin.h"

#include "fakesource.h"

namespace Kelvox
{
namespace DS9
{

FakePin::FakePin(FakeSource *source, const AM_MEDIA_TYPE &type)
    : QPin(source, PINDIR_OUTPUT, QVector<AM_MEDIA_TYPE>{type}), m_source(source)
{
}

bool FakePin::isAudio() const
{
    const QVector<AM_MEDIA_TYPE> types = mediaTypes();
    return !types.isEmpty() && types.first().majortype == MEDIATYPE_Audio;
}

STDMETHODIMP FakePin::Connect(IPin *receiver, const AM_MEDIA_TYPE *type)
{
    const HRESULT hr = QPin::Connect(receiver, type);
    if (SUCCEEDED(hr))
        m_source->pinConnected(this);
    return hr;
}

STDMETHODIMP FakePin::Disconnect()
{
    const HRESULT hr = QPin::Disconnect();
    // Putting back a pin that is already free leaves the set unchanged.
    if (SUCCEEDED(hr))
        m_source->pinDisconnected(this);
    return hr;
}

} // namespace DS9
} // namespace Kelvox
