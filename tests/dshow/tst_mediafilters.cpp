// The media filters on FFmpeg through the graph, as an application uses
// them: RenderFile on generated media, playing without a clock to the end,
// seeking, tags, bad input, aborting a slow probe and the MIME-type keys.
#include <windows.h>
#include <dshow.h>
#include <qnetwork.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <evcode.h>
#include <oleauto.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <thread>

#include "testmedia.h"
#include "com/classtable.h"
#include "filters/base/comref.h"
#include "filters/base/renderer.h"
#include "pcmrecorder.h"
#include "graph/filterregistry.h"
#include "mediafilters/mediafilters.h"
#include "ffmpeg/mimetypes.h"

// Both sinks below share this class id through kVideoSink, so Graph::count finds the registered
// sink by it after the graph has created one.
DEFINE_GUID(CLSID_KxVideoSinkFwd, 0x6b787402, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x01, 0x02, 0x03, 0x04, 0x05, 0x07);

#if defined(__SANITIZE_THREAD__)
// FFmpeg is not built with ThreadSanitizer (see docs/design/ffmpeg.md).
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions()
{
    // One suppression a line. A "race:" entry drops reports whose stacks pass through the named
    // library; races in the project's own code are still reported.
    return "race:libavcodec.so\nrace:libavutil.so\n";
}
#endif

using kxds::Ref;

namespace {
// Declared ahead because the registration macros below stand at file scope and name the function
// before VideoSink is defined.
HRESULT createVideoSink(REFIID riid, void **ppv);
}
KXDS_REGISTER_CLASS(CLSID_KxVideoSinkFwd, "Video Sink", createVideoSink);
// The merit keeps the sink out of the ordinary search by merit. It comes into a graph as the
// default renderer for video, registered in the next statement.
KXDS_REGISTER_FILTER((kxds::FilterRegistration{CLSID_KxVideoSinkFwd, u"Video Sink", MERIT_DO_NOT_USE,
                                               {{MEDIATYPE_Video, GUID_NULL}}, {}, true}));
KXDS_REGISTER_DEFAULT_RENDERER(MEDIATYPE_Video, CLSID_KxVideoSinkFwd, -100);

// QTest::addColumn and QFETCH store values in QVariant and need these types declared to the
// meta-type system. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(TestMedia::Kind)
Q_DECLARE_METATYPE(GUID)

namespace {


// Stands in for the video renderer: takes decoded pictures only, and
// counts them.
const kxds::FilterDescription kVideoSink = {
    u"Video Sink", CLSID_KxVideoSinkFwd, MERIT_DO_NOT_USE, true, {{u"In", PINDIR_INPUT, {{MEDIATYPE_Video, GUID_NULL}}}}};

// Process-wide and never reset, because RenderFile creates the sink itself and the test gets no
// pointer to it. A test therefore takes the value before the run and compares the difference.
std::atomic<int> g_framesShown{0};
// The first picture after the last NewSegment: its stream time and the mean
// of its first rows of luma (YV12 and YUY2 start with luma; -1: none yet).
std::atomic<REFERENCE_TIME> g_firstPictureTime{0};
// A negative value also means that the next YV12 picture is to be measured. render() stores the
// time first and this value last.
std::atomic<int> g_firstPictureLuma{-1};

// The graph creates this filter through createVideoSink, so what it sees goes to the file-level
// atomics above, which are shared by all its instances. FormatSink, which a test creates itself,
// keeps its results in members instead.
class VideoSink final : public kxds::RendererFilter
{
public:
    VideoSink()
        : RendererFilter(kVideoSink)
    {
    }
    HRESULT checkMediaType(kxds::BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        // Compressed video gets S_FALSE, which forces the graph to put a decoder in front. Any one
        // of the three uncompressed formats will do.
        return mt->majortype == MEDIATYPE_Video
                       && (mt->subtype == MEDIASUBTYPE_YV12 || mt->subtype == MEDIASUBTYPE_YUY2
                           || mt->subtype == MEDIASUBTYPE_RGB32)
                   ? S_OK
                   : S_FALSE;
    }
    // The sink proposes no type of its own, so the connection uses one that the upstream pin
    // offers and checkMediaType accepts.
    HRESULT getMediaType(kxds::BasePin *, int, AM_MEDIA_TYPE *) override { return VFW_S_NO_MORE_ITEMS; }
    HRESULT newSegment(kxds::InputPin *pin, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        // Arms the measurement again before the base class handles the segment. After a seek, the
        // picture that counts is then the first of the new segment, not one shown before it.
        g_firstPictureLuma = -1;
        return RendererFilter::newSegment(pin, start, stop, rate);
    }

protected:
    HRESULT render(IMediaSample *s) override
    {
        ++g_framesShown;
        // Only YV12 is measured: its luma plane comes first, so the leading width times height
        // bytes are all luma. On a YUY2 or RGB32 connection the value stays -1, although the
        // pictures are still counted.
        if (g_firstPictureLuma.load() < 0 && input()->connectionType().get().subtype == MEDIASUBTYPE_YV12) {
            BYTE *p = nullptr;
            s->GetPointer(&p);
            // Bounded by the bytes the sample holds, so a short sample is not read past its end.
            // An empty one gives luma 0 rather than -1 and still counts as the first picture.
            const LONG n = std::min<LONG>(s->GetActualDataLength(), TestMedia::kVideoWidth * TestMedia::kVideoHeight);
            long long sum = 0;
            for (LONG i = 0; i < n; ++i)
                sum += p[i];
            // The time is relative to the segment start. A picture that was already visible at a
            // seek target can therefore have a negative time.
            REFERENCE_TIME t0 = 0, t1 = 0;
            s->GetTime(&t0, &t1);
            g_firstPictureTime = t0;
            g_firstPictureLuma = n ? int(sum / n) : 0;
        }
        return S_OK;
    }
};

// Takes one uncompressed video format only, as a renderer may, and
// records the pictures' sizes and the brightest luma or green it saw.
class FormatSink final : public kxds::RendererFilter
{
public:
    // Not registered as a class: a test creates it with the wanted subtype and adds it to the
    // graph before RenderFile, which can then connect to it instead of creating the default sink.
    explicit FormatSink(GUID subtype)
        : RendererFilter(kVideoSink)
        , m_subtype(subtype)
    {
    }
    HRESULT checkMediaType(kxds::BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        // An exact match on one subtype. The video decoder has to produce this very format, or the
        // connection fails.
        return mt->majortype == MEDIATYPE_Video && mt->subtype == m_subtype ? S_OK : S_FALSE;
    }
    HRESULT getMediaType(kxds::BasePin *, int, AM_MEDIA_TYPE *) override { return VFW_S_NO_MORE_ITEMS; }
    // Atomic because render() writes these members while samples stream and the test reads them
    // from its own thread.
    std::atomic<int> frames{0};
    std::atomic<long> lastSize{0};
    std::atomic<int> brightest{0};

protected:
    HRESULT render(IMediaSample *s) override
    {
        ++frames;
        lastSize = s->GetActualDataLength();
        BYTE *p = nullptr;
        s->GetPointer(&p);
        // Frame 25 is white: some byte of it is near 255 in every format.
        int m = 0;
        // The step of 7 shares no factor with the 4-byte groups of YUY2 and RGB32. Offsets 0, 7,
        // 14 and 21 fall on bytes 0, 3, 2 and 1 of a group, so the scan cannot stay on chroma or
        // on the unused fourth byte alone.
        for (LONG i = 0; i < s->GetActualDataLength(); i += 7)
            m = std::max<int>(m, p[i]);
        // A load followed by a separate store, not one atomic step. That is enough because
        // render() is the only writer.
        brightest = std::max(brightest.load(), m);
        return S_OK;
    }

private:
    const GUID m_subtype;
};

HRESULT createVideoSink(REFIID riid, void **ppv)
{
    // The new object starts with one reference, held here. QueryInterface adds the caller's, and
    // the Release below drops ours; if the interface is not supported, that Release destroys the
    // object.
    auto *f = new VideoSink;
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}


QString messageOf(HRESULT hr)
{
    // FormatMessageW returns 0 for a code without a text, which gives an empty string; the tests
    // take that as "no message". Inserts are ignored because no arguments are passed for them, and
    // trimmed() removes the line break that system messages end with.
    WCHAR buffer[512] = {};
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(hr), 0, buffer,
                             512, nullptr);
    return QString::fromUtf16(buffer, n).trimmed();
}

std::u16string wide(const QString &s)
{
    // The result is a temporary in calls such as wide(path).c_str(). It lives until the end of the
    // full expression, so the pointer is valid for that call but must not be kept.
    return s.toStdU16String();
}

// An application's byte stream: IAsyncReader over a file that can fail
// after `failAfter` bytes or be slow.
class AppReaderPin;
const kxds::FilterDescription kAppSource = {
    u"App Stream", GUID_NULL, MERIT_DO_NOT_USE, false, {{u"Output", PINDIR_OUTPUT, {{MEDIATYPE_Stream, GUID_NULL}}}}};

// The filter holds the bytes and the failure settings; its single pin, AppReaderPin, does the
// reading and reaches back into these members. The downstream filter pulls the data, so there is
// no streaming thread here.
class AppSource final : public kxds::BaseFilter
{
public:
    // A negative failAfter means that no read fails, and 0 makes a read of even one byte fail.
    // delayMs is slept in every read. The subtype is what the pin advertises; GUID_NULL gives the
    // demultiplexer no hint about the container.
    AppSource(QByteArray data, qint64 failAfter, int delayMs, GUID subtype = GUID_NULL);
    HRESULT getMediaType(kxds::BasePin *, int index, AM_MEDIA_TYPE *mt) override
    {
        // There is exactly one type to offer, at index 0.
        if (index > 0)
            return VFW_S_NO_MORE_ITEMS;
        kxds::MediaType t(MEDIATYPE_Stream, subtype);
        t.detachTo(mt);
        return S_OK;
    }
    HRESULT checkMediaType(kxds::BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        // Only the major type is compared, so a connection may use another subtype than the one
        // offered.
        return mt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
    }
    // Returned without an added reference. The pointer is good while the graph or the test still
    // holds the filter.
    IPin *pin() const { return m_pin; }

    // The settings are const and set in the constructor, so reads from another thread need no
    // lock. Only the read counter changes afterwards, and it is atomic.
    const QByteArray data;
    const qint64 failAfter;
    const int delayMs;
    const GUID subtype;
    std::atomic<int> reads{0};

private:
    IPin *m_pin;
};

// Both bases derive from IUnknown, so the object has two IUnknown parts. The three IUnknown
// methods are overridden here to give both a single identity and a single reference count.
class AppReaderPin final : public kxds::BasePin, public IAsyncReader
{
public:
    explicit AppReaderPin(AppSource *f)
        : BasePin(f, u"Output", PINDIR_OUTPUT, 0)
        , m_source(f)
    {
    }
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        // The cast selects the IAsyncReader part of the object, whose address differs from the
        // IPin part. Any other interface is left to BasePin.
        if (riid == IID_IAsyncReader)
            return kxds::handOut(static_cast<IAsyncReader *>(this), ppv);
        return BasePin::QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return BasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return BasePin::Release(); }
    // This method and the next three refuse, so a downstream filter has only SyncRead and Length
    // to work with. A demultiplexer that insisted on an allocator or on queued requests could not
    // play this source.
    STDMETHODIMP RequestAllocator(IMemAllocator *, ALLOCATOR_PROPERTIES *, IMemAllocator **) override { return E_NOTIMPL; }
    STDMETHODIMP Request(IMediaSample *, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP WaitForNext(DWORD, IMediaSample **, DWORD_PTR *) override { return E_NOTIMPL; }
    STDMETHODIMP SyncReadAligned(IMediaSample *) override { return E_NOTIMPL; }
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE *buffer) override
    {
        // Counted before the delay, so abortInterruptsProbing notices the first read while it is
        // still sleeping.
        ++m_source->reads;
        if (m_source->delayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_source->delayMs));
        // The end of the read decides, not its start. With failAfter 20000, a read of 4096 bytes
        // at 16384 would end at 20480 and fails as a whole, without handing out the bytes before
        // the limit.
        if (m_source->failAfter >= 0 && position + length > m_source->failAfter)
            return E_FAIL;
        const qint64 size = m_source->data.size();
        // Clamps the read to the data. With 10000 bytes, 4096 at position 9000 gives 1000, and a
        // position of 12000 gives -2000, which becomes 0 so that nothing is copied.
        const qint64 n = std::max<qint64>(0, std::min<qint64>(length, size - position));
        if (n > 0)
            std::memcpy(buffer, m_source->data.constData() + position, size_t(n));
        // A short read is S_FALSE, which is still a success code. The count is not returned, so
        // the caller has to work it out from Length.
        return n == length ? S_OK : S_FALSE;
    }
    STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override
    {
        *total = *available = m_source->data.size();
        return S_OK;
    }
    // Reads complete inside SyncRead and nothing is ever queued, so flushing has nothing to
    // cancel.
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

private:
    // A plain pointer without a reference, because the filter owns the pin and a counted pointer
    // back would form a cycle.
    AppSource *m_source;
};

// Defined here rather than in the class because it creates an AppReaderPin, which has to be a
// complete type by then.
AppSource::AppSource(QByteArray d, qint64 fail, int delay, GUID sub)
    : BaseFilter(kAppSource)
    , data(std::move(d))
    , failAfter(fail)
    , delayMs(delay)
    , subtype(sub)
{
    auto *p = new AppReaderPin(this);
    addPin(p);
    m_pin = p;
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Serves one file over HTTP/1.1 on loopback (with byte ranges, which
// FFmpeg uses to probe, unless told otherwise), one connection at a time,
// until destroyed. It can stall at an offset (the connection stays open
// and silent until resume() or destruction) or cut the transfer there.
struct HttpOptions {
    bool ranges = true;
    // Both offsets count from the start of the body, not from the start of the requested range; -1
    // switches them off.
    qint64 stallAt = -1;
    qint64 cutAt = -1;
};

// The constructor opens the listening socket and starts one thread, which runs serve() until the
// destructor stops it. Tests declare the server before the graph, so the graph is destroyed first
// and the server is still there while its source shuts down.
class HttpServer
{
public:
    using Options = HttpOptions;
    // HttpOptions stands outside the class because of this default argument: the default member
    // initialisers of a nested struct cannot be used before the enclosing class is complete.
    explicit HttpServer(QByteArray body, Options options = Options())
        : m_body(std::move(body))
        , m_options(options)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port is left at 0, so the system picks a free one. getsockname() reads it back for
        // port(), which the tests put into the URL.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        ::listen(m_fd, 8);
        // Started last, when the socket is listening and the port is known. A client that connects
        // before the thread reaches accept() simply waits in the backlog.
        m_thread = std::thread([this] { serve(); });
    }
    ~HttpServer()
    {
        {
            // The flag is set under the lock so that a thread about to wait in serve() cannot
            // check it, miss the notification and then sleep for good.
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_resumed.notify_all();
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        // The thread can be in two long waits: the stall, which m_stop and the notification end,
        // and accept(), which fails once the socket is shut down. Without both steps before it,
        // this join could hang.
        m_thread.join();
    }
    int port() const { return m_port; }
    std::atomic<int> requests{0};
    std::atomic<bool> stalled{false};
    void resume()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Clears the stall for good, so connections accepted later are not held up at that
            // offset either.
            m_options.stallAt = -1;
        }
        m_resumed.notify_all();
    }

private:
    static bool sendAll(int c, const char *data, qint64 size)
    {
        // send() may take only part of the data, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
        // would end the test process.
        qint64 sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(c, data + sent, size_t(size - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }
    void serve()
    {
        for (;;) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            // This is also the normal way out: the destructor shuts the socket down and accept()
            // fails.
            if (c < 0)
                return;
            // With only one thread, a client that connects and stays silent would block the
            // others. After two seconds without data recv() fails and the loop below ends.
            timeval tv{2, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            QByteArray request;
            char buf[4096];
            // The header may arrive in several pieces, so reading goes on until the blank line
            // that ends it. A request body is not expected.
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, int(n));
            }
            ++requests;
            qint64 from = 0;
            const int r = m_options.ranges ? int(request.indexOf("Range: bytes=")) : -1;
            // 13 is the length of "Range: bytes=". For "Range: bytes=1000-" the dash is 17
            // characters after r, so mid() takes 17 - 13 = 4 characters, "1000". The end of the
            // range is ignored: the answer runs to the end of the body.
            if (r >= 0)
                from = request.mid(r + 13, request.indexOf('-', r) - r - 13).toLongLong();
            from = std::min<qint64>(from, m_body.size());
            QByteArray head = r >= 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
            head += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
            if (m_options.ranges)
                head += "Accept-Ranges: bytes\r\n";
            // Announces the whole rest of the body even if the transfer will be cut. The client
            // can recognise the cut only because it receives less than this.
            head += "Content-Length: " + QByteArray::number(m_body.size() - from) + "\r\n";
            if (r >= 0)
                head += "Content-Range: bytes " + QByteArray::number(from) + "-" + QByteArray::number(m_body.size() - 1)
                        + "/" + QByteArray::number(m_body.size()) + "\r\n";
            head += "\r\n";
            qint64 end = m_body.size();
            // A request that begins after the cut gets its header and no data. With cutAt 500 and
            // from 800, end becomes 800 and nothing is left to send.
            if (m_options.cutAt >= 0)
                end = std::min(end, std::max(from, m_options.cutAt));
            qint64 stallAt = -1;
            {
                // Copied under the lock because resume() may change it at the same time. The stall
                // applies only if it lies at or after the start of this range, so a request for a
                // later part runs through.
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_options.stallAt >= from)
                    stallAt = std::min(end, m_options.stallAt);
            }
            bool ok = sendAll(c, head.constData(), head.size());
            if (ok && stallAt >= 0) {
                // Sends the part before the stall, then moves from there, so that the common send
                // at the end continues with the next byte.
                ok = sendAll(c, m_body.constData() + from, stallAt - from);
                from = stallAt;
                stalled = true;
                std::unique_lock<std::mutex> lock(m_lock);
                // The condition covers spurious wake-ups and a resume() that came before the wait
                // began: stallAt is then already negative and the wait returns at once.
                m_resumed.wait(lock, [&] { return m_stop || m_options.stallAt < 0; });
                stalled = false;
                // The server is being destroyed: the connection is closed without the rest, and
                // the thread ends so that the destructor can join it.
                if (m_stop) {
                    ::close(c);
                    return;
                }
            }
            if (ok)
                sendAll(c, m_body.constData() + from, end - from);
            ::close(c);
        }
    }

    const QByteArray m_body;
    std::mutex m_lock;
    std::condition_variable m_resumed;
    // ranges and cutAt are read without the lock, since nothing changes them after construction.
    Options m_options; // stallAt guarded by m_lock
    bool m_stop = false; // guarded by m_lock
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
};

// One filter graph for one test. Its destructor also runs when a failed check returns early, so a
// graph still playing is stopped in either case.
struct Graph {
    Ref<IGraphBuilder> builder;
    Graph()
    {
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         reinterpret_cast<void **>(builder.out()));
    }
    ~Graph()
    {
        // Stops the graph while builder still holds it; the member is released only after this
        // body has run.
        if (auto c = builder.query<IMediaControl>(IID_IMediaControl))
            c->Stop();
    }
    std::vector<CLSID> classes() const
    {
        std::vector<CLSID> out;
        Ref<IEnumFilters> e;
        builder->EnumFilters(e.out());
        IBaseFilter *f = nullptr;
        // Next() hands over a reference with each filter, so each is released before f is used
        // again. The end of the list is S_FALSE, which ends the loop.
        while (e && e->Next(1, &f, nullptr) == S_OK) {
            CLSID c;
            f->GetClassID(&c);
            out.push_back(c);
            f->Release();
        }
        return out;
    }
    int count(REFCLSID c) const
    {
        int n = 0;
        for (const CLSID &x : classes())
            n += x == c;
        // The comparison gives 0 or 1, which is added to the count.
        return n;
    }
    // Runs without a clock until EC_COMPLETE; returns the event code that
    // ended the run (0: none within the time-out).
    LONG runToEnd(int timeoutMs = 30000)
    {
        // Without a reference clock the renderers do not wait for a sample's time, so the media
        // runs as fast as it decodes. It has to be set before Run().
        builder.query<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr);
        auto control = builder.query<IMediaControl>(IID_IMediaControl);
        // -1 tells a graph that would not start from a time-out, which returns 0. Neither equals
        // an event code that the tests accept.
        if (FAILED(control->Run()))
            return -1;
        auto events = builder.query<IMediaEventEx>(IID_IMediaEventEx);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            LONG code;
            LONG_PTR p1, p2;
            // Waits in steps of 100 ms so that the time-out is checked even if no event comes.
            // Other events are freed and dropped, so a test that needs them must read the queue
            // before it calls this.
            if (events->GetEvent(&code, &p1, &p2, 100) == S_OK) {
                events->FreeEventParams(code, p1, p2);
                if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT)
                    return code;
            }
        }
        return 0;
    }
    Ref<IBaseFilter> find(REFCLSID c) const
    {
        Ref<IEnumFilters> e;
        builder->EnumFilters(e.out());
        IBaseFilter *f = nullptr;
        while (e && e->Next(1, &f, nullptr) == S_OK) {
            // adopt() takes over the reference from Next(), so the filter is released on the next
            // turn of the loop and passed on when it is the one sought. The first match is
            // returned, or an empty Ref if there is none.
            Ref<IBaseFilter> r = Ref<IBaseFilter>::adopt(f);
            CLSID x;
            f->GetClassID(&x);
            if (x == c)
                return r;
        }
        return {};
    }
};

} // namespace

// Qt Test calls the private slots in turn and runs a test once for each row of its _data function.
// Tests build their own graphs; among the sinks only g_framesShown and the first-picture values
// outlive one.
class tst_MediaFilters : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the tests. If one of the media files is missing, the failure here names it, and
    // Qt Test skips the tests instead of letting them fail one by one.
    void initTestCase()
    {
        for (TestMedia::Kind k : TestMedia::audioKinds() + TestMedia::videoKinds())
            QVERIFY2(!TestMedia::path(k).isEmpty(), TestMedia::name(k));
    }

    // The file source's IAsyncReader as a parser uses it: lengths,
    // synchronous and queued reads, the end of the file, flushing.
    void fileSourceReads()
    {
        const QString path = TestMedia::path(TestMedia::WavS16);
        const QByteArray file = readAll(path);
        Ref<IBaseFilter> source;
        QCOMPARE(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void **>(source.out())),
                 S_OK);
        auto load = source.query<IFileSourceFilter>(IID_IFileSourceFilter);
        // No media type is passed, so the source has to recognise the container itself. The
        // subtype is checked below.
        QCOMPARE(load->Load(wide(path).c_str(), nullptr), S_OK);
        LPOLESTR name = nullptr;
        AM_MEDIA_TYPE mt;
        QCOMPARE(load->GetCurFile(&name, &mt), S_OK);
        QCOMPARE(QString::fromUtf16(name), path);
        QVERIFY(mt.majortype == MEDIATYPE_Stream && mt.subtype == MEDIASUBTYPE_WAVE);
        // The caller owns both results of GetCurFile: the name and the format block inside the
        // media type.
        CoTaskMemFree(name);
        kxds::freeMediaType(mt);

        Ref<IEnumPins> pins;
        QCOMPARE(source->EnumPins(pins.out()), S_OK);
        Ref<IPin> pin;
        QCOMPARE(pins->Next(1, pin.out(), nullptr), S_OK);
        auto reader = pin.query<IAsyncReader>(IID_IAsyncReader);
        QVERIFY(reader);

        LONGLONG total = 0, available = 0;
        QCOMPARE(reader->Length(&total, &available), S_OK);
        QCOMPARE(total, LONGLONG(file.size()));
        QCOMPARE(available, total);
        QByteArray buf(1000, 0);
        QCOMPARE(reader->SyncRead(5000, 1000, reinterpret_cast<BYTE *>(buf.data())), S_OK);
        QCOMPARE(buf, file.mid(5000, 1000));
        // Only 10 of the 1000 bytes exist, so the read is short and returns S_FALSE. Only those 10
        // are compared; the rest of buf may still hold the earlier read.
        QCOMPARE(reader->SyncRead(total - 10, 1000, reinterpret_cast<BYTE *>(buf.data())), S_FALSE);
        QCOMPARE(buf.left(10), file.right(10));

        // Two buffers of 4096 bytes. The alignment of 1 puts no condition on offsets, which the
        // read at total - 100 below depends on.
        ALLOCATOR_PROPERTIES want{2, 4096, 1, 0};
        Ref<IMemAllocator> allocator;
        QCOMPARE(reader->RequestAllocator(nullptr, &want, allocator.out()), S_OK);
        QCOMPARE(allocator->Commit(), S_OK);
        // IAsyncReader takes byte offsets in the sample's times, multiplied by 10,000,000. Offset
        // 8192 with length 4096 becomes 81,920,000,000 to 122,880,000,000. The sample is released
        // here after the call, so a queued request needs a reference of its own.
        auto requestAt = [&](LONGLONG offset, LONG length, DWORD_PTR user) {
            IMediaSample *sample = nullptr;
            allocator->GetBuffer(&sample, nullptr, nullptr, 0);
            REFERENCE_TIME t0 = offset * 10000000, t1 = (offset + length) * 10000000;
            sample->SetTime(&t0, &t1);
            HRESULT hr = reader->Request(sample, user);
            sample->Release();
            return hr;
        };
        QCOMPARE(requestAt(8192, 4096, 7), S_OK);
        IMediaSample *done = nullptr;
        DWORD_PTR user = 0;
        QCOMPARE(reader->WaitForNext(1000, &done, &user), S_OK);
        // The user value comes back unchanged and shows which request was completed.
        QCOMPARE(user, DWORD_PTR(7));
        BYTE *data = nullptr;
        done->GetPointer(&data);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(data), done->GetActualDataLength()), file.mid(8192, 4096));
        // The same sample, read synchronously at the end: a short read.
        REFERENCE_TIME t0 = (total - 100) * 10000000, t1 = (total - 100 + 4096) * 10000000;
        done->SetTime(&t0, &t1);
        // Only 100 of the 4096 requested bytes lie inside the file, so the result is S_FALSE and
        // the actual length is set to 100.
        QCOMPARE(reader->SyncReadAligned(done), S_FALSE);
        QCOMPARE(done->GetActualDataLength(), LONG(100));
        done->Release();

        // Nothing is queued now, so the wait runs out after its 10 ms.
        QCOMPARE(reader->WaitForNext(10, &done, &user), VFW_E_TIMEOUT);
        QCOMPARE(requestAt(0, 4096, 8), S_OK);
        QCOMPARE(reader->BeginFlush(), S_OK);
        // A queued request comes back unread while flushing, then the wait
        // returns at once; new requests are refused.
        QCOMPARE(reader->WaitForNext(INFINITE, &done, &user), VFW_E_WRONG_STATE);
        QCOMPARE(user, DWORD_PTR(8));
        done->Release();
        // The queue is empty by now. Even with an infinite time-out the call returns and sets done
        // to null; without a flush in progress it would block here.
        QCOMPARE(reader->WaitForNext(INFINITE, &done, &user), VFW_E_WRONG_STATE);
        QVERIFY(!done);
        QCOMPARE(requestAt(0, 4096, 9), VFW_E_WRONG_STATE);
        // Ends the refusal. The new request uses the value 10, so a left-over 8 or a wrongly
        // accepted 9 would show in the comparison below.
        QCOMPARE(reader->EndFlush(), S_OK);
        QCOMPARE(requestAt(0, 4096, 10), S_OK);
        QCOMPARE(reader->WaitForNext(1000, &done, &user), S_OK);
        QCOMPARE(user, DWORD_PTR(10));
        done->Release();
        allocator->Decommit();
    }

    void rendersAndPlaysToTheEnd_data()
    {
        QTest::addColumn<TestMedia::Kind>("kind");
        QTest::addColumn<int>("decoders"); // audio + video decoders the chain needs
        QTest::addColumn<int>("streams");
        for (TestMedia::Kind k : TestMedia::audioKinds()) {
            // Uncompressed WAV goes from the demultiplexer straight to the renderer, so these rows
            // expect no decoder. The other audio kinds expect one, and the video kinds two for
            // their two streams.
            const bool pcm = k == TestMedia::WavU8 || k == TestMedia::WavS16 || k == TestMedia::WavS24 || k == TestMedia::WavF32;
            QTest::newRow(TestMedia::name(k)) << k << (pcm ? 0 : 1) << 1;
        }
        for (TestMedia::Kind k : TestMedia::videoKinds())
            QTest::newRow(TestMedia::name(k)) << k << 2 << 2;
    }
    void rendersAndPlaysToTheEnd()
    {
        QFETCH(TestMedia::Kind, kind);
        QFETCH(int, decoders);
        QFETCH(int, streams);
        Graph g;
        const std::u16string path = wide(TestMedia::path(kind));
        HRESULT hr = g.builder->RenderFile(path.c_str(), nullptr);
        // Exactly S_OK: a partial success, in which one stream found no renderer, is also a
        // success code and must not pass.
        QCOMPARE(hr, S_OK);
        QCOMPARE(g.count(CLSID_AsyncReader), 1);
        QCOMPARE(g.count(CLSID_KxdsDemultiplexer), 1);
        QCOMPARE(g.count(CLSID_KxdsAudioDecoder) + g.count(CLSID_KxdsVideoDecoder), decoders);
        QCOMPARE(g.count(CLSID_KxdsSilentAudioRenderer) + g.count(CLSID_KxVideoSinkFwd), streams);
        // The counter runs on across tests, so only the difference over this run is compared.
        const int framesBefore = g_framesShown.load();

        auto seeking = g.builder.query<IMediaSeeking>(IID_IMediaSeeking);
        LONGLONG duration = 0;
        QCOMPARE(seeking->GetDuration(&duration), S_OK);
        // Durations are in units of 100 ns, so a millisecond is 10000 of them. The tolerance of
        // 1,000,000 is 100 ms.
        QVERIFY2(std::llabs(duration - TestMedia::kDurationMs * 10000LL) < 1000000, qPrintable(QString::number(duration)));

        QCOMPARE(g.runToEnd(), LONG(EC_COMPLETE));
        if (streams == 2) // every picture reached the renderer
            QCOMPARE(g_framesShown.load() - framesBefore, TestMedia::kFrames);
    }

    // The first sample after a seek is the sample at the target: exactly
    // for lossless formats; for lossy ones the sweep, past the decoder's
    // settling time, lines up with the signal to the sample (Matroska's
    // millisecond clock allows 48 samples).
    void seeksSampleAccurately_data()
    {
        QTest::addColumn<TestMedia::Kind>("kind");
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<int>("tolerance");
        QTest::newRow("wav-s16") << TestMedia::WavS16 << true << 0;
        QTest::newRow("flac") << TestMedia::Flac << true << 0;
        QTest::newRow("mp3") << TestMedia::Mp3 << false << 0;
        QTest::newRow("vorbis") << TestMedia::OggVorbis << false << 0;
        QTest::newRow("aac") << TestMedia::M4aAac << false << 0;
        QTest::newRow("opus-in-webm") << TestMedia::WebmVp9Opus << false << 48;
    }
    void seeksSampleAccurately()
    {
        QFETCH(TestMedia::Kind, kind);
        QFETCH(bool, lossless);
        QFETCH(int, tolerance);
        Graph g;
        auto *recorder = new PcmRecorder;
        // Added before RenderFile so that the audio goes to the recorder instead of the default
        // renderer. The graph then holds its own reference; the pointer is used below without one
        // and is valid only while g lives.
        QCOMPARE(g.builder->AddFilter(recorder, u"Recorder"), S_OK);
        recorder->Release();
        QCOMPARE(g.builder->RenderFile(wide(TestMedia::path(kind)).c_str(), nullptr), S_OK);
        auto seeking = g.builder.query<IMediaSeeking>(IID_IMediaSeeking);
        const qint64 targetFrame = 52345; // on no packet boundary
        // The division rounds down to just before the frame, and the 1 moves the target into it.
        // At 48000 Hz, frame 52345 starts at 10905208.33, so the target is 10905209 instead of
        // 10905208, which would still belong to frame 52344.
        LONGLONG target = targetFrame * 10000000LL / TestMedia::kSampleRate + 1;
        LONGLONG stop = 0;
        // NoPositioning leaves the stop position alone, so the run goes on to the end of the file.
        QCOMPARE(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning), S_OK);
        QCOMPARE(g.runToEnd(), LONG(EC_COMPLETE));
        const std::vector<int16_t> pcm = recorder->pcm();
        // Sample times count from the seek target, so the first should be about 0. The limit is
        // tolerance + 1 frames: 208 units for the exact formats at 48000 Hz and 10208 for a
        // tolerance of 48.
        QVERIFY2(std::llabs(recorder->firstTime()) <= 10000000LL * (tolerance + 1) / TestMedia::kSampleRate,
                 qPrintable(QString::number(recorder->firstTime())));
        const qint64 expectedFrames = TestMedia::kSampleRate * TestMedia::kDurationMs / 1000 - targetFrame;
        const int length = 4800;
        // The samples are interleaved stereo, so two values make a frame. The lossy comparison
        // reads frames 4800 to 9599 and needs that many recorded.
        QVERIFY(qint64(pcm.size() / 2) >= 2 * length);
        if (lossless) {
            // From the target to the end of the file, give or take one frame for rounding.
            QVERIFY2(std::llabs(qint64(pcm.size() / 2) - expectedFrames) <= 1,
                     qPrintable(QStringLiteral("%1 frames, expected %2").arg(pcm.size() / 2).arg(expectedFrames)));
            for (int i = 0; i < length; ++i) {
                for (int c = 0; c < 2; ++c) {
                    const double got = pcm[size_t(i * 2 + c)] / 32768.0;
                    const double want = TestMedia::sample(c, targetFrame + i);
                    // The limit is one hundredth of full scale, which leaves room for rounding to
                    // 16 bits but not for a shifted signal.
                    QVERIFY2(std::fabs(got - want) < 0.01,
                             qPrintable(QStringLiteral("frame %1 ch %2: %3 vs %4").arg(i).arg(c).arg(got).arg(want)));
                }
            }
            return;
        }
        int bestLag = 0;
        double best = -1;
        // Finds the offset by correlation: the recorded frames 4800 to 9599 are multiplied with
        // the expected signal shifted by each lag, and the largest sum marks the best fit. A
        // positive result means that the recording began that many frames after the target, a
        // negative one before it.
        for (int lag = -1500; lag <= 1500; ++lag) {
            double sum = 0;
            for (int i = length; i < 2 * length; ++i)
                sum += pcm[size_t(i * 2 + 1)] / 32768.0 * TestMedia::sample(1, targetFrame + i + lag);
            if (sum > best) {
                best = sum;
                bestLag = lag;
            }
        }
        QVERIFY2(std::abs(bestLag) <= tolerance, qPrintable(QStringLiteral("off by %1 samples").arg(bestLag)));
    }

    // Seeking while running flushes and continues from the new position;
    // a stop position ends the stream there.
    void seeksWhileRunningAndStopsAtStopPosition()
    {
        Graph g;
        auto *recorder = new PcmRecorder;
        QCOMPARE(g.builder->AddFilter(recorder, u"Recorder"), S_OK);
        recorder->Release();
        QCOMPARE(g.builder->RenderFile(wide(TestMedia::path(TestMedia::Mp4H264Aac)).c_str(), nullptr), S_OK);
        auto control = g.builder.query<IMediaControl>(IID_IMediaControl);
        auto seeking = g.builder.query<IMediaSeeking>(IID_IMediaSeeking);
        QCOMPARE(control->Run(), S_OK); // on the clock: still playing when we seek
        // Lets the graph play for a while, so that the seek meets threads that are running and
        // data that is already queued.
        QTest::qWait(200);
        LONGLONG start = 5000000, stop = 10000000; // 0.5 s .. 1.0 s
        QCOMPARE(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
                 S_OK);
        auto events = g.builder.query<IMediaEventEx>(IID_IMediaEventEx);
        LONG code = 0;
        // Waits on the graph itself instead of reading its event queue. The result code must be
        // the normal end, not an error.
        QCOMPARE(events->WaitForCompletion(10000, &code), S_OK);
        QCOMPARE(code, LONG(EC_COMPLETE));
        const size_t frames = recorder->pcm().size() / 2;
        // Half a second is expected, 24000 frames at 48000 Hz, within 960. The check passes only
        // if the sound recorded before the seek is no longer in the recorder.
        QVERIFY2(std::llabs(qint64(frames) - TestMedia::kSampleRate / 2) < TestMedia::kSampleRate / 50,
                 qPrintable(QString::number(frames)));
    }

    // A video seek lands on the picture visible at the target: the white
    // flash at 1.0 s.
    void seeksVideoToThePicture_data()
    {
        QTest::addColumn<TestMedia::Kind>("kind");
        for (TestMedia::Kind k : TestMedia::videoKinds())
            QTest::newRow(TestMedia::name(k)) << k;
    }
    void seeksVideoToThePicture()
    {
        QFETCH(TestMedia::Kind, kind);
        Graph g;
        QCOMPARE(g.builder->RenderFile(wide(TestMedia::path(kind)).c_str(), nullptr), S_OK);
        auto seeking = g.builder.query<IMediaSeeking>(IID_IMediaSeeking);
        // The target lies 10 ms after the flash begins: with frame 25 at 25 pictures a second that
        // is 10,000,000 + 100,000. The right picture therefore starts before the target, and a
        // filter that dropped everything older would show the next one.
        LONGLONG target = 10000000LL * TestMedia::kFlashFrame / TestMedia::kFrameRate + 100000; // 10 ms in
        QCOMPARE(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
        QCOMPARE(g.runToEnd(), LONG(EC_COMPLETE));
        // The sink measured this picture because the seek's new segment armed it again. If no YV12
        // picture arrived, the value is still -1 and the check fails.
        QVERIFY2(g_firstPictureLuma.load() > 200, qPrintable(QString::number(g_firstPictureLuma.load())));
        // Its time: the flash began 10 ms before the segment start (WebM's
        // start offset moves it by a few ms; a neighbour is 40 ms away).
        QVERIFY2(std::llabs(g_firstPictureTime.load() + 100000) <= 100000,
                 qPrintable(QString::number(g_firstPictureTime.load())));
    }

    // Each output format the video decoder offers reaches a renderer that
    // takes only that one, in whole pictures.
    void decodesToEachVideoFormat_data()
    {
        QTest::addColumn<GUID>("subtype");
        QTest::addColumn<int>("bitsPerPixel");
        // YV12 has 8 bits of luma for each pixel and two chroma planes of a quarter size, which
        // add 2 bits each: 12 in all.
        QTest::newRow("yv12") << MEDIASUBTYPE_YV12 << 12;
        QTest::newRow("yuy2") << MEDIASUBTYPE_YUY2 << 16;
        QTest::newRow("rgb32") << MEDIASUBTYPE_RGB32 << 32;
    }
    void decodesToEachVideoFormat()
    {
        QFETCH(GUID, subtype);
        QFETCH(int, bitsPerPixel);
        Graph g;
        // The test keeps its own reference until it has read the results, and gives it up at the
        // end.
        auto *sink = new FormatSink(subtype);
        QCOMPARE(g.builder->AddFilter(sink, u"Format Sink"), S_OK);
        QCOMPARE(g.builder->RenderFile(wide(TestMedia::path(TestMedia::Mp4H264Aac)).c_str(), nullptr), S_OK);
        QCOMPARE(g.runToEnd(), LONG(EC_COMPLETE));
        QCOMPARE(sink->frames.load(), TestMedia::kFrames);
        // Exactly the picture, without padding at the ends of rows: for YV12, one and a half bytes
        // a pixel.
        QCOMPARE(sink->lastSize.load(), long(TestMedia::kVideoWidth * TestMedia::kVideoHeight * bitsPerPixel / 8));
        // The white frame has to arrive with its brightness, so buffers of the right size but
        // without a picture do not pass.
        QVERIFY2(sink->brightest.load() > 200, qPrintable(QString::number(sink->brightest.load())));
        sink->Release();
    }

    void readsTags_data()
    {
        QTest::addColumn<TestMedia::Kind>("kind");
        for (TestMedia::Kind k : TestMedia::taggedKinds())
            QTest::newRow(TestMedia::name(k)) << k;
    }
    void readsTags()
    {
        QFETCH(TestMedia::Kind, kind);
        Graph g;
        QCOMPARE(g.builder->RenderFile(wide(TestMedia::path(kind)).c_str(), nullptr), S_OK);
        Ref<IBaseFilter> demux = g.find(CLSID_KxdsDemultiplexer);
        QVERIFY(demux);
        auto content = demux.query<IAMMediaContent>(IID_IAMMediaContent);
        QVERIFY(content);
        // One helper for the four getters, called through a pointer to member. Any result but S_OK
        // leaves the string empty, and SysFreeString accepts the null pointer that then remains.
        auto get = [](IAMMediaContent *c, HRESULT (STDMETHODCALLTYPE IAMMediaContent::*fn)(BSTR *)) {
            BSTR b = nullptr;
            QString s;
            if ((c->*fn)(&b) == S_OK && b)
                s = QString::fromUtf16(b);
            SysFreeString(b);
            return s;
        };
        QCOMPARE(get(content.get(), &IAMMediaContent::get_AuthorName), QString::fromUtf8(TestMedia::kTagArtist));
        QCOMPARE(get(content.get(), &IAMMediaContent::get_Title), QString::fromUtf8(TestMedia::kTagTitle));
        QCOMPARE(get(content.get(), &IAMMediaContent::get_Description), QString::fromUtf8(TestMedia::kTagComment));
        QCOMPARE(get(content.get(), &IAMMediaContent::get_Copyright), QString::fromUtf8(TestMedia::kTagCopyright));
        BSTR none = nullptr;
        // A property the file does not carry is reported as not found, not as an empty string.
        QCOMPARE(content->get_LogoURL(&none), VFW_E_NOT_FOUND);
    }

    // Bad files fail with a message that says why, or play what they have.
    void badFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("mayPlay");
        QTest::addColumn<QString>("words"); // expected in the message
        QTest::newRow("missing") << QStringLiteral("/nonexistent/dir/file.mp3") << false << QStringLiteral("does not exist");
        QTest::newRow("zero-length") << TestMedia::path(TestMedia::ZeroLength) << false << QStringLiteral("not a media file");
        QTest::newRow("random") << TestMedia::path(TestMedia::RandomBytes) << false << QStringLiteral("not a media file");
        QTest::newRow("text") << TestMedia::path(TestMedia::TextFile) << false << QStringLiteral("not a media file");
        // A truncated file may be refused or may play what is there. Without expected words, a
        // refusal only needs some message.
        QTest::newRow("truncated-wav") << TestMedia::path(TestMedia::TruncatedWav) << true << QString();
        QTest::newRow("truncated-mp4") << TestMedia::path(TestMedia::TruncatedMp4) << true << QString();
    }
    void badFiles()
    {
        QFETCH(QString, path);
        QFETCH(bool, mayPlay);
        QFETCH(QString, words);
        Graph g;
        HRESULT hr = g.builder->RenderFile(wide(path).c_str(), nullptr);
        if (SUCCEEDED(hr)) {
            QVERIFY2(mayPlay, "rendered a file that is not media");
            const LONG code = g.runToEnd();
            // A file that was accepted must still end by itself; a time-out (0) or a failed start
            // (-1) is a failure.
            QVERIFY2(code == EC_COMPLETE || code == EC_ERRORABORT, qPrintable(QString::number(code)));
            return;
        }
        const QString text = messageOf(hr);
        QVERIFY2(!text.isEmpty(), qPrintable(QString::number(quint32(hr), 16)));
        if (!words.isEmpty())
            QVERIFY2(text.contains(words, Qt::CaseInsensitive), qPrintable(text));
        QVERIFY(g.classes().empty()); // nothing half-built is left
    }

    // A known container whose codec nobody decodes: a WAV file with a
    // format tag no decoder claims.
    void formatWithoutDecoder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("unknown-codec.wav"));
        QByteArray wav = readAll(TestMedia::path(TestMedia::WavS16));
        QVERIFY(wav.size() > 44);
        // The "fmt " chunk's format tag, and a matching block alignment.
        const int fmt = int(wav.indexOf("fmt "));
        QVERIFY(fmt > 0);
        // The chunk name and its size take 4 bytes each, so the format tag is at offset 8. It is
        // little-endian: 0x34 followed by 0x12 makes the tag 0x1234.
        wav[fmt + 8] = char(0x34);
        wav[fmt + 9] = char(0x12);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(wav);
        f.close();
        Graph g;
        HRESULT hr = g.builder->RenderFile(wide(path).c_str(), nullptr);
        // The container is recognised, so the error must be about the decoder and not about the
        // file.
        QCOMPARE(hr, kxds::KXDS_E_NO_DECODER);
        QVERIFY2(messageOf(hr).contains(QStringLiteral("decoder"), Qt::CaseInsensitive), qPrintable(messageOf(hr)));
        QVERIFY(g.classes().empty());
    }

    // A file removed while it plays: what was read plays, and the run ends.
    void fileVanishesWhileRead()
    {
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("vanishing.ogg"));
        QVERIFY(QFile::copy(TestMedia::path(TestMedia::OggVorbis), copy));
        Graph g;
        QCOMPARE(g.builder->RenderFile(wide(copy).c_str(), nullptr), S_OK);
        // Cutting the file to nothing also affects a source that already has it open, while
        // removing it leaves an open file readable. The removal is therefore only the second
        // choice.
        QVERIFY(QFile::resize(copy, 0) || QFile::remove(copy));
        const LONG code = g.runToEnd();
        QVERIFY2(code == EC_COMPLETE || code == EC_ERRORABORT, qPrintable(QString::number(code)));
    }

    // An application stream that fails: the demultiplexer refuses it with
    // a readable reason (while probing) or ends the stream (later).
    void failingApplicationStream_data()
    {
        QTest::addColumn<qint64>("failAfter");
        // With 0 the first read that asks for data fails. With 20000 the start can be read, and it
        // depends on how far probing reads whether Render fails or the stream ends later; the test
        // accepts both.
        QTest::newRow("at once") << qint64(0);
        QTest::newRow("after the header") << qint64(20000);
    }
    void failingApplicationStream()
    {
        QFETCH(qint64, failAfter);
        Graph g;
        auto *app = new AppSource(readAll(TestMedia::path(TestMedia::Mp3)), failAfter, 0);
        QCOMPARE(g.builder->AddFilter(app, u"App"), S_OK);
        app->Release();
        HRESULT hr = g.builder->Render(app->pin());
        if (FAILED(hr)) {
            QVERIFY(!messageOf(hr).isEmpty());
            return;
        }
        const LONG code = g.runToEnd();
        QVERIFY2(code == EC_COMPLETE || code == EC_ERRORABORT, qPrintable(QString::number(code)));
    }

    // An application stream (the plug-in's own readers: a stream, the
    // audio-CD reader's WAVE stream) plays like a file.
    void applicationStreamPlays_data()
    {
        QTest::addColumn<TestMedia::Kind>("kind");
        QTest::addColumn<GUID>("subtype");
        // GUID_NULL leaves the container to be found by probing; the second row announces WAVE, as
        // a source that knows its format does.
        QTest::newRow("webm") << TestMedia::WebmVp9Opus << GUID_NULL;
        QTest::newRow("wave") << TestMedia::WavS16 << MEDIASUBTYPE_WAVE;
    }
    void applicationStreamPlays()
    {
        QFETCH(TestMedia::Kind, kind);
        QFETCH(GUID, subtype);
        Graph g;
        auto *app = new AppSource(readAll(TestMedia::path(kind)), -1, 0, subtype);
        QCOMPARE(g.builder->AddFilter(app, u"App"), S_OK);
        app->Release();
        QCOMPARE(g.builder->Render(app->pin()), S_OK);
        QCOMPARE(g.count(CLSID_KxdsDemultiplexer), 1);
        QCOMPARE(g.runToEnd(), LONG(EC_COMPLETE));
    }

    // Abort ends a Render that is probing a slow stream.
    void abortInterruptsProbing()
    {
        Graph g;
        // Every read takes 100 ms, so reading the whole stream would take long enough for the
        // abort to arrive in the middle.
        auto *app = new AppSource(readAll(TestMedia::path(TestMedia::Mp4H264Aac)), -1, 100);
        QCOMPARE(g.builder->AddFilter(app, u"Slow"), S_OK);
        app->Release();
        // Written by the rendering thread. The initial S_OK cannot pass the check below, which
        // wants E_ABORT.
        std::atomic<HRESULT> result{S_OK};
        std::thread t([&] { result = g.builder->Render(app->pin()); });
        // Waits for the first read, so that Abort meets a Render that has begun. An earlier call
        // could have nothing to interrupt.
        QTRY_VERIFY_WITH_TIMEOUT(app->reads.load() > 0, 10000);
        QCOMPARE(g.builder->Abort(), S_OK);
        // The result is final only after the join, and the graph is not inspected while the other
        // thread is still building it.
        t.join();
        // The probe stopped instead of reading the slow stream to its end,
        // and the render reports the abort as such.
        QVERIFY2(result.load() == E_ABORT, qPrintable(QString::number(quint32(result.load()), 16)));
        QVERIFY(g.count(CLSID_KxdsDemultiplexer) == 0);
    }

    // http on loopback: the network source demultiplexes itself, reports
    // its status and buffering, and plays to the end.
    void playsFromHttp()
    {
        HttpServer server(readAll(TestMedia::path(TestMedia::OggVorbis)));
        Graph g;
        const std::u16string url = wide(QStringLiteral("http://127.0.0.1:%1/sound.ogg").arg(server.port()));
        QCOMPARE(g.builder->RenderFile(url.c_str(), nullptr), S_OK);
        // The network source delivers the separate streams itself, so a demultiplexer in the graph
        // would mean that it was connected as a plain byte stream.
        QCOMPARE(g.count(CLSID_KxdsNetworkSource), 1);
        QCOMPARE(g.count(CLSID_KxdsDemultiplexer), 0);
        QCOMPARE(g.count(CLSID_KxdsAudioDecoder), 1);
        Ref<IBaseFilter> source = g.find(CLSID_KxdsNetworkSource);
        auto status = source.query<IAMNetworkStatus>(IID_IAMNetworkStatus);
        QVERIFY(status);
        LONG progress = 0;
        QCOMPARE(status->get_BufferingProgress(&progress), S_OK);
        // RenderFile has returned, so the buffering around opening must be complete.
        QCOMPARE(progress, LONG(100));
        auto events = g.builder.query<IMediaEventEx>(IID_IMediaEventEx);
        bool buffering = false;
        LONG code;
        LONG_PTR p1, p2;
        // The time-out of 0 empties the queue without waiting. This has to happen before runToEnd,
        // which would drop the buffering events.
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            buffering |= code == EC_BUFFERING_DATA;
            events->FreeEventParams(code, p1, p2);
        }
        QVERIFY(buffering);
        QCOMPARE(g.runToEnd(), LONG(EC_COMPLETE));
        QVERIFY(server.requests.load() >= 1);
    }

    // A server that fails while the media streams: a cut transfer and a
    // server that stops sending end in EC_ERRORABORT with a readable code,
    // never in EC_COMPLETE; while it is silent the graph buffers, and
    // plays on to the end when the data comes back. An MP4 with its index
    // after the samples plays in full from a server without ranges.
    void httpFailsWhileStreaming_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("ranges");
        QTest::addColumn<LONG>("end");
        QTest::addColumn<HRESULT>("error");
        QTest::newRow("cut half way") << QStringLiteral("cut") << false << LONG(EC_ERRORABORT) << kxds::KXDS_E_TRUNCATED;
        QTest::newRow("cut half way, server with ranges")
                << QStringLiteral("cut") << true << LONG(EC_ERRORABORT) << kxds::KXDS_E_TRUNCATED;
        QTest::newRow("stalls, then goes on") << QStringLiteral("resume") << false << LONG(EC_COMPLETE) << S_OK;
        QTest::newRow("stalls for good")
                << QStringLiteral("stall") << false << LONG(EC_ERRORABORT) << kxds::KXDS_E_STALLED;
        QTest::newRow("m4a, index at the end, no ranges") << QStringLiteral("m4a") << false << LONG(EC_COMPLETE) << S_OK;
    }
    void httpFailsWhileStreaming()
    {
        QFETCH(QString, what);
        QFETCH(bool, ranges);
        QFETCH(LONG, end);
        QFETCH(HRESULT, error);
        // Long enough that FFmpeg's look for stream details at the start
        // ends well before the middle.
        QByteArray body = readAll(TestMedia::path(TestMedia::LongTone));
        // Computed in 64 bits, since the rate times the milliseconds is formed before the
        // division.
        int64_t frames = int64_t(TestMedia::kSampleRate) * TestMedia::kLongDurationMs / 1000;
        QTemporaryDir dir;
        if (what == QLatin1String("m4a")) {
            // Longer than every I/O buffer on the way.
            const QString path = dir.filePath(QStringLiteral("tone.m4a"));
            // Without a fast-start option FFmpeg writes the MP4 index after the samples, which is
            // the layout this row is about.
            QProcess ffmpeg;
            ffmpeg.start(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                          QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=440:sample_rate=48000:duration=5"), QStringLiteral("-ac"),
                          QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                          QStringLiteral("256k"), path});
            QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
            body = readAll(path);
            frames = int64_t(TestMedia::kSampleRate) * 5;
        }
        HttpServer::Options options;
        options.ranges = ranges;
        if (what == QLatin1String("cut"))
            options.cutAt = body.size() / 2;
        else if (what == QLatin1String("resume") || what == QLatin1String("stall"))
            options.stallAt = body.size() / 2;
        // Declared before the graph, so it is destroyed after it. In the row that stalls for good,
        // the destructor also ends the waiting connection.
        HttpServer server(body, options);

        Graph g;
        auto *recorder = new PcmRecorder;
        QCOMPARE(g.builder->AddFilter(recorder, u"Recorder"), S_OK);
        recorder->Release();
        const std::u16string url = wide(QStringLiteral("http://127.0.0.1:%1/media").arg(server.port()));
        const HRESULT rendered = g.builder->RenderFile(url.c_str(), nullptr);
        if (ranges && FAILED(rendered)) {
            // With ranges FFmpeg looks at the end of an Ogg file while it
            // opens it, and meets the cut there: the open fails.
            QCOMPARE(end, LONG(EC_ERRORABORT));
            QVERIFY2(!messageOf(rendered).isEmpty(), qPrintable(QString::number(quint32(rendered), 16)));
            return;
        }
        QCOMPARE(rendered, S_OK);
        auto events = g.builder.query<IMediaEventEx>(IID_IMediaEventEx);
        LONG code;
        LONG_PTR p1, p2;
        // What is left in the queue here would otherwise count as buffering during playback and
        // upset the order checked at the end.
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) // the buffering around opening
            events->FreeEventParams(code, p1, p2);

        g.builder.query<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr);
        QCOMPARE(g.builder.query<IMediaControl>(IID_IMediaControl)->Run(), S_OK);
        QStringList seen;
        LONG last = 0;
        HRESULT abortCode = S_OK;
        QElapsedTimer timer;
        timer.start();
        // The read time-out is 20 s.
        while (timer.elapsed() < 40000 && last != EC_COMPLETE && last != EC_ERRORABORT) {
            // A time-out without an event goes back to the loop condition, which checks the
            // overall limit.
            if (events->GetEvent(&code, &p1, &p2, 100) != S_OK)
                continue;
            if (code == EC_BUFFERING_DATA) {
                // For EC_BUFFERING_DATA a non-zero first parameter means that buffering begins,
                // and zero that it ends.
                seen << (p1 ? QStringLiteral("buffering") : QStringLiteral("buffered"));
                // The server goes on only after the graph has reported buffering, so the row
                // cannot pass without the silence having been noticed.
                if (p1 && what == QLatin1String("resume"))
                    server.resume();
            } else if (code == EC_COMPLETE || code == EC_ERRORABORT) {
                seen << QString::number(code);
                last = code;
                // EC_ERRORABORT carries the HRESULT in its first parameter. It is taken before
                // FreeEventParams gets the parameters.
                abortCode = code == EC_ERRORABORT ? HRESULT(p1) : S_OK;
            }
            events->FreeEventParams(code, p1, p2);
        }
        QVERIFY2(last == end, qPrintable(seen.join(u' ')));
        if (end == EC_ERRORABORT) {
            QCOMPARE(abortCode, error);
            QVERIFY(!messageOf(abortCode).isEmpty());
            // Fewer frames than the full length: the error must come from data that is really
            // missing, not after everything had been played.
            QVERIFY2(qint64(recorder->pcm().size() / 2) < frames, qPrintable(QString::number(recorder->pcm().size())));
        } else {
            // Every sample arrived (AAC may decode a codec frame longer).
            const qint64 got = qint64(recorder->pcm().size() / 2);
            // 1024 is the number of samples in one AAC frame, so the last one may go past the
            // nominal end by up to that much.
            QVERIFY2(got >= frames && got <= frames + 1024, qPrintable(QStringLiteral("%1 of %2").arg(got).arg(frames)));
        }
        if (what == QLatin1String("resume") || what == QLatin1String("stall")) {
            // Buffering begins while the server is silent and ends before
            // the end, also an end in error.
            QVERIFY2(seen.size() >= 3 && seen.at(0) == QLatin1String("buffering")
                             && seen.at(1) == QLatin1String("buffered"),
                     qPrintable(seen.join(u' ')));
        } else {
            // A cut connection ends the data at once, so the graph must report the error without
            // first going into buffering.
            QVERIFY2(!seen.contains(QStringLiteral("buffering")), qPrintable(seen.join(u' ')));
        }
    }

    void unreachableUrl()
    {
        Graph g;
        // A loopback port nobody listens on.
        HRESULT hr = g.builder->RenderFile(u"http://127.0.0.1:9/none.mp3", nullptr);
        // The particular reason has to reach the caller, not a general failure to open.
        QCOMPARE(hr, kxds::KXDS_E_CONNECTION_REFUSED);
        QVERIFY2(!messageOf(hr).isEmpty(), qPrintable(QString::number(quint32(hr), 16)));
        QVERIFY(g.classes().empty());
    }

    void mimeTypeKeysEnumerate_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("mplayer2") << QStringLiteral("SOFTWARE\\Microsoft\\Multimedia\\mplayer2\\mime types");
        QTest::newRow("wmplayer") << QStringLiteral("SOFTWARE\\Microsoft\\Multimedia\\wmplayer\\mime types");
    }
    void mimeTypeKeysEnumerate()
    {
        QFETCH(QString, key);
        HKEY hkey = nullptr;
        QCOMPARE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(key.utf16()), 0, KEY_READ, &hkey),
                 LONG(ERROR_SUCCESS));
        QStringList types;
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            // Set again on every turn: the call takes the buffer size in it and overwrites it with
            // the length of the name, so a short name would otherwise leave too little room for
            // the next.
            DWORD len = 256;
            if (RegEnumKeyExW(hkey, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            types << QString::fromUtf16(name, len);
        }
        RegCloseKey(hkey);
        // One key for each playable type, no more and no fewer. The two checks below then look for
        // well-known types by name.
        QCOMPARE(types.size(), kxds::playableMimeTypes().size());
        QVERIFY2(types.contains(QStringLiteral("audio/mpeg")), qPrintable(types.join(u' ')));
        QVERIFY2(types.contains(QStringLiteral("video/mp4")), qPrintable(types.join(u' ')));
    }
};

// Creates a QCoreApplication, so the test runs without a display. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_MediaFilters)
#include "tst_mediafilters.moc"
