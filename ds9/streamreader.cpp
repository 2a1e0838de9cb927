#include "streamreader.h"

#include "logging_p.h"
#include "mediatype.h"

#include <uuids.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>

#include <cstring>

namespace Kelvox
{
namespace DS9
{

static AM_MEDIA_TYPE streamType(const GUID &subtype)
{
    AM_MEDIA_TYPE type = defaultMediaType();
    type.majortype = MEDIATYPE_Stream;
    type.subtype = subtype;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = 1;
    type.formattype = GUID_NULL;
    return type;
}

static QVector<AM_MEDIA_TYPE> streamTypes()
{
    // GUID_NULL first: it matches a parser of any stream subtype.
    return {streamType(GUID_NULL), streamType(MEDIASUBTYPE_Avi), streamType(MEDIASUBTYPE_WAVE)};
}

StreamReader::StreamReader(QBaseFilter *parent, const Kelvox::MediaSource &source)
    : QAsyncReader(parent, streamTypes()),
      m_seekable(false),
      m_position(0),
      m_size(-1),
      m_connected(false)
{
    bool ok = false;
    const int noDataTimeoutMs = qEnvironmentVariableIntValue("KELVOX_STREAM_NO_DATA_TIMEOUT_MS", &ok);
    if (ok && noDataTimeoutMs > 0)
        m_noDataTimeoutMs = noDataTimeoutMs;
    // connectToSource asserts on these; a bad source must not take the
    // application down, so it becomes an empty stream instead.
    if (source.type() != Kelvox::MediaSource::Stream || !source.stream()) {
        qCWarning(lcStreamReader, "Kelvox: the stream reader was given a source without a stream");
        m_size = 0;
        return;
    }
    m_connected = true;
    connectToSource(source);
}

StreamReader::~StreamReader() = default;

STDMETHODIMP StreamReader::QueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_IMediaSeeking) {
        *out = static_cast<IMediaSeeking *>(this);
        AddRef();
        return S_OK;
    }
    return QAsyncReader::QueryInterface(iid, out);
}

STDMETHODIMP_(ULONG) StreamReader::AddRef()
{
    return QAsyncReader::AddRef();
}

STDMETHODIMP_(ULONG) StreamReader::Release()
{
    return QAsyncReader::Release();
}

STDMETHODIMP StreamReader::GetCapabilities(DWORD *capabilities)
{
    if (!capabilities)
        return E_POINTER;
    ReadLocker locker(&m_lock);
    *capabilities = m_seekable ? DWORD(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards
                                       | AM_SEEKING_CanSeekBackwards)
                               : 0;
    return S_OK;
}

STDMETHODIMP StreamReader::CheckCapabilities(DWORD *capabilities)
{
    if (!capabilities)
        return E_POINTER;
    DWORD have = 0;
    GetCapabilities(&have);
    const DWORD wanted = *capabilities;
    *capabilities &= have;
    if (*capabilities == wanted)
        return S_OK;
    return *capabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP StreamReader::Length(LONGLONG *total, LONGLONG *available)
{
    ReadLocker locker(&m_lock);
    // A stream without a size has one once the application has said where
    // its data ends and every byte has been read: the parser then knows
    // the end from a stream that only delivers later.
    const LONGLONG size = m_size == -1 && m_ended && m_buffer.isEmpty() ? m_position : m_size;
    if (total)
        *total = size;
    if (available)
        *available = size;
    return S_OK;
}

void StreamReader::progress(LONGLONG *size, LONGLONG *received) const
{
    ReadLocker locker(&m_lock);
    *size = m_size;
    *received = m_position;
}

void StreamReader::abort()
{
    m_aborted = true;
    abortWaits();
}

HRESULT StreamReader::read(LONGLONG position, LONG length, BYTE *buffer, LONG *actual)
{
    if (position < 0 || length < 0)
        return E_INVALIDARG;
    if (m_aborted)
        return E_ABORT;
    std::lock_guard<std::mutex> readLocker(m_readMutex);
    if (m_aborted)
        return E_ABORT;

    // A stream that failed, went away or was given up on is not asked
    // again; what is buffered can still be read.
    const bool failed = m_connected && streamFailed();
    bool mustSeek = false;
    {
        WriteLocker locker(&m_lock);
        if (m_size != -1 && position + length > m_size)
            return E_FAIL;
        if (m_position - m_buffer.size() != position) {
            if (!m_seekable)
                return S_FALSE;
            if (failed || m_gaveUp)
                return E_FAIL;
            m_position = position;
            m_buffer.clear();
            m_ended = false;
            mustSeek = true;
        }
    }
    // Without m_lock: the application may deliver at once through writeData.
    if (mustSeek)
        seekStream(position);

    qsizetype buffered;
    bool gaveUp;
    {
        ReadLocker locker(&m_lock);
        buffered = m_buffer.size();
        gaveUp = m_gaveUp;
    }
    while (buffered < length && !failed && !gaveUp && !m_aborted) {
        needData();
        ReadLocker locker(&m_lock);
        if (m_buffer.size() == buffered)
            break; // nothing came: the end, or nothing for now
        buffered = m_buffer.size();
    }
    if (m_aborted)
        return E_ABORT;

    LONG n;
    bool giveUpNow = false;
    {
        WriteLocker locker(&m_lock);
        n = LONG(qMin<qsizetype>(m_buffer.size(), length));
        if (n > 0) {
            std::memcpy(buffer, m_buffer.constData(), size_t(n));
            m_buffer.remove(0, n);
        } else if (length > 0 && m_connected && !m_gaveUp && !m_ended) {
            // Data is wanted and none is there. An application that answers
            // later delivers through writeData, which ends the starving; the
            // parser asks again meanwhile.
            const auto now = std::chrono::steady_clock::now();
            if (!m_starving) {
                m_starving = true;
                m_starvingSince = now;
            } else if (now - m_starvingSince >= std::chrono::milliseconds(m_noDataTimeoutMs.load())) {
                m_gaveUp = true;
                giveUpNow = true;
            }
        }
        gaveUp = m_gaveUp;
    }
    if (giveUpNow) {
        // Outside m_lock: the report takes the stream's lock.
        reportStreamFailure(Kelvox::NormalError,
                            QCoreApplication::translate("Kelvox::DS9::StreamReader",
                                                        "The application's stream delivered no data."));
    }
    if (actual)
        *actual = n;
    if (n == 0 && length > 0 && (failed || gaveUp))
        return E_FAIL;
    return n == length ? S_OK : S_FALSE;
}

void StreamReader::writeData(const QByteArray &data)
{
    WriteLocker locker(&m_lock);
    m_buffer.append(data);
    m_position += data.size();
    if (!data.isEmpty())
        m_starving = false;
}

void StreamReader::endOfData()
{
    // The end is found by a needData() that delivers nothing; this only
    // says that such a read is the end and not a stream that stalls.
    WriteLocker locker(&m_lock);
    m_ended = true;
    m_starving = false;
}

void StreamReader::setStreamSize(qint64 size)
{
    // A stream that never announced its size still sends 0 when it
    // connects; taken at its word, every read would fail the size check.
    // An empty stream needs no size to end: its first read yields nothing.
    WriteLocker locker(&m_lock);
    m_size = size > 0 ? size : -1;
}

void StreamReader::setStreamSeekable(bool seekable)
{
    WriteLocker locker(&m_lock);
    m_seekable = seekable;
}

} // namespace DS9
} // namespace Kelvox
