/*
 * Turns backend calls into log lines and simple field changes. ScriptedBackend::createObject makes
 * the objects, and these send their lines back through ScriptedObject::log to the one list the
 * backend keeps. Calls write their line before they act, so a refused attempt still shows in the
 * log. Signals go out after the fields are set, so a directly connected slot that reads a value
 * back sees the new one. The offer sits in a static that setDescriptions and setMimeTypes write
 * and the next instance copies.
 */
#include "scriptedbackend.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <kelvox/abstractmediastream.h>

#include <algorithm>

using namespace Kelvox;

// Counts up in the backend's constructor and never down, so the first instance is 1 and the one
// after a switch is 2, even when the first is already gone.
static int s_instances = 0;

// What the tests told the backend; a new instance (after a backend switch)
// starts with the same offer, so that nodes find their effects again.
struct Offer {
    // Both tables are keyed by int(ObjectDescriptionType); properties has the item's index as its
    // second key.
    QHash<int, QList<int>> indexes;
    QHash<int, QHash<int, QVariantHash>> properties;
    QStringList mimeTypes;
};
// The static is built on first use and outlives each backend. Callers get a reference, so an
// assignment through it is what the next constructor copies.
static Offer &lastOffer()
{
    static Offer offer;
    return offer;
}

// The parent owns the object and its name is copied once, here; a later rename of a named parent
// is not followed.
ScriptedObject::ScriptedObject(ScriptedBackend *backend, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
{
    if (parent)
        setObjectName(parent->objectName());
}

ScriptedObject::~ScriptedObject()
{
    // Uses the object's own name without the fallback in name(), so an object that was never named
    // logs "destroyed " and nothing more.
    log(QStringLiteral("destroyed ") + objectName());
}

QString ScriptedObject::name() const
{
    // Nodes that make their backend object in their constructor get their
    // name afterwards; the object then goes by its node's name.
    if (objectName().isEmpty() && parent())
        return parent()->objectName();
    return objectName();
}

void ScriptedObject::log(const QString &line) const
{
    // The pointer turns null when the backend is destroyed first; lines from objects that outlive
    // it are dropped.
    if (m_backend)
        m_backend->log(line);
}

// An unnamed parent, or none, gives a name such as "Effect7" for index 7. As the object name is
// then set, name() no longer looks at the parent, even if that is named later.
ScriptedEffect::ScriptedEffect(ScriptedBackend *backend, QObject *parent, int index)
    : ScriptedObject(backend, parent)
    , m_index(index)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Effect%1").arg(index));
}

QList<EffectParameter> ScriptedEffect::parameters() const
{
    if (m_index == 4) {
        // One parameter of every kind an editor has a control for.
        const QVariantList names{QStringLiteral("low"), QStringLiteral("high")};
        // "level" and "shape" share the same two choices, but the default is the number 1 for one
        // and the text "high" for the other. "free" is the real number without bounds, beside
        // "mix", which runs from 0.0 to 1.0.
        return {EffectParameter(1, QStringLiteral("level"), {}, 1, {}, {}, names),
                EffectParameter(2, QStringLiteral("shape"), {}, QStringLiteral("high"), {}, {}, names),
                EffectParameter(3, QStringLiteral("bypass"), {}, false),
                EffectParameter(4, QStringLiteral("taps"), {}, 5, 0, 10),
                EffectParameter(5, QStringLiteral("mix"), {}, 0.5, 0.0, 1.0, {},
                                QStringLiteral("Share of the processed signal")),
                EffectParameter(6, QStringLiteral("free"), {}, 0.0)};
    }
    return {EffectParameter(1, QStringLiteral("gain"), EffectParameter::LogarithmicHint, 1.0, 0.0, 10.0),
            EffectParameter(2, QStringLiteral("mode"), {}, 0, QVariant(), QVariant(),
                            QVariantList{QStringLiteral("soft"), QStringLiteral("hard")})};
}

// Before anything is set, effect 4 answers 5 for "taps", while effect 1 answers an invalid
// QVariant for "gain" and not its default 1.0.
QVariant ScriptedEffect::parameterValue(const EffectParameter &p) const
{
    if (m_index == 4 && !m_values.contains(p.id())) {
        // The list is rebuilt and searched for an equal parameter; if none is equal, the lookup
        // below gives an invalid QVariant.
        for (const EffectParameter &own : parameters()) {
            if (own == p)
                return own.defaultValue();
        }
    }
    return m_values.value(p.id());
}

void ScriptedEffect::setParameterValue(const EffectParameter &p, const QVariant &newValue)
{
    log(QStringLiteral("%1.setParameterValue(%2,%3)")
            .arg(name())
            .arg(p.id())
            .arg(newValue.isNull() ? QStringLiteral("null") : newValue.toString()));
    // A null value is logged but not stored, so after 2.0 and then null the parameter still
    // answers 2.0. Values are not checked against the parameter's range.
    if (!newValue.isNull())
        m_values[p.id()] = newValue;
}

ScriptedVolumeFader::ScriptedVolumeFader(ScriptedBackend *backend, QObject *parent)
    : ScriptedObject(backend, parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Fader"));
}

float ScriptedVolumeFader::volume() const
{
    return m_volume;
}

void ScriptedVolumeFader::setVolume(float v)
{
    // The default number format keeps six significant digits, so 0.1f is logged as 0.1 in spite of
    // its rounding error as a double.
    log(QStringLiteral("%1.setVolume(%2)").arg(name()).arg(double(v)));
    m_volume = v;
}

VolumeFaderEffect::FadeCurve ScriptedVolumeFader::fadeCurve() const
{
    return m_curve;
}

void ScriptedVolumeFader::setFadeCurve(VolumeFaderEffect::FadeCurve curve)
{
    log(QStringLiteral("%1.setFadeCurve(%2)").arg(name()).arg(int(curve)));
    m_curve = curve;
}

// Only records the request: no fade runs and m_volume stays, so volume() still answers 1 after
// fadeTo(0, 500) on a new fader.
void ScriptedVolumeFader::fadeTo(float v, int fadeTime)
{
    log(QStringLiteral("%1.fadeTo(%2,%3)").arg(name()).arg(double(v)).arg(fadeTime));
}

// ---- media object ----------------------------------------------------------

ScriptedMediaObject::ScriptedMediaObject(ScriptedBackend *backend, QObject *parent)
    : ScriptedObject(backend, parent)
{
}

// Gives the text for a source in the log. Local files lose their directory, so /tmp/a.ogg becomes
// "file:a.ogg" and the log does not depend on where the tests run. A stream source must still have
// its stream, whose object name is read.
QString ScriptedMediaObject::describe(const MediaSource &source)
{
    switch (source.type()) {
    case MediaSource::Invalid: return QStringLiteral("invalid");
    case MediaSource::LocalFile: return QStringLiteral("file:") + QFileInfo(source.fileName()).fileName();
    case MediaSource::Url: return source.url().toString();
    case MediaSource::Disc: return QStringLiteral("disc");
    case MediaSource::Stream: return QStringLiteral("stream:") + source.stream()->objectName();
    }
    return QStringLiteral("?");
}

// Moves to PlayingState from whatever state the object is in, unlike stop(), which respects
// loading and error.
void ScriptedMediaObject::play()
{
    log(name() + QStringLiteral(".play()"));
    if (m_autoStates)
        changeState(PlayingState);
}

void ScriptedMediaObject::pause()
{
    log(name() + QStringLiteral(".pause()"));
    if (m_autoStates)
        changeState(PausedState);
}

void ScriptedMediaObject::stop()
{
    log(name() + QStringLiteral(".stop()"));
    // A stop while loading or after an error leaves the state alone, so a failed source still
    // shows ErrorState afterwards.
    if (m_autoStates && m_state != LoadingState && m_state != ErrorState)
        changeState(StoppedState);
}

void ScriptedMediaObject::seek(qint64 ms)
{
    log(QStringLiteral("%1.seek(%2)").arg(name()).arg(ms));
    // The position jumps at once and no tick is emitted; the value is not held within the total
    // time.
    m_currentTime = ms;
}

void ScriptedMediaObject::setTickInterval(qint32 interval)
{
    // No timer is behind the interval; ticks come from emitTick alone.
    log(QStringLiteral("%1.setTickInterval(%2)").arg(name()).arg(interval));
    m_tickInterval = interval;
}

void ScriptedMediaObject::setPrefinishMark(qint32 v)
{
    log(QStringLiteral("%1.setPrefinishMark(%2)").arg(name()).arg(v));
    m_prefinishMark = v;
}

void ScriptedMediaObject::setTransitionTime(qint32 v)
{
    log(QStringLiteral("%1.setTransitionTime(%2)").arg(name()).arg(v));
    m_transitionTime = v;
}

// With auto states, a playing object goes Playing to Loading to Stopped, which is two signals. A
// new object is already in LoadingState, so its first source gives just Loading to Stopped.
// Without auto states the source is stored and the test moves the state itself.
void ScriptedMediaObject::setSource(const MediaSource &source)
{
    log(QStringLiteral("%1.setSource(%2)").arg(name(), describe(source)));
    m_source = source;
    if (m_autoStates) {
        // Comes after m_source is stored, so a slot on stateChanged can already ask for the new
        // source. The check below looks at the path alone and is case-sensitive: /broken.ogg
        // fails, while "broken" in the host or query does not count.
        changeState(LoadingState);
        // A URL naming itself broken cannot be opened.
        if (source.url().path().contains(QLatin1String("broken"))) {
            // The error is set before the state, because a slot reacting to ErrorState may read
            // errorType() and errorString() at once.
            setError(NormalError, QStringLiteral("cannot open ") + source.url().toString());
            changeState(ErrorState);
        } else {
            changeState(StoppedState);
        }
    }
}

void ScriptedMediaObject::setNextSource(const MediaSource &source)
{
    log(QStringLiteral("%1.setNextSource(%2)").arg(name(), describe(source)));
    // Only remembered; the current source stays until emitCurrentSourceChanged or setSource is
    // called.
    m_next = source;
}

void ScriptedMediaObject::changeState(State state)
{
    // Keeps repeated calls silent: play() on a playing object logs its line but emits nothing.
    if (state == m_state)
        return;
    const State old = m_state;
    m_state = state;
    Q_EMIT stateChanged(state, old);
}

// Neither emits nor changes the state; call changeState(ErrorState) afterwards to make the error
// visible.
void ScriptedMediaObject::setError(ErrorType type, const QString &text)
{
    m_errorType = type;
    m_errorString = text;
}

// Emits even when the value is the same, unlike changeState; setSeekable does likewise.
void ScriptedMediaObject::setTotalTime(qint64 time)
{
    m_totalTime = time;
    Q_EMIT totalTimeChanged(time);
}

void ScriptedMediaObject::setSeekable(bool seekable)
{
    m_seekable = seekable;
    Q_EMIT seekableChanged(seekable);
}

// Plays the backend's own move to another source: it stores the source first, writes no log line
// and leaves m_next as it was.
void ScriptedMediaObject::emitCurrentSourceChanged(const MediaSource &source)
{
    m_source = source;
    Q_EMIT currentSourceChanged(source);
}

// Logs each call, also for interfaces it does not serve; those get an invalid QVariant. Setting
// title 2 gives a line with "2" as its last argument, and several arguments are joined by commas.
QVariant ScriptedDvdMediaObject::interfaceCall(Interface iface, int command, const QList<QVariant> &args)
{
    QStringList argText;
    for (const QVariant &v : args)
        argText << v.toString();
    log(QStringLiteral("%1.interfaceCall(%2,%3,%4)")
            .arg(name())
            .arg(int(iface))
            .arg(command)
            .arg(argText.join(QLatin1Char(','))));
    if (iface != TitleInterface)
        return QVariant();
    switch (command) {
    case availableTitles: return 3;
    case title: return m_title;
    // A missing argument counts as 0, and the number is not checked against the 3 titles. No
    // signal follows; a test calls emitTitleChanged for that.
    case setTitle: m_title = args.value(0).toInt(); return QVariant();
    case autoplayTitles: return m_autoplay;
    case setAutoplayTitles: m_autoplay = args.value(0).toBool(); return QVariant();
    }
    return QVariant();
}

// ---- audio output ------------------------------------------------------------

ScriptedAudioOutput::ScriptedAudioOutput(ScriptedBackend *backend, QObject *parent)
    : ScriptedObject(backend, parent)
{
}

void ScriptedAudioOutput::setVolume(qreal v)
{
    // Always four decimals, so 0.5 is logged as 0.5000.
    log(QStringLiteral("%1.setVolume(%2)").arg(name()).arg(v, 0, 'f', 4));
    m_volume = v;
    Q_EMIT volumeChanged(v); // like a real backend, it answers with the new volume
}

bool ScriptedAudioOutput::setOutputDevice(int device)
{
    log(QStringLiteral("%1.setOutputDevice(%2)").arg(name()).arg(device));
    // A refused device is in the log but leaves m_device as it was. If the backend is gone,
    // nothing refuses.
    if (m_backend && m_backend->refusesDevice(device))
        return false;
    m_device = device;
    return true;
}

// Differs from setVolume by writing no log line, so the log still shows just what the library
// asked for.
void ScriptedAudioOutput::emitVolumeChanged(qreal v)
{
    m_volume = v;
    Q_EMIT volumeChanged(v);
}

// ---- video widget --------------------------------------------------------------

ScriptedVideoWidget::ScriptedVideoWidget(ScriptedBackend *backend, QObject *parent)
    : ScriptedObject(backend, parent)
{
}

ScriptedVideoWidget::~ScriptedVideoWidget()
{
    // A host window may have taken the widget as its child and deleted it; the pointer is then
    // null and this does nothing. Otherwise the widget is deleted here.
    delete m_widget.data();
}

void ScriptedVideoWidget::setAspectRatio(VideoWidget::AspectRatio a)
{
    log(QStringLiteral("%1.setAspectRatio(%2)").arg(name()).arg(int(a)));
    m_aspect = a;
}

void ScriptedVideoWidget::setScaleMode(VideoWidget::ScaleMode m)
{
    log(QStringLiteral("%1.setScaleMode(%2)").arg(name()).arg(int(m)));
    m_scale = m;
}

void ScriptedVideoWidget::setBrightness(qreal v)
{
    // Picture values are logged in the default format, so 0.25 stays 0.25, and they are stored
    // without limits.
    log(QStringLiteral("%1.setBrightness(%2)").arg(name()).arg(v));
    m_brightness = v;
}

void ScriptedVideoWidget::setContrast(qreal v)
{
    log(QStringLiteral("%1.setContrast(%2)").arg(name()).arg(v));
    m_contrast = v;
}

void ScriptedVideoWidget::setHue(qreal v)
{
    log(QStringLiteral("%1.setHue(%2)").arg(name()).arg(v));
    m_hue = v;
}

void ScriptedVideoWidget::setSaturation(qreal v)
{
    log(QStringLiteral("%1.setSaturation(%2)").arg(name()).arg(v));
    m_saturation = v;
}

QWidget *ScriptedVideoWidget::widget()
{
    // Made on the first call and then reused; if its host has destroyed it, the next call makes a
    // new one. As with any QWidget, this must run in the GUI thread.
    if (!m_widget) {
        m_widget = new QWidget;
        m_widget->setObjectName(QStringLiteral("scripted-video-surface"));
        m_widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    }
    return m_widget;
}

// ---- root object -------------------------------------------------------------------

ScriptedBackend::ScriptedBackend(QObject *parent)
    : QObject(parent)
    , m_indexes(lastOffer().indexes)
    , m_properties(lastOffer().properties)
    , m_mimeTypes(lastOffer().mimeTypes)
    , m_instance(++s_instances)
{
}

ScriptedBackend::~ScriptedBackend() = default;

// Accepts null, so a call with a missing end reads "connect null B".
QString ScriptedBackend::nameOf(const QObject *o)
{
    return o ? o->objectName() : QStringLiteral("null");
}

QString ScriptedBackend::setToString(const QSet<QObject *> &objects)
{
    QStringList names;
    for (QObject *o : objects)
        names << nameOf(o);
    // A QSet has no fixed order; sorting turns {B,A} into {A,B}, and an empty set gives {}.
    std::sort(names.begin(), names.end());
    return QLatin1Char('{') + names.join(QLatin1Char(',')) + QLatin1Char('}');
}

static const char *className(BackendInterface::Class c)
{
    switch (c) {
    case BackendInterface::MediaObjectClass: return "MediaObject";
    case BackendInterface::VolumeFaderEffectClass: return "VolumeFaderEffect";
    case BackendInterface::AudioOutputClass: return "AudioOutput";
    case BackendInterface::AudioDataOutputClass: return "AudioDataOutput";
    case BackendInterface::VisualizationClass: return "Visualization";
    case BackendInterface::VideoDataOutputClass: return "VideoDataOutput";
    case BackendInterface::EffectClass: return "Effect";
    case BackendInterface::VideoWidgetClass: return "VideoWidget";
    }
    return "?";
}

// The result belongs to the given parent, or to the caller if that is null. Asking for effect 4
// below a node named fx logs "create Effect(4) fx", also when null is returned.
QObject *ScriptedBackend::createObject(Class c, QObject *parent, const QList<QVariant> &args)
{
    QStringList argText;
    for (const QVariant &v : args)
        argText << v.toString();
    log(QStringLiteral("create %1(%2) %3")
            .arg(QLatin1String(className(c)), argText.join(QLatin1Char(',')), nameOf(parent)));
    // Comes before the offer check, so a class listed here fails even for an offered effect.
    if (m_nullClasses.contains(int(c)))
        return nullptr;
    switch (c) {
    case EffectClass:
        // Like a real backend: only an offered effect can be made.
        if (!m_indexes.value(int(EffectType)).contains(args.value(0).toInt()))
            return nullptr;
        return new ScriptedEffect(this, parent, args.value(0).toInt());
    case VolumeFaderEffectClass:
        return new ScriptedVolumeFader(this, parent);
    case MediaObjectClass:
        // Read when the object is made; changing the setting later does not affect existing media
        // objects.
        if (m_addon)
            return new ScriptedDvdMediaObject(this, parent);
        return new ScriptedMediaObject(this, parent);
    case AudioOutputClass:
        return new ScriptedAudioOutput(this, parent);
    case VideoWidgetClass:
        return new ScriptedVideoWidget(this, parent);
    default:
        // Classes without their own type here get a plain object that logs its destruction but
        // implements no backend interface.
        return new ScriptedObject(this, parent);
    }
}

QList<int> ScriptedBackend::objectDescriptionIndexes(ObjectDescriptionType type) const
{
    log(QStringLiteral("indexes %1").arg(int(type)));
    return m_indexes.value(int(type));
}

QHash<QByteArray, QVariant> ScriptedBackend::objectDescriptionProperties(ObjectDescriptionType type,
                                                                         int index) const
{
    log(QStringLiteral("properties %1 %2").arg(int(type)).arg(index));
    QHash<QByteArray, QVariant> result;
    // An unknown type or index gives an empty hash instead of an error.
    const QVariantHash props = m_properties.value(int(type)).value(index);
    for (auto it = props.cbegin(); it != props.cend(); ++it)
        result.insert(it.key().toUtf8(), it.value());
    return result;
}

// The answer does not affect the calls that follow: connectNodes and disconnectNodes do not check
// for an accepted start.
bool ScriptedBackend::startConnectionChange(QSet<QObject *> objects)
{
    log(QStringLiteral("start") + setToString(objects));
    return m_acceptConnectionChange;
}

bool ScriptedBackend::connectNodes(QObject *source, QObject *sink)
{
    log(QStringLiteral("connect %1 %2").arg(nameOf(source), nameOf(sink)));
    // Counts down to one refusal. With 2, the first call makes it 1 and succeeds, the second makes
    // it 0 and is refused, and later calls succeed because 0 is no longer decremented.
    if (m_failConnect > 0 && --m_failConnect == 0) {
        log(QStringLiteral("  refused"));
        return false;
    }
    return true;
}

bool ScriptedBackend::disconnectNodes(QObject *source, QObject *sink)
{
    log(QStringLiteral("disconnect %1 %2").arg(nameOf(source), nameOf(sink)));
    // Has a counter of its own, so both kinds of refusal can be armed together.
    if (m_failDisconnect > 0 && --m_failDisconnect == 0) {
        log(QStringLiteral("  refused"));
        return false;
    }
    return true;
}

bool ScriptedBackend::endConnectionChange(QSet<QObject *> objects)
{
    log(QStringLiteral("end") + setToString(objects));
    return true;
}

QStringList ScriptedBackend::availableMimeTypes() const
{
    log(QStringLiteral("mimetypes"));
    return m_mimeTypes;
}

// Replaces the whole entry of one type, then copies this instance's complete tables to the shared
// offer. No signal is emitted.
void ScriptedBackend::setDescriptions(ObjectDescriptionType type, const QList<int> &indexes,
                                      const QHash<int, QVariantHash> &properties)
{
    m_indexes[int(type)] = indexes;
    m_properties[int(type)] = properties;
    lastOffer().indexes = m_indexes;
    lastOffer().properties = m_properties;
}

void ScriptedBackend::setMimeTypes(const QStringList &mimeTypes)
{
    m_mimeTypes = mimeTypes;
    lastOffer().mimeTypes = mimeTypes;
}

// Call it after setDescriptions, so that slots asking again get the new items.
void ScriptedBackend::announceDescriptionChange(ObjectDescriptionType type)
{
    Q_EMIT objectDescriptionChanged(type);
}
