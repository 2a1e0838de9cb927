#ifndef KELVOX_OBJECTDESCRIPTIONMODEL_H
#define KELVOX_OBJECTDESCRIPTIONMODEL_H

/*
 * A list model of object descriptions for Qt's item views, so that an
 * application can show the audio devices or effects and let the user
 * reorder them by buttons or by drag and drop. tupleIndexOrder() reads the
 * user's order back as backend indexes, ready to store as a preference.
 *
 * The entries are snapshots: refresh them with setModelData when
 * BackendCapabilities reports a change.
 *
 * Drag and drop: MIME type "application/x-kelvox-objectdescription"
 * directly followed by the type number; the payload is a QDataStream of one
 * 32-bit backend index per dragged row, nothing else.
 */

#include <QtCore/QAbstractListModel>
#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QList>
#include <QtCore/QStringList>

#include <kelvox/kelvox_export.h>
#include <kelvox/objectdescription.h>

QT_BEGIN_NAMESPACE
class QMimeData;
QT_END_NAMESPACE

namespace Kelvox
{
class ObjectDescriptionModelDataPrivate;

/// The logic of every ObjectDescriptionModel; the template only forwards.
class KELVOX_EXPORT ObjectDescriptionModelData
{
public:
    typedef QExplicitlySharedDataPointer<ObjectDescriptionData> Entry;

    explicit ObjectDescriptionModelData(QAbstractListModel *model);
    ~ObjectDescriptionModelData();

    int rowCount(const QModelIndex &parent = QModelIndex()) const;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const;
    Qt::ItemFlags flags(const QModelIndex &index) const;
    Qt::DropActions supportedDropActions() const;
    QStringList mimeTypes(ObjectDescriptionType type) const;
    /// Ownership: the caller owns the result.
    QMimeData *mimeData(ObjectDescriptionType type, const QModelIndexList &indexes) const;
    bool dropMimeData(ObjectDescriptionType type, const QMimeData *data, Qt::DropAction action,
                      int row, int column, const QModelIndex &parent);
    bool removeRows(int row, int count, const QModelIndex &parent);
    void moveUp(const QModelIndex &index);
    void moveDown(const QModelIndex &index);

    void setModelData(const QList<Entry> &data);
    QList<Entry> modelData() const;
    /// Returns: the entry, or a new invalid description for an index out of range.
    Entry modelData(const QModelIndex &index) const;
    /// Returns: the backend index of every entry in display order (-1 for an invalid one).
    QList<int> tupleIndexOrder() const;
    /// The position must be in range.
    int tupleIndexAtPositionIndex(int positionIndex) const;

private:
    ObjectDescriptionModelData(const ObjectDescriptionModelData &) = delete;
    ObjectDescriptionModelData &operator=(const ObjectDescriptionModelData &) = delete;
    ObjectDescriptionModelDataPrivate *const d;
};

/**
 * The model for one description type. Its meta-object is named after the
 * description ("Kelvox::AudioOutputDevice", "Kelvox::EffectDescription").
 */
template <ObjectDescriptionType type>
class ObjectDescriptionModel : public QAbstractListModel
{
public:
    static const QMetaObject staticMetaObject;
    const QMetaObject *metaObject() const override;
    void *qt_metacast(const char *className) override;
    int qt_metacall(QMetaObject::Call call, int id, void **args) override
    {
        return QAbstractListModel::qt_metacall(call, id, args);
    }

    explicit ObjectDescriptionModel(QObject *parent = nullptr)
        : QAbstractListModel(parent)
        , d(new ObjectDescriptionModelData(this))
    {
    }
    explicit ObjectDescriptionModel(const QList<ObjectDescription<type>> &data,
                                    QObject *parent = nullptr)
        : ObjectDescriptionModel(parent)
    {
        setModelData(data);
    }
    ~ObjectDescriptionModel() override { delete d; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return d->rowCount(parent); }
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override
    {
        return d->data(index, role);
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override { return d->flags(index); }
    Qt::DropActions supportedDropActions() const override { return d->supportedDropActions(); }
    QStringList mimeTypes() const override { return d->mimeTypes(type); }
    QMimeData *mimeData(const QModelIndexList &indexes) const override
    {
        return d->mimeData(type, indexes);
    }
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override
    {
        return d->dropMimeData(type, data, action, row, column, parent);
    }
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override
    {
        return d->removeRows(row, count, parent);
    }

    void moveUp(const QModelIndex &index) { d->moveUp(index); }
    void moveDown(const QModelIndex &index) { d->moveDown(index); }

    void setModelData(const QList<ObjectDescription<type>> &data)
    {
        QList<ObjectDescriptionModelData::Entry> list;
        list.reserve(data.size());
        for (const ObjectDescription<type> &desc : data)
            list.append(desc.data());
        d->setModelData(list);
    }
    QList<ObjectDescription<type>> modelData() const
    {
        QList<ObjectDescription<type>> result;
        const QList<ObjectDescriptionModelData::Entry> list = d->modelData();
        for (const ObjectDescriptionModelData::Entry &entry : list)
            result.append(ObjectDescription<type>(entry));
        return result;
    }
    ObjectDescription<type> modelData(const QModelIndex &index) const
    {
        return ObjectDescription<type>(d->modelData(index));
    }
    QList<int> tupleIndexOrder() const { return d->tupleIndexOrder(); }
    int tupleIndexAtPositionIndex(int positionIndex) const
    {
        return d->tupleIndexAtPositionIndex(positionIndex);
    }

protected:
    ObjectDescriptionModelData *const d;
};

template <ObjectDescriptionType type>
const QMetaObject *ObjectDescriptionModel<type>::metaObject() const
{
    return &staticMetaObject;
}

template <ObjectDescriptionType type>
void *ObjectDescriptionModel<type>::qt_metacast(const char *className)
{
    if (!className)
        return nullptr;
    if (!qstrcmp(className, staticMetaObject.className()))
        return static_cast<void *>(this);
    return QAbstractListModel::qt_metacast(className);
}

typedef ObjectDescriptionModel<AudioOutputDeviceType> AudioOutputDeviceModel;
typedef ObjectDescriptionModel<EffectType> EffectDescriptionModel;

// GCC wants the exported explicit instantiations first (a specialisation
// defines the class, after which the export attribute would be ignored);
// clang wants the specialisations first (the instantiation would otherwise
// instantiate the primary member before them).
#ifndef __clang__
extern template class KELVOX_EXPORT ObjectDescriptionModel<AudioOutputDeviceType>;
extern template class KELVOX_EXPORT ObjectDescriptionModel<EffectType>;
#endif
template <>
KELVOX_EXPORT const QMetaObject ObjectDescriptionModel<AudioOutputDeviceType>::staticMetaObject;
template <>
KELVOX_EXPORT const QMetaObject ObjectDescriptionModel<EffectType>::staticMetaObject;
#ifdef __clang__
extern template class KELVOX_EXPORT ObjectDescriptionModel<AudioOutputDeviceType>;
extern template class KELVOX_EXPORT ObjectDescriptionModel<EffectType>;
#endif
} // namespace Kelvox

#endif
