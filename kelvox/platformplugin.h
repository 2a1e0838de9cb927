#ifndef KELVOX_PLATFORMPLUGIN_H
#define KELVOX_PLATFORMPLUGIN_H

/*
 * The optional platform plug-in: desktop integration (icons,
 * notifications, stored volumes, a stream for URLs the backend cannot
 * open). Its instance is a QObject deriving from PlatformPlugin; the
 * library owns and deletes it. The library works fully without one: every
 * use goes through the Platform functions (factory.h), which fall back.
 */

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtGui/QIcon>

#include <kelvox/kelvoxinterfaceid.h>

namespace Kelvox
{
class AbstractMediaStream;

class PlatformPlugin
{
public:
    virtual ~PlatformPlugin() {}

    /// Ownership: the stream is a child of `parent`. Returns: null when the URL is not supported.
    virtual AbstractMediaStream *createMediaStream(const QUrl &url, QObject *parent) = 0;
    virtual QIcon icon(const QString &name) const = 0;
    /// Shows a notification whose actions call `actionSlot` of `receiver` with the action's index.
    virtual void notification(const char *notificationName, const QString &text,
                              const QStringList &actions = QStringList(), QObject *receiver = nullptr,
                              const char *actionSlot = nullptr) const = 0;
    virtual QString applicationName() const = 0;
    /// Never called by the library; keeps the slot order of the contract.
    virtual void reserved() {}
    /// Returns: a backend root object (the library owns it), or null to let the library search.
    virtual QObject *createBackend() = 0;
    virtual bool isMimeTypeAvailable(const QString &mimeType) const = 0;
    virtual void saveVolume(const QString &outputName, qreal volume) = 0;
    virtual qreal loadVolume(const QString &outputName) const = 0;
};
} // namespace Kelvox

Q_DECLARE_INTERFACE(Kelvox::PlatformPlugin, KELVOX_INTERFACE_ID("PlatformPlugin1"))

#endif
