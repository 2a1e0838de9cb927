/*
 * DummyWidget: the hidden window that receives the event notifications of
 * every filter graph of the process.
 *
 * Each graph asks its event queue to post a window message (WM_APP + 1,
 * the graph's address as lParam) to this widget's native window whenever
 * events are pending. The widget looks the address up in its set of live
 * graphs, so that a message that arrives after its graph was destroyed is
 * dropped instead of reaching freed memory, and lets that graph drain its
 * queue. The video renderer that needs a window of its own without
 * showing one uses the same widget.
 *
 * Ownership: one instance, created on first use without a parent, never
 * shown; it is deleted when the application object goes (a widget cannot
 * outlive QApplication).
 * Thread: GUI thread only; the runtime delivers posted messages there.
 */
#ifndef KELVOX_DS9_DUMMYWIDGET_H
#define KELVOX_DS9_DUMMYWIDGET_H

#include <windows.h>

#include <QtCore/QSet>
#include <QtWidgets/QWidget>

namespace Kelvox
{
namespace DS9
{
class MediaGraph;

class DummyWidget : public QWidget
{
    Q_OBJECT
public:
    /// The message a graph's event queue posts when events are pending.
    static constexpr UINT GraphEventMessage = WM_APP + 1;

    /**
     * The shared instance, created (with its native window) on first use.
     * Returns: null when there is no QApplication (no widgets possible)
     * or while it is being destroyed.
     */
    static DummyWidget *instance();
    ~DummyWidget() override;

    /// The native window handle the graphs and renderers post to.
    HWND windowHandle() const;

    void addGraph(MediaGraph *graph);
    void removeGraph(MediaGraph *graph);
    /// Whether `graph` is alive (registered and not yet removed).
    bool hasGraph(MediaGraph *graph) const;

protected:
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    DummyWidget();

    QSet<MediaGraph *> m_graphs;
};

} // namespace DS9
} // namespace Kelvox

#endif
