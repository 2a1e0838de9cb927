// A platform plug-in for the library's tests: desktop integration that a
// test can observe. It never supplies a backend, so the search goes on.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QPixmap>

#include <kelvox/abstractmediastream.h>
#include <kelvox/platformplugin.h>

#include "testplatformcontrol.h"

using namespace Kelvox;

/// What the platform makes for a URL the backend failed on: one empty stream.
class FallbackStream : public AbstractMediaStream
{
public:
    explicit FallbackStream(QObject *parent)
        : AbstractMediaStream(parent)
    {
        setObjectName(QStringLiteral("fallback"));
    }

protected:
    void reset() override {}
    // Ends the stream on the first request for data, without writing a byte, so the reader gets an
    // end instead of waiting for content.
    void needData() override { endOfData(); }
};

// Calls made through the plug-in interface append a line to one log, in call order, except
// applicationName and loadVolume, which return constants. The test's settings decide the answers,
// and clearing the log leaves those settings and the last notification in place.
class TestPlatform : public QObject, public PlatformPlugin, public TestPlatformControl
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "kelvox.test.TestPlatform")
    Q_INTERFACES(Kelvox::PlatformPlugin)
public:
    AbstractMediaStream *createMediaStream(const QUrl &url, QObject *parent) override
    {
        m_requests << QStringLiteral("stream ") + url.toString();
        // Null until setMakeStreams(true); the request is logged either way.
        return m_makeStreams ? new FallbackStream(parent) : nullptr;
    }
    QIcon icon(const QString &name) const override
    {
        m_requests << QStringLiteral("icon ") + name;
        if (m_missingIcons.contains(name))
            return QIcon();
        QPixmap pixmap(8, 8);
        pixmap.fill(Qt::red);
        return QIcon(pixmap);
    }
    void notification(const char *name, const QString &text, const QStringList &actions,
                      QObject *receiver, const char *slot) const override
    {
        // Both values go in with one arg() call, so a "%2" inside the name is not taken for a
        // placeholder.
        m_requests << QStringLiteral("notify %1 %2").arg(QLatin1String(name), text);
        m_actions = actions;
        m_receiver = receiver;
        // A null slot is stored as an empty array, which triggerLastAction turns down by its size
        // check.
        m_slot = slot ? QByteArray(slot) : QByteArray();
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
    // The same for every name, whatever saveVolume was given.
    qreal loadVolume(const QString &) const override { return 0.25; }

    QStringList requests() const override { return m_requests; }
    void clearRequests() override { m_requests.clear(); }
    void setVetoedMimeTypes(const QStringList &types) override { m_vetoed = types; }
    void setMakeStreams(bool on) override { m_makeStreams = on; }
    void setMissingIcons(const QStringList &names) override { m_missingIcons = names; }
    QStringList lastActions() const override { return m_actions; }
    bool triggerLastAction(int index) override
    {
        // Fails before any notification, after one without a receiver or slot, or once the
        // receiver is gone. With two actions, indexes 0 and 1 pass and 2 is refused.
        if (!m_receiver || m_slot.size() < 2 || index < 0 || index >= m_actions.size())
            return false;
        // SLOT() strings carry a code digit first, then "name(args)".
        const QByteArray method = m_slot.mid(1, m_slot.indexOf('(') - 1);
        // For "1activated()" the bracket is at 10, so mid(1, 9) gives "activated". The slot is
        // called without arguments, and the result is false if no such method can be invoked.
        return QMetaObject::invokeMethod(m_receiver, method.constData());
    }

private:
    // Mutable because const overrides such as icon() log too.
    mutable QStringList m_requests;
    QStringList m_vetoed;
    bool m_makeStreams = false;
    QStringList m_missingIcons;
    mutable QStringList m_actions;
    // Becomes null when the receiver is destroyed, so a late trigger returns false instead of
    // using a dangling pointer.
    mutable QPointer<QObject> m_receiver;
    mutable QByteArray m_slot;
};

#include "testplatform.moc"
