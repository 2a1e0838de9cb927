// The software renderer's CPU conversions against libswscale's YUV to
// BGRA conversion of the same frames: nanoseconds per pixel and the ratio,
// at 720p and 1080p, for YV12 (swscale: yuv420p) and YUY2 (yuyv422).
// YV12 is measured at three colour settings, one for each way the vector
// code finds the luma of a pixel (a line in 32 bits, in 64 bits, or the
// table where the table's rounding ties leave no line).
#include "videorenderer_soft.h"

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <functional>

using namespace Kelvox::DS9;

namespace
{

// Best of a few runs of `frames` calls, in nanoseconds per call.
double measure(int frames, const std::function<void()> &call)
{
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < frames; ++i)
            call();
        best = std::min(best, double(timer.nsecsElapsed()) / frames);
    }
    return best;
}

QByteArray pattern(qsizetype size)
{
    QByteArray data(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 1280 * 13) & 0xFF);
    return data;
}

} // namespace

int main()
{
    std::printf("%-8s %-12s %12s %12s %8s\n", "frame", "format", "ours ns/px", "swscale ns/px", "ratio");
    const struct
    {
        const char *name;
        qreal brightness, contrast, hue, saturation;
    } settings[] = {{"", 0.1, 0.1, 0.1, 0.1}, {"mixed", 0.37, -0.21, 0.66, 0.83}, {"ties", -0.9921875, 0.78125, 0, 0}};
    const struct
    {
        const char *name;
        int width, height;
    } sizes[] = {{"720p", 1280, 720}, {"1080p", 1920, 1080}};
    for (const auto &size : sizes) {
        const int w = size.width, h = size.height;
        const double pixels = double(w) * h;
        const int frames = 40;
        QImage image(w, h, QImage::Format_ARGB32);
        for (int run = 0; run < 4; ++run) {
            const bool packed = run == 3;
            const auto &setting = settings[packed ? 0 : run];
            const QByteArray frame = pattern(packed ? qsizetype(w) * h * 2 : qsizetype(w) * h * 3 / 2);
            const auto *bytes = reinterpret_cast<const uchar *>(frame.constData());
            const SoftMixer mixer = SoftMixer::fromSettings(setting.brightness, setting.contrast, setting.hue,
                                                            setting.saturation);
            const double ours = measure(frames, [&] {
                if (packed)
                    SoftConversion::convertYUY2(bytes, frame.size(), w, h, mixer, 1.0, image);
                else
                    SoftConversion::convertYV12(bytes, frame.size(), w, h, mixer, 1.0, image);
            });

            const AVPixelFormat in = packed ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_YUV420P;
            SwsContext *sws = sws_getContext(w, h, in, w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
            const uint8_t *src[4] = {bytes, nullptr, nullptr, nullptr};
            int srcStride[4] = {packed ? 2 * w : w, 0, 0, 0};
            if (!packed) {
                src[1] = bytes + w * h + (w / 2) * (h / 2); // U after V in YV12
                src[2] = bytes + w * h;
                srcStride[1] = srcStride[2] = w / 2;
            }
            uint8_t *dst[4] = {image.bits(), nullptr, nullptr, nullptr};
            int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
            const double theirs = measure(frames, [&] { sws_scale(sws, src, srcStride, 0, h, dst, dstStride); });
            sws_freeContext(sws);
            const QByteArray format = QByteArray(packed ? "YUY2" : "YV12") + (*setting.name ? " " : "") + setting.name;
            std::printf("%-8s %-12s %12.3f %12.3f %8.2f\n", size.name, format.constData(), ours / pixels,
                        theirs / pixels, ours / theirs);
        }
    }
    return 0;
}
