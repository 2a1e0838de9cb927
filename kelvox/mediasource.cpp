#include "mediasource.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMultiMap>

#include "abstractmediastream.h"
#include "abstractmediastream_p.h"
#include "iodevicestream_p.h"
#include "mediasource_p.h"

namespace Kelvox
{
// ---- Hooks into the application stream classes --------------------------
// Everything MediaSource needs from AbstractMediaStream and IODeviceStream
// is in these three functions.

static QObject *streamObject(AbstractMediaStream *stream)
{
    return stream;
}

static AbstractMediaStream *streamFromObject(QObject *object)
{
    return static_cast<AbstractMediaStream *>(object);
}

/// Ownership: the stream is a child of the device and goes with it.
static AbstractMediaStream *createIODeviceStream(QIODevice *device)
{
    return new IODeviceStream(device, device);
}
// --------------------------------------------------------------------------

// Backends may emit sources and meta data from threads of their own; the
// queued delivery needs the types registered, under both spellings.
static void registerMediaSourceMetaTypes()
{
    qRegisterMetaType<Kelvox::MediaSource>("Kelvox::MediaSource");
    qRegisterMetaType<Kelvox::MediaSource>("MediaSource");
    qRegisterMetaType<QMultiMap<QString, QString>>("QMultiMap<QString,QString>");
}
Q_CONSTRUCTOR_FUNCTION(registerMediaSourceMetaTypes)

MediaSourcePrivate::~MediaSourcePrivate()
{
    // Before the library deletes a stream (or the device under it), no
    // reader may be inside it, and none may come in while it goes.
    if ((autoDelete || ownsDevice) && stream)
        static_cast<AbstractMediaStream *>(stream.data())->k_ptr->detach();
    if (autoDelete) {
        delete stream.data(); // first the stream, which may still talk to its device
        delete ioDevice.data();
    } else if (ownsDevice) {
        delete ioDevice.data(); // takes its IODeviceStream child with it
    }
}

void MediaSourcePrivate::setStream(AbstractMediaStream *s)
{
    stream = streamObject(s);
}

AbstractMediaStream *MediaSourcePrivate::liveStream() const
{
    return stream ? streamFromObject(stream.data()) : nullptr;
}

MediaSource::MediaSource()
    : d(new MediaSourcePrivate(Invalid))
{
}

MediaSource::MediaSource(MediaSourcePrivate &dd)
    : d(&dd)
{
}

MediaSource::MediaSource(const QString &fileName)
    : d(new MediaSourcePrivate(LocalFile))
{
    if (fileName.startsWith(QLatin1Char(':'))) {
        // A compiled-in resource: read it as a stream, never look on disk.
        d->type = Stream;
        QFile *file = new QFile(fileName);
        // An unopenable resource still gives a usable value; reading the
        // stream then ends in an error state rather than a crash.
        (void)file->open(QIODevice::ReadOnly);
        d->ioDevice = file;
        d->ownsDevice = true;
        d->setStream(createIODeviceStream(file));
        return;
    }
    const QFileInfo fileInfo(fileName);
    if (!fileName.isEmpty() && fileInfo.exists())
        d->url = QUrl::fromLocalFile(fileInfo.absoluteFilePath());
    else {
        d->type = Invalid;
        d->missingFileName = fileName;
    }
}

MediaSource::MediaSource(const QUrl &url)
    : d(new MediaSourcePrivate(Url))
{
    if (url.isValid())
        d->url = url;
    else
        d->type = Invalid;
}

MediaSource::MediaSource(DiscType dt, const QString &deviceName)
    : d(new MediaSourcePrivate(Disc))
{
    if (dt == NoDisc) {
        d->type = Invalid;
        return;
    }
    d->discType = dt;
    d->deviceName = deviceName;
}

MediaSource::MediaSource(AbstractMediaStream *stream)
    : d(new MediaSourcePrivate(Stream))
{
    if (stream)
        d->setStream(stream);
    else
        d->type = Invalid;
}

MediaSource::MediaSource(QIODevice *ioDevice)
    : d(new MediaSourcePrivate(Stream))
{
    if (ioDevice) {
        d->setStream(createIODeviceStream(ioDevice));
        d->ioDevice = ioDevice;
    } else {
        d->type = Invalid;
    }
}

MediaSource::~MediaSource() = default;
MediaSource::MediaSource(const MediaSource &rhs) = default;
MediaSource &MediaSource::operator=(const MediaSource &rhs) = default;

bool MediaSource::operator==(const MediaSource &rhs) const
{
    return d == rhs.d;
}

void MediaSource::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

bool MediaSource::autoDelete() const
{
    return d->autoDelete;
}

MediaSource::Type MediaSource::type() const
{
    if (d->type == Stream && !d->stream)
        return Invalid;
    return d->type;
}

QString MediaSource::fileName() const
{
    return d->url.toLocalFile();
}

QUrl MediaSource::url() const
{
    return d->url;
}

DiscType MediaSource::discType() const
{
    return d->discType;
}

QString MediaSource::deviceName() const
{
    return d->deviceName;
}

AbstractMediaStream *MediaSource::stream() const
{
    return d->liveStream();
}
} // namespace Kelvox
