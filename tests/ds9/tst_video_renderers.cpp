// The video widget's node and its renderers on the runtime's real VMR-9
// filter, memory allocator, system clock and graph manager, painting into
// real Qt widgets (offscreen platform): destination rectangles, borders,
// the colour controls, renderer choice and switching, and the software
// renderer's presentation (pausing, clock, flushes, completion).
#include "abstractvideorenderer.h"
#include "tst_video_fixtures.h"
#include "videorenderer_soft.h"
#include "videorenderer_vmr9.h"
#include "videowidget.h"

#include <evcode.h>
#include <vfwmsgs.h>
#include <vmr9.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <QtGui/QPainter>

#include <atomic>
#include <thread>

using namespace Kelvox::DS9;
using namespace VideoTest;

// Lets the geometry table use the two enums as column types and lets QFETCH read them back.
Q_DECLARE_METATYPE(Kelvox::VideoWidget::AspectRatio)
Q_DECLARE_METATYPE(Kelvox::VideoWidget::ScaleMode)

namespace
{

// A widget that paints through a renderer, as the video window does.
class TargetWidget : public QWidget
{
public:
    // The size is set before any show(), so a grab() of the hidden widget already has the
    // dimensions the test's row asks for. The odd background colour marks the pixels that no
    // renderer has painted.
    explicit TargetWidget(const QSize &size)
    {
        resize(size);
        QPalette p = palette();
        p.setColor(backgroundRole(), QColor(200, 0, 200));
        setPalette(p);
    }
    // Not owned. While it is null a paint is only counted, so a test may set up its renderer after
    // the widget exists.
    AbstractVideoRenderer *renderer = nullptr;
    std::atomic<int> paints{0};

protected:
    void paintEvent(QPaintEvent *event) override
    {
        ++paints;
        if (renderer)
            renderer->repaintCurrentFrame(this, event->rect());
    }
};

// Has to stay equal to the palette colour set in TargetWidget. It is none of the picture's white,
// red, green and blue, so border and picture cannot be mistaken for each other.
const QRgb kBorder = qRgb(200, 0, 200);

// Runs `call` on a thread of its own (a streaming thread) and reports
// whether it has returned.
class StreamingCall
{
public:
    // The thread starts in the initialiser list and keeps its own copy of `call`. Whatever the
    // callable captured by reference must outlive this object, so it is declared after the source
    // and the renderer it uses.
    explicit StreamingCall(std::function<HRESULT()> call)
        : m_thread([this, call] {
              // The result is stored before the flag, so a reader that sees done() also gets the
              // final result.
              m_result = call();
              m_done = true;
          })
    {
    }
    // Blocks until the call has returned. A test whose call is held by a renderer must release it,
    // by Stop, Run or a flush, before this object goes out of scope.
    ~StreamingCall() { m_thread.join(); }
    bool done() const { return m_done; }
    HRESULT result() const { return m_result; }

private:
    // Both atomics are declared ahead of the thread because members are initialised in declaration
    // order; the thread may write to them as soon as it starts.
    std::atomic<bool> m_done{false};
    std::atomic<HRESULT> m_result{E_PENDING};
    std::thread m_thread;
};

// Probes by really creating the filter, which is the same step a renderer depends on. Call it
// outside the lifetime of a NoVmr, which would make the answer false.
bool vmrAvailable()
{
    Filter filter;
    return SUCCEEDED(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      filter.voidOut()));
}

// Turns the runtime's VMR-9 off while it lives.
struct NoVmr
{
    // The variable belongs to the whole process, so this must be declared before the node it is
    // meant to affect and must be gone before a test goes on to VMR-9.
    NoVmr() { qputenv("KELVOX_DSHOW_NO_VMR9", "1"); }
    ~NoVmr() { qunsetenv("KELVOX_DSHOW_NO_VMR9"); }
};

} // namespace

// QtTest runs the private slots as tests; a slot ending in _data fills a table, and its namesake
// then runs once per row. Tests that need VMR-9 ask vmrAvailable() first and skip without it.
class tst_VideoRenderers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void destinationRect_data();
    void destinationRect();
    void sizeHints();

    void procAmp_data();
    void procAmp();
    void procAmpNeedsConnection();
    void vmrBorders_data();
    void vmrBorders();
    void vmrInactiveShowsNothing();

    void rendererChoice();
    void switchInHiddenParent();
    void mixerReachesEveryRenderer();
    void currentGraph();
    void nodeSettingsAndCasts();
    void windowGoesWithNode();

    void softConnection();
    void softFrameWithoutFormat();
    void softPausedFrameWaits_data();
    void softPausedFrameWaits();
    void softClock();
    void softCompletion();
    void softPaint_data();
    void softPaint();
    void softRepaintRequest();
};

// ---- Geometry -------------------------------------------------------------

void tst_VideoRenderers::destinationRect_data()
{
    // Fitting takes the smaller scale and leaves bars, cropping takes the larger one and gives a
    // negative offset on the axis that overflows. A forced ratio replaces the one of the video
    // size.
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QSize>("video");
    QTest::addColumn<Kelvox::VideoWidget::AspectRatio>("aspect");
    QTest::addColumn<Kelvox::VideoWidget::ScaleMode>("scale");
    QTest::addColumn<QRect>("expected");
    using VW = Kelvox::VideoWidget;
    // The full width of 800 gives a height of 800 * 360 / 640 = 450, and the 150 rows left over
    // are split into 75 above and 75 below.
    QTest::newRow("16:9 video in 4:3, fit") << QSize(800, 600) << QSize(640, 360) << VW::AspectRatioAuto
                                            << VW::FitInView << QRect(0, 75, 800, 450);
    // The full height of 600 gives a width of 1066.67, rounded to 1067. The offset comes from the
    // unrounded width: (800 - 1066.67) / 2 = -133.33, hence -133.
    QTest::newRow("16:9 video in 4:3, crop") << QSize(800, 600) << QSize(640, 360) << VW::AspectRatioAuto
                                             << VW::ScaleAndCrop << QRect(-133, 0, 1067, 600);
    QTest::newRow("widget ratio") << QSize(800, 600) << QSize(640, 360) << VW::AspectRatioWidget << VW::FitInView
                                  << QRect(0, 0, 800, 600);
    QTest::newRow("widget ratio, crop") << QSize(333, 77) << QSize(640, 360) << VW::AspectRatioWidget
                                        << VW::ScaleAndCrop << QRect(0, 0, 333, 77);
    QTest::newRow("tall video, fit") << QSize(800, 600) << QSize(100, 200) << VW::AspectRatioAuto << VW::FitInView
                                     << QRect(250, 0, 300, 600);
    QTest::newRow("tall video, crop") << QSize(800, 600) << QSize(100, 200) << VW::AspectRatioAuto
                                      << VW::ScaleAndCrop << QRect(0, -500, 800, 1600);
    QTest::newRow("4:3 forced, fit") << QSize(800, 450) << QSize(640, 360) << VW::AspectRatio4_3 << VW::FitInView
                                     << QRect(100, 0, 600, 450);
    // The forced 16:9 overrides the video's own 4:3: 400 * 16 / 9 = 711.11 wide. The offset is
    // (400 - 711.11) / 2 = -155.56, hence -156; halving the rounded 711 and truncating would give
    // -155.
    QTest::newRow("16:9 forced, crop") << QSize(400, 400) << QSize(160, 120) << VW::AspectRatio16_9
                                       << VW::ScaleAndCrop << QRect(-156, 0, 711, 400);
    QTest::newRow("same ratio") << QSize(320, 240) << QSize(160, 120) << VW::AspectRatioAuto << VW::FitInView
                                << QRect(0, 0, 320, 240);
    // With no usable video size there is no ratio to keep, so the whole widget is the destination.
    // This and the next row also guard the ratio against a division by zero.
    QTest::newRow("unknown video size") << QSize(320, 200) << QSize(0, 0) << VW::AspectRatioAuto << VW::FitInView
                                        << QRect(0, 0, 320, 200);
    QTest::newRow("video of height 0") << QSize(320, 200) << QSize(160, 0) << VW::AspectRatioAuto
                                       << VW::ScaleAndCrop << QRect(0, 0, 320, 200);
    // A widget of height 0 gives back its own empty rectangle, even though a ratio is forced.
    QTest::newRow("collapsed widget") << QSize(320, 0) << QSize(160, 120) << VW::AspectRatio4_3 << VW::FitInView
                                      << QRect(0, 0, 320, 0);
}

// Sizes go straight into internalNotifyResize(), so the geometry is tested without a connection, a
// widget or the VMR-9 filter.
void tst_VideoRenderers::destinationRect()
{
    QFETCH(QSize, widget);
    QFETCH(QSize, video);
    QFETCH(Kelvox::VideoWidget::AspectRatio, aspect);
    QFETCH(Kelvox::VideoWidget::ScaleMode, scale);
    QFETCH(QRect, expected);
    VideoRendererSoft renderer(nullptr);
    renderer.internalNotifyResize(widget, video, aspect, scale);
    QCOMPARE(renderer.destinationRect(), expected);
}

void tst_VideoRenderers::sizeHints()
{
    VideoRendererSoft renderer(nullptr);
    // Before a connection the video size is empty and the hint falls back to 640x480; once
    // connected, both follow the negotiated format.
    QCOMPARE(renderer.videoSize(), QSize(0, 0));
    QCOMPARE(renderer.sizeHint(), QSize(640, 480));
    VideoSource source(MEDIASUBTYPE_YV12, 160, 120);
    QCOMPARE(source.connectTo(renderer.getFilter().data()), S_OK);
    QCOMPARE(renderer.videoSize(), QSize(160, 120));
    QCOMPARE(renderer.sizeHint(), QSize(160, 120));

    // The window's hint is never smaller than the renderer's.
    NoVmr noVmr;
    QWidget parent;
    // The node is declared after its parent, here and in the other tests, so it is destroyed first
    // and the parent never tries to delete an object that lives on the stack.
    VideoWidget node(&parent);
    QVERIFY(node.videoWindow()->sizeHint().width() >= 640);
    QVERIFY(node.videoWindow()->sizeHint().height() >= 480);
}

// ---- VMR-9 ----------------------------------------------------------------

void tst_VideoRenderers::procAmp_data()
{
    QTest::addColumn<qreal>("brightness");
    QTest::addColumn<qreal>("contrast");
    QTest::addColumn<qreal>("hue");
    QTest::addColumn<qreal>("saturation");
    QTest::addColumn<QVector<float>>("expected"); // brightness, contrast, hue, saturation
    // Neutral settings: brightness and hue are offsets around 0, while contrast and saturation are
    // factors whose neutral value is 1.
    QTest::newRow("defaults") << 0.0 << 0.0 << 0.0 << 0.0 << QVector<float>{0, 1, 0, 1};
    QTest::newRow("minimums") << -1.0 << -1.0 << -1.0 << -1.0 << QVector<float>{-100, 0, -180, 0};
    QTest::newRow("maximums") << 1.0 << 1.0 << 1.0 << 1.0 << QVector<float>{100, 10, 180, 10};
    // Brightness scales by 100 and hue by 180. Contrast and saturation have two slopes that meet
    // at 1: above zero 1 + 9 * v, so 0.5 gives 5.5, and below zero 1 + v, so -0.5 gives 0.5.
    QTest::newRow("halves up") << 0.5 << 0.5 << 0.5 << 0.5 << QVector<float>{50, 5.5, 90, 5.5};
    QTest::newRow("halves down") << -0.5 << -0.5 << -0.5 << -0.5 << QVector<float>{-50, 0.5, -90, 0.5};
    QTest::newRow("mixed") << 0.25 << -0.25 << -0.1 << 0.9 << QVector<float>{25, 0.75, -18, 9.1f};
}

void tst_VideoRenderers::procAmp()
{
    QFETCH(qreal, brightness);
    QFETCH(qreal, contrast);
    QFETCH(qreal, hue);
    QFETCH(qreal, saturation);
    QFETCH(QVector<float>, expected);
    if (!vmrAvailable())
        QSKIP("the VMR-9 filter is not available");
    TargetWidget target(QSize(160, 120));
    VideoRendererVMR9 renderer(&target);
    VideoSource source(MEDIASUBTYPE_RGB32, 160, 120);
    // The connection has to come before the settings; procAmpNeedsConnection() shows that they
    // have no effect earlier.
    QCOMPARE(source.connectTo(renderer.getFilter().data()), S_OK);
    renderer.applyMixerSettings(brightness, contrast, hue, saturation);

    // The values are read back from the filter itself, stream 0, so the test sees what the mixer
    // really holds and not what the renderer was told.
    ComPointer<IVMRMixerControl9> mixer;
    QCOMPARE(renderer.getFilter()->QueryInterface(IID_IVMRMixerControl9, mixer.voidOut()), S_OK);
    VMR9ProcAmpControl control = {};
    // The caller states the structure's size; the filter uses it to check which structure it was
    // handed.
    control.dwSize = sizeof control;
    QCOMPARE(mixer->GetProcAmpControl(0, &control), S_OK);
    QCOMPARE(control.Brightness, expected[0]);
    QCOMPARE(control.Contrast, expected[1]);
    QCOMPARE(control.Hue, expected[2]);
    QCOMPARE(control.Saturation, expected[3]);
}

void tst_VideoRenderers::procAmpNeedsConnection()
{
    if (!vmrAvailable())
        QSKIP("the VMR-9 filter is not available");
    TargetWidget target(QSize(160, 120));
    VideoRendererVMR9 renderer(&target);
    renderer.applyMixerSettings(1, 1, 1, 1); // no mixer yet: nothing happens
    VideoSource source(MEDIASUBTYPE_RGB32, 160, 120);
    QCOMPARE(source.connectTo(renderer.getFilter().data()), S_OK);
    ComPointer<IVMRMixerControl9> mixer;
    renderer.getFilter()->QueryInterface(IID_IVMRMixerControl9, mixer.voidOut());
    VMR9ProcAmpControl control = {};
    control.dwSize = sizeof control;
    QCOMPARE(mixer->GetProcAmpControl(0, &control), S_OK);
    // The early settings are dropped, not kept for later: had they been applied on connection,
    // brightness would be 100 and saturation 10.
    QCOMPARE(control.Brightness, 0.f);
    QCOMPARE(control.Saturation, 1.f);
    QCOMPARE(renderer.videoSize(), QSize(160, 120));
}

void tst_VideoRenderers::vmrBorders_data()
{
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QRect>("picture");
    // The source is 160x120 throughout. At full height it covers 160 of the 320 columns, which
    // leaves 80 on each side.
    QTest::newRow("pillarbox") << QSize(320, 120) << QRect(80, 0, 160, 120);
    QTest::newRow("letterbox") << QSize(160, 240) << QRect(0, 60, 160, 120);
    QTest::newRow("exact") << QSize(160, 120) << QRect(0, 0, 160, 120);
    // Height 240 doubles the picture to 320x240, and 500 - 320 = 180 free columns make two bars of
    // 90.
    QTest::newRow("scaled pillarbox") << QSize(500, 240) << QRect(90, 0, 320, 240);
}

void tst_VideoRenderers::vmrBorders()
{
    QFETCH(QSize, widget);
    QFETCH(QRect, picture);
    if (!vmrAvailable())
        QSKIP("the VMR-9 filter is not available");
    TargetWidget target(widget);
    VideoRendererVMR9 renderer(&target);
    target.renderer = &renderer;
    renderer.prepareWidget(&target);
    VideoSource source(MEDIASUBTYPE_RGB32, 160, 120);
    QCOMPARE(source.connectTo(renderer.getFilter().data()), S_OK);
    // Sent once the source is connected, because the fitted rectangle depends on the negotiated
    // 160x120.
    renderer.notifyResize(target.rect(), Kelvox::VideoWidget::AspectRatioAuto, Kelvox::VideoWidget::FitInView);
    QCOMPARE(renderer.destinationRect(), picture);

    // A paused renderer shows its first frame (and holds the streaming
    // thread until it runs or stops).
    QVERIFY(SUCCEEDED(renderer.getFilter()->Pause()));
    // Quarter steps reach the quadrant centres: 1 and 3 quarters along each axis. For a 160x120
    // picture these are columns 40 and 120 and rows 30 and 90, well away from the colour edges.
    const int qx = picture.width() / 4, qy = picture.height() / 4;
    QImage shot;
    {
        // The delivery blocks while the filter is paused, so it needs its own thread; this one has
        // to stay free to grab the widget.
        StreamingCall call([&] { return source.deliver(source.sample()); });
        // Each retry grabs the widget again, because the frame arrives some time after the thread
        // has started. The grab that passes stays in `shot` and serves all the checks below.
        QTRY_VERIFY((shot = target.grab().toImage(),
                     colourDistance(shot.pixel(picture.x() + qx, picture.y() + qy), qRgb(255, 255, 255)) < 16));
        // Must happen inside the block: closing it joins the thread, which the paused filter would
        // otherwise hold for good.
        renderer.getFilter()->Stop();
    }

    // Borders in the background colour on every side the picture leaves free.
    if (picture.y() > 0) {
        // Samples the middle of each bar. With a top offset of 60 in a height of 240 these are
        // rows 30 and 209. The "exact" row has no bars and skips both blocks.
        QCOMPARE(shot.pixel(widget.width() / 2, picture.y() / 2), kBorder);
        QCOMPARE(shot.pixel(widget.width() / 2, widget.height() - 1 - picture.y() / 2), kBorder);
    }
    if (picture.x() > 0) {
        QCOMPARE(shot.pixel(picture.x() / 2, widget.height() / 2), kBorder);
        QCOMPARE(shot.pixel(widget.width() - 1 - picture.x() / 2, widget.height() / 2), kBorder);
        QCOMPARE(shot.pixel(0, 0), kBorder);
        QCOMPARE(shot.pixel(widget.width() - 1, widget.height() - 1), kBorder);
    }
    // The picture upright, unmirrored, in its rectangle.
    QVERIFY(colourDistance(shot.pixel(picture.x() + qx, picture.y() + qy), qRgb(255, 255, 255)) < 16);
    // Each quadrant has its own colour, so a picture that is flipped, mirrored or has red and blue
    // swapped fails at least one of the four checks.
    QVERIFY(colourDistance(shot.pixel(picture.x() + 3 * qx, picture.y() + qy), qRgb(255, 0, 0)) < 16);
    QVERIFY(colourDistance(shot.pixel(picture.x() + qx, picture.y() + 3 * qy), qRgb(0, 255, 0)) < 16);
    QVERIFY(colourDistance(shot.pixel(picture.x() + 3 * qx, picture.y() + 3 * qy), qRgb(0, 0, 255)) < 16);
}

// A renderer that is not active must leave the widget's background alone even while its filter
// still holds a frame.
void tst_VideoRenderers::vmrInactiveShowsNothing()
{
    if (!vmrAvailable())
        QSKIP("the VMR-9 filter is not available");
    TargetWidget target(QSize(160, 120));
    target.setAutoFillBackground(true); // what is not painted shows the background
    VideoRendererVMR9 renderer(&target);
    target.renderer = &renderer;
    VideoSource source(MEDIASUBTYPE_RGB32, 160, 120);
    QCOMPARE(source.connectTo(renderer.getFilter().data()), S_OK);
    renderer.notifyResize(target.rect(), Kelvox::VideoWidget::AspectRatioAuto, Kelvox::VideoWidget::FitInView);
    QVERIFY(SUCCEEDED(renderer.getFilter()->Pause()));
    QImage shot;
    {
        StreamingCall call([&] { return source.deliver(source.sample()); });
        // The frame must be seen on the widget first; otherwise the background found after
        // setActive(false) would prove nothing.
        QTRY_VERIFY(colourDistance(target.grab().toImage().pixel(40, 30), qRgb(255, 255, 255)) < 16);
        renderer.setActive(false);
        shot = target.grab().toImage();
        renderer.getFilter()->Stop();
    }
    // The four quadrant centres all show the background, so no part of the held frame is painted.
    for (const QPoint &p : {QPoint(40, 30), QPoint(120, 30), QPoint(40, 90), QPoint(120, 90)})
        QCOMPARE(shot.pixel(p), kBorder);
}

// ---- The node -------------------------------------------------------------

void tst_VideoRenderers::rendererChoice()
{
    {
        // Confined to this block so that VMR-9 is back for the second half of the test.
        NoVmr noVmr;
        QWidget parent;
        VideoWidget node(&parent);
        // The node keeps one renderer for each of its two graphs, and filter(i) has to be the
        // filter of renderer(i), not a second instance.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(node.renderer(i));
            QVERIFY(!node.renderer(i)->isNative());
            QVERIFY(dynamic_cast<VideoRendererSoft *>(node.renderer(i)));
            QVERIFY(node.filter(i));
            QCOMPARE(node.filter(i), node.renderer(i)->getFilter());
        }
        // One filter cannot serve two graphs at once, so the two must be distinct.
        QVERIFY(node.filter(0) != node.filter(1));
    }
    if (!vmrAvailable())
        QSKIP("the VMR-9 filter is not available");
    QWidget parent;
    VideoWidget node(&parent);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(node.renderer(i)->isNative());
        QCOMPARE(node.filter(i), node.renderer(i)->getFilter());
    }
}

void tst_VideoRenderers::switchInHiddenParent()
{
    if (!vmrAvailable())
        QSKIP("the VMR-9 filter is not available");
    QWidget parent;
    // With this attribute Qt treats the parent as shown but puts nothing on the screen. Showing it
    // is what makes the node replace its native renderers with software ones.
    parent.setAttribute(Qt::WA_DontShowOnScreen);
    VideoWidget node(&parent);
    // The brightness and the graph are set before show(), so the checks at the end prove that they
    // survive the replacement of both renderers.
    node.setBrightness(0.5);
    node.setCurrentGraph(1);
    // Remembered from before the switch, to prove that both filters are replaced, including that
    // of the graph which is not current.
    const Filter vmr0 = node.filter(0), vmr1 = node.filter(1);
    parent.show();
    QVERIFY(node.videoWindow()->isVisible());
    for (int i = 0; i < 2; ++i) {
        QVERIFY(!node.renderer(i)->isNative());
        QCOMPARE(node.filter(i), node.renderer(i)->getFilter());
    }
    QVERIFY(node.filter(0) != vmr0 && node.filter(1) != vmr1);
    // The position of the current graph is kept, and so are the settings.
    QCOMPARE(node.videoWindow()->currentRenderer(), node.renderer(1));
    auto *soft = static_cast<VideoRendererSoft *>(node.renderer(0));
    // The software mixer takes brightness in units of 128: 0.5 * 128 = 64.
    QCOMPARE(soft->softFilter()->mixer().brightness, 64.0);
}

// A setting has to reach the renderer of the graph that is not current as well, or the picture
// would change its look when the graphs swap.
void tst_VideoRenderers::mixerReachesEveryRenderer()
{
    NoVmr noVmr;
    QWidget parent;
    VideoWidget node(&parent);
    node.setBrightness(0.5);
    node.setContrast(-0.5);
    node.setHue(0.25);
    node.setSaturation(1);
    for (int i = 0; i < 2; ++i) {
        const SoftMixer m = static_cast<VideoRendererSoft *>(node.renderer(i))->softFilter()->mixer();
        QCOMPARE(m.brightness, 64.0);
        // Contrast and saturation are 1 + v here, so -0.5 gives 0.5 and 1 gives 2.0; the VMR-9
        // range goes up to 10 instead. Hue is an angle in radians, 0.25 * pi.
        QCOMPARE(m.contrast, 0.5);
        QCOMPARE(m.hue, M_PI / 4);
        QCOMPARE(m.saturation, 2.0);
    }
}

void tst_VideoRenderers::currentGraph()
{
    if (!vmrAvailable())
        QSKIP("the VMR-9 filter is not available");
    QWidget parent;
    parent.resize(320, 240);
    VideoWidget node(&parent);
    // The parent is never shown, so the video window gets its size directly rather than from a
    // layout pass.
    node.videoWindow()->resize(320, 240);
    QCOMPARE(node.videoWindow()->currentRenderer(), node.renderer(0));
    node.setCurrentGraph(1);
    QCOMPARE(node.videoWindow()->currentRenderer(), node.renderer(1));
    // The inactive renderer's picture is hidden: an empty position.
    ComPointer<IVMRWindowlessControl9> control;
    node.filter(0)->QueryInterface(IID_IVMRWindowlessControl9, control.voidOut());
    RECT source, destination;
    QCOMPARE(control->GetVideoPosition(&source, &destination), S_OK);
    QCOMPARE(destination.right - destination.left, 0);
    QCOMPARE(destination.bottom - destination.top, 0);
    // The active one is placed in the window.
    ComPointer<IVMRWindowlessControl9> active;
    node.filter(1)->QueryInterface(IID_IVMRWindowlessControl9, active.voidOut());
    QCOMPARE(active->GetVideoPosition(&source, &destination), S_OK);
    // Nothing is connected, so there is no video size to keep a ratio for and the picture takes
    // the whole window.
    QCOMPARE(destination.right - destination.left, 320);
    QCOMPARE(destination.bottom - destination.top, 240);
}

void tst_VideoRenderers::nodeSettingsAndCasts()
{
    NoVmr noVmr;
    QWidget parent;
    VideoWidget node(&parent);
    // The interface is a base of its own, so its address may differ from the node's. The casts
    // below therefore compare raw pointers: the class name has to give the node, the interface's
    // name and its identifier the interface part.
    Kelvox::VideoWidgetInterface *iface = qobject_cast<Kelvox::VideoWidgetInterface *>(&node);
    QVERIFY(iface);
    QCOMPARE(node.qt_metacast("Kelvox::DS9::VideoWidget"), static_cast<void *>(&node));
    QCOMPARE(node.qt_metacast("Kelvox::VideoWidgetInterface"), static_cast<void *>(iface));
    QCOMPARE(node.qt_metacast(qobject_interface_iid<Kelvox::VideoWidgetInterface *>()), static_cast<void *>(iface));

    QCOMPARE(iface->aspectRatio(), Kelvox::VideoWidget::AspectRatioAuto);
    QCOMPARE(iface->scaleMode(), Kelvox::VideoWidget::FitInView);
    iface->setAspectRatio(Kelvox::VideoWidget::AspectRatio16_9);
    iface->setScaleMode(Kelvox::VideoWidget::ScaleAndCrop);
    QCOMPARE(iface->aspectRatio(), Kelvox::VideoWidget::AspectRatio16_9);
    QCOMPARE(iface->scaleMode(), Kelvox::VideoWidget::ScaleAndCrop);
    iface->setBrightness(3); // stored unclamped
    iface->setContrast(-0.25);
    iface->setHue(0.125);
    iface->setSaturation(-2);
    QCOMPARE(iface->brightness(), 3.0);
    QCOMPARE(iface->contrast(), -0.25);
    QCOMPARE(iface->hue(), 0.125);
    QCOMPARE(iface->saturation(), -2.0);
    // The front end sees the node's window as a plain widget; it is a child of the widget passed
    // to the constructor, not of the node, which is a different object.
    QCOMPARE(iface->widget(), static_cast<QWidget *>(node.videoWindow()));
    QCOMPARE(node.videoWindow()->parentWidget(), &parent);
    QCOMPARE(node.videoWindow()->palette().color(QPalette::Window), QColor(Qt::black));
}

void tst_VideoRenderers::windowGoesWithNode()
{
    NoVmr noVmr;
    QWidget parent;
    auto *node = new VideoWidget(&parent);
    // QPointer becomes null when its object is destroyed, so the test can watch the window without
    // owning it.
    QPointer<QWidget> window = node->widget();
    parent.show();
    delete node; // a backend switch deletes the node, not the front end's widget
    QVERIFY(window.isNull());
    // Paints the parent once more after the deletion, to catch anything that still refers to the
    // window.
    parent.repaint();

    // The front end's widget going first takes both.
    auto *other = new QWidget;
    // On the heap, because here the parent's destructor has to delete the node.
    QPointer<VideoWidget> second = new VideoWidget(other);
    other->show();
    delete other;
    QVERIFY(second.isNull());
}

// ---- The software renderer --------------------------------------------------

void tst_VideoRenderers::softConnection()
{
    VideoRendererSoft renderer(nullptr);
    IPin *input = renderer.softFilter()->inputPin();

    // What the pin offers is partial; a connection needs the format.
    ComPointer<IEnumMediaTypes> types;
    QCOMPARE(input->EnumMediaTypes(types.pout()), S_OK);
    QVector<GUID> subtypes;
    AM_MEDIA_TYPE *type = nullptr;
    // The count pointer may be null because one type is asked for at a time. The caller owns each
    // type returned and frees it before fetching the next.
    while (types->Next(1, &type, nullptr) == S_OK) {
        QCOMPARE(type->majortype, MEDIATYPE_Video);
        QCOMPARE(type->formattype, GUID_NULL);
        subtypes.append(type->subtype);
        deleteMediaType(type);
    }
    // The order matters as well as the content, since a source that walks the list meets the first
    // entry first.
    QCOMPARE(subtypes, (QVector<GUID>{MEDIASUBTYPE_YV12, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB32}));
    AM_MEDIA_TYPE partial = mediaType(MEDIATYPE_Video, MEDIASUBTYPE_YV12);
    RecordingFilter *upstream = new RecordingFilter;
    QPin *partialOut = new QPin(upstream, PINDIR_OUTPUT, {partial});
    // The subtype is one the pin offers, so the refusal is due to the missing format, which is
    // where the frame size would come from.
    QVERIFY(FAILED(partialOut->Connect(input, nullptr)));
    upstream->Release();

    VideoSource second(MEDIASUBTYPE_YUY2, 352, 288, true);
    // The refused attempt must leave the pin free: the same renderer then connects and takes its
    // size from the new source.
    QCOMPARE(second.connectTo(renderer.getFilter().data()), S_OK);
    QCOMPARE(renderer.videoSize(), QSize(352, 288));
}

void tst_VideoRenderers::softFrameWithoutFormat()
{
    VideoRendererSoft renderer(nullptr);
    VideoSource source(MEDIASUBTYPE_YV12, 16, 8);
    QCOMPARE(source.connectTo(renderer.getFilter().data()), S_OK);
    // Running, not paused, so that a delivery on this thread cannot be held.
    QCOMPARE(renderer.getFilter()->Run(0), S_OK);
    ComPointer<IMediaSample> sample = source.sample();
    // The type names a format structure but is given no format data. Delivering a sample with it
    // has to fail with an error, not go on to read a header that is not there.
    AM_MEDIA_TYPE changed = mediaType(MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo);
    QCOMPARE(sample->SetMediaType(&changed), S_OK);
    QCOMPARE(source.deliver(sample), HRESULT(VFW_E_INVALIDMEDIATYPE));
    renderer.getFilter()->Stop();
}

void tst_VideoRenderers::softPausedFrameWaits_data()
{
    QTest::addColumn<QString>("release");
    QTest::newRow("run") << "run";
    QTest::newRow("stop") << "stop";
    QTest::newRow("flush") << "flush";
}

// A frame delivered to a paused filter is held until Run, Stop or a flush. In all three cases the
// delivery then succeeds and the frame becomes the current image.
void tst_VideoRenderers::softPausedFrameWaits()
{
    QFETCH(QString, release);
    VideoRendererSoft renderer(nullptr);
    VideoRendererSoftFilter *filter = renderer.softFilter();
    VideoSource source(MEDIASUBTYPE_YV12, 16, 8);
    QCOMPARE(source.connectTo(renderer.getFilter().data()), S_OK);
    QCOMPARE(filter->Pause(), S_OK);
    ComPointer<IMediaSample> sample = source.sample();
    {
        StreamingCall call([&] { return source.deliver(sample); });
        // Gives a delivery that is wrongly let through time to return before the check.
        QTest::qWait(150);
        QVERIFY(!call.done());
        // The held frame is not published yet; currentImage() changes only once the wait is over.
        QVERIFY(filter->currentImage().isNull());
        if (release == "run")
            filter->Run(0);
        else if (release == "stop")
            filter->Stop();
        else
            filter->inputPin()->BeginFlush();
        // Comes before the check of the result, which stays E_PENDING until the call has returned.
        QTRY_VERIFY(call.done());
        QCOMPARE(call.result(), S_OK);
    }
    const QImage image = filter->currentImage();
    QCOMPARE(image.size(), QSize(16, 8));
    // The first pixel lies in the white quadrant, which is 235, 128, 128 in YUV. The expected
    // colour comes from the converter itself with neutral settings.
    QCOMPARE(image.pixel(0, 0), SoftConversion::pixel(235, 128, 128, SoftMixer(), 1.0));
    // The flush stays open until the streaming thread is out, and is then closed so that begin and
    // end are paired.
    if (release == "flush")
        filter->inputPin()->EndFlush();
    filter->Stop();
}

void tst_VideoRenderers::softClock()
{
    VideoRendererSoft renderer(nullptr);
    VideoRendererSoftFilter *filter = renderer.softFilter();
    VideoSource source(MEDIASUBTYPE_RGB32, 16, 8);
    QCOMPARE(source.connectTo(renderer.getFilter().data()), S_OK);
    ComPointer<IReferenceClock> clock;
    QCOMPARE(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                              clock.voidOut()),
             S_OK);
    // Without a clock the filter would have nothing to time frames against, so it is set while the
    // filter is still stopped.
    QCOMPARE(filter->SetSyncSource(clock.data()), S_OK);
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    QCOMPARE(filter->Pause(), S_OK);
    // The start time is the clock's present reading, so stream time 0 is now and frames stamped 0
    // are due at once.
    QCOMPARE(filter->Run(now), S_OK);

    // Run lets one frame through at once; a frame whose time has passed
    // does not wait either.
    QCOMPARE(source.deliver(source.sample(QByteArray(), 0)), S_OK);
    QCOMPARE(source.deliver(source.sample(QByteArray(), 0)), S_OK);
    QVERIFY(!filter->currentImage().isNull());

    // A frame far in the future waits for its time, until Stop lets it go.
    StreamingCall call([&] { return source.deliver(source.sample(QByteArray(), 600000000)); });
    QTest::qWait(200);
    QVERIFY(!call.done());
    // Has to come before the end of the function, where `call` joins its thread.
    filter->Stop();
    QTRY_VERIFY(call.done());
    filter->SetSyncSource(nullptr);
}

void tst_VideoRenderers::softCompletion()
{
    ComPointer<IGraphBuilder> graph;
    QCOMPARE(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              graph.voidOut()),
             S_OK);
    VideoRendererSoft renderer(nullptr);
    // The graph manager only collects completion from filters it holds, so the renderer's filter
    // joins the graph even though nothing is connected to it.
    QCOMPARE(graph->AddFilter(renderer.getFilter().data(), u"soft"), S_OK);
    ComPointer<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.voidOut());
    ComPointer<IMediaEventEx> events;
    graph->QueryInterface(IID_IMediaEventEx, events.voidOut());

    // An unconnected renderer completes once per Run, so a graph without
    // video completes.
    for (int run = 0; run < 2; ++run) {
        QVERIFY(SUCCEEDED(control->Run()));
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Waits up to 5 seconds. The first event of the run has to be the completion, with S_OK as
        // its first parameter.
        QCOMPARE(events->GetEvent(&code, &p1, &p2, 5000), S_OK);
        QCOMPARE(code, LONG(EC_COMPLETE));
        QCOMPARE(p1, LONG_PTR(S_OK));
        events->FreeEventParams(code, p1, p2);
        bool another = false;
        // Drains the queue until 200 ms pass without an event. Other events are allowed, but a
        // second completion in the same run is not. Each event fetched has its parameters freed.
        while (events->GetEvent(&code, &p1, &p2, 200) == S_OK) {
            another = another || code == EC_COMPLETE;
            events->FreeEventParams(code, p1, p2);
        }
        QVERIFY(!another);
        // Stopping makes the next Run a new start, which must report completion again.
        QVERIFY(SUCCEEDED(control->Stop()));
    }
    // The graph was declared first and so outlives the renderer; the filter is taken out before
    // the renderer goes.
    graph->RemoveFilter(renderer.getFilter().data());
}

void tst_VideoRenderers::softPaint_data()
{
    QTest::addColumn<QByteArray>("subtype");
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QRect>("picture");
    // The geometry is that of vmrBorders_data(), spread over the three subtypes. In the last row
    // 400x240 doubles the picture to 320x240 and leaves 40 columns on each side.
    QTest::newRow("yv12 pillarbox") << QByteArray("YV12") << QSize(320, 120) << QRect(80, 0, 160, 120);
    QTest::newRow("yuy2 letterbox") << QByteArray("YUY2") << QSize(160, 240) << QRect(0, 60, 160, 120);
    QTest::newRow("rgb32 scaled") << QByteArray("RGB32") << QSize(400, 240) << QRect(40, 0, 320, 240);
}

void tst_VideoRenderers::softPaint()
{
    QFETCH(QByteArray, subtype);
    QFETCH(QSize, widget);
    QFETCH(QRect, picture);
    const GUID &type = subtype == "YV12" ? MEDIASUBTYPE_YV12 : subtype == "YUY2" ? MEDIASUBTYPE_YUY2
                                                                                   : MEDIASUBTYPE_RGB32;
    TargetWidget target(widget);
    VideoRendererSoft renderer(&target);
    target.renderer = &renderer;
    renderer.prepareWidget(&target);
    VideoSource source(type, 160, 120);
    QCOMPARE(source.connectTo(renderer.getFilter().data()), S_OK);
    renderer.notifyResize(target.rect(), Kelvox::VideoWidget::AspectRatioAuto, Kelvox::VideoWidget::FitInView);
    QCOMPARE(renderer.videoRect(), picture);
    // Running without a clock, the filter shows a frame as soon as it arrives, so the delivery
    // below can stay on this thread.
    renderer.getFilter()->Run(0);
    QCOMPARE(source.deliver(source.sample()), S_OK);
    // grab() paints synchronously through paintEvent(), so there is no need to wait for a repaint.
    const QImage shot = target.grab().toImage();
    renderer.getFilter()->Stop();

    if (picture.x() > 0) {
        QCOMPARE(shot.pixel(picture.x() / 2, widget.height() / 2), kBorder);
        QCOMPARE(shot.pixel(widget.width() - 1 - picture.x() / 2, widget.height() / 2), kBorder);
    }
    if (picture.y() > 0) {
        QCOMPARE(shot.pixel(widget.width() / 2, picture.y() / 2), kBorder);
        QCOMPARE(shot.pixel(widget.width() / 2, widget.height() - 1 - picture.y() / 2), kBorder);
    }
    // Quadrant centres: the CPU conversion of each quadrant's colour.
    const int qx = picture.width() / 4, qy = picture.height() / 4;
    const QRgb colours[4] = {qRgb(255, 255, 255), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    for (int i = 0; i < 4; ++i) {
        // The low bit of i picks the column and the high bit the row. For i = 2 in the first row
        // of the table that is x = 80 + 40 = 120 and y = 90, the green quadrant.
        const QPoint at(picture.x() + (i % 2 ? 3 : 1) * qx, picture.y() + (i / 2 ? 3 : 1) * qy);
        QRgb expected = colours[i];
        // The YUV subtypes round on the way there and back, so the expected colour takes the same
        // path; RGB32 is compared with the plain colour.
        if (subtype != "RGB32") {
            const Yuv yuv = toYuv(colours[i]);
            expected = SoftConversion::pixel(yuv.y, yuv.u, yuv.v, SoftMixer(), 1.0);
        }
        QVERIFY2(colourDistance(shot.pixel(at), expected) <= 1,
                 qPrintable(QStringLiteral("%1 at %2,%3").arg(shot.pixel(at), 0, 16).arg(at.x()).arg(at.y())));
    }
}

void tst_VideoRenderers::softRepaintRequest()
{
    TargetWidget target(QSize(160, 120));
    VideoRendererSoft renderer(&target);
    target.renderer = &renderer;
    // Qt drops update requests for hidden widgets, so unlike the grabbing tests this one needs a
    // window that is really shown.
    target.show();
    QVERIFY(QTest::qWaitForWindowExposed(&target));
    VideoSource source(MEDIASUBTYPE_YV12, 160, 120);
    QCOMPARE(source.connectTo(renderer.getFilter().data()), S_OK);
    renderer.notifyResize(target.rect(), Kelvox::VideoWidget::AspectRatioAuto, Kelvox::VideoWidget::FitInView);
    // Lets paints already queued by the exposure and the resize run first, so that they are not
    // taken for the frame's own.
    QCoreApplication::processEvents();
    // Read before the filter runs: QTRY_VERIFY below also processes events, so the paint may
    // happen while the delivery is still being waited for.
    const int before = target.paints;
    renderer.getFilter()->Run(0);
    // From a streaming thread, as a decoder delivers.
    {
        StreamingCall call([&] { return source.deliver(source.sample()); });
        QTRY_VERIFY(call.done());
    }
    // Widgets paint only on the GUI thread, so the request made on the streaming thread has to
    // come through the event loop, which this wait keeps turning.
    QTRY_VERIFY(target.paints > before);
    renderer.getFilter()->Stop();
}

#ifdef __SANITIZE_THREAD__
// Qt's raster engine spreads paints over a thread pool of Qt's own; Qt is
// not built with the sanitizer, so the pool's hand-over is invisible to it
// and the memory those threads reuse looks racy (the reports show only Qt
// frames). Nothing of ours runs on those threads.
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions()
{
    // One suppression per line. The sanitizer's runtime looks this function up by name, hence the
    // C linkage and the default visibility.
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n";
}
#endif

// The tests create widgets, so the application object has to exist before the first slot runs and
// outlive the last.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    tst_VideoRenderers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_video_renderers.moc"
