// BackendNode on the toolkit's real filters and pins.
#include "backendnode.h"
#include "toolkittest.h"

using namespace Kelvox::DS9;
using namespace ToolkitTest;

// Tests the base node on its own and its static pin listing on a filter assembled by hand. A fresh
// node must report neither filters nor a media object; the listing must return the pins of one
// direction in the order they were created, and nothing for a null filter.
class TestBackendNode : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newNodeHasNoFiltersAndNoMediaObject()
    {
        BackendNode node;
        QVERIFY(!node.filter(0));
        QVERIFY(!node.filter(1));
        QCOMPARE(node.mediaObject(), nullptr);
    }

    void pinsOfListsOneDirectionInOrder()
    {
        const QVector<AM_MEDIA_TYPE> types{mediaType(MEDIATYPE_Audio)};
        RecordingFilter *raw = new RecordingFilter;
        Filter filter = Filter::adopt(raw);
        // The output pin is created between the two inputs, so the listing has to skip it and
        // still keep the inputs in order.
        QPin *in1 = new QPin(raw, PINDIR_INPUT, types);
        QPin *out = new QPin(raw, PINDIR_OUTPUT, types);
        QPin *in2 = new QPin(raw, PINDIR_INPUT, types);

        const QList<ComPointer<IPin>> inputs = BackendNode::pinsOf(filter, PINDIR_INPUT);
        QCOMPARE(inputs.size(), 2);
        QCOMPARE(inputs.at(0).data(), static_cast<IPin *>(in1));
        QCOMPARE(inputs.at(1).data(), static_cast<IPin *>(in2));
        const QList<ComPointer<IPin>> outputs = BackendNode::pinsOf(filter, PINDIR_OUTPUT);
        QCOMPARE(outputs.size(), 1);
        QCOMPARE(outputs.at(0).data(), static_cast<IPin *>(out));

        QVERIFY(BackendNode::pinsOf(Filter(), PINDIR_INPUT).isEmpty());
        QVERIFY(BackendNode::pinsOf(Filter(), PINDIR_OUTPUT).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestBackendNode)
#include "tst_backendnode.moc"
