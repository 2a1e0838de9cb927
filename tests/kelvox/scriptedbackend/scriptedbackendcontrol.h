#ifndef KELVOX_TESTS_SCRIPTEDBACKENDCONTROL_H
#define KELVOX_TESTS_SCRIPTEDBACKENDCONTROL_H

/*
 * The tests' handle on the scripted backend plug-in. The plug-in's root
 * object answers qobject_cast<ScriptedBackendControl *>(Factory::backend()).
 *
 * Every contract call (and every backend object's life) is written to one
 * call log, in order, naming objects by their objectName (a backend object
 * takes its front-end parent's objectName when it is made):
 *   "create <Class>(<args>) <parent>"   "destroyed <name>"
 *   "start{A,B}"  "connect A B"  "disconnect A B"  "end{A,B}"
 *   "indexes <type>"  "properties <type> <index>"  "mimetypes"
 *   "<name>.<operation>(<args>)" for calls on backend objects
 * Sets are written sorted, so the log does not depend on hash order.
 *
 * The offer (descriptions, MIME types) carries over to the instance made by
 * a backend switch; the log and the refusals start afresh.
 */

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <kelvox/kelvoxnamespace.h>
#include <kelvox/mediasource.h>

class ScriptedBackendControl
{
public:
    virtual ~ScriptedBackendControl() {}

    virtual QStringList callLog() const = 0;
    virtual void clearCallLog() = 0;

    /// startConnectionChange answers `accept` from now on.
    virtual void setAcceptConnectionChange(bool accept) = 0;
    /// The n-th connectNodes call from now on fails (1 = the next); 0 = none fails.
    virtual void failConnectNodes(int n) = 0;
    /// The n-th disconnectNodes call from now on fails; 0 = none fails.
    virtual void failDisconnectNodes(int n) = 0;

    /// The items offered for a type, in this order, each with its properties.
    virtual void setDescriptions(Kelvox::ObjectDescriptionType type, const QList<int> &indexes,
                                 const QHash<int, QVariantHash> &properties) = 0;
    /// Emits objectDescriptionChanged(type) from the root object.
    virtual void announceDescriptionChange(Kelvox::ObjectDescriptionType type) = 0;
    /// createObject returns null for these BackendInterface::Class values.
    virtual void setNullClasses(const QList<int> &classes) = 0;
    virtual void setMimeTypes(const QStringList &mimeTypes) = 0;
    /// Distinguishes backend instances across a backend switch.
    virtual int instanceNumber() const = 0;
    /// Audio outputs refuse these device indexes in setOutputDevice.
    virtual void setRefusedDevices(const QList<int> &devices) = 0;
    /// Media objects made from now on implement AddonInterface (titles only).
    virtual void setMediaObjectAddon(bool withAddon) = 0;
};

/*
 * Handles on single backend objects, found among the children of a
 * front-end node (KelvoxTest::backendOf). Each emits its signals from the
 * thread that calls it, so a test that calls from a thread of its own gets
 * cross-thread delivery as from a real backend's streaming thread.
 */
class ScriptedMediaObjectControl
{
public:
    virtual ~ScriptedMediaObjectControl() {}
    /// With auto states (the default) setSource, play, pause and stop move the state themselves.
    virtual void setAutoStates(bool on) = 0;
    /// Sets the state and emits stateChanged(state, previous) if it differs.
    virtual void changeState(Kelvox::State state) = 0;
    virtual void setError(Kelvox::ErrorType type, const QString &text) = 0;
    virtual void setCurrentTime(qint64 time) = 0;
    virtual void setTotalTime(qint64 time) = 0; ///< emits totalTimeChanged
    virtual void setSeekable(bool seekable) = 0; ///< emits seekableChanged
    virtual void emitTick(qint64 time) = 0;
    virtual void emitAboutToFinish() = 0;
    virtual void emitFinished() = 0;
    virtual void emitCurrentSourceChanged(const Kelvox::MediaSource &source) = 0;
    virtual Kelvox::MediaSource lastSource() const = 0;
    virtual Kelvox::MediaSource nextSource() const = 0;
    /// Title add-on only: emits titleChanged(title).
    virtual void emitTitleChanged(int title) = 0;
};

class ScriptedAudioOutputControl
{
public:
    virtual ~ScriptedAudioOutputControl() {}
    virtual qreal backendVolume() const = 0;
    /// Emits volumeChanged(volume) as if the backend's volume had moved.
    virtual void emitVolumeChanged(qreal volume) = 0;
    virtual void failDevice() = 0; ///< emits audioDeviceFailed()
};

#define ScriptedMediaObjectControl_iid "ScriptedMediaObjectControl1.kelvox.test"
Q_DECLARE_INTERFACE(ScriptedMediaObjectControl, ScriptedMediaObjectControl_iid)
#define ScriptedAudioOutputControl_iid "ScriptedAudioOutputControl1.kelvox.test"
Q_DECLARE_INTERFACE(ScriptedAudioOutputControl, ScriptedAudioOutputControl_iid)

#define ScriptedBackendControl_iid "ScriptedBackendControl1.kelvox.test"
Q_DECLARE_INTERFACE(ScriptedBackendControl, ScriptedBackendControl_iid)

#endif
