#ifndef KELVOX_MEDIAOBJECT_H
#define KELVOX_MEDIAOBJECT_H

/*
 * The application's handle on one playback: the current source and a queue
 * of sources to follow it, transport controls, state, times, meta data and
 * errors. The backend object is made on the first operation that changes
 * something; until then (and without any backend) settings, sources and
 * the queue are stored and handed over later.
 *
 * Gapless playback: shortly before the current source ends the head of the
 * queue is handed to the backend; currentSource() names it from then on,
 * and currentSourceChanged() comes when the backend has switched. With an
 * empty queue aboutToFinish() gives the application the chance to enqueue.
 *
 * Thread: the thread the object was created on; backend signals from other
 * threads are delivered through the event loop.
 */

#include <QtCore/QList>
#include <QtCore/QMultiMap>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxnamespace.h>
#include <kelvox/mediasource.h>
#include <kelvox/medianode.h>

namespace Kelvox
{
class MediaObjectPrivate;
class FrontendInterfacePrivate;

class KELVOX_EXPORT MediaObject : public QObject, public MediaNode
{
    Q_OBJECT
    K_DECLARE_PRIVATE(MediaObject)
    friend class FrontendInterfacePrivate;
    Q_PROPERTY(qint32 transitionTime READ transitionTime WRITE setTransitionTime)
    Q_PROPERTY(qint32 prefinishMark READ prefinishMark WRITE setPrefinishMark)
    Q_PROPERTY(qint32 tickInterval READ tickInterval WRITE setTickInterval)
public:
    explicit MediaObject(QObject *parent = nullptr);
    /// Stops playback first if it is playing, buffering or paused.
    ~MediaObject() override;

    State state() const;
    bool hasVideo() const;
    bool isSeekable() const;
    qint32 tickInterval() const;
    QStringList metaData(const QString &key) const;
    /// Returns: an empty list for a value outside the MetaData enumeration.
    QStringList metaData(MetaData key) const;
    QMultiMap<QString, QString> metaData() const;
    /// Returns: empty unless state() is ErrorState.
    QString errorString() const;
    /// Returns: NoError unless state() is ErrorState.
    ErrorType errorType() const;

    MediaSource currentSource() const;
    /// Stops the current playback and loads `source`; an Invalid source is refused with a warning.
    void setCurrentSource(const MediaSource &source);
    QList<MediaSource> queue() const;
    void setQueue(const QList<MediaSource> &sources);
    void setQueue(const QList<QUrl> &urls);
    /// With an Invalid current source the source becomes current instead.
    void enqueue(const MediaSource &source);
    void enqueue(const QList<MediaSource> &sources);
    void enqueue(const QList<QUrl> &urls);
    void clearQueue();

    qint64 currentTime() const;
    /// Returns: -1 when unknown.
    qint64 totalTime() const;
    /// Returns: -1 when unknown.
    qint64 remainingTime() const;

    qint32 prefinishMark() const;
    void setPrefinishMark(qint32 msecToEnd);
    qint32 transitionTime() const;
    void setTransitionTime(qint32 msec);

public Q_SLOTS:
    void setTickInterval(qint32 newTickInterval);
    void play();
    void pause();
    void stop();
    void seek(qint64 time);

Q_SIGNALS:
    void stateChanged(Kelvox::State newstate, Kelvox::State oldstate);
    void tick(qint64 time);
    void metaDataChanged();
    void seekableChanged(bool isSeekable);
    void hasVideoChanged(bool hasVideo);
    void bufferStatus(int percentFilled);
    void finished();
    void currentSourceChanged(const Kelvox::MediaSource &newSource);
    void aboutToFinish();
    void prefinishMarkReached(qint32 msecToEnd);
    void totalTimeChanged(qint64 newTotalTime);

private:
    Q_PRIVATE_SLOT(k_func(), void _k_resumePlay())
    Q_PRIVATE_SLOT(k_func(), void _k_resumePause())
    Q_PRIVATE_SLOT(k_func(), void _k_metaDataChanged(const QMultiMap<QString, QString> &))
    Q_PRIVATE_SLOT(k_func(), void _k_stateChanged(Kelvox::State, Kelvox::State))
    Q_PRIVATE_SLOT(k_func(), void _k_aboutToFinish())
    Q_PRIVATE_SLOT(k_func(), void _k_currentSourceChanged(const Kelvox::MediaSource &))
};

/**
 * A media object without parent playing `source` (if valid) into a new
 * audio output of the category (a child of the media object).
 * Ownership: the caller owns the media object.
 */
KELVOX_EXPORT MediaObject *createPlayer(Category category, const MediaSource &source = MediaSource());
} // namespace Kelvox

#endif
