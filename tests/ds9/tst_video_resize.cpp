// A picture that changes size while it plays, as a stream that switches
// resolution delivers it: the first frame of the new size carries its
// media type. On a real X server (Xvfb) the software renderer's video
// window then reports the new size hint, places the picture with the new
// proportions and paints black where the old picture was.
#include "abstractvideorenderer.h"
#include "tst_video_fixtures.h"
#include "videorenderer_soft.h"
#include "videowidget.h"

#include <QtCore/QScopeGuard>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <atomic>
#include <mutex>
#include <thread>

using namespace Kelvox::DS9;
using namespace VideoTest;

namespace
{

bool g_display = false;

QImage screenshot(QWidget *window)
{
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    return window->screen()->grabWindow(0, origin.x(), origin.y(), window->width(), window->height()).toImage();
}

// Whether `shot` shows the quadrant picture on `picture` (inside, away from
// the edges) and black just outside it within `window`.
bool showsPicture(const QImage &shot, const QRect &picture, const QSize &window, QString *why)
{
    const QRgb colours[4] = {qRgb(255, 255, 255), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    for (int i = 0; i < 4; ++i) {
        const QPoint p(picture.x() + int(picture.width() * (i % 2 ? 0.75 : 0.25)),
                       picture.y() + int(picture.height() * (i / 2 ? 0.75 : 0.25)));
        if (colourDistance(shot.pixel(p), colours[i]) > 24) {
            *why = QStringLiteral("%1 at %2,%3").arg(shot.pixel(p), 0, 16).arg(p.x()).arg(p.y());
            return false;
        }
    }
    const QRect frame(QPoint(0, 0), window);
    const QPoint outside[4] = {QPoint(picture.left() - 3, picture.center().y()),
                               QPoint(picture.right() + 3, picture.center().y()),
                               QPoint(picture.center().x(), picture.top() - 3),
                               QPoint(picture.center().x(), picture.bottom() + 3)};
    for (const QPoint &p : outside) {
        if (frame.contains(p) && shot.pixel(p) != qRgb(0, 0, 0)) {
            *why = QStringLiteral("border %1 at %2,%3").arg(shot.pixel(p), 0, 16).arg(p.x()).arg(p.y());
            return false;
        }
    }
    return true;
}

} // namespace

class tst_VideoResize : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void sizeChangeMidStream_data();
    void sizeChangeMidStream();
};

void tst_VideoResize::init()
{
    if (!g_display)
        QSKIP("needs a real X server (KELVOX_TEST_DISPLAY)");
}

void tst_VideoResize::sizeChangeMidStream_data()
{
    QTest::addColumn<QByteArray>("subtype");
    QTest::addColumn<QSize>("after");   // the picture's size from the change on
    QTest::addColumn<QRect>("expected"); // where it shows in a 400 x 200 window (auto, fit)
    for (const char *subtype : {"YV12", "YUY2"}) {
        // 4:3 to 8:3: from pillar-boxed to letter-boxed.
        QTest::addRow("%s wider", subtype) << QByteArray(subtype) << QSize(320, 120) << QRect(0, 25, 400, 150);
        // To a smaller portrait picture: narrower bars no more.
        QTest::addRow("%s smaller portrait", subtype) << QByteArray(subtype) << QSize(96, 128)
                                                       << QRect(125, 0, 150, 200);
    }
}

void tst_VideoResize::sizeChangeMidStream()
{
    QFETCH(QByteArray, subtype);
    QFETCH(QSize, after);
    QFETCH(QRect, expected);
    const GUID &type = subtype == "YV12" ? MEDIASUBTYPE_YV12 : MEDIASUBTYPE_YUY2;
    const QSize window(400, 200);
    const QRect before(67, 0, 267, 200); // 160 x 120 in the window

    qputenv("KELVOX_DSHOW_NO_VMR9", "1");
    QWidget top;
    VideoWidget node(&top);
    qunsetenv("KELVOX_DSHOW_NO_VMR9");
    QVERIFY(!node.renderer(0)->isNative());
    top.resize(window);
    top.move(40, 40);
    node.videoWindow()->setGeometry(QRect(QPoint(0, 0), window));

    VideoSource source(type, 160, 120);
    QCOMPARE(source.connectTo(node.filter(0).data()), S_OK);
    node.notifyVideoLoaded();
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QCOMPARE(node.renderer(0)->destinationRect(), before);
    QCOMPARE(node.videoWindow()->sizeHint(), QSize(160, 120));

    // Frames of the first size until the switch; then one carrying the new
    // type, and frames of the new size without one, as a decoder sends them.
    node.filter(0)->Run(0);
    std::atomic<bool> stop{false};
    std::atomic<bool> switched{false};
    const VideoType newType(type, after.width(), after.height());
    std::thread streaming([&] {
        bool typeSent = false;
        while (!stop) {
            ComPointer<IMediaSample> s;
            if (switched) {
                s = source.sample(quadrantFrame(type, after.width(), after.height()));
                if (!typeSent) {
                    AM_MEDIA_TYPE mt = newType.type();
                    s->SetMediaType(&mt);
                    typeSent = true;
                }
            } else {
                s = source.sample();
            }
            source.deliver(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto endStreaming = qScopeGuard([&] {
        stop = true;
        node.filter(0)->Stop();
        streaming.join();
    });

    QString why;
    QTRY_VERIFY_WITH_TIMEOUT(showsPicture(screenshot(node.videoWindow()), before, window, &why), 10000);
    switched = true;

    // The window lays out for the new size and the picture moves to its
    // new place, black where the old one was.
    QTRY_COMPARE_WITH_TIMEOUT(node.renderer(0)->destinationRect(), expected, 10000);
    QCOMPARE(node.videoWindow()->sizeHint(), after);
    QTRY_VERIFY2_WITH_TIMEOUT(showsPicture(screenshot(node.videoWindow()), expected, window, &why), qPrintable(why),
                              10000);
    const bool openGL = VideoWindow::openGLAvailable();
    QCOMPARE(node.videoWindow()->paintTarget() != node.videoWindow(), openGL);
}

int main(int argc, char **argv)
{
    g_display = VideoTest::useTestDisplay();
    keepOpenGLDriverLoaded();
    QApplication app(argc, argv);
    tst_VideoResize test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_video_resize.moc"
