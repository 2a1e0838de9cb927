/*
 * The demultiplexer filter and the network source.
 *
 * DemuxFilter reads media through the engine's Demuxer and offers one
 * output pin per audio and video stream. In its pull form it has one input
 * pin of MEDIATYPE_Stream that reads any upstream IAsyncReader; it opens
 * (probes) the media when that pin connects, so a connection to data that
 * is not media fails. In its network form it has no input: IFileSourceFilter
 * ::Load opens the URL, and IAMNetworkStatus reports the buffering.
 *
 * Streaming: from Pause on, one reader thread reads packets and queues them
 * per output pin (bounded); one thread per connected output delivers them,
 * so a renderer that holds its first sample while paused does not starve
 * the other streams. A seek flushes downstream, stops the threads,
 * repositions the Demuxer, and restarts with NewSegment. The stop position
 * ends each stream there with end of stream.
 *
 * Abort: IAMOpenProgress::AbortOperation aborts a running probe (the
 * graph's Abort calls it from another thread).
 *
 * Thread: the application's and the graph's threads call the COM methods;
 * the Demuxer is driven by the reader thread while streaming and by the
 * calling thread (under m_opLock) otherwise.
 */
#ifndef KXDS_MEDIAFILTERS_DEMUXFILTER_H
#define KXDS_MEDIAFILTERS_DEMUXFILTER_H

#include <windows.h>
#include <dshow.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>

#include "../ffmpeg/demuxer.h"
#include "../filters/base/filter.h"

/* Private: a file source of this runtime that has already probed its file
 * hands the opened Demuxer to the demultiplexer connected to it, so the
 * media is probed once. */
DEFINE_GUID(IID_IKxdsPreparedMedia, 0x6b786400, 0x3e1a, 0x4f52, 0x8d, 0x11, 0x4b, 0x58, 0x44, 0x53, 0x01, 0x01);
interface IKxdsPreparedMedia : public IUnknown
{
    /* Ownership: the caller takes the Demuxer (null when none is left). */
    virtual std::unique_ptr<kxds::Demuxer> takeDemuxer() = 0;
};

namespace kxds {

/* Makes the demultiplexer (network == false) or the network source.
 * Ownership: a new reference. */
HRESULT createDemuxFilter(bool network, REFIID riid, void **ppv);

} // namespace kxds

#endif
