// CPU time per second of playback of 720p and 1080p H.264 files through
// each renderer path of the video widget: the VMR-9 renderer, the software
// renderer on its CPU conversion, and the software renderer on OpenGL.
// Each file plays in real time (graph clock) into a shown video window;
// the figure is this process's user + system time divided by the
// playing time (the X server's own time is not counted). Runs each path in
// a child process of its own, since the OpenGL choice is made once per
// process. Files are made with the ffmpeg program into the build tree.
// Needs an X server (DISPLAY or KELVOX_TEST_DISPLAY).
#include "videorenderer_soft.h"
#include "videobench.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtWidgets/QApplication>

#include <sys/resource.h>

#include <cstdio>

using namespace Kelvox::DS9;

namespace
{

double cpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString makeMedia(const QString &name, const QString &size)
{
    const QString dir = QStringLiteral(KELVOX_BENCH_MEDIA_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    if (QFileInfo::exists(path))
        return path;
    const QString temporary = path + QStringLiteral(".part.mp4");
    const int rc = QProcess::execute(QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
         QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("testsrc2=size=%1:rate=25:duration=10").arg(size),
         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=10"), QStringLiteral("-pix_fmt"),
         QStringLiteral("yuv420p"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
         QStringLiteral("veryfast"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"),
         temporary});
    if (rc != 0 || !QFile::rename(temporary, path))
        return QString();
    return path;
}

// Plays `file` to its end in a shown window; prints "cpu wall frames".
int child(const QString &path, const QString &file)
{
    if (path == QLatin1String("vmr"))
        qunsetenv("KELVOX_DSHOW_NO_VMR9");
    else
        qputenv("KELVOX_DSHOW_NO_VMR9", "1");
    QWidget top;
    top.resize(1280, 720);
    VideoWidget node(&top);
    node.videoWindow()->setGeometry(0, 0, 1280, 720);
    top.show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();

    VideoBenchGraph graph;
    if (!graph.build(node, file))
        return 3;

    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    graph.control()->Run();
    bool done = false;
    while (!done && wall.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        done = graph.ended();
    }
    const double cpu = cpuSeconds() - cpu0;
    const double seconds = wall.elapsed() / 1000.0;
    graph.control()->Stop();
    const bool openGL = path != QLatin1String("vmr")
                        && static_cast<VideoRendererSoft *>(node.renderer(0))->softFilter()->isUsingOpenGL();
    std::printf("%f %f %d\n", cpu, seconds, openGL ? 1 : 0);
    return done ? 0 : 4;
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray display = qgetenv("KELVOX_TEST_DISPLAY");
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("needs an X server: set DISPLAY or KELVOX_TEST_DISPLAY\n");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (argc == 4 && QByteArray(argv[1]) == "--child") {
        QApplication app(argc, argv);
        return child(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    const struct
    {
        const char *name, *size, *file;
    } files[] = {{"720p", "1280x720", "video-h264-720p-10s.mp4"}, {"1080p", "1920x1080", "video-h264-1080p-10s.mp4"}};
    std::printf("%-6s %-10s %12s %10s\n", "file", "renderer", "CPU s per s", "OpenGL");
    for (const auto &f : files) {
        const QString path = makeMedia(QString::fromLatin1(f.file), QString::fromLatin1(f.size));
        if (path.isEmpty()) {
            std::printf("%-6s could not be made with ffmpeg\n", f.name);
            continue;
        }
        for (const char *renderer : {"vmr", "soft-cpu", "soft-gl"}) {
            QProcess process;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            if (QByteArray(renderer) == "soft-cpu")
                env.insert(QStringLiteral("KELVOX_DS9_NO_OPENGL"), QStringLiteral("1"));
            else
                env.remove(QStringLiteral("KELVOX_DS9_NO_OPENGL"));
            process.setProcessEnvironment(env);
            process.start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--child"), QString::fromLatin1(renderer == QByteArray("vmr") ? "vmr" : "soft"),
                           path});
            process.waitForFinished(120000);
            const QList<QByteArray> figures = process.readAllStandardOutput().trimmed().split(' ');
            if (process.exitCode() != 0 || figures.size() != 3) {
                std::printf("%-6s %-10s failed (exit %d)\n", f.name, renderer, process.exitCode());
                continue;
            }
            const double cpu = figures[0].toDouble(), seconds = figures[1].toDouble();
            std::printf("%-6s %-10s %12.3f %10s\n", f.name, renderer, cpu / seconds,
                        figures[2] == "1" ? "yes" : "no");
        }
    }
    return 0;
}
