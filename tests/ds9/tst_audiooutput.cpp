// The audio output node on the runtime's real audio renderers and the
// private sound server: the level each renderer gets, what the sink's
// monitor hears, and moving the renderers to another sink while a graph
// plays through them.
#include "audiooutput.h"
#include "backend.h"

#include "audiotest.h"
#include "testmedia.h"

#include <QtCore/QProcess>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <cmath>

using namespace Kelvox;
using namespace Kelvox::DS9;

namespace
{
const char kTestSinkName[] = "Kelvox-Null-Sink";
const char kSecondSink[] = "kelvox_audiooutput_second";
const char kSecondSinkName[] = "Kelvox-AudioOutput-Second";

// The level of the test media's signal (a sine at half of full scale).
const double kMediaLevel = TestMedia::kAmplitude / std::sqrt(2.0);

LONG rendererVolume(const Filter &filter)
{
    const ComPointer<IBasicAudio> audio(filter);
    LONG volume = 1;
    if (!audio || FAILED(audio->get_Volume(&volume)))
        return 1; // never a valid volume
    return volume;
}

Graph newGraph()
{
    Graph graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.voidOut());
    return graph;
}

// The filters of `graph` that take a volume: its audio renderers.
QList<Filter> renderersOf(const Graph &graph)
{
    QList<Filter> result;
    ComPointer<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.pout())) || !filters)
        return result;
    for (;;) {
        Filter filter;
        if (filters->Next(1, filter.pout(), nullptr) != S_OK)
            break;
        if (ComPointer<IBasicAudio>(filter))
            result.append(filter);
    }
    return result;
}

bool inputConnected(const Filter &filter)
{
    const QList<InputPin> inputs = BackendNode::pinsOf(filter, PINDIR_INPUT);
    OutputPin peer;
    return !inputs.isEmpty() && SUCCEEDED(inputs.first()->ConnectedTo(peer.pout())) && peer;
}

FILTER_STATE graphState(const Graph &graph)
{
    const ComPointer<IMediaControl> control(graph);
    OAFilterState state = -1;
    control->GetState(2000, &state);
    return FILTER_STATE(state);
}

// The decibels of `level` against the level of the test media.
double decibels(double level)
{
    return 20 * std::log10(level / kMediaLevel);
}

// Seconds of sound (channel 0 above a small threshold) in a recording.
double soundSeconds(const std::vector<int16_t> &samples, int rate)
{
    size_t loud = 0;
    for (size_t i = 0; i < samples.size() / 2; ++i) {
        if (std::abs(samples[2 * i]) > 300)
            ++loud;
    }
    return double(loud) / rate;
}

size_t firstLoud(const std::vector<int16_t> &samples)
{
    for (size_t i = 0; i < samples.size() / 2; ++i) {
        if (std::abs(samples[2 * i]) > 300)
            return i;
    }
    return 0;
}

size_t lastLoud(const std::vector<int16_t> &samples)
{
    for (size_t i = samples.size() / 2; i-- > 0;) {
        if (std::abs(samples[2 * i]) > 300)
            return i;
    }
    return 0;
}

// When `frame` reached the recorder (a monitor delivers nothing while its
// sink is idle, so frame counts are no clock).
std::chrono::steady_clock::time_point arrivalOf(const audiotest::MonitorRecorder &recorder, size_t frame)
{
    std::chrono::steady_clock::time_point result;
    for (const auto &arrival : recorder.arrivals()) {
        if (arrival.first > frame)
            break;
        result = arrival.second
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(double(frame - arrival.first) / recorder.rate()));
    }
    return result;
}
} // namespace

class TestAudioOutput : public QObject
{
    Q_OBJECT
private:
    bool pactl(const QStringList &arguments, QString *output = nullptr)
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), arguments);
        if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return false;
        if (output)
            *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
        return true;
    }

    // Loads the second null sink; cleanup() unloads it again. Returns: success.
    bool loadSecondSink()
    {
        return pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                      QStringLiteral("sink_name=") + QLatin1String(kSecondSink),
                      QStringLiteral("sink_properties=device.description=") + QLatin1String(kSecondSinkName)},
                     &m_secondModule);
    }

    // The index of the device called `name` in a fresh enumeration; -1 when absent.
    int deviceIndex(const QString &name)
    {
        for (int index : m_backend.objectDescriptionIndexes(AudioOutputDeviceType)) {
            if (m_backend.objectDescriptionProperties(AudioOutputDeviceType, index).value("name").toString() == name)
                return index;
        }
        return -1;
    }

    // A graph that plays the test media through `output`'s first renderer.
    Graph renderThrough(AudioOutput &output, TestMedia::Kind kind = TestMedia::WavS16)
    {
        const QString path = TestMedia::path(kind);
        Graph graph = newGraph();
        if (path.isEmpty() || !graph || FAILED(graph->AddFilter(output.filter(0).data(), nullptr)))
            return Graph();
        if (FAILED(graph->RenderFile(reinterpret_cast<LPCWSTR>(path.utf16()), nullptr)))
            return Graph();
        return graph;
    }

    // Runs `graph` to its end (and a little beyond, for the sink to catch up).
    static bool playToEnd(const Graph &graph)
    {
        const ComPointer<IMediaControl> control(graph);
        const ComPointer<IMediaEventEx> events(graph);
        if (FAILED(control->Run()))
            return false;
        LONG code = 0;
        const bool complete = events->WaitForCompletion(10000, &code) == S_OK && code == EC_COMPLETE;
        QTest::qWait(150);
        return complete;
    }

    Backend m_backend;
    int m_testSink = -1;
    QString m_secondModule;

private Q_SLOTS:
    void initTestCase()
    {
        if (!audiotest::soundServerAvailable())
            QSKIP("no private sound server (run through scripts/test.sh)");
        m_testSink = deviceIndex(QString::fromLatin1(kTestSinkName));
        QVERIFY(m_testSink >= 0);
    }

    void cleanup()
    {
        if (!m_secondModule.isEmpty())
            pactl({QStringLiteral("unload-module"), m_secondModule});
        m_secondModule.clear();
    }

    void startsWithoutRenderers()
    {
        AudioOutput output(&m_backend, nullptr);
        QCOMPARE(output.volume(), 0.0);
        QCOMPARE(output.outputDevice(), -1);
        QVERIFY(!output.filter(0));
        QVERIFY(!output.filter(1));
        QVERIFY(qobject_cast<AudioOutputInterface *>(&output));

        // Without renderers the volume is only stored.
        QSignalSpy changed(&output, &AudioOutput::volumeChanged);
        output.setVolume(0.5);
        QCOMPARE(output.volume(), 0.5);
        QCOMPARE(changed.count(), 1);

        // Choosing a device makes both renderers, at the stored volume.
        QVERIFY(output.setOutputDevice(m_testSink));
        QCOMPARE(output.outputDevice(), m_testSink);
        QVERIFY(output.filter(0));
        QVERIFY(output.filter(1));
        QVERIFY(output.filter(0) != output.filter(1));
        QCOMPARE(rendererVolume(output.filter(0)), LONG(-798));
        QCOMPARE(rendererVolume(output.filter(1)), LONG(-10000));
    }

    void volumeSplit_data()
    {
        QTest::addColumn<qreal>("volume");
        QTest::addColumn<int>("graphIndex");
        QTest::addColumn<qreal>("progress");
        QTest::addColumn<int>("expected0");
        QTest::addColumn<int>("expected1");
        // Outside a crossfade the current graph has it all.
        QTest::newRow("1.0") << 1.0 << 0 << 1.0 << 0 << -10000;
        QTest::newRow("0.9") << 0.9 << 0 << 1.0 << -121 << -10000;
        QTest::newRow("0.5") << 0.5 << 0 << 1.0 << -798 << -10000;
        QTest::newRow("0.25") << 0.25 << 0 << 1.0 << -1596 << -10000;
        QTest::newRow("0.1") << 0.1 << 0 << 1.0 << -2650 << -10000;
        QTest::newRow("0.01") << 0.01 << 0 << 1.0 << -5301 << -10000;
        QTest::newRow("0.001") << 0.001 << 0 << 1.0 << -7952 << -10000;
        QTest::newRow("0.0002") << 0.0002 << 0 << 1.0 << -9805 << -10000;
        QTest::newRow("0.0001 is silent") << 0.0001 << 0 << 1.0 << -10000 << -10000;
        QTest::newRow("0 is silent") << 0.0 << 0 << 1.0 << -10000 << -10000;
        // The renderer cannot amplify, and a negative factor is silence.
        QTest::newRow("1.5 is full") << 1.5 << 0 << 1.0 << 0 << -10000;
        QTest::newRow("-0.5 is silent") << -0.5 << 0 << 1.0 << -10000 << -10000;
        // During a crossfade the current graph gets the progress as its share.
        QTest::newRow("crossfade 0.25") << 1.0 << 0 << 0.25 << -1596 << -331;
        QTest::newRow("crossfade 0.25 to graph 1") << 1.0 << 1 << 0.25 << -331 << -1596;
        QTest::newRow("crossfade half at 0.5") << 0.5 << 1 << 0.5 << -1596 << -1596;
        QTest::newRow("crossfade start") << 1.0 << 1 << 0.0 << 0 << -10000;
        QTest::newRow("crossfade end") << 1.0 << 1 << 1.0 << -10000 << 0;
    }
    void volumeSplit()
    {
        QFETCH(qreal, volume);
        QFETCH(int, graphIndex);
        QFETCH(qreal, progress);
        QFETCH(int, expected0);
        QFETCH(int, expected1);
        AudioOutput output(&m_backend, nullptr);
        QVERIFY(output.setOutputDevice(m_testSink));
        output.setVolume(volume);
        output.applyCrossfade(graphIndex, progress);
        QCOMPARE(rendererVolume(output.filter(0)), LONG(expected0));
        QCOMPARE(rendererVolume(output.filter(1)), LONG(expected1));

        // The split holds for a volume set afterwards as well.
        output.setVolume(0.0);
        output.setVolume(volume);
        QCOMPARE(rendererVolume(output.filter(0)), LONG(expected0));
        QCOMPARE(rendererVolume(output.filter(1)), LONG(expected1));
    }

    void volumeChangedOnlyOnChange()
    {
        AudioOutput output(&m_backend, nullptr);
        QVERIFY(output.setOutputDevice(m_testSink));
        QSignalSpy changed(&output, &AudioOutput::volumeChanged);
        output.setVolume(0.25);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.takeFirst().value(0).toReal(), 0.25);

        // The same value again sets the renderers again but tells nobody.
        const ComPointer<IBasicAudio> audio(output.filter(0));
        QCOMPARE(audio->put_Volume(-5000), S_OK);
        output.setVolume(0.25);
        QCOMPARE(rendererVolume(output.filter(0)), LONG(-1596));
        QCOMPARE(changed.count(), 0);

        // A crossfade step re-applies the stored volume without a signal.
        output.applyCrossfade(0, 0.5);
        QCOMPARE(rendererVolume(output.filter(0)), LONG(-2394));
        output.setOutputDevice(m_testSink);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(output.volume(), 0.25);
    }

    // What the sink's monitor hears at a volume, against the file's own
    // level.
    void volumeIsHeard_data()
    {
        QTest::addColumn<qreal>("volume");
        QTest::addColumn<double>("expectedDb");
        QTest::newRow("1.0") << 1.0 << 0.0;
        QTest::newRow("0.5") << 0.5 << -7.98;
        QTest::newRow("0.1") << 0.1 << -26.50;
    }
    void volumeIsHeard()
    {
        QFETCH(qreal, volume);
        QFETCH(double, expectedDb);
        AudioOutput output(&m_backend, nullptr);
        QVERIFY(output.setOutputDevice(m_testSink));
        output.setVolume(volume);
        const Graph graph = renderThrough(output);
        QVERIFY(graph);
        // The graph plays through the output's renderer and no other.
        QCOMPARE(renderersOf(graph), QList<Filter>{output.filter(0)});
        QVERIFY(inputConnected(output.filter(0)));

        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        QVERIFY(playToEnd(graph));
        recorder.stop();
        ComPointer<IMediaControl>(graph)->Stop();

        const double db = decibels(audiotest::steadyLevel(recorder.samples(), 2, recorder.rate()));
        qDebug("volume %.2f: %.2f dB (expected %.2f)", volume, db, expectedDb);
        QVERIFY2(std::fabs(db - expectedDb) < 0.5, qPrintable(QStringLiteral("%1 dB").arg(db)));
    }

    // While a graph plays (or is paused) through the output, a new device
    // takes over: the renderer is replaced in the graph, connected where
    // the old one was, and the graph goes on in the state it had.
    void deviceSwitchInGraph_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("playing") << int(State_Running);
        QTest::newRow("paused") << int(State_Paused);
    }
    void deviceSwitchInGraph()
    {
        QFETCH(int, state);
        QVERIFY(loadSecondSink());
        const int second = deviceIndex(QString::fromLatin1(kSecondSinkName));
        QVERIFY(second >= 0);

        AudioOutput output(&m_backend, nullptr);
        QVERIFY(output.setOutputDevice(m_testSink));
        output.setVolume(1.0);
        const Graph graph = renderThrough(output);
        QVERIFY(graph);
        const Filter old = output.filter(0);
        const ComPointer<IMediaControl> control(graph);

        audiotest::MonitorRecorder first, other;
        QVERIFY2(first.start(), qPrintable(first.errorString()));
        QVERIFY2(other.start({}, QByteArray(QByteArray(kSecondSink) + ".monitor").constData()), qPrintable(other.errorString()));
        QVERIFY(SUCCEEDED(control->Run()));
        QTest::qWait(700);
        if (state == State_Paused) {
            QVERIFY(SUCCEEDED(control->Pause()));
            QCOMPARE(graphState(graph), State_Paused);
        }

        QVERIFY(output.setOutputDevice(second));
        QCOMPARE(output.outputDevice(), second);
        QCOMPARE(graphState(graph), FILTER_STATE(state));
        QVERIFY(output.filter(0) != old);
        QCOMPARE(renderersOf(graph), QList<Filter>{output.filter(0)});
        QVERIFY(inputConnected(output.filter(0)));
        QVERIFY(!inputConnected(old));
        QCOMPARE(rendererVolume(output.filter(0)), LONG(0));

        if (state == State_Paused)
            QVERIFY(SUCCEEDED(control->Run()));
        const ComPointer<IMediaEventEx> events(graph);
        LONG code = 0;
        QCOMPARE(events->WaitForCompletion(10000, &code), S_OK);
        QTest::qWait(150);
        first.stop();
        other.stop();
        control->Stop();

        // The first sink heard the start only, the second the rest, at
        // full level.
        const double before = soundSeconds(first.samples(), first.rate());
        const double after = soundSeconds(other.samples(), other.rate());
        qDebug("%.2f s on the first sink, %.2f s on the second", before, after);
        if (state == State_Running) {
            // A figure, not a check: how long nothing was heard at the switch.
            const double gap = std::chrono::duration<double, std::milli>(
                                   arrivalOf(other, firstLoud(other.samples())) - arrivalOf(first, lastLoud(first.samples())))
                                   .count();
            qDebug("silence at the switch: about %.0f ms", gap);
        }
        QVERIFY2(before > 0.3 && before < 1.3, qPrintable(QString::number(before)));
        QVERIFY2(after > 0.5, qPrintable(QString::number(after)));
        const double db = decibels(audiotest::steadyLevel(other.samples(), 2, other.rate()));
        QVERIFY2(std::fabs(db) < 0.5, qPrintable(QStringLiteral("%1 dB").arg(db)));
    }

    // A renderer that is in a graph without a connection is replaced
    // there too, instead of leaving a stray renderer behind.
    void unconnectedRendererIsReplaced()
    {
        AudioOutput output(&m_backend, nullptr);
        QVERIFY(output.setOutputDevice(m_testSink));
        const Graph graph = newGraph();
        QVERIFY(SUCCEEDED(graph->AddFilter(output.filter(0).data(), nullptr)));
        const Filter old = output.filter(0);

        QVERIFY(output.setOutputDevice(m_testSink));
        QVERIFY(output.filter(0) != old);
        QCOMPARE(renderersOf(graph), QList<Filter>{output.filter(0)});
        QVERIFY(!inputConnected(output.filter(0)));
        QCOMPARE(graphState(graph), State_Stopped);
    }

    // A sink that went away after it was listed, chosen while a graph
    // plays: the graph cannot go on, and the caller is told so.
    void vanishedDevice()
    {
        QVERIFY(loadSecondSink());
        const int vanished = deviceIndex(QString::fromLatin1(kSecondSinkName));
        QVERIFY(vanished >= 0);
        QVERIFY(pactl({QStringLiteral("unload-module"), m_secondModule}));
        m_secondModule.clear();

        AudioOutput output(&m_backend, nullptr);
        QVERIFY(output.setOutputDevice(m_testSink));
        output.setVolume(1.0);
        const Graph graph = renderThrough(output);
        QVERIFY(graph);
        const ComPointer<IMediaControl> control(graph);
        QVERIFY(SUCCEEDED(control->Run()));
        QVERIFY(!output.setOutputDevice(vanished));
        QCOMPARE(output.outputDevice(), vanished);
        QCOMPARE(graphState(graph), State_Stopped);

        // Another device brings the graph back to life.
        QVERIFY(output.setOutputDevice(m_testSink));
        QVERIFY(inputConnected(output.filter(0)));
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        QVERIFY(playToEnd(graph));
        recorder.stop();
        control->Stop();
        QVERIFY(audiotest::steadyLevel(recorder.samples(), 2, recorder.rate()) > kMediaLevel / 2);
    }

    void indexOutsideTheTable()
    {
#ifdef QT_NO_DEBUG
        AudioOutput output(&m_backend, nullptr);
        QVERIFY(output.setOutputDevice(m_testSink));
        const int unknown = m_backend.objectDescriptionIndexes(AudioOutputDeviceType).size() + 100;
        QVERIFY(!output.setOutputDevice(unknown));
        QCOMPARE(output.outputDevice(), unknown);
        QVERIFY(!output.filter(0));
        QVERIFY(!output.filter(1));
#else
        QSKIP("a debug build asserts on an index outside the table");
#endif
    }

    void noDevice_data()
    {
        QTest::addColumn<bool>("inGraph");
        QTest::addColumn<bool>("playing");
        QTest::newRow("renderers alone") << false << false;
        QTest::newRow("stopped graph") << true << false;
        QTest::newRow("playing graph") << true << true;
    }
    void noDevice()
    {
        QFETCH(bool, inGraph);
        QFETCH(bool, playing);
        AudioOutput output(&m_backend, nullptr);
        QVERIFY(output.setOutputDevice(m_testSink));
        output.setVolume(1.0);
        Graph graph;
        if (inGraph) {
            graph = renderThrough(output);
            QVERIFY(graph);
            if (playing)
                QVERIFY(SUCCEEDED(ComPointer<IMediaControl>(graph)->Run()));
        }
        QSignalSpy changed(&output, &AudioOutput::volumeChanged);

        QVERIFY(output.setOutputDevice(-1));
        QCOMPARE(output.outputDevice(), -1);
        QVERIFY(!output.filter(0));
        QVERIFY(!output.filter(1));
        QCOMPARE(changed.count(), 0);
        if (graph) {
            QVERIFY(renderersOf(graph).isEmpty());
            QCOMPARE(graphState(graph), State_Stopped);
        }

        // A device afterwards brings renderers back at the stored volume.
        QVERIFY(output.setOutputDevice(m_testSink));
        QCOMPARE(rendererVolume(output.filter(0)), LONG(0));
        QCOMPARE(rendererVolume(output.filter(1)), LONG(-10000));
    }
};

QTEST_GUILESS_MAIN(TestAudioOutput)
#include "tst_audiooutput.moc"
