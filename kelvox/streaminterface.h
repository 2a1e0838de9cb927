#ifndef KELVOX_STREAMINTERFACE_H
#define KELVOX_STREAMINTERFACE_H

/*
 * The backend's side of an application stream (see abstractmediastream.h).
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
 */

#include <QtCore/QtGlobal>

#include <kelvox/kelvox_export.h>

QT_BEGIN_NAMESPACE
class QByteArray;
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
    virtual ~StreamInterface();

    /**
     * Connects to the source's stream: the reader gets setStreamSize and
     * setStreamSeekable (first connection), then the stream gets reset().
     * Call once; the source must be a Stream source whose stream exists.
     */
    void connectToSource(const MediaSource &mediaSource);
    /// Asks for data; does nothing once the stream is gone.
    void needData();
    void enoughData();
    /// Only for a seekable stream.
    void seekStream(qint64 seekTo);
    void reset();

protected:
    StreamInterface();

    virtual void writeData(const QByteArray &data) = 0;
    virtual void endOfData() = 0;
    virtual void setStreamSize(qint64 newSize) = 0;
    virtual void setStreamSeekable(bool s) = 0;

    StreamInterfacePrivate *const d;

private:
    StreamInterface(const StreamInterface &) = delete;
    StreamInterface &operator=(const StreamInterface &) = delete;
};
} // namespace Kelvox

#endif
