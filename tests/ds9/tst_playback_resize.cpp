// A file whose picture size changes mid-stream (two H.264 segments of
// 320x240 and 640x360 joined into one MPEG-TS by the ffmpeg program),
// played through the library's classes on the real plug-in and an X server
// (Xvfb): once the second segment plays, the video widget's size hint is
// the new size and the picture has the new proportions in the widget (the
// new frame is not scaled to the first one's shape).
#include "playbacktest.h"
#include "testmedia.h"
#include "videotest.h"

#include <kelvox/audiooutput.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>
#include <kelvox/path.h>
#include <kelvox/videowidget.h>

#include <QtCore/QLibraryInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

using namespace Kelvox;
using PlaybackTest::describe;

namespace
{

bool g_display = false;


// `seconds` of dark grey with a white square of `square` pixels at the

QImage screenshot(QWidget *widget)
{
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return widget->screen()->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height()).toImage();
}

} // namespace

class tst_PlaybackResize : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void followsNewSize_data();
    void followsNewSize();

private:
    QTemporaryDir m_dir;
    QString m_file;
    bool m_ready = false;
    QString m_why;
};

void tst_PlaybackResize::initTestCase()
{
    if (!g_display)
        QSKIP("needs a real X server (KELVOX_TEST_DISPLAY)");
    PlaybackTest::useBuildTreePlugins();
    QCoreApplication::addLibraryPath(QLibraryInfo::path(QLibraryInfo::PluginsPath));
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    QVERIFY2(m_ready, qPrintable(m_why));
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath("joined.ts");
    QVERIFY(TestMedia::makeSizeChangingStream(m_file, {QSize(320, 240), 40, 1}, {QSize(640, 360), 200, 3}));
}

void tst_PlaybackResize::followsNewSize_data()
{
    QTest::addColumn<bool>("hardware");
    QTest::newRow("soft") << false;
    QTest::newRow("vmr") << true;
}

void tst_PlaybackResize::followsNewSize()
{
    QFETCH(bool, hardware);
    if (!hardware)
        qputenv("KELVOX_DSHOW_NO_VMR9", "1");
    MediaObject media;
    AudioOutput audio{VideoCategory};
    VideoWidget video;
    qunsetenv("KELVOX_DSHOW_NO_VMR9");
    Path audioPath = createPath(&media, &audio);
    Path videoPath = createPath(&media, &video);
    QVERIFY(videoPath.isValid());
    // 400 x 200: a 4:3 picture is 267 wide in the middle, a 16:9 one 356.
    video.resize(400, 200);
    video.move(30, 30);
    video.show();
    QVERIFY(QTest::qWaitForWindowExposed(&video));
    media.setCurrentSource(MediaSource(m_file));
    media.play();
    QTRY_VERIFY2_WITH_TIMEOUT(media.state() == PlayingState, qPrintable(describe(media)), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(video.sizeHint(), QSize(320, 240), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(video.sizeHint(), QSize(640, 360), 10000);

    // The second segment at 16:9 from x = 22: the grey reaches nearly the
    // left edge, and its square (200 of 360 rows: 111 pixels) ends at
    // x = 133, where a 4:3 shape would have it end at 150.
    const auto grey = [](QRgb p) { return qAbs(qGray(p) - 0x40) < 24; };
    const auto white = [](QRgb p) { return qGray(p) > 200; };
    QImage shot;
    bool shown = false;
    for (int i = 0; i < 100 && !shown && media.state() == PlayingState; ++i) {
        QTest::qWait(20);
        shot = screenshot(&video);
        shown = grey(shot.pixel(30, 150)) && white(shot.pixel(77, 55)) && grey(shot.pixel(142, 55))
                && grey(shot.pixel(370, 150)) && qGray(shot.pixel(10, 100)) < 16;
    }
    QVERIFY2(shown, qPrintable(QStringLiteral("%1 %2 %3 %4 %5")
                                      .arg(shot.pixel(30, 150), 0, 16).arg(shot.pixel(77, 55), 0, 16)
                                      .arg(shot.pixel(142, 55), 0, 16).arg(shot.pixel(370, 150), 0, 16)
                                      .arg(shot.pixel(10, 100), 0, 16)));
    media.stop();
}

int main(int argc, char **argv)
{
    g_display = VideoTest::useTestDisplay();
    VideoTest::keepOpenGLDriverLoaded();
    QApplication app(argc, argv);
    tst_PlaybackResize test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_playback_resize.moc"
