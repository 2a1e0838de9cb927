/*
 * WorkerThread: runs the two blocking graph operations of a media object
 * off the GUI thread — building a graph for a URL or a source filter, and
 * waiting until a graph has really reached the state it was asked for.
 *
 * Rendering happens in a scratch graph that belongs to the job; the
 * filters it produced are taken out of it with their connections intact
 * and handed to the requesting graph by the queued signal
 * asyncRenderFinished, which adopts them into its own graph. Jobs are done
 * in order (state queries before render jobs) and never cancelled one by
 * one: a graph that loads a new source queues another job and ignores the
 * results of superseded ids. stopWork discards everything and aborts a
 * running render.
 *
 * Waits: the thread sleeps on m_waitCondition while it has no work
 * (stopWork wakes it). A state query waits for the graph in slices of
 * kStatePollMs and looks at the finished flag between them, so stopWork
 * ends it within one slice; a render is ended by the graph's Abort, which
 * the graph passes on to its filters (IAMOpenProgress::AbortOperation: the
 * stream reader and the demultiplexer stop reading). So after stopWork the
 * thread ends within a slice or an aborted read, and the owner's wait for
 * it is bounded (MediaObject's destructor).
 *
 * Thread: the queue functions and stopWork are called on the GUI thread;
 * run() and both signals are on the worker thread.
 */
#ifndef KELVOX_DS9_WORKERTHREAD_H
#define KELVOX_DS9_WORKERTHREAD_H

#include "compointer.h"

#include <kelvox/kelvoxnamespace.h>

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QThread>

#include <condition_variable>
#include <mutex>

namespace Kelvox
{
namespace DS9
{

class WorkerThread : public QThread
{
    Q_OBJECT
public:
    explicit WorkerThread(QObject *parent = nullptr);
    ~WorkerThread() override;

    // How long one GetState call of a state query may wait.
    static constexpr LONG kStatePollMs = 20;

    /// Queues RenderFile of `url` in a new scratch graph. Returns: the job's id.
    quint16 queueUrlRender(const QString &url);
    /// Queues rendering every output pin of `filter` in a new scratch graph. Returns: the job's id.
    quint16 queueFilterRender(const Filter &filter);
    /// Queues a report of `graph`'s settled state (stateReady).
    void queueStateQuery(const Graph &graph);

    /// Discards all queued work, aborts a running render or state query and ends the thread.
    /// Does not block.
    void stopWork();

Q_SIGNALS:
    /// `filters` are every filter the scratch graph held, already out of it, connections intact.
    void asyncRenderFinished(quint16 workId, HRESULT hr, QSet<Filter> filters);
    void stateReady(Kelvox::State state);

protected:
    void run() override;

private:
    struct Work
    {
        quint16 id = 0;
        Graph graph;
        Filter filter;
        QString url;
    };

    quint16 queueWork(Work work);

    Graph m_currentRender;           // guarded by m_mutex
    QList<Work> m_renderQueue;       // guarded by m_mutex
    QList<Graph> m_stateQueue;       // guarded by m_mutex
    bool m_finished = false;         // guarded by m_mutex
    quint16 m_nextWorkId = 0;        // guarded by m_mutex
    // The standard library's lock and condition rather than Qt's: Qt's wait
    // condition releases the mutex inside a library the thread sanitizer
    // cannot see, so every wait would look like a lock held forever.
    std::condition_variable m_waitCondition; // signalled when work arrives or the thread is to end
    std::mutex m_mutex;
};

} // namespace DS9
} // namespace Kelvox

#endif
