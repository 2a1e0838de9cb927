// Object descriptions built from the scripted backend, and the description
// model with its roles, flags, moves and drag and drop.

#include <QtTest/QtTest>

#include <kelvox/objectdescription.h>
#include <kelvox/objectdescriptionmodel.h>
#include <kelvox/platformplugin.h>

#include "kelvoxtest.h"
#include "testplatform/testplatformcontrol.h"

using namespace Kelvox;
using namespace KelvoxTest;

// Scripts a set of audio output devices in the backend and checks what descriptions and their list
// model make of it. This helper builds the property hash of one device; name and description are
// inserted last and so replace entries of the same key in more. init offers devices 1 to 4 afresh
// before every slot and every data row, fromIndex turns an offered index into a description, and
// the models are built from lists of those. A description is a snapshot, so a changed offer shows
// only in descriptions built after it.
static QVariantHash device(const QString &name, const QVariantHash &more = {})
{
    QVariantHash h = more;
    h.insert(QStringLiteral("name"), name);
    h.insert(QStringLiteral("description"), QString(name + QStringLiteral(" device")));
    return h;
}

class TestObjectDescription : public QObject
{
    Q_OBJECT
    ScriptedBackendControl *c = nullptr;

    // Each device has the one trait some slot relies on: 1 has an extra key, 2 is unavailable and
    // names its icon, 3 has a number as its icon and 4 holds a real QIcon. Properties for all four
    // are passed along whatever indexes lists.
    void offer(const QList<int> &indexes)
    {
        QHash<int, QVariantHash> props;
        props.insert(1, device(QStringLiteral("one"), {{QStringLiteral("vendor"), QStringLiteral("acme")}}));
        props.insert(2, device(QStringLiteral("two"), {{QStringLiteral("available"), false},
                                                        {QStringLiteral("icon"), QStringLiteral("audio-card")}}));
        props.insert(3, device(QStringLiteral("three"), {{QStringLiteral("icon"), 42}}));
        QPixmap red(4, 4);
        red.fill(Qt::red);
        props.insert(4, device(QStringLiteral("four"), {{QStringLiteral("icon"), QIcon(red)}}));
        c->setDescriptions(AudioOutputDeviceType, indexes, props);
    }
    // An index that is not offered adds an invalid description, so the list is as long as indexes.
    QList<AudioOutputDevice> devices(const QList<int> &indexes)
    {
        QList<AudioOutputDevice> list;
        for (int i : indexes)
            list << AudioOutputDevice::fromIndex(i);
        return list;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // PlatformDir is needed besides the backend because modelRoles checks the icon request
        // that reaches the platform plug-in.
        setLibraryPaths(BackendDir | PlatformDir);
        c = control();
        QVERIFY(c);
    }
    // Runs before each data row too, and undoes the changed offer that comparison leaves behind.
    void init() { offer({1, 2, 3, 4}); }

    void fromIndex()
    {
        const AudioOutputDevice one = AudioOutputDevice::fromIndex(1);
        QVERIFY(one.isValid());
        QCOMPARE(one.index(), 1);
        QCOMPARE(one.name(), QStringLiteral("one"));
        QCOMPARE(one.description(), QStringLiteral("one device"));
        QCOMPARE(one.property("name").toString(), one.name());
        QCOMPARE(one.property("vendor").toString(), QStringLiteral("acme")); // unknown keys pass through
        QList<QByteArray> names = one.propertyNames();
        // The properties are kept in hashes, which have no defined order, so the names are sorted
        // before comparing.
        std::sort(names.begin(), names.end());
        QCOMPARE(names, QList<QByteArray>({"description", "name", "vendor"}));
        QVERIFY(!one.property("missing").isValid());

        const AudioOutputDevice missing = AudioOutputDevice::fromIndex(9);
        QVERIFY(!missing.isValid());
        // An invalid description reports -1, not the 9 that was asked for.
        QCOMPARE(missing.index(), -1);
        QCOMPARE(missing.name(), QString());
        QVERIFY(missing.propertyNames().isEmpty());
        QVERIFY(missing == AudioOutputDevice());
        QVERIFY(missing != one);
        // Index 1 is offered as an output device only; the same number under another description
        // type finds nothing.
        QVERIFY(EffectDescription::fromIndex(1) == EffectDescription()); // not an effect
    }

    void comparison()
    {
        const AudioOutputDevice first = AudioOutputDevice::fromIndex(1);
        QVERIFY(first == AudioOutputDevice::fromIndex(1));
        QVERIFY(first != AudioOutputDevice::fromIndex(3));

        // The device changed its name under the same index: a backend bug,
        // reported, and the two still compare equal.
        QHash<int, QVariantHash> renamed{{1, device(QStringLiteral("uno"))}};
        // This replaces the whole offer: only device 1 is left, now named uno, while first still
        // holds the name one.
        c->setDescriptions(AudioOutputDeviceType, {1}, renamed);
        const AudioOutputDevice later = AudioOutputDevice::fromIndex(1);
        // The message comes from the comparison below, so it must be registered before it, and its
        // text must match exactly.
        QTest::ignoreMessage(QtCriticalMsg, "ERROR: Same index (1), but different name/description. "
                                         "This is a bug in the Kelvox backend.");
        QVERIFY(first == later);
        QCOMPARE(first.name(), QStringLiteral("one")); // a description keeps what it was built with
    }

    void modelRoles()
    {
        AudioOutputDeviceModel model(devices({1, 2, 3, 4}));
        QCOMPARE(model.rowCount(), 4);
        // The model is a flat list, so an item has no rows beneath it.
        QCOMPARE(model.rowCount(model.index(0)), 0);
        const QModelIndex one = model.index(0), two = model.index(1), three = model.index(2), four = model.index(3);
        QCOMPARE(model.data(one).toString(), QStringLiteral("one"));
        QCOMPARE(model.data(one, Qt::EditRole).toString(), QStringLiteral("one"));
        QCOMPARE(model.data(one, Qt::ToolTipRole).toString(), QStringLiteral("one device"));
        QVERIFY(!model.data(one, Qt::DecorationRole).isValid());
        QVERIFY(!model.data(one, Qt::UserRole).isValid());
        // A list model has a single column, so index() returns an invalid index for column 1, and
        // data() must answer that with an invalid QVariant.
        QVERIFY(!model.data(model.index(0, 1, QModelIndex())).isValid());

        auto *platform = dynamic_cast<TestPlatformControl *>(Factory::platformPlugin());
        QVERIFY(platform);
        // Drops the requests recorded so far, so that the list compared below holds just the one
        // made for device two.
        platform->clearRequests();
        QVERIFY(!model.data(two, Qt::DecorationRole).value<QIcon>().isNull()); // by name, from the platform
        QCOMPARE(platform->requests(), QStringList(QStringLiteral("icon audio-card")));
        QVERIFY(!model.data(three, Qt::DecorationRole).isValid()); // a number is no icon
        QVERIFY(!model.data(four, Qt::DecorationRole).value<QIcon>().isNull());

        QCOMPARE(model.flags(one), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled);
        // The false under available removes ItemIsEnabled and leaves the other flags as they are
        // for device one.
        QCOMPARE(model.flags(two), Qt::ItemIsSelectable | Qt::ItemIsDragEnabled); // shown, not selectable
        // Only the invalid index, the list itself, accepts drops. Items do not, so a drop lands
        // between rows and never on a device.
        QCOMPARE(model.flags(QModelIndex()), Qt::ItemIsDropEnabled);
        QCOMPARE(model.supportedDropActions(), Qt::MoveAction);

        QCOMPARE(model.tupleIndexOrder(), QList<int>({1, 2, 3, 4}));
        // Positions count from 0 and device indexes here from 1, so position 2 holds device 3.
        QCOMPARE(model.tupleIndexAtPositionIndex(2), 3);
        QCOMPARE(model.modelData(two), AudioOutputDevice::fromIndex(2));
        QVERIFY(!model.modelData(QModelIndex()).isValid());

        // The meta-object carries the name of the description type, without the word Model, and
        // each description type gets its own. That is what lets the qobject_cast checks below tell
        // two model types apart at run time.
        QCOMPARE(QByteArray(model.metaObject()->className()), QByteArray("Kelvox::AudioOutputDevice"));
        QCOMPARE(QByteArray(EffectDescriptionModel().metaObject()->className()),
                 QByteArray("Kelvox::EffectDescription"));
        QCOMPARE(model.metaObject()->superClass(), &QAbstractListModel::staticMetaObject);
        QVERIFY(model.inherits("Kelvox::AudioOutputDevice"));
        QVERIFY(qobject_cast<AudioOutputDeviceModel *>(static_cast<QObject *>(&model)));
        QVERIFY(!qobject_cast<EffectDescriptionModel *>(static_cast<QObject *>(&model)));
    }

    void moves()
    {
        AudioOutputDeviceModel model(devices({1, 2, 3}));
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        // Moving the first row up or the last row down has no target. Both calls are ignored,
        // without changing the order or emitting layoutChanged.
        model.moveUp(model.index(0));
        model.moveDown(model.index(2));
        QCOMPARE(layout.count(), 0);
        QCOMPARE(model.tupleIndexOrder(), QList<int>({1, 2, 3}));

        // Views keep their selection through persistent indexes, so a move must update them:
        // device 3 goes from row 2 to row 1 and this index has to follow.
        QPersistentModelIndex followed(model.index(2));
        model.moveUp(model.index(2));
        QCOMPARE(model.tupleIndexOrder(), QList<int>({1, 3, 2}));
        QCOMPARE(followed.row(), 1);
        // Starting from 1, 3, 2, the device in row 0 changes places with the one below it, which
        // gives 3, 1, 2.
        model.moveDown(model.index(0));
        QCOMPARE(model.tupleIndexOrder(), QList<int>({3, 1, 2}));
        // One signal for each of the two moves that took effect; the two ignored ones added none.
        QCOMPARE(layout.count(), 2);
    }

    void removeRows_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QList<int>>("left");
        QTest::newRow("middle") << 1 << 1 << true << QList<int>({1, 3});
        QTest::newRow("all") << 0 << 3 << true << QList<int>();
        // Rows 1 to 5 would reach beyond the three present. The request is refused as a whole, not
        // cut down to the rows that exist.
        QTest::newRow("past the end") << 1 << 5 << false << QList<int>({1, 2, 3});
        QTest::newRow("negative row") << -1 << 1 << false << QList<int>({1, 2, 3});
        // Removing zero rows counts as success, yet nothing changes and no rowsRemoved follows.
        QTest::newRow("nothing") << 1 << 0 << true << QList<int>({1, 2, 3});
    }
    void removeRows()
    {
        QFETCH(int, row);
        QFETCH(int, count);
        QFETCH(bool, result);
        QFETCH(QList<int>, left);
        AudioOutputDeviceModel model(devices({1, 2, 3}));
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QCOMPARE(model.removeRows(row, count), result);
        QCOMPARE(model.tupleIndexOrder(), left);
        // A shorter list means that rows went, and they must go in one signal: removing all three
        // still counts as 1.
        QCOMPARE(removed.count(), left.size() < 3 ? 1 : 0);
        QVERIFY(!model.removeRows(0, 1, model.index(0))); // a valid parent
    }

    void dragWritesIndexesInOrder()
    {
        AudioOutputDeviceModel model(devices({1, 2, 3}));
        // The rows are passed as 2 and then 0, so the payload must hold 3 and then 1: device
        // indexes, not row numbers, in the order given and not in model order. The caller owns the
        // returned object, hence the scoped pointer.
        QScopedPointer<QMimeData> mime(model.mimeData({model.index(2), model.index(0)}));
        // The digit at the end tells the description types apart; drop() shows that the same data
        // under a 1 is refused.
        const QString format = QStringLiteral("application/x-kelvox-objectdescription0");
        QCOMPARE(model.mimeTypes(), QStringList(format));
        QVERIFY(mime->hasFormat(format));
        QByteArray payload = mime->data(format);
        QCOMPARE(payload.size(), 8); // two plain 32-bit integers, no header
        QDataStream in(&payload, QIODevice::ReadOnly);
        qint32 a, b;
        in >> a >> b;
        QCOMPARE(a, 3);
        QCOMPARE(b, 1);
    }

    void drop_data()
    {
        QTest::addColumn<QList<int>>("payload");
        QTest::addColumn<int>("row");
        QTest::addColumn<QList<int>>("result");
        QTest::newRow("at the front") << QList<int>{4} << 0 << QList<int>({4, 1, 2});
        QTest::newRow("row -1 appends") << QList<int>{4} << -1 << QList<int>({1, 2, 4});
        QTest::newRow("several keep their dragged order") << QList<int>{4, 3} << 1 << QList<int>({1, 4, 3, 2});
        // Index 9 yields no valid description and is skipped, while 3 is still inserted at row 2,
        // the end of the list.
        QTest::newRow("an index no longer offered is left out") << QList<int>{9, 3} << 2 << QList<int>({1, 2, 3});
        QTest::newRow("nothing left to insert") << QList<int>{9} << 0 << QList<int>({1, 2});
    }
    void drop()
    {
        QFETCH(QList<int>, payload);
        QFETCH(int, row);
        QFETCH(QList<int>, result);
        AudioOutputDeviceModel model(devices({1, 2}));
        QByteArray data;
        QDataStream out(&data, QIODevice::WriteOnly);
        // The cast fixes each entry at 32 bits, the same layout that dragWritesIndexesInOrder
        // reads back.
        for (int i : payload)
            out << qint32(i);
        QMimeData mime;
        mime.setData(QStringLiteral("application/x-kelvox-objectdescription0"), data);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        // The drop is accepted in every data row, even when index 9 is the only entry and nothing
        // gets inserted.
        QVERIFY(model.dropMimeData(&mime, Qt::MoveAction, row, 0, QModelIndex()));
        QCOMPARE(model.tupleIndexOrder(), result);
        // The model starts with two rows, so a larger result means an insertion. Several devices
        // arrive in one signal: 4 and 3 together count as 1.
        QCOMPARE(inserted.count(), result.size() > 2 ? 1 : 0);

        // Another description type's payload is refused.
        QMimeData effects;
        // The bytes are the same as before, so only the format name can be the reason for the
        // refusal.
        effects.setData(QStringLiteral("application/x-kelvox-objectdescription1"), data);
        QVERIFY(!model.dropMimeData(&effects, Qt::MoveAction, 0, 0, QModelIndex()));
    }

    void setModelDataResets()
    {
        AudioOutputDeviceModel model;
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setModelData(devices({3, 1}));
        // Replacing the contents is announced as one reset, after which persistent indexes into
        // the old list are no longer valid.
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.modelData(), devices({3, 1}));
    }
};

// offer() creates a QPixmap, which needs a running GUI application; QTEST_MAIN sets one up when
// the build uses the Gui or Widgets module.
QTEST_MAIN(TestObjectDescription)
#include "tst_objectdescription.moc"
