#ifndef KELVOX_OBJECTDESCRIPTION_H
#define KELVOX_OBJECTDESCRIPTION_H

#include <QtCore/QByteArray>
#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSharedData>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxnamespace.h>

namespace Kelvox
{
class ObjectDescriptionPrivate;
class ObjectDescriptionModelData;
template <ObjectDescriptionType T> class ObjectDescriptionModel;

/**
 * @brief The shared content of a description; null content makes it invalid.
 *
 * Applications use ObjectDescription (AudioOutputDevice, EffectDescription),
 * which holds one of these; copies of a description share it.
 */
class KELVOX_EXPORT ObjectDescriptionData : public QSharedData
{
public:
    /**
     * Builds a description from the backend (loading it if needed). The
     * backend is asked every time: an index it does not list now, or no
     * backend at all, gives an invalid description.
     * Ownership: the caller owns the new object.
     */
    static ObjectDescriptionData *fromIndex(ObjectDescriptionType type, int index);

    /// Invalid content.
    explicit ObjectDescriptionData(ObjectDescriptionPrivate *dd = nullptr);
    /**
     * Valid content for the backend's item `index`; name() and
     * description() are the properties "name" and "description".
     */
    ObjectDescriptionData(int index, const QHash<QByteArray, QVariant> &properties);
    /// Frees the content.
    ~ObjectDescriptionData();

    /**
     * Both valid: equal indexes (same index with another name or text is a
     * backend bug and writes an error line, yet still counts as equal).
     * Both invalid: equal. One of each: unequal.
     */
    bool operator==(const ObjectDescriptionData &other) const;
    /// The opposite of operator==.
    bool operator!=(const ObjectDescriptionData &other) const { return !operator==(other); }

    /// Whether the content describes an item.
    bool isValid() const;
    /// Returns: the backend's index, -1 when invalid.
    int index() const;
    /// The item's name for the user (the property "name"); empty when invalid.
    QString name() const;
    /// The longer text for the user (the property "description"); empty when invalid.
    QString description() const;
    /// The backend's property `name`; an invalid QVariant when absent or invalid.
    QVariant property(const char *name) const;
    /// The names of all properties the backend supplied.
    QList<QByteArray> propertyNames() const;

private:
    ObjectDescriptionData(const ObjectDescriptionData &) = delete;
    ObjectDescriptionData &operator=(const ObjectDescriptionData &) = delete;
    ObjectDescriptionPrivate *const d;
};

/**
 * @brief A description of one item of the kind T that the backend offers.
 *
 * Use the two names AudioOutputDevice and EffectDescription. A description
 * carries the backend's index of the item (the key that goes back to the
 * backend, for example in AudioOutput::setOutputDevice()), its name, its
 * longer text and every property the backend supplied; audio devices also
 * carry "available" (a bool: whether the device can be used now) and
 * "isAdvanced" (hidden from simple device lists). Get them from
 * BackendCapabilities.
 *
 * A description never changes after it is built, copies share it, and it
 * outlives the backend that made it: a device that disappeared keeps its
 * old description, while fromIndex() for it now gives an invalid one.
 * Thread: values may be copied on any thread; building one from the
 * backend (fromIndex()) belongs on the application's main thread.
 */
template <ObjectDescriptionType T>
class ObjectDescription
{
public:
    /// An invalid description.
    ObjectDescription()
        : d(new ObjectDescriptionData(nullptr))
    {
    }
    /**
     * A description of item `index` with the given properties ("name" and
     * "description" give name() and description()); for backends and tests.
     */
    ObjectDescription(int index, const QHash<QByteArray, QVariant> &properties)
        : d(new ObjectDescriptionData(index, properties))
    {
    }
    /// A description on existing shared content (for the description model).
    explicit ObjectDescription(const QExplicitlySharedDataPointer<ObjectDescriptionData> &dd)
        : d(dd)
    {
    }

    /// See ObjectDescriptionData::fromIndex.
    static ObjectDescription<T> fromIndex(int index)
    {
        return ObjectDescription<T>(QExplicitlySharedDataPointer<ObjectDescriptionData>(
            ObjectDescriptionData::fromIndex(T, index)));
    }

    /// Whether both describe the same item (see ObjectDescriptionData::operator==).
    bool operator==(const ObjectDescription &other) const { return *d == *other.d; }
    /// Whether they describe different items.
    bool operator!=(const ObjectDescription &other) const { return !operator==(other); }

    /// The item's name for the user; empty when invalid.
    QString name() const { return d->name(); }
    /// The longer text for the user; empty when invalid.
    QString description() const { return d->description(); }
    /// The backend's property `name`; an invalid QVariant when absent.
    QVariant property(const char *name) const { return d->property(name); }
    /// The names of all properties the backend supplied.
    QList<QByteArray> propertyNames() const { return d->propertyNames(); }
    /// Whether it describes an item (false for the default-built one).
    bool isValid() const { return d->isValid(); }
    /// The backend's index of the item; -1 when invalid.
    int index() const { return d->index(); }

    /// The shared content, for the description model.
    const QExplicitlySharedDataPointer<ObjectDescriptionData> &data() const { return d; }

private:
    QExplicitlySharedDataPointer<ObjectDescriptionData> d;
};

/// An audio output device of the backend.
typedef ObjectDescription<AudioOutputDeviceType> AudioOutputDevice;
/// An audio effect the backend can make (see Effect, Path::insertEffect()).
typedef ObjectDescription<EffectType> EffectDescription;
} // namespace Kelvox

Q_DECLARE_METATYPE(Kelvox::AudioOutputDevice)
Q_DECLARE_METATYPE(Kelvox::EffectDescription)
Q_DECLARE_METATYPE(QList<Kelvox::AudioOutputDevice>)
Q_DECLARE_METATYPE(QList<Kelvox::EffectDescription>)

#endif
