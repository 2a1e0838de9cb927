#ifndef KELVOX_MEDIAOBJECTINTERFACE_H
#define KELVOX_MEDIAOBJECTINTERFACE_H

/**
 * @class Kelvox::MediaObjectInterface
 * @brief The backend object of a media object (BackendInterface::MediaObjectClass).
 *
 * Times are milliseconds. The library forwards MediaObject's calls one to
 * one and relays the signals with its own additions (queue hand-over,
 * error override, URL fallback); what the front end adds is described at
 * MediaObject. The object must answer its getters until it is deleted:
 * before a backend switch the front end reads state, position and settings
 * back from it.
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
    /// Called by the library when the front-end media object goes or the backend is switched.
    virtual ~MediaObjectInterface() {}

    /// Starts or resumes; reports PlayingState (or ErrorState) through stateChanged.
    virtual void play() = 0;
    /// Pauses; reports PausedState.
    virtual void pause() = 0;
    /// Stops; reports StoppedState. The next play() starts from the beginning.
    virtual void stop() = 0;
    /// Jumps to an absolute position; only meaningful while isSeekable().
    virtual void seek(qint64 milliseconds) = 0;
    /// The period of tick in use (0: no ticks).
    virtual qint32 tickInterval() const = 0;
    /// Asks for tick every `interval` ms while playing; 0 switches it off.
    virtual void setTickInterval(qint32 interval) = 0;
    /// Whether the current source has a video stream.
    virtual bool hasVideo() const = 0;
    /// Whether seek() works now.
    virtual bool isSeekable() const = 0;
    /// The playing position.
    virtual qint64 currentTime() const = 0;
    /// The state now; it must agree with the last stateChanged emitted.
    virtual State state() const = 0;
    /// Read only while state() is ErrorState.
    virtual QString errorString() const = 0;
    /// Read only while state() is ErrorState.
    virtual ErrorType errorType() const = 0;
    /// The length of the current source; -1 when unknown.
    virtual qint64 totalTime() const = 0;
    /// Never called by the library.
    virtual MediaSource source() const = 0;
    /**
     * Loads a new source; progress is reported through stateChanged
     * (LoadingState, then StoppedState or ErrorState). For a Stream source
     * the backend reads through a StreamInterface.
     */
    virtual void setSource(const MediaSource &) = 0;
    /**
     * The source that follows the current one; an invalid source means
     * none. Called from the front end's handler of aboutToFinish; the
     * backend switches when the current source ends (after the transition
     * time) and then emits currentSourceChanged with it.
     */
    virtual void setNextSource(const MediaSource &source) = 0;
    /// The time left in the current source.
    virtual qint64 remainingTime() const { return totalTime() - currentTime(); }
    /// The distance before the end at which prefinishMarkReached comes (0: off).
    virtual qint32 prefinishMark() const = 0;
    /// Distance before the end at which prefinishMarkReached is emitted.
    virtual void setPrefinishMark(qint32) = 0;
    /// The transition between sources (see setTransitionTime()).
    virtual qint32 transitionTime() const = 0;
    /// Time between the end of one source and the start of the next (negative: crossfade).
    virtual void setTransitionTime(qint32) = 0;
};
} // namespace Kelvox

Q_DECLARE_INTERFACE(Kelvox::MediaObjectInterface, KELVOX_INTERFACE_ID("MediaObjectInterface3"))

#endif
