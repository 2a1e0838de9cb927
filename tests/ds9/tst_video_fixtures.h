/*
 * Fixtures of the video widget's tests: test frames in the three layouts
 * the software renderer takes, and a source filter whose output pin offers
 * one complete video type, so that a renderer's input can be connected and
 * fed samples from the runtime's real memory allocator.
 */
#ifndef KELVOX_TESTS_DS9_TST_VIDEO_FIXTURES_H
#define KELVOX_TESTS_DS9_TST_VIDEO_FIXTURES_H

#include "backendnode.h"
#include "toolkittest.h"
#include "videotest.h"

#include <dshow.h>
#include <dvdmedia.h>

#include <QtCore/QByteArray>
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <cmath>
#include <functional>

namespace VideoTest
{
using namespace ToolkitTest;

// {5D0E3C41-22A7-4F0B-9B8E-6E1A2C3D4F50}
DEFINE_GUID(CLSID_VideoTestSource, 0x5d0e3c41, 0x22a7, 0x4f0b, 0x9b, 0x8e, 0x6e, 0x1a, 0x2c, 0x3d, 0x4f, 0x50);

struct Yuv
{
    int y, u, v;
};

// BT.601 studio range, as decoders hand frames to renderers.
inline Yuv toYuv(QRgb c)
{
    const double r = qRed(c), g = qGreen(c), b = qBlue(c);
    return {int(std::lround(16 + 0.256788 * r + 0.504129 * g + 0.097906 * b)),
            int(std::lround(128 - 0.148223 * r - 0.290993 * g + 0.439216 * b)),
            int(std::lround(128 + 0.439216 * r - 0.367788 * g - 0.071427 * b))};
}

typedef std::function<Yuv(int x, int y)> YuvPattern;

// Y plane, V plane, U plane; each 2 x 2 block takes the chroma of its
// top-left pixel.
inline QByteArray makeYV12(int width, int height, const YuvPattern &pattern)
{
    const int cw = width / 2, ch = height / 2;
    QByteArray data(width * height + 2 * cw * ch, '\0');
    auto *y = reinterpret_cast<uchar *>(data.data());
    uchar *v = y + width * height;
    uchar *u = v + cw * ch;
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            y[row * width + x] = uchar(pattern(x, row).y);
    for (int row = 0; row < ch; ++row)
        for (int x = 0; x < cw; ++x) {
            const Yuv p = pattern(2 * x, 2 * row);
            u[row * cw + x] = uchar(p.u);
            v[row * cw + x] = uchar(p.v);
        }
    return data;
}

// Y0 U Y1 V groups; each pair takes the chroma of its left pixel.
inline QByteArray makeYUY2(int width, int height, const YuvPattern &pattern)
{
    QByteArray data(width * height * 2, '\0');
    auto *d = reinterpret_cast<uchar *>(data.data());
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; x += 2) {
            const Yuv a = pattern(x, row), b = pattern(x + 1, row);
            uchar *g = d + (row * width + x) * 2;
            g[0] = uchar(a.y);
            g[1] = uchar(a.u);
            g[2] = uchar(b.y);
            g[3] = uchar(a.v);
        }
    return data;
}

// Bottom-up rows of 0x00RRGGBB.
inline QByteArray makeRGB32(const QImage &image)
{
    const int w = image.width(), h = image.height();
    QByteArray data(w * h * 4, '\0');
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const quint32 value = image.pixel(x, row) & 0xFFFFFF;
            std::memcpy(data.data() + ((h - 1 - row) * w + x) * 4, &value, 4);
        }
    return data;
}

// The test picture: four quadrants (white, red, green, blue), so a flipped,
// mirrored or shifted picture shows.
inline QRgb quadrantColour(int x, int y, int width, int height)
{
    const bool right = x >= width / 2, bottom = y >= height / 2;
    if (!bottom)
        return right ? qRgb(255, 0, 0) : qRgb(255, 255, 255);
    return right ? qRgb(0, 0, 255) : qRgb(0, 255, 0);
}

inline QImage quadrantImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, quadrantColour(x, y, width, height));
    return image;
}

inline YuvPattern quadrantPattern(int width, int height)
{
    return [width, height](int x, int y) { return toYuv(quadrantColour(x, y, width, height)); };
}

// The frame bytes of the quadrant picture in a subtype's layout.
inline QByteArray quadrantFrame(const GUID &subtype, int width, int height)
{
    if (subtype == MEDIASUBTYPE_YV12)
        return makeYV12(width, height, quadrantPattern(width, height));
    if (subtype == MEDIASUBTYPE_YUY2)
        return makeYUY2(width, height, quadrantPattern(width, height));
    return makeRGB32(quadrantImage(width, height));
}

inline int bitsPerPixel(const GUID &subtype)
{
    return subtype == MEDIASUBTYPE_YV12 ? 12 : subtype == MEDIASUBTYPE_YUY2 ? 16 : 32;
}

/// A complete video type with a VIDEOINFOHEADER (or VIDEOINFOHEADER2).
/// Ownership: the format block is owned by this object.
class VideoType
{
public:
    VideoType(const GUID &subtype, int width, int height, bool version2 = false)
    {
        m_type = defaultMediaType();
        m_type.majortype = MEDIATYPE_Video;
        m_type.subtype = subtype;
        BITMAPINFOHEADER *header;
        if (version2) {
            m_block = QByteArray(sizeof(VIDEOINFOHEADER2), '\0');
            auto *vih = reinterpret_cast<VIDEOINFOHEADER2 *>(m_block.data());
            header = &vih->bmiHeader;
            m_type.formattype = FORMAT_VideoInfo2;
        } else {
            m_block = QByteArray(sizeof(VIDEOINFOHEADER), '\0');
            auto *vih = reinterpret_cast<VIDEOINFOHEADER *>(m_block.data());
            vih->AvgTimePerFrame = 400000;
            header = &vih->bmiHeader;
            m_type.formattype = FORMAT_VideoInfo;
        }
        header->biSize = sizeof(BITMAPINFOHEADER);
        header->biWidth = width;
        header->biHeight = height;
        header->biPlanes = 1;
        header->biBitCount = WORD(bitsPerPixel(subtype));
        header->biCompression = subtype == MEDIASUBTYPE_RGB32 ? 0 : subtype.Data1;
        header->biSizeImage = DWORD(width * height * bitsPerPixel(subtype) / 8);
        m_type.bFixedSizeSamples = TRUE;
        m_type.lSampleSize = header->biSizeImage;
        m_type.cbFormat = ULONG(m_block.size());
        m_type.pbFormat = reinterpret_cast<BYTE *>(m_block.data());
    }
    VideoType(const VideoType &) = delete;
    VideoType &operator=(const VideoType &) = delete;

    const AM_MEDIA_TYPE &type() const { return m_type; }

private:
    QByteArray m_block;
    AM_MEDIA_TYPE m_type;
};

/// A source filter with one output pin offering exactly one complete type.
class VideoSource
{
public:
    VideoSource(const GUID &subtype, int width, int height, bool version2 = false)
        : m_type(subtype, width, height, version2),
          m_filter(new RecordingFilter),
          m_output(new QPin(m_filter, PINDIR_OUTPUT, {m_type.type()})),
          m_pool(width * height * 4 + 64, 4),
          m_subtype(subtype),
          m_width(width),
          m_height(height)
    {
    }
    ~VideoSource()
    {
        if (IPin *peer = m_output->connected(true)) {
            // A pin disconnects only while its filter is stopped.
            PIN_INFO info = {};
            if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
                info.pFilter->Stop();
                info.pFilter->Release();
            }
            peer->Disconnect();
            peer->Release();
        }
        m_output->Disconnect();
        m_filter->Release();
    }

    QPin *output() const { return m_output; }
    IBaseFilter *filter() const { return m_filter; }

    /// Connects the output to `filter`'s first input pin.
    HRESULT connectTo(IBaseFilter *filter)
    {
        const QList<ComPointer<IPin>> inputs = BackendNode::pinsOf(Filter(filter), PINDIR_INPUT);
        if (inputs.isEmpty())
            return E_FAIL;
        m_input = inputs.first();
        m_memInput = ComPointer<IMemInputPin>(m_input.data());
        return m_output->Connect(m_input.data(), nullptr);
    }

    /// A sample of the quadrant picture (or of `bytes`), times start..stop (100 ns).
    ComPointer<IMediaSample> sample(const QByteArray &bytes = QByteArray(), REFERENCE_TIME start = -1,
                                    REFERENCE_TIME stop = -1)
    {
        const QByteArray data = bytes.isNull() ? quadrantFrame(m_subtype, m_width, m_height) : bytes;
        ComPointer<IMediaSample> s = m_pool.sample(data);
        if (s && start >= 0) {
            REFERENCE_TIME end = stop >= 0 ? stop : start + 1;
            s->SetTime(&start, &end);
        }
        return s;
    }

    /// IMemInputPin::Receive on the connected input (may block in the renderer).
    HRESULT deliver(const ComPointer<IMediaSample> &s) { return m_memInput->Receive(s.data()); }

private:
    VideoType m_type;
    RecordingFilter *m_filter;
    QPin *m_output;
    SamplePool m_pool;
    GUID m_subtype;
    int m_width, m_height;
    ComPointer<IPin> m_input;
    ComPointer<IMemInputPin> m_memInput;
};

/// Largest per-channel difference between two colours.
inline int colourDistance(QRgb a, QRgb b)
{
    return qMax(qMax(qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b))), qAbs(qBlue(a) - qBlue(b)));
}

} // namespace VideoTest

#endif
