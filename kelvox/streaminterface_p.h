#ifndef KELVOX_STREAMINTERFACE_P_H
#define KELVOX_STREAMINTERFACE_P_H

#include <QtCore/QSharedPointer>

#include "abstractmediastream_p.h"
#include "mediasource.h"
#include "streaminterface.h"

namespace Kelvox
{
class StreamInterfacePrivate
{
    friend class StreamInterface;
public:
    /// The stream is going away (caller holds link->lock): end and forget it.
    void disconnectMediaStream();

    StreamInterface *q = nullptr;
    MediaSource mediaSource; // guarded by link->lock once connected
    QSharedPointer<StreamLink> link; // set by connectToSource
    bool connected = false; // guarded by link->lock once connected
};
} // namespace Kelvox

#endif
