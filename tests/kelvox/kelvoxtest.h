#ifndef KELVOX_TESTS_KELVOXTEST_H
#define KELVOX_TESTS_KELVOXTEST_H

/*
 * Shared pieces of the library tests: the plug-in directories a test puts
 * on Qt's library path, a minimal front-end node for paths and switches,
 * and a recorder of Qt's messages.
 */

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <kelvox/factory.h>
#include <kelvox/medianode.h>

#include "medianode_p.h"
#include "scriptedbackend/scriptedbackendcontrol.h"

namespace KelvoxTest
{
enum PluginPath {
    MissingDir = 1, ///< a library path without a kelvox_backend directory
    JunkDir = 2,    ///< a kelvox_backend directory holding a file that is no plug-in
    BackendDir = 4, ///< the scripted backend
    PlatformDir = 8 ///< the test platform plug-in
};

inline QString pluginPath(const char *which)
{
    return QStringLiteral(KELVOX_TEST_PLUGIN_ROOT "/") + QLatin1String(which);
}

/// Library paths in the fixed order missing, junk, backend, platform.
inline void setLibraryPaths(int which)
{
    QStringList paths;
    if (which & MissingDir)
        paths << pluginPath("missing");
    if (which & JunkDir)
        paths << pluginPath("junk");
    if (which & BackendDir)
        paths << pluginPath("backend");
    if (which & PlatformDir)
        paths << pluginPath("platform");
    QCoreApplication::setLibraryPaths(paths);
}

inline ScriptedBackendControl *control()
{
    return qobject_cast<ScriptedBackendControl *>(Kelvox::Factory::backend());
}

/// The backend object of a front-end node that implements the control interface T, or null.
template <class T>
T *backendOf(const QObject *node)
{
    for (QObject *child : node->children()) {
        if (T *t = qobject_cast<T *>(child))
            return t;
    }
    return nullptr;
}

/// The call log since the last take, from which the entries are then gone.
inline QStringList takeLog()
{
    const QStringList log = control()->callLog();
    control()->clearCallLog();
    return log;
}

/// Asks the factory for a backend switch, as a configuration tool would.
inline void requestBackendSwitch()
{
    QMetaObject::invokeMethod(Kelvox::Factory::sender(), "kelvoxBackendChanged");
}

class TestNode;

/// Creates its backend object as the class it was told, without settings.
class TestNodePrivate : public Kelvox::MediaNodePrivate
{
public:
    explicit TestNodePrivate(int backendClass)
        : m_class(backendClass)
    {
    }
    bool aboutToDeleteBackendObject() override { return !refuseDeletion; }
    void createBackendObject() override;
    QObject *qObject() override;

    const int m_class;
    bool refuseDeletion = false;
};

/// A front-end node: objectName first, so the backend object takes the name.
class TestNode : public QObject, public Kelvox::MediaNode
{
public:
    enum Kind { Source = 0, Sink = 2 }; // MediaObjectClass, AudioOutputClass
    explicit TestNode(const QString &name, Kind kind = Sink, QObject *parent = nullptr)
        : QObject(parent)
        , Kelvox::MediaNode(*new TestNodePrivate(kind))
    {
        setObjectName(name);
    }
    TestNodePrivate *priv() { return static_cast<TestNodePrivate *>(k_ptr); }
    QObject *backendObjectNow() { return k_ptr->m_backendObject; }
};

inline void TestNodePrivate::createBackendObject()
{
    if (m_backendObject)
        return;
    QObject *parent = qObject();
    m_backendObject = m_class == TestNode::Source ? Kelvox::Factory::createMediaObject(parent)
                                                  : Kelvox::Factory::createAudioOutput(parent);
}

inline QObject *TestNodePrivate::qObject()
{
    return static_cast<TestNode *>(q_ptr);
}

/// Records Qt's messages while it lives (and passes them on).
class MessageLog
{
public:
    MessageLog()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(handler);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList messages;
    int count(const QString &contains) const
    {
        int n = 0;
        for (const QString &m : messages)
            n += m.contains(contains) ? 1 : 0;
        return n;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
    {
        if (s_current) {
            s_current->messages << msg;
            if (s_current->m_previous && type != QtDebugMsg)
                s_current->m_previous(type, ctx, msg);
        }
    }
    static inline MessageLog *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};
} // namespace KelvoxTest

#endif
