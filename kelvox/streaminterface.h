#ifndef KELVOX_STREAMINTERFACE_H
#define KELVOX_STREAMINTERFACE_H

/**
 * @class Kelvox::StreamInterface
 * @brief The backend's side of an application stream (see AbstractMediaStream).
 *
 * Part of the plug-in contract; applications do not use it.
 * A backend derives its reader from StreamInterface, calls connectToSource()
 * once with a MediaSource of type Stream, then pulls with needData() and
 * seekStream(); the stream answers through the four pure operations.
 *
 * Thread: needData(), seekStream(), enoughData() and reset() may be called
 * from any one reading thread; the pure operations are then called on that
 * thread too (from inside needData and friends), except when the stream is
 * destroyed: endOfData() and setStreamSeekable(false) then come from the
 * thread destroying it, while the reader's calls wait. Destroying the reader
 * is expected on the thread that owns the stream.
 *
 * A reader never waits for the stream without a bound: the application may
 * answer needData() later, from its own thread, but one that stops
 * delivering is given up on. streamFailed() tells the reader that asking
 * again is pointless; reportStreamFailure() puts the media object that
 * plays the stream into ErrorState when the reader gives up on its own.
 */

#include <QtCore/QtGlobal>

#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxnamespace.h>

QT_BEGIN_NAMESPACE
class QByteArray;
class QString;
QT_END_NAMESPACE

namespace Kelvox
{
class MediaSource;
class StreamInterfacePrivate;

class KELVOX_EXPORT StreamInterface
{
    friend class StreamInterfacePrivate;
    friend class AbstractMediaStreamPrivate;
    friend class AbstractMediaStream;
public:
    /**
     * Disconnects from the stream. Thread: the stream's (the owner of the
     * stream may be deleting it at the same moment otherwise).
     */
    virtual ~StreamInterface();

    /**
     * Connects to the source's stream: the reader gets setStreamSize and
     * setStreamSeekable (first connection), then the stream gets reset().
     * Call once; the source must be a Stream source whose stream exists.
     */
    void connectToSource(const MediaSource &mediaSource);
    /// Asks for data; does nothing once the stream is gone.
    void needData();
    /// Tells the stream to stop delivering until the next needData().
    void enoughData();
    /// Only for a seekable stream.
    void seekStream(qint64 seekTo);
    /// Asks the stream to start again from its first byte.
    void reset();

protected:
    /// A reader not yet connected; see connectToSource().
    StreamInterface();

    /// Bytes from the stream, in order (after a seekStream(), from the new offset).
    virtual void writeData(const QByteArray &data) = 0;
    /// The stream has delivered everything (or was destroyed).
    virtual void endOfData() = 0;
    /// The stream's size in bytes, as it announced it (0: unknown).
    virtual void setStreamSize(qint64 newSize) = 0;
    /// Whether seekStream() may be used; false once the stream is gone.
    virtual void setStreamSeekable(bool s) = 0;

    /**
     * True once the stream can deliver nothing more: it reported an error
     * (AbstractMediaStream::error) or it was destroyed while connected.
     * Thread: any.
     */
    bool streamFailed() const;
    /**
     * Reports a failure that the reader found (the stream stopped
     * delivering) to the media object that plays the stream, which goes to
     * ErrorState with `text` as if the stream had reported it; the stream
     * does not keep it for later media objects. Does nothing when no media
     * object plays the stream. Thread: any.
     */
    void reportStreamFailure(Kelvox::ErrorType type, const QString &text);

    /// The private part; for the library.
    StreamInterfacePrivate *const d;

private:
    StreamInterface(const StreamInterface &) = delete;
    StreamInterface &operator=(const StreamInterface &) = delete;
};
} // namespace Kelvox

#endif
