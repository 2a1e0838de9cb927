#ifndef KELVOX_FACTORY_P_H
#define KELVOX_FACTORY_P_H

#include <QtCore/QList>
#include <QtCore/QPointer>

#include "factory.h"

namespace Kelvox
{
class PlatformPlugin;
class MediaNodePrivate;

/*
 * The state behind the Factory functions; one process-wide object, the
 * global static "globalFactory", destroyed when the application object goes
 * (a Qt post routine) or at exit.
 */
class FactoryPrivate : public Factory::Sender
{
    Q_OBJECT
public:
    FactoryPrivate();
    ~FactoryPrivate() override;

    /// Looks for a backend (platform plug-in first, then the plug-in directories).
    bool createBackend();
    PlatformPlugin *platformPlugin();

    QPointer<QObject> m_backendObject; // becomes null when someone else deletes it
    PlatformPlugin *m_platformPlugin = nullptr;
    bool m_noPlatformPlugin = false; // the platform search failed once; never repeated
    QList<QObject *> objects; // backend objects made through the factory and still alive
    QList<MediaNodePrivate *> mediaNodePrivateList; // live front-end nodes, newest first

private Q_SLOTS:
    /// Replaces the backend; invoked by name by whoever wants a switch.
    void kelvoxBackendChanged();
    void objectDestroyed(QObject *);
    void objectDescriptionChanged(ObjectDescriptionType);
};
} // namespace Kelvox

#endif
