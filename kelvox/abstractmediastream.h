#ifndef KELVOX_ABSTRACTMEDIASTREAM_H
#define KELVOX_ABSTRACTMEDIASTREAM_H

/**
 * @class Kelvox::AbstractMediaStream
 * @brief Bytes that the application produces itself.
 *
 * An application derives from AbstractMediaStream, wraps the object in a
 * MediaSource and gives that to a media object; the backend's reader (a
 * StreamInterface) then pulls data, in this order:
 *
 * | When | Calls |
 * | --- | --- |
 * | connect | reader's setStreamSize and setStreamSeekable (from what the stream announced), then reset() |
 * | each read | seekStream(offset) when the reader jumps, then needData(), answered by writeData() (one or more) |
 * | end | endOfData() from the stream |
 *
 * Announce the size (setStreamSize()) and seekability
 * (setStreamSeekable()) in the constructor, before the stream is played.
 * A stream that cannot supply data reports error(): the media object goes
 * to ErrorState with that text (see @ref errors).
 *
 * Thread: reset(), needData(), enoughData() and seekStream() run on the
 * thread of whoever asked (a backend reading thread, usually); writeData(),
 * endOfData() and error() are meant to be called from inside those. The
 * stream object itself (construction, destruction) belongs to its own
 * thread.
 *
 * Answering later: needData() may return before the data is written;
 * writeData() from any thread then delivers it. The reader waits for it
 * only so long: a stream that delivers nothing for several seconds while
 * data is wanted is given up on, and its media object goes to ErrorState.
 *
 * Destruction while a backend reads: disconnectFromReader() waits for a
 * reader's call into the stream to return and lets no further call in; the
 * reader then sees an ended, non-seekable stream. The base destructor does
 * it, but a derived stream is already half gone by then: a stream that may
 * be destroyed while a backend reads (any stream the application deletes
 * during playback) calls disconnectFromReader() first in its own
 * destructor. Streams that the library deletes (a source with autoDelete)
 * are disconnected before their destructor starts.
 */

#include <QtCore/QObject>

#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxdefs.h>
#include <kelvox/kelvoxnamespace.h>

QT_BEGIN_NAMESPACE
class QByteArray;
QT_END_NAMESPACE

namespace Kelvox
{
class AbstractMediaStreamPrivate;
class StreamInterface;
class StreamInterfacePrivate;
class MediaObjectPrivate;

class KELVOX_EXPORT AbstractMediaStream : public QObject
{
    Q_OBJECT
    K_DECLARE_PRIVATE(AbstractMediaStream)
    friend class StreamInterface;
    friend class StreamInterfacePrivate;
    friend class MediaObjectPrivate;
    friend class MediaSourcePrivate;
public:
    /**
     * Disconnects from a reader still connected (see disconnectFromReader(),
     * which a derived class should call in its own destructor).
     */
    ~AbstractMediaStream() override;

protected:
    /// A stream of unknown size (0), not seekable, not yet connected.
    explicit AbstractMediaStream(QObject *parent = nullptr);
    /// For derived private parts. Ownership: takes `dd`.
    AbstractMediaStream(AbstractMediaStreamPrivate &dd, QObject *parent);

    /// Total size in bytes as announced (0 until announced).
    qint64 streamSize() const;
    /// Announces the size; a connected reader learns it at once.
    void setStreamSize(qint64);
    /// Whether the stream says it can seek (false until said).
    bool streamSeekable() const;
    /// A seekable stream must implement seekStream().
    void setStreamSeekable(bool);

    /**
     * Hands bytes to the reader. Dropped quietly while no reader is
     * connected (before the first connection, or after the reader went).
     */
    void writeData(const QByteArray &data);
    /// No more data will come.
    void endOfData();
    /**
     * Reports a failure to the media object playing this stream (now or
     * once one attaches). The reader then asks no more: what it buffered is
     * still played, a read that needs more fails.
     */
    void error(Kelvox::ErrorType errorType, const QString &errorString);

    /**
     * Ends the connection with the reader and the media object now: waits
     * for a call from a reading thread to return, then the reader gets
     * endOfData() and setStreamSeekable(false). Idempotent.
     * Thread: the stream's own.
     */
    void disconnectFromReader();

    /// Start delivering from the beginning again.
    virtual void reset() = 0;
    /// Deliver more data now, through writeData(), before returning.
    virtual void needData() = 0;
    /// Stop delivering until the next needData().
    virtual void enoughData();
    /// Continue delivering from byte `offset`; only asked of seekable streams.
    virtual void seekStream(qint64 offset);

    /// The private part; for the library.
    AbstractMediaStreamPrivate *const k_ptr;
};
} // namespace Kelvox

#endif
