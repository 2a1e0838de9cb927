#ifndef KELVOX_MEDIASOURCE_P_H
#define KELVOX_MEDIASOURCE_P_H

#include <QtCore/QIODevice>
#include <QtCore/QPointer>
#include <QtCore/QSharedData>
#include <QtCore/QUrl>

#include "mediasource.h"


namespace Kelvox
{
class AbstractMediaStream;

class MediaSourcePrivate : public QSharedData
{
public:
    explicit MediaSourcePrivate(MediaSource::Type t)
        : type(t)
    {
    }
    virtual ~MediaSourcePrivate();

    void setStream(AbstractMediaStream *s);
    /// The name of the missing file an Invalid source was made from; empty otherwise.
    static QString missingFileOf(const MediaSource &source) { return source.d->missingFileName; }
    AbstractMediaStream *liveStream() const;

    MediaSource::Type type;
    QUrl url;
    DiscType discType = NoDisc;
    QString deviceName;
    // Guarded: the application may destroy its stream at any time; the
    // effective type then drops to Invalid. Not safe against a destruction
    // on another thread while it is read.
    QPointer<QObject> stream;
    // Guarded too: destroying a device destroys its IODeviceStream child,
    // and an auto-deleting source must not delete the device a second time.
    QPointer<QIODevice> ioDevice;
    bool autoDelete = false;
    // The source made the device itself (a resource path): nobody else can
    // delete it, so it goes with the last copy whatever autoDelete says.
    bool ownsDevice = false;
    // The name given for a file that does not exist (the source is then
    // Invalid): kept so that the media object can say which file is missing.
    QString missingFileName;
};
} // namespace Kelvox

#endif
