// The root object's node creation and connection transaction with real
// media objects: graphs on the runtime's graph manager, FFmpeg filters and
// audio renderers on the private sound server's sink.
#include "audiooutput.h"
#include "backend.h"
#include "effect.h"
#include "mediagraph.h"
#include "mediaobject.h"
#include "videowidget.h"
#include "volumeeffect.h"

#include "audiotest.h"
#include "testmedia.h"

#include <kelvox/mediasource.h>

#include <QtTest/QtTest>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace Kelvox;
using namespace Kelvox::DS9;

class TestTransaction : public QObject
{
    Q_OBJECT
private:
    MediaObject *newMediaObject(QObject *parent)
    {
        return qobject_cast<MediaObject *>(m_backend.createObject(BackendInterface::MediaObjectClass, parent));
    }

    BackendNode *newFader(QObject *parent)
    {
        return qobject_cast<BackendNode *>(m_backend.createObject(BackendInterface::VolumeFaderEffectClass, parent));
    }

    AudioOutput *newOutput(QObject *parent)
    {
        AudioOutput *output =
            qobject_cast<AudioOutput *>(m_backend.createObject(BackendInterface::AudioOutputClass, parent));
        if (output) {
            output->setVolume(1.0);
            output->setOutputDevice(m_device);
        }
        return output;
    }

    // Connects `source` to `sink` as the library does: inside a transaction.
    bool connectInTransaction(QObject *source, QObject *sink)
    {
        const QSet<QObject *> objects{source, sink};
        m_backend.startConnectionChange(objects);
        const bool connected = m_backend.connectNodes(source, sink);
        m_backend.endConnectionChange(objects);
        return connected;
    }

    Backend m_backend;
    int m_device = -1;

private Q_SLOTS:
    void initTestCase()
    {
        // The test sink where there is a sound server, else the null device.
        const QList<int> devices = m_backend.objectDescriptionIndexes(AudioOutputDeviceType);
        for (int index : devices) {
            const QString name = m_backend.objectDescriptionProperties(AudioOutputDeviceType, index).value("name").toString();
            if (name == QLatin1String(qEnvironmentVariableIsEmpty("PULSE_SERVER") ? "Null audio device" : "Kelvox-Null-Sink"))
                m_device = index;
        }
        QVERIFY(m_device >= 0);
    }

    void createsEveryNodeClass_data()
    {
        QTest::addColumn<int>("objectClass");
        QTest::addColumn<bool>("widgetParent");
        QTest::addColumn<QByteArray>("className");
        QTest::newRow("media object") << int(BackendInterface::MediaObjectClass) << false
                                      << QByteArray("Kelvox::DS9::MediaObject");
        QTest::newRow("volume fader") << int(BackendInterface::VolumeFaderEffectClass) << false
                                      << QByteArray("Kelvox::DS9::VolumeEffect");
        QTest::newRow("audio output") << int(BackendInterface::AudioOutputClass) << false
                                      << QByteArray("Kelvox::DS9::AudioOutput");
        QTest::newRow("effect") << int(BackendInterface::EffectClass) << false << QByteArray("Kelvox::DS9::Effect");
        QTest::newRow("video widget") << int(BackendInterface::VideoWidgetClass) << true
                                      << QByteArray("Kelvox::DS9::VideoWidget");
        // A parent that is not a widget is not used: the object has none.
        QTest::newRow("video widget, other parent") << int(BackendInterface::VideoWidgetClass) << false
                                                    << QByteArray("Kelvox::DS9::VideoWidget");
    }
    void createsEveryNodeClass()
    {
        QFETCH(int, objectClass);
        QFETCH(bool, widgetParent);
        QFETCH(QByteArray, className);
        std::unique_ptr<QObject> parent(widgetParent ? new QWidget : new QObject);
        QList<QVariant> args;
        if (objectClass == BackendInterface::EffectClass) {
            QVERIFY(!m_backend.objectDescriptionIndexes(EffectType).isEmpty());
            args << 0;
        }
        std::unique_ptr<QObject> object(m_backend.createObject(BackendInterface::Class(objectClass), parent.get(), args));
        QVERIFY(object);
        QCOMPARE(object->metaObject()->className(), className.constData());
        const bool orphan = objectClass == BackendInterface::VideoWidgetClass && !widgetParent;
        QCOMPARE(object->parent(), orphan ? nullptr : parent.get());
        BackendNode *node = qobject_cast<BackendNode *>(object.get());
        QVERIFY(node);
        // Only the media object belongs to a media object from the start: itself.
        QCOMPARE(node->mediaObject() != nullptr, objectClass == BackendInterface::MediaObjectClass);
    }

    void effectIndexOutsideTheTableIsRefused()
    {
#ifdef QT_NO_DEBUG
        const int count = m_backend.objectDescriptionIndexes(EffectType).size();
        QObject parent;
        QCOMPARE(m_backend.createObject(BackendInterface::EffectClass, &parent, {count}), nullptr);
        QCOMPARE(m_backend.createObject(BackendInterface::EffectClass, &parent, {-1}), nullptr);
        QVERIFY(parent.children().isEmpty());
#else
        QSKIP("a debug build asserts on an index outside the table");
#endif
    }

    void nodesWithoutMediaObjectTakeNoPart()
    {
        QObject parent;
        AudioOutput *output = newOutput(&parent);
        QObject *fader = m_backend.createObject(BackendInterface::VolumeFaderEffectClass, &parent);
        QVERIFY(output && fader);
        const QSet<QObject *> objects{output, fader};
        QVERIFY(!m_backend.startConnectionChange(objects));
        QVERIFY(!m_backend.connectNodes(fader, output));
        QVERIFY(!m_backend.endConnectionChange(objects));
        QCOMPARE(output->mediaObject(), nullptr);
        QCOMPARE(qobject_cast<BackendNode *>(fader)->mediaObject(), nullptr);
        // A source on no media object has nothing to disconnect.
        QVERIFY(m_backend.disconnectNodes(fader, output));
    }

    // The media object adopts whichever side is not yet its own.
    void connectingAdoptsTheOtherNode()
    {
        QObject parent;
        MediaObject *mediaObject = newMediaObject(&parent);
        AudioOutput *output = newOutput(&parent);
        BackendNode *fader = newFader(&parent);
        QVERIFY(mediaObject && output && fader);

        QVERIFY(connectInTransaction(fader, output) == false);
        QVERIFY(connectInTransaction(mediaObject, fader));
        QCOMPARE(fader->mediaObject(), mediaObject);
        QVERIFY(connectInTransaction(fader, output));
        QCOMPARE(output->mediaObject(), mediaObject);

        // The node's filters went into both graphs.
        for (int i = 0; i < 2; ++i) {
            FILTER_INFO info = {};
            QCOMPARE(output->filter(i)->QueryFilterInfo(&info), S_OK);
            QVERIFY(info.pGraph);
            info.pGraph->Release();
        }
    }

    void nodesOfTwoMediaObjectsDoNotConnect()
    {
        QObject parent;
        MediaObject *first = newMediaObject(&parent);
        MediaObject *second = newMediaObject(&parent);
        AudioOutput *firstOutput = newOutput(&parent);
        AudioOutput *secondOutput = newOutput(&parent);
        BackendNode *fader = newFader(&parent);
        QVERIFY(first && second && firstOutput && secondOutput && fader);
        QVERIFY(connectInTransaction(first, fader));
        QVERIFY(connectInTransaction(fader, firstOutput));
        QVERIFY(connectInTransaction(second, secondOutput));

        QVERIFY(!m_backend.connectNodes(first, secondOutput));
        QVERIFY(!m_backend.connectNodes(fader, secondOutput));
        QVERIFY(!m_backend.connectNodes(second, firstOutput));
        QCOMPARE(firstOutput->mediaObject(), first);
        QCOMPARE(secondOutput->mediaObject(), second);
        QCOMPARE(fader->mediaObject(), first);
    }

    // A transaction stops the media object while the graph is rewired and
    // then puts it back into the state it had.
    void stateIsRestored_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("playing") << int(PlayingState);
        QTest::newRow("paused") << int(PausedState);
        QTest::newRow("stopped") << int(StoppedState);
    }
    void stateIsRestored()
    {
        QFETCH(int, state);
        const QString path = TestMedia::path(TestMedia::LongTone);
        QVERIFY(!path.isEmpty());
        QObject parent;
        MediaObject *mediaObject = newMediaObject(&parent);
        AudioOutput *output = newOutput(&parent);
        BackendNode *fader = newFader(&parent);
        QVERIFY(mediaObject && output && fader);
        QVERIFY(connectInTransaction(mediaObject, fader));
        QVERIFY(connectInTransaction(fader, output));
        mediaObject->setSource(MediaSource(path));
        QTRY_COMPARE(mediaObject->state(), StoppedState);
        if (state != StoppedState) {
            mediaObject->play();
            QTRY_COMPARE(mediaObject->state(), PlayingState);
        }
        if (state == PausedState) {
            mediaObject->pause();
            QTRY_COMPARE(mediaObject->state(), PausedState);
        }

        // A second output on the fader, as an application adds one while
        // it plays. The new output is not attached yet: the fader's media
        // object decides.
        AudioOutput *added = newOutput(&parent);
        const QSet<QObject *> objects{added, fader};
        QVERIFY(m_backend.startConnectionChange(objects));
        QVERIFY(m_backend.connectNodes(fader, added));
        QCOMPARE(added->mediaObject(), mediaObject);
        QVERIFY(m_backend.endConnectionChange(objects));
        QTRY_COMPARE(mediaObject->state(), State(state));
        // The new output really is part of the playing graph.
        const Filter renderer = added->filter(mediaObject->currentGraph()->index());
        OutputPin peer;
        QVERIFY(SUCCEEDED(BackendNode::pinsOf(renderer, PINDIR_INPUT).value(0)->ConnectedTo(peer.pout())));
        QVERIFY(peer);

        // Heard at the sink exactly when it plays again: sound for most of
        // the recording, or (after a tail of what the sink still held) none.
        if (audiotest::soundServerAvailable()) {
            QTest::qWait(200);
            audiotest::MonitorRecorder recorder;
            QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
            QTest::qWait(800);
            recorder.stop();
            const std::vector<int16_t> samples = recorder.samples();
            const qint64 loud = std::count_if(samples.cbegin(), samples.cend(), [](int16_t v) { return std::abs(v) > 300; });
            const double seconds = double(loud) / recorder.channels() / recorder.rate();
            if (state == PlayingState)
                QVERIFY2(seconds > 0.5, qPrintable(QString::number(seconds)));
            else
                QVERIFY2(seconds < 0.05, qPrintable(QString::number(seconds)));
        }
        QCOMPARE(mediaObject->state(), State(state));

        // The saved state went with the transaction's end.
        QVERIFY(!m_backend.endConnectionChange(objects));
    }

    void mediaObjectGoneMidTransaction()
    {
        QObject parent;
        MediaObject *mediaObject = newMediaObject(&parent);
        AudioOutput *output = newOutput(&parent);
        QVERIFY(connectInTransaction(mediaObject, output));
        const QSet<QObject *> objects{output};
        QVERIFY(m_backend.startConnectionChange(objects));
        delete mediaObject;
        // The output left the dead media object's graphs and is free again.
        QCOMPARE(output->mediaObject(), nullptr);
        QVERIFY(!m_backend.endConnectionChange(objects));
        // A new media object (perhaps at the old one's address) has no
        // saved state to be restored.
        MediaObject *next = newMediaObject(&parent);
        QVERIFY(!m_backend.endConnectionChange({next}));
        QVERIFY(connectInTransaction(next, output));
        QCOMPARE(output->mediaObject(), next);
    }
};

QTEST_MAIN(TestTransaction)
#include "tst_transaction.moc"
