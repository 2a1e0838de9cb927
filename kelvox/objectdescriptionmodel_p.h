#ifndef KELVOX_OBJECTDESCRIPTIONMODEL_P_H
#define KELVOX_OBJECTDESCRIPTIONMODEL_P_H

#include <QtCore/QList>

#include "objectdescriptionmodel.h"

namespace Kelvox
{
class ObjectDescriptionModelDataPrivate
{
public:
    explicit ObjectDescriptionModelDataPrivate(QAbstractListModel *m)
        : model(m)
    {
    }
    QList<ObjectDescriptionModelData::Entry> data; // display order
    QAbstractListModel *model;                     // the model served, for its notifications
};
} // namespace Kelvox

#endif
