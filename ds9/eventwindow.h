/*
 * EventWindow: the window every filter graph of the process posts its
 * event notifications to, in every kind of application.
 *
 * In a widget application (QApplication) it is the hidden DummyWidget,
 * whose native window the video renderer shares. A console program
 * (QCoreApplication) or a QML program (QGuiApplication) cannot have
 * widgets, so there it is a message-only window of the GUI thread. Both
 * react to the same message (WM_APP + 1, the graph's address as lParam):
 * the address is looked up in the set of live graphs, so that a message
 * that arrives after its graph was destroyed is dropped instead of
 * reaching freed memory, and the live graph drains its queue.
 *
 * Ownership: one instance, created on first use; it goes with the
 * application object (a post routine), and instance() is null from then
 * on, so graphs destroyed later only drop their notification window.
 * Thread: GUI thread only; the runtime delivers posted messages there.
 */
#ifndef KELVOX_DS9_EVENTWINDOW_H
#define KELVOX_DS9_EVENTWINDOW_H

#include <windows.h>

#include <QtCore/QPointer>
#include <QtCore/QSet>

namespace Kelvox
{
namespace DS9
{
class DummyWidget;
class MediaGraph;

class EventWindow
{
public:
    /// The message a graph's event queue posts when events are pending.
    static constexpr UINT GraphEventMessage = WM_APP + 1;

    /**
     * The shared instance, created (with its window) on first use.
     * Returns: null without an application object, while it is being
     * destroyed, or when no window could be made.
     */
    static EventWindow *instance();
    ~EventWindow();

    /// The window the graphs post to; null once it is gone.
    HWND windowHandle() const;

    void addGraph(MediaGraph *graph);
    void removeGraph(MediaGraph *graph);
    /// Whether `graph` is alive (registered and not yet removed).
    bool hasGraph(MediaGraph *graph) const;

private:
    EventWindow();
    EventWindow(const EventWindow &) = delete;
    EventWindow &operator=(const EventWindow &) = delete;

    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    // Widget application: the DummyWidget, which keeps the graph set
    // itself. It may go first (its own post routine).
    QPointer<DummyWidget> m_widget;
    // Otherwise: a message-only window and the live graphs.
    HWND m_window = nullptr;
    QSet<MediaGraph *> m_graphs;
};

} // namespace DS9
} // namespace Kelvox

#endif
