// A platform plug-in for the library's tests: desktop integration that a
// test can observe. It never supplies a backend, so the search goes on.

#include <QtCore/QObject>
#include <QtGui/QPixmap>

#include <kelvox/platformplugin.h>

#include "testplatformcontrol.h"

using namespace Kelvox;

class TestPlatform : public QObject, public PlatformPlugin, public TestPlatformControl
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "kelvox.test.TestPlatform")
    Q_INTERFACES(Kelvox::PlatformPlugin)
public:
    AbstractMediaStream *createMediaStream(const QUrl &url, QObject *) override
    {
        m_requests << QStringLiteral("stream ") + url.toString();
        return nullptr;
    }
    QIcon icon(const QString &name) const override
    {
        m_requests << QStringLiteral("icon ") + name;
        QPixmap pixmap(8, 8);
        pixmap.fill(Qt::red);
        return QIcon(pixmap);
    }
    void notification(const char *name, const QString &text, const QStringList &, QObject *,
                      const char *) const override
    {
        m_requests << QStringLiteral("notify %1 %2").arg(QLatin1String(name), text);
    }
    QString applicationName() const override { return QStringLiteral("platform-app"); }
    QObject *createBackend() override
    {
        m_requests << QStringLiteral("createBackend");
        return nullptr;
    }
    bool isMimeTypeAvailable(const QString &mimeType) const override
    {
        m_requests << QStringLiteral("mimetype ") + mimeType;
        return !m_vetoed.contains(mimeType);
    }
    void saveVolume(const QString &name, qreal volume) override
    {
        m_requests << QStringLiteral("save %1 %2").arg(name).arg(volume);
    }
    qreal loadVolume(const QString &) const override { return 0.25; }

    QStringList requests() const override { return m_requests; }
    void clearRequests() override { m_requests.clear(); }
    void setVetoedMimeTypes(const QStringList &types) override { m_vetoed = types; }

private:
    mutable QStringList m_requests;
    QStringList m_vetoed;
};

#include "testplatform.moc"
