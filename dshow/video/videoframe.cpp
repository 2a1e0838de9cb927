// Frame layouts, colour controls and libswscale conversions of the video
// renderer.
#include "videoframe.h"

#include <cstdlib>

#include <windows.h>
#include <amvideo.h>
#include <dvdmedia.h>
#include <uuids.h>
#include <vfwmsgs.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace kxds {

namespace {

// libswscale's vector code writes whole groups of pixels, so it may write
// up to a few dozen bytes past the end of a row; the buffers it writes into
// get that much room after their last row.
constexpr size_t kSwsPadding = 64;

// The image owns the malloc block and frees it through the cleanup function when its last shared
// copy goes. A detached copy is allocated by Qt without the extra room, so write into the image
// before sharing it. At 1280 x 720 the block is 5120 * 720 + 64 = 3686464 bytes. A null image
// means that memory ran out.
QImage paddedImage(int w, int h)
{
    const qsizetype bpl = qsizetype(w) * 4;
    auto *bits = static_cast<uchar *>(std::malloc(size_t(bpl) * size_t(h) + kSwsPadding));
    if (!bits)
        return QImage();
    return QImage(bits, w, h, bpl, QImage::Format_RGB32, [](void *p) { std::free(p); }, bits);
}

// Larger frames are refused at connection time: no decoder makes them, and
// a bogus format block must not make us allocate gigabytes.
constexpr int kMaxDimension = 16384;

// Gives each refusal in parseVideoType one HRESULT, with the reason in `why` when the caller wants
// it.
HRESULT reject(QString *why, const char *text)
{
    if (why)
        *why = QString::fromLatin1(text);
    return VFW_E_TYPE_NOT_ACCEPTED;
}

// Inverted rectangles count as empty too, so parseVideoType treats them like an unset rcSource and
// shows the whole frame.
bool rectEmpty(const RECT &r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

// The planes of a frame as libswscale wants them, for the picture rectangle.
struct SourcePlanes
{
    // Borrowed pointers into the caller's frame, valid only as long as that buffer. Planes that a
    // layout does not use stay null with stride 0.
    const uint8_t *data[4] = {};
    int stride[4] = {};
    AVPixelFormat format = AV_PIX_FMT_NONE;
};

// Finds the picture's top-left corner in each plane by pointer arithmetic alone; nothing is
// copied. It relies on the checks in parseVideoType: a picture inside the frame, and even
// dimensions where chroma is subsampled.
SourcePlanes planesOf(const uint8_t *base, const FrameFormat &f)
{
    SourcePlanes p;
    const int w = f.codedWidth, h = f.codedHeight;
    const int x = f.picture.x(), y = f.picture.y();
    const size_t luma = size_t(w) * h;
    switch (f.layout) {
    case FrameFormat::YV12:
    case FrameFormat::I420: {
        // Each chroma plane is a quarter of the luma size. For a 720 x 480 YV12 frame luma takes
        // 345600 bytes, V starts there, and U starts at 345600 + 86400 = 432000.
        const uint8_t *first = base + luma;                // V for YV12, U for I420
        const uint8_t *second = first + luma / 4;
        const uint8_t *u = f.layout == FrameFormat::YV12 ? second : first;
        const uint8_t *v = f.layout == FrameFormat::YV12 ? first : second;
        p.format = AV_PIX_FMT_YUV420P;
        p.stride[0] = w;
        p.stride[1] = p.stride[2] = w / 2;
        p.data[0] = base + size_t(y) * w + x;
        // Chroma has half the resolution both ways, so an odd picture origin rounds down to the
        // chroma sample that covers it.
        p.data[1] = u + size_t(y / 2) * (w / 2) + x / 2;
        p.data[2] = v + size_t(y / 2) * (w / 2) + x / 2;
        break;
    }
    case FrameFormat::NV12:
        p.format = AV_PIX_FMT_NV12;
        p.stride[0] = p.stride[1] = w;
        p.data[0] = base + size_t(y) * w + x;
        // U and V alternate in one plane with the full luma stride. Halving and doubling x lands
        // on a U byte: x = 5 gives offset 4.
        p.data[1] = base + luma + size_t(y / 2) * w + (x / 2) * 2;
        break;
    case FrameFormat::YUY2:
        p.format = AV_PIX_FMT_YUYV422;
        p.stride[0] = w * 2;
        // Two pixels share one 4-byte group, so the start must fall on an even pixel; x = 5 starts
        // at pixel 4, byte 8 of the row.
        p.data[0] = base + size_t(y) * w * 2 + (x & ~1) * 2;
        break;
    case FrameFormat::RGB32:
    case FrameFormat::RGB24: {
        const int bpp = f.layout == FrameFormat::RGB32 ? 4 : 3;
        // Bitmap rows are padded to 4 bytes: an RGB24 row of 5 pixels needs 15 bytes and takes 16.
        const int stride = int(WIDTHBYTES(DWORD(w) * bpp * 8));
        p.format = f.layout == FrameFormat::RGB32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24;
        // Bottom-up bitmaps keep the picture's top row last in memory.
        const int row = f.bottomUp ? h - 1 - y : y;
        // For a bottom-up frame the pointer starts at the picture's top row, near the end of the
        // buffer, and the negative stride walks back through memory. With h = 480 and y = 0 that
        // is row 479.
        p.data[0] = base + size_t(row) * stride + size_t(x) * bpp;
        p.stride[0] = f.bottomUp ? -stride : stride;
        break;
    }
    }
    return p;
}

// Format_RGB32 promises an opaque alpha byte; libswscale may leave the
// padding byte of a 32-bit source in it.
void forceOpaque(QImage &image)
{
    // One pass over plain memory (the compiler vectorises it); QImage's
    // accessors inside the loop would cost more than the work.
    const int w = image.width(), h = image.height();
    const qsizetype stride = image.bytesPerLine();
    uint8_t *bits = image.bits();
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(bits + y * stride);
        // The alpha byte is the top byte of the native 32-bit pixel; the OR leaves the colours as
        // they are.
        for (int x = 0; x < w; ++x)
            row[x] |= 0xff000000u;
    }
}

const int kConvertFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
// Same-size conversion with neutral controls, once per frame at the frame
// rate: libswscale's vectorised Y'CbCr-to-RGB path, which the exact flags
// above turn off. At 720p it costs a fraction of the exact path.
const int kFastConvertFlags = SWS_BILINEAR;

// sws_getCachedContext either returns the context it was given or frees it and makes a new one, so
// the holder must give up ownership first or the old context would be freed twice. Each kind of
// conversion keeps its own holder, since alternating parameters in one would rebuild the context
// on every call. On failure the holder ends up null.
SwsContext *context(SwsPtr &holder, int sw, int sh, AVPixelFormat sf, int dw, int dh, AVPixelFormat df, int flags)
{
    SwsContext *c = sws_getCachedContext(holder.release(), sw, sh, sf, dw, dh, df, flags, nullptr, nullptr, nullptr);
    holder.reset(c);
    return c;
}

uint8_t clamp8(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

} // namespace

void SwsDeleter::operator()(SwsContext *c) const
{
    sws_freeContext(c);
}

// Builds the result in a local and copies it out only on success, so a refused type leaves *format
// untouched. Both out parameters may be null.
HRESULT parseVideoType(const AM_MEDIA_TYPE &mt, FrameFormat *format, QString *why)
{
    if (!IsEqualGUID(mt.majortype, MEDIATYPE_Video))
        return reject(why, "not a video type");
    FrameFormat f;
    if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_YV12))
        f.layout = FrameFormat::YV12;
    else if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_I420) || IsEqualGUID(mt.subtype, MEDIASUBTYPE_IYUV))
        f.layout = FrameFormat::I420;
    else if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_NV12))
        f.layout = FrameFormat::NV12;
    else if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_YUY2))
        f.layout = FrameFormat::YUY2;
    else if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_RGB32))
        f.layout = FrameFormat::RGB32;
    else if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_RGB24))
        f.layout = FrameFormat::RGB24;
    else
        return reject(why, "unsupported video subtype");

    const BITMAPINFOHEADER *bmi = nullptr;
    RECT source{};
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo)) {
        if (!mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER))
            return reject(why, "short VIDEOINFOHEADER");
        const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(mt.pbFormat);
        bmi = &vih->bmiHeader;
        source = vih->rcSource;
    } else if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2)) {
        if (!mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER2))
            return reject(why, "short VIDEOINFOHEADER2");
        const auto *vih = reinterpret_cast<const VIDEOINFOHEADER2 *>(mt.pbFormat);
        bmi = &vih->bmiHeader;
        source = vih->rcSource;
        // The limit of 1048576 keeps a huge DWORD from turning negative as an int. A zero in
        // either field leads to the square-pixel fallback below.
        f.aspectX = int(std::min<DWORD>(vih->dwPictAspectRatioX, 1u << 20));
        f.aspectY = int(std::min<DWORD>(vih->dwPictAspectRatioY, 1u << 20));
    } else {
        return reject(why, "unsupported format block");
    }

    // The lower bound on the height is tested before the sign is dropped, so the negation below
    // cannot overflow.
    if (bmi->biWidth <= 0 || bmi->biWidth > kMaxDimension || bmi->biHeight == 0 || bmi->biHeight < -kMaxDimension
        || bmi->biHeight > kMaxDimension)
        return reject(why, "frame size out of range");
    f.codedWidth = bmi->biWidth;
    f.codedHeight = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
    const size_t w = size_t(f.codedWidth), h = size_t(f.codedHeight);
    switch (f.layout) {
    case FrameFormat::YV12:
    case FrameFormat::I420:
    case FrameFormat::NV12:
        if (w % 2 || h % 2)
            return reject(why, "4:2:0 frames need an even width and height");
        // A full-size luma plane plus two quarter-size chroma planes: 720 x 480 gives 518400
        // bytes.
        f.frameBytes = w * h * 3 / 2;
        break;
    case FrameFormat::YUY2:
        if (w % 2)
            return reject(why, "4:2:2 frames need an even width");
        f.frameBytes = w * h * 2;
        break;
    case FrameFormat::RGB32:
        if (bmi->biBitCount != 32)
            return reject(why, "RGB32 needs 32 bits per pixel");
        // Only the RGB layouts take their row order from the sign of the height; the Y'CbCr ones
        // stay top-down for either sign.
        f.bottomUp = bmi->biHeight > 0;
        f.frameBytes = w * 4 * h;
        break;
    case FrameFormat::RGB24:
        if (bmi->biBitCount != 24)
            return reject(why, "RGB24 needs 24 bits per pixel");
        f.bottomUp = bmi->biHeight > 0;
        f.frameBytes = WIDTHBYTES(DWORD(w) * 24) * h;
        break;
    }
    if (rectEmpty(source)) {
        f.picture = QRect(0, 0, f.codedWidth, f.codedHeight);
    } else {
        // planesOf adds the picture's origin to raw pointers without checking, so a rectangle that
        // reaches outside the frame has to be refused here.
        if (source.left < 0 || source.top < 0 || source.right > f.codedWidth || source.bottom > f.codedHeight)
            return reject(why, "source rectangle outside the frame");
        f.picture = QRect(int(source.left), int(source.top), int(source.right - source.left),
                          int(source.bottom - source.top));
    }
    if (f.aspectX <= 0 || f.aspectY <= 0) {
        // Assumes square pixels and reduces the picture size: 1920 x 1080 has the divisor 120 and
        // gives 16:9. The divisor is never 0, because an empty source rectangle was replaced by
        // the whole frame.
        const int g = std::gcd(f.picture.width(), f.picture.height());
        f.aspectX = f.picture.width() / g;
        f.aspectY = f.picture.height() / g;
    }
    if (format)
        *format = f;
    return S_OK;
}

// Works in place on 4:4:4 planes that share one size and one stride. At neutral settings the
// tables and factors reproduce the input.
void applyProcAmp(const ProcAmp &amp, uint8_t *y, uint8_t *u, uint8_t *v, int width, int height, int stride)
{
    // Luma: contrast around black, then brightness in IRE (100 IRE span
    // the 219 codes from black to white).
    uint8_t luma[256];
    // Computed once per call for the 256 possible codes. At contrast 1 and brightness 10, code 16
    // becomes 16 + 21.9, rounded to 38, while code 235 would be 257 and is clamped to 255.
    for (int i = 0; i < 256; ++i)
        luma[i] = clamp8(int(std::lround((i - 16) * double(amp.contrast) + 16 + amp.brightness * 2.19)));
    // Chroma: rotate (Cb, Cr) by the hue angle and scale by saturation,
    // in 12-bit fixed point.
    const double angle = double(amp.hue) * M_PI / 180.0;
    // 4096 stands for 1.0. Hue 0 with saturation 1 gives a = 4096 and b = 0, which leaves chroma
    // unchanged; hue 90 gives a = 0 and b = 4096, so Cb becomes 128 - dv and Cr becomes 128 + du.
    const int a = int(std::lround(std::cos(angle) * amp.saturation * 4096.0));
    const int b = int(std::lround(std::sin(angle) * amp.saturation * 4096.0));
    for (int row = 0; row < height; ++row) {
        uint8_t *py = y + size_t(row) * stride, *pu = u + size_t(row) * stride, *pv = v + size_t(row) * stride;
        for (int x = 0; x < width; ++x) {
            py[x] = luma[py[x]];
            // Both differences are read before either plane is written, because each output
            // depends on both inputs. Chroma is centred on 128, and the 2048 added below is half a
            // unit, for rounding.
            const int du = pu[x] - 128, dv = pv[x] - 128;
            pu[x] = clamp8(128 + ((du * a - dv * b + 2048) >> 12));
            pv[x] = clamp8(128 + ((du * b + dv * a + 2048) >> 12));
        }
    }
}

// Converts only the picture rectangle, at its own size, and answers a null image on any failure.
// The contexts and the plane buffer persist between calls, so a run of frames of one format reuses
// them.
QImage FrameConverter::convert(const uint8_t *data, size_t size, const FrameFormat &f, const ProcAmp &amp)
{
    // A sample shorter than frameBytes is dropped here, because planesOf and libswscale would read
    // beyond its end.
    if (!data || size < f.frameBytes || f.picture.isEmpty())
        return QImage();
    const int w = f.picture.width(), h = f.picture.height();
    QImage out = paddedImage(w, h);
    if (out.isNull())
        return QImage();
    const SourcePlanes src = planesOf(data, f);
    uint8_t *dst[4] = {out.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(out.bytesPerLine()), 0, 0, 0};

    if (amp.isNeutral()) {
        SwsContext *c = context(m_direct, w, h, src.format, w, h, AV_PIX_FMT_BGRA, kFastConvertFlags);
        // The whole picture goes in as a single slice and the size does not change, so any answer
        // other than h means an incomplete conversion.
        if (!c || sws_scale(c, src.data, src.stride, 0, h, dst, dstStride) != h)
            return QImage();
    } else {
        // Through 4:4:4 Y'CbCr, where the controls apply per pixel.
        const size_t plane = size_t(w) * h;
        // Three full-size planes back to back: at 640 x 480 they start at 0, 307200 and 614400.
        // The resize changes nothing while the picture size stays the same.
        m_planes.resize(plane * 3 + kSwsPadding);
        uint8_t *yuv[4] = {m_planes.data(), m_planes.data() + plane, m_planes.data() + 2 * plane, nullptr};
        int yuvStride[4] = {w, w, w, 0};
        SwsContext *to = context(m_toYuv, w, h, src.format, w, h, AV_PIX_FMT_YUV444P, kConvertFlags);
        if (!to || sws_scale(to, src.data, src.stride, 0, h, yuv, yuvStride) != h)
            return QImage();
        applyProcAmp(amp, yuv[0], yuv[1], yuv[2], w, h, w);
        SwsContext *from = context(m_fromYuv, w, h, AV_PIX_FMT_YUV444P, w, h, AV_PIX_FMT_BGRA, kConvertFlags);
        const uint8_t *const cyuv[4] = {yuv[0], yuv[1], yuv[2], nullptr};
        if (!from || sws_scale(from, cyuv, yuvStride, 0, h, dst, dstStride) != h)
            return QImage();
    }
    // Needed on both paths before the image leaves, since its format promises opaque pixels.
    forceOpaque(out);
    return out;
}

// Stretches the part of `source` that lies inside the image over the full `size`; whatever lies
// outside is cut off, not padded. A null image comes back for empty, oversized or wrongly
// formatted input.
QImage FrameScaler::scale(const QImage &image, const QRect &source, const QSize &size)
{
    const QRect src = source.intersected(image.rect());
    if (image.isNull() || src.isEmpty() || size.isEmpty() || size.width() > kMaxDimension
        || size.height() > kMaxDimension || image.format() != QImage::Format_RGB32)
        return QImage();
    QImage out = paddedImage(size.width(), size.height());
    if (out.isNull())
        return QImage();
    // The offset of 4 bytes per pixel is why other image formats were refused above. The stride
    // remains that of the whole image, so each step reaches the same column of the next row.
    const uint8_t *in[4] = {image.constBits() + size_t(src.y()) * image.bytesPerLine() + size_t(src.x()) * 4,
                            nullptr, nullptr, nullptr};
    int inStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    uint8_t *dst[4] = {out.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(out.bytesPerLine()), 0, 0, 0};
    SwsContext *c = context(m_context, src.width(), src.height(), AV_PIX_FMT_BGRA, size.width(), size.height(),
                            AV_PIX_FMT_BGRA, SWS_BICUBIC | SWS_ACCURATE_RND);
    // sws_scale answers the height of the output it wrote.
    if (!c || sws_scale(c, in, inStride, 0, src.height(), dst, dstStride) != size.height())
        return QImage();
    return out;
}

} // namespace kxds
