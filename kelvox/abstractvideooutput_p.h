/*
 * Private half of a video sink node; it answers true to each deletion request and saves no state
 * beforehand.
 */
#ifndef KELVOX_ABSTRACTVIDEOOUTPUT_P_H
#define KELVOX_ABSTRACTVIDEOOUTPUT_P_H

#include "abstractvideooutput.h"
#include "medianode_p.h"

namespace Kelvox
{
class AbstractVideoOutputPrivate : public MediaNodePrivate
{
    K_DECLARE_PUBLIC(AbstractVideoOutput)
protected:
    AbstractVideoOutputPrivate() = default;
    bool aboutToDeleteBackendObject() override { return true; }
};
} // namespace Kelvox

#endif
