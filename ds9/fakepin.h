/*
 * FakePin: an output pin of the placeholder source (FakeSource). It offers
 * one fixed media type, never delivers samples, and tells its filter when
 * it is connected or disconnected so the filter keeps one free pin of each
 * kind (audio when the offered major type is MEDIATYPE_Audio, video
 * otherwise).
 */
#ifndef KELVOX_DS9_FAKEPIN_H
#define KELVOX_DS9_FAKEPIN_H

#include "qpin.h"

namespace Kelvox
{
namespace DS9
{

class FakeSource;

class FakePin : public QPin
{
public:
    FakePin(FakeSource *source, const AM_MEDIA_TYPE &type);

    bool isAudio() const;

    // QPin::Connect; when it did not fail, the pin leaves its free set (and
    // the filter makes a new free pin of the kind when it was the last).
    STDMETHODIMP Connect(IPin *receiver, const AM_MEDIA_TYPE *type) override;
    // QPin::Disconnect; when it did not fail (S_OK, or S_FALSE for a pin
    // that was not connected), the pin is free again.
    STDMETHODIMP Disconnect() override;

private:
    FakeSource *const m_source;       // the parent, typed; immutable
};

} // namespace DS9
} // namespace Kelvox

#endif
