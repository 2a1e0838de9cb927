/*
 * Carries a backend reader's requests to an application stream and detaches the two when either
 * goes away. Both sides meet in the stream's link, which holds a recursive lock and the pointers
 * to stream, reader and media object. connectToSource() picks up the link; from then on each
 * request takes the lock and checks that the stream is still there before calling it.
 */
#include "streaminterface.h"

#include <QtCore/QByteArray>

#include "abstractmediastream_p.h"
#include "kelvoxdebug_p.h"
#include "mediaobject_p.h"
#include "streaminterface_p.h"

namespace Kelvox
{
StreamInterface::StreamInterface()
    : d(new StreamInterfacePrivate)
{
    d->q = this;
}

StreamInterface::~StreamInterface()
{
    // No link means connectToSource() never got through, so there is nothing to detach. The lock's
    // scope ends before `d`, and with it this reader's hold on the link, is deleted.
    if (d->link) {
        std::lock_guard<std::recursive_mutex> locker(d->link->lock); // waits for a call into us from the stream
        if (d->connected && d->link->stream && d->link->streamInterface == this) {
            d->connected = false;
            d->link->stream->k_ptr->setStreamInterface(nullptr);
        }
    }
    delete d;
}

void StreamInterface::connectToSource(const MediaSource &mediaSource)
{
    Q_ASSERT_X(!d->connected, "streaminterface", "!d->connected");
    Q_ASSERT_X(mediaSource.type() == MediaSource::Stream, "streaminterface",
               "d->mediaSource.type() == MediaSource::Stream");
    AbstractMediaStream *stream = mediaSource.stream();
    Q_ASSERT_X(stream, "streaminterface", "d->mediaSource.stream()");
    if (d->connected || !stream) {
        kvWarning() << Q_FUNC_INFO << "ignored: already connected or no stream in the source";
        return;
    }
    d->link = stream->k_ptr->link;
    std::lock_guard<std::recursive_mutex> locker(d->link->lock);
    // Set before the stream learns of its reader, so that a request made from inside the reader's
    // callbacks passes the `connected` check. The lock is recursive for the same reason: such a
    // request comes in on the thread that already holds it.
    d->connected = true;
    d->mediaSource = mediaSource;
    d->link->stream = stream;
    stream->k_ptr->setStreamInterface(this);
    stream->reset();
}

void StreamInterfacePrivate::disconnectMediaStream()
{
    Q_ASSERT_X(connected, "streaminterface", "connected");
    // Cleared first, so a reader that asks for more from within endOfData() gets no answer. `link`
    // stays set, which lets streamFailed() tell a lost stream from one never connected.
    connected = false;
    // Dropping our copy must not delete the stream that is being destroyed.
    mediaSource.setAutoDelete(false);
    mediaSource = MediaSource();
    q->endOfData();
    q->setStreamSeekable(false);
}

void StreamInterface::needData()
{
    if (!d->link)
        return;
    // Held during the whole call, so the stream cannot be detached under this lock between the
    // check and the use.
    std::lock_guard<std::recursive_mutex> locker(d->link->lock);
    if (d->connected && d->link->stream)
        d->link->stream->needData();
}

bool StreamInterface::streamFailed() const
{
    if (!d->link)
        return false; // never connected: nothing was promised
    std::lock_guard<std::recursive_mutex> locker(d->link->lock);
    // Connected once but gone now: nothing more can come, so this counts as failed.
    if (!d->connected || !d->link->stream)
        return true;
    return d->link->stream->k_ptr->failed;
}

void StreamInterface::reportStreamFailure(ErrorType type, const QString &text)
{
    if (!d->link)
        return;
    std::lock_guard<std::recursive_mutex> locker(d->link->lock);
    // Goes straight to the media object, not through the stream; without one the report is
    // dropped.
    if (d->connected && d->link->stream && d->link->mediaObject)
        d->link->mediaObject->reportStreamError(type, text);
}

void StreamInterface::enoughData()
{
    // The link alone satisfies the assertion, so a late call after the stream's destruction is
    // allowed and does nothing.
    Q_ASSERT_X(d->connected || d->link, "streaminterface", "d->connected");
    if (!d->link)
        return;
    std::lock_guard<std::recursive_mutex> locker(d->link->lock);
    if (d->connected && d->link->stream)
        d->link->stream->enoughData();
}

void StreamInterface::seekStream(qint64 offset)
{
    Q_ASSERT_X(d->connected || d->link, "streaminterface", "d->connected");
    if (!d->link)
        return;
    std::lock_guard<std::recursive_mutex> locker(d->link->lock);
    if (d->connected && d->link->stream)
        d->link->stream->seekStream(offset);
}

void StreamInterface::reset()
{
    Q_ASSERT_X(d->connected || d->link, "streaminterface", "d->connected");
    if (!d->link)
        return;
    std::lock_guard<std::recursive_mutex> locker(d->link->lock);
    if (d->connected && d->link->stream)
        d->link->stream->reset();
}
} // namespace Kelvox
