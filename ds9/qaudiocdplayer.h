/*
 * QAudioCDPlayer: the source filter that plays an audio CD.
 *
 *   name in graphs   "Audio CD Reader" (given by the graph)
 *   class id         GUID_NULL
 *   pins             one QAudioCDReader on the first CD-ROM drive
 *
 * IID_ITitleInterface asked of the filter is answered by its reader, so
 * the graph finds the track starts on the source filter itself.
 */
#ifndef KELVOX_DS9_QAUDIOCDPLAYER_H
#define KELVOX_DS9_QAUDIOCDPLAYER_H

#include "qbasefilter.h"

namespace Kelvox
{
namespace DS9
{

class QAudioCDPlayer : public QBaseFilter
{
public:
    QAudioCDPlayer();
    ~QAudioCDPlayer() override;

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
};

} // namespace DS9
} // namespace Kelvox

#endif
