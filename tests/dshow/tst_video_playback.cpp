// The video renderer at the end of a real chain: RenderFile on generated
// media (FFmpeg demultiplexer and decoder) picks it as the video renderer;
// the paused picture, a paused seek to the white flash frame, and playing
// to the end on the graph clock; without it, the chain still ends at a
// renderer.
#include <windows.h>
#include <dshow.h>
#include <evcode.h>
#include <vmr9.h>

#include <QGuiApplication>
#include <QImage>
#include <QtTest>

#include <cstring>
#include <string>

#include "graphtest.h"
#include "vmrtest.h"
#include "mediafilters/mediafilters.h"
#include "testmedia.h"

namespace {

std::u16string wide(const QString &s)
{
    return s.toStdU16String();
}

// The share of pixels that are nearly white.
double whiteShare(const QImage &img)
{
    if (img.isNull())
        return 0;
    int white = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            white += qRed(p) > 230 && qGreen(p) > 230 && qBlue(p) > 230;
        }
    return double(white) / (img.width() * img.height());
}

} // namespace

class tst_VideoPlayback : public QObject
{
    Q_OBJECT

private slots:
    void playsGeneratedMedia_data();
    void playsGeneratedMedia();
    void withoutVideoRenderer();
};

void tst_VideoPlayback::playsGeneratedMedia_data()
{
    QTest::addColumn<TestMedia::Kind>("kind");
    QTest::newRow("mp4-h264") << TestMedia::Mp4H264Aac;
    QTest::newRow("webm-vp8") << TestMedia::WebmVp8Vorbis;
}

void tst_VideoPlayback::playsGeneratedMedia()
{
    QFETCH(TestMedia::Kind, kind);
    const QString path = TestMedia::path(kind);
    QVERIFY2(!path.isEmpty(), "the ffmpeg program could not make the test media");

    IGraphBuilder *graph = nullptr;
    QCOMPARE(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void **>(&graph)),
             S_OK);
    QCOMPARE(graph->RenderFile(wide(path).c_str(), nullptr), S_OK);

    IBaseFilter *vmr = graphtest::findFilter(graph, CLSID_VideoMixingRenderer9);
    QVERIFY2(vmr, "Render did not end the video chain at the video renderer");
    IVMRWindowlessControl9 *control = query<IVMRWindowlessControl9>(vmr, IID_IVMRWindowlessControl9);
    LONG w = 0, h = 0;
    QCOMPARE(control->GetNativeVideoSize(&w, &h, nullptr, nullptr), S_OK);
    QCOMPARE(QSize(w, h), QSize(TestMedia::kVideoWidth, TestMedia::kVideoHeight));

    IMediaControl *media = query<IMediaControl>(graph, IID_IMediaControl);
    IMediaSeeking *seeking = query<IMediaSeeking>(graph, IID_IMediaSeeking);
    IMediaEvent *events = query<IMediaEvent>(graph, IID_IMediaEvent);
    OAFilterState state;
    media->Pause();
    QCOMPARE(media->GetState(10000, &state), S_OK);
    // Paused on the first frame: the test pattern, not the flash.
    QImage first = currentImage(control);
    QCOMPARE(first.size(), QSize(w, h));
    QVERIFY(whiteShare(first) < 0.5);

    // A seek while paused shows the frame at the target: the flash. The
    // target is the middle of the flash frame, as containers may shift the
    // stream by a few milliseconds.
    LONGLONG target = (LONGLONG(TestMedia::kFlashFrame) * 2 + 1) * 10000000 / (2 * TestMedia::kFrameRate);
    QCOMPARE(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    QCOMPARE(media->GetState(10000, &state), S_OK);
    QTRY_VERIFY2_WITH_TIMEOUT(whiteShare(currentImage(control)) > 0.95,
                              qPrintable(QString::number(whiteShare(currentImage(control)))), 5000);

    // Play the second half on the clock; the last frame is the pattern again.
    QCOMPARE(media->Run(), S_OK);
    LONG code = 0, completion = 0;
    LONG_PTR p1, p2;
    QElapsedTimer waited;
    waited.start();
    while (completion != EC_COMPLETE && waited.elapsed() < 20000) {
        if (events->GetEvent(&code, &p1, &p2, 100) == S_OK) {
            if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT)
                completion = code;
            events->FreeEventParams(code, p1, p2);
        }
    }
    QCOMPARE(completion, LONG(EC_COMPLETE));
    QVERIFY(whiteShare(currentImage(control)) < 0.5);

    media->Stop();
    events->Release();
    seeking->Release();
    media->Release();
    control->Release();
    graph->Release();
    QCOMPARE(vmr->Release(), 0u);
}

// A system without the video renderer: Render still decodes the pictures,
// up to a renderer that discards them, so that a player can put its own
// renderer behind the decoder; the graph plays to its end.
void tst_VideoPlayback::withoutVideoRenderer()
{
    qputenv("KELVOX_DSHOW_NO_VMR9", "1");
    const auto restore = qScopeGuard([] { qunsetenv("KELVOX_DSHOW_NO_VMR9"); });
    IGraphBuilder *graph = nullptr;
    QCOMPARE(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void **>(&graph)),
             S_OK);
    const auto release = qScopeGuard([graph] { graph->Release(); });
    QCOMPARE(graph->RenderFile(wide(TestMedia::path(TestMedia::Mp4H264Aac)).c_str(), nullptr), S_OK);

    // The silent renderer sits behind the video decoder.
    IBaseFilter *vmr = graphtest::findFilter(graph, CLSID_VideoMixingRenderer9);
    if (vmr)
        vmr->Release();
    QVERIFY(!vmr);
    IBaseFilter *decoder = graphtest::findFilter(graph, CLSID_KxdsVideoDecoder);
    IBaseFilter *silent = graphtest::findFilter(graph, CLSID_KxdsSilentVideoRenderer);
    QVERIFY(decoder && silent);
    IPin *in = nullptr;
    IEnumPins *pins = nullptr;
    silent->EnumPins(&pins);
    QCOMPARE(pins->Next(1, &in, nullptr), S_OK);
    pins->Release();
    IPin *peer = nullptr;
    QCOMPARE(in->ConnectedTo(&peer), S_OK);
    PIN_INFO info{};
    QCOMPARE(peer->QueryPinInfo(&info), S_OK);
    QCOMPARE(info.pFilter, decoder);
    info.pFilter->Release();
    peer->Release();
    in->Release();
    decoder->Release();
    silent->Release();

    IMediaControl *media = query<IMediaControl>(graph, IID_IMediaControl);
    IMediaEvent *events = query<IMediaEvent>(graph, IID_IMediaEvent);
    QCOMPARE(SUCCEEDED(media->Run()), true);
    LONG code = 0;
    QCOMPARE(events->WaitForCompletion(20000, &code), S_OK);
    QCOMPARE(code, LONG(EC_COMPLETE));
    media->Stop();
    events->Release();
    media->Release();
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    tst_VideoPlayback test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_video_playback.moc"
