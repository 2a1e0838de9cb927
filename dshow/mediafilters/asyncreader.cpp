// The asynchronous file source (CLSID_AsyncReader): IFileSourceFilter and
// one output pin of MEDIATYPE_Stream whose IAsyncReader reads the file.
//
// Load opens the file and probes it with the engine, so RenderFile of a
// missing file, of a file that is not media and of a format without a
// decoder fails in Load with an HRESULT that says which. The probed
// Demuxer goes on to the demultiplexer that connects to the pin
// (IKxdsPreparedMedia), so the file is probed once.
//
// Reads are positional (pread), so SyncRead may be called from several
// threads at once; queued requests (Request/WaitForNext) are served in
// WaitForNext on the caller's thread.
#include <windows.h>
#include <dshow.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <QtCore/QFileInfo>
#include <QtCore/QUrl>

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../com/classtable.h"
#include "../filters/allocator.h"
#include "../graph/filterregistry.h"
#include "demuxfilter.h"
#include "mediafilters.h"

namespace kxds {

namespace {

const FilterDescription kFileSource = {
    u"File Source (Async.)",
    CLSID_AsyncReader,
    MERIT_UNLIKELY,
    false,
    {{u"Output", PINDIR_OUTPUT, {{MEDIATYPE_Stream, GUID_NULL}}}},
};

QString localPath(const std::u16string &name)
{
    QString s = QString::fromUtf16(name.data(), qsizetype(name.size()));
    if (s.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QUrl(s).toLocalFile();
    return s;
}

// Goes by the extension alone, not the contents; GUID_NULL for one it doesn't list, such as mp3.
// Load uses it where the caller names no type.
GUID subtypeForName(const QString &path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("wav"))
        return MEDIASUBTYPE_WAVE;
    if (ext == QLatin1String("avi"))
        return MEDIASUBTYPE_Avi;
    if (ext == QLatin1String("mpg") || ext == QLatin1String("mpeg"))
        return MEDIASUBTYPE_MPEG1System;
    if (ext == QLatin1String("mov"))
        return MEDIASUBTYPE_QTMovie;
    if (ext == QLatin1String("aif") || ext == QLatin1String("aiff"))
        return MEDIASUBTYPE_AIFF;
    if (ext == QLatin1String("au") || ext == QLatin1String("snd"))
        return MEDIASUBTYPE_AU;
    return GUID_NULL;
}

class FileSource;

class FileOutputPin final : public BasePin, public IAsyncReader
{
public:
    FileOutputPin(FileSource *filter);

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    // The IAsyncReader side has IUnknown methods of its own; sending them to BasePin gives both
    // sides one reference count.
    STDMETHODIMP_(ULONG) AddRef() override { return BasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return BasePin::Release(); }

    STDMETHODIMP RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *props,
                                  IMemAllocator **actual) override;
    STDMETHODIMP Request(IMediaSample *sample, DWORD_PTR user) override;
    STDMETHODIMP WaitForNext(DWORD msTimeout, IMediaSample **sample, DWORD_PTR *user) override;
    STDMETHODIMP SyncReadAligned(IMediaSample *sample) override;
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE *buffer) override;
    STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

private:
    HRESULT readSample(IMediaSample *sample);
    FileSource *source() const;

    struct Pending {
        IMediaSample *sample; // owned reference
        DWORD_PTR user;
    };
    // Covers the queue and the flag only; it isn't held during a read, so a slow read doesn't
    // block Request or BeginFlush.
    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::deque<Pending> m_queue; // guarded by m_queueLock
    bool m_flushing = false;     // guarded by m_queueLock
};

// Three locks keep a slow Load from blocking the rest: m_opLock is held for the whole call, m_lock
// just while the loaded state is checked or published, and m_abortLock while the running probe is
// registered, stopped or withdrawn. A failed Load leaves m_fd at -1, so another may follow; once
// set, m_fd stays until the destructor closes it.
class FileSource final : public BaseFilter, public IFileSourceFilter, public IAMOpenProgress, public IKxdsPreparedMedia
{
public:
    FileSource()
        : BaseFilter(kFileSource)
    {
        m_pin = new FileOutputPin(this);
        addPin(m_pin);
    }
    ~FileSource() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return BaseFilter::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return BaseFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return BaseFilter::Release(); }

    // The cast to the exact interface matters: with several bases each has its own address inside
    // the object, which a void pointer can't adjust later. Null means that none of these
    // interfaces was asked for.
    void *queryInterface(REFIID riid) override
    {
        if (riid == IID_IFileSourceFilter)
            return static_cast<IFileSourceFilter *>(this);
        if (riid == IID_IAMOpenProgress)
            return static_cast<IAMOpenProgress *>(this);
        if (riid == IID_IKxdsPreparedMedia)
            return static_cast<IKxdsPreparedMedia *>(this);
        return nullptr;
    }

    // IFileSourceFilter
    STDMETHODIMP Load(LPCOLESTR fileName, const AM_MEDIA_TYPE *mt) override
    {
        if (!fileName)
            return E_POINTER;
        std::lock_guard<std::mutex> op(m_opLock);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_fd >= 0)
                return E_UNEXPECTED; // loaded once, as on the platform
        }
        std::u16string name(fileName);
        const QString path = localPath(name);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // Saved first, because logging may overwrite errno.
            const int e = errno;
            qCInfo(lcMediaFilters) << "cannot open" << path << e;
            return e == EACCES || e == EPERM ? HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)
                                             : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        struct stat st;
        // Opening a directory read-only succeeds, so it has to be turned away here.
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        // Probe: tells a user now what is wrong with the file.
        auto reader = std::make_unique<FileByteReader>();
        MediaError e = reader->open(path);
        auto demuxer = std::make_unique<Demuxer>();
        {
            // From here AbortOperation can reach the demuxer. A request that came before it
            // existed was kept in the flag and is passed on now.
            std::lock_guard<std::mutex> lock(m_abortLock);
            m_probing = demuxer.get();
            if (m_abortRequested)
                demuxer->abort();
        }
        if (e == MediaError::None)
            e = demuxer->open(std::move(reader), path);
        {
            // The pointer must be withdrawn before the demuxer moves on or is destroyed, or a late
            // AbortOperation would call a dead object. Clearing the flag keeps an old request from
            // stopping a later Load.
            std::lock_guard<std::mutex> lock(m_abortLock);
            m_probing = nullptr;
            m_abortRequested = false;
        }
        if (e != MediaError::None) {
            ::close(fd);
            qCInfo(lcMediaFilters) << "cannot play" << path << mediaErrorName(e);
            return hresultFromMediaError(e);
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_fd = fd;
        m_size = st.st_size;
        m_name = name;
        m_type = mt ? MediaType(*mt) : MediaType(MEDIATYPE_Stream, subtypeForName(path));
        if (m_type.get().majortype == GUID_NULL)
            m_type = MediaType(MEDIATYPE_Stream, subtypeForName(path));
        m_prepared = std::move(demuxer);
        m_pin->bumpTypeVersion();
        return S_OK;
    }
    STDMETHODIMP GetCurFile(LPOLESTR *fileName, AM_MEDIA_TYPE *mt) override
    {
        if (!fileName)
            return E_POINTER;
        *fileName = nullptr;
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_fd < 0)
            return E_FAIL;
        HRESULT hr = copyWideString(m_name, fileName);
        if (SUCCEEDED(hr) && mt)
            hr = copyMediaType(mt, m_type.ptr());
        return hr;
    }

    // IAMOpenProgress
    STDMETHODIMP QueryProgress(LONGLONG *total, LONGLONG *current) override
    {
        if (!total || !current)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        *total = *current = m_size;
        return S_OK;
    }
    // Takes m_abortLock alone, so it gets through while Load is busy. Holding it during abort()
    // keeps the demuxer alive, since Load needs the same lock to withdraw it. With no probe
    // running, the request waits for the next Load that reaches its probe.
    STDMETHODIMP AbortOperation() override
    {
        std::lock_guard<std::mutex> lock(m_abortLock);
        if (m_probing)
            m_probing->abort();
        else
            m_abortRequested = true;
        return S_OK;
    }

    // IKxdsPreparedMedia
    std::unique_ptr<Demuxer> takeDemuxer() override
    {
        // The demuxer is handed over once; later calls, or one before Load, get null and the
        // caller must cope.
        std::lock_guard<std::mutex> lock(m_lock);
        return std::move(m_prepared);
    }

    HRESULT getMediaType(BasePin *, int index, AM_MEDIA_TYPE *mt) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // This is a success code, so a caller must compare for it; SUCCEEDED can't tell it from a
        // type delivered.
        if (m_fd < 0 || index > 0)
            return VFW_S_NO_MORE_ITEMS;
        return copyMediaType(mt, m_type.ptr());
    }
    HRESULT checkMediaType(BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_fd < 0)
            return VFW_E_NOT_CONNECTED;
        // Any subtype passes. S_FALSE is the refusal here, and SUCCEEDED accepts it, so test for
        // S_OK.
        return mt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
    }

    // The descriptor stays usable after the lock is dropped, because it is set once and closed
    // only in the destructor.
    int fd() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_fd;
    }
    LONGLONG size() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_size;
    }

private:
    FileOutputPin *m_pin; // owned by the filter
    std::mutex m_opLock;  // serialises Load
    // guarded by m_lock:
    int m_fd = -1;
    LONGLONG m_size = 0;
    std::u16string m_name;
    MediaType m_type;
    std::unique_ptr<Demuxer> m_prepared;
    std::mutex m_abortLock;
    Demuxer *m_probing = nullptr; // guarded by m_abortLock
    bool m_abortRequested = false; // guarded by m_abortLock
};

FileOutputPin::FileOutputPin(FileSource *filter)
    : BasePin(filter, u"Output", PINDIR_OUTPUT, 0)
{
}

FileSource *FileOutputPin::source() const
{
    return static_cast<FileSource *>(m_filter);
}

STDMETHODIMP FileOutputPin::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IAsyncReader)
        return handOut(static_cast<IAsyncReader *>(this), ppv);
    // The prepared demuxer belongs to the filter; answering here lets a demultiplexer that knows
    // only this pin get at it.
    if (riid == IID_IKxdsPreparedMedia)
        return source()->QueryInterface(riid, ppv);
    return BasePin::QueryInterface(riid, ppv);
}

STDMETHODIMP FileOutputPin::RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *props,
                                             IMemAllocator **actual)
{
    if (!props || !actual)
        return E_POINTER;
    *actual = nullptr;
    ALLOCATOR_PROPERTIES want = *props;
    if (want.cbAlign < 1)
        want.cbAlign = 1;
    if (want.cBuffers < 1)
        want.cBuffers = 1;
    ALLOCATOR_PROPERTIES got;
    // The caller's allocator is used if it accepts the properties; otherwise a new one is made.
    // Either way *actual carries a reference that the caller releases.
    if (preferred && SUCCEEDED(preferred->SetProperties(&want, &got))) {
        preferred->AddRef();
        *actual = preferred;
        return S_OK;
    }
    Ref<IMemAllocator> allocator;
    HRESULT hr = createMemAllocator(allocator.out());
    if (FAILED(hr))
        return hr;
    hr = allocator->SetProperties(&want, &got);
    if (FAILED(hr))
        return hr;
    *actual = allocator.detach();
    return S_OK;
}

// Sample times carry byte offsets, one byte per second of media time. In a 1000-byte file, a
// sample from 900 to 1100 seconds means position 900, length 200; it is cut to 100, gets an actual
// length of 100 and a stop time of 1000 seconds, and the result is S_FALSE.
HRESULT FileOutputPin::readSample(IMediaSample *sample)
{
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr))
        return hr;
    const LONGLONG position = start / kMediaTimePerSecond;
    LONGLONG length = (stop - start) / kMediaTimePerSecond;
    BYTE *buffer = nullptr;
    sample->GetPointer(&buffer);
    if (length < 0 || length > sample->GetSize())
        return E_INVALIDARG;
    // Past the end of the file: the bytes there are, and S_FALSE.
    const LONGLONG size = source()->size();
    const bool shortRead = position + length > size;
    if (shortRead)
        length = std::max<LONGLONG>(0, size - position);
    hr = SyncRead(position, LONG(length), buffer);
    if (FAILED(hr))
        return hr;
    sample->SetActualDataLength(LONG(length));
    REFERENCE_TIME realStop = (position + length) * kMediaTimePerSecond;
    sample->SetTime(&start, &realStop);
    return shortRead ? S_FALSE : hr;
}

// Only queues the sample; its times are checked and its bytes read in WaitForNext, so a bad
// request shows up there.
STDMETHODIMP FileOutputPin::Request(IMediaSample *sample, DWORD_PTR user)
{
    if (!sample)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_flushing)
        return VFW_E_WRONG_STATE;
    sample->AddRef();
    m_queue.push_back({sample, user});
    m_queueChanged.notify_all();
    return S_OK;
}

// Requests come back oldest first, with the queue's reference: the caller releases *sample
// whenever it isn't null, even when the result is a failure. *user tells which request it was.
STDMETHODIMP FileOutputPin::WaitForNext(DWORD msTimeout, IMediaSample **sample, DWORD_PTR *user)
{
    if (!sample || !user)
        return E_POINTER;
    *sample = nullptr;
    *user = 0;
    Pending p;
    bool flushing;
    {
        std::unique_lock<std::mutex> lock(m_queueLock);
        auto ready = [this] { return !m_queue.empty() || m_flushing; };
        // Needs its own branch, as 0xFFFFFFFF milliseconds would otherwise time out after about
        // 49.7 days. A timeout of 0 just polls.
        if (msTimeout == INFINITE)
            m_queueChanged.wait(lock, ready);
        else if (!m_queueChanged.wait_for(lock, std::chrono::milliseconds(msTimeout), ready))
            return VFW_E_TIMEOUT;
        flushing = m_flushing;
        // With the wait over, an empty queue can only mean a flush.
        if (m_queue.empty())
            return VFW_E_WRONG_STATE;
        p = m_queue.front();
        m_queue.pop_front();
    }
    *sample = p.sample;
    *user = p.user;
    // While flushing, requests come back unread.
    return flushing ? VFW_E_WRONG_STATE : readSample(p.sample);
}

STDMETHODIMP FileOutputPin::SyncReadAligned(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    return readSample(sample);
}

STDMETHODIMP FileOutputPin::SyncRead(LONGLONG position, LONG length, BYTE *buffer)
{
    if (!buffer && length > 0)
        return E_POINTER;
    if (position < 0 || length < 0)
        return E_INVALIDARG;
    const int fd = source()->fd();
    if (fd < 0)
        return VFW_E_NOT_CONNECTED;
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped. Asking
    // for 10 bytes with 6 left yields 6, then 0, and S_FALSE; the count itself isn't reported.
    LONG done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer + done, size_t(length - done), off_t(position + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        }
        // End of file; without the break the loop would never end.
        if (n == 0)
            break;
        done += LONG(n);
    }
    return done == length ? S_OK : S_FALSE;
}

STDMETHODIMP FileOutputPin::Length(LONGLONG *total, LONGLONG *available)
{
    if (!total || !available)
        return E_POINTER;
    *total = *available = source()->size();
    return S_OK;
}

STDMETHODIMP FileOutputPin::BeginFlush()
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    // Wakes waiters, who then fetch the queued samples unread. A read already under way isn't
    // stopped.
    m_flushing = true;
    m_queueChanged.notify_all();
    return S_OK;
}

STDMETHODIMP FileOutputPin::EndFlush()
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    // No wake-up is needed, since clearing the flag can't end a wait. Requests not fetched during
    // the flush are still queued and get read as usual.
    m_flushing = false;
    return S_OK;
}

HRESULT createFileSource(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    auto *f = new FileSource;
    // The new object starts with one reference, held here. QueryInterface adds the caller's;
    // Release drops ours, which destroys the filter if the interface isn't supported.
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

} // namespace

} // namespace kxds

KXDS_REGISTER_CLASS(CLSID_AsyncReader, "File Source (Async.)", kxds::createFileSource);
KXDS_REGISTER_SOURCE_FILTER((kxds::SourceRegistration{u"file", CLSID_AsyncReader, u"File Source (Async.)", 0}));
