// Video through the library's public classes on the real plug-in, on a
// real X server (Xvfb): generated files (a 160x120 moving pattern, a white
// flash at frame 25, a click at 1.00 s) shown in a Kelvox::VideoWidget and
// in a VideoPlayer, by the hardware and by the software renderer; the
// aspect ratio, the scale mode and the colour settings change the
// picture; full screen; and the offset between
// the flash on screen and the click at the null sink's monitor.
#include "audiotest.h"
#include "playbacktest.h"
#include "testmedia.h"
#include "testprocess.h"
#include "videotest.h"

#include <kelvox/audiooutput.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>
#include <kelvox/path.h>
#include <kelvox/videoplayer.h>
#include <kelvox/videowidget.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QLibraryInfo>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <chrono>
#include <cmath>

using namespace Kelvox;
using PlaybackTest::describe;

Q_DECLARE_METATYPE(TestMedia::Kind)
Q_DECLARE_METATYPE(Kelvox::VideoWidget::AspectRatio)
Q_DECLARE_METATYPE(Kelvox::VideoWidget::ScaleMode)

namespace
{

constexpr int kLoadTimeout = 20000;
bool g_display = false;

QImage screenshot(QWidget *widget)
{
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return widget->screen()->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height()).toImage();
}

// Mean of (r + g + b) / 3 over the middle half of the image.
double meanLevel(const QImage &image)
{
    double sum = 0;
    int n = 0;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; y += 2)
        for (int x = image.width() / 4; x < image.width() * 3 / 4; x += 2) {
            const QRgb p = image.pixel(x, y);
            sum += (qRed(p) + qGreen(p) + qBlue(p)) / 3.0;
            ++n;
        }
    return n ? sum / n : 0;
}

// Standard deviation of the light over the middle half of the image.
double lightSpread(const QImage &image)
{
    double sum = 0, squares = 0;
    int n = 0;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; y += 4)
        for (int x = image.width() / 4; x < image.width() * 3 / 4; x += 4) {
            const QRgb c = image.pixel(x, y);
            const double light = 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c);
            sum += light;
            squares += light * light;
            ++n;
        }
    if (n == 0)
        return 0;
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

// The moving pattern is colourful: many distinct colours, not a flat fill.
bool showsPattern(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; y += 4)
        for (int x = image.width() / 4; x < image.width() * 3 / 4; x += 4)
            colours.insert(image.pixel(x, y) & 0xF0F0F0);
    return colours.size() >= 6;
}

// Every pixel of column x is black: a border, not picture.
bool blackColumn(const QImage &image, int x)
{
    for (int y = 0; y < image.height(); y += 2) {
        const QRgb p = image.pixel(x, y);
        if (qRed(p) > 24 || qGreen(p) > 24 || qBlue(p) > 24)
            return false;
    }
    return !image.isNull();
}

bool allWhite(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) < 230 || qGreen(p) < 230 || qBlue(p) < 230)
                return false;
        }
    return true;
}

// Chooses the renderer for the widgets made while it lives.
struct RendererChoice
{
    explicit RendererChoice(bool hardware)
    {
        if (!hardware)
            qputenv("KELVOX_DSHOW_NO_VMR9", "1");
    }
    ~RendererChoice() { qunsetenv("KELVOX_DSHOW_NO_VMR9"); }
};

struct Player
{
    RendererChoice choice; // before the widget, which picks its renderer when made
    MediaObject media;
    AudioOutput audio{VideoCategory};
    VideoWidget video;
    Path audioPath, videoPath;

    // `hardware`: the VMR-9 renderer where the runtime has it, otherwise
    // the software renderer.
    explicit Player(bool hardware = true)
        : choice(hardware)
    {
        audioPath = createPath(&media, &audio);
        videoPath = createPath(&media, &video);
        video.resize(320, 240);
        video.move(30, 30);
    }

    // The VMR-9 renderer was asked for but could not take the video.
    bool vmrMissing(bool hardware) const { return hardware && !videoPath.isValid(); }
    // Shows the widget. Returns: whether it was exposed in time.
    bool show()
    {
        video.show();
        return QTest::qWaitForWindowExposed(&video);
    }
};

const char kNoVmr[] = "the VMR-9 filter does not connect to the placeholder source's video pin";

} // namespace

class tst_VideoEndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void showsVideo_data();
    void showsVideo();
    void videoPlayer();
    void aspectAndScale_data();
    void aspectAndScale();
    void colourSettings_data();
    void colourSettings();
    void fullScreen();
    void audioVideoSync_data();
    void audioVideoSync();

private:
    bool m_ready = false;
    QString m_why;
};

void tst_VideoEndToEnd::initTestCase()
{
    PlaybackTest::useBuildTreePlugins();
    // Qt's own plug-ins too: the X11 platform loads its OpenGL support
    // only when the first context is made.
    QCoreApplication::addLibraryPath(QLibraryInfo::path(QLibraryInfo::PluginsPath));
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    if (!m_ready || !g_display || !PlaybackTest::soundServer())
        return;
    // Readiness of the media object for video: a 2 s file with a video
    // widget on its path must play for longer than a moment.
    Player p(false);
    p.video.show();
    bool finished = false;
    connect(&p.media, &MediaObject::finished, this, [&] { finished = true; });
    if (!p.videoPath.isValid()) {
        m_ready = false;
        m_why = QStringLiteral("the backend cannot connect a media object to a video widget yet");
        return;
    }
    p.media.setCurrentSource(MediaSource(TestMedia::path(TestMedia::Mp4H264Aac)));
    p.media.play();
    QElapsedTimer timer;
    timer.start();
    bool shown = false;
    while (!finished && !shown && timer.elapsed() < 3000) {
        QTest::qWait(20);
        shown = showsPattern(screenshot(&p.video));
    }
    p.media.stop();
    if (!shown) {
        m_ready = false;
        m_why = finished ? QStringLiteral("the media object ends a video file at once (its video is not played yet)")
                         : QStringLiteral("the media object does not play video into the video widget yet");
    }
}

void tst_VideoEndToEnd::init()
{
    if (!g_display)
        QSKIP("needs a real X server (KELVOX_TEST_DISPLAY)");
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

void tst_VideoEndToEnd::showsVideo_data()
{
    QTest::addColumn<TestMedia::Kind>("kind");
    QTest::addColumn<bool>("hardware");
    for (TestMedia::Kind kind : TestMedia::videoKinds()) {
        QTest::addRow("%s soft", TestMedia::name(kind)) << kind << false;
        QTest::addRow("%s vmr", TestMedia::name(kind)) << kind << true;
    }
}

// The pattern appears, the flash frame is shown, the file plays to its end.
void tst_VideoEndToEnd::showsVideo()
{
    QFETCH(TestMedia::Kind, kind);
    QFETCH(bool, hardware);
    const QString path = TestMedia::path(kind);
    QVERIFY(!path.isEmpty());
    Player p(hardware);
    if (p.vmrMissing(hardware))
        QSKIP(kNoVmr);
    QVERIFY(p.show());
    bool finished = false;
    connect(&p.media, &MediaObject::finished, this, [&] { finished = true; });
    p.media.setCurrentSource(MediaSource(path));
    p.media.play();
    QTRY_VERIFY2_WITH_TIMEOUT(p.media.state() == PlayingState, qPrintable(describe(p.media)), kLoadTimeout);

    bool pattern = false, flash = false;
    QElapsedTimer timer;
    timer.start();
    while (!finished && timer.elapsed() < 15000) {
        const QImage shot = screenshot(&p.video);
        pattern = pattern || showsPattern(shot);
        flash = flash || allWhite(shot.copy(shot.width() / 4, shot.height() / 4, shot.width() / 2, shot.height() / 2));
        QTest::qWait(5);
    }
    QVERIFY2(finished, qPrintable(describe(p.media)));
    QVERIFY(pattern);
    QVERIFY(flash);
}

void tst_VideoEndToEnd::videoPlayer()
{
    VideoPlayer player(VideoCategory);
    player.resize(320, 240);
    player.move(30, 30);
    player.show();
    QVERIFY(QTest::qWaitForWindowExposed(&player));
    player.play(MediaSource(TestMedia::path(TestMedia::Mp4H264Aac)));
    QTRY_VERIFY_WITH_TIMEOUT(showsPattern(screenshot(player.videoWidget())), kLoadTimeout);
    player.stop();
}

void tst_VideoEndToEnd::aspectAndScale_data()
{
    QTest::addColumn<bool>("hardware");
    QTest::addColumn<VideoWidget::AspectRatio>("aspect");
    QTest::addColumn<VideoWidget::ScaleMode>("scale");
    QTest::addColumn<QList<int>>("borders");  // columns that are black
    QTest::addColumn<QList<int>>("pictures"); // columns that show picture
    // A 4:3 picture in a 400x200 widget.
    for (bool hardware : {false, true}) {
        const char *r = hardware ? "vmr" : "soft";
        // 267 wide, centred.
        QTest::addRow("%s, auto, fit", r) << hardware << VideoWidget::AspectRatioAuto << VideoWidget::FitInView
                                          << QList<int>{20, 380} << QList<int>{80, 320};
        QTest::addRow("%s, widget, fit", r) << hardware << VideoWidget::AspectRatioWidget << VideoWidget::FitInView
                                            << QList<int>{} << QList<int>{6, 394};
        // 356 wide, centred.
        QTest::addRow("%s, 16:9, fit", r) << hardware << VideoWidget::AspectRatio16_9 << VideoWidget::FitInView
                                          << QList<int>{8, 392} << QList<int>{30, 370};
        // 400 x 300, cropped at the top and bottom.
        QTest::addRow("%s, auto, crop", r) << hardware << VideoWidget::AspectRatioAuto << VideoWidget::ScaleAndCrop
                                           << QList<int>{} << QList<int>{6, 394};
    }
}

// The settings change the picture on screen while it plays.
void tst_VideoEndToEnd::aspectAndScale()
{
    QFETCH(bool, hardware);
    QFETCH(VideoWidget::AspectRatio, aspect);
    QFETCH(VideoWidget::ScaleMode, scale);
    QFETCH(QList<int>, borders);
    QFETCH(QList<int>, pictures);
    Player p(hardware);
    if (p.vmrMissing(hardware))
        QSKIP(kNoVmr);
    p.video.resize(400, 200);
    QVERIFY(p.show());
    p.media.setCurrentSource(MediaSource(TestMedia::path(TestMedia::WebmVp9Opus)));
    p.media.play();
    QTRY_VERIFY2_WITH_TIMEOUT(p.media.state() == PlayingState, qPrintable(describe(p.media)), kLoadTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(showsPattern(screenshot(&p.video)), 5000);
    p.video.setAspectRatio(aspect);
    p.video.setScaleMode(scale);
    QCOMPARE(p.video.aspectRatio(), aspect);
    QCOMPARE(p.video.scaleMode(), scale);
    auto matches = [&] {
        const QImage shot = screenshot(&p.video);
        for (int x : borders)
            if (!blackColumn(shot, x))
                return false;
        for (int x : pictures)
            if (blackColumn(shot, x))
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(matches(), 3000);
    p.media.stop();
}

void tst_VideoEndToEnd::colourSettings_data()
{
    QTest::addColumn<bool>("hardware");
    QTest::newRow("soft") << false;
    QTest::newRow("vmr") << true;
}

// The hue turns the colours, brightness up makes the picture lighter,
// saturation -1 grey, contrast -1 flat; in both renderers, while playing
// (the pattern's colour areas stand still; the file lasts 2 s, so the hue
// goes first).
void tst_VideoEndToEnd::colourSettings()
{
    QFETCH(bool, hardware);
    Player p(hardware);
    if (p.vmrMissing(hardware))
        QSKIP(kNoVmr);
    QVERIFY(p.show());
    p.media.setCurrentSource(MediaSource(TestMedia::path(TestMedia::WebmVp9Opus)));
    p.media.play();
    QTRY_VERIFY2_WITH_TIMEOUT(p.media.state() == PlayingState, qPrintable(describe(p.media)), kLoadTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(showsPattern(screenshot(&p.video)), 5000);
    const QImage before = screenshot(&p.video);
    const double plain = meanLevel(before);
    const double plainSpread = lightSpread(before);

    // Half a turn: the colours change a lot, their light little.
    p.video.setHue(1);
    auto turned = [&] {
        const QImage shot = screenshot(&p.video);
        double change = 0;
        int n = 0;
        for (int y = shot.height() / 4; y < shot.height() * 3 / 4; y += 4)
            for (int x = shot.width() / 4; x < shot.width() * 3 / 4; x += 4) {
                const QRgb a = before.pixel(x, y), b = shot.pixel(x, y);
                change += (qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b))) / 3.0;
                ++n;
            }
        return n > 0 && change / n > 25 && qAbs(meanLevel(shot) - plain) < 25;
    };
    QTRY_VERIFY_WITH_TIMEOUT(turned(), 3000);
    p.video.setHue(0);

    p.video.setBrightness(0.8);
    QTRY_VERIFY_WITH_TIMEOUT(meanLevel(screenshot(&p.video)) > plain + 50, 3000);
    p.video.setBrightness(0);
    p.video.setSaturation(-1);
    auto grey = [&] {
        const QImage shot = screenshot(&p.video);
        for (int y = shot.height() / 4; y < shot.height() * 3 / 4; y += 8)
            for (int x = shot.width() / 4; x < shot.width() * 3 / 4; x += 8) {
                const QRgb c = shot.pixel(x, y);
                if (qAbs(qRed(c) - qGreen(c)) > 12 || qAbs(qGreen(c) - qBlue(c)) > 12)
                    return false;
            }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(grey(), 3000);
    p.video.setSaturation(0);
    // No contrast: the light hardly varies any more (the VMR-9 mixer keeps
    // the colour, whose clipping leaves a little).
    p.video.setContrast(-1);
    auto flat = [&] {
        const double spread = lightSpread(screenshot(&p.video));
        return spread < std::max(6.0, 0.3 * plainSpread);
    };
    QTRY_VERIFY_WITH_TIMEOUT(flat(), 3000);
    p.media.stop();
}

void tst_VideoEndToEnd::fullScreen()
{
    TestProcess::WindowManager wm;
    if (!wm.start())
        QSKIP("needs a window manager (openbox) on the test display");
    QWidget frame; // before the player: the video widget is its child for a while
    Player p;
    frame.resize(400, 300);
    p.video.setParent(&frame);
    p.video.setGeometry(40, 30, 320, 240);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    p.media.setCurrentSource(MediaSource(TestMedia::path(TestMedia::Mp4H264Aac)));
    p.media.play();
    QTRY_VERIFY2_WITH_TIMEOUT(p.media.state() == PlayingState, qPrintable(describe(p.media)), kLoadTimeout);

    p.video.enterFullScreen();
    QTRY_VERIFY(p.video.isFullScreen());
    const QSize screen = p.video.screen()->geometry().size();
    QTRY_COMPARE(p.video.size(), screen);
    QTRY_VERIFY_WITH_TIMEOUT(showsPattern(screenshot(&p.video)), 5000);
    // The picture keeps its proportions: 4:3 across the full width.
    const QImage shot = screenshot(&p.video);
    const int pictureHeight = qRound(screen.width() * 3.0 / 4.0);
    if (pictureHeight < screen.height())
        QCOMPARE(shot.pixel(screen.width() / 2, (screen.height() - pictureHeight) / 4), qRgb(0, 0, 0));

    p.video.exitFullScreen();
    QTRY_VERIFY(!p.video.isFullScreen());
    QTRY_COMPARE(p.video.parentWidget(), &frame);
    QVERIFY(!p.video.isWindow());
    QTRY_VERIFY_WITH_TIMEOUT(showsPattern(screenshot(&p.video)), 5000);
    p.media.stop();
}

void tst_VideoEndToEnd::audioVideoSync_data()
{
    QTest::addColumn<bool>("hardware");
    QTest::newRow("soft") << false;
    QTest::newRow("vmr") << true;
}

// The flash (frame 25) and the click (1.00 s) belong together: the flash's
// appearance on screen and the click's arrival at the sink's monitor are
// measured on one clock.
void tst_VideoEndToEnd::audioVideoSync()
{
    QFETCH(bool, hardware);
    Player p(hardware);
    if (p.vmrMissing(hardware))
        QSKIP(kNoVmr);
    QVERIFY(p.show());
    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    // The monitor hears a click when the sink renders it, which an idle
    // null sink does seconds before it plays it; the picture goes by play.
    QVERIFY(audiotest::settleSinkLatency());
    bool finished = false;
    connect(&p.media, &MediaObject::finished, this, [&] { finished = true; });
    p.media.setCurrentSource(MediaSource(TestMedia::path(TestMedia::Mp4H264Aac)));
    p.media.play();

    using Clock = std::chrono::steady_clock;
    Clock::time_point flashAt{};
    QElapsedTimer timer;
    timer.start();
    while (!finished && timer.elapsed() < 20000) {
        QCoreApplication::processEvents();
        if (flashAt == Clock::time_point{} && p.media.state() == PlayingState) {
            const QPoint origin = p.video.mapToGlobal(QPoint(p.video.width() / 2 - 4, p.video.height() / 2 - 4));
            const QImage probe = p.video.screen()->grabWindow(0, origin.x(), origin.y(), 8, 8).toImage();
            if (allWhite(probe))
                flashAt = Clock::now();
        }
    }
    QTest::qWait(300);
    recorder.stop();
    QVERIFY2(finished, qPrintable(describe(p.media)));
    QVERIFY(flashAt != Clock::time_point{});

    const size_t onset = audiotest::findClick(recorder.samples(), recorder.channels(), recorder.rate());
    QVERIFY2(onset != SIZE_MAX, "no click at the monitor");
    Clock::time_point clickAt{};
    QVERIFY(recorder.timeOfFrame(onset, &clickAt));
    const double offsetMs = std::chrono::duration<double, std::milli>(flashAt - clickAt).count();
    qInfo("%s renderer: flash on screen %+.1f ms from the click at the monitor", hardware ? "VMR-9" : "software",
          offsetMs);
    // One frame lasts 40 ms; viewers notice a picture more than a few
    // frames off its sound. The screen is polled, so the flash is seen a
    // moment after it is drawn.
    QVERIFY2(std::abs(offsetMs) < 100, qPrintable(QStringLiteral("offset %1 ms").arg(offsetMs)));
}

int main(int argc, char **argv)
{
    g_display = VideoTest::useTestDisplay();
    VideoTest::keepOpenGLDriverLoaded();
    QApplication app(argc, argv);
    tst_VideoEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_video_endtoend.moc"
