// The audio renderer on a machine without sound: the category offers the
// null device alone, which plays and completes on its own clock, while the
// default renderer fails its pause with a text a user understands.
#include "tst_audiorenderer_pcmsource.cpp"

#include "audiorenderer/audiorenderer.h"
#include "filters/base/comref.h"

#include <windows.h>
#include <dshow.h>

#include <QtTest/QtTest>

using namespace kxds;

class tst_AudioRendererNull : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheNullDevice()
    {
        Ref<ICreateDevEnum> devEnum;
        QCOMPARE(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void **>(devEnum.out())),
                 S_OK);
        Ref<IEnumMoniker> e;
        QCOMPARE(devEnum->CreateClassEnumerator(CLSID_AudioRendererCategory, e.out(), 0), S_OK);
        std::vector<Ref<IMoniker>> monikers;
        Ref<IMoniker> m;
        while (e->Next(1, m.out(), nullptr) == S_OK)
            monikers.push_back(m);
        QCOMPARE(monikers.size(), size_t(1));
        LPOLESTR name = nullptr;
        QCOMPARE(monikers[0]->GetDisplayName(nullptr, nullptr, &name), S_OK);
        QVERIFY(QString::fromUtf16(name).endsWith(QLatin1String("\\Null audio device")));
        CoTaskMemFree(name);
    }

    // Plays a second of sound through a graph: the clock is the renderer's
    // and follows the nominal rate, and EC_COMPLETE comes after the sound.
    void nullDevicePlays()
    {
        Ref<IGraphBuilder> graph;
        QCOMPARE(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void **>(graph.out())),
                 S_OK);
        kxtest::PcmSignal s;
        s.frames = 44100;
        auto *source = new kxtest::PcmSource(s);
        Ref<IBaseFilter> src = Ref<IBaseFilter>::adopt(source);
        Ref<IBaseFilter> renderer;
        QCOMPARE(createAudioRenderer(audio::nullSoundDevice(), renderer.out()), S_OK);
        QCOMPARE(graph->AddFilter(src.get(), u"source"), S_OK);
        QCOMPARE(graph->AddFilter(renderer.get(), u"audio"), S_OK);
        QCOMPARE(graph->Render(source->output()), S_OK);
        Ref<IMediaControl> control = graph.query<IMediaControl>(IID_IMediaControl);
        Ref<IMediaEventEx> events = graph.query<IMediaEventEx>(IID_IMediaEventEx);
        QElapsedTimer t;
        t.start();
        QVERIFY(SUCCEEDED(control->Run()));
        LONG code = 0;
        QCOMPARE(events->WaitForCompletion(10000, &code), S_OK);
        QCOMPARE(code, LONG(EC_COMPLETE));
        // The last sample enters the mix about one device buffer before
        // it is heard.
        QVERIFY2(t.elapsed() > 850, qPrintable(QString::number(t.elapsed())));
        Ref<IMediaFilter> mf = graph.query<IMediaFilter>(IID_IMediaFilter);
        Ref<IReferenceClock> clock;
        QCOMPARE(mf->GetSyncSource(clock.out()), S_OK);
        QVERIFY(sameObject(clock.get(), renderer.get()));
        QCOMPARE(control->Stop(), S_OK);
    }

    void defaultRendererFails()
    {
        Ref<IGraphBuilder> graph;
        QCOMPARE(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void **>(graph.out())),
                 S_OK);
        kxtest::PcmSignal s;
        auto *source = new kxtest::PcmSource(s);
        Ref<IBaseFilter> src = Ref<IBaseFilter>::adopt(source);
        QCOMPARE(graph->AddFilter(src.get(), u"source"), S_OK);
        // Render picks the default audio renderer.
        QCOMPARE(graph->Render(source->output()), S_OK);
        Ref<IMediaControl> control = graph.query<IMediaControl>(IID_IMediaControl);
        const HRESULT hr = control->Pause();
        QCOMPARE(hr, KXDS_E_AUDIO_NO_SERVER);
        WCHAR buffer[256] = {};
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, DWORD(hr), 0, buffer, 256, nullptr);
        QVERIFY2(QString::fromUtf16(buffer, int(n)).contains(QLatin1String("No audio device")),
                 qPrintable(QString::fromUtf16(buffer, int(n))));
    }
};

QTEST_GUILESS_MAIN(tst_AudioRendererNull)
#include "tst_audiorenderer_null.moc"
