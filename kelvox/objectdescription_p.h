/*
 * Copies a backend's property hash and reads the name and description out of it once, each empty
 * when its key is missing.
 */
#ifndef KELVOX_OBJECTDESCRIPTION_P_H
#define KELVOX_OBJECTDESCRIPTION_P_H

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QVariant>

namespace Kelvox
{
/// The immutable content of a valid description.
class ObjectDescriptionPrivate
{
public:
    ObjectDescriptionPrivate(int _index, const QHash<QByteArray, QVariant> &_properties)
        : index(_index)
        , name(_properties.value("name").toString())
        , description(_properties.value("description").toString())
        , properties(_properties)
    {
    }

    const int index;
    const QString name;
    const QString description;
    // Keeps "name" and "description" too when supplied, so propertyNames() lists them.
    const QHash<QByteArray, QVariant> properties;
};
} // namespace Kelvox

#endif
