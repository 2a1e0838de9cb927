// Audio/video offset of each renderer path: a generated file (a white flash
// at frame 25, a click at 1.00 s) plays through a graph with the video
// widget's renderer in a shown window and the audio renderer on the
// private sound server's null sink; the flash is watched on the screen,
// the click at the sink's monitor, both on one clock. Prints the offset
// (positive: the picture comes late) for a few runs per path.
// Needs an X server (KELVOX_TEST_DISPLAY or DISPLAY) and the sound server
// of scripts/test-services.sh.
#include "audiotest.h"
#include "testmedia.h"
#include "videobench.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>

#include <chrono>
#include <cstdio>

using namespace Kelvox::DS9;
using Clock = std::chrono::steady_clock;

namespace
{

bool allWhite(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) < 230 || qGreen(p) < 230 || qBlue(p) < 230)
                return false;
        }
    return !image.isNull();
}

// One run; returns false when something did not happen.
bool measure(bool hardware, const QString &file, double *offsetMs)
{
    if (hardware)
        qunsetenv("KELVOX_DSHOW_NO_VMR9");
    else
        qputenv("KELVOX_DSHOW_NO_VMR9", "1");
    QWidget top;
    top.resize(320, 240);
    top.move(20, 20);
    VideoWidget node(&top);
    node.videoWindow()->setGeometry(0, 0, 320, 240);
    top.show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();

    VideoBenchGraph graph;
    if (!graph.build(node, file))
        return false;

    audiotest::MonitorRecorder recorder;
    if (!recorder.start())
        return false;
    // The monitor hears sound when the sink renders it: after idling, long
    // before it plays. Measure against a sink that renders what plays now.
    if (!audiotest::settleSinkLatency())
        std::fprintf(stderr, "the sink's latency stays high: the offset includes it\n");
    graph.control()->Run();
    Clock::time_point flashAt{};
    bool done = false;
    QElapsedTimer wall;
    wall.start();
    while (!done && wall.elapsed() < 20000) {
        QCoreApplication::processEvents();
        if (flashAt == Clock::time_point{}) {
            const QPoint origin = top.mapToGlobal(QPoint(156, 116));
            if (allWhite(top.screen()->grabWindow(0, origin.x(), origin.y(), 8, 8).toImage()))
                flashAt = Clock::now();
        }
        done = graph.ended();
    }
    graph.control()->Stop();
    recorder.stop();
    if (flashAt == Clock::time_point{})
        return false;

    const size_t onset = audiotest::findClick(recorder.samples(), recorder.channels(), recorder.rate());
    Clock::time_point clickAt{};
    if (onset == SIZE_MAX || !recorder.timeOfFrame(onset, &clickAt))
        return false;
    *offsetMs = std::chrono::duration<double, std::milli>(flashAt - clickAt).count();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray display = qgetenv("KELVOX_TEST_DISPLAY");
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !audiotest::soundServerAvailable()) {
        std::printf("needs an X server and the private sound server (scripts/test-services.sh)\n");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const QString file = TestMedia::path(TestMedia::Mp4H264Aac);
    std::printf("%-10s %s\n", "renderer", "flash minus click, ms (5 runs)");
    for (bool hardware : {true, false}) {
        std::printf("%-10s", hardware ? "vmr" : "soft");
        for (int run = 0; run < 5; ++run) {
            double offset = 0;
            if (measure(hardware, file, &offset))
                std::printf(" %+7.1f", offset);
            else
                std::printf(" %7s", "n/a");
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    return 0;
}
