#include "videorenderer_soft.h"

#include "logging_p.h"
#include "mediatype.h"
#include "videowidget.h"

#include <dshow.h>
#include <dvdmedia.h>
#include <evcode.h>
#include <vfwmsgs.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QThread>
#include <QtCore/QtMath>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QPaintEngine>
#include <QtGui/QPainter>
#include <QtGui/QRegion>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstring>
#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KELVOX_SOFT_AVX2 1
#endif
#endif

namespace Kelvox
{
namespace DS9
{

// ---- CPU conversion -------------------------------------------------------

namespace
{

// Per-frame constants: the luma table and the chroma factors, so the
// per-pixel work is integer only.
struct ConversionTables
{
    int luma[256];
    int k1;
    int k2;
    quint32 alpha;
    double slope;  // the luma table's line before rounding: slope i + offset
    double offset;

    ConversionTables(const SoftMixer &m, double opacity)
    {
        const double c = m.contrast;
        const double b = m.brightness;
        slope = c * 298;
        offset = (b - 16 * c) * 298 + 128;
        for (int i = 0; i < 256; ++i)
            luma[i] = qRound((c * (i - 16) + b) * 298 + 128);
        k1 = qRound(std::cos(m.hue) * c * m.saturation * 256);
        k2 = qRound(m.saturation * c * std::sin(m.hue) * 256);
        alpha = quint32(int(opacity * 255)) << 24;
    }
};

inline int clampByte(int x)
{
    return x < 1 ? 0 : x < 255 ? x : 255;
}

// The chroma terms shared by the pixels of one U, V pair. The hue turns
// the (u, v) vector: u' = u cos + v sin, v' = v cos - u sin.
struct Chroma
{
    int r, g, b;
    Chroma(const ConversionTables &t, int U, int V)
    {
        const int u = U - 128;
        const int v = V - 128;
        const int u2 = (u * t.k1 + v * t.k2) >> 8;
        const int v2 = (v * t.k1 - u * t.k2) >> 8;
        r = 409 * v2;
        g = -100 * u2 - 208 * v2;
        b = 516 * u2;
    }
};

inline quint32 toPixel(const ConversionTables &t, const Chroma &c, int Y)
{
    const int y = t.luma[Y];
    return t.alpha | quint32(clampByte((y + c.r) >> 8)) << 16 | quint32(clampByte((y + c.g) >> 8)) << 8
           | quint32(clampByte((y + c.b) >> 8));
}

#ifdef __SSE2__
// Eight pixels at a time with the same integer arithmetic as toPixel, so
// the result is identical: the chroma products through 16-bit
// multiply-adds (exact while the factors fit in 16 bits, which
// vectorUsable checks), shifts that keep the sign, and the clamp to
// 0 ... 255 by saturating packs.
struct VectorTables
{
    __m128i kU, kV, cR, cG, cB, alpha, bias;
    explicit VectorTables(const ConversionTables &t)
    {
        auto pair = [](int low, int high) {
            return _mm_set1_epi32(int(quint32(quint16(low)) | quint32(quint16(high)) << 16));
        };
        kU = pair(t.k1, t.k2);   // u k1 + v k2
        kV = pair(-t.k2, t.k1);  // v k1 - u k2
        cR = pair(0, 409);
        cG = pair(-100, -208);
        cB = pair(516, 0);
        alpha = _mm_set1_epi8(char(t.alpha >> 24));
        bias = _mm_set1_epi16(128);
    }
};

bool vectorUsable(const ConversionTables &t)
{
    return qAbs(t.k1) + qAbs(t.k2) <= 65534;
}

// The luma table values of eight luma bytes, without a round trip through
// memory (which would stall on store forwarding).
inline void lumaOf(const int *table, const uchar *y, int step, __m128i *lo, __m128i *hi)
{
    *lo = _mm_set_epi32(table[y[3 * step]], table[y[2 * step]], table[y[step]], table[y[0]]);
    *hi = _mm_set_epi32(table[y[7 * step]], table[y[6 * step]], table[y[5 * step]], table[y[4 * step]]);
}

// `uv`: four (U, V) pairs as 16-bit lanes U0 V0 U1 V1 ...; `ylo`, `yhi`:
// the eight luma table values. Writes eight ARGB32 pixels.
inline void emitEight(const VectorTables &v, __m128i uv, __m128i ylo, __m128i yhi, quint32 *out)
{
    uv = _mm_sub_epi16(uv, v.bias);
    const __m128i u2 = _mm_srai_epi32(_mm_madd_epi16(uv, v.kU), 8);
    const __m128i v2 = _mm_srai_epi32(_mm_madd_epi16(uv, v.kV), 8);
    const __m128i uv2 = _mm_or_si128(_mm_and_si128(u2, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(v2, 16));
    const __m128i cr = _mm_madd_epi16(uv2, v.cR);
    const __m128i cg = _mm_madd_epi16(uv2, v.cG);
    const __m128i cb = _mm_madd_epi16(uv2, v.cB);
    auto channel = [&](__m128i c) {
        const __m128i lo = _mm_srai_epi32(_mm_add_epi32(ylo, _mm_unpacklo_epi32(c, c)), 8);
        const __m128i hi = _mm_srai_epi32(_mm_add_epi32(yhi, _mm_unpackhi_epi32(c, c)), 8);
        return _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
    };
    const __m128i r = channel(cr), g = channel(cg), b = channel(cb);
    const __m128i bg = _mm_unpacklo_epi8(b, g);
    const __m128i ra = _mm_unpacklo_epi8(r, v.alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), _mm_unpackhi_epi16(bg, ra));
}
#endif

#ifdef KELVOX_SOFT_AVX2
// Sixteen pixels at a time on AVX2 processors, chosen at run time: the
// same integer arithmetic as toPixel, the luma table read by gathers, and
// the chroma terms of a chroma row shared by its two luma rows.
bool avx2Available()
{
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

struct Avx2Chroma
{
    __m256i r, g, b; // 32-bit lanes: chroma pairs 0-3 | 4-7 of the run
};

__attribute__((target("avx2"))) inline __m256i pairOf(int low, int high)
{
    return _mm256_set1_epi32(int(quint32(quint16(low)) | quint32(quint16(high)) << 16));
}

__attribute__((target("avx2"))) inline Avx2Chroma avx2Chroma(const ConversionTables &t, const uchar *u, const uchar *v)
{
    quint64 u8, v8;
    std::memcpy(&u8, u, 8);
    std::memcpy(&v8, v, 8);
    const __m128i pairs = _mm_unpacklo_epi8(_mm_cvtsi64_si128(qint64(u8)), _mm_cvtsi64_si128(qint64(v8)));
    const __m256i uv = _mm256_sub_epi16(_mm256_cvtepu8_epi16(pairs), _mm256_set1_epi16(128));
    const __m256i u2 = _mm256_srai_epi32(_mm256_madd_epi16(uv, pairOf(t.k1, t.k2)), 8);
    const __m256i v2 = _mm256_srai_epi32(_mm256_madd_epi16(uv, pairOf(-t.k2, t.k1)), 8);
    const __m256i uv2 = _mm256_or_si256(_mm256_and_si256(u2, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(v2, 16));
    return {_mm256_madd_epi16(uv2, pairOf(0, 409)), _mm256_madd_epi16(uv2, pairOf(-100, -208)),
            _mm256_madd_epi16(uv2, pairOf(516, 0))};
}

// The luma table as a line in fixed point, (a i + b) >> 12, when that
// gives every entry exactly (the default settings do, and many others);
// computing it is cheaper than reading the table.
struct LumaLine
{
    enum Kind {
        Table,  // no line gives every entry: read the table
        Narrow, // ((a i + b) >> 12) in 32 bits
        Wide,   // ((a i + b) >> 22) - kLumaBias in 64 bits
    } kind = Table;
    quint64 a = 0;
    quint64 b = 0;
};
constexpr int kNarrowShift = 12;
constexpr int kWideShift = 22;
// Added to every value of the wide line so that the sums stay positive for
// a logical shift (AVX2 has no arithmetic one in 64 bits); far below any
// table entry of the settings' range.
constexpr int kLumaBias = 1 << 18;

// The luma table as a line in fixed point, when one gives every entry
// exactly: the narrow line for the default settings and many others, the
// wide one for the whole range of the settings unless an entry lies a hair
// from a rounding tie. Computing a line is cheaper than reading the table.
LumaLine lumaLine(const ConversionTables &t)
{
    const auto fits = [&t](LumaLine::Kind kind, double a, double b, std::initializer_list<qint64> nudges) {
        LumaLine line;
        line.a = quint64(std::llround(a));
        for (qint64 nudge : nudges) {
            line.b = quint64(qint64(b) + nudge);
            bool all = true;
            for (int i = 0; i < 256 && all; ++i) {
                if (kind == LumaLine::Narrow)
                    all = (int(line.a) * i + int(qint64(line.b))) >> kNarrowShift == t.luma[i];
                else
                    all = qint64((line.a * quint64(i) + line.b) >> kWideShift) - kLumaBias == t.luma[i];
            }
            if (all) {
                line.kind = kind;
                return line;
            }
        }
        return LumaLine();
    };
    // The narrow sums stay inside 32 bits for slopes and offsets of the
    // settings' range: 255 a + b below 2^31.
    const double narrow = double(1 << kNarrowShift);
    if (t.slope >= 0 && t.slope < 1200 && std::abs(t.offset) < 150000) {
        const LumaLine line = fits(LumaLine::Narrow, t.slope * narrow, (t.offset + 0.5) * narrow, {0, -512, 512});
        if (line.kind != LumaLine::Table)
            return line;
    }
    const double wide = double(1 << kWideShift);
    const double a = t.slope * wide;
    const double b = (t.offset + 0.5 + kLumaBias) * wide;
    if (a >= 0 && a < 4294967295.0 && b >= 4096 && b < 9e15)
        return fits(LumaLine::Wide, a, b, {0, -64, 64, -1024, 1024});
    return LumaLine();
}

// The narrow line's values of eight luma bytes (32-bit lanes).
__attribute__((target("avx2"))) inline __m256i avx2NarrowLine(const LumaLine &line, __m256i y)
{
    const __m256i a = _mm256_set1_epi32(int(line.a));
    const __m256i b = _mm256_set1_epi32(int(qint64(line.b)));
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(y, a), b), kNarrowShift);
}

// The wide line's values of eight luma bytes (32-bit lanes).
__attribute__((target("avx2"))) inline __m256i avx2WideLine(const LumaLine &line, __m256i y)
{
    const __m256i a = _mm256_set1_epi64x(qint64(line.a));
    const __m256i b = _mm256_set1_epi64x(qint64(line.b));
    // Products of the even lanes, then of the odd ones; each sum is below
    // 2^32 after the shift, so the halves recombine by a plain or.
    const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(y, a), b), kWideShift);
    const __m256i odd =
            _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(y, 32), a), b), kWideShift);
    return _mm256_sub_epi32(_mm256_or_si256(even, _mm256_slli_epi64(odd, 32)), _mm256_set1_epi32(kLumaBias));
}

// One colour channel of sixteen pixels as bytes (pixels 0-7 | 8-15 in the
// low halves of the lanes): luma plus the duplicated chroma term, clamped.
__attribute__((target("avx2"))) inline __m256i avx2Channel(__m256i ylo, __m256i yhi, __m256i term)
{
    const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(ylo, _mm256_unpacklo_epi32(term, term)), 8);
    const __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(yhi, _mm256_unpackhi_epi32(term, term)), 8);
    return _mm256_packus_epi16(_mm256_packs_epi32(lo, hi), _mm256_setzero_si256());
}

// Sixteen luma bytes of `y` with the chroma `c` into sixteen ARGB32 pixels.
__attribute__((target("avx2"))) inline void avx2Emit(const ConversionTables &t, const LumaLine &line,
                                                    const Avx2Chroma &c, const uchar *y, __m256i alpha, quint32 *out)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y));
    const __m256i first = _mm256_cvtepu8_epi32(bytes);                    // Y0-3 | Y4-7
    const __m256i second = _mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)); // Y8-11 | Y12-15
    // In the order the chroma pairs duplicate into: pixels 0-3 | 8-11 and
    // 4-7 | 12-15.
    const __m256i ilo = _mm256_permute2x128_si256(first, second, 0x20);
    const __m256i ihi = _mm256_permute2x128_si256(first, second, 0x31);
    __m256i ylo, yhi;
    if (line.kind == LumaLine::Narrow) {
        ylo = avx2NarrowLine(line, ilo);
        yhi = avx2NarrowLine(line, ihi);
    } else if (line.kind == LumaLine::Wide) {
        ylo = avx2WideLine(line, ilo);
        yhi = avx2WideLine(line, ihi);
    } else {
        ylo = _mm256_i32gather_epi32(t.luma, ilo, 4);
        yhi = _mm256_i32gather_epi32(t.luma, ihi, 4);
    }
    const __m256i r = avx2Channel(ylo, yhi, c.r), g = avx2Channel(ylo, yhi, c.g), b = avx2Channel(ylo, yhi, c.b);
    const __m256i bg = _mm256_unpacklo_epi8(b, g);
    const __m256i ra = _mm256_unpacklo_epi8(r, alpha);
    const __m256i lo = _mm256_unpacklo_epi16(bg, ra); // pixels 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi16(bg, ra); // pixels 4-7 | 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
}

// The runs of sixteen of one chroma row's luma rows (`y1`, `out1` may be
// null for a last odd row). Returns: the chroma pairs done.
__attribute__((target("avx2"))) int avx2YV12Rows(const ConversionTables &t, const LumaLine &line, const uchar *u,
                                                 const uchar *v, int pairs, const uchar *y0, quint32 *out0,
                                                 const uchar *y1, quint32 *out1)
{
    const __m256i alpha = _mm256_set1_epi8(char(t.alpha >> 24));
    int i = 0;
    for (; i + 8 <= pairs; i += 8) {
        const Avx2Chroma c = avx2Chroma(t, u + i, v + i);
        avx2Emit(t, line, c, y0 + 2 * i, alpha, out0 + 2 * i);
        if (y1)
            avx2Emit(t, line, c, y1 + 2 * i, alpha, out1 + 2 * i);
    }
    return i;
}
#endif

bool prepareImage(QImage &image, int width, int height)
{
    if (image.width() != width || image.height() != height || image.format() != QImage::Format_ARGB32)
        image = QImage(width, height, QImage::Format_ARGB32);
    return !image.isNull();
}

bool validSize(qsizetype size, int width, int height, qint64 needed)
{
    return width > 0 && height > 0 && size >= 0 && qint64(size) >= needed;
}

} // namespace

SoftMixer SoftMixer::fromSettings(qreal brightness, qreal contrast, qreal hue, qreal saturation)
{
    SoftMixer m;
    m.brightness = brightness * 128;
    m.contrast = contrast + 1;
    m.hue = hue * M_PI;
    m.saturation = saturation + 1;
    return m;
}

QRgb SoftConversion::pixel(int y, int u, int v, const SoftMixer &mixer, double opacity)
{
    const ConversionTables t(mixer, opacity);
    return toPixel(t, Chroma(t, u, v), y);
}

bool SoftConversion::convertYV12(const uchar *data, qsizetype size, int width, int height, const SoftMixer &mixer,
                                 double opacity, QImage &image)
{
    const int cw = width / 2;
    const int ch = height / 2;
    if (!data || !validSize(size, width, height, qint64(width) * height + 2 * qint64(cw) * ch))
        return false;
    // Odd sizes have no chroma for the last column or row; they reuse the
    // previous one instead of reading past the planes.
    if (cw == 0 || ch == 0)
        return false;
    if (!prepareImage(image, width, height))
        return false;
    const ConversionTables t(mixer, opacity);
#ifdef __SSE2__
    std::optional<VectorTables> vector;
    if (vectorUsable(t))
        vector.emplace(t);
#endif
    const uchar *yPlane = data;
    const uchar *vPlane = data + qint64(width) * height;
    const uchar *uPlane = vPlane + qint64(cw) * ch;
#ifdef KELVOX_SOFT_AVX2
    const bool avx2 = vector && avx2Available();
    const LumaLine line = avx2 ? lumaLine(t) : LumaLine();
#endif
    // How far the wide runs got on the row pair now converted.
    int pairsDone = 0;
    for (int row = 0; row < height; ++row) {
        const uchar *ys = yPlane + qint64(row) * width;
        const int crow = std::min(row / 2, ch - 1);
        const uchar *us = uPlane + qint64(crow) * cw;
        const uchar *vs = vPlane + qint64(crow) * cw;
        auto *out = reinterpret_cast<quint32 *>(image.scanLine(row));
        int x = 0;
        int i = 0;
#ifdef KELVOX_SOFT_AVX2
        if (avx2) {
            // An even row does its runs and those of the odd row after it,
            // which shares its chroma row; the odd row goes on from there.
            if (row % 2 == 0) {
                const bool pair = row + 1 < height;
                pairsDone = avx2YV12Rows(t, line, us, vs, cw, ys, out, pair ? ys + width : nullptr,
                                         pair ? reinterpret_cast<quint32 *>(image.scanLine(row + 1)) : nullptr);
            }
            i = pairsDone;
            x = 2 * i;
        }
#endif
#ifdef __SSE2__
        if (vector) {
            for (; i + 4 <= cw; i += 4, x += 8) {
                __m128i ylo, yhi;
                lumaOf(t.luma, ys + x, 1, &ylo, &yhi);
                quint32 u4, v4;
                std::memcpy(&u4, us + i, 4);
                std::memcpy(&v4, vs + i, 4);
                const __m128i uv = _mm_unpacklo_epi8(
                        _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(u4)), _mm_cvtsi32_si128(int(v4))), _mm_setzero_si128());
                emitEight(*vector, uv, ylo, yhi, out + x);
            }
        }
#endif
        for (; i < cw; ++i, x += 2) {
            const Chroma c(t, us[i], vs[i]);
            out[x] = toPixel(t, c, ys[x]);
            out[x + 1] = toPixel(t, c, ys[x + 1]);
        }
        if (x < width)
            out[x] = toPixel(t, Chroma(t, us[cw - 1], vs[cw - 1]), ys[x]);
    }
    return true;
}

bool SoftConversion::convertYUY2(const uchar *data, qsizetype size, int width, int height, const SoftMixer &mixer,
                                 double opacity, QImage &image)
{
    const qint64 groups = qint64(width) * height / 2;
    if (!data || !validSize(size, width, height, groups * 4) || groups == 0)
        return false;
    if (!prepareImage(image, width, height))
        return false;
    const ConversionTables t(mixer, opacity);
    // Pixels in buffer order: the groups run across row ends when the
    // width is odd, exactly as the bytes lie.
    const qint64 pixels = qint64(width) * height;
    const qsizetype stride = image.bytesPerLine() / 4;
    auto *base = reinterpret_cast<quint32 *>(image.bits());
    const bool packed = stride == width;
    qint64 p = 0;
    const uchar *s = data;
    qint64 g = 0;
#ifdef __SSE2__
    // Whole rows of eight-pixel runs, when the rows are packed in the image
    // as in the buffer (always for even widths).
    if (vectorUsable(t) && packed) {
        const VectorTables v(t);
        for (; g + 4 <= groups; g += 4, s += 16, p += 8) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            __m128i ylo, yhi;
            lumaOf(t.luma, s, 2, &ylo, &yhi);
            emitEight(v, _mm_srli_epi16(bytes, 8), ylo, yhi, base + p);
        }
    }
#endif
    for (; g < groups; ++g, s += 4) {
        const Chroma c(t, s[1], s[3]);
        for (int k = 0; k < 2 && p < pixels; ++k, ++p) {
            const quint32 value = toPixel(t, c, s[k * 2]);
            if (packed)
                base[p] = value;
            else
                base[(p / width) * stride + p % width] = value;
        }
    }
    return true;
}

bool SoftConversion::convertRGB32(const uchar *data, qsizetype size, int width, int height, double opacity,
                                  QImage &image)
{
    if (!data || !validSize(size, width, height, qint64(width) * height * 4))
        return false;
    if (!prepareImage(image, width, height))
        return false;
    const quint32 alpha = quint32(int(opacity * 255)) << 24;
    for (int row = 0; row < height; ++row) {
        const auto *src = reinterpret_cast<const quint32 *>(data + qint64(height - 1 - row) * width * 4);
        auto *out = reinterpret_cast<quint32 *>(image.scanLine(row));
        for (int x = 0; x < width; ++x)
            out[x] = src[x] | alpha;
    }
    return true;
}

// ---- Media types ----------------------------------------------------------

namespace
{

QVector<AM_MEDIA_TYPE> acceptedTypes()
{
    QVector<AM_MEDIA_TYPE> types;
    for (const GUID *subtype : {&MEDIASUBTYPE_YV12, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB32}) {
        AM_MEDIA_TYPE type = defaultMediaType();
        type.majortype = MEDIATYPE_Video;
        type.subtype = *subtype;
        type.formattype = GUID_NULL;
        types.append(type);
    }
    return types;
}

// The frame size of a connection type: the bitmap header inside either
// video-info block. False without a usable block.
bool frameSizeOf(const AM_MEDIA_TYPE &type, int *width, int *height, bool strict)
{
    if (!type.pbFormat || type.cbFormat == 0)
        return false;
    const BITMAPINFOHEADER *header = nullptr;
    if (type.formattype == FORMAT_VideoInfo) {
        if (type.cbFormat >= sizeof(VIDEOINFOHEADER))
            header = &reinterpret_cast<const VIDEOINFOHEADER *>(type.pbFormat)->bmiHeader;
    } else if (!strict || type.formattype == FORMAT_VideoInfo2) {
        if (type.cbFormat >= sizeof(VIDEOINFOHEADER2))
            header = &reinterpret_cast<const VIDEOINFOHEADER2 *>(type.pbFormat)->bmiHeader;
    }
    if (!header)
        return false;
    *width = int(header->biWidth);
    *height = int(header->biHeight);
    return true;
}

} // namespace

// ---- The input pin --------------------------------------------------------

VideoRendererSoftPin::VideoRendererSoftPin(VideoRendererSoftFilter *parent)
    : QMemInputPin(parent, acceptedTypes(), false), m_renderer(parent)
{
}

STDMETHODIMP VideoRendererSoftPin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type)
{
    int width = 0, height = 0;
    if (type && !frameSizeOf(*type, &width, &height, true))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return QMemInputPin::ReceiveConnection(connector, type);
}

STDMETHODIMP VideoRendererSoftPin::EndOfStream()
{
    qCDebug(lcVideo, "ds9/videorenderer_soft: end of stream");
    m_renderer->signalCompletion();
    return QMemInputPin::EndOfStream();
}

STDMETHODIMP VideoRendererSoftPin::BeginFlush()
{
    m_renderer->releaseSamples();
    m_renderer->releaseWaitingFrame();
    return QMemInputPin::BeginFlush();
}

STDMETHODIMP VideoRendererSoftPin::EndFlush()
{
    if (connected())
        m_renderer->holdFrames();
    else
        m_renderer->releaseWaitingFrame();
    return QMemInputPin::EndFlush();
}

STDMETHODIMP VideoRendererSoftPin::ReceiveCanBlock()
{
    return S_OK;
}

// ---- The filter -----------------------------------------------------------

VideoRendererSoftFilter::VideoRendererSoftFilter(VideoRendererSoft *renderer)
    : QBaseFilter(GUID_NULL),
      m_inputPin(new VideoRendererSoftPin(this)),
      m_renderer(renderer),
      m_renderEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_releaseEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
}

VideoRendererSoftFilter::~VideoRendererSoftFilter()
{
    CloseHandle(m_renderEvent);
    CloseHandle(m_releaseEvent);
    freeResources();
    // Programs and textures of a context that still lives are deleted in
    // that context, if it can be made current here (the GUI thread).
    if (m_glContext && (!m_programsToDelete.isEmpty() || !m_texturesToDelete.isEmpty())
        && m_glContext->thread() == QThread::currentThread()) {
        QOpenGLContext *previous = QOpenGLContext::currentContext();
        QSurface *previousSurface = previous ? previous->surface() : nullptr;
        QOffscreenSurface surface;
        surface.setFormat(m_glContext->format());
        surface.create();
        if (m_glContext->makeCurrent(&surface)) {
            deleteGLObjects();
            m_glContext->doneCurrent();
        }
        if (previous && previousSurface)
            previous->makeCurrent(previousSurface);
    }
    QObject::disconnect(m_contextConnection);
}

STDMETHODIMP VideoRendererSoftFilter::Stop()
{
    const HRESULT hr = QBaseFilter::Stop();
    releaseSamples();
    releaseWaitingFrame();
    return hr;
}

STDMETHODIMP VideoRendererSoftFilter::Pause()
{
    const HRESULT hr = QBaseFilter::Pause();
    if (m_inputPin->connected())
        holdFrames();
    else
        releaseWaitingFrame();
    return hr;
}

STDMETHODIMP VideoRendererSoftFilter::Run(REFERENCE_TIME start)
{
    const HRESULT hr = QBaseFilter::Run(start);
    m_startTime.store(start);
    qCDebug(lcVideo, "ds9/videorenderer_soft: run, %s", m_inputPin->connected() ? "connected" : "not connected");
    if (m_inputPin->connected())
        releaseWaitingFrame();
    else
        signalCompletion();
    return hr;
}

void VideoRendererSoftFilter::releaseWaitingFrame()
{
    SetEvent(m_releaseEvent);
}

void VideoRendererSoftFilter::holdFrames()
{
    ResetEvent(m_releaseEvent);
}

void VideoRendererSoftFilter::signalCompletion()
{
    releaseWaitingFrame();
    IFilterGraph *filterGraph = graph();
    if (!filterGraph)
        return;
    IMediaEventSink *sink = nullptr;
    if (SUCCEEDED(filterGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void **>(&sink))) && sink) {
        sink->Notify(EC_COMPLETE, S_OK, LONG_PTR(static_cast<IBaseFilter *>(this)));
        sink->Release();
    }
}

void VideoRendererSoftFilter::releaseSample(Frame &frame)
{
    if (frame.sample) {
        frame.sample->Release();
        frame.sample = nullptr;
    }
}

void VideoRendererSoftFilter::releaseSamples()
{
    QMutexLocker locker(&m_frameMutex);
    releaseSample(m_currentFrame);
    releaseSample(m_backFrame);
}

void VideoRendererSoftFilter::detachRenderer()
{
    QMutexLocker locker(&m_rendererLock);
    m_renderer = nullptr;
}

void VideoRendererSoftFilter::applyMixerSettings(qreal brightness, qreal contrast, qreal hue, qreal saturation)
{
    const SoftMixer m = SoftMixer::fromSettings(brightness, contrast, hue, saturation);
    m_brightness.store(m.brightness);
    m_contrast.store(m.contrast);
    m_hue.store(m.hue);
    m_saturation.store(m.saturation);
}

SoftMixer VideoRendererSoftFilter::mixer() const
{
    SoftMixer m;
    m.brightness = m_brightness.load();
    m.contrast = m_contrast.load();
    m.hue = m_hue.load();
    m.saturation = m_saturation.load();
    return m;
}

bool VideoRendererSoftFilter::convertOnCpu(Frame &frame, const uchar *data, qsizetype size) const
{
    const SoftMixer m = mixer();
    const double opacity = m_opacity.load();
    if (frame.subtype == MEDIASUBTYPE_YV12)
        return SoftConversion::convertYV12(data, size, frame.width, frame.height, m, opacity, frame.image);
    if (frame.subtype == MEDIASUBTYPE_YUY2)
        return SoftConversion::convertYUY2(data, size, frame.width, frame.height, m, opacity, frame.image);
    if (frame.subtype == MEDIASUBTYPE_RGB32)
        return SoftConversion::convertRGB32(data, size, frame.width, frame.height, opacity, frame.image);
    return false;
}

HRESULT VideoRendererSoftFilter::processSample(IMediaSample *sample)
{
    AM_MEDIA_TYPE *changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        m_inputPin->setConnectedType(*changed);
        deleteMediaType(changed);
    }

    AM_MEDIA_TYPE type = {};
    m_inputPin->ConnectionMediaType(&type);
    int width = 0, height = 0;
    const bool known = frameSizeOf(type, &width, &height, true);
    const GUID subtype = type.subtype;
    freeMediaType(type);
    if (!known) {
        qCDebug(lcVideo, "ds9/videorenderer_soft: a frame without a video format");
        return VFW_E_INVALIDMEDIATYPE;
    }

    BYTE *data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data)
        return E_POINTER;
    const qsizetype size = sample->GetActualDataLength();

    m_backFrame.width = width;
    m_backFrame.height = height;
    m_backFrame.subtype = subtype;
    if (m_useOpenGL.load()) {
        // Converted on the GPU when it is painted.
        QMutexLocker locker(&m_frameMutex);
        releaseSample(m_backFrame);
        sample->AddRef();
        m_backFrame.sample = sample;
    } else if (!convertOnCpu(m_backFrame, data, size)) {
        qCDebug(lcVideo, "ds9/videorenderer_soft: frame of %d bytes not converted (%dx%d)", int(size), width, height);
    }

    // Wait for the frame's time on the graph clock; a paused graph holds
    // the frame until Run, Stop or a flush lets it through.
    REFERENCE_TIME sampleStart = 0, sampleStop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&sampleStart, &sampleStop));
    IReferenceClock *clock = nullptr;
    GetSyncSource(&clock);
    DWORD_PTR cookie = 0;
    bool advised = false;
    if (state() == State_Running) {
        if (timed && clock)
            advised = SUCCEEDED(clock->AdviseTime(m_startTime.load(), sampleStart,
                                                  reinterpret_cast<HEVENT>(m_renderEvent), &cookie));
        if (!advised)
            SetEvent(m_renderEvent);
    }
    const HANDLE events[2] = {m_releaseEvent, m_renderEvent};
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) {
        // The clock must not wake the next frame early.
        if (advised)
            clock->Unadvise(cookie);
        ResetEvent(m_renderEvent);
        // Stopped or flushing: every frame that still arrives goes through.
        if (state() == State_Stopped || m_inputPin->isFlushing())
            SetEvent(m_releaseEvent);
    }
    if (clock)
        clock->Release();

    {
        QMutexLocker locker(&m_frameMutex);
        std::swap(m_currentFrame, m_backFrame);
        releaseSample(m_backFrame);
    }

    QMutexLocker locker(&m_rendererLock);
    if (m_renderer && QCoreApplication::instance() && !m_repaintPending.exchange(true))
        QCoreApplication::postEvent(m_renderer, new QEvent(QEvent::UpdateRequest));
    return S_OK;
}

void VideoRendererSoftFilter::freeResources()
{
    QMutexLocker locker(&m_frameMutex);
    releaseSample(m_currentFrame);
    releaseSample(m_backFrame);
    // The back image belongs to the streaming thread, which may be
    // converting into it; the next frame overwrites or reallocates it.
    m_currentFrame.image = QImage();
    dropGLState();
    m_textureReady = false;
}

QImage VideoRendererSoftFilter::currentImage() const
{
    QMutexLocker locker(&m_frameMutex);
    return m_currentFrame.image;
}

QSize VideoRendererSoftFilter::uploadedTextureSize() const
{
    QMutexLocker locker(&m_frameMutex);
    return m_textureSize;
}

bool VideoRendererSoftFilter::programsLoaded() const
{
    QMutexLocker locker(&m_frameMutex);
    return m_programs[0] != 0;
}

// ---- OpenGL ---------------------------------------------------------------

namespace
{

#ifndef GL_FRAGMENT_PROGRAM_ARB
#define GL_FRAGMENT_PROGRAM_ARB 0x8804
#endif
#ifndef GL_PROGRAM_FORMAT_ASCII_ARB
#define GL_PROGRAM_FORMAT_ASCII_ARB 0x8875
#endif
#ifndef GL_TEXTURE0
#define GL_TEXTURE0 0x84C0
#endif
#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

typedef void (*ProgramStringARB)(GLenum target, GLenum format, GLsizei length, const void *string);
typedef void (*BindProgramARB)(GLenum target, GLuint program);
typedef void (*DeleteProgramsARB)(GLsizei n, const GLuint *programs);
typedef void (*GenProgramsARB)(GLsizei n, GLuint *programs);
typedef void (*ProgramLocalParameter4fARB)(GLenum target, GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w);
typedef void (*ActiveTexture)(GLenum texture);

// Both programs: Y' = (Y - 0.0625) * contrast + brightness, the chroma
// turned by the hue angle and scaled by contrast and saturation, then the
// studio-range matrix. local[0] = (brightness / 256, contrast, cos, sin),
// local[1] = (saturation, opacity, 0, 0).
#define KELVOX_YUV_TO_RGB                                                   \
    "SUB y.x, y.x, k.x;\n"                                                  \
    "MAD y.x, y.x, c0.y, c0.x;\n"                                           \
    "SUB uv.xy, uv, k.y;\n"                                                 \
    "MUL mix.x, uv.x, c0.z;\n"                                              \
    "MAD mix.x, uv.y, c0.w, mix.x;\n"                                       \
    "MUL mix.y, uv.y, c0.z;\n"                                              \
    "MAD mix.y, -uv.x, c0.w, mix.y;\n"                                      \
    "MUL mix.xy, mix, c0.y;\n"                                              \
    "MUL mix.xy, mix, c1.x;\n"                                              \
    "MUL y.x, y.x, k.z;\n"                                                  \
    "MAD result.color.x, mix.y, m.x, y.x;\n"                                \
    "MAD t.w, mix.x, m.y, y.x;\n"                                           \
    "MAD result.color.y, mix.y, m.z, t.w;\n"                                \
    "MAD result.color.z, mix.x, m.w, y.x;\n"                                \
    "MOV result.color.w, c1.y;\n"                                           \
    "END\n"

// Three luminance textures: Y on unit 0, U on unit 1, V on unit 2.
const char kPlanarProgram[] =
    "!!ARBfp1.0\n"
    "PARAM c0 = program.local[0];\n"
    "PARAM c1 = program.local[1];\n"
    "PARAM k = {0.0625, 0.5, 1.164, 0.25};\n"
    "PARAM m = {1.596, -0.391, -0.81300002, 2.0179999};\n"
    "TEMP t, y, uv, mix;\n"
    "TEX y, fragment.texcoord[0], texture[0], 2D;\n"
    "TEX t, fragment.texcoord[0], texture[1], 2D;\n"
    "MOV uv.x, t.x;\n"
    "TEX t, fragment.texcoord[0], texture[2], 2D;\n"
    "MOV uv.y, t.x;\n"
    KELVOX_YUV_TO_RGB;

// One RGBA texture of Y0 U Y1 V texels, half the frame's width. The x
// coordinate counts texels and z is one texel in normalised units. Luma
// sample n of a row lies at texel position n / 2 + 0.25; interpolating
// from there keeps every sample at its own pixel when drawn 1:1.
const char kPackedProgram[] =
    "!!ARBfp1.0\n"
    "PARAM c0 = program.local[0];\n"
    "PARAM c1 = program.local[1];\n"
    "PARAM k = {0.0625, 0.5, 1.164, 0.25};\n"
    "PARAM m = {1.596, -0.391, -0.81300002, 2.0179999};\n"
    "PARAM one = {1.0, 2.0, 0.0, 0.0};\n"
    "TEMP t, y, uv, mix, pos, f, p, q, lo, hi;\n"
    "SUB pos.x, fragment.texcoord[0].x, k.w;\n"
    "FRC f.x, pos.x;\n"
    "FLR pos.x, pos.x;\n"
    "ADD pos.x, pos.x, k.y;\n"
    "MUL pos.x, pos.x, fragment.texcoord[0].z;\n"
    "MOV pos.y, fragment.texcoord[0].y;\n"
    "TEX p, pos, texture[0], 2D;\n"
    "ADD pos.x, pos.x, fragment.texcoord[0].z;\n"
    "TEX q, pos, texture[0], 2D;\n"
    "MUL t.x, f.x, one.y;\n"
    "LRP lo.x, t.x, p.z, p.x;\n"
    "SUB t.y, t.x, one.x;\n"
    "LRP hi.x, t.y, q.x, p.z;\n"
    "SUB t.z, f.x, k.y;\n"
    "CMP y.x, t.z, lo.x, hi.x;\n"
    "LRP uv.x, f.x, q.y, p.y;\n"
    "LRP uv.y, f.x, q.w, p.w;\n"
    KELVOX_YUV_TO_RGB;

#undef KELVOX_YUV_TO_RGB

bool isOpenGLEngine(QPainter *painter)
{
    QPaintEngine *engine = painter->paintEngine();
    return engine && engine->type() == QPaintEngine::OpenGL2;
}

void clearGLErrors()
{
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

} // namespace

void VideoRendererSoftFilter::deleteGLObjects()
{
    auto deletePrograms = reinterpret_cast<DeleteProgramsARB>(m_glDeleteProgramsARB);
    if (deletePrograms && !m_programsToDelete.isEmpty())
        deletePrograms(GLsizei(m_programsToDelete.size()), m_programsToDelete.constData());
    if (!m_texturesToDelete.isEmpty())
        glDeleteTextures(GLsizei(m_texturesToDelete.size()), m_texturesToDelete.constData());
    m_programsToDelete.clear();
    m_texturesToDelete.clear();
}

void VideoRendererSoftFilter::dropGLState()
{
    for (unsigned int &program : m_programs) {
        if (program)
            m_programsToDelete.append(program);
        program = 0;
    }
    if (m_useOpenGL.load()) {
        for (unsigned int &texture : m_textures) {
            if (texture)
                m_texturesToDelete.append(texture);
            texture = 0;
        }
        m_useOpenGL.store(false);
    }
    m_programsTested = false;
    m_textureSize = QSize();
    // Deleting needs the context current; otherwise the next paint in it
    // (or its destruction) does it.
    if (m_glContext && QOpenGLContext::currentContext() == m_glContext)
        deleteGLObjects();
}

void VideoRendererSoftFilter::checkPrograms()
{
    m_programsTested = true;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return;
    if (context != m_glContext) {
        // Names of another context died with it, or die with it.
        m_programsToDelete.clear();
        m_texturesToDelete.clear();
        QObject::disconnect(m_contextConnection);
        m_glContext = context;
        m_contextConnection = QObject::connect(context, &QOpenGLContext::aboutToBeDestroyed, context, [this] {
            QMutexLocker locker(&m_frameMutex);
            dropGLState();
            deleteGLObjects();
            m_textureReady = false;
            m_glContext = nullptr;
        });
    }
    m_glProgramStringARB = reinterpret_cast<void *>(context->getProcAddress("glProgramStringARB"));
    m_glBindProgramARB = reinterpret_cast<void *>(context->getProcAddress("glBindProgramARB"));
    m_glDeleteProgramsARB = reinterpret_cast<void *>(context->getProcAddress("glDeleteProgramsARB"));
    m_glGenProgramsARB = reinterpret_cast<void *>(context->getProcAddress("glGenProgramsARB"));
    m_glProgramLocalParameter4fARB = reinterpret_cast<void *>(context->getProcAddress("glProgramLocalParameter4fARB"));
    m_glActiveTexture = reinterpret_cast<void *>(context->getProcAddress("glActiveTexture"));
    if (!m_glProgramStringARB || !m_glBindProgramARB || !m_glDeleteProgramsARB || !m_glGenProgramsARB
        || !m_glProgramLocalParameter4fARB || !m_glActiveTexture
        || !context->hasExtension(QByteArrayLiteral("GL_ARB_fragment_program")))
        return;

    auto programString = reinterpret_cast<ProgramStringARB>(m_glProgramStringARB);
    auto bindProgram = reinterpret_cast<BindProgramARB>(m_glBindProgramARB);
    auto deletePrograms = reinterpret_cast<DeleteProgramsARB>(m_glDeleteProgramsARB);
    auto genPrograms = reinterpret_cast<GenProgramsARB>(m_glGenProgramsARB);

    clearGLErrors();
    genPrograms(2, m_programs);
    const char *const texts[2] = {kPlanarProgram, kPackedProgram};
    bool failed = false;
    for (int i = 0; i < 2 && !failed; ++i) {
        bindProgram(GL_FRAGMENT_PROGRAM_ARB, m_programs[i]);
        programString(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(std::strlen(texts[i])), texts[i]);
        if (glGetError() != GL_NO_ERROR) {
            failed = true;
            qCDebug(lcVideo, "ds9/videorenderer_soft: fragment program %d does not load: %s", i,
                    reinterpret_cast<const char *>(glGetString(0x8874 /* GL_PROGRAM_ERROR_STRING_ARB */)));
        }
    }
    bindProgram(GL_FRAGMENT_PROGRAM_ARB, 0);
    if (failed) {
        deletePrograms(2, m_programs);
        m_programs[0] = m_programs[1] = 0;
        return;
    }
    AM_MEDIA_TYPE type = {};
    m_inputPin->ConnectionMediaType(&type);
    const GUID subtype = type.subtype;
    freeMediaType(type);
    if (subtype == MEDIASUBTYPE_YV12 || subtype == MEDIASUBTYPE_YUY2) {
        m_useOpenGL.store(true);
        glGenTextures(3, m_textures);
    }
}

bool VideoRendererSoftFilter::uploadTextures()
{
    Frame &frame = m_currentFrame;
    if (!frame.sample)
        return m_textureReady;
    BYTE *data = nullptr;
    frame.sample->GetPointer(&data);
    const qint64 size = frame.sample->GetActualDataLength();
    const int w = frame.width, h = frame.height;
    const bool planar = frame.subtype == MEDIASUBTYPE_YV12;
    const bool packed = frame.subtype == MEDIASUBTYPE_YUY2;
    const qint64 needed = planar ? qint64(w) * h + 2 * qint64(w / 2) * (h / 2) : qint64(w / 2) * h * 4;
    const bool usable = data && (planar || packed) && w > 1 && h > 1 && size >= needed;
    if (usable) {
        auto *activeTexture = reinterpret_cast<ActiveTexture>(m_glActiveTexture);
        activeTexture(GL_TEXTURE0);
        GLint alignment = 4;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        auto upload = [](GLuint texture, GLenum format, int width, int height, const BYTE *pixels) {
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            // Clamped, not repeated: linear filtering at an edge would
            // otherwise mix in the opposite edge's colour.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        };
        if (planar) {
            upload(m_textures[0], GL_LUMINANCE, w, h, data);
            upload(m_textures[1], GL_LUMINANCE, w / 2, h / 2, data + qint64(w) * h);
            upload(m_textures[2], GL_LUMINANCE, w / 2, h / 2, data + qint64(w) * h * 5 / 4);
            m_textureSize = QSize(w, h);
        } else {
            upload(m_textures[0], GL_RGBA, w / 2, h, data);
            m_textureSize = QSize(w / 2, h);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        m_textureSubtype = frame.subtype;
        m_textureWidth = w;
        m_textureReady = true;
    }
    releaseSample(frame);
    return m_textureReady;
}

void VideoRendererSoftFilter::paintOpenGL(QPainter *painter, const QRect &videoRect)
{
    painter->beginNativePainting();
    if (m_glContext && QOpenGLContext::currentContext() == m_glContext)
        deleteGLObjects();
    if (!m_programsTested)
        checkPrograms();
    if (!m_useOpenGL.load()) {
        painter->endNativePainting();
        if (!m_currentFrame.image.isNull())
            painter->drawImage(0, 0, m_currentFrame.image);
        return;
    }
    if (!uploadTextures()) {
        // The frame in hand was converted before OpenGL took over: show it
        // rather than nothing until the next one.
        painter->endNativePainting();
        if (!m_currentFrame.image.isNull())
            painter->drawImage(0, 0, m_currentFrame.image);
        return;
    }

    auto bindProgram = reinterpret_cast<BindProgramARB>(m_glBindProgramARB);
    auto localParameter = reinterpret_cast<ProgramLocalParameter4fARB>(m_glProgramLocalParameter4fARB);
    auto activeTexture = reinterpret_cast<ActiveTexture>(m_glActiveTexture);
    const bool planar = m_textureSubtype == MEDIASUBTYPE_YV12;

    // Widget coordinates, whatever transform the painter had.
    QPaintDevice *device = painter->device();
    const qreal dpr = device->devicePixelRatioF();
    glViewport(0, 0, GLsizei(qRound(device->width() * dpr)), GLsizei(qRound(device->height() * dpr)));
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, device->width(), device->height(), 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    const double opacity = m_opacity.load();
    if (opacity < 1.0) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }

    const SoftMixer mix = mixer();
    bindProgram(GL_FRAGMENT_PROGRAM_ARB, m_programs[planar ? 0 : 1]);
    localParameter(GL_FRAGMENT_PROGRAM_ARB, 0, GLfloat(mix.brightness / 256), GLfloat(mix.contrast),
                   GLfloat(std::cos(mix.hue)), GLfloat(std::sin(mix.hue)));
    localParameter(GL_FRAGMENT_PROGRAM_ARB, 1, GLfloat(mix.saturation), GLfloat(opacity), 0, 0);
    glEnable(GL_FRAGMENT_PROGRAM_ARB);

    activeTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_textures[0]);
    if (planar) {
        activeTexture(GL_TEXTURE0 + 1);
        glBindTexture(GL_TEXTURE_2D, m_textures[2]);
        activeTexture(GL_TEXTURE0 + 2);
        glBindTexture(GL_TEXTURE_2D, m_textures[1]);
        activeTexture(GL_TEXTURE0);
    }

    const GLfloat left = GLfloat(videoRect.x());
    const GLfloat top = GLfloat(videoRect.y());
    const GLfloat right = GLfloat(videoRect.x() + videoRect.width());
    const GLfloat bottom = GLfloat(videoRect.y() + videoRect.height());
    const GLfloat vertices[] = {left, top, right, top, right, bottom, left, bottom};
    const GLfloat texels = planar ? 1.0f : GLfloat(m_textureWidth / 2);
    const GLfloat z = planar ? 0.0f : 1.0f / GLfloat(m_textureWidth / 2);
    const GLfloat texCoords[] = {0, 0, z, texels, 0, z, texels, 1, z, 0, 1, z};

    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glTexCoordPointer(3, GL_FLOAT, 0, texCoords);
    glDrawArrays(GL_QUADS, 0, 4);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    bindProgram(GL_FRAGMENT_PROGRAM_ARB, 0);

    if (planar) {
        activeTexture(GL_TEXTURE0 + 2);
        glBindTexture(GL_TEXTURE_2D, 0);
        activeTexture(GL_TEXTURE0 + 1);
        glBindTexture(GL_TEXTURE_2D, 0);
        activeTexture(GL_TEXTURE0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    painter->endNativePainting();
}

void VideoRendererSoftFilter::repaintCurrentFrame(QPainter *painter, const QRect &videoRect, double opacity)
{
    QMutexLocker locker(&m_frameMutex);
    m_opacity.store(opacity);
    if (isOpenGLEngine(painter)) {
        paintOpenGL(painter, videoRect);
        return;
    }
    if (m_useOpenGL.load()) {
        // Painted by another engine now: frames go through the CPU again,
        // starting with the raw one still held.
        m_useOpenGL.store(false);
        dropGLState();
        m_textureReady = false;
        if (Frame &frame = m_currentFrame; frame.sample) {
            BYTE *data = nullptr;
            frame.sample->GetPointer(&data);
            if (frame.subtype != MEDIASUBTYPE_YUY2)
                frame.subtype = MEDIASUBTYPE_YV12;
            convertOnCpu(frame, data, frame.sample->GetActualDataLength());
            releaseSample(frame);
        }
    }
    if (!m_currentFrame.image.isNull())
        painter->drawImage(0, 0, m_currentFrame.image);
}

// ---- The renderer ---------------------------------------------------------

VideoRendererSoft::VideoRendererSoft(QWidget *target)
    : m_renderer(new VideoRendererSoftFilter(this)), m_target(target)
{
    m_filter = Filter::adopt(m_renderer);
}

VideoRendererSoft::~VideoRendererSoft()
{
    // The graph may keep the filter (and its streaming thread) a little
    // longer; it must not post to this object any more.
    m_renderer->detachRenderer();
}

void VideoRendererSoft::repaintCurrentFrame(QWidget *target, const QRect &rect)
{
    QPainter painter(target);
    if (!painter.isActive())
        return;
    const double opacity = target->parentWidget() ? target->parentWidget()->windowOpacity() : 1.0;

    if (!m_videoRect.contains(rect)) {
        QColor background = target->palette().color(target->backgroundRole());
        background.setAlphaF(float(opacity));
        const QRegion around = QRegion(rect).subtracted(QRegion(m_videoRect));
        for (const QRect &r : around)
            painter.fillRect(r, background);
    }

    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(m_transform, true);
    m_renderer->repaintCurrentFrame(&painter, m_videoRect, opacity);
}

void VideoRendererSoft::notifyResize(const QRect &widgetRect, AspectRatio aspectRatio, ScaleMode scaleMode)
{
    const QSize video = videoSize();
    m_resizedFor = video;
    internalNotifyResize(widgetRect.size(), video, aspectRatio, scaleMode);
    m_transform.reset();
    if (!video.isValid() || video.isEmpty() || !widgetRect.isValid())
        return;
    m_transform.translate(m_dstX, m_dstY);
    m_transform.scale(qreal(m_dstWidth) / video.width(), qreal(m_dstHeight) / video.height());
    m_videoRect = m_transform.mapRect(QRect(0, 0, video.width(), video.height()));
}

void VideoRendererSoft::applyMixerSettings(qreal brightness, qreal contrast, qreal hue, qreal saturation)
{
    m_renderer->applyMixerSettings(brightness, contrast, hue, saturation);
}

void VideoRendererSoft::setActive(bool)
{
}

void VideoRendererSoft::prepareWidget(QWidget *target)
{
    target->setAttribute(Qt::WA_OpaquePaintEvent);
    target->setAttribute(Qt::WA_NoSystemBackground);
    target->setAutoFillBackground(false);
}

bool VideoRendererSoft::isNative() const
{
    return false;
}

void VideoRendererSoft::freeResources()
{
    m_renderer->freeResources();
}

QSize VideoRendererSoft::videoSize() const
{
    VideoRendererSoftPin *pin = m_renderer->inputPin();
    if (!pin->connected())
        return QSize(0, 0);
    AM_MEDIA_TYPE type = {};
    pin->ConnectionMediaType(&type);
    int width = 0, height = 0;
    const bool known = frameSizeOf(type, &width, &height, false);
    freeMediaType(type);
    return known ? QSize(width, height) : QSize(0, 0);
}

bool VideoRendererSoft::event(QEvent *event)
{
    if (event->type() == QEvent::UpdateRequest) {
        m_renderer->repaintHandled();
        auto *window = qobject_cast<VideoWindow *>(m_target.data());
        if (window && window->currentRenderer() == this && videoSize() != m_resizedFor) {
            // The frame just swapped in has a size of its own: the layout
            // hears of the new size hint, the picture gets its place and
            // proportions for it, and the whole window is painted, as the
            // borders move too.
            qCDebug(lcVideo, "ds9/videorenderer_soft: the picture is now %dx%d", videoSize().width(),
                    videoSize().height());
            window->updateGeometry();
            window->updateVideoSize();
            window->paintTarget()->repaint();
        } else if (window) {
            window->paintTarget()->repaint(m_videoRect);
        } else if (m_target) {
            m_target->repaint(m_videoRect);
        }
        return true;
    }
    return QObject::event(event);
}

} // namespace DS9
} // namespace Kelvox
