#include "dummywidget.h"

#include "mediagraph.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>

namespace Kelvox
{
namespace DS9
{

namespace
{
DummyWidget *s_instance = nullptr;

// A widget must go before the application object; the graphs that might
// still post to it find it gone (instance() is null, and the runtime
// drops a message for a window that no longer exists).
void destroyInstance()
{
    delete s_instance;
}
} // namespace

DummyWidget::DummyWidget()
{
    setObjectName(QStringLiteral("Kelvox DS9 event window"));
    setAttribute(Qt::WA_DontShowOnScreen);
    // Forces the native window: a handle that exists before any graph
    // posts to it, on every platform plug-in (offscreen included).
    (void)winId();
}

DummyWidget::~DummyWidget()
{
    s_instance = nullptr;
}

DummyWidget *DummyWidget::instance()
{
    // GUI thread only, so no race on first use.
    if (!s_instance) {
        // Not again while the application goes: a graph destroyed then
        // only unregisters from a window that is already gone.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()) || QCoreApplication::closingDown())
            return nullptr;
        s_instance = new DummyWidget;
        qAddPostRoutine(destroyInstance);
    }
    return s_instance;
}

HWND DummyWidget::windowHandle() const
{
    return reinterpret_cast<HWND>(winId());
}

void DummyWidget::addGraph(MediaGraph *graph)
{
    m_graphs.insert(graph);
}

void DummyWidget::removeGraph(MediaGraph *graph)
{
    m_graphs.remove(graph);
}

bool DummyWidget::hasGraph(MediaGraph *graph) const
{
    return m_graphs.contains(graph);
}

bool DummyWidget::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    if (eventType == "windows_generic_MSG") {
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == GraphEventMessage) {
            // The address is only compared until it is known to be live.
            MediaGraph *graph = reinterpret_cast<MediaGraph *>(msg->lParam);
            if (m_graphs.contains(graph))
                graph->processEvents();
        }
    }
    return QWidget::nativeEvent(eventType, message, result);
}

} // namespace DS9
} // namespace Kelvox
