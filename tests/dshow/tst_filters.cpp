// The system filters and the runtime's filter base: memory allocator and
// samples, system clock, Infinite Pin Tee, null renderer, system device
// enumerator, pins and enumerators.
#include <windows.h>
#include <dshow.h>
#include <dmort.h>

#include <QtTest>

#include <atomic>
#include <thread>

#include "com/moniker.h"
#include "filters/base/comref.h"
#include "filters/devicecategory.h"
#include "testfilters.h"

using kxds::Ref;
using namespace kxtest;

namespace {

// Both filter descriptions use GUID_NULL because the tests build these filters directly with new
// and never ask CoCreateInstance for them. The pin name given here is the same one ReaderSource's
// pin passes to BasePin.
const kxds::FilterDescription kReaderSource = {
    u"Memory Reader", GUID_NULL, MERIT_DO_NOT_USE, false,
    {{u"Output", PINDIR_OUTPUT, {{MEDIATYPE_Stream, GUID_NULL}}}},
};
const kxds::FilterDescription kPullSink = {
    u"Pull Sink", GUID_NULL, MERIT_DO_NOT_USE, false,
    {{u"Input", PINDIR_INPUT, {{MEDIATYPE_Stream, GUID_NULL}}}},
};

// A byte-stream source: an output pin with IAsyncReader over memory (only
// the synchronous reads the pull pin uses).
class ReaderPin final : public kxds::BasePin, public IAsyncReader
{
public:
    // The bytes are moved into a const member, so the contents and length stay fixed for the life
    // of the pin, and SyncRead and Length can read them without a lock.
    ReaderPin(kxds::BaseFilter *f, std::vector<BYTE> data)
        : BasePin(f, u"Output", PINDIR_OUTPUT, 0)
        , m_data(std::move(data))
    {
    }
    // IAsyncReader has to be answered here because BasePin does not derive from it. The
    // static_cast picks the IAsyncReader part of the object, whose vtable differs from that of the
    // pin interface.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        // A null ppv skips this branch and goes to the base class, so the pointer is not written
        // through here.
        if (ppv && riid == IID_IAsyncReader)
            return kxds::handOut(static_cast<IAsyncReader *>(this), ppv);
        return BasePin::QueryInterface(riid, ppv);
    }
    // BasePin and IAsyncReader each bring their own IUnknown methods. Forwarding both to BasePin
    // gives the object one reference count, whichever interface a caller holds.
    STDMETHODIMP_(ULONG) AddRef() override { return BasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return BasePin::Release(); }
    STDMETHODIMP RequestAllocator(IMemAllocator *, ALLOCATOR_PROPERTIES *, IMemAllocator **) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP Request(IMediaSample *, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP WaitForNext(DWORD, IMediaSample **, DWORD_PTR *) override { return E_NOTIMPL; }
    STDMETHODIMP SyncReadAligned(IMediaSample *) override { return E_NOTIMPL; }
    // Reads are clipped to the data instead of failing at the end. With 1000 bytes, a read of 64
    // at position 990 copies the 10 bytes left and returns S_FALSE.
    STDMETHODIMP SyncRead(LONGLONG pos, LONG len, BYTE *buffer) override
    {
        if (pos < 0 || len < 0 || !buffer)
            return E_INVALIDARG;
        LONGLONG size = LONGLONG(m_data.size());
        // The arithmetic is done in 64 bits, and the result fits a LONG because it cannot exceed
        // len. A position past the end makes size - pos negative, for example 1000 - 2000, and the
        // outer max turns that into 0 so nothing is copied.
        LONG n = LONG(std::max<LONGLONG>(0, std::min<LONGLONG>(len, size - pos)));
        if (n)
            std::memcpy(buffer, m_data.data() + pos, size_t(n));
        // S_FALSE tells the caller that fewer bytes than requested were written and the rest of
        // its buffer is untouched. A request for zero bytes gives S_OK at any non-negative
        // position.
        return n == len ? S_OK : S_FALSE;
    }
    STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override
    {
        // Either pointer may be null when the caller wants only one value. Both values are equal
        // because all the data is in memory from the start.
        if (total)
            *total = LONGLONG(m_data.size());
        if (available)
            *available = LONGLONG(m_data.size());
        return S_OK;
    }
    // Request queues nothing, so a flush has no pending reads to cancel and both calls can simply
    // succeed.
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

private:
    const std::vector<BYTE> m_data;
};

// A source with a single pin and a single media type. The data never flows by itself: the
// connected pull pin fetches it through the reader interface of the output pin.
class ReaderSource final : public kxds::BaseFilter
{
public:
    explicit ReaderSource(std::vector<BYTE> data)
        : BaseFilter(kReaderSource)
    {
        // m_pin is a plain pointer that takes no reference of its own; the tests use it only while
        // they hold a reference to the filter.
        m_pin = new ReaderPin(this, std::move(data));
        addPin(m_pin);
    }
    HRESULT getMediaType(kxds::BasePin *, int index, AM_MEDIA_TYPE *mt) override
    {
        // VFW_S_NO_MORE_ITEMS is a success code, so a caller that walks the types has to compare
        // with S_OK; SUCCEEDED would not detect the end of the list.
        if (index != 0)
            return VFW_S_NO_MORE_ITEMS;
        kxds::MediaType(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE).detachTo(mt);
        return S_OK;
    }
    ReaderPin *m_pin;
};

// The pulling side of the pair. It adds no processing of its own, so the test calls read and
// length directly on the pin.
class PullSink final : public kxds::BaseFilter
{
public:
    PullSink()
        : BaseFilter(kPullSink)
    {
        m_pin = new kxds::PullInputPin(this, u"Input", 0);
        addPin(m_pin);
    }
    kxds::PullInputPin *m_pin;
};

// Creates a COM object and returns an empty Ref on failure. The error code is dropped, so callers
// that want a check test the Ref. The iid must name the interface T, because the cast to void **
// hides a mismatch from the compiler.
template<class T>
Ref<T> create(REFCLSID clsid, REFIID iid)
{
    Ref<T> r;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void **>(r.out()));
    if (FAILED(hr))
        return {};
    return r;
}

// Reads the count without changing it: AddRef raises it by one and Release returns the value after
// lowering it again. An object with one reference goes to 2 and back, and the result is 1. The
// caller must hold a reference during the call.
ULONG refCount(IUnknown *u)
{
    u->AddRef();
    return u->Release();
}

// Returns the pin at a zero-based position in enumeration order, with its own reference. Skipping
// past the end makes the following Next fail, and the result is an empty Ref.
Ref<IPin> pinAt(IBaseFilter *f, int index)
{
    Ref<IEnumPins> e;
    f->EnumPins(e.out());
    if (index > 0)
        e->Skip(ULONG(index));
    Ref<IPin> p;
    if (e->Next(1, p.out(), nullptr) != S_OK)
        return {};
    return p;
}

// Counts with a new enumerator on each call, because one created earlier goes out of sync when the
// filter gains a pin.
int pinCount(IBaseFilter *f)
{
    Ref<IEnumPins> e;
    f->EnumPins(e.out());
    int n = 0;
    IPin *p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
        // Next hands over a reference with each pin. Leaving it unreleased would also keep the
        // filter alive and upset the reference counts.
        p->Release();
        ++n;
    }
    return n;
}

// Gives an allocator that is ready for GetBuffer. Alignment 1 and prefix 0 leave the requested
// size unrounded, so tests can compare against it directly.
Ref<IMemAllocator> committedAllocator(LONG buffers, LONG size)
{
    Ref<IMemAllocator> a = create<IMemAllocator>(CLSID_MemoryAllocator, IID_IMemAllocator);
    ALLOCATOR_PROPERTIES req{buffers, size, 1, 0}, actual{};
    // The order matters: Commit fails until properties are set, and the short-circuit stops at the
    // first failure, so a null allocator is not dereferenced.
    if (!a || FAILED(a->SetProperties(&req, &actual)) || FAILED(a->Commit()))
        return {};
    return a;
}

} // namespace

// Qt Test runs the private slots in declaration order on one object. The class has no fields and
// no init or cleanup slots, so each test builds the objects it needs and releases them itself.
class tst_Filters : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with allocatorProperties by the _data suffix and runs that test once for
    // each row. It is not run as a test itself.
    void allocatorProperties_data();
    void allocatorProperties();
    void allocatorBlocksUntilRelease();
    void allocatorDecommitWakesWaiters();
    void allocatorOutlivesItsSamples();
    void sampleProperties();
    void sample2Properties();
    void moMediaTypes();

    void clockIsMonotonic();
    void clockAdvise();
    void clockAdvisePeriodicAndUnadvise();

    void pinEnumerator();
    void mediaTypeEnumerator();
    void filterReferenceCounts();
    void connectionNegotiation();

    void teeGrowsOutputs();
    void teeFanOut();
    void nullRendererCompletes();

    void deviceEnumerator();
    void pullPinReadsUpstream();
};

void tst_Filters::allocatorProperties_data()
{
    QTest::addColumn<int>("buffers");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("align");
    QTest::addColumn<int>("prefix");
    QTest::addColumn<uint>("result");
    QTest::addColumn<int>("actualSize");
    QTest::newRow("plain") << 3 << 100 << 1 << 0 << uint(S_OK) << 100;
    // The size is rounded up to a multiple of the alignment: 100 becomes 112, which is 7 times 16.
    QTest::newRow("aligned up") << 2 << 100 << 16 << 0 << uint(S_OK) << 112;
    // Prefix and buffer are rounded together: 4 + 100 = 104 goes up to 112, and taking off the
    // prefix leaves 108 usable bytes.
    QTest::newRow("prefix counts toward alignment") << 2 << 100 << 16 << 4 << uint(S_OK) << 108;
    // In the failing rows the last column is only a filler, since the test returns before
    // comparing the actual size.
    QTest::newRow("no buffers") << 0 << 100 << 1 << 0 << uint(VFW_E_SIZENOTSET) << 0;
    QTest::newRow("no size") << 2 << 0 << 1 << 0 << uint(VFW_E_SIZENOTSET) << 0;
    QTest::newRow("bad alignment") << 2 << 100 << 3 << 0 << uint(VFW_E_BADALIGN) << 0;
}

// Takes one allocator through its states for each row: no properties, properties set, committed,
// then decommitted with a sample still out. SetProperties must be refused in the last two, each
// with its own error code.
void tst_Filters::allocatorProperties()
{
    QFETCH(int, buffers);
    QFETCH(int, size);
    QFETCH(int, align);
    QFETCH(int, prefix);
    QFETCH(uint, result);
    QFETCH(int, actualSize);

    Ref<IMemAllocator> a = create<IMemAllocator>(CLSID_MemoryAllocator, IID_IMemAllocator);
    QVERIFY(a);
    QCOMPARE(a->Commit(), VFW_E_SIZENOTSET); // nothing set yet
    ALLOCATOR_PROPERTIES req{buffers, size, align, prefix}, actual{};
    QCOMPARE(uint(a->SetProperties(&req, &actual)), result);
    if (result != uint(S_OK))
        return;
    QCOMPARE(actual.cbBuffer, actualSize);
    QCOMPARE(actual.cBuffers, buffers);
    QCOMPARE(a->Commit(), S_OK);
    QCOMPARE(a->SetProperties(&req, &actual), VFW_E_ALREADY_COMMITTED);
    IMediaSample *s = nullptr;
    QCOMPARE(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    QCOMPARE(s->GetSize(), actualSize);
    BYTE *p = nullptr;
    s->GetPointer(&p);
    // The alignment applies to the start of the prefix, not to the data pointer. With alignment 16
    // and prefix 4, p itself lies 4 bytes past a multiple of 16.
    QCOMPARE(reinterpret_cast<uintptr_t>(p - prefix) % uintptr_t(align), uintptr_t(0));
    a->Decommit();
    // Decommit alone does not free the properties for change: the sample still out uses memory of
    // the old size. Once it is released, the same call succeeds.
    QCOMPARE(a->SetProperties(&req, &actual), VFW_E_BUFFERS_OUTSTANDING);
    s->Release();
    QCOMPARE(a->SetProperties(&req, &actual), S_OK);
}

void tst_Filters::allocatorBlocksUntilRelease()
{
    Ref<IMemAllocator> a = committedAllocator(2, 16);
    QVERIFY(a);
    IMediaSample *s1 = nullptr, *s2 = nullptr;
    QCOMPARE(a->GetBuffer(&s1, nullptr, nullptr, 0), S_OK);
    QCOMPARE(a->GetBuffer(&s2, nullptr, nullptr, 0), S_OK);
    IMediaSample *none = nullptr;
    // With AM_GBF_NOWAIT an exhausted allocator answers at once. Without the flag this call would
    // block the test, since nothing else releases a buffer.
    QCOMPARE(a->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

    // The flag is atomic because the main thread reads it while the waiter may be writing. s3 can
    // be an ordinary pointer, as it is read only after join.
    std::atomic<bool> got{false};
    IMediaSample *s3 = nullptr;
    std::thread waiter([&] {
        if (a->GetBuffer(&s3, nullptr, nullptr, 0) == S_OK)
            got = true;
    });
    // This gives the thread time to enter GetBuffer. If it starts later than that, the check below
    // still holds, because no buffer is free.
    QTest::qWait(50);
    QVERIFY(!got); // all buffers are out: it waits
    // The address has to be taken before the release, while the sample is still ours. s2 stays
    // out, so the waiter can only receive this one buffer.
    BYTE *p1 = nullptr;
    s1->GetPointer(&p1);
    s1->Release();
    waiter.join();
    QVERIFY(got);
    BYTE *p3 = nullptr;
    s3->GetPointer(&p3);
    QCOMPARE(p3, p1); // the released buffer came back
    s2->Release();
    s3->Release();
    a->Decommit();
}

void tst_Filters::allocatorDecommitWakesWaiters()
{
    Ref<IMemAllocator> a = committedAllocator(1, 16);
    QVERIFY(a);
    IMediaSample *held = nullptr;
    QCOMPARE(a->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    std::atomic<int> results[3];
    std::vector<std::thread> waiters;
    for (auto &r : results) {
        // The starting value differs from the expected error, so a result that was never written
        // would fail the comparison. It is set before the thread that overwrites it starts.
        r = 1;
        // r is itself a reference to an array element, so capturing it by reference stays valid
        // after the loop moves on. The threads are joined before the array goes away.
        waiters.emplace_back([&a, &r] {
            IMediaSample *s = nullptr;
            r = a->GetBuffer(&s, nullptr, nullptr, 0);
            if (s)
                s->Release();
        });
    }
    QTest::qWait(30);
    // The only buffer is still held, so this call is what must end the waits. If it did not wake
    // all three threads, the joins below would hang.
    QCOMPARE(a->Decommit(), S_OK);
    for (std::thread &t : waiters)
        t.join();
    for (auto &r : results)
        QCOMPARE(HRESULT(r), VFW_E_NOT_COMMITTED);
    IMediaSample *s = nullptr;
    QCOMPARE(a->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    QVERIFY(!s);
    held->Release();
    // Commit again after everything came back: usable.
    QCOMPARE(a->Commit(), S_OK);
    // This wait has no time limit and there is one buffer, so it returns only because the held
    // sample went back first.
    QCOMPARE(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    s->Release();
}

void tst_Filters::allocatorOutlivesItsSamples()
{
    // The reference is detached from its Ref so the test can drop it by hand and check the count
    // that Release returns.
    IMemAllocator *a = committedAllocator(2, 16).detach();
    QVERIFY(a);
    IMediaSample *s = nullptr;
    QCOMPARE(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    a->Decommit();
    QCOMPARE(a->Release(), ULONG(1)); // the sample out holds the last reference
    BYTE *p = nullptr;
    s->GetPointer(&p);
    p[0] = 1; // still valid memory (the sanitizers check)
    QCOMPARE(s->Release(), ULONG(0)); // frees the allocator
}

void tst_Filters::sampleProperties()
{
    // With a single buffer, the second GetBuffer at the end of this test must return the memory
    // used here, which is what makes the check for leftover state meaningful.
    Ref<IMemAllocator> a = committedAllocator(1, 64);
    IMediaSample *s = nullptr;
    QCOMPARE(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME t0 = 0, t1 = 0;
    QCOMPARE(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME a0 = 100, a1 = 200;
    s->SetTime(&a0, &a1);
    QCOMPARE(s->GetTime(&t0, &t1), S_OK);
    QCOMPARE(t0, 100);
    QCOMPARE(t1, 200);
    s->SetTime(&a0, nullptr);
    // A start without a stop is a valid state, reported with a success code. Code that needs the
    // stop time has to test for this value and not just for failure.
    QCOMPARE(s->GetTime(&t0, &t1), VFW_S_NO_STOP_TIME);
    s->SetTime(nullptr, nullptr);
    QCOMPARE(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);

    LONGLONG m0 = 0, m1 = 0;
    QCOMPARE(s->GetMediaTime(&m0, &m1), VFW_E_MEDIA_TIME_NOT_SET);
    LONGLONG b0 = 5, b1 = 6;
    s->SetMediaTime(&b0, &b1);
    QCOMPARE(s->GetMediaTime(&m0, &m1), S_OK);
    QCOMPARE(m1, 6);

    QCOMPARE(s->IsSyncPoint(), S_FALSE);
    s->SetSyncPoint(TRUE);
    QCOMPARE(s->IsSyncPoint(), S_OK);
    s->SetPreroll(TRUE);
    QCOMPARE(s->IsPreroll(), S_OK);
    s->SetDiscontinuity(TRUE);
    QCOMPARE(s->IsDiscontinuity(), S_OK);

    // 65 is one byte more than the 64-byte buffer, the smallest length that must be refused.
    QCOMPARE(s->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
    QCOMPARE(s->SetActualDataLength(10), S_OK);
    QCOMPARE(s->GetActualDataLength(), 10);

    AM_MEDIA_TYPE *mt = nullptr;
    // S_FALSE with a null pointer means that the sample carries no type of its own.
    QCOMPARE(s->GetMediaType(&mt), S_FALSE);
    QVERIFY(!mt);
    kxds::MediaType type = counterType();
    QCOMPARE(s->SetMediaType(type.ptr()), S_OK);
    QCOMPARE(s->GetMediaType(&mt), S_OK);
    QVERIFY(mt && mt->subtype == MEDIASUBTYPE_PCM && mt->cbFormat == sizeof(WAVEFORMATEX));
    QVERIFY(mt->pbFormat != type.get().pbFormat); // a copy for the caller
    kxds::deleteMediaType(mt);
    // The sample must go back before the next GetBuffer, which would otherwise wait forever for
    // the only buffer.
    s->Release();

    // A buffer handed out again starts clean.
    QCOMPARE(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    QCOMPARE(s->IsSyncPoint(), S_FALSE);
    QCOMPARE(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
    QCOMPARE(s->GetMediaType(&mt), S_FALSE);
    // The length returns to the full buffer size, 64, and not to the 10 set during the earlier
    // use.
    QCOMPARE(s->GetActualDataLength(), 64);
    s->Release();
}

void tst_Filters::sample2Properties()
{
    Ref<IMemAllocator> a = committedAllocator(1, 64);
    IMediaSample *s = nullptr;
    a->GetBuffer(&s, nullptr, nullptr, 0);
    // The temporary Ref holds its own reference only for the query. The one from GetBuffer is
    // still released by hand, and after that s2 alone keeps the sample out.
    Ref<IMediaSample2> s2 = Ref<IMediaSample>(s).query<IMediaSample2>(IID_IMediaSample2);
    s->Release();
    QVERIFY(s2);
    AM_SAMPLE2_PROPERTIES p{};
    QCOMPARE(s2->GetProperties(sizeof(p), reinterpret_cast<BYTE *>(&p)), S_OK);
    QCOMPARE(p.cbBuffer, 64);
    QVERIFY(p.pbBuffer);
    // The flags say which fields count: the two time flags make tStart and tStop valid, and the
    // splice point flag is what IsSyncPoint reports afterwards.
    p.dwSampleFlags = AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    p.tStart = 10;
    p.tStop = 20;
    p.lActual = 7;
    QCOMPARE(s2->SetProperties(sizeof(p), reinterpret_cast<BYTE *>(&p)), S_OK);
    REFERENCE_TIME t0, t1;
    QCOMPARE(s2->GetTime(&t0, &t1), S_OK);
    QCOMPARE(t1, 20);
    QCOMPARE(s2->IsSyncPoint(), S_OK);
    QCOMPARE(s2->GetActualDataLength(), 7);
    // The rest of the structure is reused as it was accepted above, so the length, one over the 64
    // bytes, is the only reason for the refusal.
    p.lActual = 65;
    QCOMPARE(s2->SetProperties(sizeof(p), reinterpret_cast<BYTE *>(&p)), VFW_E_BUFFER_OVERFLOW);
}

void tst_Filters::moMediaTypes()
{
    DMO_MEDIA_TYPE mt;
    QCOMPARE(MoInitMediaType(&mt, 18), S_OK);
    QCOMPARE(mt.cbFormat, ULONG(18));
    mt.majortype = MEDIATYPE_Audio;
    DMO_MEDIA_TYPE *dup = nullptr;
    QCOMPARE(MoDuplicateMediaType(&dup, &mt), S_OK);
    QVERIFY(dup->pbFormat != mt.pbFormat);
    QVERIFY(dup->majortype == MEDIATYPE_Audio);
    // The duplicate was allocated as a whole, so Delete frees both its format block and the
    // structure. The original is on the stack, so it gets Free, which releases only the format
    // block.
    QCOMPARE(MoDeleteMediaType(dup), S_OK);
    QCOMPARE(MoFreeMediaType(&mt), S_OK);
    QVERIFY(!mt.pbFormat);
    QCOMPARE(MoInitMediaType(nullptr, 0), E_POINTER);
}

void tst_Filters::clockIsMonotonic()
{
    Ref<IReferenceClock> c = create<IReferenceClock>(CLSID_SystemClock, IID_IReferenceClock);
    QVERIFY(c);
    REFERENCE_TIME prev = 0;
    for (int i = 0; i < 1000; ++i) {
        REFERENCE_TIME t = 0;
        // SUCCEEDED is used because GetTime may return S_FALSE when the time has not moved since
        // the last call. For the same reason the next check allows equal values.
        QVERIFY(SUCCEEDED(c->GetTime(&t)));
        QVERIFY(t >= prev);
        prev = t;
    }
    QCOMPARE(c->GetTime(nullptr), E_POINTER);
}

void tst_Filters::clockAdvise()
{
    Ref<IReferenceClock> c = create<IReferenceClock>(CLSID_SystemClock, IID_IReferenceClock);
    // The event resets itself when a wait succeeds, so each phase of the test starts unsignalled
    // and can share the one handle.
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    QVERIFY(ev);
    REFERENCE_TIME now = 0;
    c->GetTime(&now);
    DWORD_PTR cookie = 0;
    // Reference time counts in units of 100 ns, so 200000 is 20 ms. The due time is the sum of the
    // first two arguments.
    QCOMPARE(c->AdviseTime(now, 200000, reinterpret_cast<HEVENT>(ev), &cookie), S_OK); // +20 ms
    QCOMPARE(WaitForSingleObject(ev, 5000), DWORD(WAIT_OBJECT_0));
    REFERENCE_TIME fired = 0;
    c->GetTime(&fired);
    QVERIFY(fired >= now + 200000);
    QCOMPARE(c->Unadvise(cookie), S_FALSE); // a one-shot advise is gone once fired

    // Unadvised before it is due: never signalled.
    c->GetTime(&now);
    QCOMPARE(c->AdviseTime(now, 300000, reinterpret_cast<HEVENT>(ev), &cookie), S_OK);
    QCOMPARE(c->Unadvise(cookie), S_OK);
    // The advise was due after 30 ms, so a wait of 100 ms runs well past that point and would
    // catch a signal that was not cancelled.
    QCOMPARE(WaitForSingleObject(ev, 100), DWORD(WAIT_TIMEOUT));

    // In the past: at once.
    QCOMPARE(c->AdviseTime(1, 0, reinterpret_cast<HEVENT>(ev), &cookie), S_OK);
    QCOMPARE(WaitForSingleObject(ev, 5000), DWORD(WAIT_OBJECT_0));

    QCOMPARE(c->AdviseTime(now, 0, 0, &cookie), E_INVALIDARG);
    QCOMPARE(c->AdviseTime(now, 0, reinterpret_cast<HEVENT>(ev), nullptr), E_POINTER);
    CloseHandle(ev);
}

void tst_Filters::clockAdvisePeriodicAndUnadvise()
{
    Ref<IReferenceClock> c = create<IReferenceClock>(CLSID_SystemClock, IID_IReferenceClock);
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    REFERENCE_TIME now = 0;
    c->GetTime(&now);
    DWORD_PTR cookie = 0;
    // The first signal is due 1 ms after now (10000 units), and the following ones come every 10
    // ms (100000 units).
    QCOMPARE(c->AdvisePeriodic(now + 10000, 100000, reinterpret_cast<HSEMAPHORE>(ev), &cookie), S_OK);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(WaitForSingleObject(ev, 5000), DWORD(WAIT_OBJECT_0));
    QCOMPARE(c->Unadvise(cookie), S_OK);
    // One signal may have been in flight; after that, silence.
    WaitForSingleObject(ev, 150);
    // 300 ms spans thirty periods, so an advise that was still running would be seen here.
    QCOMPARE(WaitForSingleObject(ev, 300), DWORD(WAIT_TIMEOUT));
    QCOMPARE(c->Unadvise(cookie), S_FALSE);
    QCOMPARE(c->AdvisePeriodic(now, 0, reinterpret_cast<HSEMAPHORE>(ev), &cookie), E_INVALIDARG);
    CloseHandle(ev);
}

void tst_Filters::pinEnumerator()
{
    Ref<IBaseFilter> tee = create<IBaseFilter>(CLSID_InfTee, IID_IBaseFilter);
    QVERIFY(tee);
    QCOMPARE(pinCount(tee.get()), 2); // Input, Output1

    Ref<IEnumPins> e;
    QCOMPARE(tee->EnumPins(e.out()), S_OK);
    IPin *pins[3] = {};
    ULONG fetched = 0;
    QCOMPARE(e->Next(3, pins, nullptr), E_INVALIDARG); // a count above 1 needs `fetched`
    // The refused call above did not move the enumerator: both pins are still returned. S_FALSE
    // reports fewer than the three requested, yet the two delivered pins carry references that
    // have to be released.
    QCOMPARE(e->Next(3, pins, &fetched), S_FALSE);
    QCOMPARE(fetched, ULONG(2));
    PIN_DIRECTION d0, d1;
    pins[0]->QueryDirection(&d0);
    pins[1]->QueryDirection(&d1);
    QCOMPARE(d0, PINDIR_INPUT);
    QCOMPARE(d1, PINDIR_OUTPUT);
    pins[0]->Release();
    pins[1]->Release();

    QCOMPARE(e->Reset(), S_OK);
    QCOMPARE(e->Skip(1), S_OK);
    Ref<IEnumPins> clone;
    // The clone has its own position. Reading Output1 from it leaves e in front of that pin, so
    // the later Skip(5) runs past the one pin that remains.
    QCOMPARE(e->Clone(clone.out()), S_OK);
    IPin *p = nullptr;
    QCOMPARE(clone->Next(1, &p, nullptr), S_OK); // the clone continues at the same place
    PIN_INFO info;
    p->QueryPinInfo(&info);
    QCOMPARE(QString::fromUtf16(info.achName), QStringLiteral("Output1"));
    QVERIFY(info.pFilter == tee.get());
    // QueryPinInfo returns the filter with a reference added, which the caller must release.
    info.pFilter->Release();
    p->Release();
    QCOMPARE(e->Skip(5), S_FALSE);

    // FindPin by name, and a name that is not there.
    Ref<IPin> found;
    QCOMPARE(tee->FindPin(u"Input", found.out()), S_OK);
    QCOMPARE(tee->FindPin(u"Nope", found.out()), VFW_E_NOT_FOUND);
    QVERIFY(!found);
}

void tst_Filters::mediaTypeEnumerator()
{
    CounterSource *src = new CounterSource(5);
    // adopt takes over the reference that the new object starts with, without adding another. src
    // remains usable as a typed pointer for as long as f lives.
    Ref<IBaseFilter> f = Ref<IBaseFilter>::adopt(src);
    Ref<IEnumMediaTypes> e;
    QCOMPARE(src->output()->EnumMediaTypes(e.out()), S_OK);
    AM_MEDIA_TYPE *mt = nullptr;
    QCOMPARE(e->Next(1, &mt, nullptr), S_OK);
    QVERIFY(mt->majortype == MEDIATYPE_Audio && mt->formattype == FORMAT_WaveFormatEx);
    QCOMPARE(mt->cbFormat, ULONG(sizeof(WAVEFORMATEX)));
    kxds::deleteMediaType(mt);
    QCOMPARE(e->Next(1, &mt, nullptr), S_FALSE);
    QCOMPARE(e->Reset(), S_OK);
    // The source offers one type, so skipping it lands on the end. The result is S_FALSE although
    // one type was there to skip; for the tee's pins, Skip gives S_OK while another pin follows.
    QCOMPARE(e->Skip(1), S_FALSE);
    Ref<IEnumMediaTypes> c;
    QCOMPARE(e->Clone(c.out()), S_OK);
    // The count starts at a value that cannot be right, so the zero below proves that Next wrote
    // it even though it returned nothing.
    ULONG n = 7;
    QCOMPARE(c->Next(1, &mt, &n), S_FALSE);
    QCOMPARE(n, ULONG(0));
}

void tst_Filters::filterReferenceCounts()
{
    Ref<IBaseFilter> tee = create<IBaseFilter>(CLSID_InfTee, IID_IBaseFilter);
    QCOMPARE(refCount(tee.get()), ULONG(1));
    {
        Ref<IPin> pin = pinAt(tee.get(), 0);
        // Only the pin adds to the count here, because the enumerator inside pinAt was released
        // when that function returned.
        QCOMPARE(refCount(tee.get()), ULONG(2)); // a pin keeps its filter
        Ref<IEnumPins> e;
        tee->EnumPins(e.out());
        QCOMPARE(refCount(tee.get()), ULONG(3)); // so does an enumerator
        Ref<IMemInputPin> mem = pin.query<IMemInputPin>(IID_IMemInputPin);
        QVERIFY(mem);
        // The references are now the test's own, the pin, the enumerator and the input interface
        // of the pin: 1 + 1 + 1 + 1 = 4. The end of the block drops the last three.
        QCOMPARE(refCount(tee.get()), ULONG(4));
        Ref<IUnknown> bogus;
        QCOMPARE(tee->QueryInterface(IID_IMediaSample, reinterpret_cast<void **>(bogus.out())), E_NOINTERFACE);
        QVERIFY(!bogus);
        QCOMPARE(tee->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    }
    QCOMPARE(refCount(tee.get()), ULONG(1));
    FILTER_INFO info;
    QCOMPARE(tee->QueryFilterInfo(&info), S_OK);
    // The tee was not added to a graph, so the field is null and there is no graph reference to
    // release.
    QVERIFY(!info.pGraph);
    CLSID clsid;
    tee->GetClassID(&clsid);
    QVERIFY(clsid == CLSID_InfTee);
}

void tst_Filters::connectionNegotiation()
{
    // Direct pin connections without a graph: types, errors and the
    // connection's state on both sides.
    CounterSource *src = new CounterSource(5);
    RecordingSink *wrong = new RecordingSink(true, MEDIASUBTYPE_IEEE_FLOAT);
    RecordingSink *right = new RecordingSink(true, MEDIASUBTYPE_PCM);
    Ref<IBaseFilter> a = Ref<IBaseFilter>::adopt(src), b = Ref<IBaseFilter>::adopt(wrong),
                     c = Ref<IBaseFilter>::adopt(right);
    IPin *out = src->output();
    QCOMPARE(out->Connect(wrong->input(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    QVERIFY(!wrong->input()->isConnected());
    QCOMPARE(out->Connect(out, nullptr), VFW_E_INVALID_DIRECTION);
    // A connection is started from the output side. Calling Connect on an input pin is refused
    // even when the other pin would suit.
    QCOMPARE(right->input()->Connect(out, nullptr), E_UNEXPECTED);

    kxds::MediaType partial(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT);
    // The sink would take the PCM that the source offers, but the type passed in asks for float,
    // so the attempt fails. The next line drops that demand and connects the same pins.
    QCOMPARE(out->Connect(right->input(), partial.ptr()), VFW_E_NO_ACCEPTABLE_TYPES);
    QCOMPARE(out->Connect(right->input(), nullptr), S_OK);
    QCOMPARE(out->Connect(right->input(), nullptr), VFW_E_ALREADY_CONNECTED);
    AM_MEDIA_TYPE mt;
    QCOMPARE(right->input()->ConnectionMediaType(&mt), S_OK);
    QVERIFY(mt.subtype == MEDIASUBTYPE_PCM);
    // The format block was copied for the caller and must be freed. The structure itself is on the
    // stack, hence freeMediaType and not deleteMediaType.
    kxds::freeMediaType(mt);
    Ref<IPin> peer;
    QCOMPARE(out->ConnectedTo(peer.out()), S_OK);
    QVERIFY(peer.get() == static_cast<IPin *>(right->input()));
    QCOMPARE(out->QueryAccept(partial.ptr()), S_FALSE);

    QCOMPARE(out->Disconnect(), S_OK);
    QCOMPARE(out->Disconnect(), S_FALSE);
    // Disconnect clears only the side it is called on. The input still returns S_OK here because
    // it had kept its connection after the output was disconnected.
    QCOMPARE(right->input()->Disconnect(), S_OK);
    QCOMPARE(out->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
    QVERIFY(!peer);
}

void tst_Filters::teeGrowsOutputs()
{
    Ref<IGraphBuilder> g = create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    Ref<IBaseFilter> tee = create<IBaseFilter>(CLSID_InfTee, IID_IBaseFilter);
    CounterSource *src = new CounterSource(5);
    RecordingSink *s1 = new RecordingSink, *s2 = new RecordingSink;
    Ref<IBaseFilter> fs = Ref<IBaseFilter>::adopt(src), f1 = Ref<IBaseFilter>::adopt(s1),
                     f2 = Ref<IBaseFilter>::adopt(s2);
    g->AddFilter(fs.get(), u"src");
    g->AddFilter(tee.get(), u"tee");
    g->AddFilter(f1.get(), u"s1");
    g->AddFilter(f2.get(), u"s2");

    // Outputs offer nothing until the input is connected.
    Ref<IPin> out1 = pinAt(tee.get(), 1);
    QCOMPARE(g->ConnectDirect(out1.get(), s1->input(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);

    // This enumerator is taken before the set of pins grows, so that it can be seen to go stale
    // further down.
    Ref<IEnumPins> before;
    tee->EnumPins(before.out());
    QCOMPARE(g->ConnectDirect(src->output(), pinAt(tee.get(), 0).get(), nullptr), S_OK);
    QCOMPARE(pinCount(tee.get()), 2);
    QCOMPARE(g->ConnectDirect(out1.get(), s1->input(), nullptr), S_OK);
    QCOMPARE(pinCount(tee.get()), 3); // all outputs connected: one more
    IPin *p = nullptr;
    QCOMPARE(before->Next(1, &p, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    QCOMPARE(before->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    // Reset brings the stale enumerator up to date with the three pins now present, so Skip(2)
    // succeeds.
    QCOMPARE(before->Reset(), S_OK);
    QCOMPARE(before->Skip(2), S_OK);

    // The output's type is the input's.
    AM_MEDIA_TYPE mt;
    out1->ConnectionMediaType(&mt);
    QVERIFY(mt.subtype == MEDIASUBTYPE_PCM && mt.formattype == FORMAT_WaveFormatEx);
    kxds::freeMediaType(mt);
    QCOMPARE(g->ConnectDirect(pinAt(tee.get(), 2).get(), s2->input(), nullptr), S_OK);
    QCOMPARE(pinCount(tee.get()), 4);
}

void tst_Filters::teeFanOut()
{
    Ref<IGraphBuilder> g = create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    Ref<IBaseFilter> tee = create<IBaseFilter>(CLSID_InfTee, IID_IBaseFilter);
    CounterSource *src = new CounterSource(40);
    RecordingSink *s1 = new RecordingSink, *s2 = new RecordingSink;
    Ref<IBaseFilter> fs = Ref<IBaseFilter>::adopt(src), f1 = Ref<IBaseFilter>::adopt(s1),
                     f2 = Ref<IBaseFilter>::adopt(s2);
    g->AddFilter(fs.get(), u"src");
    g->AddFilter(tee.get(), u"tee");
    g->AddFilter(f1.get(), u"s1");
    g->AddFilter(f2.get(), u"s2");
    QCOMPARE(g->ConnectDirect(src->output(), pinAt(tee.get(), 0).get(), nullptr), S_OK);
    QCOMPARE(g->ConnectDirect(pinAt(tee.get(), 1).get(), s1->input(), nullptr), S_OK);
    QCOMPARE(g->ConnectDirect(pinAt(tee.get(), 2).get(), s2->input(), nullptr), S_OK);

    Ref<IMediaFilter> mf = g.query<IMediaFilter>(IID_IMediaFilter);
    mf->SetSyncSource(nullptr); // as fast as possible
    Ref<IMediaControl> mc = g.query<IMediaControl>(IID_IMediaControl);
    Ref<IMediaEvent> me = g.query<IMediaEvent>(IID_IMediaEvent);
    // Run may return S_FALSE while filters are still changing state, so the test accepts any
    // success code and relies on the wait below for the outcome.
    QVERIFY(SUCCEEDED(mc->Run()));
    LONG code = 0;
    QCOMPARE(me->WaitForCompletion(10000, &code), S_OK);
    QCOMPARE(code, LONG(EC_COMPLETE));
    // The sequence 0 to 39 is compared as a whole on both branches, so a lost, repeated or
    // reordered sample on either output fails the test.
    std::vector<int> expected;
    for (int i = 0; i < 40; ++i)
        expected.push_back(i);
    QCOMPARE(counters(s1->samples()), expected);
    QCOMPARE(counters(s2->samples()), expected);
    QCOMPARE(s1->endOfStreams(), 1);
    QCOMPARE(s2->endOfStreams(), 1);
    mc->Stop();
}

void tst_Filters::nullRendererCompletes()
{
    Ref<IGraphBuilder> g = create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    Ref<IBaseFilter> nr = create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
    QVERIFY(nr);
    Ref<IAMFilterMiscFlags> flags = nr.query<IAMFilterMiscFlags>(IID_IAMFilterMiscFlags);
    QVERIFY(flags && (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER));
    CounterSource *src = new CounterSource(5);
    Ref<IBaseFilter> fs = Ref<IBaseFilter>::adopt(src);
    g->AddFilter(fs.get(), u"src");
    g->AddFilter(nr.get(), u"null");
    QCOMPARE(g->ConnectDirect(src->output(), pinAt(nr.get(), 0).get(), nullptr), S_OK);
    Ref<IMediaControl> mc = g.query<IMediaControl>(IID_IMediaControl);
    Ref<IMediaEvent> me = g.query<IMediaEvent>(IID_IMediaEvent);
    // On the system clock: 5 samples of 10 ms take about 50 ms.
    QVERIFY(SUCCEEDED(mc->Run()));
    LONG code = 0;
    QCOMPARE(me->WaitForCompletion(10000, &code), S_OK);
    QCOMPARE(code, LONG(EC_COMPLETE));
    // The null renderer keeps no samples to inspect, so the source's own count shows that all five
    // were delivered.
    QCOMPARE(src->delivered(), 5);
    mc->Stop();
}

void tst_Filters::deviceEnumerator()
{
    static const GUID kCategory = {0x6b7800aa, 0x1f2e, 0x4c3d, {0x9a, 0x8b, 1, 2, 3, 4, 5, 6}};
    // The counter is static because the registered callback can outlive this function, and a
    // static needs no capture. The category is not unregistered here.
    static std::atomic<int> created{0};
    kxds::registerDeviceCategory(kCategory, [] {
        std::vector<kxds::DeviceEntry> list;
        for (const char16_t *name : {u"First device", u"Second device"}) {
            kxds::DeviceEntry d;
            d.displayName = std::u16string(u"@device:sw:test\\") + name;
            d.friendlyName = name;
            d.clsid = CLSID_NullRenderer;
            d.create = [](REFIID riid, void **ppv) {
                ++created;
                return CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
            };
            list.push_back(d);
        }
        return list;
    });

    Ref<ICreateDevEnum> de = create<ICreateDevEnum>(CLSID_SystemDeviceEnum, IID_ICreateDevEnum);
    QVERIFY(de);
    Ref<IEnumMoniker> none;
    // This GUID differs from kCategory in the last digit of its first field and has no devices
    // registered by this test.
    static const GUID kEmpty = {0x6b7800ab, 0x1f2e, 0x4c3d, {0x9a, 0x8b, 1, 2, 3, 4, 5, 6}};
    // An empty category gives S_FALSE, a success code, together with a null enumerator. Callers
    // must therefore check the pointer or compare with S_OK before using it.
    QCOMPARE(de->CreateClassEnumerator(kEmpty, none.out(), 0), S_FALSE);
    QVERIFY(!none);

    Ref<IEnumMoniker> e;
    QCOMPARE(de->CreateClassEnumerator(kCategory, e.out(), 0), S_OK);
    QVERIFY(e);
    std::vector<Ref<IMoniker>> monikers;
    IMoniker *m = nullptr;
    while (e->Next(1, &m, nullptr) == S_OK)
        monikers.push_back(Ref<IMoniker>::adopt(m));
    QCOMPARE(monikers.size(), size_t(2));
    QCOMPARE(kxds::monikerDisplayName(monikers[1].get()), std::u16string(u"@device:sw:test\\Second device"));
    QCOMPARE(monikers[0]->IsEqual(monikers[1].get()), S_FALSE);
    QCOMPARE(created.load(), 0); // binding creates, enumerating does not
    Ref<IBaseFilter> bound;
    QCOMPARE(monikers[0]->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void **>(bound.out())),
             S_OK);
    QVERIFY(bound);
    QCOMPARE(created.load(), 1);
}

void tst_Filters::pullPinReadsUpstream()
{
    std::vector<BYTE> data(1000);
    // Multiplying by 7 wraps at 256, so neighbouring bytes differ and a read from a slightly wrong
    // position shows up in the value.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = BYTE(i * 7);
    auto *src = new ReaderSource(data);
    auto *sink = new PullSink;
    Ref<IBaseFilter> a = Ref<IBaseFilter>::adopt(src), b = Ref<IBaseFilter>::adopt(sink);
    BYTE buffer[64];
    QCOMPARE(sink->m_pin->read(0, 10, buffer), VFW_E_NOT_CONNECTED);

    // A push output cannot feed a pull input.
    CounterSource *push = new CounterSource(1, MEDIASUBTYPE_WAVE);
    Ref<IBaseFilter> c = Ref<IBaseFilter>::adopt(push);
    QVERIFY(FAILED(push->output()->Connect(sink->m_pin, nullptr)));
    // The failed attempt must leave the pin unconnected, or the connection to the real reader
    // below would be refused.
    QVERIFY(!sink->m_pin->isConnected());

    QCOMPARE(src->m_pin->Connect(sink->m_pin, nullptr), S_OK);
    LONGLONG total = 0, available = 0;
    QCOMPARE(sink->m_pin->length(&total, &available), S_OK);
    QCOMPARE(total, LONGLONG(1000));
    QCOMPARE(sink->m_pin->read(100, 64, buffer), S_OK);
    // Byte 100 holds 100 * 7 = 700, which is 188 after the cut to eight bits.
    QCOMPARE(buffer[0], BYTE(700 & 0xff));
    QCOMPARE(sink->m_pin->read(990, 64, buffer), S_FALSE); // short read at the end
    // From position 990 there are 10 bytes left, so the last one lands at index 9 and comes from
    // data[999].
    QCOMPARE(buffer[9], data[999]);

    QCOMPARE(src->m_pin->Disconnect(), S_OK);
    QCOMPARE(sink->m_pin->Disconnect(), S_OK);
    // The sink must let go of the reader interface on disconnect; holding on to it would keep a
    // reference to the source's pin.
    QVERIFY(!sink->m_pin->reader());
}

// This generates main and runs the tests. The moc output is included below because the Q_OBJECT
// class is declared in a source file and not in a header.
QTEST_MAIN(tst_Filters)
#include "tst_filters.moc"
