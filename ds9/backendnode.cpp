#include "backendnode.h"

namespace Kelvox
{
namespace DS9
{

BackendNode::BackendNode(QObject *parent) : QObject(parent), m_filters(2)
{
}

BackendNode::~BackendNode() = default;

Filter BackendNode::filter(int index) const
{
    Q_ASSERT_X(index == 0 || index == 1, "ds9/backendnode", "index == 0 || index == 1");
    return m_filters.value(index);
}

void BackendNode::attach(QObject *object, MediaObject *mediaObject)
{
    Q_ASSERT_X(m_mediaObject == nullptr, "ds9/backendnode", "m_mediaObject == 0");
    m_mediaObject = mediaObject;
    // A media object is attached to itself; its own destruction needs no
    // clean-up of this kind (and the signal would reach a half-destroyed node).
    if (object && object != this)
        connect(object, &QObject::destroyed, this, &BackendNode::mediaObjectDestroyed);
}

void BackendNode::mediaObjectDestroyed()
{
    // The graphs go with the media object; take the filters out first so
    // that they can be put into the graphs of the next media object.
    for (const Filter &filter : qAsConst(m_filters)) {
        if (!filter)
            continue;
        FILTER_INFO info = {};
        if (SUCCEEDED(filter->QueryFilterInfo(&info)) && info.pGraph) {
            const HRESULT hr = info.pGraph->RemoveFilter(filter.data());
            Q_ASSERT_X(SUCCEEDED(hr), "ds9/backendnode", "SUCCEEDED(hr)");
            Q_UNUSED(hr);
            info.pGraph->Release();
        }
    }
    m_mediaObject = nullptr;
}

QList<ComPointer<IPin>> BackendNode::pinsOf(const Filter &filter, PIN_DIRECTION direction)
{
    QList<ComPointer<IPin>> result;
    if (!filter)
        return result;
    ComPointer<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(pins.pout());
    Q_ASSERT_X(SUCCEEDED(hr), "ds9/backendnode", "SUCCEEDED(hr)");
    if (FAILED(hr) || !pins)
        return result;
    for (;;) {
        ComPointer<IPin> pin;
        if (pins->Next(1, pin.pout(), nullptr) != S_OK)
            break;
        PIN_DIRECTION dir;
        hr = pin->QueryDirection(&dir);
        Q_ASSERT_X(SUCCEEDED(hr), "ds9/backendnode", "SUCCEEDED(hr)");
        if (SUCCEEDED(hr) && dir == direction)
            result.append(pin);
    }
    return result;
}

void BackendNode::onConnected(BackendNode *, const InputPin &)
{
}

} // namespace DS9
} // namespace Kelvox
