/*
 * Keeps a flat, ordered list of shared descriptions and presents it to Qt's item views, with
 * reordering by single steps or by drag and drop. A drag writes backend indexes in mimeData;
 * dropMimeData asks the backend for each description again and inserts it, and removeRows can then
 * take out the rows that were dragged. Changes to the list are wrapped in the matching
 * notifications, sent on the owning model through ModelAccess, so that views and persistent
 * indexes stay in step.
 */
#include "objectdescriptionmodel.h"

#include <QtCore/QDataStream>
#include <QtCore/QIODevice>
#include <QtCore/QMimeData>
#include <QtGui/QIcon>

#include "factory_p.h"
#include "objectdescriptionmodel_p.h"

namespace Kelvox
{
// The models are templates, which moc cannot handle; their meta-objects are
// written here in moc's own form (no methods, properties or signals), so
// that views and qobject_cast see the description's name as class name.
namespace
{
template <int N>
struct MetaStringData {
    // Offset of the text from the start of the struct, then its length without the closing zero:
    // both names have 25 characters, so N is 26.
    uint offsetsAndSizes[2];
    char stringdata0[N];
};
constexpr MetaStringData<26> audioOutputDeviceName = {
    {uint(sizeof(uint[2])), 25}, "Kelvox::AudioOutputDevice"};
constexpr MetaStringData<26> effectDescriptionName = {
    {uint(sizeof(uint[2])), 25}, "Kelvox::EffectDescription"};
constexpr uint emptyClassData[] = {
    10,   // revision
    0,    // classname
    0, 0, // classinfo
    0, 0, // methods
    0, 0, // properties
    0, 0, // enums/sets
    0, 0, // constructors
    0,    // flags
    0,    // signalCount
    0     // eod
};
} // namespace

// The link to the base meta-object keeps inherits() and qobject_cast to QAbstractListModel
// working.
template <>
const QMetaObject ObjectDescriptionModel<AudioOutputDeviceType>::staticMetaObject = {
    {QMetaObject::SuperData::link<QAbstractListModel::staticMetaObject>(),
     audioOutputDeviceName.offsetsAndSizes, emptyClassData, nullptr, nullptr, nullptr, nullptr}};

template <>
const QMetaObject ObjectDescriptionModel<EffectType>::staticMetaObject = {
    {QMetaObject::SuperData::link<QAbstractListModel::staticMetaObject>(),
     effectDescriptionName.offsetsAndSizes, emptyClassData, nullptr, nullptr, nullptr, nullptr}};

// The header declares both instantiations extern, so their members are compiled here and other
// code links to them.
template class ObjectDescriptionModel<AudioOutputDeviceType>;
template class ObjectDescriptionModel<EffectType>;

// The notifications a model sends about itself are protected members;
// pointers to them, formed in a derived class, may be used on any model.
struct ModelAccess : QAbstractListModel {
    static void call_beginInsertRows(QAbstractItemModel *m, int first, int last)
    {
        (m->*(&ModelAccess::beginInsertRows))(QModelIndex(), first, last);
    }
    static void call_endInsertRows(QAbstractItemModel *m) { (m->*(&ModelAccess::endInsertRows))(); }
    static void call_beginRemoveRows(QAbstractItemModel *m, const QModelIndex &parent, int first, int last)
    {
        (m->*(&ModelAccess::beginRemoveRows))(parent, first, last);
    }
    static void call_endRemoveRows(QAbstractItemModel *m) { (m->*(&ModelAccess::endRemoveRows))(); }
    static void call_beginResetModel(QAbstractItemModel *m) { (m->*(&ModelAccess::beginResetModel))(); }
    static void call_endResetModel(QAbstractItemModel *m) { (m->*(&ModelAccess::endResetModel))(); }
    // Persistent indexes, such as those a selection holds, follow moved rows through this call:
    // the index at position i in `from` becomes the one at position i in `to`.
    static void call_changePersistentIndexList(QAbstractItemModel *m, const QModelIndexList &from,
                                          const QModelIndexList &to)
    {
        (m->*(&ModelAccess::changePersistentIndexList))(from, to);
    }
};

// The type number is part of the format name, so a model refuses rows dragged from a model of the
// other type.
static QString mimeTypeFor(ObjectDescriptionType type)
{
    return QLatin1String("application/x-kelvox-objectdescription") + QString::number(int(type));
}

ObjectDescriptionModelData::ObjectDescriptionModelData(QAbstractListModel *model)
    : d(new ObjectDescriptionModelDataPrivate(model))
{
}

ObjectDescriptionModelData::~ObjectDescriptionModelData()
{
    delete d;
}

int ObjectDescriptionModelData::rowCount(const QModelIndex &parent) const
{
    // Entries have no children; otherwise a tree view would find the whole list again under each
    // row.
    if (parent.isValid())
        return 0;
    return int(d->data.size());
}

QVariant ObjectDescriptionModelData::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= d->data.size() || index.column() != 0)
        return QVariant();
    const Entry &entry = d->data.at(index.row());
    switch (role) {
    case Qt::EditRole:
    case Qt::DisplayRole:
        return entry->name();
    case Qt::ToolTipRole:
        return entry->description();
    case Qt::DecorationRole: {
        // The backend may supply an icon name or a finished QIcon; a missing property or another
        // type gives no decoration.
        const QVariant icon = entry->property("icon");
        if (icon.typeId() == QMetaType::QString)
            return Platform::icon(icon.toString());
        if (icon.typeId() == QMetaType::QIcon)
            return icon;
        return QVariant();
    }
    default:
        return QVariant();
    }
}

Qt::ItemFlags ObjectDescriptionModelData::flags(const QModelIndex &index) const
{
    // Outside the entries only dropping makes sense: between rows.
    if (!index.isValid() || index.row() >= d->data.size() || index.column() != 0)
        return Qt::ItemIsDropEnabled;
    // Only a bool that is false disables the entry; a missing property or another type counts as
    // available. A disabled entry can still be dragged, so its place in the order can change.
    const QVariant available = d->data.at(index.row())->property("available");
    if (available.typeId() == QMetaType::Bool && !available.toBool())
        return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
}

Qt::DropActions ObjectDescriptionModelData::supportedDropActions() const
{
    // After a move, Qt's views remove the dragged rows themselves through removeRows, so
    // dropMimeData only inserts.
    return Qt::MoveAction;
}

QStringList ObjectDescriptionModelData::mimeTypes(ObjectDescriptionType type) const
{
    return QStringList(mimeTypeFor(type));
}

QMimeData *ObjectDescriptionModelData::mimeData(ObjectDescriptionType type,
                                                const QModelIndexList &indexes) const
{
    QMimeData *mimeData = new QMimeData;
    QByteArray encodedData;
    QDataStream stream(&encodedData, QIODevice::WriteOnly);
    // Indexes of another model or past the end are skipped. Two rows with backend indexes 4 and 7
    // give a payload of 8 bytes, in the order the view passed them.
    for (const QModelIndex &index : indexes) {
        if (index.isValid() && index.model() == d->model && index.row() < d->data.size())
            stream << qint32(d->data.at(index.row())->index());
    }
    mimeData->setData(mimeTypeFor(type), encodedData);
    return mimeData;
}

bool ObjectDescriptionModelData::dropMimeData(ObjectDescriptionType type, const QMimeData *data,
                                              Qt::DropAction action, int row, int column,
                                              const QModelIndex &parent)
{
    Q_UNUSED(action);
    Q_UNUSED(column);
    Q_UNUSED(parent);
    const QString format = mimeTypeFor(type);
    if (!data || !data->hasFormat(format))
        return false;
    // Qt passes -1 when the drop is not between two rows; the entries then go to the end.
    if (row == -1)
        row = int(d->data.size());
    // With 3 entries, row 9 becomes 3, which appends.
    row = qBound(0, row, int(d->data.size()));

    QByteArray encodedData = data->data(format);
    QDataStream stream(&encodedData, QIODevice::ReadOnly);
    QList<Entry> descriptions;
    while (!stream.atEnd()) {
        qint32 otherIndex;
        stream >> otherIndex;
        // A payload cut off inside a number ends the loop; the entries read before it are kept.
        if (stream.status() != QDataStream::Ok)
            break;
        // The entry holds what the backend reports now, and an item it no longer lists is left
        // out.
        Entry desc(ObjectDescriptionData::fromIndex(type, otherIndex));
        if (desc->isValid())
            descriptions << desc;
    }
    // With no entries the last row announced below would lie before the first, which Qt does not
    // allow.
    if (descriptions.isEmpty())
        return true;
    // Keep the dragged order: the rows land as they were listed in the payload.
    ModelAccess::call_beginInsertRows(d->model, row, row + int(descriptions.size()) - 1);
    // Inserting at row + i keeps the order; a fixed row would reverse it.
    for (int i = 0; i < descriptions.size(); ++i)
        d->data.insert(row + i, descriptions.at(i));
    ModelAccess::call_endInsertRows(d->model);
    return true;
}

bool ObjectDescriptionModelData::removeRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || row < 0 || row + count > d->data.size())
        return false;
    // Nothing to remove counts as success, and an empty range must not be announced.
    if (count < 1)
        return true;
    // The last row is inclusive: row 2 with count 3 announces 2 to 4. The list may change only
    // between the begin and end calls.
    ModelAccess::call_beginRemoveRows(d->model, parent, row, row + count - 1);
    d->data.remove(row, count);
    ModelAccess::call_endRemoveRows(d->model);
    return true;
}

void ObjectDescriptionModelData::moveUp(const QModelIndex &index)
{
    // Row 0 has nothing above it, so the call does nothing.
    if (!index.isValid() || index.row() >= d->data.size() || index.row() < 1 || index.column() != 0)
        return;
    // Qt's order for a layout change: announce it, change the data, remap the persistent indexes,
    // then report it done. Without the remapping a selection would stay on the row number instead
    // of moving with its entry.
    Q_EMIT d->model->layoutAboutToBeChanged();
    const QModelIndex above = index.sibling(index.row() - 1, index.column());
    d->data.swapItemsAt(index.row(), above.row());
    ModelAccess::call_changePersistentIndexList(d->model, QModelIndexList{index, above}, QModelIndexList{above, index});
    Q_EMIT d->model->layoutChanged();
}

void ObjectDescriptionModelData::moveDown(const QModelIndex &index)
{
    // The last row cannot move down: with 3 entries, row 2 is refused because 2 >= 3 - 1.
    if (!index.isValid() || index.row() >= d->data.size() - 1 || index.column() != 0)
        return;
    Q_EMIT d->model->layoutAboutToBeChanged();
    const QModelIndex below = index.sibling(index.row() + 1, index.column());
    d->data.swapItemsAt(index.row(), below.row());
    ModelAccess::call_changePersistentIndexList(d->model, QModelIndexList{index, below}, QModelIndexList{below, index});
    Q_EMIT d->model->layoutChanged();
}

void ObjectDescriptionModelData::setModelData(const QList<Entry> &newData)
{
    // A reset makes views drop their selection and persistent indexes, as old rows need not match
    // new ones.
    ModelAccess::call_beginResetModel(d->model);
    d->data = newData;
    ModelAccess::call_endResetModel(d->model);
}

QList<ObjectDescriptionModelData::Entry> ObjectDescriptionModelData::modelData() const
{
    return d->data;
}

ObjectDescriptionModelData::Entry ObjectDescriptionModelData::modelData(const QModelIndex &index) const
{
    // The result is not null even here, because ObjectDescription dereferences its content without
    // a test.
    if (!index.isValid() || index.row() >= d->data.size() || index.column() != 0)
        return Entry(new ObjectDescriptionData(nullptr));
    return d->data.at(index.row());
}

QList<int> ObjectDescriptionModelData::tupleIndexOrder() const
{
    QList<int> ret;
    ret.reserve(d->data.size());
    for (const Entry &entry : std::as_const(d->data))
        ret.append(entry->index());
    return ret;
}

int ObjectDescriptionModelData::tupleIndexAtPositionIndex(int positionIndex) const
{
    // There is no range check: the caller keeps the position between 0 and rowCount() - 1, so an
    // empty model has no position to ask for.
    return d->data.at(positionIndex)->index();
}
} // namespace Kelvox
