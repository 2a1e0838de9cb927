#ifndef KELVOX_TESTS_SCRIPTEDBACKEND_H
#define KELVOX_TESTS_SCRIPTEDBACKEND_H

/*
 * A backend plug-in for the library's tests: it does no media work, it
 * records every contract call and does what the test told it to. Backend
 * objects are ScriptedObject subclasses, one per class; further classes
 * (media object, audio output, video widget with signals on command) slot
 * in beside the ones here.
 */

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <kelvox/backendinterface.h>
#include <kelvox/effectinterface.h>
#include <kelvox/volumefaderinterface.h>

#include "scriptedbackendcontrol.h"

class ScriptedBackend;

/// Base of the backend objects: knows its backend, to write the call log.
class ScriptedObject : public QObject
{
    Q_OBJECT
public:
    ScriptedObject(ScriptedBackend *backend, QObject *parent);
    ~ScriptedObject() override;

protected:
    void log(const QString &line) const;
    QPointer<ScriptedBackend> m_backend;
};

/// Two parameters: id 1 "gain" (double, log hint), id 2 "mode" (a choice).
class ScriptedEffect : public ScriptedObject, public Kelvox::EffectInterface
{
    Q_OBJECT
    Q_INTERFACES(Kelvox::EffectInterface)
public:
    ScriptedEffect(ScriptedBackend *backend, QObject *parent, int index);
    QList<Kelvox::EffectParameter> parameters() const override;
    QVariant parameterValue(const Kelvox::EffectParameter &) const override;
    void setParameterValue(const Kelvox::EffectParameter &, const QVariant &newValue) override;

private:
    QHash<int, QVariant> m_values;
};

class ScriptedVolumeFader : public ScriptedObject,
                            public Kelvox::EffectInterface,
                            public Kelvox::VolumeFaderInterface
{
    Q_OBJECT
    Q_INTERFACES(Kelvox::EffectInterface Kelvox::VolumeFaderInterface)
public:
    ScriptedVolumeFader(ScriptedBackend *backend, QObject *parent);
    QList<Kelvox::EffectParameter> parameters() const override { return {}; }
    QVariant parameterValue(const Kelvox::EffectParameter &) const override { return QVariant(); }
    void setParameterValue(const Kelvox::EffectParameter &, const QVariant &) override {}
    float volume() const override;
    void setVolume(float) override;
    Kelvox::VolumeFaderEffect::FadeCurve fadeCurve() const override;
    void setFadeCurve(Kelvox::VolumeFaderEffect::FadeCurve) override;
    void fadeTo(float volume, int fadeTime) override;

private:
    float m_volume = 1.0f;
    Kelvox::VolumeFaderEffect::FadeCurve m_curve = Kelvox::VolumeFaderEffect::Fade3Decibel;
};

class ScriptedBackend : public QObject, public Kelvox::BackendInterface, public ScriptedBackendControl
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "kelvox.test.ScriptedBackend")
    Q_INTERFACES(Kelvox::BackendInterface ScriptedBackendControl)
    Q_PROPERTY(QString backendName READ backendName CONSTANT)
    Q_PROPERTY(QString backendVersion READ backendVersion CONSTANT)
public:
    explicit ScriptedBackend(QObject *parent = nullptr);
    ~ScriptedBackend() override;

    QString backendName() const { return QStringLiteral("Scripted"); }
    QString backendVersion() const { return QStringLiteral("1.%1").arg(m_instance); }

    // BackendInterface
    QObject *createObject(Class c, QObject *parent, const QList<QVariant> &args) override;
    QList<int> objectDescriptionIndexes(Kelvox::ObjectDescriptionType type) const override;
    QHash<QByteArray, QVariant> objectDescriptionProperties(Kelvox::ObjectDescriptionType type,
                                                            int index) const override;
    bool startConnectionChange(QSet<QObject *> objects) override;
    bool connectNodes(QObject *source, QObject *sink) override;
    bool disconnectNodes(QObject *source, QObject *sink) override;
    bool endConnectionChange(QSet<QObject *> objects) override;
    QStringList availableMimeTypes() const override;

    // ScriptedBackendControl
    QStringList callLog() const override { return m_log; }
    void clearCallLog() override { m_log.clear(); }
    void setAcceptConnectionChange(bool accept) override { m_acceptConnectionChange = accept; }
    void failConnectNodes(int n) override { m_failConnect = n; }
    void failDisconnectNodes(int n) override { m_failDisconnect = n; }
    void setDescriptions(Kelvox::ObjectDescriptionType type, const QList<int> &indexes,
                         const QHash<int, QVariantHash> &properties) override;
    void announceDescriptionChange(Kelvox::ObjectDescriptionType type) override;
    void setNullClasses(const QList<int> &classes) override { m_nullClasses = classes; }
    void setMimeTypes(const QStringList &mimeTypes) override;
    int instanceNumber() const override { return m_instance; }

    void log(const QString &line) { m_log.append(line); }

Q_SIGNALS:
    void objectDescriptionChanged(Kelvox::ObjectDescriptionType);

private:
    static QString nameOf(const QObject *o);
    static QString setToString(const QSet<QObject *> &objects);

    mutable QStringList m_log;
    bool m_acceptConnectionChange = true;
    int m_failConnect = 0;
    int m_failDisconnect = 0;
    QHash<int, QList<int>> m_indexes;                   // by type
    QHash<int, QHash<int, QVariantHash>> m_properties;  // by type, then index
    QStringList m_mimeTypes;
    QList<int> m_nullClasses;
    int m_instance;
};

#endif
