#ifndef KELVOX_ABSTRACTMEDIASTREAM_H
#define KELVOX_ABSTRACTMEDIASTREAM_H

/*
 * Bytes that the application produces itself. An application derives from
 * AbstractMediaStream, wraps the object in a MediaSource and gives that to a
 * media object; the backend then pulls data through reset(), needData() and
 * seekStream().
 *
 * This is the class's first form, enough for MediaSource to name and hold a
 * stream; the pull protocol with the backend (writeData, endOfData, errors,
 * StreamInterface) is added on top of it.
 */

#include <QtCore/QObject>

#include <kelvox/kelvox_export.h>

namespace Kelvox
{
class KELVOX_EXPORT AbstractMediaStream : public QObject
{
    Q_OBJECT
public:
    ~AbstractMediaStream() override;

protected:
    explicit AbstractMediaStream(QObject *parent = nullptr);

    /// Start delivering from the beginning again.
    virtual void reset() = 0;
    /// Deliver more data now.
    virtual void needData() = 0;
    /// Stop delivering until the next needData().
    virtual void enoughData();
    /// Continue delivering from byte `offset`; only asked of seekable streams.
    virtual void seekStream(qint64 offset);
};
} // namespace Kelvox

#endif
