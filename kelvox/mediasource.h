#ifndef KELVOX_MEDIASOURCE_H
#define KELVOX_MEDIASOURCE_H

/*
 * What a media object is to play: a local file, a URL, a disc in a drive,
 * or bytes the application supplies through a stream or a QIODevice.
 *
 * A small value with explicit sharing: copies share one private object (an
 * atomic count, so copies may be made and dropped on any thread) and ==
 * tells whether two values are copies of one source. Constructors never
 * fail: an unusable argument gives a source of type Invalid.
 */

#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxnamespace.h>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Kelvox
{
class MediaSourcePrivate;
class AbstractMediaStream;

class KELVOX_EXPORT MediaSource
{
public:
    enum Type {
        Invalid = -1,
        LocalFile = 0,
        Url = 1,
        Disc = 2,
        Stream = 3
    };

    /// An Invalid source.
    MediaSource();
    /**
     * An existing file (relative names resolve against the current
     * directory now) gives LocalFile; a missing or empty name gives Invalid.
     * A name beginning with ':' is a Qt resource path: a Stream source that
     * reads it through an IODeviceStream.
     */
    MediaSource(const QString &fileName); // implicit on purpose: setCurrentSource("a.ogg")
    /// Url for a valid URL (a file: URL stays Url), else Invalid.
    MediaSource(const QUrl &url);
    /// Disc; NoDisc gives Invalid.
    MediaSource(DiscType discType, const QString &deviceName = QString());
    /// Stream; null gives Invalid. Ownership: the application's unless autoDelete is set.
    MediaSource(AbstractMediaStream *stream);
    /**
     * Stream over the device, through an IODeviceStream that is a child of
     * the device; null gives Invalid. Ownership: the application keeps the
     * device unless autoDelete is set.
     */
    MediaSource(QIODevice *ioDevice);
    ~MediaSource();
    MediaSource(const MediaSource &rhs);
    MediaSource &operator=(const MediaSource &rhs);
    /// Returns: whether both share one private object.
    bool operator==(const MediaSource &rhs) const;
    bool operator!=(const MediaSource &rhs) const { return !operator==(rhs); }

    /// When set (on any copy), the last copy deletes the stream and the device.
    void setAutoDelete(bool enable);
    bool autoDelete() const;

    /// Returns: the type; Invalid for a Stream source whose stream was destroyed.
    Type type() const;
    /// Returns: url().toLocalFile(); empty for sources that are not local files.
    QString fileName() const;
    QUrl url() const;
    DiscType discType() const;
    QString deviceName() const;
    /// Returns: the stream, or null once the application destroyed it.
    AbstractMediaStream *stream() const;

protected:
    friend class MediaSourcePrivate;
    /// For derived sources; takes one reference to `dd`.
    MediaSource(MediaSourcePrivate &dd);
    QExplicitlySharedDataPointer<MediaSourcePrivate> d;
};
} // namespace Kelvox

Q_DECLARE_METATYPE(Kelvox::MediaSource)

#endif
