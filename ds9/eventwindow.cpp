#include "eventwindow.h"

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
EventWindow *s_instance = nullptr;

// The class of the message-only window; one per process, registered while
// an instance exists.
const WCHAR kWindowClass[] = u"Kelvox DS9 event window";

// Goes with the application object, like the DummyWidget: a graph
// destroyed afterwards finds no instance and only drops its notification
// window, and the runtime drops a message still queued for the window.
void destroyInstance()
{
    delete s_instance;
}
} // namespace

EventWindow::EventWindow()
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        m_widget = DummyWidget::instance();
        return;
    }
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &EventWindow::windowProc;
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return;
    // Owned by the GUI thread, whose event loop delivers what the graphs
    // post from their streaming threads.
    m_window = CreateWindowExW(0, kWindowClass, kWindowClass, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

EventWindow::~EventWindow()
{
    s_instance = nullptr;
    if (m_window) {
        DestroyWindow(m_window);
        UnregisterClassW(kWindowClass, nullptr);
    }
}

EventWindow *EventWindow::instance()
{
    // GUI thread only, so no race on first use.
    if (!s_instance) {
        // Not again while the application goes: a graph destroyed then
        // only unregisters from a window that is already gone.
        if (!QCoreApplication::instance() || QCoreApplication::closingDown())
            return nullptr;
        auto *window = new EventWindow;
        if (!window->windowHandle()) {
            delete window;
            return nullptr;
        }
        s_instance = window;
        qAddPostRoutine(destroyInstance);
    }
    return s_instance;
}

HWND EventWindow::windowHandle() const
{
    if (m_window)
        return m_window;
    return m_widget ? m_widget->windowHandle() : nullptr;
}

void EventWindow::addGraph(MediaGraph *graph)
{
    if (m_widget)
        m_widget->addGraph(graph);
    else
        m_graphs.insert(graph);
}

void EventWindow::removeGraph(MediaGraph *graph)
{
    if (m_widget)
        m_widget->removeGraph(graph);
    m_graphs.remove(graph);
}

bool EventWindow::hasGraph(MediaGraph *graph) const
{
    return m_widget ? m_widget->hasGraph(graph) : m_graphs.contains(graph);
}

LRESULT CALLBACK EventWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Called on the GUI thread only while the window exists, and the
    // window goes before the instance does.
    if (message == GraphEventMessage && s_instance && s_instance->m_window == hwnd) {
        // The address is only compared until it is known to be live.
        MediaGraph *graph = reinterpret_cast<MediaGraph *>(lParam);
        if (s_instance->m_graphs.contains(graph))
            graph->processEvents();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace DS9
} // namespace Kelvox
