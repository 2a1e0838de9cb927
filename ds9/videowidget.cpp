/*
 * Connects the playback node to the on-screen video window and chooses how frames reach it. The
 * node keeps one renderer per graph slot, hands the current one to the window and passes colour,
 * aspect and scale changes on to the renderers. The window paints through that renderer, either
 * directly or through an OpenGL child that exists only while the renderer is not native and
 * fragment programs are available. A native renderer is replaced when the window is shown or
 * hidden inside a parent that is kept off the screen.
 */
#include "videowidget.h"

#include "abstractvideorenderer.h"
#include "videorenderer_soft.h"
#include "videorenderer_vmr9.h"

#ifdef KELVOX_DS9_HAVE_MEDIAOBJECT
#include "mediaobject.h"
#endif

#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QPaintEvent>
#include <QtGui/QPalette>
#include <QtGui/QResizeEvent>
#include <QtOpenGLWidgets/QOpenGLWidget>

namespace Kelvox
{
namespace DS9
{

// ---- The OpenGL child -----------------------------------------------------

/// Covers the video window and lets its current renderer paint through an
/// OpenGL paint engine.
class VideoSurface : public QOpenGLWidget
{
public:
    explicit VideoSurface(VideoWindow *window) : QOpenGLWidget(window), m_window(window)
    {
        setPalette(QPalette(Qt::black));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(window->rect());
    }

protected:
    void paintGL() override
    {
        // The surface passes itself as the target, so a painter opened on it draws with OpenGL;
        // passing the window would lose that.
        if (m_window->m_currentRenderer)
            m_window->m_currentRenderer->repaintCurrentFrame(this, rect());
    }

private:
    VideoWindow *const m_window;
};

bool VideoWindow::openGLAvailable()
{
    // The probe runs once and its result holds for the life of the process, so the environment
    // variable counts only if it is set before the first call.
    static const bool available = [] {
        if (qEnvironmentVariableIntValue("KELVOX_DS9_NO_OPENGL") > 0)
            return false;
        QOpenGLContext context;
        if (!context.create())
            return false;
        QOffscreenSurface surface;
        // The off-screen surface takes the format the context really got, so that the two are
        // compatible in makeCurrent.
        surface.setFormat(context.format());
        surface.create();
        if (!surface.isValid() || !context.makeCurrent(&surface))
            return false;
        // Extensions can be queried only while the context is current, hence the off-screen
        // surface and the place of this line before doneCurrent.
        const bool fragmentPrograms = context.hasExtension(QByteArrayLiteral("GL_ARB_fragment_program"));
        context.doneCurrent();
        return fragmentPrograms && !context.isOpenGLES();
    }();
    return available;
}

// ---- The window -----------------------------------------------------------

VideoWindow::VideoWindow(QWidget *parent, VideoWidget *node) : QWidget(parent), m_node(node)
{
    setPalette(QPalette(Qt::black));
}

VideoWindow::~VideoWindow() = default;

void VideoWindow::setVisible(bool visible)
{
    if (m_currentRenderer) {
        // The switch must come before prepareWidget: it deletes the old renderer, and
        // setCurrentRenderer replaces m_currentRenderer, so the call below reaches the new one.
        if (parentWidget() && parentWidget()->testAttribute(Qt::WA_DontShowOnScreen)
            && m_currentRenderer->isNative() && m_node)
            setCurrentRenderer(m_node->switchRendering(m_currentRenderer));
        m_currentRenderer->prepareWidget(this);
    }
    QWidget::setVisible(visible);
}

QSize VideoWindow::sizeHint() const
{
    if (!m_currentRenderer)
        return QWidget::sizeHint();
    // Takes the larger value in each dimension: a renderer hint of 320 × 240 against a base hint
    // of -1 × -1 gives 320 × 240.
    return m_currentRenderer->sizeHint().expandedTo(QWidget::sizeHint());
}

void VideoWindow::paintEvent(QPaintEvent *event)
{
    // The OpenGL child covers the window and paints the picture itself.
    if (m_surface || !m_currentRenderer)
        return;
    m_currentRenderer->repaintCurrentFrame(this, event->rect());
}

void VideoWindow::resizeEvent(QResizeEvent *event)
{
    if (m_surface)
        m_surface->setGeometry(rect());
    updateVideoSize();
    QWidget::resizeEvent(event);
}

void VideoWindow::updateVideoSize()
{
    if (m_currentRenderer && m_node)
        m_currentRenderer->notifyResize(rect(), m_node->aspectRatio(), m_node->scaleMode());
}

// The renderer is stored first because updateSurface and updateVideoSize both read it. A null
// renderer is allowed: the OpenGL child is removed and paintEvent draws nothing.
void VideoWindow::setCurrentRenderer(AbstractVideoRenderer *renderer)
{
    m_currentRenderer = renderer;
    updateSurface();
    updateVideoSize();
    update();
    if (m_surface)
        m_surface->update();
}

void VideoWindow::updateSurface()
{
    const bool wanted = m_currentRenderer && !m_currentRenderer->isNative() && openGLAvailable();
    if (wanted && !m_surface) {
        m_surface = new VideoSurface(this);
        m_surface->show();
    } else if (!wanted && m_surface) {
        delete m_surface;
        m_surface = nullptr;
    }
}

QWidget *VideoWindow::paintTarget() const
{
    // Repaint requests must go to this widget, since paintEvent returns early while the OpenGL
    // child exists.
    return m_surface ? m_surface : const_cast<VideoWindow *>(this);
}

void VideoWindow::notifyVideoLoaded()
{
    // Drops what the renderer kept from the previous video before the layout asks for the size
    // hint again and the picture is repositioned.
    if (m_currentRenderer)
        m_currentRenderer->freeResources();
    updateGeometry();
    updateVideoSize();
    update();
    if (m_surface)
        m_surface->update();
}

// ---- The node -------------------------------------------------------------

VideoWidget::VideoWidget(QWidget *parent) : BackendNode(parent), m_videoWindow(new VideoWindow(parent, this))
{
    // Each slot of m_filters gets its own renderer. A null filter means the hardware renderer
    // could not be created, so the software one takes that slot.
    for (int i = 0; i < m_filters.size(); ++i) {
        AbstractVideoRenderer *renderer = new VideoRendererVMR9(m_videoWindow);
        if (!renderer->getFilter()) {
            delete renderer;
            renderer = new VideoRendererSoft(m_videoWindow);
        }
        m_renderers.append(renderer);
        m_filters[i] = renderer->getFilter();
    }
    setCurrentGraph(0);
}

VideoWidget::~VideoWidget()
{
    // The window lives in the front end's layout and can outlive this node
    // (a backend switch deletes only the node); it must not paint through
    // renderers that are gone.
    delete m_videoWindow.data();
    qDeleteAll(m_renderers);
    m_renderers.clear();
}

Kelvox::VideoWidget::AspectRatio VideoWidget::aspectRatio() const
{
    return Kelvox::VideoWidget::AspectRatio(m_aspectRatio);
}

void VideoWidget::setAspectRatio(Kelvox::VideoWidget::AspectRatio aspectRatio)
{
    m_aspectRatio = aspectRatio;
    if (m_videoWindow) {
        m_videoWindow->updateVideoSize();
        m_videoWindow->paintTarget()->update();
    }
}

Kelvox::VideoWidget::ScaleMode VideoWidget::scaleMode() const
{
    return Kelvox::VideoWidget::ScaleMode(m_scaleMode);
}

void VideoWidget::setScaleMode(Kelvox::VideoWidget::ScaleMode scaleMode)
{
    m_scaleMode = scaleMode;
    if (m_videoWindow) {
        m_videoWindow->updateVideoSize();
        m_videoWindow->paintTarget()->update();
    }
}

qreal VideoWidget::brightness() const
{
    return m_brightness;
}

void VideoWidget::setBrightness(qreal value)
{
    m_brightness = value;
    applyMixerSettings();
}

qreal VideoWidget::contrast() const
{
    return m_contrast;
}

void VideoWidget::setContrast(qreal value)
{
    m_contrast = value;
    applyMixerSettings();
}

qreal VideoWidget::hue() const
{
    return m_hue;
}

void VideoWidget::setHue(qreal value)
{
    m_hue = value;
    applyMixerSettings();
}

qreal VideoWidget::saturation() const
{
    return m_saturation;
}

void VideoWidget::setSaturation(qreal value)
{
    m_saturation = value;
    applyMixerSettings();
}

QWidget *VideoWidget::widget()
{
    return m_videoWindow.data();
}

void VideoWidget::applyMixerSettings()
{
    // Renderers of inactive graphs get the values too, so the colours already match when
    // setCurrentGraph changes to one of them.
    for (AbstractVideoRenderer *renderer : qAsConst(m_renderers))
        renderer->applyMixerSettings(m_brightness, m_contrast, m_hue, m_saturation);
}

void VideoWidget::setCurrentGraph(int index)
{
    for (int i = 0; i < m_renderers.size(); ++i)
        m_renderers.at(i)->setActive(i == index);
    // An index outside the list yields null, which leaves the window without a renderer.
    if (m_videoWindow)
        m_videoWindow->setCurrentRenderer(m_renderers.value(index));
}

// Replaces every renderer, not just the current one, with a software renderer and returns the one
// in the same slot. All old pointers are invalid afterwards, so the caller must pass the result to
// setCurrentRenderer before the window paints again.
AbstractVideoRenderer *VideoWidget::switchRendering(AbstractVideoRenderer *current)
{
    // The slot has to be looked up before the list is cleared. An unknown renderer gives -1, which
    // becomes slot 0.
    const int index = qMax(0, m_renderers.indexOf(current));
    qDeleteAll(m_renderers);
    m_renderers.clear();
    for (int i = 0; i < m_filters.size(); ++i) {
        // The old filter is taken before its slot is overwritten, because replaceFilter needs both
        // the old and the new one.
        const Filter oldFilter = m_filters.at(i);
        auto *renderer = new VideoRendererSoft(m_videoWindow);
        m_renderers.append(renderer);
        const Filter newFilter = renderer->getFilter();
#ifdef KELVOX_DS9_HAVE_MEDIAOBJECT
        if (MediaObject *media = mediaObject())
            media->replaceFilter(i, oldFilter, newFilter);
#endif
        m_filters[i] = newFilter;
    }
    // The colour settings are not lost with the renderers.
    applyMixerSettings();
    return m_renderers.value(index);
}

void VideoWidget::notifyVideoLoaded()
{
    if (m_videoWindow)
        m_videoWindow->notifyVideoLoaded();
}

void VideoWidget::onConnected(BackendNode *, const InputPin &)
{
    // The hardware renderer ignores colour settings until its input is connected, so values set
    // earlier are applied again here.
    applyMixerSettings();
    if (m_videoWindow)
        m_videoWindow->updateVideoSize();
}

} // namespace DS9
} // namespace Kelvox
