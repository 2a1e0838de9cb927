/*
 * Passes title, chapter and angle requests to the backend object of a media object and relays its
 * change signals. Getters and setters go through call(), which looks up the backend object and its
 * AddonInterface each time, so no state is kept here that could go stale when the backend is
 * replaced. Signals take the other direction: attachToBackendObject() connects those the backend
 * object has straight to the controller's signals of the same signature.
 */
#include "mediacontroller.h"

#include "addoninterface.h"
#include "frontendinterface_p.h"
#include "mediaobject.h"

namespace Kelvox
{
class MediaControllerPrivate : public FrontendInterfacePrivate
{
public:
    MediaControllerPrivate(MediaController *controller, MediaObject *mp)
        : FrontendInterfacePrivate(mp)
        , q(controller)
    {
    }

    void attachToBackendObject(QObject *backendObject) override
    {
        // In this order; a backend without some of them leaves those unmade.
        // Unique: the constructor's own step and the media object's setup
        // (when the constructor made the backend object) both come here.
        static const char *const signalNames[] = {
            SIGNAL(titleChanged(int)),   SIGNAL(availableTitlesChanged(int)),
            SIGNAL(chapterChanged(int)), SIGNAL(availableChaptersChanged(int)),
            SIGNAL(angleChanged(int)),   SIGNAL(availableAnglesChanged(int)),
        };
        const QMetaObject *mo = backendObject->metaObject();
        for (const char *sig : signalNames) {
            // SIGNAL() puts a code digit before the signature, while indexOfSignal() expects the
            // bare signature, hence the + 1. Testing first avoids Qt's warning about connecting a
            // signal that doesn't exist.
            if (mo->indexOfSignal(sig + 1) >= 0)
                QObject::connect(backendObject, sig, q, sig, Qt::UniqueConnection);
        }
    }

    // Without a backend object or the interface the result is an invalid QVariant, which toInt()
    // turns into 0 and toBool() into false.
    QVariant call(AddonInterface::Interface i, int command, const QList<QVariant> &args = {}) const
    {
        if (AddonInterface *a = qobject_cast<AddonInterface *>(backendObject()))
            return a->interfaceCall(i, command, args);
        return QVariant();
    }
    bool has() const { return qobject_cast<AddonInterface *>(backendObject()) != nullptr; }

    MediaController *const q;
};

MediaController::MediaController(MediaObject *mp)
    : QObject(mp)
    , d(new MediaControllerPrivate(this, mp))
{
    // Must wait until the private object is complete: attachToBackendObject() is virtual and uses
    // q, so the base class constructor could not reach it.
    d->_backendObjectChanged();
}

MediaController::~MediaController()
{
    delete d;
}

MediaController::Features MediaController::supportedFeatures() const
{
    AddonInterface *a = qobject_cast<AddonInterface *>(d->backendObject());
    Features f;
    if (!a)
        return f;
    // Each feature is asked for separately; a backend with chapters and titles but no angles gives
    // 2 | 4 = 6.
    if (a->hasInterface(AddonInterface::AngleInterface))
        f |= Angles;
    if (a->hasInterface(AddonInterface::ChapterInterface))
        f |= Chapters;
    if (a->hasInterface(AddonInterface::TitleInterface))
        f |= Titles;
    return f;
}

int MediaController::availableTitles() const
{
    return d->call(AddonInterface::TitleInterface, AddonInterface::availableTitles).toInt();
}

int MediaController::currentTitle() const
{
    return d->call(AddonInterface::TitleInterface, AddonInterface::title).toInt();
}

void MediaController::setCurrentTitle(int titleNumber)
{
    d->call(AddonInterface::TitleInterface, AddonInterface::setTitle, {QVariant(titleNumber)});
}

bool MediaController::autoplayTitles() const
{
    // Needs its own test, because the invalid QVariant from call() would read as false, not as the
    // default of true.
    if (!d->has())
        return true;
    return d->call(AddonInterface::TitleInterface, AddonInterface::autoplayTitles).toBool();
}

void MediaController::setAutoplayTitles(bool b)
{
    d->call(AddonInterface::TitleInterface, AddonInterface::setAutoplayTitles, {QVariant(b)});
}

void MediaController::nextTitle()
{
    // Two separate backend calls, a read and then a write: at title 3 this requests title 4.
    setCurrentTitle(currentTitle() + 1);
}

void MediaController::previousTitle()
{
    // At title 1 this requests title 0, which is passed on unchanged.
    setCurrentTitle(currentTitle() - 1);
}

int MediaController::availableChapters() const
{
    return d->call(AddonInterface::ChapterInterface, AddonInterface::availableChapters).toInt();
}

int MediaController::currentChapter() const
{
    return d->call(AddonInterface::ChapterInterface, AddonInterface::chapter).toInt();
}

void MediaController::setCurrentChapter(int chapterNumber)
{
    d->call(AddonInterface::ChapterInterface, AddonInterface::setChapter, {QVariant(chapterNumber)});
}

int MediaController::availableAngles() const
{
    return d->call(AddonInterface::AngleInterface, AddonInterface::availableAngles).toInt();
}

int MediaController::currentAngle() const
{
    return d->call(AddonInterface::AngleInterface, AddonInterface::angle).toInt();
}

void MediaController::setCurrentAngle(int angleNumber)
{
    d->call(AddonInterface::AngleInterface, AddonInterface::setAngle, {QVariant(angleNumber)});
}
} // namespace Kelvox
