// libFuzzer target: the backend's software renderer conversions (CPU, with
// their vector paths). The input is a VideoHeader, as for the runtime's
// frame paths, then the frame: its subtype picks YV12, YUY2 or RGB32 (or
// one the conversions do not take), its size and colour controls come from
// the header. A conversion succeeds exactly when the bytes hold a frame of
// that size, and every pixel it writes equals the reference formula for
// its Y, U and V, whichever path computed it.

#include <QtGui/QImage>

#include <cstdlib>
#include <cstring>

#include "fuzzinput.h"
#include "videorenderer_soft.h"
#include "videotype.h"

using Kelvox::DS9::SoftMixer;
namespace SoftConversion = Kelvox::DS9::SoftConversion;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const auto h = in.take<fuzz::VideoHeader>();
    // Small frames, so that every pixel can be checked: -1 ... 256.
    const int width = int(h.width % 258) - 1;
    const int height = int(h.height % 258) - 1;
    const SoftMixer mixer = SoftMixer::fromSettings(h.brightness / 128.0, h.contrast / 128.0, h.hue / 128.0,
                                                    h.saturation / 128.0);
    const double opacity = (h.aspectX % 257) / 256.0;
    const uchar *frame = in.rest();
    const qsizetype bytes = qsizetype(in.restSize());
    // Sometimes an image of the right size is reused, sometimes not.
    QImage image;
    if (h.formatType & 1)
        image = QImage(std::max(1, width), std::max(1, height), QImage::Format_ARGB32);
    const GUID &subtype = fuzz::videoSubtype(h.subtype);
    const qint64 w = width, ht = height;
    if (IsEqualGUID(subtype, MEDIASUBTYPE_YV12)) {
        const qint64 cw = w / 2, ch = ht / 2;
        const bool fits = w > 0 && ht > 0 && bytes >= w * ht + 2 * cw * ch && cw > 0 && ch > 0;
        FUZZ_CHECK(SoftConversion::convertYV12(frame, bytes, width, height, mixer, opacity, image) == fits);
        if (!fits)
            return 0;
        FUZZ_CHECK(image.width() == width && image.height() == height);
        const uchar *vPlane = frame + w * ht, *uPlane = vPlane + cw * ch;
        for (int y = 0; y < height; ++y) {
            const qint64 crow = std::min<qint64>(y / 2, ch - 1);
            for (int x = 0; x < width; ++x) {
                const qint64 ccol = std::min<qint64>(x / 2, cw - 1);
                const QRgb want = SoftConversion::pixel(frame[y * w + x], uPlane[crow * cw + ccol],
                                                        vPlane[crow * cw + ccol], mixer, opacity);
                FUZZ_CHECK(image.pixel(x, y) == want);
            }
        }
    } else if (IsEqualGUID(subtype, MEDIASUBTYPE_YUY2)) {
        const qint64 groups = w * ht / 2;
        const bool fits = w > 0 && ht > 0 && bytes >= groups * 4 && groups > 0;
        FUZZ_CHECK(SoftConversion::convertYUY2(frame, bytes, width, height, mixer, opacity, image) == fits);
        if (!fits)
            return 0;
        FUZZ_CHECK(image.width() == width && image.height() == height);
        for (qint64 p = 0; p < groups * 2; ++p) {
            const uchar *g = frame + (p / 2) * 4;
            const QRgb want = SoftConversion::pixel(g[(p % 2) * 2], g[1], g[3], mixer, opacity);
            FUZZ_CHECK(image.pixel(int(p % w), int(p / w)) == want);
        }
    } else if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32)) {
        const bool fits = w > 0 && ht > 0 && bytes >= w * ht * 4;
        FUZZ_CHECK(SoftConversion::convertRGB32(frame, bytes, width, height, opacity, image) == fits);
        if (!fits)
            return 0;
        const quint32 alpha = quint32(int(opacity * 255)) << 24;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                quint32 px;
                std::memcpy(&px, frame + ((ht - 1 - y) * w + x) * 4, 4);
                FUZZ_CHECK(image.pixel(x, y) == (px | alpha));
            }
    }
    return 0;
}
