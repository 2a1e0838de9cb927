#ifndef KELVOX_MEDIANODEDESTRUCTIONHANDLER_P_H
#define KELVOX_MEDIANODEDESTRUCTIONHANDLER_P_H

#include "kelvoxprivateexport_p.h"

namespace Kelvox
{
class MediaNodePrivate;

/**
 * A party that wants to hear when a media node goes away (a path, a media
 * object watching its stream's node, an application stream).
 * Thread: called from the thread that destroys the node, after the concrete
 * node's private destructor ran; the handler may remove itself from the
 * node's list while being called.
 */
class KELVOX_PRIVATE_EXPORT MediaNodeDestructionHandler
{
public:
    virtual ~MediaNodeDestructionHandler() {}
    virtual void mediaNodeDestroyed(MediaNodePrivate *node) = 0;
};
} // namespace Kelvox

#endif
