#include "scriptedbackend.h"

#include <QtCore/QSet>

#include <algorithm>

using namespace Kelvox;

static int s_instances = 0;

// What the tests told the backend; a new instance (after a backend switch)
// starts with the same offer, so that nodes find their effects again.
struct Offer {
    QHash<int, QList<int>> indexes;
    QHash<int, QHash<int, QVariantHash>> properties;
    QStringList mimeTypes;
};
static Offer &lastOffer()
{
    static Offer offer;
    return offer;
}

ScriptedObject::ScriptedObject(ScriptedBackend *backend, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
{
    if (parent)
        setObjectName(parent->objectName());
}

ScriptedObject::~ScriptedObject()
{
    log(QStringLiteral("destroyed ") + objectName());
}

void ScriptedObject::log(const QString &line) const
{
    if (m_backend)
        m_backend->log(line);
}

ScriptedEffect::ScriptedEffect(ScriptedBackend *backend, QObject *parent, int index)
    : ScriptedObject(backend, parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Effect%1").arg(index));
}

QList<EffectParameter> ScriptedEffect::parameters() const
{
    return {EffectParameter(1, QStringLiteral("gain"), EffectParameter::LogarithmicHint, 1.0, 0.0, 10.0),
            EffectParameter(2, QStringLiteral("mode"), {}, 0, QVariant(), QVariant(),
                            QVariantList{QStringLiteral("soft"), QStringLiteral("hard")})};
}

QVariant ScriptedEffect::parameterValue(const EffectParameter &p) const
{
    return m_values.value(p.id());
}

void ScriptedEffect::setParameterValue(const EffectParameter &p, const QVariant &newValue)
{
    log(QStringLiteral("%1.setParameterValue(%2,%3)")
            .arg(objectName())
            .arg(p.id())
            .arg(newValue.isNull() ? QStringLiteral("null") : newValue.toString()));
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
    log(QStringLiteral("%1.setVolume(%2)").arg(objectName()).arg(double(v)));
    m_volume = v;
}

VolumeFaderEffect::FadeCurve ScriptedVolumeFader::fadeCurve() const
{
    return m_curve;
}

void ScriptedVolumeFader::setFadeCurve(VolumeFaderEffect::FadeCurve curve)
{
    log(QStringLiteral("%1.setFadeCurve(%2)").arg(objectName()).arg(int(curve)));
    m_curve = curve;
}

void ScriptedVolumeFader::fadeTo(float v, int fadeTime)
{
    log(QStringLiteral("%1.fadeTo(%2,%3)").arg(objectName()).arg(double(v)).arg(fadeTime));
}

ScriptedBackend::ScriptedBackend(QObject *parent)
    : QObject(parent)
    , m_indexes(lastOffer().indexes)
    , m_properties(lastOffer().properties)
    , m_mimeTypes(lastOffer().mimeTypes)
    , m_instance(++s_instances)
{
}

ScriptedBackend::~ScriptedBackend() = default;

QString ScriptedBackend::nameOf(const QObject *o)
{
    return o ? o->objectName() : QStringLiteral("null");
}

QString ScriptedBackend::setToString(const QSet<QObject *> &objects)
{
    QStringList names;
    for (QObject *o : objects)
        names << nameOf(o);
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

QObject *ScriptedBackend::createObject(Class c, QObject *parent, const QList<QVariant> &args)
{
    QStringList argText;
    for (const QVariant &v : args)
        argText << v.toString();
    log(QStringLiteral("create %1(%2) %3")
            .arg(QLatin1String(className(c)), argText.join(QLatin1Char(',')), nameOf(parent)));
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
    default:
        return new ScriptedObject(this, parent);
    }
}

QList<int> ScriptedBackend::objectDescriptionIndexes(ObjectDescriptionType type) const
{
    m_log.append(QStringLiteral("indexes %1").arg(int(type)));
    return m_indexes.value(int(type));
}

QHash<QByteArray, QVariant> ScriptedBackend::objectDescriptionProperties(ObjectDescriptionType type,
                                                                         int index) const
{
    m_log.append(QStringLiteral("properties %1 %2").arg(int(type)).arg(index));
    QHash<QByteArray, QVariant> result;
    const QVariantHash props = m_properties.value(int(type)).value(index);
    for (auto it = props.cbegin(); it != props.cend(); ++it)
        result.insert(it.key().toUtf8(), it.value());
    return result;
}

bool ScriptedBackend::startConnectionChange(QSet<QObject *> objects)
{
    log(QStringLiteral("start") + setToString(objects));
    return m_acceptConnectionChange;
}

bool ScriptedBackend::connectNodes(QObject *source, QObject *sink)
{
    log(QStringLiteral("connect %1 %2").arg(nameOf(source), nameOf(sink)));
    if (m_failConnect > 0 && --m_failConnect == 0) {
        log(QStringLiteral("  refused"));
        return false;
    }
    return true;
}

bool ScriptedBackend::disconnectNodes(QObject *source, QObject *sink)
{
    log(QStringLiteral("disconnect %1 %2").arg(nameOf(source), nameOf(sink)));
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
    m_log.append(QStringLiteral("mimetypes"));
    return m_mimeTypes;
}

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

void ScriptedBackend::announceDescriptionChange(ObjectDescriptionType type)
{
    Q_EMIT objectDescriptionChanged(type);
}
