// StreamReader against application streams written here: what a
// connection delivers, the buffering and seek rules of reads, streams that
// cannot seek, needData on the reading thread while the application writes
// from its own, the end of the data, a failing stream and one that goes
// away while connected, a stream that stops delivering, and the abort at
// teardown.

#include "toolkittest.h"

#include "iodevicereader.h"
#include "streamreader.h"

#include <kelvox/abstractmediastream.h>
#include <kelvox/mediasource.h>

#include <QtCore/QThread>

#include <QtCore/QElapsedTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace ToolkitTest;

namespace
{

// Byte `i` of every test stream: a pattern without short repeats.
char streamByte(qint64 i)
{
    return char((i * 7 + (i >> 8)) & 0xff);
}

QByteArray streamBytes(qint64 from, qint64 n)
{
    QByteArray result(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        result[i] = streamByte(from + i);
    return result;
}

// An application stream of `total` pattern bytes that delivers `chunk`
// bytes per needData, and records what it is asked.
class PatternStream : public Kelvox::AbstractMediaStream
{
public:
    PatternStream(qint64 total, int chunk, bool seekable, bool announceSize)
        : m_total(total), m_chunk(chunk)
    {
        if (announceSize)
            setStreamSize(total);
        setStreamSeekable(seekable);
    }
    ~PatternStream() override { disconnectFromReader(); }

    std::atomic<int> needs{0};
    std::atomic<int> resets{0};
    QList<qint64> seeks;                    // written on the reading thread only
    std::atomic<Qt::HANDLE> needThread{nullptr};
    bool failing = false;

    void deliver(qint64 n)
    {
        n = qMin(n, m_total - m_offset);
        if (n <= 0)
            return;
        writeData(streamBytes(m_offset, n));
        m_offset += n;
    }

protected:
    void reset() override
    {
        ++resets;
        m_offset = 0;
    }
    void needData() override
    {
        ++needs;
        needThread = QThread::currentThreadId();
        if (failing) {
            error(Kelvox::NormalError, QStringLiteral("the network went away"));
            return;
        }
        if (m_chunk == 0)
            return; // delivers from its own thread only
        deliver(m_chunk);
        if (m_offset >= m_total)
            endOfData();
    }
    void seekStream(qint64 offset) override
    {
        seeks.append(offset);
        m_offset = offset;
    }

private:
    const qint64 m_total;
    const int m_chunk;
    qint64 m_offset = 0;
};

// A filter with one StreamReader on `stream`.
struct Reader
{
    explicit Reader(PatternStream *stream) : filter(new IODeviceReader(Kelvox::MediaSource(stream))) {}
    ~Reader() { filter->Release(); }
    StreamReader *pin() const { return filter->reader(); }
    IODeviceReader *filter;
};

} // namespace

class tst_StreamReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connection_data();
    void connection();
    void reads_data();
    void reads();
    void seekDropsTheBuffer();
    void streamThatCannotSeek();
    void seekingCapabilities_data();
    void seekingCapabilities();
    void parserThreadAsksApplicationWrites();
    void applicationWritesFromItsThread();
    void failingStream();
    void streamGoesAway();
    void sourceWithoutStream();
    void givesUpOnAStreamThatStopsDelivering();
    void streamAnsweringWithinTheBoundKeepsPlaying();
    void endOfDataIsNotAStall();
    void abortEndsEveryRead_data();
    void abortEndsEveryRead();

private:
    // Reads at `position` as a parser polls a stream that answers later
    // (every 5 ms), until a read gives something other than a short read
    // of nothing or `limitMs` passed. Returns: the last result.
    static HRESULT pollRead(StreamReader *pin, qint64 position, int limitMs, qint64 *elapsedMs = nullptr);
};

HRESULT tst_StreamReader::pollRead(StreamReader *pin, qint64 position, int limitMs, qint64 *elapsedMs)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray buffer(100, 0);
    HRESULT hr;
    for (;;) {
        LONG got = 0;
        hr = pin->read(position, 100, reinterpret_cast<BYTE *>(buffer.data()), &got);
        if (hr != S_FALSE || got > 0 || clock.elapsed() > limitMs)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (elapsedMs)
        *elapsedMs = clock.elapsed();
    return hr;
}

void tst_StreamReader::connection_data()
{
    QTest::addColumn<bool>("announce");
    QTest::addColumn<LONGLONG>("length");
    QTest::newRow("size announced") << true << LONGLONG(1000);
    // A stream that never announced its size reads without the size check.
    QTest::newRow("size never announced") << false << LONGLONG(-1);
}

void tst_StreamReader::connection()
{
    QFETCH(bool, announce);
    QFETCH(LONGLONG, length);
    PatternStream stream(1000, 300, true, announce);
    Reader reader(&stream);
    QVERIFY(reader.pin()->isConnected());
    QCOMPARE(stream.resets.load(), 1);
    LONGLONG total = 0, available = 0;
    QCOMPARE(reader.pin()->Length(&total, &available), S_OK);
    QCOMPARE(total, length);
    QCOMPARE(available, length);
    QCOMPARE(reader.pin()->Length(nullptr, &available), S_OK);

    // The offered types, in order: any stream, then AVI and WAVE.
    const QVector<AM_MEDIA_TYPE> types = reader.pin()->mediaTypes();
    QCOMPARE(types.size(), 3);
    QVERIFY(types[0].majortype == MEDIATYPE_Stream && types[0].subtype == GUID_NULL);
    QVERIFY(types[1].subtype == MEDIASUBTYPE_Avi);
    QVERIFY(types[2].subtype == MEDIASUBTYPE_WAVE);
    for (const AM_MEDIA_TYPE &t : types)
        QVERIFY(t.bFixedSizeSamples && t.lSampleSize == 1 && t.formattype == GUID_NULL && !t.pbFormat);
}

void tst_StreamReader::reads_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("announce");
    QTest::addColumn<LONGLONG>("position");
    QTest::addColumn<LONG>("length");
    QTest::addColumn<HRESULT>("result");
    QTest::addColumn<LONG>("actual");
    QTest::addColumn<int>("needs");

    // Asks while each request yields data; the rest stays buffered.
    QTest::newRow("4096 from chunks of 1000") << qint64(10000) << 1000 << true << LONGLONG(0) << LONG(4096)
                                              << S_OK << LONG(4096) << 5;
    QTest::newRow("past the end of a known size") << qint64(1000) << 1000 << true << LONGLONG(950) << LONG(100)
                                                  << E_FAIL << LONG(-1) << 0;
    QTest::newRow("up to the end of a known size") << qint64(1000) << 1000 << true << LONGLONG(950) << LONG(50)
                                                   << S_OK << LONG(50) << 1;
    // Without a size the end is where a request yields nothing.
    QTest::newRow("short at the end, size unknown") << qint64(3000) << 1000 << false << LONGLONG(0) << LONG(4096)
                                                    << S_FALSE << LONG(3000) << 4;
    QTest::newRow("nothing to read") << qint64(0) << 1000 << false << LONGLONG(0) << LONG(0) << S_OK << LONG(0) << 0;
}

void tst_StreamReader::reads()
{
    QFETCH(qint64, total);
    QFETCH(int, chunk);
    QFETCH(bool, announce);
    QFETCH(LONGLONG, position);
    QFETCH(LONG, length);
    QFETCH(HRESULT, result);
    QFETCH(LONG, actual);
    QFETCH(int, needs);

    PatternStream stream(total, chunk, true, announce);
    Reader reader(&stream);
    QByteArray buffer(qMax<LONG>(length, 1), '\xee');
    LONG got = -1;
    QCOMPARE(reader.pin()->read(position, length, reinterpret_cast<BYTE *>(buffer.data()), &got), result);
    QCOMPARE(got, actual);
    QCOMPARE(stream.needs.load(), needs);
    if (actual > 0)
        QCOMPARE(buffer.left(actual), streamBytes(position, actual));
}

void tst_StreamReader::seekDropsTheBuffer()
{
    PatternStream stream(10000, 1000, true, true);
    Reader reader(&stream);
    QByteArray buffer(4096, 0);
    BYTE *data = reinterpret_cast<BYTE *>(buffer.data());
    LONG got = 0;

    QCOMPARE(reader.pin()->read(0, 4096, data, &got), S_OK);
    // The 904 bytes left over serve the next read without asking or seeking.
    QCOMPARE(reader.pin()->read(4096, 904, data, &got), S_OK);
    QCOMPARE(stream.needs.load(), 5);
    QVERIFY(stream.seeks.isEmpty());
    QCOMPARE(buffer.left(904), streamBytes(4096, 904));

    // 5000..6000 is buffered now; a read elsewhere seeks and drops it, so
    // the bytes after the seek are the stream's at the new offset.
    QCOMPARE(reader.pin()->read(5000, 100, data, &got), S_OK);
    QCOMPARE(reader.pin()->read(200, 100, data, &got), S_OK);
    QCOMPARE(stream.seeks, (QList<qint64>{200}));
    QCOMPARE(buffer.left(100), streamBytes(200, 100));
    QCOMPARE(reader.pin()->read(300, 900, data, &got), S_OK);
    QCOMPARE(buffer.left(900), streamBytes(300, 900));
    QCOMPARE(stream.seeks.size(), 1);

    // Reads through the sample path land in the sample (times are bytes
    // times 10^7).
    SamplePool pool(1024, 1);
    QVERIFY(pool.isValid());
    ComPointer<IMediaSample> sample = pool.sample(QByteArray());
    REFERENCE_TIME start = 10000000LL * 512, stop = 10000000LL * 1024;
    sample->SetTime(&start, &stop);
    QCOMPARE(reader.pin()->SyncReadAligned(sample.data()), S_OK);
    QCOMPARE(sampleBytes(sample), streamBytes(512, 512));
}

void tst_StreamReader::streamThatCannotSeek()
{
    PatternStream stream(5000, 1000, false, true);
    Reader reader(&stream);
    QByteArray buffer(2000, 0);
    BYTE *data = reinterpret_cast<BYTE *>(buffer.data());
    LONG got = 0;
    QCOMPARE(reader.pin()->read(0, 1500, data, &got), S_OK);
    QCOMPARE(reader.pin()->read(1500, 2000, data, &got), S_OK);
    QCOMPARE(buffer, streamBytes(1500, 2000));

    // Back or forward, away from the buffered data: nothing read, no seek.
    for (LONGLONG position : {LONGLONG(0), LONGLONG(4000)}) {
        got = 1234;
        QCOMPARE(reader.pin()->read(position, 100, data, &got), S_FALSE);
        QCOMPARE(got, LONG(1234));
    }
    QVERIFY(stream.seeks.isEmpty());
    // The sequence goes on where it was.
    QCOMPARE(reader.pin()->read(3500, 1500, data, &got), S_OK);
    QCOMPARE(buffer.left(1500), streamBytes(3500, 1500));
}

void tst_StreamReader::seekingCapabilities_data()
{
    QTest::addColumn<bool>("seekable");
    QTest::newRow("seekable") << true;
    QTest::newRow("sequential") << false;
}

// The pin's IMediaSeeking tells a parser whether the stream can go back.
void tst_StreamReader::seekingCapabilities()
{
    QFETCH(bool, seekable);
    PatternStream stream(5000, 1000, seekable, true);
    Reader reader(&stream);
    IMediaSeeking *seeking = nullptr;
    QCOMPARE(reader.pin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(&seeking)), S_OK);
    const DWORD seekBits = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards;
    DWORD caps = 0xffffffff;
    QCOMPARE(seeking->GetCapabilities(&caps), S_OK);
    QCOMPARE(caps, seekable ? seekBits : DWORD(0));
    caps = AM_SEEKING_CanSeekAbsolute;
    QCOMPARE(seeking->CheckCapabilities(&caps), seekable ? S_OK : E_FAIL);
    QCOMPARE(caps, seekable ? DWORD(AM_SEEKING_CanSeekAbsolute) : DWORD(0));
    caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
    QCOMPARE(seeking->CheckCapabilities(&caps), seekable ? S_FALSE : E_FAIL);
    // One object: the seeking interface leads back to the pin.
    IPin *pin = nullptr;
    QCOMPARE(seeking->QueryInterface(IID_IPin, reinterpret_cast<void **>(&pin)), S_OK);
    QCOMPARE(pin, static_cast<IPin *>(reader.pin()));
    pin->Release();
    seeking->Release();
}

// A parser's thread pulls through Request/WaitForNext; the application's
// needData runs on that thread (and writes from there), while another
// thread asks for the length. Under ThreadSanitizer this checks the locking.
void tst_StreamReader::parserThreadAsksApplicationWrites()
{
    const qint64 total = 64 * 1024;
    PatternStream stream(total, 512, false, true);
    Reader reader(&stream);
    SamplePool pool(1024, 4);
    QVERIFY(pool.isValid());

    std::atomic<bool> done{false};
    std::atomic<Qt::HANDLE> parserThread{nullptr};
    QByteArray received;
    HRESULT failure = S_OK;
    std::thread parser([&] {
        parserThread = QThread::currentThreadId();
        for (qint64 at = 0; at < total && failure == S_OK; at += 1024) {
            ComPointer<IMediaSample> sample = pool.sample(QByteArray());
            REFERENCE_TIME start = at * 10000000LL, stop = (at + 1024) * 10000000LL;
            sample->SetTime(&start, &stop);
            HRESULT hr = reader.pin()->Request(sample.data(), DWORD_PTR(at));
            IMediaSample *filled = nullptr;
            DWORD_PTR cookie = 0;
            if (SUCCEEDED(hr))
                hr = reader.pin()->WaitForNext(5000, &filled, &cookie);
            if (hr != S_OK || filled != sample.data() || cookie != DWORD_PTR(at))
                failure = FAILED(hr) ? hr : E_UNEXPECTED;
            else
                received += sampleBytes(sample);
        }
        done = true;
    });
    // The application's own thread keeps asking for the size meanwhile
    // (reads under the pin's lock, as the graph's threads do).
    while (!done) {
        LONGLONG length = 0;
        reader.pin()->Length(&length, nullptr);
        QCOMPARE(length, LONGLONG(total));
    }
    parser.join();
    QCOMPARE(failure, S_OK);
    QCOMPARE(stream.needThread.load(), parserThread.load());
    QCOMPARE(received, streamBytes(0, total));
}

// The application delivers on its own thread, whenever it likes, while a
// parser keeps reading at the end of what it got: each read returns what
// has arrived by then, and nothing is lost or doubled.
void tst_StreamReader::applicationWritesFromItsThread()
{
    const qint64 total = 64 * 1024;
    PatternStream stream(total, 0, false, false);
    Reader reader(&stream);
    std::thread application([&] {
        for (qint64 at = 0; at < total; at += 700) {
            stream.deliver(700);
            std::this_thread::yield();
        }
    });
    QByteArray received;
    QByteArray buffer(1000, 0);
    while (received.size() < total) {
        LONG got = 0;
        const HRESULT hr = reader.pin()->read(received.size(), 1000, reinterpret_cast<BYTE *>(buffer.data()), &got);
        QVERIFY(hr == S_OK || hr == S_FALSE);
        received += buffer.left(got);
        if (got == 0)
            std::this_thread::yield();
    }
    application.join();
    QCOMPARE(received, streamBytes(0, total));
}

void tst_StreamReader::failingStream()
{
    PatternStream stream(1000, 100, true, false);
    stream.failing = true;
    Reader reader(&stream);
    QByteArray buffer(100, 0);
    LONG got = -1;
    // Delivers nothing: a short read of nothing, after one request.
    QCOMPARE(reader.pin()->read(0, 100, reinterpret_cast<BYTE *>(buffer.data()), &got), S_FALSE);
    QCOMPARE(got, LONG(0));
    QCOMPARE(stream.needs.load(), 1);
    // A stream that reported an error is not asked again: the parser does
    // not wait for data that will not come.
    QCOMPARE(reader.pin()->read(0, 100, reinterpret_cast<BYTE *>(buffer.data()), &got), E_FAIL);
    QCOMPARE(got, LONG(0));
    QCOMPARE(reader.pin()->read(500, 100, reinterpret_cast<BYTE *>(buffer.data()), &got), E_FAIL);
    QCOMPARE(stream.needs.load(), 1);
}

void tst_StreamReader::streamGoesAway()
{
    auto *stream = new PatternStream(1000, 100, true, true);
    Reader reader(stream);
    QByteArray buffer(100, 0);
    BYTE *data = reinterpret_cast<BYTE *>(buffer.data());
    LONG got = 0;
    QCOMPARE(reader.pin()->read(0, 50, data, &got), S_OK);
    delete stream;
    // What was buffered is still there; then the stream is at its end and
    // cannot seek any more.
    QCOMPARE(reader.pin()->read(50, 100, data, &got), S_FALSE);
    QCOMPARE(got, LONG(50));
    QCOMPARE(buffer.left(50), streamBytes(50, 50));
    QCOMPARE(reader.pin()->read(0, 10, data, &got), S_FALSE);
}

void tst_StreamReader::sourceWithoutStream()
{
    for (const Kelvox::MediaSource &source :
         {Kelvox::MediaSource(), Kelvox::MediaSource(static_cast<Kelvox::AbstractMediaStream *>(nullptr))}) {
        auto *filter = new IODeviceReader(source);
        QVERIFY(!filter->reader()->isConnected());
        LONGLONG total = -2;
        QCOMPARE(filter->reader()->Length(&total, nullptr), S_OK);
        QCOMPARE(total, LONGLONG(0));
        BYTE byte = 0;
        QCOMPARE(filter->reader()->SyncRead(0, 1, &byte), E_FAIL);
        QCOMPARE(filter->Release(), ULONG(0));
    }
}

// A stream that announced 1000 bytes, delivered 300 and then nothing: the
// parser polls; after the bound every read that needs more fails, and the
// stream is not asked any more.
void tst_StreamReader::givesUpOnAStreamThatStopsDelivering()
{
    PatternStream stream(1000, 0, true, true);
    Reader reader(&stream);
    reader.pin()->setNoDataTimeout(300);
    stream.deliver(300);
    QByteArray buffer(300, 0);
    LONG got = 0;
    QCOMPARE(reader.pin()->read(0, 300, reinterpret_cast<BYTE *>(buffer.data()), &got), S_OK);

    qint64 waited = 0;
    QCOMPARE(pollRead(reader.pin(), 300, 10000, &waited), E_FAIL);
    QVERIFY2(waited >= 300, qPrintable(QString::number(waited)));
    const int needs = stream.needs.load();
    QCOMPARE(pollRead(reader.pin(), 300, 0), E_FAIL);
    // A seekable stream is not seeked into asking again either.
    QCOMPARE(pollRead(reader.pin(), 0, 0), E_FAIL);
    QCOMPARE(stream.needs.load(), needs);
    QVERIFY(stream.seeks.isEmpty());
}

// The application answers from its own thread with pauses shorter than
// the bound, for longer than the bound in all: the reader keeps waiting
// for it, and every byte arrives.
void tst_StreamReader::streamAnsweringWithinTheBoundKeepsPlaying()
{
    const qint64 total = 2000;
    PatternStream stream(total, 0, false, true);
    Reader reader(&stream);
    reader.pin()->setNoDataTimeout(300);
    std::atomic<bool> stop{false};
    std::thread application([&] {
        for (qint64 at = 0; at < total && !stop; at += 100) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            stream.deliver(100);
        }
    });
    QByteArray received;
    QByteArray buffer(100, 0);
    HRESULT hr = S_OK;
    while (received.size() < total) {
        LONG got = 0;
        hr = reader.pin()->read(received.size(), 100, reinterpret_cast<BYTE *>(buffer.data()), &got);
        if (FAILED(hr))
            break;
        received += buffer.left(got);
        if (got == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    application.join();
    QCOMPARE(hr, S_OK);
    QCOMPARE(received, streamBytes(0, total));
}

// A stream of unknown size that said endOfData has ended: reads at its
// end are short reads of nothing however long the parser asks.
void tst_StreamReader::endOfDataIsNotAStall()
{
    PatternStream stream(200, 100, false, false);
    Reader reader(&stream);
    reader.pin()->setNoDataTimeout(100);
    QByteArray buffer(200, 0);
    LONG got = 0;
    QCOMPARE(reader.pin()->read(0, 200, reinterpret_cast<BYTE *>(buffer.data()), &got), S_OK);
    QCOMPARE(pollRead(reader.pin(), 200, 400), S_FALSE);
}

void tst_StreamReader::abortEndsEveryRead_data()
{
    QTest::addColumn<bool>("throughTheFilter"); // IAMOpenProgress::AbortOperation, as the graph calls it
    QTest::newRow("StreamReader::abort") << false;
    QTest::newRow("IAMOpenProgress::AbortOperation") << true;
}

// A parser thread polls a stream that never answers (as the runtime's
// demultiplexer does while it probes); the abort at teardown ends its read
// at once, and every later one.
void tst_StreamReader::abortEndsEveryRead()
{
    QFETCH(bool, throughTheFilter);
    PatternStream stream(1000, 0, true, true);
    Reader reader(&stream);
    std::atomic<bool> started{false};
    HRESULT result = S_OK;
    std::thread parser([&] {
        started = true;
        result = pollRead(reader.pin(), 0, 30000);
    });
    QTRY_VERIFY(started.load() && stream.needs.load() > 0);
    if (throughTheFilter) {
        IAMOpenProgress *progress = nullptr;
        QCOMPARE(reader.filter->QueryInterface(IID_IAMOpenProgress, reinterpret_cast<void **>(&progress)), S_OK);
        QCOMPARE(progress->AbortOperation(), S_OK);
        progress->Release();
    } else {
        reader.pin()->abort();
    }
    parser.join();
    QCOMPARE(result, E_ABORT);
    const int needs = stream.needs.load();
    BYTE byte = 0;
    QCOMPARE(reader.pin()->SyncRead(0, 1, &byte), E_ABORT);
    QCOMPARE(stream.needs.load(), needs);
}

QTEST_GUILESS_MAIN(tst_StreamReader)
#include "tst_streamreader.moc"
