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
};

#define ScriptedBackendControl_iid "ScriptedBackendControl1.kelvox.test"
Q_DECLARE_INTERFACE(ScriptedBackendControl, ScriptedBackendControl_iid)

#endif
