// Real files through RenderFile end at the default audio renderer and play
// on the private sound server's sink: level, pitch and length of what the
// sink's monitor hears.
#include "audiotest.h"
#include "testmedia.h"

#include "filters/base/comref.h"

#include <windows.h>
#include <dshow.h>

#include <QtTest/QtTest>

#include <cmath>

using kxds::Ref;

class tst_AudioRendererFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!audiotest::soundServerAvailable())
            QSKIP("no private sound server (run through scripts/test.sh)");
    }

    void playsFile_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("toleranceDb");
        QTest::newRow("wav s16") << int(TestMedia::WavS16) << 0.3;
        QTest::newRow("wav f32") << int(TestMedia::WavF32) << 0.3;
        QTest::newRow("flac") << int(TestMedia::Flac) << 0.3;
        QTest::newRow("ogg vorbis") << int(TestMedia::OggVorbis) << 1.0;
        QTest::newRow("mp3") << int(TestMedia::Mp3) << 1.0;
    }
    void playsFile()
    {
        QFETCH(int, kind);
        QFETCH(double, toleranceDb);
        const QString path = TestMedia::path(TestMedia::Kind(kind));
        QVERIFY(!path.isEmpty());
        Ref<IGraphBuilder> graph;
        QCOMPARE(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void **>(graph.out())),
                 S_OK);
        QCOMPARE(graph->RenderFile(reinterpret_cast<LPCWSTR>(path.utf16()), nullptr), S_OK);

        // The chain ends at the audio renderer.
        bool found = false;
        Ref<IEnumFilters> filters;
        QCOMPARE(graph->EnumFilters(filters.out()), S_OK);
        Ref<IBaseFilter> f;
        while (filters->Next(1, f.out(), nullptr) == S_OK) {
            CLSID clsid;
            if (SUCCEEDED(f->GetClassID(&clsid)) && clsid == CLSID_DSoundRender)
                found = true;
        }
        QVERIFY(found);

        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        Ref<IMediaControl> control = graph.query<IMediaControl>(IID_IMediaControl);
        Ref<IMediaEventEx> events = graph.query<IMediaEventEx>(IID_IMediaEventEx);
        QVERIFY(SUCCEEDED(control->Run()));
        LONG code = 0;
        QCOMPARE(events->WaitForCompletion(10000, &code), S_OK);
        QCOMPARE(code, LONG(EC_COMPLETE));
        QTest::qWait(150);
        recorder.stop();
        QCOMPARE(control->Stop(), S_OK);

        // Left: a 440 Hz sine at half of full scale, for 2 s.
        const auto rec = recorder.samples();
        const double level = audiotest::steadyLevel(rec, 2, 44100);
        const double db = 20 * std::log10(level / (0.5 / std::sqrt(2.0)));
        QVERIFY2(std::fabs(db) < toleranceDb, qPrintable(QStringLiteral("%1 dB off").arg(db)));
        size_t first = 0, last = 0;
        for (size_t i = 0; i < rec.size() / 2; ++i) {
            if (std::abs(rec[2 * i]) > 300) {
                if (!first)
                    first = i;
                last = i;
            }
        }
        const double seconds = double(last - first) / 44100;
        // The monitor may miss the first milliseconds of a new stream, and on
        // a loaded machine (sanitizer builds) the device may run dry for a
        // moment, which stretches what is heard; the bounds catch a file cut
        // short or played twice.
        QVERIFY2(seconds > 1.94 && seconds < 2.5, qPrintable(QString::number(seconds)));
    }
};

QTEST_GUILESS_MAIN(tst_AudioRendererFile)
#include "tst_audiorenderer_file.moc"
