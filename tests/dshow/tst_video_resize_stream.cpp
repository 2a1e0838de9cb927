// A real stream that changes its picture size while it plays (two H.264
// segments of different sizes joined into one MPEG-TS, as a broadcast
// switching resolution gives): RenderFile through the demultiplexer, the
// video decoder and the video renderer; after the switch the renderer has
// the new native size, was told so with EC_VIDEO_SIZE_CHANGED, and its
// picture is the new frame unscaled (a square stays square). A renderer
// that refuses the new size keeps getting pictures of the first one.
#include <windows.h>
#include <dshow.h>
#include <evcode.h>
#include <vmr9.h>

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <string>

#include "filters/base/renderer.h"
#include "filters/mediatype.h"
#include "graphtest.h"
#include "vmrtest.h"
#include "testmedia.h"

namespace {

// Length of the white run from the left edge along row y (or, with
// `column`, from the top along column y).
int whiteRun(const QImage &img, int at, bool column)
{
    const int n = column ? img.height() : img.width();
    int run = 0;
    for (; run < n; ++run) {
        const QRgb p = column ? img.pixel(at, run) : img.pixel(run, at);
        if (qGray(p) < 160)
            break;
    }
    return run;
}

// {7a1c2e40-5d3b-4f61-9e8a-0c4b6d2f8e13}
const GUID CLSID_SizeSink = {0x7a1c2e40, 0x5d3b, 0x4f61, {0x9e, 0x8a, 0x0c, 0x4b, 0x6d, 0x2f, 0x8e, 0x13}};
const kxds::FilterDescription kSizeSink = {
    u"Size Sink", CLSID_SizeSink, MERIT_DO_NOT_USE, true, {{u"In", PINDIR_INPUT, {}}},
};

bool frameSize(const AM_MEDIA_TYPE &mt, QSize *size)
{
    if (mt.formattype != FORMAT_VideoInfo || mt.cbFormat < sizeof(VIDEOINFOHEADER) || !mt.pbFormat)
        return false;
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt.pbFormat, sizeof vih);
    *size = QSize(vih.bmiHeader.biWidth, std::abs(vih.bmiHeader.biHeight));
    return true;
}

// A YV12 renderer that records the size of every sample (its connection
// type, changed by a type on a sample) and, unless it takes changes,
// accepts only the size it was connected with.
class SizeSink : public kxds::RendererFilter
{
public:
    explicit SizeSink(bool takesChanges)
        : RendererFilter(kSizeSink)
        , m_takesChanges(takesChanges)
    {
    }
    HRESULT checkMediaType(kxds::BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        QSize size;
        if (mt->majortype != MEDIATYPE_Video || mt->subtype != MEDIASUBTYPE_YV12 || !frameSize(*mt, &size))
            return VFW_E_TYPE_NOT_ACCEPTED;
        std::lock_guard<std::mutex> lock(m_sizesLock);
        if (!m_takesChanges && m_connected.isValid() && size != m_connected)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    void pinConnected(kxds::BasePin *pin) override
    {
        QSize size;
        frameSize(pin->connectionType().get(), &size);
        std::lock_guard<std::mutex> lock(m_sizesLock);
        m_connected = m_current = size;
    }
    // The size of each sample, and whether its bytes were a whole frame of
    // that size.
    QList<QPair<QSize, bool>> sizes() const
    {
        std::lock_guard<std::mutex> lock(m_sizesLock);
        return m_sizes;
    }

protected:
    HRESULT render(IMediaSample *sample) override
    {
        AM_MEDIA_TYPE *changed = nullptr;
        std::lock_guard<std::mutex> lock(m_sizesLock);
        if (sample->GetMediaType(&changed) == S_OK && changed) {
            frameSize(*changed, &m_current);
            kxds::deleteMediaType(changed);
        }
        const LONG whole = m_current.width() * m_current.height() * 3 / 2;
        m_sizes.append({m_current, sample->GetActualDataLength() == whole && sample->GetSize() >= whole});
        return S_OK;
    }

private:
    const bool m_takesChanges;
    mutable std::mutex m_sizesLock;
    // guarded by m_sizesLock:
    QSize m_connected, m_current;
    QList<QPair<QSize, bool>> m_sizes;
};

bool makeJoined(const QTemporaryDir &dir, const QString &tag, QSize first, QSize second, int square, QString *joined)
{
    *joined = dir.filePath(tag + ".ts");
    return TestMedia::makeSizeChangingStream(*joined, {first, 40, 1}, {second, square, 1});
}

} // namespace

class tst_VideoResizeStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void followsNewSize_data();
    void followsNewSize();
    void samplesCarryTheSize_data();
    void samplesCarryTheSize();

private:
    QTemporaryDir m_dir;
};

void tst_VideoResizeStream::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void tst_VideoResizeStream::followsNewSize_data()
{
    QTest::addColumn<QSize>("first");
    QTest::addColumn<QSize>("second");
    QTest::addColumn<int>("square");
    // Larger than the first size's buffers hold: they are re-set mid-stream.
    QTest::newRow("320x240-to-640x360") << QSize(320, 240) << QSize(640, 360) << 200;
    // Smaller: the buffers already fit.
    QTest::newRow("640x360-to-240x320") << QSize(640, 360) << QSize(240, 320) << 120;
}

void tst_VideoResizeStream::followsNewSize()
{
    QFETCH(QSize, first);
    QFETCH(QSize, second);
    QFETCH(int, square);
    QString joined;
    QVERIFY(makeJoined(m_dir, QString::fromLatin1(QTest::currentDataTag()), first, second, square, &joined));

    IGraphBuilder *graph = nullptr;
    QCOMPARE(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void **>(&graph)),
             S_OK);
    const auto releaseGraph = qScopeGuard([graph] { graph->Release(); });
    QCOMPARE(graph->RenderFile(joined.toStdU16String().c_str(), nullptr), S_OK);
    IBaseFilter *vmr = graphtest::findFilter(graph, CLSID_VideoMixingRenderer9);
    QVERIFY2(vmr, "the video chain does not end at the video renderer");
    const auto releaseVmr = qScopeGuard([vmr] { vmr->Release(); });
    IVMRWindowlessControl9 *control = query<IVMRWindowlessControl9>(vmr, IID_IVMRWindowlessControl9);
    const auto releaseControl = qScopeGuard([control] { control->Release(); });
    LONG w = 0, h = 0;
    QCOMPARE(control->GetNativeVideoSize(&w, &h, nullptr, nullptr), S_OK);
    QCOMPARE(QSize(w, h), first);

    // As fast as the filters go: the test is about sizes, not timing.
    IMediaFilter *mediaFilter = query<IMediaFilter>(graph, IID_IMediaFilter);
    QCOMPARE(mediaFilter->SetSyncSource(nullptr), S_OK);
    mediaFilter->Release();
    IMediaControl *media = query<IMediaControl>(graph, IID_IMediaControl);
    IMediaEvent *events = query<IMediaEvent>(graph, IID_IMediaEvent);
    const auto releaseRest = qScopeGuard([media, events] {
        media->Stop();
        events->Release();
        media->Release();
    });
    QVERIFY(SUCCEEDED(media->Run()));
    QList<QSize> reported;
    LONG completion = 0;
    QElapsedTimer waited;
    waited.start();
    while (completion == 0 && waited.elapsed() < 20000) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (events->GetEvent(&code, &p1, &p2, 100) != S_OK)
            continue;
        if (code == EC_VIDEO_SIZE_CHANGED)
            reported.append(QSize(LOWORD(p1), HIWORD(p1)));
        if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT)
            completion = code;
        events->FreeEventParams(code, p1, p2);
    }
    QCOMPARE(completion, LONG(EC_COMPLETE));

    QVERIFY2(reported.contains(second), qPrintable(QString("size events: %1").arg(reported.size())));
    QCOMPARE(control->GetNativeVideoSize(&w, &h, nullptr, nullptr), S_OK);
    QCOMPARE(QSize(w, h), second);
    // The last picture is the second segment's at its own size: the square
    // has its side in both directions (scaled to the first size, it would
    // not be square).
    const QImage last = currentImage(control);
    QCOMPARE(last.size(), second);
    const int across = whiteRun(last, square / 2, false);
    const int down = whiteRun(last, square / 2, true);
    QVERIFY2(qAbs(across - square) <= 4 && qAbs(down - square) <= 4,
             qPrintable(QString("square %1 x %2, made %3").arg(across).arg(down).arg(square)));
}

void tst_VideoResizeStream::samplesCarryTheSize_data()
{
    QTest::addColumn<bool>("takesChanges");
    QTest::newRow("accepted") << true;
    QTest::newRow("refused") << false;
}

// Every sample is a whole frame of the size its renderer was told: the new
// size from the first sample of the second segment on when the renderer
// accepts it, the first size throughout when it refuses it.
void tst_VideoResizeStream::samplesCarryTheSize()
{
    QFETCH(bool, takesChanges);
    QString joined;
    QVERIFY(makeJoined(m_dir, "sink", QSize(320, 240), QSize(640, 360), 200, &joined));
    IGraphBuilder *graph = nullptr;
    QCOMPARE(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void **>(&graph)),
             S_OK);
    const auto releaseGraph = qScopeGuard([graph] { graph->Release(); });
    auto *sink = new SizeSink(takesChanges);
    const auto releaseSink = qScopeGuard([sink] { sink->Release(); });
    QCOMPARE(graph->AddFilter(sink, u"sink"), S_OK);
    QCOMPARE(graph->RenderFile(joined.toStdU16String().c_str(), nullptr), S_OK);
    IMediaFilter *mediaFilter = query<IMediaFilter>(graph, IID_IMediaFilter);
    QCOMPARE(mediaFilter->SetSyncSource(nullptr), S_OK);
    mediaFilter->Release();
    IMediaControl *media = query<IMediaControl>(graph, IID_IMediaControl);
    IMediaEvent *events = query<IMediaEvent>(graph, IID_IMediaEvent);
    const auto releaseRest = qScopeGuard([media, events] {
        media->Stop();
        events->Release();
        media->Release();
    });
    QVERIFY(SUCCEEDED(media->Run()));
    LONG code = 0;
    QCOMPARE(events->WaitForCompletion(20000, &code), S_OK);
    QCOMPARE(code, LONG(EC_COMPLETE));

    const QList<QPair<QSize, bool>> sizes = sink->sizes();
    QCOMPARE(sizes.size(), 50);
    const QSize after = takesChanges ? QSize(640, 360) : QSize(320, 240);
    for (int i = 0; i < sizes.size(); ++i) {
        const QSize expected = i < 25 ? QSize(320, 240) : after;
        QVERIFY2(sizes[i].first == expected && sizes[i].second,
                 qPrintable(QString("sample %1: %2x%3, whole %4")
                                    .arg(i).arg(sizes[i].first.width()).arg(sizes[i].first.height())
                                    .arg(sizes[i].second)));
    }
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    tst_VideoResizeStream t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_video_resize_stream.moc"
