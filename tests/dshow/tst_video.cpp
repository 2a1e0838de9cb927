// The video renderer (CLSID_VideoMixingRenderer9) through its COM
// interfaces: known frames in each layout drawn by RepaintVideo into a
// real widget's painter, the colour controls, native size and aspect,
// presentation on the graph's system clock, the graph's default video
// renderer, the disabling setting and reference counts.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>
#include <evcode.h>
#include <vfwmsgs.h>
#include <vmr9.h>

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "graphtest.h"
#include "vmrtest.h"
#include "filters/base/source.h"
#include "filters/systemclock.h"
#include "video/videoframe.h"
#include "win32/gdi.h"

using namespace kxds;

namespace {

// Gives the test source its filter identity in kFrameSource. The tests make that filter with new,
// so the class id is not looked up through CoCreateInstance here.
DEFINE_GUID(CLSID_KxTestFrameSource, 0x6b780101, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06);

struct Rgb
{
    int r, g, b;
};

// The test pattern: four bars (white, red, green, blue) in the top half,
// mid grey below, so a flipped or shifted picture shows.
constexpr int kW = 64, kH = 32;
// Bar i covers columns 16*i to 16*i + 15, so its middle is column 16*i + 8; x = 24, for example,
// is the middle of bar 1, red. Several tests probe such columns as plain numbers, so a change of
// order or width here means changing their probes too.
const Rgb kBars[4] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
const Rgb kGrey = {128, 128, 128};

// x must lie in 0 to kW - 1: kW / 4 is 16, so x = 63 gives index 3, while x = 64 would read past
// the end of kBars. y has no such limit, because rows from 16 down are grey.
Rgb patternAt(int x, int y)
{
    return y < kH / 2 ? kBars[x / (kW / 4)] : kGrey;
}

// BT.601, limited range: what decoders hand the renderer.
void toYuv(const Rgb &c, int *y, int *u, int *v)
{
    *y = int(std::lround(16 + 0.256788 * c.r + 0.504129 * c.g + 0.097906 * c.b));
    *u = int(std::lround(128 - 0.148223 * c.r - 0.290993 * c.g + 0.439216 * c.b));
    *v = int(std::lround(128 + 0.439216 * c.r - 0.367788 * c.g - 0.071427 * c.b));
}

// The data tables carry these values as int, and the tests cast them back. RGB32 and RGB32TopDown
// share one subtype and differ in the order of their rows and in the sign of biHeight.
enum class Layout { YV12, I420, NV12, YUY2, RGB32, RGB32TopDown, RGB24 };

// A media type together with one buffer that fits it. makeFrame sets lSampleSize in the type to
// the size of bytes, and tests that need a faulty pair change one of the two afterwards.
struct Frame
{
    MediaType type;
    QByteArray bytes;
};

// A frame of solid colour `fill`, or the pattern when fill is null.
Frame makeFrame(Layout layout, const Rgb *fill = nullptr, bool info2 = false, int aspectX = 0, int aspectY = 0)
{
    auto colour = [&](int x, int y) { return fill ? *fill : patternAt(x, y); };
    QByteArray b;
    GUID sub = MEDIASUBTYPE_RGB32;
    int bits = 12;
    // Stays positive for the YUV layouts, whose rows are written top row first below. Just the RGB
    // case uses the sign to tell the two row orders apart.
    LONG height = kH;
    switch (layout) {
    case Layout::YV12:
    case Layout::I420:
    case Layout::NV12: {
        sub = layout == Layout::YV12   ? MEDIASUBTYPE_YV12
              : layout == Layout::I420 ? MEDIASUBTYPE_I420
                                       : MEDIASUBTYPE_NV12;
        // Luma takes one byte a pixel and the chroma half as much again: 64 * 32 * 3 / 2 = 3072
        // bytes.
        b.resize(kW * kH * 3 / 2);
        auto *y = reinterpret_cast<uint8_t *>(b.data());
        // The luma plane fills bytes 0 to 2047. For the planar layouts the first chroma plane
        // starts at 2048 and the second at 2560, with 512 bytes each. NV12 has one interleaved
        // chroma plane of 1024 bytes at c1 and leaves c2 unused.
        uint8_t *c1 = y + kW * kH, *c2 = c1 + kW * kH / 4;
        for (int r = 0; r < kH; ++r)
            for (int x = 0; x < kW; ++x) {
                int Y, U, V;
                toYuv(colour(x, r), &Y, &U, &V);
                y[r * kW + x] = uint8_t(Y);
                // One chroma pair serves a block of 2x2 pixels and is taken from the block's top
                // left pixel. No averaging is needed, since the pattern's edges lie at multiples
                // of 16 and so never cut through a block.
                if (r % 2 || x % 2)
                    continue;
                // Chroma planes have half the width and half the height. Pixel x = 10 in row 6
                // gives 3 * 32 + 5 = 101.
                const int ci = (r / 2) * (kW / 2) + x / 2;
                if (layout == Layout::NV12) {
                    // A row of interleaved chroma is as wide as a luma row, and x is even here, so
                    // x is already the offset of U and x + 1 that of V. Pixel x = 10 in row 6 uses
                    // bytes 202 and 203 of the plane.
                    c1[(r / 2) * kW + x] = uint8_t(U);
                    c1[(r / 2) * kW + x + 1] = uint8_t(V);
                } else if (layout == Layout::YV12) {
                    // YV12 stores the V plane before the U plane and I420 the other way round. A
                    // renderer that mixed them up would swap red and blue, which the bars show.
                    c1[ci] = uint8_t(V);
                    c2[ci] = uint8_t(U);
                } else {
                    c1[ci] = uint8_t(U);
                    c2[ci] = uint8_t(V);
                }
            }
        break;
    }
    case Layout::YUY2: {
        sub = MEDIASUBTYPE_YUY2;
        bits = 16;
        b.resize(kW * kH * 2);
        auto *p = reinterpret_cast<uint8_t *>(b.data());
        // Two neighbouring pixels share four bytes, Y0 U Y1 V. The chroma comes from the left
        // pixel, and U1 and V1 are thrown away, which loses nothing because both pixels of a pair
        // lie in the same bar.
        for (int r = 0; r < kH; ++r)
            for (int x = 0; x < kW; x += 2) {
                int Y0, U, V, Y1, U1, V1;
                toYuv(colour(x, r), &Y0, &U, &V);
                toYuv(colour(x + 1, r), &Y1, &U1, &V1);
                uint8_t *q = p + (r * kW + x) * 2;
                q[0] = uint8_t(Y0);
                q[1] = uint8_t(U);
                q[2] = uint8_t(Y1);
                q[3] = uint8_t(V);
            }
        break;
    }
    case Layout::RGB32:
    case Layout::RGB32TopDown:
    case Layout::RGB24: {
        const int bpp = layout == Layout::RGB24 ? 3 : 4;
        sub = bpp == 3 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32;
        bits = bpp * 8;
        // Rows of a DIB are rounded up to a multiple of 4 bytes. At this width nothing is added:
        // 64 * 3 = 192 and 64 * 4 = 256 are multiples already. The fill value below therefore
        // survives in the fourth byte of the RGB32 pixels, which the loop does not write.
        const int stride = (kW * bpp + 3) & ~3;
        const bool topDown = layout == Layout::RGB32TopDown;
        // A negative height marks a DIB whose first row in memory is the top one; a positive
        // height means the bottom row comes first.
        height = topDown ? -kH : kH;
        b.fill(char(0x5a), stride * kH); // padding bytes that must not show
        for (int r = 0; r < kH; ++r) {
            // For a bottom-up picture, row 0 of the pattern goes to the last row in memory, 31 *
            // stride, and row 31 to the start of the buffer.
            auto *row = reinterpret_cast<uint8_t *>(b.data()) + (topDown ? r : kH - 1 - r) * stride;
            for (int x = 0; x < kW; ++x) {
                const Rgb c = colour(x, r);
                // RGB DIBs keep their bytes in the order blue, green, red.
                row[x * bpp] = uint8_t(c.b);
                row[x * bpp + 1] = uint8_t(c.g);
                row[x * bpp + 2] = uint8_t(c.r);
            }
        }
        break;
    }
    }
    BITMAPINFOHEADER bmi{};
    bmi.biSize = sizeof bmi;
    bmi.biWidth = kW;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = WORD(bits);
    // The subtypes of the YUV layouts are built from a FOURCC, which is their Data1 field, and
    // biCompression takes the same code. RGB subtypes have no FOURCC, so they use BI_RGB and are
    // told apart by biBitCount.
    bmi.biCompression = (sub == MEDIASUBTYPE_RGB32 || sub == MEDIASUBTYPE_RGB24) ? BI_RGB : sub.Data1;
    bmi.biSizeImage = DWORD(b.size());
    Frame f;
    if (info2) {
        VIDEOINFOHEADER2 vih{};
        // In units of 100 ns this is 40 ms, the same length that fillBuffer gives each sample.
        vih.AvgTimePerFrame = 400000;
        // The aspect values reach the type just in this branch. With info2 false they are ignored,
        // and 0 by 0 stands for a format that gives no ratio.
        vih.dwPictAspectRatioX = DWORD(aspectX);
        vih.dwPictAspectRatioY = DWORD(aspectY);
        vih.bmiHeader = bmi;
        f.type = MediaType(MEDIATYPE_Video, sub, FORMAT_VideoInfo2, &vih, sizeof vih);
    } else {
        VIDEOINFOHEADER vih{};
        vih.AvgTimePerFrame = 400000;
        vih.bmiHeader = bmi;
        f.type = MediaType(MEDIATYPE_Video, sub, FORMAT_VideoInfo, &vih, sizeof vih);
    }
    f.type.ptr()->bFixedSizeSamples = TRUE;
    f.type.ptr()->lSampleSize = ULONG(b.size());
    f.bytes = b;
    return f;
}

// The pin is described as video without a fixed subtype, because the real type differs from one
// instance to the next: getMediaType offers the type given to the constructor, and checkMediaType
// compares against it.
const FilterDescription kFrameSource = {
    u"Frame Source", CLSID_KxTestFrameSource, MERIT_DO_NOT_USE, false,
    {{u"Out", PINDIR_OUTPUT, {{MEDIATYPE_Video, GUID_NULL}}}},
};

// Pushes the given frames, frame i at times[i] on the stream clock.
class FrameSource final : public SourceFilter
{
public:
    // frames and times belong together by index, so times needs at least as many entries as
    // frames. Both may be empty for tests that need the source just as a peer for the renderer's
    // pin. The new object starts with one reference, which belongs to whoever created it.
    FrameSource(MediaType type, std::vector<QByteArray> frames, std::vector<REFERENCE_TIME> times)
        : SourceFilter(kFrameSource)
        , m_type(std::move(type))
        , m_frames(std::move(frames))
        , m_times(std::move(times))
    {
        m_output = new OutputPin(this, u"Out", 0);
        addPin(m_output);
    }
    OutputPin *output() const { return m_output; }
    /* Frames from `count` on wait until it is raised (a slow upstream). */
    void allowFrames(int count) { m_allowed = count; }

    // A graph also calls this when it goes from running to paused, so the position is reset just
    // when coming from Stopped; otherwise a pause in mid-stream would start again at frame 0. The
    // reset comes before the base class call so that streaming cannot begin with a stop flag left
    // from the last run.
    STDMETHODIMP Pause() override
    {
        if (state() == State_Stopped) {
            m_next = 0;
            m_stopping = false;
        }
        return SourceFilter::Pause();
    }
    STDMETHODIMP Stop() override
    {
        // Raised before the base class stops, because fillBuffer may be waiting for allowFrames().
        // With the flag it leaves its loop within about a millisecond and returns S_FALSE; without
        // it the loop would go on until the limit is raised.
        m_stopping = true;
        return SourceFilter::Stop();
    }
    HRESULT getMediaType(BasePin *, int index, AM_MEDIA_TYPE *mt) override
    {
        if (index != 0)
            return VFW_S_NO_MORE_ITEMS;
        // m_type is const and is needed again for later calls, so a temporary copy is made and its
        // contents are handed to the caller.
        MediaType(m_type).detachTo(mt);
        return S_OK;
    }
    HRESULT checkMediaType(BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        // Just the subtype is compared. Size, stride and format block are not checked, so a test
        // must connect with the type its frames were made for.
        return IsEqualGUID(mt->subtype, m_type.get().subtype) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The buffers are sized from frame 0, and fillBuffer copies without comparing sizes, so no
    // later frame may be larger than the first. Without frames one byte is requested, which keeps
    // the request above zero.
    HRESULT decideBufferSize(OutputPin *, IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override
    {
        request->cBuffers = 2;
        request->cbBuffer = LONG(m_frames.empty() ? 1 : m_frames[0].size());
        ALLOCATOR_PROPERTIES actual;
        return allocator->SetProperties(request, &actual);
    }

protected:
    // Delivers one frame per call: wait at the gate, take the next index, copy the bytes and stamp
    // the time. S_FALSE ends the stream, either because the filter is stopping or because the
    // frames have run out.
    HRESULT fillBuffer(OutputPin *, IMediaSample *sample) override
    {
        // With allowFrames(1), frame 0 passes since 0 >= 1 is false; m_next is then 1 and the next
        // call waits here. The limit is a total counted from the start of the stream, not a number
        // of further frames.
        while (m_next.load() >= m_allowed.load()) {
            if (m_stopping)
                return S_FALSE;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const size_t i = size_t(m_next++);
        if (i >= m_frames.size())
            return S_FALSE;
        BYTE *p = nullptr;
        sample->GetPointer(&p);
        std::memcpy(p, m_frames[i].constData(), size_t(m_frames[i].size()));
        sample->SetActualDataLength(LONG(m_frames[i].size()));
        // Start times come from the test and may leave gaps. The stop time is 40 ms after the
        // start whatever follows, so a frame at 0 and one at 4000000 leave 360 ms that neither
        // covers.
        REFERENCE_TIME start = m_times[i], stop = start + 400000;
        sample->SetTime(&start, &stop);
        // Uncompressed frames do not depend on earlier ones, so each can be marked as a point
        // where decoding may begin.
        sample->SetSyncPoint(TRUE);
        return S_OK;
    }
    bool canSeek() const override { return false; }

private:
    // The type, frames and times are set by the constructor and just read afterwards, so they need
    // no lock. What changes while streaming is in the atomics below, which the controlling thread
    // and the one calling fillBuffer share.
    const MediaType m_type;
    const std::vector<QByteArray> m_frames;
    const std::vector<REFERENCE_TIME> m_times;
    OutputPin *m_output;
    std::atomic<int> m_next{0};
    // INT_MAX leaves the gate open unless a test calls allowFrames(), so most tests need not know
    // about it.
    std::atomic<int> m_allowed{INT_MAX};
    std::atomic<bool> m_stopping{false};
};

// A widget that draws through the renderer, as a video window does.
class VideoSurface : public QWidget
{
public:
    IVMRWindowlessControl9 *control = nullptr; // borrowed
    // Counts just the paints that called RepaintVideo; a paint while control is null leaves it
    // alone. Tests compare it with an earlier value to see that the renderer asked for a repaint.
    std::atomic<int> paints{0};
    // Starts as S_OK, so it says something about the renderer only after a paint with control set.
    HRESULT lastResult = S_OK;
    bool painterFound = false; // painterOf() gave the paint event's painter

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Magenta occurs neither in the pattern nor among the border and background colours the
        // tests set, so a pixel that is still exactly 255,0,255 was not touched by the renderer.
        p.fillRect(rect(), Qt::magenta);
        if (!control)
            return;
        // Lends the painter of this paint event to the renderer as a DC, so RepaintVideo draws
        // into the widget through Qt. The wrapper has to outlive the call that uses its handle.
        PainterDC dc(&p, HWND(winId()));
        // Checks two ways back to the painter: through the DC made here, and through the one GetDC
        // gives for the same window while the paint event is running. Both must lead to this very
        // painter.
        painterFound = painterOf(dc.hdc()) == &p && painterOf(GetDC(HWND(winId()))) == &p;
        lastResult = control->RepaintVideo(HWND(winId()), dc.hdc());
        ++paints;
    }
};

// Returns the pin with a reference that the caller must release. For the renderer the first pin is
// the input that the tests connect.
IPin *firstPin(IBaseFilter *f)
{
    IEnumPins *e = nullptr;
    IPin *pin = nullptr;
    f->EnumPins(&e);
    e->Next(1, &pin, nullptr);
    e->Release();
    return pin;
}

// Compares channel by channel, with the limit included: at tolerance 10, a red of 245 still
// matches 255 but 244 does not. The slack covers rounding in the YUV conversion and blending by
// the scaler. Alpha is ignored.
bool near(QRgb px, const Rgb &want, int tolerance)
{
    return std::abs(qRed(px) - want.r) <= tolerance && std::abs(qGreen(px) - want.g) <= tolerance
           && std::abs(qBlue(px) - want.b) <= tolerance;
}

QByteArray describe(QRgb px)
{
    return QByteArray::number(qRed(px)) + "," + QByteArray::number(qGreen(px)) + "," + QByteArray::number(qBlue(px));
}

// One renderer in a graph behind a FrameSource.
struct Fixture
{
    // Each of the five pointers holds one reference of its own, which release() gives back. They
    // are null until build() fills them, so release() also works after a build that stopped
    // halfway.
    IGraphBuilder *graph = nullptr;
    IBaseFilter *vmr = nullptr;
    FrameSource *source = nullptr;
    IVMRWindowlessControl9 *control = nullptr;
    IMediaControl *media = nullptr;

    // Creates the graph and the renderer, configures the renderer, then adds the source and
    // connects the two. Returns the first failed creation or else the result of the connection.
    // The media control is fetched even if the connection failed, so that release() can still stop
    // the graph.
    HRESULT build(const Frame &format, std::vector<QByteArray> frames, std::vector<REFERENCE_TIME> times)
    {
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                      reinterpret_cast<void **>(&graph));
        if (FAILED(hr))
            return hr;
        hr = CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void **>(&vmr));
        if (FAILED(hr))
            return hr;
        IVMRFilterConfig9 *config = query<IVMRFilterConfig9>(vmr, IID_IVMRFilterConfig9);
        // The configuration must come before the connection, because the mode is fixed from then
        // on. Asking for one stream is what makes the mixer interface available to the tests that
        // change alpha, placement or colours.
        config->SetRenderingMode(VMR9Mode_Windowless);
        config->SetNumberOfStreams(1);
        config->Release();
        control = query<IVMRWindowlessControl9>(vmr, IID_IVMRWindowlessControl9);
        source = new FrameSource(format.type, std::move(frames), std::move(times));
        graph->AddFilter(source, u"source");
        graph->AddFilter(vmr, u"vmr");
        IPin *in = firstPin(vmr);
        // A direct connection puts no converter between the two filters, so the renderer itself
        // must take the layout under test. Intelligent connection could hide a refused type behind
        // another filter.
        hr = graph->ConnectDirect(source->output(), in, format.type.ptr());
        in->Release();
        media = query<IMediaControl>(graph, IID_IMediaControl);
        return hr;
    }
    // Stops and tears down; returns false when a reference is left over.
    bool release()
    {
        bool balanced = true;
        // Streaming has to end before the references go, so that no thread is still delivering
        // frames while the graph and its filters are taken apart.
        if (media) {
            media->Stop();
            media->Release();
        }
        if (control)
            control->Release();
        // The graph holds references to both filters, so it goes first. After that the fixture's
        // own reference should be the last one, and the results of the Release calls below show
        // whether it is.
        if (graph)
            graph->Release();
        // Release stands on the left of the && so that it runs even when balanced is already
        // false. The other way round, one leak would keep the next filter from being released.
        if (source)
            balanced = source->Release() == 0 && balanced;
        if (vmr)
            balanced = vmr->Release() == 0 && balanced;
        // Clearing the pointers makes a second call harmless: it finds nothing to do and returns
        // true. That happens in each test that releases explicitly, since the destructor calls
        // this again.
        graph = nullptr;
        vmr = nullptr;
        source = nullptr;
        control = nullptr;
        media = nullptr;
        return balanced;
    }
    // Covers tests that leave early, because a failed QCOMPARE or QVERIFY returns from the test
    // function at once.
    ~Fixture() { release(); }

    HRESULT pauseAndWait()
    {
        // The result is not looked at, since Pause normally answers S_FALSE while the renderer
        // still waits for its first frame. GetState then waits up to 5 s and returns S_OK once the
        // pause is complete, or another code when no frame came in time.
        media->Pause();
        OAFilterState s;
        return media->GetState(5000, &s);
    }
};

// All four values are filled in, but flags decides which of them SetProcAmpControl is to apply.
VMR9ProcAmpControl procAmp(DWORD flags, float b, float c, float h, float s)
{
    VMR9ProcAmpControl p{};
    p.dwSize = sizeof p;
    p.dwFlags = flags;
    p.Brightness = b;
    p.Contrast = c;
    p.Hue = h;
    p.Saturation = s;
    return p;
}

} // namespace

class tst_Video : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qInfo() << "platform:" << QGuiApplication::platformName(); }
    // Runs before each test function and each data row, so a failure in the middle of
    // defaultRendererAndSetting cannot leave the renderer disabled for what follows.
    void init() { qunsetenv("KELVOX_DSHOW_NO_VMR9"); }

    void drawsKnownFrame_data();
    void drawsKnownFrame();
    void placement_data();
    void placement();
    void colourControls_data();
    void colourControls();
    void procAmpRanges();
    void nativeSizeAndAspect_data();
    void nativeSizeAndAspect();
    void refusesBadTypes_data();
    void refusesBadTypes();
    void configuration();
    void directSamples();
    void placeholderConnection();
    void presentsOnTheClock();
    void pauseAfterRunShowsNothingEarly();
    void drivenFromWorkerThread();
    void scalerSizes_data();
    void scalerSizes();
    void drawsIntoShownWidget_data();
    void drawsIntoShownWidget();
    void defaultRendererAndSetting();
};

void tst_Video::drawsKnownFrame_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<bool>("info2");
    QTest::newRow("YV12") << int(Layout::YV12) << false;
    QTest::newRow("I420") << int(Layout::I420) << false;
    QTest::newRow("NV12") << int(Layout::NV12) << false;
    QTest::newRow("YUY2") << int(Layout::YUY2) << false;
    QTest::newRow("RGB32 bottom-up") << int(Layout::RGB32) << false;
    QTest::newRow("RGB32 top-down") << int(Layout::RGB32TopDown) << false;
    QTest::newRow("RGB24") << int(Layout::RGB24) << false;
    QTest::newRow("YV12 VIDEOINFOHEADER2") << int(Layout::YV12) << true;
}

// The pattern, pre-rolled by Pause, appears scaled at the destination
// rectangle of a real widget; the rest of the widget stays untouched.
void tst_Video::drawsKnownFrame()
{
    QFETCH(int, layout);
    QFETCH(bool, info2);
    // The ratio 2:1 is used just by the VIDEOINFOHEADER2 row and equals the frame's own 64:32, so
    // one set of expected positions serves all the rows.
    const Frame frame = makeFrame(Layout(layout), nullptr, info2, 2, 1);
    Fixture fx;
    QCOMPARE(fx.build(frame, {frame.bytes}, {0}), S_OK);

    VideoSurface surface;
    // The destination below leaves a margin on all four sides: 20 pixels left and right, 10 above
    // and below. The probes at the end look for stray drawing there.
    surface.resize(200, 90);
    surface.control = fx.control;
    QCOMPARE(fx.control->SetVideoClippingWindow(HWND(surface.winId())), S_OK);
    // Scaled by the renderer's own scaler (the "tall picture" row of
    // drawsIntoShownWidget covers large ones).
    RECT src{0, 0, kW, kH}, dst{20, 10, 180, 80};
    QCOMPARE(fx.control->SetVideoPosition(&src, &dst), S_OK);
    QCOMPARE(fx.pauseAndWait(), S_OK); // the first frame completes the pause

    // grab() runs the paint handler without showing the widget, so the picture comes straight from
    // RepaintVideo.
    const QImage shot = surface.grab().toImage();
    QCOMPARE(surface.lastResult, S_OK);
    // 64x32 -> 160x70: x scale 2.5, y scale 2.1875.
    for (int bar = 0; bar < 4; ++bar) {
        // The middle of the bar, scaled and moved: bar 1 gives 20 + 24 * 2.5 = 80. Row 27 maps
        // back to (27 - 10) / 2.1875, about source row 7 in the bars, and row 62 to about row 23
        // in the grey half.
        const int x = 20 + int((8 + 16 * bar) * 2.5);
        const QByteArray where = describe(shot.pixel(x, 27)) + " in bar " + QByteArray::number(bar);
        QVERIFY2(near(shot.pixel(x, 27), kBars[bar], 10), where.constData());
        QVERIFY2(near(shot.pixel(x, 62), kGrey, 10), describe(shot.pixel(x, 62)).constData());
    }
    // Compared exactly, without tolerance: a picture that ran even slightly over its rectangle
    // into these places would change the magenta. The four points lie left, right, above and
    // below.
    QCOMPARE(shot.pixel(10, 60), qRgb(255, 0, 255));
    QCOMPARE(shot.pixel(190, 60), qRgb(255, 0, 255));
    QCOMPARE(shot.pixel(100, 5), qRgb(255, 0, 255));
    QCOMPARE(shot.pixel(100, 85), qRgb(255, 0, 255));

    // An empty position hides the picture (an inactive graph's renderer).
    RECT none{0, 0, 0, 0};
    QCOMPARE(fx.control->SetVideoPosition(&none, &none), S_OK);
    // This point was inside the picture before, so magenta here shows that the repaint drew
    // nothing.
    QCOMPARE(surface.grab().toImage().pixel(100, 27), qRgb(255, 0, 255));

    QVERIFY(fx.release());
}

void tst_Video::placement_data()
{
    QTest::addColumn<int>("setting"); // 0 letterbox, 1 output rectangle, 2 alpha
    QTest::addColumn<QPoint>("probe");
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("b");
    // A 2:1 red frame in a 90x90 destination.
    QTest::newRow("letterbox: border above") << 0 << QPoint(45, 10) << 0 << 255 << 0;
    // At 2:1 the picture is 90 x 45 and sits in the middle, from about row 22 to row 67. Row 45 is
    // therefore inside it, and rows 10 and 80 are border.
    QTest::newRow("letterbox: picture") << 0 << QPoint(45, 45) << 255 << 0 << 0;
    QTest::newRow("letterbox: border below") << 0 << QPoint(45, 80) << 0 << 255 << 0;
    QTest::newRow("output rect: background left") << 1 << QPoint(20, 45) << 255 << 255 << 255;
    // The output rectangle set for this case is the right half, columns 45 to 89, so x = 70 hits
    // the picture and x = 20 the mixer's background.
    QTest::newRow("output rect: picture right") << 1 << QPoint(70, 45) << 255 << 0 << 0;
    // Half red over half white gives 255 in red and 0.5 * 0 + 0.5 * 255 = 127.5 in the other two
    // channels, rounded to 128.
    QTest::newRow("alpha 0.5 over white") << 2 << QPoint(45, 45) << 255 << 128 << 128;
}

// The aspect-ratio mode and the mixer's placement and blending of stream 0.
void tst_Video::placement()
{
    QFETCH(int, setting);
    QFETCH(QPoint, probe);
    QFETCH(int, r);
    QFETCH(int, g);
    QFETCH(int, b);
    const Rgb red{255, 0, 0};
    const Frame frame = makeFrame(Layout::RGB32, &red);
    Fixture fx;
    QCOMPARE(fx.build(frame, {frame.bytes}, {0}), S_OK);
    VideoSurface surface;
    surface.resize(90, 90);
    surface.control = fx.control;
    RECT dst{0, 0, 90, 90};
    QCOMPARE(fx.control->SetVideoPosition(nullptr, &dst), S_OK);
    IVMRMixerControl9 *mixer = query<IVMRMixerControl9>(fx.vmr, IID_IVMRMixerControl9);
    // White is set for each case, also for letterboxing. There the expected bars are green, which
    // shows that the border colour wins over the mixer's background.
    QCOMPARE(mixer->SetBackgroundClr(RGB(255, 255, 255)), S_OK);
    if (setting == 0) {
        QCOMPARE(fx.control->SetAspectRatioMode(VMR9ARMode_LetterBox), S_OK);
        QCOMPARE(fx.control->SetBorderColor(RGB(0, 255, 0)), S_OK);
    } else if (setting == 1) {
        const VMR9NormalizedRect right{0.5f, 0.f, 1.f, 1.f};
        QCOMPARE(mixer->SetOutputRect(0, &right), S_OK);
        // NaN is false in any ordered comparison, so a check that just asks whether a value is too
        // small or too large would let it through. The refused call follows the good one, so the
        // picture probed later also shows that the right half stayed in force.
        const VMR9NormalizedRect bad{0.5f, 0.f, NAN, 1.f};
        QCOMPARE(mixer->SetOutputRect(0, &bad), E_INVALIDARG);
    } else {
        QCOMPARE(mixer->SetAlpha(0, 0.5f), S_OK);
        QCOMPARE(mixer->SetAlpha(0, 1.5f), E_INVALIDARG);
    }
    mixer->Release();
    QCOMPARE(fx.pauseAndWait(), S_OK);
    const QImage shot = surface.grab().toImage();
    QVERIFY2(near(shot.pixel(probe), Rgb{r, g, b}, 3), describe(shot.pixel(probe)).constData());
    QVERIFY(fx.release());
}

void tst_Video::colourControls_data()
{
    QTest::addColumn<uint>("flags");
    QTest::addColumn<float>("value");
    QTest::addColumn<bool>("onRed"); // sample the red bar, else the grey half
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("b");
    // Expected values from BT.601: grey Y 126; red Y 82, Cb 90, Cr 240.
    QTest::newRow("brightness +20 lightens grey")
            << uint(ProcAmpControl9_Brightness) << 20.f << false << 179 << 179 << 179;
    // One unit of brightness moves a channel by 2.55 of its 255 steps: 128 - 20 * 2.55 = 77, and
    // +20 gives 179 in the same way.
    QTest::newRow("brightness -20 darkens grey")
            << uint(ProcAmpControl9_Brightness) << -20.f << false << 77 << 77 << 77;
    // Contrast scales the luma above black: (126 - 16) * 0.5 = 55, and 55 * 255 / 219 is 64 in
    // full range.
    QTest::newRow("contrast 0.5 halves grey") << uint(ProcAmpControl9_Contrast) << 0.5f << false << 64 << 64 << 64;
    // Without chroma the luma alone is left: (82 - 16) * 255 / 219 is about 76.8 in all three
    // channels, well within the tolerance of 6.
    QTest::newRow("saturation 0 makes red grey") << uint(ProcAmpControl9_Saturation) << 0.f << true << 76 << 76 << 76;
    // Half a turn mirrors both chroma values about 128: Cb 90 becomes 166 and Cr 240 becomes 16.
    // Red then falls below zero and is clamped, while green and blue rise to about 153.
    QTest::newRow("hue 180 turns red cyan") << uint(ProcAmpControl9_Hue) << 180.f << true << 0 << 152 << 152;
    QTest::newRow("hue 0 keeps red") << uint(ProcAmpControl9_Hue) << 0.f << true << 255 << 0 << 0;
}

// Controls set while paused change the picture on screen at once, and
// GetProcAmpControl reads back what was set.
void tst_Video::colourControls()
{
    QFETCH(uint, flags);
    QFETCH(float, value);
    QFETCH(bool, onRed);
    QFETCH(int, r);
    QFETCH(int, g);
    QFETCH(int, b);
    const Frame frame = makeFrame(Layout::YV12);
    Fixture fx;
    QCOMPARE(fx.build(frame, {frame.bytes}, {0}), S_OK);
    // The frame is already held by the renderer when the control is set. No further sample
    // arrives, so a changed picture can come only from applying the control to the held frame.
    QCOMPARE(fx.pauseAndWait(), S_OK);

    IVMRMixerControl9 *mixer = query<IVMRMixerControl9>(fx.vmr, IID_IVMRMixerControl9);
    QVERIFY(mixer);
    // The same value goes into all four fields and the flag picks one. A hue of 180 would be out
    // of range as a contrast, so S_OK also shows that fields without their flag are not checked.
    VMR9ProcAmpControl set = procAmp(flags, value, value, value, value);
    QCOMPARE(mixer->SetProcAmpControl(0, &set), S_OK);
    // Filled with -1, which differs from each expected value, so a field that the call failed to
    // write would show.
    VMR9ProcAmpControl got = procAmp(0, -1, -1, -1, -1);
    QCOMPARE(mixer->GetProcAmpControl(0, &got), S_OK);
    QCOMPARE(got.Brightness, flags == ProcAmpControl9_Brightness ? value : 0.f);
    QCOMPARE(got.Contrast, flags == ProcAmpControl9_Contrast ? value : 1.f);
    QCOMPARE(got.Hue, flags == ProcAmpControl9_Hue ? value : 0.f);
    QCOMPARE(got.Saturation, flags == ProcAmpControl9_Saturation ? value : 1.f);
    mixer->Release();

    const QImage img = currentImage(fx.control);
    QCOMPARE(img.size(), QSize(kW, kH));
    // The middle of the red bar, or a point in the grey half. The image has the frame's own size,
    // so pattern coordinates can be used unscaled.
    const QPoint at = onRed ? QPoint(24, 8) : QPoint(32, 24);
    QVERIFY2(near(img.pixel(at), Rgb{r, g, b}, 6), describe(img.pixel(at)).constData());
    QVERIFY(fx.release());
}

void tst_Video::procAmpRanges()
{
    IBaseFilter *vmr = nullptr;
    QCOMPARE(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void **>(&vmr)),
             S_OK);
    // No mixer before the application asks for mixing streams.
    QVERIFY(!query<IVMRMixerControl9>(vmr, IID_IVMRMixerControl9));
    IVMRFilterConfig9 *config = query<IVMRFilterConfig9>(vmr, IID_IVMRFilterConfig9);
    QCOMPARE(config->SetNumberOfStreams(1), S_OK);
    // The stream count can be set once; a second call is refused even though it asks for the same
    // number.
    QCOMPARE(config->SetNumberOfStreams(1), VFW_E_WRONG_STATE);
    config->Release();
    IVMRMixerControl9 *mixer = query<IVMRMixerControl9>(vmr, IID_IVMRMixerControl9);
    QVERIFY(mixer);

    struct Expected
    {
        VMR9ProcAmpControlFlags flag;
        float min, max, def;
    };
    const Expected table[] = {{ProcAmpControl9_Brightness, -100, 100, 0},
                              {ProcAmpControl9_Contrast, 0, 10, 1},
                              {ProcAmpControl9_Hue, -180, 180, 0},
                              {ProcAmpControl9_Saturation, 0, 10, 1}};
    for (const Expected &e : table) {
        VMR9ProcAmpControlRange range{};
        range.dwSize = sizeof range;
        range.dwProperty = e.flag;
        QCOMPARE(mixer->GetProcAmpControlRange(0, &range), S_OK);
        QCOMPARE(range.MinValue, e.min);
        QCOMPARE(range.MaxValue, e.max);
        QCOMPARE(range.DefaultValue, e.def);
        QVERIFY(range.StepSize > 0);
    }
    VMR9ProcAmpControlRange bad{};
    bad.dwSize = sizeof bad;
    // A range belongs to one property, so two flags together are an invalid request and not a
    // query for both.
    bad.dwProperty = VMR9ProcAmpControlFlags(ProcAmpControl9_Hue | ProcAmpControl9_Contrast);
    QCOMPARE(mixer->GetProcAmpControlRange(0, &bad), E_INVALIDARG);
    bad.dwProperty = ProcAmpControl9_Hue;
    // Four bytes less than the structure's 24, as from a caller built with a shorter one. The
    // property is valid again here, so the size alone causes the refusal.
    bad.dwSize = 20;
    QCOMPARE(mixer->GetProcAmpControlRange(0, &bad), E_INVALIDARG);
    QCOMPARE(mixer->GetProcAmpControlRange(0, nullptr), E_POINTER);

    // Out of range or malformed settings change nothing.
    VMR9ProcAmpControl c = procAmp(ProcAmpControl9_Mask, 0, 1, 0, 11);
    QCOMPARE(mixer->SetProcAmpControl(0, &c), E_INVALIDARG);
    c = procAmp(ProcAmpControl9_Brightness, NAN, 1, 0, 1);
    QCOMPARE(mixer->SetProcAmpControl(0, &c), E_INVALIDARG);
    c = procAmp(ProcAmpControl9_Mask, 50, 1, 0, 1);
    c.dwSize = 16;
    QCOMPARE(mixer->SetProcAmpControl(0, &c), E_INVALIDARG);
    QCOMPARE(mixer->SetProcAmpControl(1, &c), E_INVALIDARG);
    // None of the refused calls may leave a trace: brightness is not the 50 sent with the short
    // structure, and saturation is still at its default of 1.
    VMR9ProcAmpControl got = procAmp(0, 0, 0, 0, 0);
    QCOMPARE(mixer->GetProcAmpControl(0, &got), S_OK);
    QCOMPARE(got.Brightness, 0.f);
    QCOMPARE(got.Saturation, 1.f);
    mixer->Release();
    QCOMPARE(vmr->Release(), 0u);
}

void tst_Video::nativeSizeAndAspect_data()
{
    QTest::addColumn<bool>("info2");
    QTest::addColumn<int>("aspectX");
    QTest::addColumn<int>("aspectY");
    QTest::addColumn<int>("wantX");
    QTest::addColumn<int>("wantY");
    QTest::newRow("VIDEOINFOHEADER: the frame's shape") << false << 0 << 0 << 2 << 1;
    QTest::newRow("VIDEOINFOHEADER2 16:9") << true << 16 << 9 << 16 << 9;
    // A ratio of 0 by 0 counts as not given, so the frame's own 64 x 32 is used and reduced to
    // 2:1.
    QTest::newRow("VIDEOINFOHEADER2 without ratio") << true << 0 << 0 << 2 << 1;
}

// The size and aspect from the format, EC_VIDEO_SIZE_CHANGED on connection,
// nothing known before it.
void tst_Video::nativeSizeAndAspect()
{
    QFETCH(bool, info2);
    QFETCH(int, aspectX);
    QFETCH(int, aspectY);
    QFETCH(int, wantX);
    QFETCH(int, wantY);
    Fixture fx;
    HRESULT hr = CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void **>(&fx.vmr));
    QCOMPARE(hr, S_OK);
    IVMRWindowlessControl9 *control = query<IVMRWindowlessControl9>(fx.vmr, IID_IVMRWindowlessControl9);
    // The -1 values show that the call writes zeros even when it fails, so a caller that ignores
    // the error does not work with stale numbers.
    LONG w = -1, h = -1, ax = -1, ay = -1;
    QCOMPARE(control->GetNativeVideoSize(&w, &h, &ax, &ay), VFW_E_NOT_CONNECTED);
    QCOMPARE(w, 0);
    QCOMPARE(h, 0);
    control->Release();
    // This first renderer was just for the unconnected case. It is released and cleared by hand
    // because build() stores a new one in fx.vmr without releasing the old.
    fx.vmr->Release();
    fx.vmr = nullptr;

    const Frame frame = makeFrame(Layout::YV12, nullptr, info2, aspectX, aspectY);
    QCOMPARE(fx.build(frame, {frame.bytes}, {0}), S_OK);
    QCOMPARE(fx.control->GetNativeVideoSize(&w, &h, &ax, &ay), S_OK);
    QCOMPARE(w, LONG(kW));
    QCOMPARE(h, LONG(kH));
    QCOMPARE(ax, LONG(wantX));
    QCOMPARE(ay, LONG(wantY));
    // The two aspect pointers are optional, for callers that need just the size.
    QCOMPARE(fx.control->GetNativeVideoSize(&w, &h, nullptr, nullptr), S_OK);
    LONG minW, minH, maxW, maxH;
    QCOMPARE(fx.control->GetMinIdealVideoSize(&minW, &minH), S_OK);
    QCOMPARE(fx.control->GetMaxIdealVideoSize(&maxW, &maxH), S_OK);
    QVERIFY(minW <= w && w <= maxW && minH <= h && h <= maxH);
    RECT src, dst;
    QCOMPARE(fx.control->GetVideoPosition(&src, &dst), S_OK);
    QCOMPARE(src.right, LONG(kW)); // the whole frame until set
    QCOMPARE(src.bottom, LONG(kH));

    IMediaEvent *events = query<IMediaEvent>(fx.graph, IID_IMediaEvent);
    bool sizeEvent = false;
    LONG code;
    LONG_PTR p1, p2;
    // A timeout of 0 takes what is already queued and ends the loop when the queue is empty. Other
    // events may be mixed in, so the loop looks through all of them.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        if (code == EC_VIDEO_SIZE_CHANGED) {
            sizeEvent = true;
            // The event packs the size into one value, width in the low word and height in the
            // high word: 32 * 65536 + 64 = 2097216.
            QCOMPARE(LONG(p1), MAKELONG(kW, kH));
        }
        // Parameters may carry resources depending on the event code, so they are given back for
        // each event taken, wanted or not.
        events->FreeEventParams(code, p1, p2);
    }
    events->Release();
    QVERIFY(sizeEvent);
    QVERIFY(fx.release());
}

void tst_Video::refusesBadTypes_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("good YV12") << 0 << true;
    QTest::newRow("audio major type") << 1 << false;
    QTest::newRow("short format block") << 2 << false;
    QTest::newRow("odd width in 4:2:0") << 3 << false;
    QTest::newRow("absurd height") << 4 << false;
    QTest::newRow("unknown subtype") << 5 << false;
    QTest::newRow("no format block") << 6 << false;
    QTest::newRow("source rectangle outside") << 7 << false;
    // A placeholder pin's type: the layout without any format data.
    QTest::newRow("empty format block of a known layout") << 8 << true;
    QTest::newRow("empty format block of an unknown subtype") << 9 << false;
    QTest::newRow("no size but a bit count") << 10 << false;
}

void tst_Video::refusesBadTypes()
{
    QFETCH(int, fault);
    QFETCH(bool, accepted);
    Frame frame = makeFrame(Layout::YV12);
    AM_MEDIA_TYPE *mt = frame.type.ptr();
    // Points into the format block owned by frame.type, so the cases below change the type in
    // place. Each row starts from a fresh good type, and row 0 leaves it as it is to show that the
    // base itself is accepted.
    auto *vih = reinterpret_cast<VIDEOINFOHEADER *>(mt->pbFormat);
    switch (fault) {
    case 1: mt->majortype = MEDIATYPE_Audio; break;
    // The memory behind pbFormat keeps its full size; just the stated length is too short, and
    // that is what the renderer has to go by.
    case 2: mt->cbFormat = sizeof(VIDEOINFOHEADER) - 4; break;
    case 3: vih->bmiHeader.biWidth = 63; break;
    // 64 * 2^30 is 2^36 pixels, so a size worked out in 32 bits would overflow and could look
    // small.
    case 4: vih->bmiHeader.biHeight = 1 << 30; break;
    case 5: mt->subtype = MEDIASUBTYPE_PCM; break;
    case 6: mt->formattype = GUID_NULL; break;
    // The source rectangle is 66 columns wide in a frame of 64.
    case 7: vih->rcSource = RECT{0, 0, kW + 2, kH}; break;
    // A block of zeros gives no size at all. It is accepted because the subtype alone names a
    // known layout; the next case clears the block in the same way and differs just in its
    // subtype.
    case 8: mt->subtype = MEDIASUBTYPE_RGB32; std::memset(vih, 0, sizeof(VIDEOINFOHEADER)); break;
    case 9: mt->subtype = MEDIASUBTYPE_PCM; std::memset(vih, 0, sizeof(VIDEOINFOHEADER)); break;
    case 10:
        mt->subtype = MEDIASUBTYPE_RGB32;
        std::memset(vih, 0, sizeof(VIDEOINFOHEADER));
        // With a bit count the block is no longer empty, so it counts as a real format, and its
        // width and height of 0 are then an error.
        vih->bmiHeader.biBitCount = 32;
        break;
    default: break;
    }
    IBaseFilter *vmr = nullptr;
    QCOMPARE(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void **>(&vmr)),
             S_OK);
    IPin *in = firstPin(vmr);
    // QueryAccept answers a refusal with S_FALSE, which is a success code, so the result is
    // compared exactly instead of being tested with SUCCEEDED.
    QCOMPARE(in->QueryAccept(mt), accepted ? S_OK : S_FALSE);
    in->Release();
    QCOMPARE(vmr->Release(), 0u);
}

// The rendering mode, stream count and windowless settings, with their
// errors; the mode is fixed once the input is connected.
void tst_Video::configuration()
{
    IBaseFilter *vmr = nullptr;
    QCOMPARE(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void **>(&vmr)),
             S_OK);
    IVMRFilterConfig9 *config = query<IVMRFilterConfig9>(vmr, IID_IVMRFilterConfig9);
    IVMRWindowlessControl9 *control = query<IVMRWindowlessControl9>(vmr, IID_IVMRWindowlessControl9);
    QVERIFY(config && control);
    QCOMPARE(config->SetRenderingMode(VMR9Mode_Windowless), S_OK);
    // A mode that exists but is not offered gives E_NOTIMPL, while a number that is no mode at all
    // gives E_INVALIDARG, so a caller can tell the two apart.
    QCOMPARE(config->SetRenderingMode(VMR9Mode_Renderless), E_NOTIMPL);
    QCOMPARE(config->SetRenderingMode(9), E_INVALIDARG);
    DWORD mode = 0;
    QCOMPARE(config->GetRenderingMode(&mode), S_OK);
    QCOMPARE(mode, DWORD(VMR9Mode_Windowless));
    QCOMPARE(config->SetNumberOfStreams(0), E_INVALIDARG);

    QCOMPARE(control->SetVideoClippingWindow(nullptr), E_INVALIDARG);
    RECT inverted{10, 10, 0, 0};
    QCOMPARE(control->SetVideoPosition(nullptr, &inverted), E_INVALIDARG);
    // The corners are in the right order, but the width of 4000000000 does not fit a LONG, whose
    // largest value is 2147483647.
    RECT huge{-2000000000, 0, 2000000000, 10};
    QCOMPARE(control->SetVideoPosition(nullptr, &huge), E_INVALIDARG);
    QCOMPARE(control->SetVideoPosition(nullptr, nullptr), E_POINTER);
    RECT dst{-133, 0, 934, 600}; // scale-and-crop positions reach past the window
    QCOMPARE(control->SetVideoPosition(nullptr, &dst), S_OK);
    RECT back{};
    QCOMPARE(control->GetVideoPosition(nullptr, &back), S_OK);
    // The position comes back as it was set and is not clipped to the window at 0.
    QCOMPARE(back.left, -133L);
    QCOMPARE(control->SetAspectRatioMode(VMR9ARMode_LetterBox), S_OK);
    QCOMPARE(control->SetAspectRatioMode(7), E_INVALIDARG);
    QCOMPARE(control->SetBorderColor(RGB(1, 2, 3)), S_OK);
    COLORREF border = 0;
    QCOMPARE(control->GetBorderColor(&border), S_OK);
    QCOMPARE(border, RGB(1, 2, 3));
    QCOMPARE(control->DisplayModeChanged(), S_OK);
    BYTE *dib = nullptr;
    // A failed call leaves no image behind, so the caller has nothing to free.
    QCOMPARE(control->GetCurrentImage(&dib), VFW_E_NOT_CONNECTED);
    QVERIFY(!dib);
    QCOMPARE(control->RepaintVideo(HWND(1), HDC(&border)), E_INVALIDARG); // not a DC

    // Connected: the mode is fixed.
    const Frame frame = makeFrame(Layout::RGB32);
    // Has no frames, since it never streams here; it is needed just as the other end of the
    // connection.
    FrameSource *source = new FrameSource(frame.type, {}, {});
    IPin *in = firstPin(vmr);
    QCOMPARE(source->output()->Connect(in, frame.type.ptr()), S_OK);
    QCOMPARE(config->SetRenderingMode(VMR9Mode_Windowless), VFW_E_WRONG_STATE);
    // There is no graph to take the connection apart, so both ends are disconnected one by one.
    // Connected pins hold references to each other, and one left connected would keep the counts
    // below from reaching 0.
    QCOMPARE(source->output()->Disconnect(), S_OK);
    QCOMPARE(in->Disconnect(), S_OK);
    in->Release();
    config->Release();
    control->Release();
    QCOMPARE(source->Release(), 0u);
    QCOMPARE(vmr->Release(), 0u);
}

// A sample shorter than its frame is refused with a clear code; the next
// good one is shown, and a sample with a new type changes the format.
// Samples go straight to the input pin here.
void tst_Video::directSamples()
{
    const Frame frame = makeFrame(Layout::RGB32);
    IBaseFilter *vmr = nullptr;
    QCOMPARE(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void **>(&vmr)),
             S_OK);
    FrameSource *source = new FrameSource(frame.type, {}, {});
    IPin *in = firstPin(vmr);
    // Connects the renderer's side alone; the source's pin just stands in as the peer. For the
    // same reason only the input pin is disconnected at the end.
    QCOMPARE(in->ReceiveConnection(source->output(), frame.type.ptr()), S_OK);
    IMemInputPin *memIn = query<IMemInputPin>(in, IID_IMemInputPin);
    IMemAllocator *allocator = nullptr;
    QCOMPARE(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                              reinterpret_cast<void **>(&allocator)),
             S_OK);
    // One buffer is enough, because the same sample is refilled and sent again throughout the
    // test. It must stay held until then, since a second GetBuffer would find none free.
    ALLOCATOR_PROPERTIES want{1, LONG(frame.bytes.size()), 1, 0}, got{};
    QCOMPARE(allocator->SetProperties(&want, &got), S_OK);
    // The allocator hands out buffers only once committed, so this comes before GetBuffer.
    QCOMPARE(allocator->Commit(), S_OK);
    QCOMPARE(memIn->NotifyAllocator(allocator, FALSE), S_OK);
    // Outside a graph the filter has no clock: samples show at once.
    QCOMPARE(vmr->Run(0), S_OK);

    IMediaSample *sample = nullptr;
    QCOMPARE(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    BYTE *p = nullptr;
    sample->GetPointer(&p);
    std::memcpy(p, frame.bytes.constData(), size_t(frame.bytes.size()));
    // The buffer does hold the whole frame; just the stated length is short. An RGB32 frame needs
    // 64 * 32 * 4 = 8192 bytes, and the renderer must refuse to read past the 100 it was promised.
    sample->SetActualDataLength(100);
    QCOMPARE(memIn->Receive(sample), VFW_E_BUFFER_UNDERFLOW);
    sample->SetActualDataLength(LONG(frame.bytes.size()));
    QCOMPARE(memIn->Receive(sample), S_OK);

    IVMRWindowlessControl9 *control = query<IVMRWindowlessControl9>(vmr, IID_IVMRWindowlessControl9);
    const QImage img = currentImage(control);
    QCOMPARE(img.size(), QSize(kW, kH));
    QVERIFY2(near(img.pixel(24, 8), kBars[1], 2), describe(img.pixel(24, 8)).constData());
    QVERIFY2(near(img.pixel(24, 24), kGrey, 2), describe(img.pixel(24, 24)).constData());

    // A dynamic format change: a half-size grey frame with its new type.
    MediaType half(frame.type);
    auto *vih = reinterpret_cast<VIDEOINFOHEADER *>(half.ptr()->pbFormat);
    vih->bmiHeader.biWidth = kW / 2;
    vih->bmiHeader.biHeight = kH / 2;
    // p is still valid because the sample has been held since GetPointer. 32 * 16 * 4 = 2048 bytes
    // of 0x80 make each channel 128, the same as kGrey, and an even colour looks the same in
    // either row order.
    std::memset(p, 0x80, size_t(kW / 2 * kH / 2 * 4));
    sample->SetActualDataLength(kW / 2 * kH / 2 * 4);
    QCOMPARE(sample->SetMediaType(half.ptr()), S_OK);
    QCOMPARE(memIn->Receive(sample), S_OK);
    sample->Release();
    LONG w = 0, h = 0;
    QCOMPARE(control->GetNativeVideoSize(&w, &h, nullptr, nullptr), S_OK);
    QCOMPARE(QSize(w, h), QSize(kW / 2, kH / 2));
    const QImage smaller = currentImage(control);
    QCOMPARE(smaller.size(), QSize(kW / 2, kH / 2));
    QVERIFY2(near(smaller.pixel(5, 5), kGrey, 2), describe(smaller.pixel(5, 5)).constData());
    control->Release();

    // The renderer stops before the allocator is decommitted, so that it is no longer showing a
    // sample when the memory is withdrawn.
    QCOMPARE(vmr->Stop(), S_OK);
    allocator->Decommit();
    allocator->Release();
    memIn->Release();
    QCOMPARE(in->Disconnect(), S_OK);
    in->Release();
    QCOMPARE(source->Release(), 0u);
    QCOMPARE(vmr->Release(), 0u);
}

// Connected through a placeholder's type (no format data), the renderer
// refuses a sample without a usable type with a clear code, and shows the
// first one that brings its type.
void tst_Video::placeholderConnection()
{
    const Frame frame = makeFrame(Layout::RGB32);
    MediaType placeholder(frame.type);
    // The length of the block stays and just its contents are cleared, which makes the empty
    // format that refusesBadTypes lists as acceptable.
    std::memset(placeholder.ptr()->pbFormat, 0, sizeof(VIDEOINFOHEADER));
    IBaseFilter *vmr = nullptr;
    QCOMPARE(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void **>(&vmr)),
             S_OK);
    FrameSource *source = new FrameSource(placeholder, {}, {});
    IPin *in = firstPin(vmr);
    QCOMPARE(in->ReceiveConnection(source->output(), placeholder.ptr()), S_OK);
    IVMRWindowlessControl9 *control = query<IVMRWindowlessControl9>(vmr, IID_IVMRWindowlessControl9);
    LONG w = -1, h = -1;
    QCOMPARE(control->GetNativeVideoSize(&w, &h, nullptr, nullptr), VFW_E_NOT_CONNECTED);
    // As with an unconnected renderer, the size is reported as 0 x 0: the pin is connected, but no
    // picture size is known yet.
    QCOMPARE(QSize(w, h), QSize(0, 0));

    IMemInputPin *memIn = query<IMemInputPin>(in, IID_IMemInputPin);
    IMemAllocator *allocator = nullptr;
    QCOMPARE(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                              reinterpret_cast<void **>(&allocator)),
             S_OK);
    ALLOCATOR_PROPERTIES want{1, LONG(frame.bytes.size()), 1, 0}, got{};
    QCOMPARE(allocator->SetProperties(&want, &got), S_OK);
    QCOMPARE(allocator->Commit(), S_OK);
    QCOMPARE(memIn->NotifyAllocator(allocator, FALSE), S_OK);
    QCOMPARE(vmr->Run(0), S_OK);

    IMediaSample *sample = nullptr;
    QCOMPARE(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    BYTE *p = nullptr;
    sample->GetPointer(&p);
    std::memcpy(p, frame.bytes.constData(), size_t(frame.bytes.size()));
    sample->SetActualDataLength(LONG(frame.bytes.size()));
    // The bytes are a good frame, but neither the sample nor the connection says how to read them.
    QCOMPARE(memIn->Receive(sample), VFW_E_INVALIDMEDIATYPE);
    // A sample that carries an unusable type is refused as well.
    QCOMPARE(sample->SetMediaType(placeholder.ptr()), S_OK);
    QCOMPARE(memIn->Receive(sample), VFW_E_INVALIDMEDIATYPE);
    QCOMPARE(sample->SetMediaType(const_cast<AM_MEDIA_TYPE *>(frame.type.ptr())), S_OK);
    QCOMPARE(memIn->Receive(sample), S_OK);
    sample->Release();
    // The type that came with the sample is now the renderer's format, so the size is known from
    // here on.
    QCOMPARE(control->GetNativeVideoSize(&w, &h, nullptr, nullptr), S_OK);
    QCOMPARE(QSize(w, h), QSize(kW, kH));
    const QImage img = currentImage(control);
    QCOMPARE(img.size(), QSize(kW, kH));
    QVERIFY2(near(img.pixel(24, 8), kBars[1], 2), describe(img.pixel(24, 8)).constData());
    control->Release();

    QCOMPARE(vmr->Stop(), S_OK);
    allocator->Decommit();
    allocator->Release();
    memIn->Release();
    QCOMPARE(in->Disconnect(), S_OK);
    in->Release();
    QCOMPARE(source->Release(), 0u);
    QCOMPARE(vmr->Release(), 0u);
}

// Frame 1 is due 400 ms after frame 0: it is not shown before the graph's
// system clock reaches it, and the widget repaints when it arrives.
void tst_Video::presentsOnTheClock()
{
    const Rgb red{255, 0, 0}, blue{0, 0, 255};
    const Frame first = makeFrame(Layout::YUY2, &red);
    const Frame second = makeFrame(Layout::YUY2, &blue);
    Fixture fx;
    // Times are in 100 ns units, so 4000000 is 400 ms.
    QCOMPARE(fx.build(first, {first.bytes, second.bytes}, {0, 4000000}), S_OK);
    VideoSurface surface;
    surface.resize(kW * 2, kH * 2);
    surface.control = fx.control;
    surface.show();
    QVERIFY(QTest::qWaitForWindowExposed(&surface));
    QCOMPARE(fx.control->SetVideoClippingWindow(HWND(surface.winId())), S_OK);
    RECT dst{0, 0, kW * 2, kH * 2};
    QCOMPARE(fx.control->SetVideoPosition(nullptr, &dst), S_OK);

    QCOMPARE(fx.pauseAndWait(), S_OK);
    QVERIFY(near(currentImage(fx.control).pixel(10, 10), red, 6));
    // The paint caused by the pre-rolled frame is waited for before counting, so that an increase
    // later belongs to the blue frame.
    QTRY_VERIFY(surface.paints.load() > 0);
    const int paintsBefore = surface.paints.load();
    // Read before Run, so the stream's start time cannot be earlier than this. Frame 1 is due 400
    // ms after that start, so a slow machine can only lengthen the measured time and never fails
    // the check below.
    const REFERENCE_TIME runAt = monotonicTime();
    QCOMPARE(fx.media->Run(), S_OK);
    QTRY_VERIFY_WITH_TIMEOUT(near(currentImage(fx.control).pixel(10, 10), blue, 6), 5000);
    QVERIFY2(monotonicTime() - runAt >= 4000000, "frame 1 was shown before its time");

    // The renderer asked the window to repaint; the repaint drew blue.
    QTRY_VERIFY(surface.paints.load() > paintsBefore);
    QVERIFY(near(surface.grab().toImage().pixel(kW, kH), blue, 6));
    QVERIFY(fx.release());
}

// A graph run straight from Stopped never pre-rolls; pausing it later must
// hold the next frame until it is due after the next Run, not show it at
// once as if it were a pre-roll frame.
void tst_Video::pauseAfterRunShowsNothingEarly()
{
    const Rgb red{255, 0, 0}, blue{0, 0, 255};
    const Frame first = makeFrame(Layout::RGB32, &red);
    const Frame second = makeFrame(Layout::RGB32, &blue);
    Fixture fx;
    QCOMPARE(fx.build(first, {first.bytes, second.bytes}, {0, 10000000}), S_OK);
    // Run from Stopped passes through the paused state, where a frame that arrived would be taken
    // as pre-roll. With the gate closed none can arrive until the graph is running.
    fx.source->allowFrames(0);
    QCOMPARE(fx.media->Run(), S_OK);
    OAFilterState s;
    // The timeout is 0 and no frame has been sent, so S_OK shows that reaching Running does not
    // depend on a first frame.
    QCOMPARE(fx.media->GetState(0, &s), S_OK);
    QCOMPARE(s, OAFilterState(State_Running));
    fx.source->allowFrames(1);
    QTRY_VERIFY_WITH_TIMEOUT(near(currentImage(fx.control).pixel(10, 10), red, 6), 5000);

    QCOMPARE(fx.media->Pause(), S_OK);
    fx.source->allowFrames(2); // the blue frame arrives while paused
    // Gives a renderer that wrongly took the blue frame for pre-roll time to show it. Blue is due
    // 1 s into the stream, so it is not due during this wait either.
    QTest::qWait(300);
    QVERIFY2(near(currentImage(fx.control).pixel(10, 10), red, 6), "a frame was shown while paused");

    QCOMPARE(fx.media->Run(), S_OK);
    QTRY_VERIFY_WITH_TIMEOUT(near(currentImage(fx.control).pixel(10, 10), blue, 6), 5000);
    QVERIFY(fx.release());
}

// As a player's backend does it: the renderer is made, configured, run and
// released on a worker thread while the GUI thread paints the window it
// draws into; frames keep reaching the screen and nothing races.
void tst_Video::drivenFromWorkerThread()
{
    const Rgb red{255, 0, 0}, blue{0, 0, 255};
    const Frame first = makeFrame(Layout::YV12, &red);
    const Frame second = makeFrame(Layout::YV12, &blue);
    VideoSurface surface;
    surface.resize(kW, kH);
    surface.show();
    QVERIFY(QTest::qWaitForWindowExposed(&surface));
    // The handle is fetched on the GUI thread, where the widget lives; the worker just passes the
    // value on.
    const HWND window = HWND(surface.winId());

    // 1: built and running, 2: the GUI saw blue, 3: stopped, 4: the GUI
    // let go, 5: released.
    std::atomic<int> step{0};
    std::atomic<bool> ok{false};
    std::atomic<IVMRWindowlessControl9 *> shared{nullptr};
    // Polls for up to 2000 * 5 ms, about 10 s, and then goes on regardless, so the worker ends
    // even if the GUI side never takes its next step.
    auto waitFor = [&step](int s) {
        for (int i = 0; i < 2000 && step.load() < s; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    std::thread worker([&] {
        Fixture fx;
        if (fx.build(first, {first.bytes, second.bytes}, {0, 2000000}) != S_OK)
            return;
        RECT dst{0, 0, kW, kH};
        fx.control->SetVideoClippingWindow(window);
        fx.control->SetVideoPosition(nullptr, &dst);
        // This second reference belongs to the GUI thread, which gives it back after its last
        // paint. It is taken before the pointer is published, so the GUI never sees a pointer it
        // does not own.
        fx.control->AddRef();
        shared = fx.control;
        fx.media->Run();
        step = 1;
        waitFor(2);
        fx.media->Stop();
        step = 3;
        waitFor(4);
        // Reports a leftover reference unless the GUI has already released its own, which is why
        // the worker waits for step 4 first.
        ok = fx.release();
        step = 5;
    });
    QTRY_VERIFY_WITH_TIMEOUT(step.load() >= 1, 5000);
    // The worker stores the pointer before it raises step to 1, so it is set by the time this line
    // runs. The widget's own pointer is plain, not atomic, and is touched on the GUI thread alone.
    surface.control = shared.load();
    QTRY_VERIFY_WITH_TIMEOUT(near(surface.grab().toImage().pixel(kW / 2, kH / 2), blue, 8), 5000);
    QVERIFY(surface.paints.load() > 0);
    step = 2;
    QTRY_VERIFY_WITH_TIMEOUT(step.load() >= 3, 5000);
    // Cleared before the reference is given back, so that a paint arriving later draws just the
    // background and does not call into the renderer.
    surface.control = nullptr;
    shared.load()->Release();
    step = 4;
    QTRY_VERIFY_WITH_TIMEOUT(step.load() >= 5, 5000);
    worker.join();
    // Repaint requests still queued for the released renderer are dropped.
    QTest::qWait(50);
    QVERIFY(ok.load());
}

void tst_Video::scalerSizes_data()
{
    QTest::addColumn<QRect>("source");
    QTest::addColumn<QSize>("size");
    QTest::newRow("up, both ways") << QRect(0, 0, kW, kH) << QSize(kW * 8, kH * 8);
    QTest::newRow("down, both ways") << QRect(0, 0, kW, kH) << QSize(kW / 2, kH / 2);
    QTest::newRow("taller only") << QRect(0, 0, kW, kH) << QSize(kW, kH * 3);
    QTest::newRow("wider only") << QRect(0, 0, kW, kH) << QSize(kW * 3, kH);
    // Source columns 16 to 47, so just the red and green bars are in the picture. Both directions
    // are enlarged four times.
    QTest::newRow("a part, enlarged") << QRect(kW / 4, 0, kW / 2, kH) << QSize(kW * 2, kH * 4);
}

// The scaler behind RepaintVideo gives a picture for every change of
// size, so the painter never has to scale it (slow, and threaded).
void tst_Video::scalerSizes()
{
    QFETCH(QRect, source);
    QFETCH(QSize, size);
    QImage frame(kW, kH, QImage::Format_RGB32);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const Rgb c = patternAt(x, y);
            frame.setPixel(x, y, qRgb(c.r, c.g, c.b));
        }
    FrameScaler scaler;
    const QImage out = scaler.scale(frame, source, size);
    QVERIFY(!out.isNull());
    QCOMPARE(out.size(), size);
    // The middle of each bar of the source rectangle keeps its colour.
    const double sx = double(size.width()) / source.width(), sy = double(size.height()) / source.height();
    // The probe is taken in pattern coordinates, then moved and scaled. For the enlarged part, bar
    // 1 gives (24 - 16) * 4 = 32 across and 4 * 4 = 16 down; bars 0 and 3 lie outside the source
    // rectangle and are skipped.
    for (int bar = 0; bar < 4; ++bar) {
        const int x = bar * 16 + 8;
        if (!source.contains(x, 4))
            continue;
        const QPoint at(int((x - source.x()) * sx), int(4 * sy));
        QVERIFY2(near(out.pixel(at), kBars[bar], 12), describe(out.pixel(at)).constData());
    }
    QVERIFY(near(out.pixel(size.width() / 2, int((kH - 4) * sy)), kGrey, 12));
}

void tst_Video::drawsIntoShownWidget_data()
{
    QTest::addColumn<bool>("child");
    QTest::addColumn<int>("scale");
    QTest::newRow("top-level window") << false << 2;
    QTest::newRow("native child of a window") << true << 2;
    // Tall enough that Qt would spread one blit over its painting threads.
    QTest::newRow("tall picture") << false << 8;
}

// What a player does: a shown widget whose paint handler calls
// RepaintVideo; the renderer's own repaint requests bring the frame to the
// screen, and the window system's copy of the window shows it.
void tst_Video::drawsIntoShownWidget()
{
    QFETCH(bool, child);
    QFETCH(int, scale);
    const Frame frame = makeFrame(Layout::YV12);
    Fixture fx;
    QCOMPARE(fx.build(frame, {frame.bytes}, {0}), S_OK);
    QWidget window;
    window.resize(kW * scale + 20, kH * scale + 20);
    VideoSurface *surface = new VideoSurface;
    if (child) {
        surface->setParent(&window);
        // Gives the child a window of its own. Without it, winId() would have to make one later,
        // and the renderer would not be tested on a true child window.
        surface->setAttribute(Qt::WA_NativeWindow);
        surface->setGeometry(10, 10, kW * scale, kH * scale);
    } else {
        surface->resize(kW * scale, kH * scale);
    }
    surface->control = fx.control;
    QWidget *shown = child ? &window : surface;
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    QCOMPARE(fx.control->SetVideoClippingWindow(HWND(surface->winId())), S_OK);
    RECT dst{0, 0, kW * scale, kH * scale};
    QCOMPARE(fx.control->SetVideoPosition(nullptr, &dst), S_OK);
    // Counted after showing and placing but before the pause, so the increase awaited below comes
    // with the first frame's arrival.
    const int paintsBefore = surface->paints.load();
    QCOMPARE(fx.pauseAndWait(), S_OK);
    QTRY_VERIFY(surface->paints.load() > paintsBefore);
    QCOMPARE(surface->lastResult, S_OK);
    QVERIFY(surface->painterFound);

    // The window system's pixels where it has them (xcb), else the
    // backing store's (offscreen). The X server may show the window while
    // the copy is still on its way, so wait for every probe, not just one.
    QList<QPair<QPoint, Rgb>> probes;
    for (int bar = 0; bar < 4; ++bar)
        probes.append({QPoint((bar * 16 + 8) * scale, 4 * scale), kBars[bar]});
    // Four source rows above the bottom edge, in the grey half; at scale 2 this is the point (64,
    // 56).
    probes.append({QPoint(kW / 2 * scale, (kH - 4) * scale), kGrey});
    const auto shows = [&](const QImage &img) {
        for (const auto &probe : probes)
            if (!near(img.pixel(probe.first), probe.second, 12))
                return false;
        return true;
    };
    QImage shot;
    // The probes below say which pixel is wrong if it never comes.
    (void)QTest::qWaitFor(
        [&] {
            QScreen *screen = shown->screen();
            shot = screen ? screen->grabWindow(surface->winId()).toImage() : QImage();
            // The probes are in widget coordinates, so a grab of another size would be read at the
            // wrong places. In that case the widget's own rendering is used.
            if (shot.isNull() || shot.size() != surface->size())
                shot = surface->grab().toImage();
            return shows(shot);
        },
        5000);
    for (const auto &probe : probes)
        QVERIFY2(near(shot.pixel(probe.first), probe.second, 12), describe(shot.pixel(probe.first)).constData());
    // Without a parent the surface belongs to this test. As a child it is deleted by window, and
    // deleting it here is not needed.
    if (!child)
        delete surface;
    QVERIFY(fx.release());
}

// Render picks this renderer for video; the setting removes the class,
// and then Render finds no video renderer at all (this test links no
// renderer of last resort).
void tst_Video::defaultRendererAndSetting()
{
    // The enabled pass comes first, so the second pass also shows that the setting is read anew in
    // a process that has already created the renderer.
    for (bool disabled : {false, true}) {
        if (disabled)
            qputenv("KELVOX_DSHOW_NO_VMR9", "1");
        IBaseFilter *vmr = nullptr;
        const HRESULT created = CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER,
                                                 IID_IBaseFilter, reinterpret_cast<void **>(&vmr));
        QCOMPARE(created, disabled ? REGDB_E_CLASSNOTREG : S_OK);
        QCOMPARE(vmr == nullptr, disabled);
        if (vmr)
            vmr->Release();

        const Frame frame = makeFrame(Layout::YV12);
        IGraphBuilder *graph = nullptr;
        QCOMPARE(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void **>(&graph)),
                 S_OK);
        FrameSource *source = new FrameSource(frame.type, {frame.bytes}, {0});
        QCOMPARE(graph->AddFilter(source, u"source"), S_OK);
        const HRESULT rendered = graph->Render(source->output());
        // The filter comes with a reference, which is released before the graph is, so that it
        // does not disturb the count checked below.
        IBaseFilter *renderer = graphtest::findFilter(graph, CLSID_VideoMixingRenderer9);
        const bool found = renderer != nullptr;
        if (renderer)
            renderer->Release();
        QCOMPARE(found, !disabled);
        // VFW_S_PARTIAL_RENDER is a success code, so FAILED alone would not recognise a graph that
        // is left without a video renderer.
        if (disabled)
            QVERIFY(FAILED(rendered) || rendered == VFW_S_PARTIAL_RENDER);
        else
            QCOMPARE(rendered, S_OK);
        graph->Release();
        QCOMPARE(source->Release(), 0u);
    }
    qunsetenv("KELVOX_DSHOW_NO_VMR9");
}

// Written out instead of using QTEST_MAIN because the platform is chosen from the environment
// while QApplication is constructed, so the variables must be set before that.
int main(int argc, char **argv)
{
    // A real X server when the test services provide one. Not under the
    // thread sanitizer: Qt's X11 platform starts its own D-Bus thread,
    // whose uninstrumented locking shows up as races; that build checks the
    // renderer's threads on the offscreen platform instead.
#ifdef __SANITIZE_THREAD__
    const QByteArray display;
#else
    const QByteArray display = qgetenv("KELVOX_TEST_DISPLAY");
#endif
    // With no display named, both variables are left alone and Qt picks the platform from the
    // environment as usual.
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    tst_Video test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_video.moc"
