#include "backend.h"

#include "backendnode.h"

#include <dmoreg.h>
#include <mediaobj.h>

#include <QtCore/QMetaType>
#include <QtCore/QSet>

namespace Kelvox
{
namespace DS9
{

namespace
{
// Frees a string that a COM call allocated with the task allocator.
void freeTaskString(LPOLESTR text)
{
    ComPointer<IMalloc> malloc;
    if (SUCCEEDED(CoGetMalloc(1, malloc.pout())) && malloc)
        malloc->Free(text);
}

QString displayName(IMoniker *moniker)
{
    LPOLESTR name = nullptr;
    if (FAILED(moniker->GetDisplayName(nullptr, nullptr, &name)) || !name)
        return QString();
    const QString result = QString::fromUtf16(reinterpret_cast<const char16_t *>(name));
    freeTaskString(name);
    return result;
}
} // namespace

Backend::Backend(QObject *parent, const QVariantList &) : QObject(parent)
{
    // The worker thread's signals carry these types across threads.
    qRegisterMetaType<HRESULT>("HRESULT");
    qRegisterMetaType<QSet<Filter>>("QSet<Filter>");
}

Backend::~Backend() = default;

QString Backend::identifier() const
{
    return QStringLiteral("ds9");
}

QString Backend::backendName() const
{
    return QStringLiteral("DirectShow 9");
}

QString Backend::backendComment() const
{
    return tr("Plays media through DirectShow filter graphs: files, URLs, audio CDs and application streams.");
}

QString Backend::backendVersion() const
{
    return QStringLiteral("0.1");
}

QString Backend::backendIcon() const
{
    return QString();
}

QString Backend::backendWebsite() const
{
    return QString();
}

QObject *Backend::createObject(Class c, QObject *parent, const QList<QVariant> &args)
{
    Q_UNUSED(parent);
    // Each class below is made by the backend object of its own kind: the
    // media object with its two graphs and worker thread, the volume fader
    // filter, the audio output on a device of the table, the DMO effect
    // for the class at args[0] of the effect table, and the video widget.
    // Until a kind is part of this module the library gets null, which it
    // treats as a class this backend does not support.
    switch (c) {
    case EffectClass: {
        const int index = args.value(0).toInt();
        Q_ASSERT_X(index >= 0 && index < m_audioEffects.size(), "ds9/backend",
                   "index >= 0 && index < m_audioEffects.size()");
        Q_UNUSED(index);
        return nullptr;
    }
    case MediaObjectClass:
    case VolumeFaderEffectClass:
    case AudioOutputClass:
    case VideoWidgetClass:
    default:
        return nullptr;
    }
}

QList<int> Backend::objectDescriptionIndexes(ObjectDescriptionType type) const
{
    switch (type) {
    case AudioOutputDeviceType:
        return audioOutputDeviceIndexes();
    case EffectType:
        return effectIndexes();
    }
    return QList<int>();
}

QList<int> Backend::audioOutputDeviceIndexes() const
{
    QList<int> result;
    ComPointer<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devices.voidOut()))
        || !devices)
        return result;
    ComPointer<IEnumMoniker> monikers;
    // S_FALSE with no enumerator for an empty category.
    if (FAILED(devices->CreateClassEnumerator(CLSID_AudioRendererCategory, monikers.pout(), 0)) || !monikers)
        return result;

    int directSoundCount = 0;
    for (;;) {
        ComPointer<IMoniker> moniker;
        if (monikers->Next(1, moniker.pout(), nullptr) != S_OK)
            break;
        const QString name = displayName(moniker.data());

        int index = -1;
        for (int i = 0; i < m_audioOutputDevices.size(); ++i) {
            if (m_audioOutputDevices.at(i)->IsEqual(moniker.data()) == S_OK) {
                index = i;
                break;
            }
        }
        if (index < 0) {
            index = m_audioOutputDevices.size();
            m_audioOutputDevices.append(moniker);
        }

        // DirectSound devices first, each group in enumeration order.
        if (name.contains(QLatin1String("DirectSound")))
            result.insert(directSoundCount++, index);
        else
            result.append(index);
    }
    return result;
}

QList<int> Backend::effectIndexes() const
{
    QList<int> result;
    m_audioEffects.clear();
    ComPointer<IEnumDMO> effects;
    if (FAILED(DMOEnum(DMOCATEGORY_AUDIO_EFFECT, DMO_ENUMF_INCLUDE_KEYED, 0, nullptr, 0, nullptr,
                       effects.pout()))
        || !effects)
        return result;
    for (;;) {
        CLSID clsid;
        if (effects->Next(1, &clsid, nullptr, nullptr) != S_OK)
            break;
        result.append(m_audioEffects.size());
        m_audioEffects.append(clsid);
    }
    return result;
}

QHash<QByteArray, QVariant> Backend::objectDescriptionProperties(ObjectDescriptionType type, int index) const
{
    QHash<QByteArray, QVariant> result;
    switch (type) {
    case AudioOutputDeviceType: {
        Q_ASSERT_X(index >= 0 && index < m_audioOutputDevices.size(), "ds9/backend",
                   "index >= 0 && index < m_audioOutputDevices.size()");
        if (index < 0 || index >= m_audioOutputDevices.size())
            break;
        LPOLESTR name = nullptr;
        if (FAILED(m_audioOutputDevices.at(index)->GetDisplayName(nullptr, nullptr, &name)) || !name)
            break;
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(name));
        freeTaskString(name);
        // The display name is "<device path>\<friendly name>".
        const int backslash = text.indexOf(QLatin1Char('\\'));
        result.insert("name", backslash < 0 ? text : text.mid(backslash + 1));
        break;
    }
    case EffectType: {
        Q_ASSERT_X(index >= 0 && index < m_audioEffects.size(), "ds9/backend",
                   "index >= 0 && index < m_audioEffects.size()");
        if (index < 0 || index >= m_audioEffects.size())
            break;
        WCHAR name[80] = {};
        if (FAILED(DMOGetName(m_audioEffects.at(index), name)))
            break;
        result.insert("name", QString::fromUtf16(reinterpret_cast<const char16_t *>(name)));
        break;
    }
    }
    return result;
}

QStringList Backend::availableMimeTypes() const
{
    static const char16_t *const keys[] = {
        u"SOFTWARE\\Microsoft\\Multimedia\\mplayer2\\mime types",
        u"SOFTWARE\\Microsoft\\Multimedia\\wmplayer\\mime types",
    };
    QSet<QString> types;
    for (const char16_t *key : keys) {
        HKEY handle = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS)
            continue;
        WCHAR name[256];
        for (DWORD i = 0;; ++i) {
            DWORD length = 255;
            if (RegEnumKeyExW(handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            types.insert(QString::fromUtf16(reinterpret_cast<const char16_t *>(name), int(length)));
        }
        RegCloseKey(handle);
    }
    return QStringList(types.cbegin(), types.cend());
}

ComPointer<IMoniker> Backend::audioDeviceMoniker(int index) const
{
    if (index < 0)
        return ComPointer<IMoniker>();
    Q_ASSERT_X(index < m_audioOutputDevices.size(), "ds9/backend", "index < m_audioOutputDevices.size()");
    return m_audioOutputDevices.value(index);
}

// The transaction stops the one media object concerned while its graphs
// are rewired and restores its state afterwards. Only nodes attached to a
// media object take part; the media object's own stop, state, play and
// pause calls, and its adoption and connection of nodes, are made here
// once nodes can be attached to one.
bool Backend::startConnectionChange(QSet<QObject *> objects)
{
    for (QObject *object : qAsConst(objects)) {
        BackendNode *node = qobject_cast<BackendNode *>(object);
        if (node && node->mediaObject())
            return false;
    }
    return false;
}

bool Backend::endConnectionChange(QSet<QObject *> objects)
{
    if (objects.isEmpty())
        return false;
    for (QObject *object : qAsConst(objects)) {
        BackendNode *node = qobject_cast<BackendNode *>(object);
        if (node && node->mediaObject() && m_savedStates.contains(node->mediaObject()))
            return false;
    }
    return false;
}

bool Backend::connectNodes(QObject *source, QObject *sink)
{
    BackendNode *sourceNode = qobject_cast<BackendNode *>(source);
    BackendNode *sinkNode = qobject_cast<BackendNode *>(sink);
    if (!sourceNode || !sinkNode)
        return false;
    MediaObject *sourceMedia = sourceNode->mediaObject();
    MediaObject *sinkMedia = sinkNode->mediaObject();
    if (!sourceMedia && !sinkMedia)
        return false;
    if (sourceMedia && sinkMedia && sourceMedia != sinkMedia)
        return false;
    return false;
}

bool Backend::disconnectNodes(QObject *source, QObject *sink)
{
    BackendNode *sourceNode = qobject_cast<BackendNode *>(source);
    BackendNode *sinkNode = qobject_cast<BackendNode *>(sink);
    if (!sourceNode || !sinkNode)
        return false;
    // Nothing was connected for a node that belongs to no media object.
    if (!sourceNode->mediaObject())
        return true;
    return false;
}

} // namespace DS9
} // namespace Kelvox
