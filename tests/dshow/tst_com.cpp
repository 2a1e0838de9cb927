// The COM core: class table, task memory, BSTR/VARIANT, GUID strings,
// device monikers and their enumerator, bind contexts.
#include <objbase.h>

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include "../../dshow/com/classtable.h"
#include "../../dshow/com/comobject.h"
#include "../../dshow/com/comptr.h"
#include "../../dshow/com/moniker.h"

using kxds::ComPtr;

namespace {

// The three GUIDs differ only in their last byte (aa, ab, ac), so a lookup that compared fewer
// than all 16 bytes would mistake CLSID_NotThere for the registered class.
DEFINE_GUID(CLSID_TestThing, 0x1b2c3d4e, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa);
DEFINE_GUID(CLSID_NotThere, 0x1b2c3d4e, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xab);
DEFINE_GUID(IID_ITestThing, 0x1b2c3d4e, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xac);

interface ITestThing : public IUnknown
{
    STDMETHOD_(int, value)() PURE;
};

// Two interface bases give the object two IUnknown parts with different addresses, which
// queryInterfaceRules relies on. Counting and QueryInterface come from ComObject; this class
// supplies only the interface lookup.
class TestThing final : public kxds::ComObject<ITestThing, IPersist>
{
public:
    STDMETHODIMP_(int) value() override { return 42; }
    STDMETHODIMP GetClassID(CLSID *id) override
    {
        *id = CLSID_TestThing;
        return S_OK;
    }

private:
    // Each static_cast shifts the pointer to the base that was asked for; a plain `this` would
    // hand IPersist callers the wrong vtable. No reference is added here, and IUnknown is not
    // handled, so both are left to ComObject.
    void *findInterface(REFIID riid) override
    {
        if (riid == IID_ITestThing)
            return static_cast<ITestThing *>(this);
        if (riid == IID_IPersist)
            return static_cast<IPersist *>(this);
        return nullptr;
    }
};

// Counts only objects made through createTestThing, not those the tests build with new. It is
// never reset, so a test has to compare differences.
std::atomic<int> g_created{0};

// The new object starts with one reference. QueryInterface adds the caller's and Release drops the
// first: 1, 2, 1 on success. When the interface is missing the count goes from 1 to 0 and the
// object is destroyed, so a failure leaks nothing.
HRESULT createTestThing(REFIID riid, void **ppv)
{
    auto *t = new TestThing;
    ++g_created;
    const HRESULT hr = t->QueryInterface(riid, ppv);
    t->Release();
    return hr;
}

KXDS_REGISTER_CLASS(CLSID_TestThing, "Test thing", createTestThing);

// COM has no getter for the count, so one reference is added and the value that Release leaves is
// returned. The result is exact only while no other thread touches the object, and the caller must
// already hold a reference.
ULONG refs(IUnknown *u)
{
    u->AddRef();
    return u->Release();
}

// Names run from "Device A" upwards, so i = 2 gives "Device C" and a test can tell the position
// from the last letter. All items share one class and one create function.
std::vector<ComPtr<IMoniker>> makeMonikers(int n)
{
    std::vector<ComPtr<IMoniker>> list;
    for (int i = 0; i < n; ++i) {
        kxds::DeviceMonikerDesc d;
        d.displayName = u"@device:sw:{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}\\Device " + std::u16string(1, u'A' + i);
        d.friendlyName = u"Device " + std::u16string(1, u'A' + i);
        d.clsid = CLSID_TestThing;
        d.create = createTestThing;
        // adopt takes over the reference that came with the new moniker; an extra AddRef here
        // would upset the counts checked in enumeratorNext.
        list.push_back(ComPtr<IMoniker>::adopt(kxds::createDeviceMoniker(std::move(d))));
    }
    return list;
}

// Reads up to the first zero, so text with embedded zeros would be cut short; bstr() passes the
// length itself for that reason.
QString wide(const char16_t *s)
{
    return QString::fromUtf16(s);
}

} // namespace

class TestCom : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each data row. By the time cleanup compares the
    // counts, the locals of the test function are gone, so an object leaked or released too often
    // by that row shows up as a difference.
    void init() { m_live = kxds::liveComObjects(); }
    void cleanup() { QCOMPARE(kxds::liveComObjects(), m_live); }

    void createInstance_data();
    void createInstance();
    void classFactory();
    void queryInterfaceRules();
    void concurrentReferenceCounts();

    void taskMemory();
    void mallocInterface();

    void bstr_data();
    void bstr();
    void variantClearReleases();

    void guidStrings_data();
    void guidStrings();

    void coInitialize();

    void enumeratorNext_data();
    void enumeratorNext();
    void enumeratorSkipResetClone();
    void enumeratorArguments();

    void monikerNameAndProperties();
    void monikerBind();
    void monikerIsEqual();
    void bindContext();

    void layouts();

private:
    long m_live = 0;
};

void TestCom::createInstance_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("aggregate");
    QTest::addColumn<bool>("wantThing"); // else an interface the class lacks
    QTest::addColumn<int>("context");
    QTest::addColumn<HRESULT>("expected");
    QTest::newRow("registered class") << true << false << true << int(CLSCTX_INPROC_SERVER) << S_OK;
    // CLSCTX_ALL contains the in-process bit and so finds the class, while the next row leaves
    // that bit out and must be told that the class is not registered.
    QTest::newRow("CLSCTX_ALL") << true << false << true << int(CLSCTX_ALL) << S_OK;
    QTest::newRow("out of process only") << true << false << true << int(CLSCTX_LOCAL_SERVER) << REGDB_E_CLASSNOTREG;
    QTest::newRow("unknown class") << false << false << true << int(CLSCTX_INPROC_SERVER) << REGDB_E_CLASSNOTREG;
    QTest::newRow("aggregation") << true << true << true << int(CLSCTX_INPROC_SERVER) << CLASS_E_NOAGGREGATION;
    QTest::newRow("missing interface") << true << false << false << int(CLSCTX_INPROC_SERVER) << E_NOINTERFACE;
}

void TestCom::createInstance()
{
    QFETCH(bool, known);
    QFETCH(bool, aggregate);
    QFETCH(bool, wantThing);
    QFETCH(int, context);
    QFETCH(HRESULT, expected);

    // Made for every row, but passed as the outer object only when the row asks for aggregation.
    auto outer = ComPtr<ITestThing>::adopt(new TestThing);
    // Starts non-null so that the failure branch can tell whether the call really cleared the
    // pointer.
    void *out = reinterpret_cast<void *>(0x1);
    const HRESULT hr = CoCreateInstance(known ? CLSID_TestThing : CLSID_NotThere, aggregate ? outer.get() : nullptr,
                                        DWORD(context), wantThing ? IID_ITestThing : IID_IMalloc, &out);
    QCOMPARE(hr, expected);
    if (FAILED(hr)) {
        QVERIFY(!out);
        return;
    }
    // The returned reference belongs to the caller. A count of 1 afterwards shows that neither the
    // factory nor the class table kept one.
    auto thing = ComPtr<ITestThing>::adopt(static_cast<ITestThing *>(out));
    QCOMPARE(thing->value(), 42);
    QCOMPARE(refs(thing.get()), 1u);
}

void TestCom::classFactory()
{
    ComPtr<IClassFactory> factory;
    QCOMPARE(CoGetClassObject(CLSID_TestThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.putVoid()),
             S_OK);
    ComPtr<IPersist> persist;
    QCOMPARE(factory->CreateInstance(nullptr, IID_IPersist, persist.putVoid()), S_OK);
    CLSID id;
    QCOMPARE(persist->GetClassID(&id), S_OK);
    QVERIFY(id == CLSID_TestThing);
    ComPtr<IPersist> none;
    QCOMPARE(factory->CreateInstance(persist.get(), IID_IPersist, none.putVoid()), CLASS_E_NOAGGREGATION);
    QCOMPARE(CoGetClassObject(CLSID_NotThere, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, none.putVoid()),
             REGDB_E_CLASSNOTREG);
}

void TestCom::queryInterfaceRules()
{
    auto thing = ComPtr<ITestThing>::adopt(new TestThing);
    QCOMPARE(thing->QueryInterface(IID_ITestThing, nullptr), E_POINTER);
    void *p = reinterpret_cast<void *>(0x1);
    QCOMPARE(thing->QueryInterface(IID_IMoniker, &p), E_NOINTERFACE);
    QVERIFY(!p);

    // IUnknown is the same pointer whichever interface it is asked through.
    ComPtr<IPersist> persist = thing.as<IPersist>(IID_IPersist);
    QVERIFY(persist);
    // Both sides are cast to void * to compare raw addresses. They must differ here, or the
    // IUnknown comparison below would prove nothing.
    QVERIFY(static_cast<void *>(persist.get()) != static_cast<void *>(thing.get()));
    ComPtr<IUnknown> u1 = thing.as<IUnknown>(IID_IUnknown);
    ComPtr<IUnknown> u2 = persist.as<IUnknown>(IID_IUnknown);
    QCOMPARE(u1.get(), u2.get());
    // The counts add up across both interfaces because they share one counter in the object.
    QCOMPARE(refs(thing.get()), 4u); // thing, persist, u1, u2
}

void TestCom::concurrentReferenceCounts()
{
    // A raw pointer, since the result of the very last Release is what gets checked. The test's
    // own reference keeps the count at 1 or more while the threads run, so none of them can
    // destroy the object.
    auto *thing = new TestThing;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([thing] {
            for (int i = 0; i < 10000; ++i) {
                thing->AddRef();
                thing->Release();
            }
        });
    }
    for (auto &t : threads)
        t.join();
    // A single lost update among the 40000 pairs would leave a value other than 0.
    QCOMPARE(thing->Release(), 0u);

    volatile LONG counter = 0;
    threads.clear();
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&counter] {
            for (int i = 0; i < 10000; ++i)
                InterlockedIncrement(&counter);
        });
    for (auto &t : threads)
        t.join();
    QCOMPARE(LONG(counter), 40000);
    // Decrement returns the new value, while Exchange and CompareExchange return the previous one.
    // The counter goes 40000, 39999, 5, stays 5 when compared with 4, then becomes 7.
    QCOMPARE(InterlockedDecrement(&counter), 39999);
    QCOMPARE(InterlockedExchange(&counter, 5), 39999);
    QCOMPARE(InterlockedCompareExchange(&counter, 7, 4), 5); // no match: unchanged
    QCOMPARE(InterlockedCompareExchange(&counter, 7, 5), 5);
    QCOMPARE(LONG(counter), 7);
}

void TestCom::taskMemory()
{
    auto *p = static_cast<char *>(CoTaskMemAlloc(10));
    QVERIFY(p);
    QCOMPARE(reinterpret_cast<uintptr_t>(p) % 16, uintptr_t(0));
    std::memcpy(p, "0123456789", 10);
    // Growing from 10 to 100000 bytes may move the block, so the old pointer must not be used
    // again. The ten bytes have no terminating zero, hence the explicit length in the check that
    // follows.
    p = static_cast<char *>(CoTaskMemRealloc(p, 100000));
    QVERIFY(p);
    QCOMPARE(QByteArray(p, 10), QByteArray("0123456789"));
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);
    // A request for zero bytes still gives a real block, which has to be freed like the others.
    void *zero = CoTaskMemAlloc(0);
    QVERIFY(zero);
    CoTaskMemFree(zero);
    void *fresh = CoTaskMemRealloc(nullptr, 8);
    QVERIFY(fresh);
    CoTaskMemFree(fresh);
}

void TestCom::mallocInterface()
{
    ComPtr<IMalloc> a, b;
    QCOMPARE(CoGetMalloc(MEMCTX_TASK, a.put()), S_OK);
    QCOMPARE(CoGetMalloc(MEMCTX_TASK, b.put()), S_OK);
    QCOMPARE(a.get(), b.get());
    // The allocator is shared and its absolute count is not known here, so only the change caused
    // by b.reset() is tested.
    const ULONG held = refs(a.get());
    b.reset();
    QCOMPARE(refs(a.get()), held - 1);
    QCOMPARE(CoGetMalloc(0, b.put()), E_INVALIDARG);
    QVERIFY(!b);

    // Blocks from IMalloc and CoTaskMem* are one heap.
    void *p = a->Alloc(33);
    // The size reported is the 33 bytes requested, not a rounded block size.
    QCOMPARE(a->GetSize(p), SIZE_T(33));
    QCOMPARE(a->DidAlloc(p), 1);
    QCOMPARE(a->DidAlloc(nullptr), -1);
    p = a->Realloc(p, 64);
    QCOMPARE(a->GetSize(p), SIZE_T(64));
    CoTaskMemFree(p);
    void *q = CoTaskMemAlloc(5);
    a->Free(q);
}

void TestCom::bstr_data()
{
    QTest::addColumn<QString>("text");
    // utf16() of a null QString still points at a zero character, so this row passes a valid
    // pointer with length 0 and must get a real, empty BSTR.
    QTest::newRow("empty") << QString();
    QTest::newRow("ascii") << QStringLiteral("FriendlyName");
    QTest::newRow("non-latin") << QStringLiteral(u"Lautsprecher \u00fc \u65e5\u672c");
    // The count of 6 is needed because fromUtf16 would otherwise stop after "a".
    QTest::newRow("embedded zeros") << QString::fromUtf16(u"a\0b\0\0c", 6);
}

void TestCom::bstr()
{
    QFETCH(QString, text);
    const auto *chars = reinterpret_cast<const OLECHAR *>(text.utf16());
    BSTR b = SysAllocStringLen(chars, UINT(text.size()));
    QVERIFY(b);
    QCOMPARE(SysStringLen(b), UINT(text.size()));
    QCOMPARE(SysStringByteLen(b), UINT(text.size() * 2));
    // The four bytes in front of the text hold its length in bytes without the terminator:
    // "FriendlyName" has 12 characters, so the prefix is 24.
    DWORD prefix;
    std::memcpy(&prefix, reinterpret_cast<char *>(b) - 4, 4); // the platform's layout
    QCOMPARE(prefix, DWORD(text.size() * 2));
    QVERIFY(b[text.size()] == 0);
    QCOMPARE(QString::fromUtf16(b, SysStringLen(b)), text);

    // SysAllocString stops at the first zero.
    BSTR c = SysAllocString(b);
    // For the row with embedded zeros the first zero is at index 1, so the copy has length 1; the
    // other rows keep their full size.
    QCOMPARE(SysStringLen(c), UINT(text.indexOf(QChar(0)) < 0 ? text.size() : text.indexOf(QChar(0))));
    SysFreeString(c);
    SysFreeString(b);

    // A null source with a length reserves that many characters.
    BSTR zeroed = SysAllocStringLen(nullptr, 3);
    QCOMPARE(SysStringLen(zeroed), 3u);
    QVERIFY(zeroed[0] == 0);
    SysFreeString(zeroed);
    QCOMPARE(SysStringLen(nullptr), 0u);
    QVERIFY(!SysAllocString(nullptr));
    SysFreeString(nullptr);
}

void TestCom::variantClearReleases()
{
    auto *thing = new TestThing;
    VARIANT v;
    VariantInit(&v);
    QCOMPARE(v.vt, VARTYPE(VT_EMPTY));
    v.vt = VT_UNKNOWN;
    // TestThing has two IUnknown bases, so the cast has to name one of them; a direct conversion
    // would be ambiguous.
    v.punkVal = static_cast<ITestThing *>(thing);
    // This reference belongs to v and is given back by VariantClear. The one from new stays with
    // the test, which makes 3 once the copy holds its own.
    thing->AddRef();
    VARIANT copy;
    VariantInit(&copy);
    QCOMPARE(VariantCopy(&copy, &v), S_OK);
    QCOMPARE(refs(static_cast<ITestThing *>(thing)), 3u);
    QCOMPARE(VariantClear(&v), S_OK);
    QCOMPARE(VariantClear(&copy), S_OK);
    QCOMPARE(v.vt, VARTYPE(VT_EMPTY));
    QCOMPARE(thing->Release(), 0u);

    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"text");
    QCOMPARE(VariantCopy(&copy, &v), S_OK);
    // A BSTR has one owner, so the copy needs a string of its own; a shared pointer would be freed
    // twice by the two clears.
    QVERIFY(copy.bstrVal != v.bstrVal);
    QCOMPARE(wide(copy.bstrVal), QStringLiteral("text"));
    QCOMPARE(VariantClear(&v), S_OK); // ASan: both strings are freed exactly once
    QCOMPARE(VariantClear(&copy), S_OK);

    // v was cleared above and owns nothing, so only the bad type tag is being tested.
    v.vt = 0x0fff;
    QCOMPARE(VariantClear(&v), DISP_E_BADVARTYPE);
}

void TestCom::guidStrings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // Both valid rows spell CLSID_TestThing, which guidStrings compares against. The bad rows are
    // one digit short, carry text after the brace or hold a letter beyond F, so the whole string
    // has to be checked.
    QTest::newRow("upper") << QStringLiteral("{1B2C3D4E-1111-2222-3344-5566778899AA}") << true;
    QTest::newRow("lower") << QStringLiteral("{1b2c3d4e-1111-2222-3344-5566778899aa}") << true;
    QTest::newRow("no braces") << QStringLiteral("1B2C3D4E-1111-2222-3344-5566778899AA") << false;
    QTest::newRow("short") << QStringLiteral("{1B2C3D4E-1111-2222-3344-5566778899A}") << false;
    QTest::newRow("trailing") << QStringLiteral("{1B2C3D4E-1111-2222-3344-5566778899AA}x") << false;
    QTest::newRow("not hex") << QStringLiteral("{1B2C3D4E-1111-2222-3344-5566778899AG}") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestCom::guidStrings()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    // Left unset on purpose: a failed parse must itself write GUID_NULL.
    CLSID id;
    const HRESULT hr = CLSIDFromString(reinterpret_cast<LPCOLESTR>(text.utf16()), &id);
    QCOMPARE(hr, valid ? S_OK : CO_E_CLASSSTRING);
    if (!valid) {
        QVERIFY(id == GUID_NULL);
        return;
    }
    QVERIFY(id == CLSID_TestThing);
    // 32 digits, 4 hyphens and 2 braces make 38 characters, and the zero makes 39. The return
    // value counts the zero, and a buffer of 38 gives 0.
    OLECHAR buf[39];
    QCOMPARE(StringFromGUID2(id, buf, 39), 39);
    QCOMPARE(wide(buf), text.toUpper());
    QCOMPARE(StringFromGUID2(id, buf, 38), 0);
}

void TestCom::coInitialize()
{
    // COM is initialised per thread, so a thread of its own leaves the test runner's state alone.
    // S_FALSE still counts as an initialisation but the refused call does not, which is why two
    // CoUninitialize calls balance three attempts.
    std::thread([] {
        QCOMPARE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        QCOMPARE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        QCOMPARE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        QCOMPARE(CoInitialize(nullptr), S_OK); // fully uninitialised: a new model is fine
        CoUninitialize();
    }).join();
}

void TestCom::enumeratorNext_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("skip");
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("fetched");
    QTest::addColumn<HRESULT>("expected");
    QTest::newRow("all at once") << 3 << 0 << 3 << 3 << S_OK;
    QTest::newRow("one") << 3 << 0 << 1 << 1 << S_OK;
    // Of three items one is skipped, so only 2 of the 5 asked for are left and the result is
    // S_FALSE.
    QTest::newRow("partial") << 3 << 1 << 5 << 2 << S_FALSE;
    QTest::newRow("at end") << 3 << 3 << 2 << 0 << S_FALSE;
    QTest::newRow("empty list") << 0 << 0 << 1 << 0 << S_FALSE;
    QTest::newRow("zero asked") << 2 << 0 << 0 << 0 << S_OK;
}

void TestCom::enumeratorNext()
{
    QFETCH(int, items);
    QFETCH(int, skip);
    QFETCH(int, asked);
    QFETCH(int, fetched);
    QFETCH(HRESULT, expected);

    std::vector<ComPtr<IMoniker>> list = makeMonikers(items);
    auto e = ComPtr<IEnumMoniker>::adopt(kxds::createMonikerEnumerator(list));
    if (skip)
        e->Skip(ULONG(skip));
    // One slot more than asked for, so that out[fetched] exists even when the request is filled
    // completely and shows a write past the end.
    std::vector<IMoniker *> out(size_t(asked) + 1, nullptr);
    // An unlikely start value exposes a call that forgets to set the count.
    ULONG got = 99;
    QCOMPARE(e->Next(ULONG(asked), out.data(), &got), expected);
    QCOMPARE(int(got), fetched);
    for (int i = 0; i < fetched; ++i) {
        QCOMPARE(out[size_t(i)], list[size_t(skip + i)].get());
        QCOMPARE(refs(out[size_t(i)]), 3u); // list, enumerator, caller
        out[size_t(i)]->Release();
    }
    QVERIFY(!out[size_t(fetched)]);
}

void TestCom::enumeratorSkipResetClone()
{
    auto e = ComPtr<IEnumMoniker>::adopt(kxds::createMonikerEnumerator(makeMonikers(4)));
    QCOMPARE(e->Skip(1), S_OK);
    ComPtr<IEnumMoniker> clone;
    QCOMPARE(e->Clone(clone.put()), S_OK);

    // Reads the next item and so moves the enumerator on by one; an empty string means that
    // nothing was left.
    auto name = [](IEnumMoniker *en) {
        ComPtr<IMoniker> m;
        if (en->Next(1, m.put(), nullptr) != S_OK)
            return std::u16string();
        return kxds::monikerDisplayName(m.get());
    };
    const std::u16string second = name(e.get());
    QVERIFY(second.size() > 0 && second.back() == u'B');
    QCOMPARE(name(clone.get()), second); // same position, own cursor
    QVERIFY(name(clone.get()).back() == u'C');
    QCOMPARE(e->Skip(5), S_FALSE); // past the end
    QVERIFY(name(e.get()).empty());
    QCOMPARE(e->Reset(), S_OK);
    QVERIFY(name(e.get()).back() == u'A');
    // Reading A left the position at 1, so skipping 3 of 4 items lands exactly on the end and
    // still succeeds. From there only a skip of 0 can succeed.
    QCOMPARE(e->Skip(3), S_OK);
    QCOMPARE(e->Skip(0), S_OK);
    QCOMPARE(e->Skip(1), S_FALSE);
}

void TestCom::enumeratorArguments()
{
    auto e = ComPtr<IEnumMoniker>::adopt(kxds::createMonikerEnumerator(makeMonikers(2)));
    IMoniker *out[2] = {};
    QCOMPARE(e->Next(2, out, nullptr), E_INVALIDARG); // several items need a count
    QCOMPARE(e->Next(1, nullptr, nullptr), E_POINTER);
    QCOMPARE(e->Clone(nullptr), E_POINTER);
    QCOMPARE(e->Next(1, out, nullptr), S_OK); // one item needs none
    out[0]->Release();
}

void TestCom::monikerNameAndProperties()
{
    // The ComPtr copy keeps the moniker alive after the temporary vector is gone.
    ComPtr<IMoniker> m = makeMonikers(1)[0];
    LPOLESTR name = nullptr;
    QCOMPARE(m->GetDisplayName(nullptr, nullptr, &name), S_OK);
    QCOMPARE(wide(name), QStringLiteral("@device:sw:{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}\\Device A"));
    // The name was allocated for the caller in task memory.
    CoTaskMemFree(name);

    ComPtr<IPropertyBag> bag;
    QCOMPARE(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()), S_OK);
    VARIANT v;
    VariantInit(&v);
    // VT_EMPTY accepts the property's own type, while another tag asks for a conversion, as the
    // VT_I4 case further down does.
    QCOMPARE(bag->Read(u"FriendlyName", &v, nullptr), S_OK);
    QCOMPARE(v.vt, VARTYPE(VT_BSTR));
    QCOMPARE(wide(v.bstrVal), QStringLiteral("Device A"));
    VariantClear(&v);
    QCOMPARE(bag->Read(u"CLSID", &v, nullptr), S_OK);
    CLSID id;
    QCOMPARE(CLSIDFromString(v.bstrVal, &id), S_OK);
    QVERIFY(id == CLSID_TestThing);
    VariantClear(&v);
    v.vt = VT_I4;
    QCOMPARE(bag->Read(u"FriendlyName", &v, nullptr), E_FAIL); // no conversion from text
    VariantInit(&v);
    QCOMPARE(bag->Read(u"NoSuchProperty", &v, nullptr), E_INVALIDARG);
    QCOMPARE(v.vt, VARTYPE(VT_EMPTY));
    QCOMPARE(bag->Write(u"FriendlyName", &v), E_ACCESSDENIED);

    ComPtr<IStream> stream;
    QVERIFY(FAILED(m->BindToStorage(nullptr, nullptr, IID_IStream, stream.putVoid())));
    QVERIFY(!stream);
}

void TestCom::monikerBind()
{
    ComPtr<IMoniker> m = makeMonikers(1)[0];
    const int before = g_created;
    ComPtr<ITestThing> thing;
    QCOMPARE(m->BindToObject(nullptr, nullptr, IID_ITestThing, thing.putVoid()), S_OK);
    QCOMPARE(thing->value(), 42);
    QCOMPARE(g_created - before, 1);
    QCOMPARE(refs(thing.get()), 1u); // the moniker keeps no reference

    ComPtr<IMoniker> wrong;
    // The created object lacks this interface, so the bind fails and the object must be destroyed,
    // which cleanup confirms.
    QCOMPARE(m->BindToObject(nullptr, nullptr, IID_IMoniker, wrong.putVoid()), E_NOINTERFACE);
    QVERIFY(!wrong);

    kxds::DeviceMonikerDesc d;
    d.displayName = u"@device:sw:nothing";
    auto dead = ComPtr<IMoniker>::adopt(kxds::createDeviceMoniker(d));
    // thing still holds the first object at this point, and the failed bind must leave it empty.
    QCOMPARE(dead->BindToObject(nullptr, nullptr, IID_ITestThing, thing.putVoid()), MK_E_NOOBJECT);
    QVERIFY(!thing);
}

void TestCom::monikerIsEqual()
{
    // Equality goes by display name and not by object identity, and equal monikers must give equal
    // hashes.
    std::vector<ComPtr<IMoniker>> a = makeMonikers(2);
    std::vector<ComPtr<IMoniker>> b = makeMonikers(1); // same name as a[0], another object
    QCOMPARE(a[0]->IsEqual(b[0].get()), S_OK);
    QCOMPARE(a[0]->IsEqual(a[1].get()), S_FALSE);
    QCOMPARE(a[0]->IsEqual(nullptr), S_FALSE);
    DWORD h1, h2;
    QCOMPARE(a[0]->Hash(&h1), S_OK);
    QCOMPARE(b[0]->Hash(&h2), S_OK);
    QCOMPARE(h1, h2);
    CLSID id;
    QCOMPARE(a[0]->GetClassID(&id), S_OK);
    // This is the class of the moniker itself, not the device class it would create.
    QVERIFY(id == CLSID_CDeviceMoniker);
}

void TestCom::bindContext()
{
    ComPtr<IBindCtx> ctx;
    QCOMPARE(CreateBindCtx(0, ctx.put()), S_OK);
    auto thing = ComPtr<ITestThing>::adopt(new TestThing);
    QCOMPARE(ctx->RegisterObjectBound(thing.get()), S_OK);
    QCOMPARE(refs(thing.get()), 2u);
    QCOMPARE(ctx->RegisterObjectParam(const_cast<LPOLESTR>(u"key"), thing.get()), S_OK);
    ComPtr<IUnknown> got;
    QCOMPARE(ctx->GetObjectParam(const_cast<LPOLESTR>(u"key"), got.put()), S_OK);
    QVERIFY(got);
    // got holds a reference of its own, which must go before the counts below are taken.
    got.reset();
    QCOMPARE(ctx->ReleaseBoundObjects(), S_OK);
    QCOMPARE(refs(thing.get()), 2u); // only the parameter holds it now
    ctx.reset();
    QCOMPARE(refs(thing.get()), 1u);
    QCOMPARE(CreateBindCtx(1, ctx.put()), E_INVALIDARG);
}

void TestCom::layouts()
{
    // Eight bytes of header come before the union, which holds up to two pointers: 8 + 16 = 24 on
    // 64-bit and 8 + 8 = 16 on 32-bit.
    QCOMPARE(sizeof(VARIANT), sizeof(void *) == 8 ? size_t(24) : size_t(16));
    QCOMPARE(offsetof(VARIANT, lVal), size_t(8));
    QCOMPARE(sizeof(GUID), size_t(16));
    QCOMPARE(sizeof(BIND_OPTS), size_t(16));
}

// The test class is declared in this source file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestCom)
#include "tst_com.moc"
