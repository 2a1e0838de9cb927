/*
 * StreamReader: the pull-mode output pin that reads an application's data
 * stream (a MediaSource of type Stream). It is at the same time the
 * backend's side of that stream: the application's AbstractMediaStream
 * answers its needData/seekStream requests through writeData and friends.
 *
 *   offered types   MEDIATYPE_Stream with subtype GUID_NULL (any stream),
 *                   MEDIASUBTYPE_Avi, MEDIASUBTYPE_WAVE; fixed-size
 *                   samples of 1, no format block
 *   Length          the size the application announced, or -1 (both values);
 *                   without one, the bytes read once the application ended
 *                   its data and all of them were read
 *
 * Buffering: the buffer holds the stream bytes from (m_position -
 * m_buffer.size()) up to m_position. A read that starts there is served
 * from the buffer, asking the application for more (synchronously, on the
 * reading thread) while each request yields data. A read anywhere else
 * seeks a seekable stream (the buffer is dropped) and gives S_FALSE with
 * nothing read on one that is not. A read reaching past the end of a stream
 * of known size fails with E_FAIL. Short data gives S_FALSE.
 *
 * Giving up: the application may answer needData later, from its own
 * thread (the parser asks again and finds the data), but a reader that
 * gets nothing for kNoDataTimeoutMs while it wants data gives up: it
 * reports "The application's stream delivered no data." to the media
 * object (ErrorState) and fails every read it cannot serve from its buffer
 * with E_FAIL. So does a stream that reported an error or went away: it is
 * not asked again. abort() (teardown, and IAMOpenProgress::AbortOperation
 * on the filter when the graph aborts a render) makes every read return
 * E_ABORT at once, also one that is about to ask the application, so that
 * a parser polling for data ends and whoever waits for the parser
 * (Stop, a render, the worker thread) is released.
 *
 * A source that is not a Stream source with a live stream gives a reader
 * of an empty stream (size 0) instead of a connection.
 *
 * IMediaSeeking on the pin tells the parser whether the stream can go back:
 * GetCapabilities/CheckCapabilities answer the absolute, forward and
 * backward seeking bits only for a stream the application marked seekable
 * (a parser then seeks the media; over a sequential stream it must not).
 * Every other method is E_NOTIMPL: positions are the parser's business.
 *
 * Thread: reads (parser and graph threads) are serialised by m_readMutex,
 * which is held while the application's needData/seekStream run; the pin's
 * m_lock is not, so the application may call writeData from inside them or
 * from any other thread at any time. Lock order: m_readMutex, then the
 * stream's own lock (inside StreamInterface), then m_lock.
 * Construction and destruction on the thread that owns the stream object.
 */
#ifndef KELVOX_DS9_STREAMREADER_H
#define KELVOX_DS9_STREAMREADER_H

#include "qasyncreader.h"

#include <kelvox/mediasource.h>
#include <kelvox/streaminterface.h>

#include <QtCore/QByteArray>

#include <atomic>
#include <chrono>
#include <mutex>

namespace Kelvox
{
namespace DS9
{

class StreamReader : public QAsyncReader, public IMediaSeeking, public Kelvox::StreamInterface
{
public:
    // Connects to the source's stream, which resets it synchronously.
    StreamReader(QBaseFilter *parent, const Kelvox::MediaSource &source);
    ~StreamReader() override;

    // IUnknown: the pin's, plus this pin's own IMediaSeeking.
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaSeeking. Thread: any.
    STDMETHODIMP GetCapabilities(DWORD *capabilities) override;
    // Returns: S_OK (all wanted), S_FALSE (some), E_FAIL (none).
    STDMETHODIMP CheckCapabilities(DWORD *capabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID *) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPreferredFormat(GUID *) override { return E_NOTIMPL; }
    STDMETHODIMP GetTimeFormat(GUID *) override { return E_NOTIMPL; }
    STDMETHODIMP IsUsingTimeFormat(const GUID *) override { return E_NOTIMPL; }
    STDMETHODIMP SetTimeFormat(const GUID *) override { return E_NOTIMPL; }
    STDMETHODIMP GetDuration(LONGLONG *) override { return E_NOTIMPL; }
    STDMETHODIMP GetStopPosition(LONGLONG *) override { return E_NOTIMPL; }
    STDMETHODIMP GetCurrentPosition(LONGLONG *) override { return E_NOTIMPL; }
    STDMETHODIMP ConvertTimeFormat(LONGLONG *, const GUID *, LONGLONG, const GUID *) override { return E_NOTIMPL; }
    STDMETHODIMP SetPositions(LONGLONG *, DWORD, LONGLONG *, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetPositions(LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }
    STDMETHODIMP GetAvailable(LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }
    STDMETHODIMP SetRate(double) override { return E_NOTIMPL; }
    STDMETHODIMP GetRate(double *) override { return E_NOTIMPL; }
    STDMETHODIMP GetPreroll(LONGLONG *) override { return E_NOTIMPL; }

    STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override;
    HRESULT read(LONGLONG position, LONG length, BYTE *buffer, LONG *actual) override;

    // Whether the reader is connected to an application stream.
    bool isConnected() const { return m_connected; }

    // How long a reader that wants data waits for the application to
    // deliver some before it gives up on the stream. Below the runtime
    // parser's own patience, so that a stalled stream ends as an error
    // rather than as an early end of the media. KELVOX_STREAM_NO_DATA_TIMEOUT_MS
    // replaces it for every reader of the process (tests of the bound).
    static constexpr int kNoDataTimeoutMs = 15000;
    // Another bound (tests). Thread: any.
    void setNoDataTimeout(int ms) { m_noDataTimeoutMs = ms; }

    // Ends every read now and for good (E_ABORT): teardown. Wakes the
    // pin's WaitForNext too. Thread: any; does not block.
    void abort();
    bool isAborted() const { return m_aborted.load(); }
    // The announced size (-1 while unknown) and the bytes received so far.
    void progress(LONGLONG *size, LONGLONG *received) const;

protected:
    // StreamInterface: called by the application's stream, on the reading
    // thread (inside needData/seekStream) or any other.
    void writeData(const QByteArray &data) override;
    void endOfData() override;
    void setStreamSize(qint64 size) override;
    void setStreamSeekable(bool seekable) override;

private:
    QByteArray m_buffer;   // guarded by m_lock
    bool m_seekable;       // guarded by m_lock
    qint64 m_position;     // guarded by m_lock: stream offset after the buffer's last byte
    qint64 m_size;         // guarded by m_lock: -1 while unknown
    // guarded by m_lock: since when reads have wanted data and none came
    // (m_starving), and whether the reader gave up on the stream.
    bool m_starving = false;
    std::chrono::steady_clock::time_point m_starvingSince;
    bool m_gaveUp = false;
    // guarded by m_lock: the stream said endOfData and has not been seeked
    // since; reads that find nothing are then the end, not a stall.
    bool m_ended = false;
    std::atomic<bool> m_aborted{false};
    std::atomic<int> m_noDataTimeoutMs{kNoDataTimeoutMs};
    std::mutex m_readMutex;
    bool m_connected;      // immutable after construction
};

} // namespace DS9
} // namespace Kelvox

#endif
