/*
 * The software video renderer: the plug-in's own renderer, used when the
 * VMR-9 filter is missing or the video widget sits in a parent that is not
 * shown on screen.
 *
 *  - VideoRendererSoftFilter, a toolkit filter with one input pin that
 *    accepts uncompressed YV12, YUY2 and RGB32 video. On the streaming
 *    thread it converts each frame to an ARGB32 image (or, while OpenGL
 *    does the conversion, keeps the raw sample), waits for the frame's time
 *    on the graph's clock, swaps it in as the current frame and asks the
 *    GUI thread to repaint.
 *  - VideoRendererSoft, the AbstractVideoRenderer that owns the filter and
 *    paints its current frame into the video window: through two ARB
 *    fragment programs when the painter draws with OpenGL and the frame is
 *    YV12 or YUY2, by drawing the converted image otherwise.
 *
 * Brightness, contrast, hue and saturation apply in both conversions with
 * the same formulas.
 */
#ifndef KELVOX_DS9_VIDEORENDERER_SOFT_H
#define KELVOX_DS9_VIDEORENDERER_SOFT_H

#include "abstractvideorenderer.h"
#include "qbasefilter.h"
#include "qmeminputpin.h"

#include <QtCore/QMetaObject>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVector>
#include <QtGui/QImage>
#include <QtGui/QTransform>

#include <atomic>

QT_BEGIN_NAMESPACE
class QOpenGLContext;
class QPainter;
QT_END_NAMESPACE

namespace Kelvox
{
namespace DS9
{

class VideoRendererSoft;
class VideoRendererSoftFilter;

/// The colour settings as the conversions use them (already scaled).
struct SoftMixer
{
    double brightness = 0; ///< added to the luma, in 8-bit steps (setting × 128)
    double contrast = 1;   ///< luma factor (setting + 1)
    double hue = 0;        ///< chroma rotation in radians (setting × π)
    double saturation = 1; ///< chroma factor (setting + 1)

    /// The mixer values for settings in -1 ... 1.
    static SoftMixer fromSettings(qreal brightness, qreal contrast, qreal hue, qreal saturation);
};

/**
 * The CPU conversions into an ARGB32 image (reallocated only when its size
 * differs from width × height). Each returns false, leaving the image
 * unchanged, when `size` bytes cannot hold a frame of that size or the size
 * is not positive.
 * Thread: any; pure functions of their arguments.
 */
namespace SoftConversion
{
/// Y plane, then the V plane, then the U plane (each (width/2) × (height/2)).
bool convertYV12(const uchar *data, qsizetype size, int width, int height, const SoftMixer &mixer,
                 double opacity, QImage &image);
/// Groups of Y0, U, Y1, V giving two pixels each, rows top to bottom.
bool convertYUY2(const uchar *data, qsizetype size, int width, int height, const SoftMixer &mixer,
                 double opacity, QImage &image);
/// Bottom-up rows of 32-bit pixels; the mixer does not apply, alpha is set from the opacity.
bool convertRGB32(const uchar *data, qsizetype size, int width, int height, double opacity, QImage &image);
/// The reference pixel formula for one Y, U, V triple (what every conversion computes per pixel).
QRgb pixel(int y, int u, int v, const SoftMixer &mixer, double opacity);
} // namespace SoftConversion

/// The input pin: processes samples in the upstream buffer, never copies them.
class VideoRendererSoftPin : public QMemInputPin
{
public:
    explicit VideoRendererSoftPin(VideoRendererSoftFilter *parent);

    /// Only a type with a video-info format block can be rendered; a
    /// partial type (as offered) is refused, so the upstream pin goes on
    /// to its own complete types.
    STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP ReceiveCanBlock() override;

private:
    VideoRendererSoftFilter *const m_renderer;
};

/**
 * Thread: processSample on the upstream streaming thread, which blocks in it
 * until the frame's time; Stop/Pause/Run and the flushes on any thread, where
 * they only set or reset the two events; painting, mixer settings and
 * freeResources on the GUI thread.
 * m_frameMutex guards the two frame slots, the OpenGL state and the whole of
 * a paint, so a frame is never swapped while it is drawn. The streaming
 * thread fills the back frame without the mutex; the painter never reads it.
 */
class VideoRendererSoftFilter : public QBaseFilter
{
public:
    explicit VideoRendererSoftFilter(VideoRendererSoft *renderer);

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;

    HRESULT processSample(IMediaSample *sample) override;

    /// Settings in -1 ... 1, as the video widget holds them. Thread: GUI.
    void applyMixerSettings(qreal brightness, qreal contrast, qreal hue, qreal saturation);
    SoftMixer mixer() const;
    /// Drops both frames and the OpenGL state. Thread: GUI.
    void freeResources();
    /// Paints the current frame onto `painter`, whose transform maps the
    /// frame onto `videoRect`. Thread: GUI.
    void repaintCurrentFrame(QPainter *painter, const QRect &videoRect, double opacity);

    /// Posts EC_COMPLETE to the graph and lets a waiting frame through.
    void signalCompletion();
    /// Lets the waiting (or the next) frame through at once. Thread: any.
    void releaseWaitingFrame();
    /// Frames wait for their time again (paused, flush ended). Thread: any.
    void holdFrames();
    /// Releases the samples held by both frame slots.
    void releaseSamples();
    /// The renderer is going; no more repaint requests. Thread: GUI.
    void detachRenderer();
    /// The posted repaint request was handled; the next frame posts again. Thread: GUI.
    void repaintHandled() { m_repaintPending.store(false); }

    VideoRendererSoftPin *inputPin() const { return m_inputPin; }

    // For tests: what the painter would draw.
    QImage currentImage() const;
    bool isUsingOpenGL() const { return m_useOpenGL.load(); }
    /// The texture size of the last upload (0 × 0 before any).
    QSize uploadedTextureSize() const;
    /// Whether the fragment programs were loaded in the current context.
    bool programsLoaded() const;

protected:
    ~VideoRendererSoftFilter() override;

private:
    struct Frame
    {
        QImage image;
        IMediaSample *sample = nullptr; // owned reference, may be null
        int width = 0;
        int height = 0;
        GUID subtype = GUID_NULL;
    };

    void checkPrograms();                 // m_frameMutex held, GL context current
    void dropGLState();                   // m_frameMutex held
    void deleteGLObjects();               // GL context current
    bool uploadTextures();                // m_frameMutex held, GL context current
    void paintOpenGL(QPainter *painter, const QRect &videoRect); // m_frameMutex held
    static void releaseSample(Frame &frame);
    bool convertOnCpu(Frame &frame, const uchar *data, qsizetype size) const;

    VideoRendererSoftPin *m_inputPin;
    Frame m_currentFrame;                 // guarded by m_frameMutex
    Frame m_backFrame;                    // streaming thread only
    VideoRendererSoft *m_renderer;        // guarded by m_rendererLock; not owned
    QMutex m_rendererLock;
    // One repaint request in flight at a time: a slow GUI thread gets the
    // newest frame, not a queue of requests.
    std::atomic<bool> m_repaintPending{false};
    mutable QMutex m_frameMutex;
    std::atomic<REFERENCE_TIME> m_startTime{0};
    HANDLE m_renderEvent;                 // auto-reset; signalled by the clock
    HANDLE m_releaseEvent;                // auto-reset; lets a frame through at once

    // Written by the GUI thread, read by the streaming thread.
    std::atomic<double> m_brightness{0};
    std::atomic<double> m_contrast{1};
    std::atomic<double> m_hue{0};
    std::atomic<double> m_saturation{1};
    std::atomic<double> m_opacity{1.0};

    // OpenGL state: guarded by m_frameMutex (m_useOpenGL is also read
    // without it by the streaming thread, which only decides whether to
    // keep the raw sample).
    void *m_glProgramStringARB = nullptr;
    void *m_glBindProgramARB = nullptr;
    void *m_glDeleteProgramsARB = nullptr;
    void *m_glGenProgramsARB = nullptr;
    void *m_glProgramLocalParameter4fARB = nullptr;
    void *m_glActiveTexture = nullptr;
    bool m_programsTested = false;
    std::atomic<bool> m_useOpenGL{false};
    bool m_textureReady = false;
    unsigned int m_programs[2] = {0, 0};
    unsigned int m_textures[3] = {0, 0, 0};
    QSize m_textureSize;
    GUID m_textureSubtype = GUID_NULL;
    int m_textureWidth = 0;
    QPointer<QOpenGLContext> m_glContext; // the context the programs and textures live in
    QMetaObject::Connection m_contextConnection;
    // Names dropped while their context was not current; deleted at the
    // next paint in that context, or with it.
    QVector<unsigned int> m_programsToDelete;
    QVector<unsigned int> m_texturesToDelete;
};

/**
 * Ownership: the filter (one reference, in the base); the target widget is
 * not owned.
 * Thread: GUI thread; repaint requests from the streaming thread arrive as
 * posted events.
 */
class VideoRendererSoft : public AbstractVideoRenderer, public QObject
{
public:
    /// `target`: the video window this renderer paints.
    explicit VideoRendererSoft(QWidget *target);
    ~VideoRendererSoft() override;

    void repaintCurrentFrame(QWidget *target, const QRect &rect) override;
    void notifyResize(const QRect &widgetRect, AspectRatio aspectRatio, ScaleMode scaleMode) override;
    void applyMixerSettings(qreal brightness, qreal contrast, qreal hue, qreal saturation) override;
    void setActive(bool active) override;
    void prepareWidget(QWidget *target) override;
    bool isNative() const override;
    void freeResources() override;
    QSize videoSize() const override;

    /// A repaint request from the streaming thread: repaints the picture,
    /// after a new layout of the video window when the picture's size
    /// changed since the last resize.
    bool event(QEvent *event) override;

    VideoRendererSoftFilter *softFilter() const { return m_renderer; }
    /// The picture in widget coordinates, from the last resize.
    QRect videoRect() const { return m_videoRect; }
    QWidget *target() const { return m_target; }

private:
    VideoRendererSoftFilter *m_renderer; // the base's filter pointer holds the reference
    QTransform m_transform;
    QRect m_videoRect;
    // The picture size m_transform and m_videoRect were made for: a frame
    // of another size (a stream that changes resolution) makes the window
    // lay itself out again before it is painted.
    QSize m_resizedFor;
    QPointer<QWidget> m_target;
};

} // namespace DS9
} // namespace Kelvox

#endif
