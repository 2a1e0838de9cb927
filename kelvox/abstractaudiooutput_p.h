/*
 * Gives the node code shared through MediaNodePrivate access to the audio output's QObject side,
 * with derived private parts passing their own cast id up.
 */
#ifndef KELVOX_ABSTRACTAUDIOOUTPUT_P_H
#define KELVOX_ABSTRACTAUDIOOUTPUT_P_H

#include "abstractaudiooutput.h"
#include "medianode_p.h"

namespace Kelvox
{
class AbstractAudioOutputPrivate : public MediaNodePrivate
{
    K_DECLARE_PUBLIC(AbstractAudioOutput)
public:
    QObject *qObject() override { return q_func(); }

protected:
    explicit AbstractAudioOutputPrivate(CastId castId = AbstractAudioOutputPrivateType)
        : MediaNodePrivate(castId)
    {
    }
    // No state is held here that would need saving first, so the answer is unconditional.
    bool aboutToDeleteBackendObject() override { return true; }
    void setupBackendObject();
};
} // namespace Kelvox

#endif
