#ifndef KELVOX_OBJECTDESCRIPTIONMODEL_H
#define KELVOX_OBJECTDESCRIPTIONMODEL_H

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

/**
 * @brief The logic of every ObjectDescriptionModel; the template only forwards.
 *
 * Applications use AudioOutputDeviceModel or EffectDescriptionModel; the
 * functions here behave as described there.
 */
class KELVOX_EXPORT ObjectDescriptionModelData
{
public:
    /// One row: the shared content of a description.
    typedef QExplicitlySharedDataPointer<ObjectDescriptionData> Entry;

    /// The logic for `model`, which owns it and whose signals it emits.
    explicit ObjectDescriptionModelData(QAbstractListModel *model);
    /// Drops the entries.
    ~ObjectDescriptionModelData();

    /// See ObjectDescriptionModel::rowCount().
    int rowCount(const QModelIndex &parent = QModelIndex()) const;
    /// See ObjectDescriptionModel::data().
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const;
    /// See ObjectDescriptionModel::flags().
    Qt::ItemFlags flags(const QModelIndex &index) const;
    /// See ObjectDescriptionModel::supportedDropActions().
    Qt::DropActions supportedDropActions() const;
    /// See ObjectDescriptionModel::mimeTypes().
    QStringList mimeTypes(ObjectDescriptionType type) const;
    /// Ownership: the caller owns the result.
    QMimeData *mimeData(ObjectDescriptionType type, const QModelIndexList &indexes) const;
    /// See ObjectDescriptionModel::dropMimeData().
    bool dropMimeData(ObjectDescriptionType type, const QMimeData *data, Qt::DropAction action,
                      int row, int column, const QModelIndex &parent);
    /// See ObjectDescriptionModel::removeRows().
    bool removeRows(int row, int count, const QModelIndex &parent);
    /// See ObjectDescriptionModel::moveUp().
    void moveUp(const QModelIndex &index);
    /// See ObjectDescriptionModel::moveDown().
    void moveDown(const QModelIndex &index);

    /// See ObjectDescriptionModel::setModelData().
    void setModelData(const QList<Entry> &data);
    /// See ObjectDescriptionModel::modelData().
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
 * @brief A list model of object descriptions for Qt's item views.
 *
 * Shows the audio devices (AudioOutputDeviceModel) or effects
 * (EffectDescriptionModel) in a QListView and lets the user reorder them
 * by buttons (moveUp(), moveDown()) or by drag and drop. tupleIndexOrder()
 * reads the user's order back as backend indexes, ready to store as a
 * preference (a configuration tool stores them as the device list of a
 * category that GlobalConfig reads).
 *
 * Each row shows the description's name (display and edit role), its
 * longer text as tooltip and its "icon" property as decoration. A device
 * whose "available" property is false is shown disabled but can still be
 * moved.
 *
 * The entries are snapshots: refresh them with setModelData() when
 * BackendCapabilities reports a change. Drag and drop uses the MIME type
 * "application/x-kelvox-objectdescription" directly followed by the type
 * number; the payload is a QDataStream of one 32-bit backend index per
 * dragged row. Its meta-object is named after the description
 * ("Kelvox::AudioOutputDevice", "Kelvox::EffectDescription").
 *
 * Thread: the GUI thread, like every model used by a view.
 */
template <ObjectDescriptionType type>
class ObjectDescriptionModel : public QAbstractListModel
{
public:
    //! @cond INTERNAL
    // The meta-object plumbing Q_OBJECT would write, which a template cannot use.
    static const QMetaObject staticMetaObject;
    const QMetaObject *metaObject() const override;
    void *qt_metacast(const char *className) override;
    int qt_metacall(QMetaObject::Call call, int id, void **args) override
    {
        return QAbstractListModel::qt_metacall(call, id, args);
    }
    //! @endcond

    /// An empty model.
    explicit ObjectDescriptionModel(QObject *parent = nullptr)
        : QAbstractListModel(parent)
        , d(new ObjectDescriptionModelData(this))
    {
    }
    /// A model holding `data`, in that order.
    explicit ObjectDescriptionModel(const QList<ObjectDescription<type>> &data,
                                    QObject *parent = nullptr)
        : ObjectDescriptionModel(parent)
    {
        setModelData(data);
    }
    /// Frees the entries (the descriptions themselves are shared values).
    ~ObjectDescriptionModel() override { delete d; }

    /// The number of entries (0 below a valid parent: it is a flat list).
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return d->rowCount(parent); }
    /// Name (display and edit role), longer text (tooltip) or icon (decoration) of a row.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override
    {
        return d->data(index, role);
    }
    /// Rows are selectable and draggable, enabled unless "available" is false; drops go between rows.
    Qt::ItemFlags flags(const QModelIndex &index) const override { return d->flags(index); }
    /// Qt::MoveAction: dragging reorders the list.
    Qt::DropActions supportedDropActions() const override { return d->supportedDropActions(); }
    /// The one MIME type of this description type (see the class description).
    QStringList mimeTypes() const override { return d->mimeTypes(type); }
    /// The dragged rows' backend indexes. Ownership: the caller (the view) owns the result.
    QMimeData *mimeData(const QModelIndexList &indexes) const override
    {
        return d->mimeData(type, indexes);
    }
    /**
     * Inserts the dragged entries before `row` (at the end for -1); indexes
     * the backend no longer offers are skipped. Returns: false when `data`
     * is not of this model's MIME type.
     */
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override
    {
        return d->dropMimeData(type, data, action, row, column, parent);
    }
    /// Removes `count` entries from `row` on (the move of a drag ends so).
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override
    {
        return d->removeRows(row, count, parent);
    }

    /// Swaps the entry with the one above it; nothing for the first.
    void moveUp(const QModelIndex &index) { d->moveUp(index); }
    /// Swaps the entry with the one below it; nothing for the last.
    void moveDown(const QModelIndex &index) { d->moveDown(index); }

    /// Replaces all entries (a model reset).
    void setModelData(const QList<ObjectDescription<type>> &data)
    {
        QList<ObjectDescriptionModelData::Entry> list;
        list.reserve(data.size());
        for (const ObjectDescription<type> &desc : data)
            list.append(desc.data());
        d->setModelData(list);
    }
    /// All entries, in display order.
    QList<ObjectDescription<type>> modelData() const
    {
        QList<ObjectDescription<type>> result;
        const QList<ObjectDescriptionModelData::Entry> list = d->modelData();
        for (const ObjectDescriptionModelData::Entry &entry : list)
            result.append(ObjectDescription<type>(entry));
        return result;
    }
    /// The entry at `index`; an invalid description for an index out of range.
    ObjectDescription<type> modelData(const QModelIndex &index) const
    {
        return ObjectDescription<type>(d->modelData(index));
    }
    /// The backend index of every entry in display order (-1 for an invalid one).
    QList<int> tupleIndexOrder() const { return d->tupleIndexOrder(); }
    /// The backend index of the entry at row `positionIndex`, which must be in range.
    int tupleIndexAtPositionIndex(int positionIndex) const
    {
        return d->tupleIndexAtPositionIndex(positionIndex);
    }

protected:
    /// The logic shared by both description types.
    ObjectDescriptionModelData *const d;
};

//! @cond INTERNAL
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
//! @endcond

/// A model of audio output devices.
typedef ObjectDescriptionModel<AudioOutputDeviceType> AudioOutputDeviceModel;
/// A model of audio effects.
typedef ObjectDescriptionModel<EffectType> EffectDescriptionModel;

//! @cond INTERNAL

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
//! @endcond
} // namespace Kelvox

#endif
