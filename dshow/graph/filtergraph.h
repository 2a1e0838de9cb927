/*
 * The filter graph manager (CLSID_FilterGraph).
 *
 * One object answers IGraphBuilder/IFilterGraph2, IGraphConfig,
 * IMediaControl, IMediaFilter, IMediaSeeking, IMediaPosition,
 * IMediaEventEx and IMediaEventSink.
 *
 * Threading (docs/design/events.md):
 *  - Application calls (building, state changes, seeking) are serialised
 *    by the operation lock. It is recursive on purpose: filters call back
 *    into the graph while it connects them (a tee reconnecting its outputs
 *    when its input type changes, IFilterGraph::Reconnect), and those
 *    calls come on the same thread.
 *  - Streaming threads only call IMediaEventSink::Notify, which takes the
 *    event lock only. Lock order: operation lock, then event lock; Notify
 *    never waits for the operation lock, so a filter may notify from
 *    inside a state change.
 *  - IGraphBuilder::Abort and ShouldOperationContinue take no operation
 *    lock, so another thread can end a running Render or RenderFile.
 *  - Events reach the application by GetEvent/WaitForCompletion and,
 *    after SetNotifyWindow, by a message posted with PostMessageW from the
 *    notifying thread. The graph starts no thread of its own, except the
 *    advise thread that times the end of a run no renderer plays
 *    (docs/design/graph-states.md); it notifies with the event lock only.
 */
#ifndef KXDS_GRAPH_FILTERGRAPH_H
#define KXDS_GRAPH_FILTERGRAPH_H

#include <strmif.h>

namespace kxds {

/* Ownership: the caller owns the returned reference. */
HRESULT createFilterGraph(REFIID riid, void **ppv);

} // namespace kxds

#endif
