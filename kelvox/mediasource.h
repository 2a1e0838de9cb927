#ifndef KELVOX_MEDIASOURCE_H
#define KELVOX_MEDIASOURCE_H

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

/**
 * @brief What a media object is to play.
 *
 * A local file, a URL, a disc in a drive, or bytes the application supplies
 * through an AbstractMediaStream or a QIODevice. Pass it to
 * MediaObject::setCurrentSource() or MediaObject::enqueue(); a QString or a
 * QUrl converts implicitly.
 *
 * A small value with explicit sharing: copies share one private object (an
 * atomic count, so copies may be made and dropped on any thread) and ==
 * tells whether two values are copies of one source, not whether they name
 * the same file. Constructors never fail: an unusable argument gives a
 * source of type Invalid, which a media object refuses.
 *
 * Ownership: a stream or device stays the application's, and must live as
 * long as a media object plays it, unless setAutoDelete() hands it to the
 * source.
 */
class KELVOX_EXPORT MediaSource
{
public:
    /// What kind of source this is.
    enum Type {
        Invalid = -1,  ///< nothing usable; a media object refuses it
        LocalFile = 0, ///< a file of the local file system (fileName(), url())
        Url = 1,       ///< a URL the backend opens itself (url())
        Disc = 2,      ///< a disc in a drive (discType(), deviceName())
        Stream = 3     ///< bytes the application supplies (stream())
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
    /**
     * Disc of the type in the drive `deviceName` (empty: the backend's
     * default drive); NoDisc gives Invalid.
     */
    MediaSource(DiscType discType, const QString &deviceName = QString());
    /// Stream; null gives Invalid. Ownership: the application's unless autoDelete is set.
    MediaSource(AbstractMediaStream *stream);
    /**
     * Stream over the device, through an IODeviceStream that is a child of
     * the device; null gives Invalid. Ownership: the application keeps the
     * device unless autoDelete is set.
     */
    MediaSource(QIODevice *ioDevice);
    /// Drops this copy; the last copy deletes an autoDelete stream or device.
    ~MediaSource();
    /// Another copy of the same source (== holds between them).
    MediaSource(const MediaSource &rhs);
    /// Makes this value a copy of `rhs`.
    MediaSource &operator=(const MediaSource &rhs);
    /// Returns: whether both share one private object.
    bool operator==(const MediaSource &rhs) const;
    /// Returns: whether the values are different sources.
    bool operator!=(const MediaSource &rhs) const { return !operator==(rhs); }

    /// When set (on any copy), the last copy deletes the stream and the device.
    void setAutoDelete(bool enable);
    /// Whether the last copy deletes the stream and the device (off by default).
    bool autoDelete() const;

    /// Returns: the type; Invalid for a Stream source whose stream was destroyed.
    Type type() const;
    /// Returns: url().toLocalFile(); empty for sources that are not local files.
    QString fileName() const;
    /// The URL of a LocalFile (a file: URL) or Url source.
    QUrl url() const;
    /// The disc type of a Disc source; NoDisc for the others.
    DiscType discType() const;
    /// The drive of a Disc source (may be empty: the default drive); empty for the others.
    QString deviceName() const;
    /// Returns: the stream, or null once the application destroyed it.
    AbstractMediaStream *stream() const;

protected:
    friend class MediaSourcePrivate;
    /// For derived sources; takes one reference to `dd`.
    MediaSource(MediaSourcePrivate &dd);
    /// The shared part; all copies of a source hold it.
    QExplicitlySharedDataPointer<MediaSourcePrivate> d;
};
} // namespace Kelvox

Q_DECLARE_METATYPE(Kelvox::MediaSource)

#endif
