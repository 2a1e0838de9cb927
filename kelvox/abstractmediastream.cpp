#include "abstractmediastream.h"

#include <QtCore/QByteArray>

#include "abstractmediastream_p.h"
#include "kelvoxdebug_p.h"
#include "mediaobject_p.h"
#include "streaminterface_p.h"

namespace Kelvox
{
AbstractMediaStream::AbstractMediaStream(QObject *parent)
    : QObject(parent)
    , k_ptr(new AbstractMediaStreamPrivate)
{
    k_ptr->q_ptr = this;
}

AbstractMediaStream::AbstractMediaStream(AbstractMediaStreamPrivate &dd, QObject *parent)
    : QObject(parent)
    , k_ptr(&dd)
{
    k_ptr->q_ptr = this;
}

AbstractMediaStream::~AbstractMediaStream()
{
    // Derived streams of the library detach in their own destructor, before
    // their members go; for all others this is the earliest point.
    k_ptr->detach();
    delete k_ptr;
}

AbstractMediaStreamPrivate::AbstractMediaStreamPrivate()
    : link(QSharedPointer<StreamLink>::create())
{
}

AbstractMediaStreamPrivate::~AbstractMediaStreamPrivate()
{
    detach();
}

void AbstractMediaStreamPrivate::detach()
{
    std::lock_guard<std::recursive_mutex> locker(link->lock); // waits for a reader inside one of our calls
    if (detached)
        return;
    detached = true;
    if (link->mediaObject) {
        link->mediaObject->removeDestructionHandler(this);
        link->mediaObject = nullptr;
    }
    if (StreamInterface *iface = link->streamInterface) {
        link->streamInterface = nullptr;
        iface->d->disconnectMediaStream();
    }
    link->stream = nullptr;
}

void AbstractMediaStream::disconnectFromReader()
{
    k_ptr->detach();
}

qint64 AbstractMediaStream::streamSize() const
{
    return k_ptr->streamSize;
}

void AbstractMediaStream::setStreamSize(qint64 newSize)
{
    K_D(AbstractMediaStream);
    std::lock_guard<std::recursive_mutex> locker(d->link->lock);
    d->streamSize = newSize;
    if (d->link->streamInterface)
        d->link->streamInterface->setStreamSize(newSize);
}

bool AbstractMediaStream::streamSeekable() const
{
    return k_ptr->streamSeekable;
}

void AbstractMediaStream::setStreamSeekable(bool s)
{
    K_D(AbstractMediaStream);
    std::lock_guard<std::recursive_mutex> locker(d->link->lock);
    d->streamSeekable = s;
    if (d->link->streamInterface)
        d->link->streamInterface->setStreamSeekable(s);
}

void AbstractMediaStream::writeData(const QByteArray &data)
{
    K_D(AbstractMediaStream);
    std::lock_guard<std::recursive_mutex> locker(d->link->lock);
    if (d->ignoreWrites)
        return;
    if (!d->link->streamInterface) {
        // Nobody reads yet: the bytes have no place to go. Dropped like the
        // writes after a reader went, rather than taking the program down.
        kvDebug() << Q_FUNC_INFO << "dropping" << data.size() << "bytes: no reader connected";
        return;
    }
    d->link->streamInterface->writeData(data);
}

void AbstractMediaStream::endOfData()
{
    K_D(AbstractMediaStream);
    std::lock_guard<std::recursive_mutex> locker(d->link->lock);
    if (d->link->streamInterface)
        d->link->streamInterface->endOfData();
}

void AbstractMediaStream::error(ErrorType errorType, const QString &errorString)
{
    K_D(AbstractMediaStream);
    std::lock_guard<std::recursive_mutex> locker(d->link->lock);
    d->failed = true;
    d->errorType = errorType;
    d->errorText = errorString;
    if (d->link->mediaObject)
        d->link->mediaObject->reportStreamError(errorType, errorString);
}

void AbstractMediaStream::enoughData()
{
}

void AbstractMediaStream::seekStream(qint64 offset)
{
    Q_UNUSED(offset);
    Q_ASSERT_X(!k_ptr->streamSeekable, "abstractmediastream", "!d_ptr->streamSeekable");
}

void AbstractMediaStreamPrivate::setStreamInterface(StreamInterface *iface)
{
    K_Q(AbstractMediaStream);
    link->streamInterface = iface;
    if (!iface) {
        // The reader goes; whatever the stream still writes has nowhere to go.
        q->enoughData();
        ignoreWrites = true;
        return;
    }
    if (ignoreWrites) {
        // A reader comes back after one went: it starts from the beginning.
        ignoreWrites = false;
        q->reset();
    } else {
        iface->setStreamSize(streamSize);
        iface->setStreamSeekable(streamSeekable);
    }
}

void AbstractMediaStreamPrivate::setMediaObjectPrivate(MediaObjectPrivate *mop)
{
    std::lock_guard<std::recursive_mutex> locker(link->lock);
    // The media object attaches its stream again at every backend setup;
    // keep a single registration so that one destruction notice comes.
    if (link->mediaObject != mop) {
        if (link->mediaObject)
            link->mediaObject->removeDestructionHandler(this);
        link->mediaObject = mop;
        if (mop)
            mop->addDestructionHandler(this);
    }
    if (mop && !errorText.isEmpty())
        mop->reportStreamError(errorType, errorText);
}

void AbstractMediaStreamPrivate::mediaNodeDestroyed(MediaNodePrivate *bp)
{
    std::lock_guard<std::recursive_mutex> locker(link->lock);
    Q_ASSERT_X(bp == static_cast<MediaNodePrivate *>(link->mediaObject), "abstractmediastream",
               "bp == mediaObjectPrivate");
    Q_UNUSED(bp);
    link->mediaObject = nullptr;
}
} // namespace Kelvox
