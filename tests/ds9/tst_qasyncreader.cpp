// QAsyncReader: the request queue, WaitForNext's time-out and flush rules,
// aligned and synchronous reads, allocator requests, and the locking of
// requests, waits and flushes from several threads (run under
// ThreadSanitizer too). The reader under test serves bytes from memory.

#include "toolkittest.h"

#include "qasyncreader.h"

#include <QtCore/QThread>

#include <thread>

using namespace ToolkitTest;

namespace
{

// Times are 100 ns units, so one byte stands for one second. Byte 512 becomes 5,120,000,000, too
// large for 32 bits, hence the 64-bit type.
const qint64 kUnits = 10000000; // sample time units per byte

// Supplies only the length and the raw bytes; the queue, waits and flushes under test come from
// the base class. Two threads may be in read() at once: the counter is atomic and the data is
// const, so no lock is needed here.
class MemoryReader : public QAsyncReader
{
public:
    MemoryReader(QBaseFilter *parent, const QByteArray &data)
        : QAsyncReader(parent, {mediaType(MEDIATYPE_Stream)}), m_data(data)
    {
    }
    // Either pointer may be null. Both values are equal because all the data is in memory from the
    // start.
    STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override
    {
        if (total)
            *total = m_data.size();
        if (available)
            *available = m_data.size();
        return S_OK;
    }
    HRESULT read(LONGLONG position, LONG length, BYTE *buffer, LONG *actual) override
    {
        reads.fetch_add(1);
        // Clamps the count to what is left: 400 bytes at 8000 of 8192 give 192, and a position
        // beyond the end gives 0. Only the count is bounded, so position must not be negative.
        const LONGLONG n = qBound<LONGLONG>(0, LONGLONG(m_data.size()) - position, LONGLONG(length));
        std::memcpy(buffer, m_data.constData() + position, size_t(n));
        if (actual)
            *actual = LONG(n);
        return n == length ? S_OK : S_FALSE;
    }
    std::atomic<int> reads{0};

private:
    const QByteArray m_data;
};

// 13 is odd, so the 256 values in a block all differ, and the shifted term changes the pattern
// from block to block: byte 0 is 0, byte 256 is 1. A read that is off by 256 bytes therefore shows
// up in a comparison.
QByteArray bytes(int size)
{
    QByteArray result(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        result[i] = char(i * 13 + (i >> 8));
    return result;
}

// Member order matters: data and filter are declared before reader, whose construction uses both.
struct Fixture
{
    explicit Fixture(int size = 8192)
        : data(bytes(size)), filter(new QBaseFilter(CLSID_TestFilter)),
          reader(new MemoryReader(filter, data))
    {
    }
    // Drops the filter's initial reference. The filter deletes its pins, so reader must not be
    // deleted separately.
    ~Fixture() { filter->Release(); }

    // A sample asking for `length` bytes at `position`.
    ComPointer<IMediaSample> request(LONGLONG position, LONGLONG length)
    {
        ComPointer<IMediaSample> sample = pool.sample(QByteArray());
        // Encodes the byte range as sample times: 50 bytes at 100 become 1,000,000,000 to
        // 1,500,000,000.
        REFERENCE_TIME start = position * kUnits, stop = (position + length) * kUnits;
        sample->SetTime(&start, &stop);
        return sample;
    }

    QByteArray data;
    // 16 buffers of 4096 bytes. A request longer than one buffer is refused, so tests that expect
    // success must stay within that.
    SamplePool pool{4096, 16};
    QBaseFilter *filter;
    MemoryReader *reader;
};

} // namespace

// Every test builds its own Fixture, so a queue, a flush or an abort in one test or data row
// cannot affect the next.
class tst_QAsyncReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void queryInterface();
    void requestAllocator();
    void requestsAreServedInOrder();
    void waitForNextTimesOut();
    void flushRules();
    void everyWaiterIsWoken_data();
    void everyWaiterIsWoken();
    void syncReads_data();
    void syncReads();
    void requestsFromManyThreads();
};

void tst_QAsyncReader::initTestCase()
{
    // A throwaway pool serves as a probe. QSKIP in initTestCase skips all the tests, which need
    // samples from that allocator.
    SamplePool pool;
    if (!pool.isValid())
        QSKIP("the runtime's memory allocator is not available");
}

void tst_QAsyncReader::queryInterface()
{
    Fixture f;
    ComPointer<IAsyncReader> async(static_cast<IPin *>(f.reader));
    QVERIFY(async);
    QVERIFY(async.data() == static_cast<IAsyncReader *>(f.reader));
    // One reference is the fixture's on the filter, the other is held by async: a pin's references
    // count on its filter.
    QCOMPARE(refCount(f.reader), 2u);
    // Through either interface the same object and count.
    QCOMPARE(async->AddRef(), 3u);
    QCOMPARE(async->Release(), 2u);
    async.reset();
    // The reader inherits IUnknown through both interfaces, so the cast has to name one. Starting
    // from the IAsyncReader side checks that the query finds the way back to IPin.
    ComPointer<IPin> pin(static_cast<IUnknown *>(static_cast<IAsyncReader *>(f.reader)));
    QVERIFY(pin.data() == static_cast<IPin *>(f.reader));
    LONGLONG total = 0, available = 0;
    QCOMPARE(f.reader->Length(&total, &available), S_OK);
    QCOMPARE(total, 8192);
}

void tst_QAsyncReader::requestAllocator()
{
    Fixture f;
    ALLOCATOR_PROPERTIES wanted = {4, 1024, 0, 0};
    // A non-null start value shows that the failing call really clears the pointer.
    IMemAllocator *actual = reinterpret_cast<IMemAllocator *>(1);
    QCOMPARE(f.reader->RequestAllocator(nullptr, &wanted, &actual), E_FAIL);
    QVERIFY(actual == nullptr);
    QCOMPARE(wanted.cbAlign, 1); // an alignment of 0 is taken as 1

    // The parser's allocator is the only one the pin hands out.
    ComPointer<IMemAllocator> preferred;
    QCOMPARE(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IMemAllocator, preferred.voidOut()), S_OK);
    // The first call wrote 1 into this structure, so 0 is put back to have the successful path
    // start without an alignment too.
    wanted.cbAlign = 0;
    QCOMPARE(f.reader->RequestAllocator(preferred.data(), &wanted, &actual), S_OK);
    QVERIFY(actual == preferred.data());
    ALLOCATOR_PROPERTIES granted;
    QCOMPARE(actual->GetProperties(&granted), S_OK);
    QCOMPARE(granted.cBuffers, 4);
    QCOMPARE(granted.cbBuffer, 1024);
    // The returned pointer carries a reference of its own; preferred still holds the allocator
    // afterwards.
    actual->Release();

    // A committed allocator refuses new properties: E_FAIL.
    QCOMPARE(preferred->Commit(), S_OK);
    QCOMPARE(f.reader->RequestAllocator(preferred.data(), &wanted, &actual), E_FAIL);
    preferred->Decommit();
}

void tst_QAsyncReader::requestsAreServedInOrder()
{
    Fixture f;
    ComPointer<IMediaSample> first = f.request(100, 50);
    ComPointer<IMediaSample> second = f.request(4000, 1000);
    // Runs to byte 8400 of 8192, so only 192 bytes can be delivered.
    ComPointer<IMediaSample> pastEnd = f.request(8000, 400);
    QCOMPARE(f.reader->Request(nullptr, 0), E_POINTER);
    QCOMPARE(f.reader->Request(first.data(), 11), S_OK);
    QCOMPARE(f.reader->Request(second.data(), 22), S_OK);
    QCOMPARE(f.reader->Request(pastEnd.data(), 33), S_OK);

    IMediaSample *sample = nullptr;
    DWORD_PTR cookie = 0;
    // The refused calls must not take anything off the queue: the next valid wait still gets
    // cookie 11.
    QCOMPARE(f.reader->WaitForNext(0, nullptr, &cookie), E_POINTER);
    QCOMPARE(f.reader->WaitForNext(0, &sample, nullptr), E_POINTER);
    QCOMPARE(f.reader->WaitForNext(0, &sample, &cookie), S_OK);
    QVERIFY(sample == first.data());
    QCOMPARE(cookie, DWORD_PTR(11));
    QCOMPARE(sampleBytes(first), f.data.mid(100, 50));
    QCOMPARE(f.reader->WaitForNext(INFINITE, &sample, &cookie), S_OK);
    QCOMPARE(cookie, DWORD_PTR(22));
    QCOMPARE(sampleBytes(second), f.data.mid(4000, 1000));
    // A short read is handed back with S_FALSE and the bytes there were.
    QCOMPARE(f.reader->WaitForNext(0, &sample, &cookie), S_FALSE);
    QCOMPARE(cookie, DWORD_PTR(33));
    QCOMPARE(sampleBytes(pastEnd), f.data.mid(8000));
    // The pin kept no reference on the samples.
    QCOMPARE(refCount(first.data()), 1u);
}

void tst_QAsyncReader::waitForNextTimesOut()
{
    Fixture f;
    // Preset to junk so that the checks below prove both outputs are cleared on a time-out.
    IMediaSample *sample = reinterpret_cast<IMediaSample *>(1);
    DWORD_PTR cookie = 99;
    QCOMPARE(f.reader->WaitForNext(0, &sample, &cookie), VFW_E_TIMEOUT);
    QVERIFY(sample == nullptr);
    QCOMPARE(cookie, DWORD_PTR(0));
    QCOMPARE(f.reader->WaitForNext(20, &sample, &cookie), VFW_E_TIMEOUT);

    // A request queued while a thread waits wakes it.
    ComPointer<IMediaSample> request = f.request(0, 16);
    // The delay lets the main thread enter its wait first. If the producer wins anyway, the
    // request is simply found in the queue and the result is the same.
    std::thread producer([&] {
        QThread::msleep(20);
        f.reader->Request(request.data(), 5);
    });
    QCOMPARE(f.reader->WaitForNext(INFINITE, &sample, &cookie), S_OK);
    producer.join();
    QCOMPARE(cookie, DWORD_PTR(5));
}

void tst_QAsyncReader::flushRules()
{
    Fixture f;
    ComPointer<IMediaSample> queued = f.request(0, 8);
    QCOMPARE(f.reader->Request(queued.data(), 1), S_OK);
    QCOMPARE(f.reader->BeginFlush(), S_OK);
    QVERIFY(f.reader->isFlushing());

    // No new requests while flushing, but the queued one is still served.
    ComPointer<IMediaSample> refused = f.request(8, 8);
    QCOMPARE(f.reader->Request(refused.data(), 2), VFW_E_WRONG_STATE);
    IMediaSample *sample = nullptr;
    DWORD_PTR cookie = 0;
    QCOMPARE(f.reader->WaitForNext(0, &sample, &cookie), S_OK);
    QCOMPARE(cookie, DWORD_PTR(1));
    QCOMPARE(sampleBytes(queued), f.data.left(8));
    // With the queue empty, a flushing pin answers at once.
    QCOMPARE(f.reader->WaitForNext(INFINITE, &sample, &cookie), VFW_E_WRONG_STATE);

    QCOMPARE(f.reader->EndFlush(), S_OK);
    QVERIFY(!f.reader->isFlushing());
    // The sample refused earlier can be used again, and its cookie comes back from this second
    // attempt.
    QCOMPARE(f.reader->Request(refused.data(), 2), S_OK);
    QCOMPARE(f.reader->WaitForNext(0, &sample, &cookie), S_OK);
    QCOMPARE(cookie, DWORD_PTR(2));
}

void tst_QAsyncReader::everyWaiterIsWoken_data()
{
    QTest::addColumn<bool>("abort");
    // A wait already blocked when the flush begins ends with E_FAIL, unlike one started during a
    // flush on an empty queue, which gets VFW_E_WRONG_STATE.
    QTest::addColumn<HRESULT>("woken"); // what each wait returns
    // A flush releases both, even when it ends before they run again.
    QTest::newRow("flush") << false << HRESULT(E_FAIL);
    // Teardown: the waits end, and the pin takes no requests any more.
    QTest::newRow("abort") << true << HRESULT(E_ABORT);
}

void tst_QAsyncReader::everyWaiterIsWoken()
{
    // Two parser threads wait without time limit.
    QFETCH(bool, abort);
    QFETCH(HRESULT, woken);
    Fixture f;
    std::atomic<int> waiting{0};
    // Each thread writes only its own slot and the slots are read after the joins, so they need no
    // atomics. S_OK differs from both expected results.
    HRESULT results[2] = {S_OK, S_OK};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // i is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            IMediaSample *sample = nullptr;
            DWORD_PTR cookie = 0;
            waiting.fetch_add(1);
            results[i] = f.reader->WaitForNext(INFINITE, &sample, &cookie);
        });
    }
    QTRY_COMPARE(waiting.load(), 2);
    // The counter goes up just before the call, so 2 does not prove that both are blocked. A
    // thread arriving after EndFlush would wait for ever.
    QThread::msleep(50); // let both reach the wait
    if (abort) {
        f.reader->abortWaits();
    } else {
        // With no pause between the calls, a waiter may wake to find flushing already over. One
        // that checked only that flag would go back to sleep and the join below would hang.
        f.reader->BeginFlush();
        f.reader->EndFlush();
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(results[0], woken);
    QCOMPARE(results[1], woken);
    if (!abort)
        return;
    ComPointer<IMediaSample> sample = f.request(0, 16);
    QCOMPARE(f.reader->Request(sample.data(), 1), E_ABORT);
    IMediaSample *out = nullptr;
    DWORD_PTR cookie = 0;
    // The abort outlasts the waits it ended: even a wait of 0 reports it rather than a time-out.
    QCOMPARE(f.reader->WaitForNext(0, &out, &cookie), E_ABORT);
}

void tst_QAsyncReader::syncReads_data()
{
    QTest::addColumn<qint64>("start");    // sample times, in 100 ns
    QTest::addColumn<qint64>("stop");
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<HRESULT>("expected");
    // Offset and length are compared only in rows that succeed; failing rows carry 0.
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::newRow("512 at 512") << 512 * kUnits << 1024 * kUnits << 4096 << S_OK << 512 << 512;
    QTest::newRow("short at the end") << 8000 * kUnits << 8400 * kUnits << 4096 << S_FALSE << 8000
                                      << 192;
    // A request of 5000 bytes for a 4096-byte buffer is refused outright, not cut to fit.
    QTest::newRow("larger than the buffer") << 0LL << 5000 * kUnits << 4096 << E_INVALIDARG << 0 << 0;
    // Starts at byte -1 with a length of 1, so the size fits and only the position can be the
    // cause.
    QTest::newRow("negative position") << -kUnits << 0LL << 4096 << E_INVALIDARG << 0 << 0;
}

void tst_QAsyncReader::syncReads()
{
    QFETCH(qint64, start);
    QFETCH(qint64, stop);
    QFETCH(int, bufferSize);
    QFETCH(HRESULT, expected);
    QFETCH(int, offset);
    QFETCH(int, length);
    Fixture f;
    SamplePool pool(bufferSize, 2);
    ComPointer<IMediaSample> sample = pool.sample(QByteArray());
    REFERENCE_TIME startTime = start, stopTime = stop;
    sample->SetTime(&startTime, &stopTime);
    QCOMPARE(f.reader->SyncReadAligned(sample.data()), expected);
    // S_FALSE counts as success here, so the short row has its 192 bytes checked too.
    if (SUCCEEDED(expected))
        QCOMPARE(sampleBytes(sample), f.data.mid(offset, length));
    QCOMPARE(f.reader->SyncReadAligned(nullptr), E_POINTER);

    // Without times a sample says nothing about what to read.
    ComPointer<IMediaSample> untimed = pool.sample(QByteArray());
    if (untimed) {
        // Null pointers clear the times, so the result does not depend on what the pool's sample
        // carried before.
        untimed->SetTime(nullptr, nullptr);
        QCOMPARE(f.reader->SyncReadAligned(untimed.data()), VFW_E_SAMPLE_TIME_NOT_SET);
    }

    BYTE buffer[64];
    // SyncRead takes plain byte positions and lengths, not sample times.
    QCOMPARE(f.reader->SyncRead(10, 64, buffer), S_OK);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 64), f.data.mid(10, 64));
    // Only bytes 8190 and 8191 are left, so 2 of 64 can be read.
    QCOMPARE(f.reader->SyncRead(8190, 64, buffer), S_FALSE);
    QCOMPARE(f.reader->SyncRead(0, 64, nullptr), E_POINTER);
}

void tst_QAsyncReader::requestsFromManyThreads()
{
    // Producers queue requests while consumers collect them and a third
    // thread flushes now and then: every request queued is handed out once,
    // and the locking holds under ThreadSanitizer.
    Fixture f;
    const int perProducer = 200;
    // All 400 samples are held at once, so the pool needs a buffer for each; 64 bytes leave room
    // for the 32 requested.
    SamplePool pool(64, 2 * perProducer);
    QList<ComPointer<IMediaSample>> samples;
    for (int i = 0; i < 2 * perProducer; ++i) {
        samples.append(pool.sample(QByteArray()));
        // Positions stay within 0 to 99, far from the end, so no read is short. That matters
        // because the consumers count S_OK only.
        REFERENCE_TIME start = (i % 100) * kUnits, stop = start + 32 * kUnits;
        samples.last()->SetTime(&start, &stop);
    }
    std::atomic<int> queued{0}, collected{0};
    std::atomic<bool> producing{true};
    std::vector<std::thread> producers, others;
    for (int p = 0; p < 2; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                // Producer 0 uses samples 0 to 199 and producer 1 uses 200 to 399, so no sample is
                // queued twice.
                while (f.reader->Request(samples[p * perProducer + i].data(), DWORD_PTR(i)) != S_OK)
                    QThread::yieldCurrentThread(); // refused during a flush: try again
                queued.fetch_add(1);
            }
        });
    }
    for (int c = 0; c < 2; ++c) {
        others.emplace_back([&] {
            IMediaSample *sample = nullptr;
            DWORD_PTR cookie = 0;
            // While producing is true the counts may be out of step, since queued rises only after
            // Request returns. The second condition then drains what is left.
            while (producing || collected < queued) {
                // A limited wait is needed: after the other consumer takes the last request, this
                // one must return to the loop condition. Time-outs and flush results just go round
                // again.
                const HRESULT hr = f.reader->WaitForNext(5, &sample, &cookie);
                if (hr == S_OK)
                    collected.fetch_add(1);
            }
        });
    }
    others.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
            f.reader->BeginFlush();
            f.reader->EndFlush();
            QThread::msleep(1);
        }
    });
    for (std::thread &thread : producers)
        thread.join();
    // Cleared only after the producers are joined, so queued is final by then and consumers cannot
    // leave early.
    producing = false;
    for (std::thread &thread : others)
        thread.join();
    QCOMPARE(queued.load(), 2 * perProducer);
    // Flushes must not drop queued requests: a lost one would keep collected below queued and the
    // consumers looping.
    QCOMPARE(collected.load(), 2 * perProducer);
}

// Runs without a GUI application. The moc include below is needed because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(tst_QAsyncReader)
#include "tst_qasyncreader.moc"
