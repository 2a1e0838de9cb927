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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../com/classtable.h"
#include "../filters/base/asyncreaderpin.h"
#include "../graph/filterregistry.h"
#include "demuxfilter.h"
#include "mediafilters.h"

namespace kxds {

namespace {

// The pin entry names the stream major type with a null subtype, since the actual subtype is only
// known after Load; getMediaType then offers the concrete type.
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

// Guesses the stream subtype from the text after the last dot, ignoring case, so "a.b.MPG" gives
// MPEG1System. The result only labels the pin's media type; whether the file plays is decided by
// the probe in Load. An unknown or missing extension gives GUID_NULL.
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

// Holds no file state of its own: descriptor, size and probed media stay in the FileSource, which
// it reaches through m_filter.
class FileOutputPin final : public AsyncReaderPin
{
public:
    explicit FileOutputPin(FileSource *filter);

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;

protected:
    HRESULT readAt(LONGLONG position, LONG length, BYTE *buffer, LONG *done) override;
    LONGLONG streamLength() override;

private:
    FileSource *source() const;
};

// m_fd doubles as the "loaded" flag: it stays -1 until Load has fully succeeded, and is set
// together with size, name, type and demuxer under m_lock. Load takes m_opLock first and m_lock
// inside it; m_abortLock is separate, so an abort never waits for a running Load.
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

    // BaseFilter and the added interfaces each declare these methods, so they are all routed to
    // BaseFilter and share one reference count.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return BaseFilter::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return BaseFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return BaseFilter::Release(); }

    // The casts matter: with several base classes each interface sits at its own address, so a
    // plain `this` would hand out the wrong table of methods.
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
            // m_lock is held only for this check, so the other methods do not block during a slow
            // probe. m_opLock keeps the answer valid until m_fd is set below. A failed Load leaves
            // m_fd at -1, so another may be tried.
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_fd >= 0)
                return E_UNEXPECTED; // loaded once, as on the platform
        }
        std::u16string name(fileName);
        const QString path = localPath(name);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // Saved at once, because the logging below may change errno.
            const int e = errno;
            qCInfo(lcMediaFilters) << "cannot open" << path << e;
            return e == EACCES || e == EPERM ? HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)
                                             : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        // Opening a directory read-only succeeds, so it has to be turned away here.
        struct stat st;
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        // Probe: tells a user now what is wrong with the file.
        auto reader = std::make_unique<FileByteReader>();
        MediaError e = reader->open(path);
        auto demuxer = std::make_unique<Demuxer>();
        {
            // Publishes the demuxer so that AbortOperation on another thread can reach it. A
            // request that came before this point is applied now.
            std::lock_guard<std::mutex> lock(m_abortLock);
            m_probing = demuxer.get();
            if (m_abortRequested)
                demuxer->abort();
        }
        if (e == MediaError::None)
            e = demuxer->open(std::move(reader), path);
        {
            // m_probing must be cleared before the demuxer is destroyed or moved away;
            // AbortOperation uses the pointer only under this lock, so it cannot meet a stale one.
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
        // A caller's type without a major type counts as no type at all, and the guess from the
        // name is used.
        if (m_type.get().majortype == GUID_NULL)
            m_type = MediaType(MEDIATYPE_Stream, subtypeForName(path));
        m_prepared = std::move(demuxer);
        // The pin's offer has just changed from no type to one.
        m_pin->bumpTypeVersion();
        return S_OK;
    }
    // Gives back the name as it was passed to Load, not the converted path. The type is optional;
    // before Load the call fails with a null name.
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
    // Stops the running probe, or leaves a request for the next one to pick up.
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
        std::lock_guard<std::mutex> lock(m_lock);
        return std::move(m_prepared);
    }

    HRESULT getMediaType(BasePin *, int index, AM_MEDIA_TYPE *mt) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_fd < 0 || index > 0)
            return VFW_S_NO_MORE_ITEMS;
        return copyMediaType(mt, m_type.ptr());
    }
    // Accepts a stream type of whatever subtype, so a wrong guess from the extension does not
    // prevent a connection.
    HRESULT checkMediaType(BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_fd < 0)
            return VFW_E_NOT_CONNECTED;
        return mt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
    }

    // The copy stays usable after the lock is released, because the descriptor is set once and
    // closed only in the destructor.
    int fd() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_fd;
    }
    // The size recorded during Load; later growth of the file does not show.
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
    : AsyncReaderPin(filter, u"Output")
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
    // The demultiplexer finds the probed media through the pin it connects to.
    if (riid == IID_IKxdsPreparedMedia)
        return source()->QueryInterface(riid, ppv);
    return AsyncReaderPin::QueryInterface(riid, ppv);
}

// Loops because pread may return less than asked. Reaching the end is not an error: in a 1000-byte
// file, 300 bytes asked at 900 give 100, then 0, so *done is 100 with S_OK. On a read error *done
// is left unset.
HRESULT FileOutputPin::readAt(LONGLONG position, LONG length, BYTE *buffer, LONG *done)
{
    const int fd = source()->fd();
    if (fd < 0)
        return VFW_E_NOT_CONNECTED;
    LONG n = 0;
    while (n < length) {
        const ssize_t r = ::pread(fd, buffer + n, size_t(length - n), off_t(position + n));
        if (r < 0) {
            // A signal interrupted the call before it read anything; the same range is tried
            // again.
            if (errno == EINTR)
                continue;
            return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        }
        if (r == 0)
            break;
        n += LONG(r);
    }
    *done = n;
    return S_OK;
}

LONGLONG FileOutputPin::streamLength()
{
    return source()->size();
}

// QueryInterface takes the caller's reference and Release drops the one from creation, so the
// filter is freed here if the interface is not supported.
HRESULT createFileSource(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    auto *f = new FileSource;
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

} // namespace

} // namespace kxds

KXDS_REGISTER_CLASS(CLSID_AsyncReader, "File Source (Async.)", kxds::createFileSource);
// Ties the "file" scheme, whose prefix localPath handles, to the class registered above.
KXDS_REGISTER_SOURCE_FILTER((kxds::SourceRegistration{u"file", CLSID_AsyncReader, u"File Source (Async.)", 0}));
