/*
 * Video frames for the video renderer: what a video media type says about
 * the bytes of a sample, the colour controls, and the conversion of one
 * frame into a QImage (Format_RGB32) with libswscale.
 *
 * A frame goes through two steps:
 *   convert   sample bytes -> native-size RGB32 image, colour controls
 *             applied (streaming thread, or whichever thread changes the
 *             controls of a frame on screen)
 *   scale     native image (a source rectangle of it) -> destination size
 *             (the painting thread)
 * Each FrameConverter/FrameScaler keeps its libswscale contexts between
 * frames; it is used by one thread at a time (Thread: not thread-safe).
 */
#ifndef KXDS_VIDEO_VIDEOFRAME_H
#define KXDS_VIDEO_VIDEOFRAME_H

#include <strmif.h>

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct SwsContext;

namespace kxds {

/* The layout of one uncompressed frame, read from a media type. */
struct FrameFormat
{
    enum Layout { YV12, I420, NV12, YUY2, RGB32, RGB24 };
    Layout layout = RGB32;
    int codedWidth = 0;  // pixels per row of the buffer (biWidth)
    int codedHeight = 0; // rows (|biHeight|)
    QRect picture;       // the part shown (rcSource, or the whole frame)
    bool bottomUp = false; // RGB with biHeight > 0
    size_t frameBytes = 0; // the least a sample must carry
    int aspectX = 0, aspectY = 0; // picture aspect ratio (never 0 once parsed)
    bool isYuv() const { return layout != RGB32 && layout != RGB24; }
    QSize size() const { return picture.size(); }
};

/* Reads a MEDIATYPE_Video type in FORMAT_VideoInfo or FORMAT_VideoInfo2
 * with one of the layouts above. Returns: S_OK; VFW_E_TYPE_NOT_ACCEPTED
 * (*why says what is wrong) for another type, a short or inconsistent
 * format block, or sizes out of range. */
HRESULT parseVideoType(const AM_MEDIA_TYPE &mt, FrameFormat *format, QString *why = nullptr);

/* The mixer's colour controls, in the platform's units: brightness
 * -100..100 (IRE: 100 moves black to white), contrast 0..10 (a factor on
 * luma), hue -180..180 (degrees of rotation of the colour difference
 * signals), saturation 0..10 (a factor on them). */
struct ProcAmp
{
    float brightness = 0.f;
    float contrast = 1.f;
    float hue = 0.f;
    float saturation = 1.f;
    bool isNeutral() const { return brightness == 0.f && contrast == 1.f && hue == 0.f && saturation == 1.f; }
};

/* Applies the controls to planar 8-bit 4:4:4 Y'CbCr (limited range) in
 * place. Exact per-pixel arithmetic: one table for luma, fixed-point
 * rotation and scaling for chroma. */
void applyProcAmp(const ProcAmp &amp, uint8_t *y, uint8_t *u, uint8_t *v, int width, int height, int stride);

struct SwsDeleter
{
    void operator()(SwsContext *c) const;
};
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

class FrameConverter
{
public:
    /* Converts one frame (data, at least format.frameBytes long) into a
     * native-size RGB32 image with the controls applied. Returns a null
     * image when the frame is short or the conversion fails. */
    QImage convert(const uint8_t *data, size_t size, const FrameFormat &format, const ProcAmp &amp);

private:
    SwsPtr m_direct; // source -> BGRA
    SwsPtr m_toYuv;  // source -> YUV444P, for the colour controls
    SwsPtr m_fromYuv; // YUV444P -> BGRA
    std::vector<uint8_t> m_planes; // YUV444P scratch
};

class FrameScaler
{
public:
    /* `source` (a rectangle of an RGB32 image, clipped to it) scaled to
     * `size` with bicubic filtering. Returns a null image for empty input
     * or on failure. */
    QImage scale(const QImage &image, const QRect &source, const QSize &size);

private:
    SwsPtr m_context;
};

} // namespace kxds

#endif
