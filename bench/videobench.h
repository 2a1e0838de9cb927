// A graph for the video benchmarks: a file rendered through the runtime's
// graph manager into a video widget's renderer for graph 0 (and the sound
// to the default audio renderer), with the event queue read by polling.
#ifndef KELVOX_BENCH_VIDEOBENCH_H
#define KELVOX_BENCH_VIDEOBENCH_H

#include "videowidget.h"

#include <dshow.h>
#include <evcode.h>

#include <QtCore/QString>

#include <string>

class VideoBenchGraph
{
public:
    VideoBenchGraph() = default;
    VideoBenchGraph(const VideoBenchGraph &) = delete;
    VideoBenchGraph &operator=(const VideoBenchGraph &) = delete;

    // Returns: false when the graph or the file's source cannot be made.
    bool build(Kelvox::DS9::VideoWidget &node, const QString &file)
    {
        m_node = &node;
        if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    reinterpret_cast<void **>(&m_graph))))
            return false;
        m_graph->AddFilter(node.filter(0).data(), u"video");
        const std::u16string name = file.toStdU16String();
        if (FAILED(m_graph->AddSourceFilter(reinterpret_cast<LPCWSTR>(name.c_str()), u"source", &m_source)))
            return false;
        IEnumPins *pins = nullptr;
        m_source->EnumPins(&pins);
        IPin *pin = nullptr;
        while (pins->Next(1, &pin, nullptr) == S_OK) {
            m_graph->Render(pin);
            pin->Release();
        }
        pins->Release();
        node.notifyVideoLoaded();
        m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&m_control));
        m_graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void **>(&m_events));
        return m_control && m_events;
    }

    IMediaControl *control() const { return m_control; }

    // Reads the queued events. Returns: true once the media ended or failed.
    bool ended()
    {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            m_ended = m_ended || code == EC_COMPLETE || code == EC_ERRORABORT;
            m_events->FreeEventParams(code, p1, p2);
        }
        return m_ended;
    }

    ~VideoBenchGraph()
    {
        if (m_events)
            m_events->Release();
        if (m_control)
            m_control->Release();
        if (m_source)
            m_source->Release();
        if (m_graph) {
            m_graph->RemoveFilter(m_node->filter(0).data());
            m_graph->Release();
        }
    }

private:
    Kelvox::DS9::VideoWidget *m_node = nullptr;
    IGraphBuilder *m_graph = nullptr;
    IBaseFilter *m_source = nullptr;
    IMediaControl *m_control = nullptr;
    IMediaEventEx *m_events = nullptr;
    bool m_ended = false;
};

#endif
