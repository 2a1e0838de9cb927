// The software renderer's OpenGL path on a real X server (Xvfb) with Mesa:
// the video window paints through an OpenGL child, the two fragment
// programs convert YV12 and YUY2 frames on the GPU, and the pixels read
// back match the CPU conversion; RGB32 frames and other painters fall back
// to the converted image.
#include "tst_video_fixtures.h"
#include "videorenderer_soft.h"
#include "videowidget.h"

#include <QtGui/QPainter>
#include <QtOpenGLWidgets/QOpenGLWidget>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

using namespace Kelvox::DS9;
using namespace VideoTest;

namespace
{

bool g_display = false;

struct NoVmr
{
    NoVmr() { qputenv("KELVOX_DSHOW_NO_VMR9", "1"); }
    ~NoVmr() { qunsetenv("KELVOX_DSHOW_NO_VMR9"); }
};

enum class Pattern { Bars, Stripes };

// Bars: eight colour bars across, the lower half darker; each bar is 20 or
// 40 pixels wide, so chroma changes only at even positions. Stripes: luma
// alternating black and white every column, grey chroma; a conversion that
// blurs or shifts luma by half a pixel turns it grey.
YuvPattern testPattern(Pattern kind, int width, int height)
{
    if (kind == Pattern::Stripes)
        return [](int x, int) { return Yuv{x % 2 ? 235 : 16, 128, 128}; };
    static const QRgb bars[8] = {qRgb(235, 235, 235), qRgb(230, 230, 20), qRgb(20, 230, 230), qRgb(20, 230, 20),
                                 qRgb(230, 20, 230),  qRgb(230, 20, 20),  qRgb(20, 20, 230),  qRgb(30, 30, 30)};
    return [width, height](int x, int y) {
        QRgb c = bars[x * 8 / width];
        if (y >= height / 2)
            c = qRgb(qRed(c) / 2, qGreen(c) / 2, qBlue(c) / 2);
        return toYuv(c);
    };
}

// Whether chroma may be interpolated at this pixel (near a change of chroma).
bool nearChromaEdge(Pattern kind, int x, int y, int width, int height)
{
    if (kind == Pattern::Stripes)
        return false;
    const int bar = width / 8;
    const int dx = x % bar;
    if (dx < 2 || dx >= bar - 2)
        return true;
    return qAbs(y - height / 2) < 3;
}

// A top-level window holding a video widget node, shown on the X server.
struct Screen
{
    NoVmr noVmr;
    QWidget top;
    VideoWidget node{&top};

    explicit Screen(const QSize &size)
    {
        top.resize(size);
        node.videoWindow()->setGeometry(0, 0, size.width(), size.height());
        top.show();
    }
    VideoRendererSoft *renderer() const { return static_cast<VideoRendererSoft *>(node.renderer(0)); }
    VideoRendererSoftFilter *filter() const { return renderer()->softFilter(); }
    QOpenGLWidget *surface() const { return qobject_cast<QOpenGLWidget *>(node.videoWindow()->paintTarget()); }

    // Waits until the window is exposed, connects `source` to the renderer,
    // announces a new video and runs the filter. Returns: false when one of
    // these failed.
    bool play(VideoSource &source)
    {
        if (!QTest::qWaitForWindowExposed(&top) || source.connectTo(node.filter(0).data()) != S_OK)
            return false;
        node.notifyVideoLoaded();
        return SUCCEEDED(node.filter(0)->Run(0));
    }
};

// Delivers frames until one has been drawn through the fragment programs.
bool showThroughOpenGL(Screen &screen, VideoSource &source, const QByteArray &frame, const QSize &texture)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (FAILED(source.deliver(source.sample(frame))))
            return false;
        screen.surface()->repaint();
        QCoreApplication::processEvents();
        if (screen.filter()->isUsingOpenGL() && screen.filter()->uploadedTextureSize() == texture)
            return true;
        QTest::qWait(10);
    }
    return false;
}

} // namespace

class tst_VideoOpenGL : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void surfaceChosen();
    void matchesCpu_data();
    void matchesCpu();
    void rgb32AsImage();
    void otherPainterFallsBack();
    void freeResourcesDropsState();
};

void tst_VideoOpenGL::init()
{
    if (!g_display)
        QSKIP("needs a real X server (KELVOX_TEST_DISPLAY)");
    if (!VideoWindow::openGLAvailable())
        QFAIL("no OpenGL with ARB fragment programs on the test display");
}

void tst_VideoOpenGL::surfaceChosen()
{
    Screen screen(QSize(160, 120));
    QVERIFY(QTest::qWaitForWindowExposed(&screen.top));
    QVERIFY(screen.surface());
    QCOMPARE(screen.surface()->geometry(), screen.node.videoWindow()->rect());
    screen.node.videoWindow()->resize(200, 100);
    QCOMPARE(screen.surface()->geometry(), QRect(0, 0, 200, 100));
}

void tst_VideoOpenGL::matchesCpu_data()
{
    QTest::addColumn<QByteArray>("subtype");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("pattern");
    QTest::addColumn<QVector<qreal>>("settings"); // brightness, contrast, hue, saturation
    const QVector<qreal> defaults{0, 0, 0, 0};
    QTest::newRow("yv12 bars") << QByteArray("YV12") << 160 << int(Pattern::Bars) << defaults;
    QTest::newRow("yv12 stripes") << QByteArray("YV12") << 160 << int(Pattern::Stripes) << defaults;
    QTest::newRow("yv12 brightness") << QByteArray("YV12") << 160 << int(Pattern::Bars)
                                     << QVector<qreal>{0.3, 0, 0, 0};
    QTest::newRow("yv12 contrast") << QByteArray("YV12") << 160 << int(Pattern::Bars)
                                   << QVector<qreal>{0, -0.4, 0, 0};
    QTest::newRow("yv12 hue") << QByteArray("YV12") << 160 << int(Pattern::Bars) << QVector<qreal>{0, 0, 0.3, 0};
    QTest::newRow("yv12 saturation") << QByteArray("YV12") << 160 << int(Pattern::Bars)
                                     << QVector<qreal>{0, 0, 0, 0.6};
    QTest::newRow("yv12 all") << QByteArray("YV12") << 160 << int(Pattern::Bars)
                              << QVector<qreal>{-0.2, 0.3, -0.7, -0.5};
    // 320 pixels wide: a 160-texel texture, x coordinates 0 ... 160.
    QTest::newRow("yuy2 bars") << QByteArray("YUY2") << 320 << int(Pattern::Bars) << defaults;
    QTest::newRow("yuy2 stripes") << QByteArray("YUY2") << 320 << int(Pattern::Stripes) << defaults;
    QTest::newRow("yuy2 all") << QByteArray("YUY2") << 320 << int(Pattern::Bars)
                              << QVector<qreal>{0.2, -0.3, 0.5, 0.4};
}

void tst_VideoOpenGL::matchesCpu()
{
    QFETCH(QByteArray, subtype);
    QFETCH(int, width);
    QFETCH(int, pattern);
    QFETCH(QVector<qreal>, settings);
    const int height = 120;
    const bool planar = subtype == "YV12";
    const GUID &type = planar ? MEDIASUBTYPE_YV12 : MEDIASUBTYPE_YUY2;
    const Pattern kind = Pattern(pattern);

    Screen screen(QSize(width, height));
    QVERIFY(QTest::qWaitForWindowExposed(&screen.top));
    QVERIFY(screen.surface());
    screen.node.setBrightness(settings[0]);
    screen.node.setContrast(settings[1]);
    screen.node.setHue(settings[2]);
    screen.node.setSaturation(settings[3]);

    VideoSource source(type, width, height);
    QCOMPARE(source.connectTo(screen.node.filter(0).data()), S_OK);
    screen.node.notifyVideoLoaded();
    QCOMPARE(screen.renderer()->videoRect(), QRect(0, 0, width, height));
    QVERIFY(SUCCEEDED(screen.node.filter(0)->Run(0)));

    const YuvPattern p = testPattern(kind, width, height);
    const QByteArray frame = planar ? makeYV12(width, height, p) : makeYUY2(width, height, p);
    const QSize texture = planar ? QSize(width, height) : QSize(width / 2, height);
    QVERIFY(showThroughOpenGL(screen, source, frame, texture));
    const QImage shot = screen.surface()->grabFramebuffer();
    screen.node.filter(0)->Stop();

    QImage cpu;
    const SoftMixer mixer = SoftMixer::fromSettings(settings[0], settings[1], settings[2], settings[3]);
    const auto *bytes = reinterpret_cast<const uchar *>(frame.constData());
    QVERIFY(planar ? SoftConversion::convertYV12(bytes, frame.size(), width, height, mixer, 1.0, cpu)
                   : SoftConversion::convertYUY2(bytes, frame.size(), width, height, mixer, 1.0, cpu));
    QCOMPARE(shot.size(), QSize(width, height));
    int worst = 0;
    QPoint worstAt;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (nearChromaEdge(kind, x, y, width, height))
                continue;
            const int d = colourDistance(shot.pixel(x, y), cpu.pixel(x, y));
            if (d > worst) {
                worst = d;
                worstAt = QPoint(x, y);
            }
        }
    }
    qDebug("largest difference from the CPU conversion: %d", worst);
    QVERIFY2(worst <= 6, qPrintable(QStringLiteral("off by %1 at %2,%3: gpu %4, cpu %5")
                                         .arg(worst)
                                         .arg(worstAt.x())
                                         .arg(worstAt.y())
                                         .arg(shot.pixel(worstAt), 0, 16)
                                         .arg(cpu.pixel(worstAt), 0, 16)));
}

void tst_VideoOpenGL::rgb32AsImage()
{
    Screen screen(QSize(160, 120));
    VideoSource source(MEDIASUBTYPE_RGB32, 160, 120);
    QVERIFY(screen.play(source));
    QImage shot;
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(source.deliver(source.sample()), S_OK);
        screen.surface()->repaint();
        QCoreApplication::processEvents();
    }
    shot = screen.surface()->grabFramebuffer();
    screen.node.filter(0)->Stop();
    QVERIFY(!screen.filter()->isUsingOpenGL());
    QCOMPARE(screen.filter()->uploadedTextureSize(), QSize());
    QVERIFY(colourDistance(shot.pixel(40, 30), qRgb(255, 255, 255)) <= 1);
    QVERIFY(colourDistance(shot.pixel(120, 30), qRgb(255, 0, 0)) <= 1);
    QVERIFY(colourDistance(shot.pixel(40, 90), qRgb(0, 255, 0)) <= 1);
    QVERIFY(colourDistance(shot.pixel(120, 90), qRgb(0, 0, 255)) <= 1);
}

// Raw frames are kept for the GPU; a paint by another engine converts the
// held frame on the CPU and turns the OpenGL path off.
void tst_VideoOpenGL::otherPainterFallsBack()
{
    Screen screen(QSize(160, 120));
    VideoSource source(MEDIASUBTYPE_YV12, 160, 120);
    QVERIFY(screen.play(source));
    const QByteArray frame = quadrantFrame(MEDIASUBTYPE_YV12, 160, 120);
    QVERIFY(showThroughOpenGL(screen, source, frame, QSize(160, 120)));

    QCOMPARE(source.deliver(source.sample(frame)), S_OK); // held raw, not yet painted
    QImage canvas(160, 120, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        screen.filter()->repaintCurrentFrame(&painter, QRect(0, 0, 160, 120), 1.0);
    }
    screen.node.filter(0)->Stop();
    QVERIFY(!screen.filter()->isUsingOpenGL());
    const Yuv white = toYuv(qRgb(255, 255, 255));
    QCOMPARE(canvas.pixel(40, 30), SoftConversion::pixel(white.y, white.u, white.v, SoftMixer(), 1.0));
    const Yuv blue = toYuv(qRgb(0, 0, 255));
    QCOMPARE(canvas.pixel(120, 90), SoftConversion::pixel(blue.y, blue.u, blue.v, SoftMixer(), 1.0));
}

void tst_VideoOpenGL::freeResourcesDropsState()
{
    Screen screen(QSize(160, 120));
    VideoSource source(MEDIASUBTYPE_YV12, 160, 120);
    QVERIFY(screen.play(source));
    const QByteArray frame = quadrantFrame(MEDIASUBTYPE_YV12, 160, 120);
    QVERIFY(showThroughOpenGL(screen, source, frame, QSize(160, 120)));
    QVERIFY(screen.filter()->programsLoaded());

    // A new source: programs and textures go, and come back with the next paints.
    screen.node.notifyVideoLoaded();
    QVERIFY(!screen.filter()->isUsingOpenGL());
    QVERIFY(!screen.filter()->programsLoaded());
    QVERIFY(screen.filter()->currentImage().isNull());
    QVERIFY(showThroughOpenGL(screen, source, frame, QSize(160, 120)));
    screen.node.filter(0)->Stop();
}

int main(int argc, char **argv)
{
    g_display = VideoTest::useTestDisplay();
    keepOpenGLDriverLoaded();
    QApplication app(argc, argv);
    tst_VideoOpenGL test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_video_opengl.moc"
