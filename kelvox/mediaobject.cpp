/*
 * Drives one playback by standing between the application and a replaceable backend object. Public
 * calls go down through MediaObjectInterface, while backend signals come back either straight to
 * the public signals or through private slots that adjust them. Settings, state, position and
 * source are kept in the private part, so they can be pushed into a backend that is created later
 * or again. Two overlays can hide the backend's own state: an error override for failed streams
 * and missing files, and a mask while a fallback stream replaces a URL the backend could not play.
 * Queue hand-over takes two steps, an announcement shortly before the end and a confirmation after
 * the switch.
 */
#include "mediaobject.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>

#include <QtCore/QThread>
#include <QtCore/QTimer>

#include "abstractmediastream_p.h"
#include "audiooutput.h"
#include "factory_p.h"
#include "frontendinterface_p.h"
#include "kelvoxdebug_p.h"
#include "mediaobject_p.h"
#include "mediaobjectinterface.h"
#include "mediasource_p.h"

namespace Kelvox
{
// A null object gives a null interface, because qobject_cast accepts null. Callers therefore test
// only the result, which covers both a missing backend and one that lacks the interface.
static MediaObjectInterface *iface(QObject *backendObject)
{
    return qobject_cast<MediaObjectInterface *>(backendObject);
}

/*
 * Backends spell the types of their signals with or without the namespace;
 * a string connection only matches the exact spelling, so try both.
 */
static bool connectBackend(QObject *sender, const char *signalWithNs, const char *signalWithoutNs,
                           QObject *receiver, const char *member)
{
    const QMetaObject *mo = sender->metaObject();
    const char *signal = nullptr;
    // SIGNAL() puts a one-character code in front of the signature, and indexOfSignal() wants the
    // bare signature, hence the + 1. The connect call below needs the string with its code, so the
    // unshifted pointer is what gets stored.
    if (mo->indexOfSignal(signalWithNs + 1) >= 0)
        signal = signalWithNs;
    else if (signalWithoutNs && mo->indexOfSignal(signalWithoutNs + 1) >= 0)
        signal = signalWithoutNs;
    // A signal the backend does not offer is not fatal: the connection is left out, and the front
    // end just never hears that notification.
    if (!signal) {
        kvDebug() << "the backend object has no signal" << (signalWithNs + 1);
        return false;
    }
    return QObject::connect(sender, signal, receiver, member);
}

MediaObjectPrivate::MediaObjectPrivate() = default;

MediaObject::MediaObject(QObject *parent)
    : QObject(parent)
    , MediaNode(*new MediaObjectPrivate)
{
}

// The stop has to happen here, while the MediaObject part still exists, since both state() and
// stop() go through it. Testing m_backendObject first keeps destruction from creating a backend
// merely to stop it.
MediaObject::~MediaObject()
{
    K_D(MediaObject);
    if (d->m_backendObject) {
        switch (state()) {
        case PlayingState:
        case BufferingState:
        case PausedState:
            stop();
            break;
        default:
            break;
        }
    }
}

void MediaObjectPrivate::mediaNodeDestroyed(MediaNodePrivate *bp)
{
    Q_ASSERT_X(bp, "mediaobject", "bp");
    Q_UNUSED(bp);
}

// ---- backend object ------------------------------------------------------

void MediaObjectPrivate::createBackendObject()
{
    if (m_backendObject)
        return;
    K_Q(MediaObject);
    // The pointer is stored before the setup runs, because the setup, and the add-ons it calls,
    // reach the backend through m_backendObject.
    m_backendObject = Factory::createMediaObject(q);
    if (m_backendObject)
        setupBackendObject();
}

void MediaObjectPrivate::connectStateChanged()
{
    K_Q(MediaObject);
    // Always through the slot: besides the URL fallback it applies the error
    // override, so that state() agrees with the last stateChanged().
    connectBackend(m_backendObject, SIGNAL(stateChanged(Kelvox::State,Kelvox::State)),
                   SIGNAL(stateChanged(State,State)), q,
                   SLOT(_k_stateChanged(Kelvox::State,Kelvox::State)));
}

// Brings a fresh backend object to the stored condition. The order matters: signals are connected
// first so that no change caused by the later steps is missed, then come settings, state, add-ons,
// and last the source. m_backendObject must already be set.
void MediaObjectPrivate::setupBackendObject()
{
    Q_ASSERT_X(m_backendObject, "mediaobject", "m_backendObject");
    K_Q(MediaObject);
    QObject *b = m_backendObject;

    connectStateChanged();
    connectBackend(b, SIGNAL(tick(qint64)), nullptr, q, SIGNAL(tick(qint64)));
    connectBackend(b, SIGNAL(seekableChanged(bool)), nullptr, q, SIGNAL(seekableChanged(bool)));
    connectBackend(b, SIGNAL(hasVideoChanged(bool)), nullptr, q, SIGNAL(hasVideoChanged(bool)));
    connectBackend(b, SIGNAL(bufferStatus(int)), nullptr, q, SIGNAL(bufferStatus(int)));
    connectBackend(b, SIGNAL(finished()), nullptr, q, SIGNAL(finished()));
    connectBackend(b, SIGNAL(prefinishMarkReached(qint32)), nullptr, q,
                   SIGNAL(prefinishMarkReached(qint32)));
    connectBackend(b, SIGNAL(totalTimeChanged(qint64)), nullptr, q, SIGNAL(totalTimeChanged(qint64)));
    connectBackend(b, SIGNAL(aboutToFinish()), nullptr, q, SLOT(_k_aboutToFinish()));
    connectBackend(b, SIGNAL(metaDataChanged(QMultiMap<QString,QString>)), nullptr, q,
                   SLOT(_k_metaDataChanged(QMultiMap<QString,QString>)));
    connectBackend(b, SIGNAL(currentSourceChanged(Kelvox::MediaSource)),
                   SIGNAL(currentSourceChanged(MediaSource)), q,
                   SLOT(_k_currentSourceChanged(Kelvox::MediaSource)));

    MediaObjectInterface *i = iface(b);
    if (!i) {
        kvWarning() << "the backend object of the media object lacks MediaObjectInterface";
        return;
    }
    i->setTickInterval(tickInterval);
    i->setPrefinishMark(prefinishMark);
    i->setTransitionTime(transitionTime);

    // This looks at the state saved from the previous backend, so it must come before that field
    // is overwritten below. The zero timers fire from the event loop, after this method has handed
    // over the source, so play() or pause() finds something to act on.
    switch (state) {
    case PlayingState:
    case BufferingState:
        QTimer::singleShot(0, q, SLOT(_k_resumePlay()));
        break;
    case PausedState:
        QTimer::singleShot(0, q, SLOT(_k_resumePause()));
        break;
    default:
        break;
    }

    const State backendState = i->state();
    // Listeners last heard the stored state, so a different state in the new backend is announced
    // as a change. For example, a stored PlayingState and a backend that starts in StoppedState
    // give stateChanged(StoppedState, PlayingState), and the resume timer then leads back to
    // playing. No change is announced out of a stored ErrorState here.
    if (state != backendState && state != ErrorState) {
        kvDebug() << "emitting a state change because the backend object has been replaced";
        const State old = state;
        state = backendState;
        Q_EMIT q->stateChanged(backendState, old);
    }

    // Add-ons attach to the new backend object before it receives a source.
    for (FrontendInterfacePrivate *f : std::as_const(interfaceList))
        f->_backendObjectChanged();

    if (mediaSource.type() == MediaSource::Invalid) {
        reportMissingFile();
        return;
    }
    // The stream is told which media object it serves before the backend gets the source, so that
    // an error it reports can find its way to reportStreamError().
    if (mediaSource.type() == MediaSource::Stream) {
        Q_ASSERT_X(mediaSource.stream(), "mediaobject", "mediaSource.stream()");
        attachStream(mediaSource);
    }
    i->setSource(mediaSource);
}

// Saves what setupBackendObject() and the resume slots need to continue on another backend object.
// The state is the backend's own, not the overlaid one from state(). The deletion is never
// refused.
bool MediaObjectPrivate::aboutToDeleteBackendObject()
{
    if (MediaObjectInterface *i = iface(m_backendObject)) {
        prefinishMark = i->prefinishMark();
        transitionTime = i->transitionTime();
        state = i->state();
        currentTime = i->currentTime();
        tickInterval = i->tickInterval();
    }
    return true;
}

// Runs from the event loop, by which time the backend may be gone again; nothing happens then. The
// seek follows play(), and a position of 0 needs none: a saved 42000 leads to play() and then
// seek(42000).
void MediaObjectPrivate::_k_resumePlay()
{
    if (MediaObjectInterface *i = iface(m_backendObject)) {
        i->play();
        if (currentTime > 0)
            i->seek(currentTime);
    }
}

void MediaObjectPrivate::_k_resumePause()
{
    if (MediaObjectInterface *i = iface(m_backendObject)) {
        i->pause();
        if (currentTime > 0)
            i->seek(currentTime);
    }
}

void MediaObjectPrivate::attachStream(const MediaSource &source)
{
    if (AbstractMediaStream *stream = source.stream())
        stream->k_ptr->setMediaObjectPrivate(this);
}

// ---- stream errors ---------------------------------------------------------

void MediaObjectPrivate::reportStreamError(ErrorType type, const QString &text)
{
    K_Q(MediaObject);
    // On the media object's own thread the fields are set at once, so state() shows the error
    // immediately, although the signal still comes through the event loop.
    if (QThread::currentThread() == q->thread()) {
        applyStreamError(type, text);
        return;
    }
    // From a reading thread: the whole report moves to our thread, so that
    // the fields are only ever touched there. Dropped if we are gone.
    QMetaObject::invokeMethod(
        q, [this, type, text]() { applyStreamError(type, text); }, Qt::QueuedConnection);
}

void MediaObjectPrivate::applyStreamError(ErrorType type, const QString &text)
{
    K_Q(MediaObject);
    if (errorOverride && errorType == type && errorString == text)
        return; // the same report again (the stream is attached again at a backend setup)
    // Must be read before the override is set: from then on state() answers with the stored field,
    // and the state the application saw last would be lost.
    const State old = q->state();
    errorOverride = true;
    errorType = type;
    errorString = text;
    state = ErrorState;
    // The waiting notification keeps its original old state but will show the newest type and
    // text. For example, two different errors during PlayingState, both before the event loop
    // runs, give one stateChanged(ErrorState, PlayingState), and errorString() then returns the
    // second text.
    if (errorEmitPending && errorOldState != ErrorState)
        return; // one notification is on its way already
    errorOldState = old;
    errorEmitPending = true;
    QMetaObject::invokeMethod(q, [this]() { emitPendingStreamError(); }, Qt::QueuedConnection);
}

void MediaObjectPrivate::reportMissingFile()
{
    // A file that is not there would otherwise leave the application
    // waiting in whatever state the backend was in (LoadingState for a new
    // media object) with nothing to tell the user; say which file is
    // missing. The backend is still not asked to open anything.
    const QString missing = MediaSourcePrivate::missingFileOf(mediaSource);
    // An Invalid source that names no missing file is no error, so the state stays as it is.
    if (missing.isEmpty())
        return;
    // Uses the same override as a stream error, so state(), errorString() and errorType() need no
    // separate case for missing files.
    applyStreamError(NormalError, QCoreApplication::translate("Kelvox::MediaObject", "The file \"%1\" does not exist.")
                                      .arg(QDir::toNativeSeparators(missing)));
}

void MediaObjectPrivate::emitPendingStreamError()
{
    // Other code may call this early to keep signals in order. The queued call that arrives
    // afterwards finds the flag cleared and does nothing; clearing it before the emit also keeps a
    // slot that re-enters from causing a second signal.
    if (!errorEmitPending)
        return;
    errorEmitPending = false;
    K_Q(MediaObject);
    Q_EMIT q->stateChanged(ErrorState, errorOldState);
}

// ---- state ----------------------------------------------------------------

void MediaObjectPrivate::_k_stateChanged(State newstate, State oldstate)
{
    K_Q(MediaObject);
    kvDebug() << Q_FUNC_INFO << int(oldstate) << "->" << int(newstate);
    if (errorOverride) {
        if (mediaSource.type() != MediaSource::Url) {
            // The stream failed: whatever the backend still does with it,
            // the application sees ErrorState until it sets a new source.
            return;
        }
        // The application hears of the stream's error before what follows it.
        emitPendingStreamError();
        // With a URL as current source the override can come from its fallback stream, and it ends
        // with the backend's next change. The application last saw ErrorState, so that becomes the
        // old state: a backend going from PlayingState to StoppedState is reported as
        // stateChanged(StoppedState, ErrorState).
        errorOverride = false;
        if (newstate == ErrorState)
            return; // already reported
        oldstate = ErrorState;
    }

    if (mediaSource.type() != MediaSource::Url) {
        Q_EMIT q->stateChanged(newstate, oldstate);
        return;
    }

    // A fallback is tried only while none is in place. If the fallback itself fails,
    // fallbackStream is still set, so the error passes on to the code below and reaches the
    // application instead of starting another attempt.
    if (newstate == ErrorState && !fallbackStream) {
        fallbackStream = Platform::createMediaStream(mediaSource.url(), q);
        if (!fallbackStream) {
            kvDebug() << "backend MediaObject reached ErrorState, no fallback available";
            Q_EMIT q->stateChanged(newstate, oldstate);
            return;
        }
        kvDebug() << "backend MediaObject reached ErrorState, trying Platform::createMediaStream now";
        ignoreLoadingToBuffering = false;
        ignoreErrorToLoading = false;
        // The mask is chosen by the state the application is seeing, and it is set before
        // setSource(), whose state changes may arrive during the call. After BufferingState, for
        // example, the backend's ErrorState, LoadingState and BufferingState stay hidden, and the
        // following PlayingState is reported as stateChanged(PlayingState, BufferingState).
        switch (oldstate) {
        case LoadingState:
            ignoreErrorToLoading = true;
            break;
        case BufferingState:
            ignoreLoadingToBuffering = true;
            break;
        default:
            kvError() << "backend MediaObject reached ErrorState after" << int(oldstate)
                      << "; a fallback stream is unlikely to help here, trying it anyway.";
            // The application is told LoadingState; keep showing it until
            // the backend has moved on from the fallback's own loading.
            ignoreErrorToLoading = true;
            Q_EMIT q->stateChanged(LoadingState, oldstate);
            break;
        }
        fallbackStream->k_ptr->setMediaObjectPrivate(this);
        MediaSource streamSource(fallbackStream.data());
        // The stream source owns the stream from here on. fallbackStream is a guarded pointer and
        // turns null when the stream is deleted.
        streamSource.setAutoDelete(true);
        if (MediaObjectInterface *i = iface(m_backendObject)) {
            i->setSource(streamSource);
            // Playback was already under way when the URL failed while buffering, so the backend
            // is told to play the replacement; after other states it is only given the source.
            if (oldstate == BufferingState)
                i->play();
        }
        return;
    }

    if (fallbackStream && (ignoreLoadingToBuffering || ignoreErrorToLoading)) {
        // A fallback restarts behind a mask: the backend's way back through
        // LoadingState stays hidden, and its first other state is shown as
        // a change out of the masked state. Then the mask is done, so that
        // state() follows the backend again.
        const State masked = ignoreLoadingToBuffering ? BufferingState : LoadingState;
        // LoadingState is hidden under either mask, since the replacement source has to load again
        // even when the application is being shown BufferingState.
        if (newstate == masked || newstate == LoadingState)
            return;
        ignoreLoadingToBuffering = false;
        ignoreErrorToLoading = false;
        Q_EMIT q->stateChanged(newstate, masked);
        return;
    }
    Q_EMIT q->stateChanged(newstate, oldstate);
}

// The first match wins: error override, fallback mask, the backend's own state, and the stored
// state when there is no backend. The masks count only while the fallback stream exists.
State MediaObject::state() const
{
    K_D(const MediaObject);
    if (d->errorOverride)
        return d->state;
    if (d->fallbackStream && d->ignoreLoadingToBuffering)
        return BufferingState;
    if (d->fallbackStream && d->ignoreErrorToLoading)
        return LoadingState;
    if (MediaObjectInterface *i = iface(d->m_backendObject))
        return i->state();
    return d->state;
}

// ---- transport and settings ---------------------------------------------

#define KELVOX_MO_FORWARD(call)                                                                    \
    K_D(MediaObject);                                                                              \
    MediaObjectInterface *i = iface(d->backendObject());                                           \
    if (i && d->mediaSource.type() != MediaSource::Invalid)                                        \
        i->call;

// Each of these four calls may create the backend object, even with an Invalid source, but the
// command itself is forwarded only for a valid one. A command that is not forwarded is not
// remembered: play() before any source is set does not start the source that follows.
void MediaObject::play() { KELVOX_MO_FORWARD(play()) }
void MediaObject::pause() { KELVOX_MO_FORWARD(pause()) }
void MediaObject::stop() { KELVOX_MO_FORWARD(stop()) }
void MediaObject::seek(qint64 time) { KELVOX_MO_FORWARD(seek(time)) }
#undef KELVOX_MO_FORWARD

void MediaObject::setTickInterval(qint32 newTickInterval)
{
    K_D(MediaObject);
    // Stored before backendObject() is called, because that call may create the backend and its
    // setup reads this field. Without a backend the value waits here for a later setup. The
    // prefinish mark and the transition time work the same way.
    d->tickInterval = newTickInterval;
    if (MediaObjectInterface *i = iface(d->backendObject()))
        i->setTickInterval(newTickInterval);
}

qint32 MediaObject::tickInterval() const
{
    K_D(const MediaObject);
    // Reads m_backendObject rather than backendObject(), so that a mere query never creates a
    // backend. The other getters here do the same.
    if (MediaObjectInterface *i = iface(d->m_backendObject))
        return i->tickInterval();
    return d->tickInterval;
}

void MediaObject::setPrefinishMark(qint32 msecToEnd)
{
    K_D(MediaObject);
    d->prefinishMark = msecToEnd;
    if (MediaObjectInterface *i = iface(d->backendObject()))
        i->setPrefinishMark(msecToEnd);
}

qint32 MediaObject::prefinishMark() const
{
    K_D(const MediaObject);
    if (MediaObjectInterface *i = iface(d->m_backendObject))
        return i->prefinishMark();
    return d->prefinishMark;
}

void MediaObject::setTransitionTime(qint32 msec)
{
    K_D(MediaObject);
    d->transitionTime = msec;
    if (MediaObjectInterface *i = iface(d->backendObject()))
        i->setTransitionTime(msec);
}

qint32 MediaObject::transitionTime() const
{
    K_D(const MediaObject);
    if (MediaObjectInterface *i = iface(d->m_backendObject))
        return i->transitionTime();
    return d->transitionTime;
}

bool MediaObject::hasVideo() const
{
    K_D(const MediaObject);
    MediaObjectInterface *i = iface(d->m_backendObject);
    return i ? i->hasVideo() : false;
}

bool MediaObject::isSeekable() const
{
    K_D(const MediaObject);
    MediaObjectInterface *i = iface(d->m_backendObject);
    return i ? i->isSeekable() : false;
}

qint64 MediaObject::currentTime() const
{
    K_D(const MediaObject);
    MediaObjectInterface *i = iface(d->m_backendObject);
    // Without a backend this is the position saved when the last one was deleted, or 0 if there
    // has been none.
    return i ? i->currentTime() : d->currentTime;
}

qint64 MediaObject::totalTime() const
{
    K_D(const MediaObject);
    MediaObjectInterface *i = iface(d->m_backendObject);
    return i ? i->totalTime() : -1;
}

qint64 MediaObject::remainingTime() const
{
    K_D(const MediaObject);
    MediaObjectInterface *i = iface(d->m_backendObject);
    if (!i)
        return -1;
    const qint64 remaining = i->remainingTime();
    // Negative results of any size become the one documented value for unknown: -250 is returned
    // as -1.
    return remaining < 0 ? -1 : remaining;
}

QString MediaObject::errorString() const
{
    K_D(const MediaObject);
    if (state() != ErrorState)
        return QString();
    // The override comes first because the error belongs to the stream or the missing file, and
    // the backend may know nothing of it.
    if (d->errorOverride)
        return d->errorString;
    MediaObjectInterface *i = iface(d->m_backendObject);
    return i ? i->errorString() : QString();
}

ErrorType MediaObject::errorType() const
{
    K_D(const MediaObject);
    if (state() != ErrorState)
        return NoError;
    if (d->errorOverride)
        return d->errorType;
    MediaObjectInterface *i = iface(d->m_backendObject);
    // Without a backend this point is reached only with a stored ErrorState, for which no type was
    // kept from the backend, so the general one is returned.
    return i ? i->errorType() : NormalError;
}

// ---- meta data -------------------------------------------------------------

QStringList MediaObject::metaData(const QString &key) const
{
    K_D(const MediaObject);
    // Several values can share one key; QMultiMap returns them with the most recently inserted
    // first.
    return d->metaData.values(key);
}

QStringList MediaObject::metaData(MetaData key) const
{
    const QString k = metaDataKey(key);
    return k.isEmpty() ? QStringList() : metaData(k);
}

QMultiMap<QString, QString> MediaObject::metaData() const
{
    K_D(const MediaObject);
    return d->metaData;
}

void MediaObjectPrivate::_k_metaDataChanged(const QMultiMap<QString, QString> &newMetaData)
{
    K_Q(MediaObject);
    // The new map replaces the old one completely and is stored before the signal, which carries
    // no data: a slot has to read it through metaData().
    metaData = newMetaData;
    Q_EMIT q->metaDataChanged();
}

// ---- sources and the queue -------------------------------------------------

MediaSource MediaObject::currentSource() const
{
    K_D(const MediaObject);
    return d->mediaSource;
}

void MediaObject::setCurrentSource(const MediaSource &newSource)
{
    K_D(MediaObject);
    // May create the backend, which is then set up with the previous source. If there is still no
    // backend, the new source is only stored, and setupBackendObject() hands it over later.
    if (!d->backendObject()) {
        d->mediaSource = newSource;
        return;
    }
    kvDebug() << Q_FUNC_INFO << newSource.url();
    // Must come before the source is replaced, since stop() is forwarded only while the stored
    // source is valid. With an Invalid new source already in place, the old playback would go on.
    stop();
    d->mediaSource = newSource;
    d->fallbackStream = nullptr; // the backend's copy of the old stream source owns it
    d->ignoreLoadingToBuffering = false;
    d->ignoreErrorToLoading = false;

    MediaObjectInterface *i = iface(d->m_backendObject);
    // A new source never inherits the previous stream's error: the override
    // ends here, and the application hears that the error state is over.
    if (d->errorOverride) {
        // Keeps the order for listeners: an error still waiting in the event loop is delivered
        // first, and only then the change out of ErrorState. Without this, the late error would
        // seem to belong to the new source.
        d->emitPendingStreamError();
        d->errorOverride = false;
        const State now = i ? i->state() : d->state;
        if (now != ErrorState)
            Q_EMIT stateChanged(now, ErrorState);
    }

    if (d->mediaSource.type() == MediaSource::Stream) {
        Q_ASSERT_X(d->mediaSource.stream(), "mediaobject", "d->mediaSource.stream()");
        d->attachStream(d->mediaSource);
    } else if (d->mediaSource.type() == MediaSource::Invalid) {
        kvWarning() << "requested invalid MediaSource for the current source of MediaObject";
        d->reportMissingFile();
        // The backend never receives the invalid source; its old playback has merely been stopped
        // above.
        return;
    }
    if (i)
        i->setSource(d->mediaSource);
}

QList<MediaSource> MediaObject::queue() const
{
    K_D(const MediaObject);
    return d->sourceQueue;
}

void MediaObject::enqueue(const MediaSource &source)
{
    K_D(MediaObject);
    // A new object has an Invalid source, so the first entry of a list becomes current and the
    // others line up behind it: three URLs give one current source and a queue of two.
    if (d->mediaSource.type() == MediaSource::Invalid)
        setCurrentSource(source);
    else
        d->sourceQueue.append(source);
}

void MediaObject::enqueue(const QList<MediaSource> &sources)
{
    for (const MediaSource &s : sources)
        enqueue(s);
}

void MediaObject::enqueue(const QList<QUrl> &urls)
{
    for (const QUrl &u : urls)
        enqueue(MediaSource(u));
}

// Replaces what is waiting and leaves a valid current source alone. With an Invalid current
// source, the first valid entry becomes current through enqueue() and does not appear in queue().
void MediaObject::setQueue(const QList<MediaSource> &sources)
{
    K_D(MediaObject);
    d->sourceQueue.clear();
    enqueue(sources);
}

void MediaObject::setQueue(const QList<QUrl> &urls)
{
    K_D(MediaObject);
    d->sourceQueue.clear();
    enqueue(urls);
}

void MediaObject::clearQueue()
{
    K_D(MediaObject);
    d->sourceQueue.clear();
}

// First step of the gapless change. The head of the queue becomes the stored source now, but it
// stays in the queue until _k_currentSourceChanged() confirms the switch: with A playing and B, C
// queued, currentSource() turns to B while queue() still holds B and C.
void MediaObjectPrivate::_k_aboutToFinish()
{
    K_Q(MediaObject);
    kvDebug() << Q_FUNC_INFO;
    fallbackStream = nullptr; // one fallback per source
    MediaObjectInterface *i = iface(m_backendObject);
    if (sourceQueue.isEmpty()) {
        Q_EMIT q->aboutToFinish();
        // Tested again because a slot connected to aboutToFinish() may just have enqueued
        // something. If not, the backend is given an Invalid source, meaning that nothing follows.
        if (sourceQueue.isEmpty()) {
            if (i)
                i->setNextSource(MediaSource());
            return;
        }
    }
    mediaSource = sourceQueue.first();
    if (i)
        i->setNextSource(mediaSource);
}

void MediaObjectPrivate::_k_currentSourceChanged(const MediaSource &source)
{
    K_Q(MediaObject);
    kvDebug() << Q_FUNC_INFO;
    // Second step: the head is dropped once the backend has switched to it, so B, C becomes C. A
    // source that does not match the head, such as one set directly, leaves the queue untouched.
    // The signal is sent in both cases.
    if (!sourceQueue.isEmpty() && sourceQueue.first() == source)
        sourceQueue.removeFirst();
    Q_EMIT q->currentSourceChanged(source);
}

// ---- add-ons -----------------------------------------------------------------

FrontendInterfacePrivate::FrontendInterfacePrivate(MediaObject *mp)
    : media(mp)
{
    Q_ASSERT_X(media, "frontendinterface", "media");
    if (media)
        media->k_func()->interfaceList.append(this);
}

FrontendInterfacePrivate::~FrontendInterfacePrivate()
{
    if (media)
        media->k_func()->interfaceList.removeAll(this);
}

// May create the backend object, unlike the getters of MediaObject. When called from
// setupBackendObject() the object already exists and is simply returned.
QObject *FrontendInterfacePrivate::backendObject() const
{
    return media ? media->k_func()->backendObject() : nullptr;
}

void FrontendInterfacePrivate::_backendObjectChanged()
{
    kvDebug() << Q_FUNC_INFO;
    if (QObject *b = backendObject())
        attachToBackendObject(b);
}

// ---- createPlayer ------------------------------------------------------------

MediaObject *createPlayer(Category category, const MediaSource &source)
{
    MediaObject *mo = new MediaObject;
    // The audio output is a child of the media object, so deleting the returned player deletes
    // both. The path joins them before a source is set.
    AudioOutput *ao = new AudioOutput(category, mo);
    createPath(mo, ao);
    // A missing file is set too, so that the player reports it.
    if (source.type() != MediaSource::Invalid || !MediaSourcePrivate::missingFileOf(source).isEmpty())
        mo->setCurrentSource(source);
    return mo;
}
} // namespace Kelvox

#include "moc_mediaobject.cpp"
