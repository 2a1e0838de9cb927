#ifndef KELVOX_ABSTRACTMEDIASTREAM_P_H
#define KELVOX_ABSTRACTMEDIASTREAM_P_H

#include <mutex>

#include <QtCore/QSharedPointer>
#include <QtCore/QString>

#include "abstractmediastream.h"
#include "medianodedestructionhandler_p.h"

namespace Kelvox
{
class MediaObjectPrivate;
class StreamInterface;

/*
 * The meeting point of one stream and the reader connected to it, shared by
 * both sides so that either may go first. Every call across it (reader to
 * stream and stream to reader) runs with `lock` held, and each side clears
 * its own pointer under the lock while it is being destroyed: so a stream
 * destroyed on its thread waits for a reading thread that is inside
 * needData(), and the reader never calls into a stream that is gone.
 * Recursive, because the stream calls back into the reader (writeData) from
 * inside needData() on the same thread.
 */
struct StreamLink {
    std::recursive_mutex lock;
    AbstractMediaStream *stream = nullptr; // guarded by lock
    StreamInterface *streamInterface = nullptr; // guarded by lock
    MediaObjectPrivate *mediaObject = nullptr; // guarded by lock
};

class AbstractMediaStreamPrivate : public MediaNodeDestructionHandler
{
    K_DECLARE_PUBLIC(AbstractMediaStream)
public:
    explicit AbstractMediaStreamPrivate();
    ~AbstractMediaStreamPrivate() override;

    /// Thread: the stream's. Null: the reader is going away. Caller holds link->lock.
    void setStreamInterface(StreamInterface *);
    /// Thread: the media object's. Repeated calls for the same object are harmless.
    void setMediaObjectPrivate(MediaObjectPrivate *);
    /// Ends the stream's part in every connection; the first step of destruction.
    void detach();

    void mediaNodeDestroyed(MediaNodePrivate *) override;

    AbstractMediaStream *q_ptr = nullptr;
    const QSharedPointer<StreamLink> link;
    // The rest is written by the application's calls (from the reading
    // thread, inside needData) and read under link->lock.
    qint64 streamSize = 0;
    bool streamSeekable = false;
    bool ignoreWrites = false;
    bool detached = false;
    bool failed = false; // error() was called: a reader stops asking
    ErrorType errorType = NoError;
    QString errorText;
};
} // namespace Kelvox

#endif
