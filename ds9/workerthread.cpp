#include "workerthread.h"

#include "backendnode.h"


namespace Kelvox
{
namespace DS9
{

namespace
{
// Every filter of `graph`. Filters are collected before any is removed,
// since removing one invalidates the enumerator.
QSet<Filter> filtersOf(const Graph &graph)
{
    QSet<Filter> result;
    ComPointer<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.pout())) || !filters)
        return result;
    for (;;) {
        Filter filter;
        if (filters->Next(1, filter.pout(), nullptr) != S_OK)
            break;
        result.insert(filter);
    }
    return result;
}
} // namespace

WorkerThread::WorkerThread(QObject *parent) : QThread(parent)
{
}

WorkerThread::~WorkerThread()
{
    // The owner has waited for the thread to end. Taking the lock once more
    // orders the thread's last accesses to the fields before they go, also
    // for tools that cannot see inside QThread::wait().
    std::lock_guard<std::mutex> locker(m_mutex);
}

quint16 WorkerThread::queueWork(Work work)
{
    // The scratch graph is made here, on the caller's thread, so that the
    // id is known when the call returns.
    Graph graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.voidOut());
    work.graph = graph;

    std::unique_lock<std::mutex> locker(m_mutex);
    work.id = m_nextWorkId++;
    m_renderQueue.append(work);
    m_waitCondition.notify_one();
    return work.id;
}

quint16 WorkerThread::queueUrlRender(const QString &url)
{
    Work work;
    // A detached copy: the text is read on the worker thread.
    work.url = QString(url.constData(), url.size());
    return queueWork(work);
}

quint16 WorkerThread::queueFilterRender(const Filter &filter)
{
    Work work;
    work.filter = filter;
    return queueWork(work);
}

void WorkerThread::queueStateQuery(const Graph &graph)
{
    std::unique_lock<std::mutex> locker(m_mutex);
    m_stateQueue.append(graph);
    m_waitCondition.notify_one();
}

void WorkerThread::stopWork()
{
    std::unique_lock<std::mutex> locker(m_mutex);
    m_renderQueue.clear();
    m_stateQueue.clear();
    // The graph manager ends the running Render or RenderFile with E_ABORT.
    if (m_currentRender)
        m_currentRender->Abort();
    m_finished = true;
    m_waitCondition.notify_one();
}

void WorkerThread::run()
{
    for (;;) {
        std::unique_lock<std::mutex> locker(m_mutex);
        if (m_renderQueue.isEmpty() && m_stateQueue.isEmpty() && !m_finished)
            m_waitCondition.wait(locker);
        if (m_finished)
            return;

        if (!m_stateQueue.isEmpty()) {
            // State queries first: a media object waiting for a state
            // should not wait behind a slow render.
            ComPointer<IMediaControl> control(m_stateQueue.takeFirst());
            locker.unlock();
            if (!control)
                continue;
            // Asked in short slices rather than without a limit: a pause
            // whose pre-roll never completes (a stream that gives nothing)
            // must not keep stopWork waiting.
            OAFilterState state = State_Stopped;
            HRESULT hr;
            for (;;) {
                hr = control->GetState(kStatePollMs, &state);
                if (hr != VFW_S_STATE_INTERMEDIATE)
                    break;
                locker.lock();
                const bool finished = m_finished;
                locker.unlock();
                if (finished)
                    return;
            }
            if (SUCCEEDED(hr)) {
                switch (state) {
                case State_Stopped:
                    Q_EMIT stateReady(Kelvox::StoppedState);
                    break;
                case State_Paused:
                    Q_EMIT stateReady(Kelvox::PausedState);
                    break;
                default:
                    Q_EMIT stateReady(Kelvox::PlayingState);
                    break;
                }
            }
            continue;
        }
        if (m_renderQueue.isEmpty())
            continue;

        Work work = m_renderQueue.takeFirst();
        m_currentRender = work.graph;
        locker.unlock();

        HRESULT hr = S_OK;
        if (!work.graph) {
            hr = E_OUTOFMEMORY;
        } else if (work.filter) {
            hr = work.graph->AddFilter(work.filter.data(), nullptr);
            if (SUCCEEDED(hr)) {
                const QList<OutputPin> outputs = BackendNode::pinsOf(work.filter, PINDIR_OUTPUT);
                for (const OutputPin &pin : outputs) {
                    hr = work.graph->Render(pin.data());
                    if (FAILED(hr))
                        break;
                }
            }
        } else if (!work.url.isEmpty()) {
            hr = work.graph->RenderFile(reinterpret_cast<LPCWSTR>(work.url.utf16()), nullptr);
        }

        locker.lock();
        m_currentRender = Graph();
        locker.unlock();

        if (hr == E_ABORT)
            continue;

        QSet<Filter> filters;
        if (work.graph) {
            filters = filtersOf(work.graph);
            ComPointer<IGraphConfig> config(work.graph);
            for (const Filter &filter : qAsConst(filters)) {
                if (config)
                    config->RemoveFilterEx(filter.data(), REMFILTERF_LEAVECONNECTED);
                else
                    work.graph->RemoveFilter(filter.data());
            }
        }
        Q_EMIT asyncRenderFinished(work.id, hr, filters);
    }
}

} // namespace DS9
} // namespace Kelvox
