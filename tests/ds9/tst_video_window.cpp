// Screenshots of a real video window on an X server (Xvfb): the test
// picture shown by each renderer at the place and with the proportions
// that the aspect ratio and scale mode ask for, black borders around it.
// Run twice by CTest: with the software renderer on OpenGL, and with
// KELVOX_DS9_NO_OPENGL=1 on its CPU path.
#include "abstractvideorenderer.h"
#include "tst_video_fixtures.h"
#include "videorenderer_soft.h"
#include "videowidget.h"

#include <QtCore/QDir>
#include <QtCore/QScopeGuard>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <atomic>
#include <thread>

using namespace Kelvox::DS9;
using namespace VideoTest;

// Each data row names a renderer, a frame format, a window size and the two layout settings,
// together with the rectangle the 160 x 120 picture must fill. The picture test builds the widget,
// checks the rectangle the renderer computes, then delivers frames from a second thread while the
// GUI thread grabs the screen until the pixels agree. The last grab is shared by the waiting loop,
// the saved image and the closing checks. The renderer is picked while the widget is constructed,
// so the environment variable must be set before that and cleared after.
Q_DECLARE_METATYPE(Kelvox::VideoWidget::AspectRatio)
Q_DECLARE_METATYPE(Kelvox::VideoWidget::ScaleMode)

namespace
{

bool g_display = false;

// Tries to create one instance, so that the vmr rows are skipped instead of failing where the
// filter cannot be made.
bool vmrAvailable()
{
    Filter filter;
    return SUCCEEDED(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      filter.voidOut()));
}

// The picture point (fx, fy) in 0 ... 1 of `picture`, in window coordinates.
QPoint at(const QRect &picture, double fx, double fy)
{
    // A cropped picture starts outside the window: with QRect(0, -50, 400, 300) the point (0.25,
    // 0.25) becomes (100, 25).
    return QPoint(picture.x() + int(picture.width() * fx), picture.y() + int(picture.height() * fy));
}

QImage screenshot(QWidget *window)
{
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    // Window id 0 grabs from the screen itself, so the result holds what the X server shows there,
    // child surfaces included, and also whatever covers the window.
    return window->screen()->grabWindow(0, origin.x(), origin.y(), window->width(), window->height()).toImage();
}

} // namespace

class tst_VideoWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void picture_data();
    void picture();
};

void tst_VideoWindow::init()
{
    // QTest calls init() before every data row, so without a display each row is skipped.
    if (!g_display)
        QSKIP("needs a real X server (KELVOX_TEST_DISPLAY)");
}

void tst_VideoWindow::picture_data()
{
    QTest::addColumn<bool>("hardware");
    QTest::addColumn<QByteArray>("subtype");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<Kelvox::VideoWidget::AspectRatio>("aspect");
    QTest::addColumn<Kelvox::VideoWidget::ScaleMode>("scale");
    // The whole picture in window coordinates; with ScaleAndCrop it reaches beyond the window.
    QTest::addColumn<QRect>("expected");
    using VW = Kelvox::VideoWidget;
    struct Case
    {
        const char *name;
        QSize window;
        VW::AspectRatio aspect;
        VW::ScaleMode scale;
        QRect expected;
    };
    // Fit at 4:3 in 400 x 200: the height limits, 200 * 4 / 3 gives 267 wide, centred at x = 67.
    // 16:9 gives 356 wide at x = 22. Crop fills the width instead: 400 * 3 / 4 gives 300 high, so
    // y = (200 - 300) / 2 = -50.
    const Case cases[] = {
        {"auto fit", QSize(400, 200), VW::AspectRatioAuto, VW::FitInView, QRect(67, 0, 267, 200)},
        {"auto crop", QSize(400, 200), VW::AspectRatioAuto, VW::ScaleAndCrop, QRect(0, -50, 400, 300)},
        {"widget", QSize(400, 200), VW::AspectRatioWidget, VW::FitInView, QRect(0, 0, 400, 200)},
        {"16:9 fit", QSize(400, 200), VW::AspectRatio16_9, VW::FitInView, QRect(22, 0, 356, 200)},
        {"4:3 crop", QSize(400, 200), VW::AspectRatio4_3, VW::ScaleAndCrop, QRect(0, -50, 400, 300)},
        {"tall auto fit", QSize(200, 300), VW::AspectRatioAuto, VW::FitInView, QRect(0, 75, 200, 150)},
    };
    for (const char *subtype : {"YV12", "YUY2", "RGB32"}) {
        for (const Case &c : cases)
            QTest::addRow("soft %s %s", subtype, c.name)
                    << false << QByteArray(subtype) << c.window << c.aspect << c.scale << c.expected;
    }
    for (const Case &c : cases)
        QTest::addRow("vmr %s", c.name) << true << QByteArray("YV12") << c.window << c.aspect << c.scale
                                        << c.expected;
}

void tst_VideoWindow::picture()
{
    QFETCH(bool, hardware);
    QFETCH(QByteArray, subtype);
    QFETCH(QSize, window);
    QFETCH(Kelvox::VideoWidget::AspectRatio, aspect);
    QFETCH(Kelvox::VideoWidget::ScaleMode, scale);
    QFETCH(QRect, expected);
    if (hardware && !vmrAvailable())
        QSKIP("the VMR-9 filter is not available");
    const GUID &type = subtype == "YV12" ? MEDIASUBTYPE_YV12 : subtype == "YUY2" ? MEDIASUBTYPE_YUY2
                                                                                   : MEDIASUBTYPE_RGB32;
    if (!hardware)
        qputenv("KELVOX_DSHOW_NO_VMR9", "1");
    QWidget top;
    VideoWidget node(&top);
    // Cleared before the first check that can return early, so a failing soft row cannot force the
    // software renderer on later rows.
    qunsetenv("KELVOX_DSHOW_NO_VMR9");
    QCOMPARE(node.renderer(0)->isNative(), hardware);
    top.resize(window);
    top.move(40, 40);
    node.videoWindow()->setGeometry(QRect(QPoint(0, 0), window));
    node.setAspectRatio(aspect);
    node.setScaleMode(scale);

    VideoSource source(type, 160, 120);
    QCOMPARE(source.connectTo(node.filter(0).data()), S_OK);
    node.notifyVideoLoaded();
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    // Checks the computed layout first, so a wrong rectangle is told apart from wrong painting.
    QCOMPARE(node.renderer(0)->destinationRect(), expected);

    // The hardware renderer holds its first frame while paused; the
    // software renderer shows frames at once while running without clock.
    if (hardware)
        node.filter(0)->Pause();
    else
        node.filter(0)->Run(0);
    std::atomic<bool> stop{false};
    std::thread streaming([&] {
        if (hardware) {
            source.deliver(source.sample());
            return;
        }
        while (!stop) {
            source.deliver(source.sample());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // A failed check returns early: the streaming thread must still end.
    auto endStreaming = qScopeGuard([&] {
        // Stop() must come before join(): a delivery waiting inside the paused renderer returns
        // only once the filter stops. Destroying a thread that is still joinable would end the
        // process.
        stop = true;
        node.filter(0)->Stop();
        streaming.join();
    });

    const QRect visible = expected.intersected(QRect(QPoint(0, 0), window));
    const QRgb colours[4] = {qRgb(255, 255, 255), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    // Three pixels in from the visible edges, clear of blending at the border.
    const QRect inner = visible.adjusted(3, 3, -3, -3);
    const QPoint corners[4] = {inner.topLeft(), inner.topRight(), inner.bottomLeft(), inner.bottomRight()};
    // Finds the quadrant from the position in the whole picture, not in its visible part. For
    // QRect(0, -50, 400, 300) the corner (396, 196) has fx = 0.99 and fy = 0.82, so index 3, blue.
    auto cornerColour = [&](const QPoint &p) {
        const double fx = double(p.x() - expected.x()) / expected.width();
        const double fy = double(p.y() - expected.y()) / expected.height();
        return colours[(fx >= 0.5 ? 1 : 0) + (fy >= 0.5 ? 2 : 0)];
    };
    // Used only when expected.x() > 0; otherwise the first point would have a negative x, outside
    // the grab.
    const QPoint borders[3] = {QPoint(expected.x() - 3, window.height() / 2),
                               QPoint(expected.right() + 3, window.height() / 2), QPoint(1, 1)};
    QImage shot;
    // Waits for the whole picture, borders included: on a loaded machine a
    // grab can come between the paint of the picture and that of its frame.
    auto matches = [&] {
        shot = screenshot(node.videoWindow());
        for (int i = 0; i < 4; ++i) {
            const QPoint p = at(expected, i % 2 ? 0.75 : 0.25, i / 2 ? 0.75 : 0.25);
            if (visible.contains(p) && colourDistance(shot.pixel(p), colours[i]) > 24)
                return false;
        }
        for (const QPoint &p : corners) {
            if (colourDistance(shot.pixel(p), cornerColour(p)) > 24)
                return false;
        }
        if (expected.x() > 0) {
            for (const QPoint &p : borders) {
                if (shot.pixel(p) != qRgb(0, 0, 0))
                    return false;
            }
        }
        return true;
    };
    // The macro runs the event loop between attempts, which lets the window paint while the other
    // thread delivers.
    QTRY_VERIFY_WITH_TIMEOUT(matches(), 10000);
    // Kept for a look by eye.
    const QString dir = qEnvironmentVariable("KELVOX_TEST_BINARY_DIR") + QStringLiteral("/video-screenshots");
    // The row name becomes the file name with hyphens for spaces; the suffix keeps the OpenGL and
    // CPU runs from overwriting each other.
    if (QDir().mkpath(dir))
        shot.save(dir + QLatin1Char('/') + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))
                  + (VideoWindow::openGLAvailable() ? QStringLiteral("-gl") : QString()) + QStringLiteral(".png"));
    // The same shutdown follows by hand, as the next checks need the stream ended; without
    // dismiss() the guard would join the thread a second time.
    endStreaming.dismiss();
    stop = true;
    node.filter(0)->Stop();
    streaming.join();

    // Just inside the picture's corners: the picture; just outside: black.
    for (const QPoint &p : corners) {
        const QRgb want = cornerColour(p);
        QVERIFY2(colourDistance(shot.pixel(p), want) <= 24,
                 qPrintable(QStringLiteral("%1 at %2,%3").arg(shot.pixel(p), 0, 16).arg(p.x()).arg(p.y())));
    }
    if (expected.x() > 0) {
        for (const QPoint &p : borders)
            QCOMPARE(shot.pixel(p), qRgb(0, 0, 0));
    }
    // Bars above and below, as in the tall case: y = 75 and bottom() = 224, so rows 72 and 227 are
    // read.
    if (expected.y() > 0) {
        QCOMPARE(shot.pixel(window.width() / 2, expected.y() - 3), qRgb(0, 0, 0));
        QCOMPARE(shot.pixel(window.width() / 2, expected.bottom() + 3), qRgb(0, 0, 0));
    }
    if (!hardware) {
        // The path this process was meant to test.
        const bool openGL = VideoWindow::openGLAvailable();
        QCOMPARE(node.videoWindow()->paintTarget() != node.videoWindow(), openGL);
        // RGB32 frames are drawn as an image even on an OpenGL surface, so the flag is expected
        // only for the YUV formats. The cast holds because isNative() was checked above.
        if (openGL && subtype != "RGB32")
            QVERIFY(static_cast<VideoRendererSoft *>(node.renderer(0))->softFilter()->isUsingOpenGL());
    }
}

int main(int argc, char **argv)
{
    // Must precede QApplication, which connects to the display when constructed.
    g_display = VideoTest::useTestDisplay();
    keepOpenGLDriverLoaded();
    QApplication app(argc, argv);
    tst_VideoWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_video_window.moc"
