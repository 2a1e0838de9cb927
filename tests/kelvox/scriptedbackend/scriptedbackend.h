/*
 * Puts the library's interfaces and the tests' controls on the same objects, so what a test sets
 * is what the library reads. The backend makes the objects, their QObject parent owns them, and
 * they point back weakly to write the log. Calls that change playback, volume or picture values
 * are logged, while the inline getters answer from fields without a line. Only the log is locked;
 * settings are plain members, to be in place before another thread starts calling.
 */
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
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <kelvox/addoninterface.h>
#include <kelvox/audiooutputinterface.h>
#include <kelvox/backendinterface.h>
#include <kelvox/mediaobjectinterface.h>
#include <kelvox/videowidgetinterface.h>
#include <kelvox/effectinterface.h>
#include <kelvox/volumefaderinterface.h>

#include "scriptedbackendcontrol.h"

// Needed because ScriptedObject holds a pointer to the backend, which is declared last.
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
    // Falls back to the parent's name while the object has none of its own.
    QString name() const;
    // Weak, because objects belong to their parents and may outlive the backend.
    QPointer<ScriptedBackend> m_backend;
};

/**
 * Two parameters: id 1 "gain" (double, log hint), id 2 "mode" (a choice).
 * The effect of index 4 instead has one parameter of every editor kind and
 * answers their defaults until set.
 */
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
    // Fixed for life, as it decides which parameter list the effect has.
    const int m_index;
    // By parameter id; a missing id means that no value other than null was ever set.
    QHash<int, QVariant> m_values;
};

// Implements both interfaces, and Q_INTERFACES names both, so qobject_cast finds the fader as an
// effect and as a volume fader.
class ScriptedVolumeFader : public ScriptedObject,
                            public Kelvox::EffectInterface,
                            public Kelvox::VolumeFaderInterface
{
    Q_OBJECT
    Q_INTERFACES(Kelvox::EffectInterface Kelvox::VolumeFaderInterface)
public:
    ScriptedVolumeFader(ScriptedBackend *backend, QObject *parent);
    // A fader has no parameters, so the two methods below do nothing and leave no log line.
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
    // Stored and answered, but no code here applies the curve to a volume.
    Kelvox::VolumeFaderEffect::FadeCurve m_curve = Kelvox::VolumeFaderEffect::Fade3Decibel;
};

// A small state machine without playback. The library's commands and the test's control methods
// work on the same fields, and time moves only through seek and setCurrentTime.
class ScriptedMediaObject : public ScriptedObject,
                            public Kelvox::MediaObjectInterface,
                            public ScriptedMediaObjectControl
{
    Q_OBJECT
    Q_INTERFACES(Kelvox::MediaObjectInterface ScriptedMediaObjectControl)
public:
    ScriptedMediaObject(ScriptedBackend *backend, QObject *parent);

    void play() override;
    void pause() override;
    void stop() override;
    void seek(qint64 milliseconds) override;
    qint32 tickInterval() const override { return m_tickInterval; }
    void setTickInterval(qint32 interval) override;
    // Fixed, so there is no video even if hasVideoChanged is emitted.
    bool hasVideo() const override { return false; }
    bool isSeekable() const override { return m_seekable; }
    qint64 currentTime() const override { return m_currentTime; }
    Kelvox::State state() const override { return m_state; }
    QString errorString() const override { return m_errorString; }
    Kelvox::ErrorType errorType() const override { return m_errorType; }
    qint64 totalTime() const override { return m_totalTime; }
    Kelvox::MediaSource source() const override { return m_source; }
    void setSource(const Kelvox::MediaSource &) override;
    void setNextSource(const Kelvox::MediaSource &source) override;
    qint32 prefinishMark() const override { return m_prefinishMark; }
    void setPrefinishMark(qint32) override;
    qint32 transitionTime() const override { return m_transitionTime; }
    void setTransitionTime(qint32) override;

    // ScriptedMediaObjectControl
    void setAutoStates(bool on) override { m_autoStates = on; }
    // Also used by play, pause, stop and setSource, so it is the one place where stateChanged is
    // emitted. It works with auto states off as well.
    void changeState(Kelvox::State state) override;
    void setError(Kelvox::ErrorType type, const QString &text) override;
    // Emits nothing; follow it with emitTick if listeners should hear of the new time.
    void setCurrentTime(qint64 time) override { m_currentTime = time; }
    void setTotalTime(qint64 time) override;
    void setSeekable(bool seekable) override;
    // Does not touch m_currentTime: after emitTick(500) on a new object, currentTime() still
    // answers 0.
    void emitTick(qint64 time) override { Q_EMIT tick(time); }
    void emitAboutToFinish() override { Q_EMIT aboutToFinish(); }
    void emitFinished() override { Q_EMIT finished(); }
    void emitCurrentSourceChanged(const Kelvox::MediaSource &source) override;
    // The same field as source(), so it also reflects a change made by emitCurrentSourceChanged.
    Kelvox::MediaSource lastSource() const override { return m_source; }
    // Keeps the last value given to setNextSource, even after the current source has changed.
    Kelvox::MediaSource nextSource() const override { return m_next; }
    // Emits only; the title that ScriptedDvdMediaObject answers stays the one last set through
    // interfaceCall.
    void emitTitleChanged(int title) override { Q_EMIT titleChanged(title); }

    // Static, as the text depends on the source alone.
    static QString describe(const Kelvox::MediaSource &source);

Q_SIGNALS:
    // Signals are declared in this class because a QObject class can have just one QObject base,
    // so the interfaces cannot bring signals along.
    void stateChanged(Kelvox::State newState, Kelvox::State oldState);
    void tick(qint64 time);
    void seekableChanged(bool);
    void hasVideoChanged(bool);
    void bufferStatus(int percentFilled);
    void finished();
    void aboutToFinish();
    void prefinishMarkReached(qint32 msecToEnd);
    void totalTimeChanged(qint64);
    void metaDataChanged(const QMultiMap<QString, QString> &);
    void currentSourceChanged(const Kelvox::MediaSource &);
    void titleChanged(int);

protected:
    bool m_autoStates = true;
    // A new object counts as loading, so stop() has no effect on the state before a source is set.
    Kelvox::State m_state = Kelvox::LoadingState;
    Kelvox::ErrorType m_errorType = Kelvox::NoError;
    QString m_errorString;
    Kelvox::MediaSource m_source;
    Kelvox::MediaSource m_next;
    qint64 m_currentTime = 0;
    // Stays -1 until a test calls setTotalTime; setting a source does not change it.
    qint64 m_totalTime = -1;
    qint32 m_tickInterval = 0;
    qint32 m_prefinishMark = 0;
    qint32 m_transitionTime = 0;
    bool m_seekable = false;
};

/// A media object with titles (3 of them, starting at 1).
class ScriptedDvdMediaObject : public ScriptedMediaObject, public Kelvox::AddonInterface
{
    Q_OBJECT
    Q_INTERFACES(Kelvox::AddonInterface)
public:
    using ScriptedMediaObject::ScriptedMediaObject;
    // Must agree with interfaceCall, which answers TitleInterface and nothing else.
    bool hasInterface(Interface iface) const override { return iface == TitleInterface; }
    QVariant interfaceCall(Interface iface, int command, const QList<QVariant> &arguments) override;

private:
    // Kept when the source changes; only a setTitle command writes it.
    int m_title = 1;
    bool m_autoplay = true;
};

// Keeps one volume for both sides: setVolume from the library and emitVolumeChanged from the test
// write the same field, and both emit volumeChanged.
class ScriptedAudioOutput : public ScriptedObject,
                            public Kelvox::AudioOutputInterface,
                            public ScriptedAudioOutputControl
{
    Q_OBJECT
    Q_INTERFACES(Kelvox::AudioOutputInterface ScriptedAudioOutputControl)
public:
    ScriptedAudioOutput(ScriptedBackend *backend, QObject *parent);
    qreal volume() const override { return m_volume; }
    void setVolume(qreal) override;
    int outputDevice() const override { return m_device; }
    bool setOutputDevice(int deviceIndex) override;

    qreal backendVolume() const override { return m_volume; }
    void emitVolumeChanged(qreal volume) override;
    // Only emits; outputDevice() goes on answering the device that was last accepted.
    void failDevice() override { Q_EMIT audioDeviceFailed(); }

Q_SIGNALS:
    void volumeChanged(qreal);
    void audioDeviceFailed();

private:
    qreal m_volume = 1.0;
    // Stays -1 until a device is accepted.
    int m_device = -1;
};

// Stores picture settings and hands out an empty QWidget as its surface; the settings do not alter
// what the widget shows.
class ScriptedVideoWidget : public ScriptedObject, public Kelvox::VideoWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(Kelvox::VideoWidgetInterface)
public:
    ScriptedVideoWidget(ScriptedBackend *backend, QObject *parent);
    ~ScriptedVideoWidget() override;
    Kelvox::VideoWidget::AspectRatio aspectRatio() const override { return m_aspect; }
    void setAspectRatio(Kelvox::VideoWidget::AspectRatio) override;
    qreal brightness() const override { return m_brightness; }
    void setBrightness(qreal) override;
    Kelvox::VideoWidget::ScaleMode scaleMode() const override { return m_scale; }
    void setScaleMode(Kelvox::VideoWidget::ScaleMode) override;
    qreal contrast() const override { return m_contrast; }
    void setContrast(qreal) override;
    qreal hue() const override { return m_hue; }
    void setHue(qreal) override;
    qreal saturation() const override { return m_saturation; }
    void setSaturation(qreal) override;
    QWidget *widget() override;

private:
    Kelvox::VideoWidget::AspectRatio m_aspect = Kelvox::VideoWidget::AspectRatioAuto;
    Kelvox::VideoWidget::ScaleMode m_scale = Kelvox::VideoWidget::FitInView;
    qreal m_brightness = 0, m_contrast = 0, m_hue = 0, m_saturation = 0;
    // Tracks a widget that others may delete, so both widget() and the destructor can tell whether
    // it still exists.
    QPointer<QWidget> m_widget;
};

// Root of the plug-in and owner of the log. Each setting keeps its value until it is set again,
// except the two failure counters, which run down to 0 as calls come in.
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
    // Differs between instances: "1.1" for the first and "1.2" after a switch.
    QString backendVersion() const { return QStringLiteral("1.%1").arg(m_instance); }

    // BackendInterface
    QObject *createObject(Class c, QObject *parent, const QList<QVariant> &args) override;
    // The const queries log too, which is why the list and its mutex are mutable.
    QList<int> objectDescriptionIndexes(Kelvox::ObjectDescriptionType type) const override;
    QHash<QByteArray, QVariant> objectDescriptionProperties(Kelvox::ObjectDescriptionType type,
                                                            int index) const override;
    bool startConnectionChange(QSet<QObject *> objects) override;
    bool connectNodes(QObject *source, QObject *sink) override;
    bool disconnectNodes(QObject *source, QObject *sink) override;
    bool endConnectionChange(QSet<QObject *> objects) override;
    QStringList availableMimeTypes() const override;

    // ScriptedBackendControl
    QStringList callLog() const override
    {
        // Returns a copy made under the lock, so lines added later do not appear in it.
        QMutexLocker locker(&m_logLock);
        return m_log;
    }
    void clearCallLog() override
    {
        QMutexLocker locker(&m_logLock);
        m_log.clear();
    }
    void setAcceptConnectionChange(bool accept) override { m_acceptConnectionChange = accept; }
    // Replaces a countdown that is still running; 0 disarms it.
    void failConnectNodes(int n) override { m_failConnect = n; }
    void failDisconnectNodes(int n) override { m_failDisconnect = n; }
    void setDescriptions(Kelvox::ObjectDescriptionType type, const QList<int> &indexes,
                         const QHash<int, QVariantHash> &properties) override;
    void announceDescriptionChange(Kelvox::ObjectDescriptionType type) override;
    // Compared with int(Class); the new list replaces the old one, and an empty list ends the
    // refusals.
    void setNullClasses(const QList<int> &classes) override { m_nullClasses = classes; }
    void setMimeTypes(const QStringList &mimeTypes) override;
    int instanceNumber() const override { return m_instance; }
    void setRefusedDevices(const QList<int> &devices) override { m_refusedDevices = devices; }
    void setMediaObjectAddon(bool withAddon) override { m_addon = withAddon; }
    // Public because ScriptedAudioOutput asks it through its backend pointer.
    bool refusesDevice(int device) const { return m_refusedDevices.contains(device); }

    /// Thread: any (a test may drive backend objects from a thread of its own).
    void log(const QString &line) const
    {
        // The mutex is not recursive, so log must not be called by code that already holds it.
        QMutexLocker locker(&m_logLock);
        m_log.append(line);
    }

Q_SIGNALS:
    void objectDescriptionChanged(Kelvox::ObjectDescriptionType);

private:
    static QString nameOf(const QObject *o);
    static QString setToString(const QSet<QObject *> &objects);

    mutable QMutex m_logLock;
    mutable QStringList m_log; // guarded by m_logLock
    bool m_acceptConnectionChange = true;
    int m_failConnect = 0;
    int m_failDisconnect = 0;
    // Starts as a copy of the shared offer, so a switched-in backend has its items before a test
    // calls it.
    QHash<int, QList<int>> m_indexes;                   // by type
    QHash<int, QHash<int, QVariantHash>> m_properties;  // by type, then index
    QStringList m_mimeTypes;
    QList<int> m_nullClasses;
    QList<int> m_refusedDevices;
    // Looked at only when a media object is made.
    bool m_addon = false;
    // Has no default here; the constructor takes it from the running count.
    int m_instance;
};

#endif
