/*
 * Shows notifications through the desktop's D-Bus service, routes clicks on their actions back to
 * Qt slots and finds theme icons; the stream, backend, MIME type and volume methods give fixed
 * answers. notification() sends its call without waiting, and the reply brings the id under which
 * remember() files receiver and slot. A later ActionInvoked signal looks that id up, takes the
 * entry out and has invoke() call the slot with the action's index, while NotificationClosed just
 * drops the entry. m_pending is the state these steps share, and replies and signals need a
 * running event loop.
 */
#include "desktopplatform.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMetaMethod>
#include <QtCore/QRegularExpression>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>

namespace Kelvox
{
namespace Desktop
{
namespace
{
Q_LOGGING_CATEGORY(lcPlatform, "kelvox.platform", QtWarningMsg)

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// How long the service may take to answer; the GUI thread never waits for it.
constexpr int kNotifyTimeoutMs = 5000;

// The library's icon names and what freedesktop.org themes call them.
QString themeName(const QString &name)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("player-volume"), QStringLiteral("audio-volume-high")},
        {QStringLiteral("player-volume-muted"), QStringLiteral("audio-volume-muted")},
        {QStringLiteral("player-time"), QStringLiteral("chronometer")},
    };
    // A name outside the table gives an empty string, which icon() takes as "no alternative".
    return names.value(name);
}

// SLOT(name(args)) is the signature behind a one-character method code.
QByteArray slotSignature(const char *slot)
{
    if (!slot || !*slot)
        return QByteArray();
    // SLOT(act(int)) arrives as "1act(int)" and becomes "act(int)"; normalizing gives the spelling
    // that indexOfMethod() in invoke() compares with.
    const char *signature = (*slot >= '0' && *slot <= '9') ? slot + 1 : slot;
    return QMetaObject::normalizedSignature(signature);
}
} // namespace

DesktopPlatform::DesktopPlatform(QObject *parent)
    : QObject(parent)
{
}

DesktopPlatform::~DesktopPlatform() = default;

AbstractMediaStream *DesktopPlatform::createMediaStream(const QUrl &, QObject *)
{
    return nullptr;
}

QIcon DesktopPlatform::icon(const QString &name) const
{
    // Icons need the GUI part of Qt; a console program gets the fallback.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QIcon();
    QIcon icon = QIcon::fromTheme(name);
    const QString other = themeName(name);
    // The theme's own icon for the library's name wins; the freedesktop.org name is tried just
    // when that one is missing. The result may still be a null icon.
    if (icon.isNull() && !other.isEmpty())
        icon = QIcon::fromTheme(other);
    return icon;
}

QString DesktopPlatform::plainText(const QString &html)
{
    QString text = html;
    static const QRegularExpression lineBreak(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // Must come before the tags are removed, or the line breaks would vanish with them: "a<br/>b"
    // becomes two lines, not "ab".
    text.replace(lineBreak, QStringLiteral("\n"));
    text.remove(tag);
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    // Last, so that text is unescaped once: "&amp;lt;" ends as "&lt;". Done first, it would go on
    // to become "<".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text.trimmed();
}

void DesktopPlatform::notification(const char *notificationName, const QString &text, const QStringList &actions,
                                   QObject *receiver, const char *actionSlot) const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCDebug(lcPlatform) << "no session bus; notification" << notificationName << "not shown";
        return;
    }
    auto *self = const_cast<DesktopPlatform *>(this);
    // Subscribes once, on the first call that finds a session bus, and before Notify is sent, so
    // the signals are already wanted when the notification appears.
    if (!m_listening) {
        // Actions and closes come as signals of the service, to whoever listens.
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), self,
                    SLOT(onActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), self,
                    SLOT(onNotificationClosed(uint, uint)));
        self->m_listening = true;
    }

    // The action keys are the indexes the receiver's slot is called with.
    QStringList keysAndLabels;
    // Notify takes one flat list of key and label in turn: "Retry" and "Close" become "0",
    // "Retry", "1", "Close".
    for (int i = 0; i < actions.size(); ++i)
        keysAndLabels << QString::number(i) << actions.at(i);
    QVariantMap hints;
    hints.insert(QStringLiteral("x-kelvox-event"), QString::fromLatin1(notificationName));
    if (qstrcmp(notificationName, "AudioDeviceFallback") == 0)
        hints.insert(QStringLiteral("category"), QStringLiteral("device"));
    const QString desktopEntry = QGuiApplication::desktopFileName();
    if (!desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    const QString summary = qstrcmp(notificationName, "AudioDeviceFallback") == 0
                                ? QCoreApplication::translate("Kelvox::Desktop", "Audio device")
                                : applicationName();

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The casts fix the D-Bus types Notify expects. An id of 0 replaces no earlier notification,
    // and -1 leaves the display time to the service; kNotifyTimeoutMs limits the wait for the
    // reply, not the display.
    call << applicationName() << uint(0) << QStringLiteral("audio-card") << summary << plainText(text)
         << keysAndLabels << hints << int(-1);
    const QDBusPendingCall pending = bus.asyncCall(call, kNotifyTimeoutMs);
    const QByteArray slot = slotSignature(actionSlot);
    // The receiver may be destroyed before the reply comes; the guarded pointer is then null and
    // nothing is remembered.
    QPointer<QObject> target(receiver);
    auto *watcher = new QDBusPendingCallWatcher(pending, self);
    // With self as context the lambda does not run once the platform object is gone. The name is
    // copied because the caller's pointer need not outlive this call.
    connect(watcher, &QDBusPendingCallWatcher::finished, self, [self, watcher, target, slot, name = QByteArray(notificationName)] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            qCDebug(lcPlatform) << "notification" << name << "not shown:" << reply.error().message();
            return;
        }
        if (target && !slot.isEmpty())
            self->remember(reply.value(), target, slot);
    });
}

void DesktopPlatform::remember(uint id, QObject *receiver, const QByteArray &slot) const
{
    m_pending.insert(id, Pending{receiver, slot});
}

void DesktopPlatform::invoke(const Pending &pending, int index)
{
    QObject *receiver = pending.receiver;
    if (!receiver)
        return;
    const QMetaObject *mo = receiver->metaObject();
    const int at = mo->indexOfMethod(pending.slot.constData());
    if (at < 0) {
        qCWarning(lcPlatform) << "notification action: no slot" << pending.slot << "in" << mo->className();
        return;
    }
    const QMetaMethod method = mo->method(at);
    // The slot may take the action's index or nothing; either way it runs directly, before
    // invoke() returns.
    if (method.parameterCount() == 1 && method.parameterType(0) == QMetaType::Int)
        method.invoke(receiver, Qt::DirectConnection, Q_ARG(int, index));
    else if (method.parameterCount() == 0)
        method.invoke(receiver, Qt::DirectConnection);
    else
        qCWarning(lcPlatform) << "notification action: slot" << pending.slot << "takes neither nothing nor an int";
}

void DesktopPlatform::onActionInvoked(uint id, const QString &actionKey)
{
    const auto it = m_pending.constFind(id);
    if (it == m_pending.constEnd())
        return; // another program's notification, or one without actions
    bool ok = false;
    const int index = actionKey.toInt(&ok);
    // Copied before remove(), which invalidates the iterator. The entry is gone before the slot
    // runs, so an id triggers at most one call and the slot may itself post a new notification.
    const Pending pending = it.value();
    m_pending.remove(id);
    // A key that is not a number uses up the entry without calling the slot.
    if (ok)
        invoke(pending, index);
}

void DesktopPlatform::onNotificationClosed(uint id, uint)
{
    // Does nothing when an action has already taken the entry out.
    m_pending.remove(id);
}

QString DesktopPlatform::applicationName() const
{
    // The display name belongs to the GUI application; without one the application name is used,
    // then the path of the executable, so callers have something to show.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        const QString display = QGuiApplication::applicationDisplayName();
        if (!display.isEmpty())
            return display;
    }
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QCoreApplication::applicationFilePath() : name;
}

QObject *DesktopPlatform::createBackend()
{
    return nullptr;
}

bool DesktopPlatform::isMimeTypeAvailable(const QString &) const
{
    return true;
}

// The volume is dropped, and loadVolume() answers 1.0 whatever was passed here.
void DesktopPlatform::saveVolume(const QString &, qreal)
{
}

qreal DesktopPlatform::loadVolume(const QString &) const
{
    return 1.0;
}
} // namespace Desktop
} // namespace Kelvox
