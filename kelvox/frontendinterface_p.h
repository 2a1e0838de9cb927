#ifndef KELVOX_FRONTENDINTERFACE_P_H
#define KELVOX_FRONTENDINTERFACE_P_H

#include <QtCore/QPointer>

#include "mediaobject.h"

namespace Kelvox
{
/*
 * An add-on front-end object of a media object (the media controller): it
 * is told after every backend setup so that it can connect to the new
 * backend object. Registers itself with the media object for its lifetime.
 */
class FrontendInterfacePrivate
{
public:
    explicit FrontendInterfacePrivate(MediaObject *mp);
    virtual ~FrontendInterfacePrivate();

    virtual void attachToBackendObject(QObject *backendObject) = 0;
    void _backendObjectChanged();
    /// The media object's backend object, created if needed; null without one.
    QObject *backendObject() const;

    QPointer<MediaObject> media;
};
} // namespace Kelvox

#endif
