#ifndef KELVOX_MEDIAOBJECT_H
#define KELVOX_MEDIAOBJECT_H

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

/**
 * @brief The application's handle on one playback.
 *
 * A media object holds the current source and a queue of sources to follow
 * it, offers the transport controls (play(), pause(), stop(), seek()), and
 * reports the playback state, the times, the meta data and errors. It makes
 * no sound or picture itself: connect it with createPath() to an AudioOutput
 * and, for video, to a VideoWidget.
 *
 * **Backend object.** The playing is done by an object of the backend
 * plug-in, made on the first call that changes something (setCurrentSource(),
 * play(), a setter). Until then, and when no backend is installed at all,
 * settings, the source and the queue are stored and handed over later;
 * queries answer the stored values (totalTime() and remainingTime() -1,
 * hasVideo() and isSeekable() false). When the application switches
 * backends, playback continues on the new one at the saved position.
 *
 * **States.** State is the backend's, relayed: a new source goes to
 * LoadingState, then StoppedState (or PlayingState when play() was called
 * meanwhile), BufferingState while a network source waits for data,
 * PausedState after pause(), and ErrorState when the source cannot be
 * played (see @ref errors). stateChanged() always carries the new and the
 * old state, and state() agrees with the last stateChanged().
 *
 * **Gapless playback.** Shortly before the current source ends, the head of
 * the queue is handed to the backend; currentSource() names it from then on
 * and currentSourceChanged() comes when the backend has switched to it. With
 * an empty queue aboutToFinish() is emitted first, so that the application
 * can enqueue() the next source from its handler; when nothing follows,
 * finished() comes at the very end.
 *
 * **Thread.** A media object belongs to the thread it was made on (the
 * application's main thread); call it there only. Its signals are
 * delivered through that thread's event loop, which must run: play() and
 * the other controls return at once, and their results arrive later as
 * signals.
 *
 * **Ownership.** An ordinary QObject: deleted by its parent or by whoever
 * made it. Deleting it while playing, buffering or paused stops playback
 * first; paths to it end.
 */
class KELVOX_EXPORT MediaObject : public QObject, public MediaNode
{
    Q_OBJECT
    K_DECLARE_PRIVATE(MediaObject)
    friend class FrontendInterfacePrivate;
    /// Pause (positive) or crossfade (negative) between queued sources in ms (see setTransitionTime()).
    Q_PROPERTY(qint32 transitionTime READ transitionTime WRITE setTransitionTime)
    /// Time before the end at which prefinishMarkReached() comes (see setPrefinishMark()).
    Q_PROPERTY(qint32 prefinishMark READ prefinishMark WRITE setPrefinishMark)
    /// Interval of tick() in ms; 0 switches the ticks off (see setTickInterval()).
    Q_PROPERTY(qint32 tickInterval READ tickInterval WRITE setTickInterval)
public:
    /**
     * A media object without source, in LoadingState. No backend object is
     * made yet; the backend plug-in is loaded on the first call that
     * changes something.
     */
    explicit MediaObject(QObject *parent = nullptr);
    /// Stops playback first if it is playing, buffering or paused.
    ~MediaObject() override;

    /**
     * The playback state, as last reported by stateChanged(). Without a
     * backend object this is the stored state (LoadingState for a new
     * object).
     */
    State state() const;
    /**
     * Whether the current source has a video stream. Known once the source
     * has loaded; hasVideoChanged() says when it changes. False without a
     * backend object.
     */
    bool hasVideo() const;
    /**
     * Whether seek() can move the position in the current source (a live
     * stream cannot). Known once the source has loaded; seekableChanged()
     * says when it changes. False without a backend object.
     */
    bool isSeekable() const;
    /// The interval of tick() in ms; 0 when ticks are off (the default).
    qint32 tickInterval() const;
    /**
     * All values stored under the meta data key `key` ("ARTIST", "TITLE",
     * or any key the source carries), in the order the source gave them.
     * Returns: an empty list when the source has none. Meta data is known
     * once metaDataChanged() has come.
     */
    QStringList metaData(const QString &key) const;
    /// Returns: an empty list for a value outside the MetaData enumeration.
    QStringList metaData(MetaData key) const;
    /**
     * The whole meta data of the current source, key to values (a key may
     * hold several values). Replaced as a whole on each metaDataChanged().
     */
    QMultiMap<QString, QString> metaData() const;
    /// Returns: empty unless state() is ErrorState.
    QString errorString() const;
    /// Returns: NoError unless state() is ErrorState.
    ErrorType errorType() const;

    /**
     * The source being played. During a gapless switch this is already the
     * next source (from the moment the backend was given it, before
     * currentSourceChanged()). An Invalid source when none is set.
     */
    MediaSource currentSource() const;
    /// Stops the current playback and loads `source`; an Invalid source is refused with a warning.
    void setCurrentSource(const MediaSource &source);
    /// The sources that follow the current one, the next first.
    QList<MediaSource> queue() const;
    /**
     * Replaces the queue by `sources`. With an Invalid current source the
     * first of them becomes the current source (as enqueue() does).
     */
    void setQueue(const QList<MediaSource> &sources);
    /// setQueue() with a source made from each URL.
    void setQueue(const QList<QUrl> &urls);
    /// With an Invalid current source the source becomes current instead.
    void enqueue(const MediaSource &source);
    /// Enqueues each source in turn, as enqueue(const MediaSource &) does.
    void enqueue(const QList<MediaSource> &sources);
    /// Enqueues a source made from each URL in turn.
    void enqueue(const QList<QUrl> &urls);
    /// Empties the queue; the current source goes on playing.
    void clearQueue();

    /**
     * The playing position in the current source, in ms. 0 before anything
     * played; while there is no backend object, the position saved when
     * the last one was removed.
     */
    qint64 currentTime() const;
    /// Returns: -1 when unknown.
    qint64 totalTime() const;
    /// Returns: -1 when unknown.
    qint64 remainingTime() const;

    /// The time before the end, in ms, at which prefinishMarkReached() comes; 0 (off) by default.
    qint32 prefinishMark() const;
    /**
     * Asks for prefinishMarkReached() `msecToEnd` ms before the end of each
     * source; 0 switches it off. Kept while no backend object exists.
     */
    void setPrefinishMark(qint32 msecToEnd);
    /// The transition between queued sources, in ms (see setTransitionTime()).
    qint32 transitionTime() const;
    /**
     * How one queued source follows another: 0 (the default) plays them
     * gapless, a positive value leaves a pause of that many ms between
     * them, a negative value crossfades them over -`msec` ms (the next
     * source starts that long before the current one ends, and
     * aboutToFinish() comes that much earlier).
     */
    void setTransitionTime(qint32 msec);

public Q_SLOTS:
    /**
     * Asks for tick() every `newTickInterval` ms while playing; 0 switches
     * the ticks off. Kept while no backend object exists; tickInterval()
     * answers the backend's interval once there is one.
     */
    void setTickInterval(qint32 newTickInterval);
    /**
     * Starts or resumes playback of the current source. Returns at once:
     * the result comes as stateChanged() (PlayingState, or ErrorState).
     * Does nothing without a source or without a backend.
     */
    void play();
    /// Pauses playback (PausedState); play() resumes at the same position.
    void pause();
    /// Stops playback (StoppedState); the next play() starts from the beginning.
    void stop();
    /**
     * Moves the position to `time` ms from the start. Only meaningful when
     * isSeekable(); the next tick() reports the new position. Does nothing
     * without a source or without a backend.
     */
    void seek(qint64 time);

Q_SIGNALS:
    /**
     * The state changed from `oldstate` to `newstate` (never equal). Every
     * change is reported, in order; see the class description for the
     * usual sequence, and @ref errors for ErrorState.
     */
    void stateChanged(Kelvox::State newstate, Kelvox::State oldstate);
    /// The position, in ms, every tickInterval() while playing, and after a seek while playing or paused.
    void tick(qint64 time);
    /// The source's meta data is known or changed (for a stream, a new title); read it with metaData().
    void metaDataChanged();
    /// isSeekable() changed to `isSeekable`.
    void seekableChanged(bool isSeekable);
    /// hasVideo() changed to `hasVideo`; a video widget shows the picture from then on.
    void hasVideoChanged(bool hasVideo);
    /**
     * How full the network buffer is, 0 to 100 %, while a network source is
     * loading or buffering.
     */
    void bufferStatus(int percentFilled);
    /**
     * The last source has played to its end and nothing follows (the queue
     * was empty and nothing was enqueued from aboutToFinish()). The object
     * stays at the end (the ds9 backend pauses there) unless the handler
     * seeks or calls play(), which plays on from there.
     */
    void finished();
    /**
     * The backend has switched to the queued source `newSource` (the old
     * one has ended); it has been removed from the queue. Not emitted by
     * setCurrentSource().
     */
    void currentSourceChanged(const Kelvox::MediaSource &newSource);
    /**
     * The current source ends soon and the queue is empty: enqueue() the
     * next source from the handler (a direct connection) to have it follow
     * without a gap. Not emitted when the queue already holds a source.
     * Comes once per source, about 2 s before its end (plus the crossfade
     * length when crossfading); seeking back before that re-arms it.
     */
    void aboutToFinish();
    /// prefinishMark() has been reached: `msecToEnd` ms remain in the source.
    void prefinishMarkReached(qint32 msecToEnd);
    /// totalTime() is now `newTotalTime` ms (known once the source has loaded).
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
