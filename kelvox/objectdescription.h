#ifndef KELVOX_OBJECTDESCRIPTION_H
#define KELVOX_OBJECTDESCRIPTION_H

/*
 * Descriptions of the items a backend offers: audio output devices and
 * audio effects. A description carries the backend's index of the item
 * (the key that goes back to the backend), its name, its longer text and
 * every property the backend supplied. It never changes after it is built
 * and copies share it; it outlives the backend that made it.
 */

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

/// The shared content of a description; null content makes it invalid.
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
    ObjectDescriptionData(int index, const QHash<QByteArray, QVariant> &properties);
    ~ObjectDescriptionData();

    /**
     * Both valid: equal indexes (same index with another name or text is a
     * backend bug and writes an error line, yet still counts as equal).
     * Both invalid: equal. One of each: unequal.
     */
    bool operator==(const ObjectDescriptionData &other) const;
    bool operator!=(const ObjectDescriptionData &other) const { return !operator==(other); }

    bool isValid() const;
    /// Returns: the backend's index, -1 when invalid.
    int index() const;
    QString name() const;
    QString description() const;
    QVariant property(const char *name) const;
    QList<QByteArray> propertyNames() const;

private:
    ObjectDescriptionData(const ObjectDescriptionData &) = delete;
    ObjectDescriptionData &operator=(const ObjectDescriptionData &) = delete;
    ObjectDescriptionPrivate *const d;
};

/// A description of one item of the kind T.
template <ObjectDescriptionType T>
class ObjectDescription
{
public:
    /// An invalid description.
    ObjectDescription()
        : d(new ObjectDescriptionData(nullptr))
    {
    }
    ObjectDescription(int index, const QHash<QByteArray, QVariant> &properties)
        : d(new ObjectDescriptionData(index, properties))
    {
    }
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

    bool operator==(const ObjectDescription &other) const { return *d == *other.d; }
    bool operator!=(const ObjectDescription &other) const { return !operator==(other); }

    QString name() const { return d->name(); }
    QString description() const { return d->description(); }
    QVariant property(const char *name) const { return d->property(name); }
    QList<QByteArray> propertyNames() const { return d->propertyNames(); }
    bool isValid() const { return d->isValid(); }
    int index() const { return d->index(); }

    /// The shared content, for the description model.
    const QExplicitlySharedDataPointer<ObjectDescriptionData> &data() const { return d; }

private:
    QExplicitlySharedDataPointer<ObjectDescriptionData> d;
};

typedef ObjectDescription<AudioOutputDeviceType> AudioOutputDevice;
typedef ObjectDescription<EffectType> EffectDescription;
} // namespace Kelvox

Q_DECLARE_METATYPE(Kelvox::AudioOutputDevice)
Q_DECLARE_METATYPE(Kelvox::EffectDescription)
Q_DECLARE_METATYPE(QList<Kelvox::AudioOutputDevice>)
Q_DECLARE_METATYPE(QList<Kelvox::EffectDescription>)

#endif
