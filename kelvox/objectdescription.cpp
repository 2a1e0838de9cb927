/*
 * Answers questions about one item that a backend offers. fromIndex asks the backend and copies
 * what it reports into a private object; later reads come from that copy, so they do not depend on
 * the backend. A null d is the invalid state, which the accessors and operator== check before they
 * touch the content.
 */
#include "objectdescription.h"

#include "backendinterface.h"
#include "factory_p.h"
#include "kelvoxdebug_p.h"
#include "objectdescription_p.h"

namespace Kelvox
{
// Takes ownership of dd, which the destructor deletes; null is allowed.
ObjectDescriptionData::ObjectDescriptionData(ObjectDescriptionPrivate *dd)
    : d(dd)
{
}

ObjectDescriptionData::ObjectDescriptionData(int index, const QHash<QByteArray, QVariant> &properties)
    : d(new ObjectDescriptionPrivate(index, properties))
{
}

ObjectDescriptionData::~ObjectDescriptionData()
{
    delete d;
}

ObjectDescriptionData *ObjectDescriptionData::fromIndex(ObjectDescriptionType type, int index)
{
    // The cast gives null both without a backend and for one that lacks BackendInterface, so one
    // test covers both cases.
    BackendInterface *backend = qobject_cast<BackendInterface *>(Factory::backend());
    if (backend && backend->objectDescriptionIndexes(type).contains(index))
        return new ObjectDescriptionData(index, backend->objectDescriptionProperties(type, index));
    return new ObjectDescriptionData(nullptr);
}

bool ObjectDescriptionData::operator==(const ObjectDescriptionData &other) const
{
    if (!isValid())
        return !other.isValid();
    if (!other.isValid())
        return false;
    if (d->index != other.d->index)
        return false;
    if (d->name != other.d->name || d->description != other.d->description) {
        kvError() << qPrintable(QStringLiteral("Same index (%1), but different name/description. "
                                               "This is a bug in the Kelvox backend.")
                                    .arg(d->index));
    }
    return true;
}

bool ObjectDescriptionData::isValid() const
{
    return d != nullptr;
}

int ObjectDescriptionData::index() const
{
    return d ? d->index : -1;
}

QString ObjectDescriptionData::name() const
{
    return d ? d->name : QString();
}

QString ObjectDescriptionData::description() const
{
    return d ? d->description : QString();
}

QVariant ObjectDescriptionData::property(const char *name) const
{
    // An unknown name gives an invalid QVariant, the same answer as an invalid description gives.
    return d ? d->properties.value(name) : QVariant();
}

QList<QByteArray> ObjectDescriptionData::propertyNames() const
{
    return d ? d->properties.keys() : QList<QByteArray>();
}
} // namespace Kelvox
