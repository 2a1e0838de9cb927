#ifndef KELVOX_MEDIAOBJECTINTERFACE_H
#define KELVOX_MEDIAOBJECTINTERFACE_H

/*
 * The backend object of a media object (BackendInterface::MediaObjectClass).
 * Times are milliseconds.
 *
 * Besides this interface, the object declares these signals; the library
 * connects to them by signature:
 *   stateChanged(Kelvox::State newState, Kelvox::State oldState)
 *   tick(qint64 time)
 *   seekableChanged(bool)
 *   hasVideoChanged(bool)
 *   bufferStatus(int percentFilled)
 *   finished()
 *   aboutToFinish()
 *   prefinishMarkReached(qint32 msecToEnd)
 *   totalTimeChanged(qint64)
 *   metaDataChanged(QMultiMap<QString,QString>)
 *   currentSourceChanged(Kelvox::MediaSource)
 * A backend that emits from a thread of its own is fine: the library's
 * connections are automatic, so delivery happens in the front end's thread.
 */

#include <QtCore/QObject>
#include <QtCore/QString>

#include <kelvox/kelvoxinterfaceid.h>
#include <kelvox/kelvoxnamespace.h>
#include <kelvox/mediasource.h>

namespace Kelvox
{
class MediaObjectInterface
{
public:
    virtual ~MediaObjectInterface() {}

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    /// Jumps to an absolute position; only meaningful while isSeekable().
    virtual void seek(qint64 milliseconds) = 0;
    virtual qint32 tickInterval() const = 0;
    virtual void setTickInterval(qint32 interval) = 0;
    virtual bool hasVideo() const = 0;
    virtual bool isSeekable() const = 0;
    virtual qint64 currentTime() const = 0;
    virtual State state() const = 0;
    /// Read only while state() is ErrorState.
    virtual QString errorString() const = 0;
    /// Read only while state() is ErrorState.
    virtual ErrorType errorType() const = 0;
    virtual qint64 totalTime() const = 0;
    /// Never called by the library.
    virtual MediaSource source() const = 0;
    /// Loads a new source; progress is reported through stateChanged.
    virtual void setSource(const MediaSource &) = 0;
    /// The source that follows the current one; an invalid source means none.
    virtual void setNextSource(const MediaSource &source) = 0;
    virtual qint64 remainingTime() const { return totalTime() - currentTime(); }
    virtual qint32 prefinishMark() const = 0;
    /// Distance before the end at which prefinishMarkReached is emitted.
    virtual void setPrefinishMark(qint32) = 0;
    virtual qint32 transitionTime() const = 0;
    /// Time between the end of one source and the start of the next (negative: crossfade).
    virtual void setTransitionTime(qint32) = 0;
};
} // namespace Kelvox

Q_DECLARE_INTERFACE(Kelvox::MediaObjectInterface, KELVOX_INTERFACE_ID("MediaObjectInterface3"))

#endif
