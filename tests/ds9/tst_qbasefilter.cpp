// QBaseFilter and QEnumPins: COM conventions, pin ownership, the filter
// info, the enumerator's synchronisation and the upstream seeking
// pass-through.

#include "toolkittest.h"

#include "qenumpins.h"

using namespace ToolkitTest;

// Lets a GUID be stored in a QVariant, which the iid column of queryInterface_data() needs.
Q_DECLARE_METATYPE(GUID)

namespace
{

// An upstream filter that can seek: its output pin hands seeking requests
// to the filter (QPin's rule), which answers a few of them itself.
class SeekableFilter : public QBaseFilter
{
public:
    SeekableFilter() : QBaseFilter(CLSID_TestFilter) {}
    STDMETHODIMP GetDuration(LONGLONG *duration) override
    {
        *duration = 1234;
        return S_OK;
    }
    STDMETHODIMP SetPositions(LONGLONG *current, DWORD, LONGLONG *, DWORD) override
    {
        // Keeps just the target, so a test can see that the request arrived here; the flags and
        // the stop position are ignored.
        lastSeek = *current;
        return S_OK;
    }
    STDMETHODIMP get_Duration(REFTIME *length) override
    {
        *length = 12.5;
        return S_OK;
    }
    // -1 means that no seek has arrived; seekingPassesUpstream() expects 500 here afterwards.
    LONGLONG lastSeek = -1;
};

const AM_MEDIA_TYPE kAudio = mediaType(MEDIATYPE_Audio);

// An output pin that offers IMediaSeeking but not IMediaPosition, as the
// runtime's parsers do.
class SeekingOnlyPin : public QPin
{
public:
    explicit SeekingOnlyPin(QBaseFilter *parent) : QPin(parent, PINDIR_OUTPUT, {kAudio}) {}
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override
    {
        if (out && iid == IID_IMediaPosition) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return QPin::QueryInterface(iid, out);
    }
};

} // namespace

class tst_QBaseFilter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void queryInterface_data();
    void queryInterface();
    void referenceCounting();
    void filterDeletesItsPins();
    void pinReferenceKeepsFilter_data();
    void pinReferenceKeepsFilter();
    void deletedPinLeavesItsPeer();
    void stateAndClassId();
    void syncSource();
    void filterInfoAndJoin();
    void filterInfoInRealGraph();
    void findPin();
    void enumPinsNext();
    void enumPinsSkipResetClone();
    void enumPinsOutOfSync();
    void seekingWithoutUpstream();
    void seekingPassesUpstream();
    void positionFromNearestSeeker();
};

void tst_QBaseFilter::queryInterface_data()
{
    QTest::addColumn<GUID>("iid");
    // The parts are separate base classes with separate addresses, so the test must know which one
    // an interface belongs to. IDispatch goes with position because IMediaPosition derives from
    // it.
    QTest::addColumn<int>("part"); // 0 filter, 1 seeking, 2 position, -1 none
    QTest::newRow("IUnknown") << IID_IUnknown << 0;
    QTest::newRow("IPersist") << IID_IPersist << 0;
    QTest::newRow("IMediaFilter") << IID_IMediaFilter << 0;
    QTest::newRow("IBaseFilter") << IID_IBaseFilter << 0;
    QTest::newRow("IMediaSeeking") << IID_IMediaSeeking << 1;
    QTest::newRow("IMediaPosition") << IID_IMediaPosition << 2;
    QTest::newRow("IDispatch") << IID_IDispatch << 2;
    QTest::newRow("IPin") << IID_IPin << -1;
    QTest::newRow("IMemInputPin") << IID_IMemInputPin << -1;
}

void tst_QBaseFilter::queryInterface()
{
    QFETCH(GUID, iid);
    QFETCH(int, part);
    QBaseFilter *filter = new QBaseFilter(CLSID_TestFilter);
    // A non-null start value, so the null check below proves that a refused query clears the
    // pointer.
    void *out = reinterpret_cast<void *>(1);
    const HRESULT hr = filter->QueryInterface(iid, &out);
    if (part < 0) {
        QCOMPARE(hr, E_NOINTERFACE);
        QVERIFY(out == nullptr);
        QCOMPARE(refCount(static_cast<IBaseFilter *>(filter)), 1u);
    } else {
        QCOMPARE(hr, S_OK);
        // The cast to a particular base picks the address; going straight from the filter to void
        // * could give a different one. IUnknown must give the IBaseFilter part whichever
        // interface is asked, as COM identity requires.
        void *expected = part == 0 ? static_cast<void *>(static_cast<IBaseFilter *>(filter))
            : part == 1            ? static_cast<void *>(static_cast<IMediaSeeking *>(filter))
                                   : static_cast<void *>(static_cast<IMediaPosition *>(filter));
        QCOMPARE(out, expected);
        QCOMPARE(refCount(static_cast<IBaseFilter *>(filter)), 2u);
        // out is untyped, but each COM interface begins with the IUnknown methods, so the
        // reference can be returned without knowing which one it is.
        static_cast<IUnknown *>(out)->Release();
    }
    // The missing output pointer is reported for unsupported interfaces too, so it takes
    // precedence over E_NOINTERFACE.
    QCOMPARE(filter->QueryInterface(iid, nullptr), E_POINTER);
    QCOMPARE(filter->Release(), 0u);
}

void tst_QBaseFilter::referenceCounting()
{
    // Born with one reference; AddRef/Release return the new count, through
    // any of the filter's interfaces.
    QBaseFilter *filter = new QBaseFilter(CLSID_TestFilter);
    QCOMPARE(filter->AddRef(), 2u);
    // A different base of the same object, but with the same counter: AddRef() here goes on from 2
    // to 3.
    IMediaSeeking *seeking = filter;
    QCOMPARE(seeking->AddRef(), 3u);
    QCOMPARE(seeking->Release(), 2u);

    // An enumerator keeps the filter alive after its creator let go.
    IEnumPins *pins = nullptr;
    QCOMPARE(filter->EnumPins(&pins), S_OK);
    // Two references from this test and one from the enumerator.
    QCOMPARE(refCount(static_cast<IBaseFilter *>(filter)), 3u);
    QCOMPARE(filter->Release(), 2u);
    QCOMPARE(filter->Release(), 1u);
    // The filter is destroyed inside this call, so it must not be touched afterwards.
    QCOMPARE(pins->Release(), 0u); // releases the filter's last reference
}

void tst_QBaseFilter::filterDeletesItsPins()
{
    bool inputGone = false, outputGone = false;
    QBaseFilter *filter = new QBaseFilter(CLSID_TestFilter);
    // The pointer is not kept: the constructor registers the pin with the filter, which owns it
    // from then on. The flag reports the pin's destruction.
    new TrackedPin(filter, PINDIR_INPUT, {kAudio}, &inputGone);
    new TrackedPin(filter, PINDIR_OUTPUT, {kAudio}, &outputGone);
    QCOMPARE(filter->pins().size(), 2);

    // A pin deleted on its own unregisters itself and leaves the filter.
    bool extraGone = false;
    auto *extra = new TrackedPin(filter, PINDIR_OUTPUT, {kAudio}, &extraGone);
    // The destructor has to take the pin out of the filter's list; otherwise the filter's final
    // Release() would delete it a second time.
    delete extra;
    QVERIFY(extraGone);
    QCOMPARE(filter->pins().size(), 2);
    QCOMPARE(refCount(static_cast<IBaseFilter *>(filter)), 1u);

    // Must come after the reference check above; the two flags live on the stack and outlast the
    // filter.
    QCOMPARE(filter->Release(), 0u);
    QVERIFY(inputGone);
    QVERIFY(outputGone);
}

void tst_QBaseFilter::pinReferenceKeepsFilter_data()
{
    QTest::addColumn<int>("holder");
    QTest::newRow("caller's pin reference") << 0;
    QTest::newRow("connected pin of the runtime") << 1;
    QTest::newRow("pin from the enumerator") << 2;
}

void tst_QBaseFilter::pinReferenceKeepsFilter()
{
    // Whoever holds a pin holds its filter: a parser of the runtime that
    // still uses its source's output pin must not find it freed after the
    // source's owner let go of the filter.
    QFETCH(int, holder);
    bool filterGone = false;
    QBaseFilter *source = new QBaseFilter(CLSID_TestFilter);
    // The flag belongs to the pin, but it stands for the filter: the source deletes its pins when
    // it is destroyed.
    auto *output = new TrackedPin(source, PINDIR_OUTPUT, {mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)}, &filterGone);
    ComPointer<IBaseFilter> tee;
    ComPointer<IPin> teeInput;
    IPin *held = nullptr;
    switch (holder) {
    case 0:
        QCOMPARE(output->AddRef(), 2u); // the filter's count
        held = output;
        break;
    case 1: {
        QCOMPARE(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, tee.voidOut()), S_OK);
        ComPointer<IEnumPins> pins;
        QCOMPARE(tee->EnumPins(pins.pout()), S_OK);
        // The tee's first pin is its input, and with a single pin asked for the count pointer may
        // be null.
        QCOMPARE(pins->Next(1, teeInput.pout(), nullptr), S_OK);
        // The connection is the only holder here: the tee's input keeps a reference on the output
        // pin, and so on the source.
        QCOMPARE(output->Connect(teeInput.data(), nullptr), S_OK);
        break;
    }
    default: {
        // The enumerator holds the source as well, but it is released at the end of this block.
        // From then on held alone keeps the filter, and its Release() can return 0.
        ComPointer<IEnumPins> pins;
        QCOMPARE(source->EnumPins(pins.pout()), S_OK);
        QCOMPARE(pins->Next(1, &held, nullptr), S_OK);
        break;
    }
    }

    // Only checked to be above zero, because how many references a connected runtime pin takes is
    // its own affair.
    QVERIFY(source->Release() > 0);
    QVERIFY(!filterGone);
    PIN_INFO info = {};
    QCOMPARE(output->QueryPinInfo(&info), S_OK);
    QVERIFY(info.pFilter == source);
    // QueryPinInfo() hands out a reference on the filter. Left unreleased, it would keep the
    // filter alive and fail the final check.
    info.pFilter->Release();
    if (holder == 1) {
        AM_MEDIA_TYPE type = {};
        QCOMPARE(teeInput->ConnectionMediaType(&type), S_OK);
        // The caller owns the format block of the returned type and must free it.
        freeMediaType(type);
        // The peer's reference is the last one: the filter goes with the
        // connection.
        QCOMPARE(output->Disconnect(), S_OK);
        // Disconnecting the output drops only its own side; the tee's input still holds the pin
        // until it is disconnected too.
        QVERIFY(!filterGone);
        QCOMPARE(teeInput->Disconnect(), S_OK);
    } else {
        // The last reference, taken on the pin, so its release destroys the whole filter.
        QCOMPARE(held->Release(), 0u);
    }
    QVERIFY(filterGone);
}

void tst_QBaseFilter::deletedPinLeavesItsPeer()
{
    // A pin that its filter deletes while connected must not leave its
    // peer holding a pointer to a deleted pin.
    QBaseFilter *source = new QBaseFilter(CLSID_TestFilter);
    QPin *output = new QPin(source, PINDIR_OUTPUT, {mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)});
    Sink sink({kAudio});
    QCOMPARE(output->Connect(sink.input, nullptr), S_OK);
    QVERIFY(sink.input->connected() == output);
    // Deleted directly, with the connection still up, so the destructor itself has to detach the
    // peer.
    delete output;
    QVERIFY(sink.input->connected() == nullptr);
    QCOMPARE(source->Release(), 0u);
}

void tst_QBaseFilter::stateAndClassId()
{
    QBaseFilter *filter = new QBaseFilter(CLSID_TestFilter);
    // Starts as running, so the comparison with State_Stopped proves that the state was stored.
    FILTER_STATE state = State_Running;
    QCOMPARE(filter->GetState(0, nullptr), E_POINTER);
    // Even an endless timeout returns at once, as a state change is complete when Pause(), Run()
    // or Stop() returns.
    QCOMPARE(filter->GetState(INFINITE, &state), S_OK);
    QCOMPARE(state, State_Stopped);
    QCOMPARE(filter->Pause(), S_OK);
    QCOMPARE(filter->state(), State_Paused);
    QCOMPARE(filter->Run(12345), S_OK);
    QCOMPARE(filter->GetState(0, &state), S_OK);
    QCOMPARE(state, State_Running);
    QCOMPARE(filter->Stop(), S_OK);
    QCOMPARE(filter->state(), State_Stopped);

    CLSID clsid = GUID_NULL;
    QCOMPARE(filter->GetClassID(&clsid), S_OK);
    QVERIFY(clsid == CLSID_TestFilter);
    LPWSTR vendor = nullptr;
    QCOMPARE(filter->QueryVendorInfo(&vendor), E_NOTIMPL);
    filter->Release();
}

void tst_QBaseFilter::syncSource()
{
    ComPointer<IReferenceClock> first, second;
    QCOMPARE(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                              first.voidOut()), S_OK);
    QCOMPARE(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                              second.voidOut()), S_OK);
    // Taken as baselines, because the runtime decides how many references a new clock has; the
    // checks below count relative to them.
    const ULONG firstCount = refCount(first.data()), secondCount = refCount(second.data());

    QBaseFilter *filter = new QBaseFilter(CLSID_TestFilter);
    // An invalid pointer that must be overwritten with null while no clock is set.
    IReferenceClock *clock = reinterpret_cast<IReferenceClock *>(1);
    QCOMPARE(filter->GetSyncSource(nullptr), E_POINTER);
    QCOMPARE(filter->GetSyncSource(&clock), S_OK);
    QVERIFY(clock == nullptr);

    QCOMPARE(filter->SetSyncSource(first.data()), S_OK);
    QCOMPARE(refCount(first.data()), firstCount + 1);
    QCOMPARE(filter->GetSyncSource(&clock), S_OK);
    QVERIFY(clock == first.data());
    // One reference belongs to the filter, the other to the caller of GetSyncSource(), who has to
    // release it.
    QCOMPARE(refCount(first.data()), firstCount + 2);
    clock->Release();

    // Replacing releases the old clock; the destructor the current one.
    QCOMPARE(filter->SetSyncSource(second.data()), S_OK);
    QCOMPARE(refCount(first.data()), firstCount);
    QCOMPARE(refCount(second.data()), secondCount + 1);
    filter->Release();
    // Read after the filter is gone, so the count shows that the destructor gave back its clock.
    QCOMPARE(refCount(second.data()), secondCount);
}

void tst_QBaseFilter::filterInfoAndJoin()
{
    QBaseFilter *filter = new QBaseFilter(CLSID_TestFilter);
    // Left uninitialised on purpose of the checks: both the graph pointer and the name have to be
    // written even before the filter joins a graph.
    FILTER_INFO info;
    QCOMPARE(filter->QueryFilterInfo(nullptr), E_POINTER);
    QCOMPARE(filter->QueryFilterInfo(&info), S_OK);
    QVERIFY(info.pGraph == nullptr);
    QCOMPARE(info.achName[0], u'\0');

    // 200 characters come back as the first 127 and a terminating zero.
    QString longName;
    for (int i = 0; i < 200; ++i)
        longName.append(QChar(u'a' + i % 26));
    QCOMPARE(filter->JoinFilterGraph(nullptr, reinterpret_cast<LPCWSTR>(longName.utf16())), S_OK);
    // The filter keeps the full 200 characters; the cut happens only when the name is copied into
    // the fixed array of FILTER_INFO.
    QCOMPARE(filter->name(), longName);
    QCOMPARE(filter->QueryFilterInfo(&info), S_OK);
    QCOMPARE(QString::fromUtf16(info.achName), longName.left(127));
    QCOMPARE(info.achName[127], u'\0');

    // A null name is accepted and clears the old one, as happens when a filter leaves its graph.
    QCOMPARE(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
    QCOMPARE(filter->QueryFilterInfo(&info), S_OK);
    QVERIFY(info.pGraph == nullptr);
    QCOMPARE(info.achName[0], u'\0');
    QVERIFY(filter->graph() == nullptr);
    filter->Release();
}

void tst_QBaseFilter::filterInfoInRealGraph()
{
    // The graph manager calls JoinFilterGraph; the filter keeps no reference
    // on the graph, and QueryFilterInfo hands one out.
    ComPointer<IGraphBuilder> graph;
    const HRESULT created = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IGraphBuilder, graph.voidOut());
    if (FAILED(created))
        QSKIP("the runtime's filter graph manager is not available");
    QBaseFilter *filter = new QBaseFilter(CLSID_TestFilter);
    const ULONG graphCount = refCount(graph.data());
    QVERIFY(SUCCEEDED(graph->AddFilter(filter, u"Toolkit Filter")));
    // The creator's reference and the graph's. In the other direction the filter holds none, since
    // a filter and a graph that held each other would never be freed.
    QCOMPARE(refCount(static_cast<IBaseFilter *>(filter)), 2u);
    QVERIFY(filter->graph() != nullptr);
    QCOMPARE(filter->name(), QStringLiteral("Toolkit Filter"));

    FILTER_INFO info;
    QCOMPARE(filter->QueryFilterInfo(&info), S_OK);
    QVERIFY(info.pGraph != nullptr);
    // The extra reference is the one QueryFilterInfo() handed out. Comparing with the count from
    // before AddFilter() also shows that joining added none.
    QCOMPARE(refCount(graph.data()), graphCount + 1);
    info.pGraph->Release();
    QCOMPARE(refCount(graph.data()), graphCount);

    QCOMPARE(graph->RemoveFilter(filter), S_OK);
    QVERIFY(filter->graph() == nullptr);
    // Zero means that removal gave back the graph's reference, so the creator's was the last.
    QCOMPARE(filter->Release(), 0u);
}

void tst_QBaseFilter::findPin()
{
    QBaseFilter *filter = new QBaseFilter(CLSID_TestFilter);
    IPin *pin = reinterpret_cast<IPin *>(1);
    QCOMPARE(filter->FindPin(u"", nullptr), E_POINTER);
    QCOMPARE(filter->FindPin(u"", &pin), VFW_E_NOT_FOUND);
    // A failed search must clear the output, so a caller does not go on with a stale pointer.
    QVERIFY(pin == nullptr);

    // Pin names are empty: the empty identifier finds the first pin, any
    // other identifier none.
    QPin *first = new QPin(filter, PINDIR_INPUT, {kAudio});
    new QPin(filter, PINDIR_OUTPUT, {kAudio});
    QCOMPARE(filter->FindPin(u"", &pin), S_OK);
    QVERIFY(pin == first);
    // The found pin comes with a reference, counted on the filter: the creator's one plus this.
    QCOMPARE(refCount(first), 2u);
    pin->Release();
    pin = reinterpret_cast<IPin *>(1);
    QCOMPARE(filter->FindPin(u"Output", &pin), VFW_E_NOT_FOUND);
    QVERIFY(pin == nullptr);
    // FindPin leaves no reference behind on the filter.
    QCOMPARE(refCount(static_cast<IBaseFilter *>(filter)), 1u);
    filter->Release();
}

void tst_QBaseFilter::enumPinsNext()
{
    QBaseFilter *filter = new QBaseFilter(CLSID_TestFilter);
    QPin *a = new QPin(filter, PINDIR_INPUT, {kAudio});
    QPin *b = new QPin(filter, PINDIR_OUTPUT, {kAudio});
    ComPointer<IEnumPins> pins;
    QCOMPARE(filter->EnumPins(nullptr), E_POINTER);
    QCOMPARE(filter->EnumPins(pins.pout()), S_OK);

    IPin *got[3] = {};
    ULONG fetched = 99;
    // Without a count pointer the caller could not learn how many pins came back, so null is
    // accepted only when a single pin is asked for.
    QCOMPARE(pins->Next(2, got, nullptr), E_INVALIDARG);
    QCOMPARE(pins->Next(1, nullptr, &fetched), E_POINTER);
    const ULONG before = refCount(static_cast<IBaseFilter *>(filter));
    QCOMPARE(pins->Next(1, got, nullptr), S_OK);
    // Still the first pin: the two refused calls above did not move the index.
    QVERIFY(got[0] == a);
    // before already includes the enumerator's reference on the filter.
    QCOMPARE(refCount(a), before + 1); // a pin reference counts on the filter
    got[0]->Release();

    // Fewer left than asked: S_FALSE with the count.
    QCOMPARE(pins->Next(3, got, &fetched), S_FALSE);
    QCOMPARE(fetched, 1u);
    QVERIFY(got[0] == b);
    got[0]->Release();
    // At the end the call still stores a count of 0, so the old value in fetched is not left
    // standing.
    QCOMPARE(pins->Next(1, got, &fetched), S_FALSE);
    QCOMPARE(fetched, 0u);
    pins.reset();
    filter->Release();
}

void tst_QBaseFilter::enumPinsSkipResetClone()
{
    QBaseFilter *filter = new QBaseFilter(CLSID_TestFilter);
    new QPin(filter, PINDIR_INPUT, {kAudio});
    QPin *second = new QPin(filter, PINDIR_OUTPUT, {kAudio});
    new QPin(filter, PINDIR_OUTPUT, {kAudio});
    ComPointer<IEnumPins> pins;
    filter->EnumPins(pins.pout());

    QCOMPARE(pins->Skip(1), S_OK);
    ComPointer<IEnumPins> clone;
    QCOMPARE(pins->Clone(nullptr), E_POINTER);
    QCOMPARE(pins->Clone(clone.pout()), S_OK);
    IPin *pin = nullptr;
    QCOMPARE(clone->Next(1, &pin, nullptr), S_OK);
    // The clone continues on its own: its Next() does not move the original, which stays at index
    // 1.
    QVERIFY(pin == second); // the clone starts at the original's index
    pin->Release();

    // Skipping past the end clamps to the number of pins.
    QCOMPARE(pins->Skip(10), S_FALSE);
    ULONG fetched = 5;
    QCOMPARE(pins->Next(1, &pin, &fetched), S_FALSE);
    QCOMPARE(fetched, 0u);
    QCOMPARE(pins->Reset(), S_OK);
    QCOMPARE(pins->Skip(2), S_OK);
    // From index 2 this skips the one pin left and lands on 3, the end. Reaching the end already
    // gives S_FALSE, not just going beyond it.
    QCOMPARE(pins->Skip(1), S_FALSE);
    pins.reset();
    clone.reset();
    // Both enumerators hold the filter, so they are reset first; zero shows that the clone had a
    // reference of its own and returned it.
    QCOMPARE(filter->Release(), 0u);
}

void tst_QBaseFilter::enumPinsOutOfSync()
{
    QBaseFilter *filter = new QBaseFilter(CLSID_TestFilter);
    new QPin(filter, PINDIR_INPUT, {kAudio});
    ComPointer<IEnumPins> pins;
    filter->EnumPins(pins.pout());

    // A pin added after the snapshot: Next, Skip and Clone refuse, without
    // moving the index, until Reset.
    QPin *added = new QPin(filter, PINDIR_OUTPUT, {kAudio});
    IPin *pin = nullptr;
    ULONG fetched = 7;
    ComPointer<IEnumPins> clone;
    QCOMPARE(pins->Next(1, &pin, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    // Unlike at the end of the list, a refused call leaves the count untouched at 7.
    QCOMPARE(fetched, 7u);
    QCOMPARE(pins->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    QCOMPARE(pins->Clone(clone.pout()), VFW_E_ENUM_OUT_OF_SYNC);
    QVERIFY(!clone);
    // Reset() takes a new snapshot of the pins as well as going back to index 0, so both pins can
    // now be fetched.
    QCOMPARE(pins->Reset(), S_OK);
    IPin *both[2] = {};
    QCOMPARE(pins->Next(2, both, &fetched), S_OK);
    QVERIFY(both[1] == added);
    // Both references count on the filter and have to be returned before the pin is deleted and
    // the filter released.
    both[0]->Release();
    both[1]->Release();

    // A removed pin is a change too.
    delete added;
    QCOMPARE(pins->Reset(), S_OK);
    // One pin is left in the new snapshot, so skipping it lands on the end.
    QCOMPARE(pins->Skip(1), S_FALSE);
    new QPin(filter, PINDIR_OUTPUT, {kAudio});
    // One pin added and one removed: the filter has a single pin again, as in the snapshot.
    // Comparing the number of pins would miss the change, so the pins themselves must be told
    // apart.
    delete filter->pins().first();
    // Even a skip of zero pins checks the snapshot first.
    QCOMPARE(pins->Skip(0), VFW_E_ENUM_OUT_OF_SYNC);
    pins.reset();
    filter->Release();
}

void tst_QBaseFilter::seekingWithoutUpstream()
{
    // An input pin with no peer, and an output pin: nothing upstream.
    QBaseFilter *filter = new QBaseFilter(CLSID_TestFilter);
    new QPin(filter, PINDIR_INPUT, {kAudio});
    new QPin(filter, PINDIR_OUTPUT, {kAudio});
    // The interfaces are available without any connection; it is the calls through them that find
    // nobody to ask.
    ComPointer<IMediaSeeking> seeking(static_cast<IBaseFilter *>(filter));
    ComPointer<IMediaPosition> position(static_cast<IBaseFilter *>(filter));
    QVERIFY(seeking);
    QVERIFY(position);

    LONGLONG value = 0;
    DWORD caps = 0;
    GUID format = GUID_NULL;
    REFTIME seconds = 0;
    LONG can = 0;
    UINT count = 0;
    // With nothing to forward to, each call tried here answers E_NOTIMPL, for seeking and position
    // alike.
    QCOMPARE(seeking->GetCapabilities(&caps), E_NOTIMPL);
    QCOMPARE(seeking->GetTimeFormat(&format), E_NOTIMPL);
    QCOMPARE(seeking->GetDuration(&value), E_NOTIMPL);
    QCOMPARE(seeking->SetPositions(&value, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_NOTIMPL);
    QCOMPARE(seeking->SetRate(1.0), E_NOTIMPL);
    QCOMPARE(seeking->GetPreroll(&value), E_NOTIMPL);
    QCOMPARE(position->GetTypeInfoCount(&count), E_NOTIMPL);
    QCOMPARE(position->get_Duration(&seconds), E_NOTIMPL);
    QCOMPARE(position->put_CurrentPosition(1.0), E_NOTIMPL);
    QCOMPARE(position->CanSeekForward(&can), E_NOTIMPL);
    seeking.reset();
    position.reset();
    // Zero shows that the failed forwarding attempts left no reference on the filter.
    QCOMPARE(filter->Release(), 0u);
}

void tst_QBaseFilter::seekingPassesUpstream()
{
    // parser (can seek) -> output pin -> middle filter's input pin
    SeekableFilter *parser = new SeekableFilter;
    QPin *parserOut = new QPin(parser, PINDIR_OUTPUT, {mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)});
    QBaseFilter *middle = new QBaseFilter(CLSID_TestFilter);
    // Comes first among the middle filter's pins, so the search for an upstream peer has to go
    // past it to the connected one.
    new QPin(middle, PINDIR_INPUT, {mediaType(MEDIATYPE_Video)}); // unconnected, skipped
    QMemInputPin *middleIn = new QMemInputPin(middle, {kAudio}, false);
    QCOMPARE(parserOut->Connect(middleIn, nullptr), S_OK);

    ComPointer<IMediaSeeking> seeking(static_cast<IBaseFilter *>(middle));
    // Taken after connecting, so it already contains what the connection holds, and later
    // differences come from the seeking calls.
    const ULONG parserCount = refCount(static_cast<IBaseFilter *>(parser));
    LONGLONG duration = 0;
    // The call goes from the middle filter through its connected input to parserOut, and from
    // there to the parser, which stores 1234.
    QCOMPARE(seeking->GetDuration(&duration), S_OK);
    QCOMPARE(duration, 1234);
    LONGLONG target = 500;
    QCOMPARE(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    QCOMPARE(parser->lastSeek, 500);
    // Methods the parser does not implement come back as its answer.
    DWORD caps = 0;
    // SeekableFilter does not override this one, so QBaseFilter's version runs in the parser,
    // which has no upstream of its own.
    QCOMPARE(seeking->GetCapabilities(&caps), E_NOTIMPL);
    ComPointer<IMediaPosition> position(static_cast<IBaseFilter *>(middle));
    REFTIME seconds = 0;
    QCOMPARE(position->get_Duration(&seconds), S_OK);
    // The position interface takes the same route as seeking. 12.5 is exact in binary, so
    // comparing for equality is fine.
    QCOMPARE(seconds, 12.5);
    // Each call released what it looked up.
    QCOMPARE(refCount(static_cast<IBaseFilter *>(parser)), parserCount);

    seeking.reset();
    position.reset();
    middle->Release();
    parser->Release();
}

void tst_QBaseFilter::positionFromNearestSeeker()
{
    // source -> parser (IMediaSeeking only) -> middle. The parser is the
    // one that seeks: middle answers IMediaPosition in seconds over its
    // IMediaSeeking, rather than asking the source above it, which answers
    // IMediaPosition (as every toolkit filter does) but has nothing to seek.
    QBaseFilter *source = new QBaseFilter(CLSID_TestFilter);
    QPin *sourceOut = new QPin(source, PINDIR_OUTPUT, {kAudio});
    SeekableFilter *parser = new SeekableFilter;
    QMemInputPin *parserIn = new QMemInputPin(parser, {kAudio}, false);
    SeekingOnlyPin *parserOut = new SeekingOnlyPin(parser);
    QBaseFilter *middle = new QBaseFilter(CLSID_TestFilter);
    QMemInputPin *middleIn = new QMemInputPin(middle, {kAudio}, false);
    QCOMPARE(sourceOut->Connect(parserIn, nullptr), S_OK);
    QCOMPARE(parserOut->Connect(middleIn, nullptr), S_OK);

    ComPointer<IMediaPosition> position(static_cast<IBaseFilter *>(middle));
    REFTIME seconds = 0;
    QCOMPARE(position->get_Duration(&seconds), S_OK);
    QCOMPARE(seconds, 1234 / 1e7);
    QCOMPARE(position->put_CurrentPosition(2.5), S_OK);
    QCOMPARE(parser->lastSeek, 25000000);
    QCOMPARE(position->get_Duration(nullptr), E_POINTER);
    QCOMPARE(position->put_PrerollTime(1.0), E_NOTIMPL); // IMediaSeeking cannot set it

    position.reset();
    QCOMPARE(parserOut->Disconnect(), S_OK);
    QCOMPARE(middleIn->Disconnect(), S_OK);
    QCOMPARE(sourceOut->Disconnect(), S_OK);
    QCOMPARE(parserIn->Disconnect(), S_OK);
    middle->Release();
    parser->Release();
    source->Release();
}

QTEST_GUILESS_MAIN(tst_QBaseFilter)
#include "tst_qbasefilter.moc"
