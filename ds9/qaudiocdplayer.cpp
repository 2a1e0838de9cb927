#include "qaudiocdplayer.h"

#include "qaudiocdreader.h"

namespace Kelvox
{
namespace DS9
{

QAudioCDPlayer::QAudioCDPlayer() : QBaseFilter(GUID_NULL)
{
    // Owned by the filter like every pin; the base destructor deletes it.
    new QAudioCDReader(this);
}

QAudioCDPlayer::~QAudioCDPlayer() = default;

STDMETHODIMP QAudioCDPlayer::QueryInterface(REFIID iid, void **out)
{
    if (out && iid == IID_ITitleInterface) {
        const QList<QPin *> all = pins();
        if (all.isEmpty()) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return all.first()->QueryInterface(iid, out);
    }
    return QBaseFilter::QueryInterface(iid, out);
}

} // namespace DS9
} // namespace Kelvox
