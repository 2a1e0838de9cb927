/*
 * Owns the single backend root object and the optional platform plug-in, and has the backend make
 * the objects that front-end nodes ask for. Nodes are listed in mediaNodePrivateList, and each
 * object made through createObject() stays in `objects` until its destroyed signal removes it;
 * this is how a switch or a shutdown can tell whether the old backend is still in use. Plug-ins
 * are searched for on first need, and the platform plug-in is asked for a backend before the
 * directories are. The free functions in Factory and Platform are the way in, and the Platform
 * ones have a fallback for when there is no plug-in.
 */
#include "factory_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPluginLoader>
#include <QtCore/QUrl>

#include <atomic>

#include <dlfcn.h>

#include "backendinterface.h"
#include "globalstatic_p.h"
#include "kelvoxdebug_p.h"
#include "medianode_p.h"
#include "platformplugin.h"

namespace Kelvox
{
// Destroyed as a Qt post routine, when the application object goes and the
// rest of Qt still works; the exit-time clean-up covers programs without one.
KELVOX_GLOBAL_STATIC_WITH_SETUP(Kelvox::FactoryPrivate, globalFactory,
                                qAddPostRoutine(globalFactory_GlobalStatic::cleanUp))

FactoryPrivate::FactoryPrivate() = default;

// The order matters: nodes give up their backend objects first, then leftovers are deleted, then
// the root object that made them, and the platform plug-in last.
FactoryPrivate::~FactoryPrivate()
{
    for (MediaNodePrivate *node : std::as_const(mediaNodePrivateList))
        node->deleteBackendObject();
    if (!objects.isEmpty()) {
        qCCritical(lcFactory) << "ERROR: The backend objects are not deleted as was requested.";
        // Each deletion removes its object (and any child also listed) from
        // `objects` through objectDestroyed, so walk guarded copies instead.
        QList<QPointer<QObject>> left;
        for (QObject *o : std::as_const(objects))
            left.append(o);
        // A guarded pointer reads null once its object has died as a child of an earlier one, and
        // deleting null does nothing.
        for (const QPointer<QObject> &o : std::as_const(left))
            delete o.data();
    }
    // Both pointers are null when nothing was loaded, and delete then has no effect.
    delete m_backendObject.data();
    delete m_platformPlugin;
}

namespace
{
// Qt's library paths, then the plug-in directory of the prefix this library
// is installed in, found from the library's own location so that a tree
// installed (or moved) anywhere finds its plug-ins with no environment.
QStringList pluginSearchPaths()
{
    // Qt's paths come first, and both searches stop at the first usable plug-in, so one found
    // there wins over one in the library's own prefix.
    QStringList paths = QCoreApplication::libraryPaths();
    Dl_info info = {};
    // dladdr() maps the address of this very function to the binary that contains it. If it fails,
    // Qt's paths are returned alone.
    if (dladdr(reinterpret_cast<void *>(&pluginSearchPaths), &info) && info.dli_fname) {
        const QString libDir = QFileInfo(QFile::decodeName(info.dli_fname)).canonicalPath();
        // The macro is taken relative to the library's directory: with the library in /opt/k/lib
        // and a value of ../plugins, for instance, cleanPath() gives /opt/k/plugins.
        const QString own = QDir::cleanPath(libDir + QLatin1Char('/') + QLatin1String(KELVOX_LIB_TO_PLUGIN_DIR));
        bool listed = false;
        // Canonical forms are compared so that a symbolic link or another spelling does not get
        // the same directory searched twice. Directories that do not exist yield empty strings and
        // compare equal, which does no harm because a missing own directory is not added anyway.
        for (const QString &path : std::as_const(paths))
            listed = listed || QDir::cleanPath(QDir(path).canonicalPath()) == QDir(own).canonicalPath();
        if (!listed && QDir(own).exists())
            paths << own;
    }
    return paths;
}

// The prescribed warning does not tell a developer where to look; this says
// it once per process, with what was searched and how to add a directory.
void explainMissingBackend(const QStringList &searched, const QStringList &failures)
{
    // exchange() sets the flag and returns its old value in one step, so of several threads
    // arriving together only one goes on to print.
    static std::atomic<bool> explained{false};
    if (explained.exchange(true))
        return;
    QString text = QStringLiteral("no backend plug-in found; searched %1")
                       .arg(searched.isEmpty() ? QStringLiteral("no directory (no library paths)")
                                               : searched.join(QStringLiteral(", ")));
    if (!failures.isEmpty())
        text += QStringLiteral("; plug-ins that failed to load: %1").arg(failures.join(QStringLiteral("; ")));
    text += QStringLiteral(". Install a backend into one of these, or add the directory that holds its "
                           "kelvox_backend/ directory to QT_PLUGIN_PATH. MediaNode::isValid() is false "
                           "while no backend is loaded.");
    qCWarning(lcFactory).noquote() << text;
}
} // namespace

// Takes the backend offered by the platform plug-in, or else the first instance found in the
// kelvox_backend directories, and returns false when neither exists. The caller must make sure
// that no backend is in place, as backend() and kelvoxBackendChanged() do, and emitting
// backendChanged() is left to them as well.
bool FactoryPrivate::createBackend()
{
    Q_ASSERT_X(m_backendObject == nullptr, "factory", "m_backendObject == 0");
    if (PlatformPlugin *platform = platformPlugin())
        m_backendObject = platform->createBackend();

    if (!m_backendObject) {
        const QStringList libPaths = pluginSearchPaths();
        QStringList searched;
        QStringList failures;
        for (const QString &libPath : libPaths) {
            const QString backendDir = libPath + QLatin1String("/kelvox_backend/");
            QDir dir(backendDir);
            // Recorded before the existence test, so that the explanation also names directories
            // that are missing.
            searched << QDir::cleanPath(dir.absolutePath());
            if (!dir.exists()) {
                qCDebug(lcFactory) << Q_FUNC_INFO << dir.absolutePath() << "does not exist";
                continue;
            }
            // The listing is unsorted, so which of several plug-ins in one directory is tried
            // first depends on the file system.
            const QStringList files = dir.entryList(QDir::Files, QDir::Unsorted);
            for (const QString &file : files) {
                // Destroying a QPluginLoader does not unload its library, so the instance stays
                // usable after this local goes out of scope.
                QPluginLoader loader(backendDir + file);
                if (!loader.load()) {
                    qCDebug(lcFactory) << Q_FUNC_INFO << "  load failed:" << loader.errorString();
                    failures << loader.errorString();
                    continue;
                }
                QObject *instance = loader.instance();
                qCDebug(lcFactory) << instance;
                m_backendObject = instance;
                if (m_backendObject)
                    break;
                // Reached only when the library loaded but gave no instance; it is released before
                // the next file is tried.
                loader.unload();
            }
            if (m_backendObject)
                break;
        }
        if (!m_backendObject) {
            // This short warning comes with each failed search, the longer explanation only with
            // the first.
            qCWarning(lcFactory) << "WARNING:" << Q_FUNC_INFO << "kelvox backend plugin could not be loaded";
            explainMissingBackend(searched, failures);
            return false;
        }
    }

    // Backends spell the signal with or without the namespace; take whichever exists.
    const QMetaObject *mo = m_backendObject->metaObject();
    // String-based connect() matches signatures by their text, so the spelling the backend
    // declared has to be used. A backend that declares neither form still works, but its device
    // changes are not noticed here.
    if (mo->indexOfSignal("objectDescriptionChanged(ObjectDescriptionType)") >= 0)
        connect(m_backendObject, SIGNAL(objectDescriptionChanged(ObjectDescriptionType)),
                SLOT(objectDescriptionChanged(ObjectDescriptionType)));
    else if (mo->indexOfSignal("objectDescriptionChanged(Kelvox::ObjectDescriptionType)") >= 0)
        connect(m_backendObject, SIGNAL(objectDescriptionChanged(Kelvox::ObjectDescriptionType)),
                SLOT(objectDescriptionChanged(ObjectDescriptionType)));
    return true;
}

// Returns the plug-in found earlier, or searches the kelvox_platform directories. A fruitless
// search is remembered in m_noPlatformPlugin, so later calls return null at once without reading
// the directories again.
PlatformPlugin *FactoryPrivate::platformPlugin()
{
    if (m_platformPlugin)
        return m_platformPlugin;
    if (m_noPlatformPlugin)
        return nullptr;
    Q_ASSERT_X(QCoreApplication::instance(), "factory", "QCoreApplication::instance()");
    const QStringList libPaths = pluginSearchPaths();
    for (const QString &libPath : libPaths) {
        const QString pluginDir = libPath + QLatin1String("/kelvox_platform/");
        QDir dir(pluginDir);
        if (!dir.exists()) {
            qCDebug(lcFactory) << Q_FUNC_INFO << dir.absolutePath() << "does not exist";
            continue;
        }
        const QStringList files = dir.entryList(QDir::Files, QDir::Unsorted);
        for (const QString &file : files) {
            QPluginLoader loader(pluginDir + file);
            if (!loader.load()) {
                qCDebug(lcFactory) << Q_FUNC_INFO << "  platform plugin load failed:" << loader.errorString();
                continue;
            }
            QObject *instance = loader.instance();
            // The cast gives null for a missing instance and for a plug-in of another kind; such a
            // library is unloaded and the search goes on with the next file.
            PlatformPlugin *platform = qobject_cast<PlatformPlugin *>(instance);
            qCDebug(lcFactory) << instance;
            qCDebug(lcFactory) << platform;
            if (platform) {
                m_platformPlugin = platform;
                return m_platformPlugin;
            }
            qCDebug(lcFactory) << Q_FUNC_INFO << dir.absolutePath()
                      << "exists but the platform plugin was not loadable:" << loader.errorString();
            loader.unload();
        }
    }
    qCDebug(lcFactory) << Q_FUNC_INFO << "kelvox platform plugin could not be loaded";
    m_noPlatformPlugin = true;
    return nullptr;
}

// Switches backends in steps: the nodes drop their objects, the old root is deleted, a new search
// runs, and the nodes make new objects. If a backend object survives the first step, the old root
// stays, the nodes get objects from it again and backendChanged() is not emitted.
void FactoryPrivate::kelvoxBackendChanged()
{
    if (m_backendObject) {
        for (MediaNodePrivate *node : std::as_const(mediaNodePrivateList))
            node->deleteBackendObject();
        // Each object leaves this list during its own destruction, so anything left here is still
        // alive and belongs to the old backend.
        if (!objects.isEmpty()) {
            qCWarning(lcFactory) << "WARNING: we were asked to change the backend but the application did\n"
                         "not free all references to objects created by the factory. Therefore we can not\n"
                         "change the backend without crashing. Now we have to wait for a restart to make\n"
                         "backendswitching possible.";
            // Give every node its object back from the backend that stays.
            for (MediaNodePrivate *node : std::as_const(mediaNodePrivateList))
                node->createBackendObject();
            return;
        }
        delete m_backendObject.data();
        // createBackend() asserts that this pointer is null.
        m_backendObject = nullptr;
    }
    // The result is not tested: the nodes are asked to create their objects and backendChanged()
    // is emitted even when no backend was found.
    createBackend();
    for (MediaNodePrivate *node : std::as_const(mediaNodePrivateList))
        node->createBackendObject();
    Q_EMIT backendChanged();
}

// Runs while `obj` is being destroyed, so the pointer serves only as a key to look up and must not
// be used as an object.
void FactoryPrivate::objectDestroyed(QObject *obj)
{
    objects.removeAll(obj);
}

// Only a change of the audio output devices is passed on to listeners; other types are just
// logged.
void FactoryPrivate::objectDescriptionChanged(ObjectDescriptionType type)
{
    qCDebug(lcFactory) << Q_FUNC_INFO << int(type);
    if (type == AudioOutputDeviceType)
        Q_EMIT availableAudioOutputDevicesChanged();
}

namespace Factory
{
Sender *sender()
{
    return globalFactory.instance();
}

// Installs a ready-made backend instead of searching, so it has to be called before backend()
// loads one. The factory takes ownership and deletes it on a switch or at shutdown. Only the
// pointer is stored: no signal is connected and backendChanged() is not emitted.
void setBackend(QObject *backend)
{
    Q_ASSERT_X(globalFactory->m_backendObject == nullptr, "factory",
               "globalFactory->m_backendObject == 0");
    globalFactory->m_backendObject = backend;
}

// Returns the root object, or null after shutdown or when none was found. With `createWhenNull`
// false it only looks and loads nothing.
QObject *backend(bool createWhenNull)
{
    if (globalFactory.isDestroyed())
        return nullptr;
    FactoryPrivate *f = globalFactory.instance();
    // A failed search leaves the pointer null and is not remembered, so the next creating call
    // searches again and emits the signal again.
    if (createWhenNull && !f->m_backendObject) {
        f->createBackend();
        // Also without a backend: whoever listens learns that a search was made.
        Q_EMIT f->backendChanged();
    }
    return f->m_backendObject;
}

// Prepending makes the loops over the list reach the newest nodes first. The list does not own its
// nodes, so a node must deregister before it dies, or a later switch would call into a deleted
// one.
void registerFrontendObject(MediaNodePrivate *node)
{
    globalFactory->mediaNodePrivateList.prepend(node);
}

void deregisterFrontendObject(MediaNodePrivate *node)
{
    // Nodes that outlive the factory tear down quietly.
    if (globalFactory.isDestroyed())
        return;
    globalFactory->mediaNodePrivateList.removeAll(node);
}

// Starts tracking a backend object and hands it back. Null passes straight through, so a backend
// that refuses a class needs no extra test in createObject().
QObject *registerQObject(QObject *o)
{
    if (o) {
        FactoryPrivate *f = globalFactory.instance();
        // Direct, so that `objects` is right at once, in the destroying thread.
        QObject::connect(o, SIGNAL(destroyed(QObject*)), f, SLOT(objectDestroyed(QObject*)),
                         Qt::DirectConnection);
        f->objects.append(o);
    }
    return o;
}

static QObject *createObject(BackendInterface::Class c, QObject *parent,
                             const QList<QVariant> &args = QList<QVariant>())
{
    // Gives null both without a backend and for a root object that answers another interface
    // identifier, and the caller then gets no object.
    BackendInterface *b = qobject_cast<BackendInterface *>(backend());
    if (!b)
        return nullptr;
    return registerQObject(b->createObject(c, parent, args));
}

QObject *createMediaObject(QObject *parent)
{
    return createObject(BackendInterface::MediaObjectClass, parent);
}

// The id travels as the single int argument, which the backend reads as one of its indexes from
// objectDescriptionIndexes(EffectType).
QObject *createEffect(int effectId, QObject *parent)
{
    return createObject(BackendInterface::EffectClass, parent, QList<QVariant>() << effectId);
}

QObject *createVolumeFaderEffect(QObject *parent)
{
    return createObject(BackendInterface::VolumeFaderEffectClass, parent);
}

QObject *createAudioOutput(QObject *parent)
{
    return createObject(BackendInterface::AudioOutputClass, parent);
}

// The backend contract allows null for this class and the two after it in the enum, so callers
// must test the result.
QObject *createAudioDataOutput(QObject *parent)
{
    return createObject(BackendInterface::AudioDataOutputClass, parent);
}

QObject *createVisualization(QObject *parent)
{
    return createObject(BackendInterface::VisualizationClass, parent);
}

QObject *createVideoDataOutput(QObject *parent)
{
    return createObject(BackendInterface::VideoDataOutputClass, parent);
}

QObject *createVideoWidget(QObject *parent)
{
    return createObject(BackendInterface::VideoWidgetClass, parent);
}

PlatformPlugin *platformPlugin()
{
    // Late callers (an output saving its volume during shutdown) get the fallback.
    if (globalFactory.isDestroyed())
        return nullptr;
    return globalFactory->platformPlugin();
}

// Without a platform plug-in each type passes, which means only that nobody vetoed it, not that a
// backend can play it.
bool isMimeTypeAvailable(const QString &mimeType)
{
    if (PlatformPlugin *p = platformPlugin())
        return p->isMimeTypeAvailable(mimeType);
    return true;
}

// Looks only at a backend that is already loaded and does not start a search. An unknown property
// reads as an invalid QVariant, whose toString() is empty, so it looks the same as having no
// backend.
static QString backendProperty(const char *name)
{
    if (globalFactory.isDestroyed() || !globalFactory->m_backendObject)
        return QString();
    return globalFactory->m_backendObject->property(name).toString();
}

// None of these answers is cached, so after a switch they describe the new backend.
QString identifier() { return backendProperty("identifier"); }
QString backendName() { return backendProperty("backendName"); }
QString backendComment() { return backendProperty("backendComment"); }
QString backendVersion() { return backendProperty("backendVersion"); }
QString backendIcon() { return backendProperty("backendIcon"); }
QString backendWebsite() { return backendProperty("backendWebsite"); }
} // namespace Factory

namespace Platform
{
// Without a platform plug-in the volume is silently dropped, and loadVolume() later answers with
// its default.
void saveVolume(const QString &outputName, qreal volume)
{
    if (PlatformPlugin *p = Factory::platformPlugin())
        p->saveVolume(outputName, volume);
}

qreal loadVolume(const QString &outputName)
{
    if (PlatformPlugin *p = Factory::platformPlugin())
        return p->loadVolume(outputName);
    // Full volume, used when there is no plug-in that could have stored another value.
    return 1.0;
}

// The result is null without a platform plug-in, so the caller must test it before use.
AbstractMediaStream *createMediaStream(const QUrl &url, QObject *parent)
{
    if (PlatformPlugin *p = Factory::platformPlugin())
        return p->createMediaStream(url, parent);
    return nullptr;
}

// The fallback is a null icon, which a caller can detect with isNull().
QIcon icon(const QString &name)
{
    if (PlatformPlugin *p = Factory::platformPlugin())
        return p->icon(name);
    return QIcon();
}

// Without a platform plug-in the message is dropped and `actionSlot` is not invoked, so nothing
// essential may depend on the user's answer.
void notification(const char *notificationName, const QString &text, const QStringList &actions,
                  QObject *receiver, const char *actionSlot)
{
    if (PlatformPlugin *p = Factory::platformPlugin())
        p->notification(notificationName, text, actions, receiver, actionSlot);
}

QString applicationName()
{
    if (PlatformPlugin *p = Factory::platformPlugin())
        return p->applicationName();
    // If Qt has no name either, the whole path of the executable is returned, such as
    // /usr/bin/player and not just player.
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QCoreApplication::applicationFilePath() : name;
}
} // namespace Platform
} // namespace Kelvox
