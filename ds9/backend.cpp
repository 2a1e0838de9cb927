/*
 * Creates the playback objects, lists devices and effects, and brackets rewiring of a media path
 * with a stop and a resume. Enumeration fills two tables, and the indexes it returns are the keys
 * for later calls: property queries look names up by them, effect creation takes a class
 * identifier from one, and an audio output fetches its device moniker from the other. An index
 * therefore means nothing until its kind has been enumerated. A connection change runs as start,
 * then connects and disconnects, then end, with the saved state of the media object carried
 * between the two outer calls.
 */
#include "backend.h"

#include "audiooutput.h"
#include "backendnode.h"
#include "effect.h"
#include "mediaobject.h"
#include "videowidget.h"
#include "volumeeffect.h"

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
    // The first argument of CoGetMalloc must be 1; it yields the allocator that strings such as
    // display names come from, so they must go back to it and not to delete or free.
    ComPointer<IMalloc> malloc;
    if (SUCCEEDED(CoGetMalloc(1, malloc.pout())) && malloc)
        malloc->Free(text);
}

QString displayName(IMoniker *moniker)
{
    LPOLESTR name = nullptr;
    if (FAILED(moniker->GetDisplayName(nullptr, nullptr, &name)) || !name)
        return QString();
    // fromUtf16 copies the characters, which is why the COM string can be released before the
    // result is returned.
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
    switch (c) {
    case MediaObjectClass:
        return new MediaObject(parent);
    case VolumeFaderEffectClass:
        return new VolumeEffect(parent);
    case AudioOutputClass:
        return new AudioOutput(this, parent);
    case EffectClass: {
        // args[0] is an index of the latest effect enumeration.
        const int index = args.value(0).toInt();
        // An empty argument list reads as 0 and so selects the first effect. The assertion
        // vanishes in release builds, so the range is tested again below and a bad index gives a
        // null object.
        Q_ASSERT_X(index >= 0 && index < m_audioEffects.size(), "ds9/backend",
                   "index >= 0 && index < m_audioEffects.size()");
        if (index < 0 || index >= m_audioEffects.size())
            return nullptr;
        return new Effect(m_audioEffects.at(index), parent);
    }
    case VideoWidgetClass:
        // A parent that is not a widget casts to null, so the video widget is then created with a
        // null parent.
        return new VideoWidget(qobject_cast<QWidget *>(parent));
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

    // Doubles as the insertion position for the next DirectSound device. If new devices 0 to 3 are
    // enumerated and 1 and 3 are DirectSound, the list grows as [0], [1, 0], [1, 0, 2], [1, 3, 0,
    // 2]. Only this list is reordered; the indexes themselves keep pointing at the table.
    int directSoundCount = 0;
    for (;;) {
        ComPointer<IMoniker> moniker;
        if (monikers->Next(1, moniker.pout(), nullptr) != S_OK)
            break;
        const QString name = displayName(moniker.data());

        int index = -1;
        for (int i = 0; i < m_audioOutputDevices.size(); ++i) {
            // Monikers are compared by what they name, since a new enumeration may hand out
            // different objects for the same device. IsEqual reports a mismatch as S_FALSE, which
            // is also a success code, so the test has to be against S_OK.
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
    // Cleared before anything can fail, so a failed enumeration leaves an empty table that matches
    // the empty list returned.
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
        // The size before the append is the index the new entry is about to get.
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
        // Cuts at the first backslash: "a\b" gives "b", while "a\b\c" gives "b\c". Text without
        // one is used whole.
        result.insert("name", backslash < 0 ? text : text.mid(backslash + 1));
        break;
    }
    case EffectType: {
        Q_ASSERT_X(index >= 0 && index < m_audioEffects.size(), "ds9/backend",
                   "index >= 0 && index < m_audioEffects.size()");
        if (index < 0 || index >= m_audioEffects.size())
            break;
        // DMOGetName takes no length and expects room for 80 characters, so this size must not
        // shrink.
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
    // A set, because both keys may list the same type; the order of the returned list is
    // consequently unspecified.
    QSet<QString> types;
    for (const char16_t *key : keys) {
        HKEY handle = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS)
            continue;
        WCHAR name[256];
        for (DWORD i = 0;; ++i) {
            // Reset on every pass, because RegEnumKeyExW overwrites it with the length of the name
            // it returned; a short name would otherwise limit the next one.
            DWORD length = 255;
            if (RegEnumKeyExW(handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            types.insert(QString::fromUtf16(reinterpret_cast<const char16_t *>(name), int(length)));
        }
        RegCloseKey(handle);
    }
    return QStringList(types.cbegin(), types.cend());
}

// The transaction stops the one media object concerned while its graphs
// are rewired and restores its state afterwards. The first node in the set
// that is attached to a media object decides which one.
bool Backend::startConnectionChange(QSet<QObject *> objects)
{
    for (QObject *object : qAsConst(objects)) {
        BackendNode *node = qobject_cast<BackendNode *>(object);
        if (!node || !node->mediaObject())
            continue;
        MediaObject *mediaObject = node->mediaObject();
        if (!m_savedStates.contains(mediaObject)) {
            // An entry must not outlive its media object: a new one at the
            // same address would get the old one's state back. The key is
            // captured, as the half-destroyed object cannot be cast back.
            connect(mediaObject, &QObject::destroyed, this, [this, mediaObject] { m_savedStates.remove(mediaObject); });
        }
        // The state has to be read before the stop, which would otherwise be what gets saved and
        // restored.
        m_savedStates.insert(mediaObject, mediaObject->state());
        mediaObject->stopAndWait();
        return mediaObject->state() != Kelvox::ErrorState;
    }
    return false;
}

bool Backend::endConnectionChange(QSet<QObject *> objects)
{
    if (objects.isEmpty())
        return false;
    for (QObject *object : qAsConst(objects)) {
        BackendNode *node = qobject_cast<BackendNode *>(object);
        if (!node || !node->mediaObject() || !m_savedStates.contains(node->mediaObject()))
            continue;
        MediaObject *mediaObject = node->mediaObject();
        // Taking the entry below ends its need for the destroyed handler. The next transaction
        // finds no entry and connects a new one, so without this disconnect handlers would pile
        // up.
        disconnect(mediaObject, &QObject::destroyed, this, nullptr);
        switch (m_savedStates.take(mediaObject)) {
        case Kelvox::LoadingState:
        case Kelvox::StoppedState:
        case Kelvox::ErrorState:
            break;
        case Kelvox::PausedState:
            mediaObject->pause();
            break;
        // Every state not listed above, not just playing, resumes with play().
        default:
            mediaObject->play();
            break;
        }
        return mediaObject->state() != Kelvox::ErrorState;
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
    // Nodes of two different media objects cannot be joined, because each media object has its own
    // graphs.
    if (sourceMedia && sinkMedia && sourceMedia != sinkMedia)
        return false;
    // One side may still be unattached; it is adopted before connecting, so that both nodes belong
    // to the same media object when the connection is made. The earlier checks guarantee that the
    // other side is attached.
    if (!sinkMedia)
        sourceMedia->adoptNode(sinkNode);
    else if (!sourceMedia)
        sinkMedia->adoptNode(sourceNode);
    MediaObject *mediaObject = sourceMedia ? sourceMedia : sinkMedia;
    return mediaObject->connectNodes(sourceNode, sinkNode);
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
    return sourceNode->mediaObject()->disconnectNodes(sourceNode, sinkNode);
}

} // namespace DS9
} // namespace Kelvox
