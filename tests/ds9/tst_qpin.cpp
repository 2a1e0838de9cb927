// QPin, QEnumMediaTypes and the media-type helpers: type matching,
// connection and allocator negotiation, the connection bookkeeping and the
// HRESULTs of every query.

#include "toolkittest.h"

#include "qenummediatypes.h"

#include <mmreg.h>

using namespace ToolkitTest;

// Drives pins through type matching, connecting, disconnecting and enumeration, checking the
// HRESULT of a call and then the state it left behind. Most slots build a Source and a Sink, one
// output and one input pin on separate filters, and either let the output's Connect settle a type
// and an allocator with the input or call the input's ReceiveConnection directly. Connections are
// made and broken while the filters are stopped, and the two pins keep separate halves of the
// record. Reference counts are compared at the end of several slots to reveal a leaked or missing
// reference. Registering GUID here lets the queryAccept table carry GUID columns.
Q_DECLARE_METATYPE(GUID)

namespace
{

// The fields depend on one another: 2 channels of 16 bits make 4 bytes a frame, and 48000 frames
// of 4 bytes make 192000 bytes a second. Static storage keeps the address valid for the types that
// borrow it, and lets pointer comparisons tell a copied block from this one.
WAVEFORMATEX s_pcmFormat = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};

// The result borrows the static block instead of owning one, so it must not be given to
// freeMediaType or deleteMediaType. Those are for the result of copyMediaType.
AM_MEDIA_TYPE pcmType()
{
    AM_MEDIA_TYPE type = mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
    type.cbFormat = sizeof s_pcmFormat;
    type.pbFormat = reinterpret_cast<BYTE *>(&s_pcmFormat);
    return type;
}

// A unknown object that counts its references, to watch pUnk handling.
class Counted : public IUnknown
{
public:
    // Refusing all interfaces is enough here, because the helpers under test just add and drop
    // references through pUnk.
    STDMETHODIMP QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
    STDMETHODIMP_(ULONG) Release() override { return --count; }
    // Starts at 1 for the object itself. Release does not delete at 0, so an instance can live on
    // the stack and its count can be read at any time.
    ULONG count = 1;
};

// A source filter with one output pin.
struct Source
{
    // Members are initialized in declaration order, so filter must stay declared before output,
    // whose constructor takes it.
    explicit Source(const QVector<AM_MEDIA_TYPE> &types)
        : filter(new QBaseFilter(CLSID_TestFilter)), output(new QPin(filter, PINDIR_OUTPUT, types))
    {
    }
    // Releases the fixture's one reference to the filter. The pin gets no Release of its own here,
    // so a test that takes extra references must drop them before the fixture ends.
    ~Source() { filter->Release(); }
    QBaseFilter *filter;
    QPin *output;
};

// Compares the pointers as well as the GUIDs, so a type that still carries a format block or a
// pUnk does not pass as the default.
bool isDefaultType(const AM_MEDIA_TYPE &type)
{
    const AM_MEDIA_TYPE expected = defaultMediaType();
    return std::memcmp(&type, &expected, sizeof type) == 0;
}

} // namespace

// Qt Test runs the slots in declaration order and calls a slot once for each row of the matching
// _data slot. There are no members, so no slot depends on what an earlier one left.
class tst_QPin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mediaTypeHelpers();
    void queryAccept_data();
    void queryAccept();
    void connectPrefersReceiverTypes();
    void connectFallsBackToOwnTypes();
    void connectFailures_data();
    void connectFailures();
    void connectNegotiatesAllocator();
    void receiveConnection();
    void disconnect();
    void connectionQueries();
    void pinQueries();
    void queryInterface();
    void enumMediaTypes();
};

void tst_QPin::mediaTypeHelpers()
{
    Counted unknown;
    AM_MEDIA_TYPE source = pcmType();
    source.pUnk = &unknown;

    AM_MEDIA_TYPE copy = copyMediaType(source);
    QVERIFY(copy.pbFormat != source.pbFormat);
    QCOMPARE(copy.cbFormat, ULONG(sizeof s_pcmFormat));
    QCOMPARE(std::memcmp(copy.pbFormat, &s_pcmFormat, sizeof s_pcmFormat), 0);
    QVERIFY(copy.formattype == FORMAT_WaveFormatEx);
    // One reference for the object and one for the copy's pUnk. freeMediaType must give the second
    // back, which brings the count to 1 again.
    QCOMPARE(unknown.count, 2u);

    freeMediaType(copy);
    QCOMPARE(unknown.count, 1u);
    QVERIFY(copy.pbFormat == nullptr && copy.pUnk == nullptr && copy.cbFormat == 0);
    // The first call left both pointers null, so there is nothing left to free or release a second
    // time.
    freeMediaType(copy); // twice is harmless

    // Without a block the copy has no format type.
    AM_MEDIA_TYPE noBlock = mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
    // A format type naming a block that is not there would invite a reader to dereference the null
    // pbFormat. The subtype does not depend on the block and is kept.
    AM_MEDIA_TYPE partial = copyMediaType(noBlock);
    QVERIFY(partial.formattype == GUID_NULL);
    QVERIFY(partial.pbFormat == nullptr);
    QVERIFY(partial.subtype == MEDIASUBTYPE_PCM);

    // deleteMediaType frees the structure too, so it has to come from the COM task allocator and
    // cannot be a local variable.
    auto *handedOut = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    // The next copy then takes no reference on the stack object.
    source.pUnk = nullptr;
    *handedOut = copyMediaType(source);
    deleteMediaType(handedOut); // the block and the structure (ASan checks)
    deleteMediaType(nullptr);

    const AM_MEDIA_TYPE def = defaultMediaType();
    QCOMPARE(def.bFixedSizeSamples, TRUE);
    QCOMPARE(def.lSampleSize, 1u);
    QVERIFY(def.majortype == GUID_NULL && def.pbFormat == nullptr);
}

// The offered major type is fixed to audio in queryAccept, so the rows vary the other GUIDs.
// GUID_NULL works as a wildcard on the offered side alone.
void tst_QPin::queryAccept_data()
{
    QTest::addColumn<GUID>("offeredSub");
    QTest::addColumn<GUID>("offeredFormat");
    QTest::addColumn<GUID>("proposedMajor");
    QTest::addColumn<GUID>("proposedSub");
    QTest::addColumn<GUID>("proposedFormat");
    QTest::addColumn<HRESULT>("expected");
    QTest::newRow("wildcards, same major") << GUID_NULL << GUID_NULL << MEDIATYPE_Audio
                                           << MEDIASUBTYPE_PCM << FORMAT_WaveFormatEx << S_OK;
    // The video entry listed first matches this major type but not its subtype, and the audio
    // entry fails on the major type. A match must come from a single entry, not from parts of two.
    QTest::newRow("wildcards, other major") << GUID_NULL << GUID_NULL << MEDIATYPE_Video
                                            << MEDIASUBTYPE_PCM << FORMAT_WaveFormatEx << S_FALSE;
    QTest::newRow("exact") << MEDIASUBTYPE_PCM << FORMAT_WaveFormatEx << MEDIATYPE_Audio
                           << MEDIASUBTYPE_PCM << FORMAT_WaveFormatEx << S_OK;
    QTest::newRow("other subtype") << MEDIASUBTYPE_PCM << FORMAT_WaveFormatEx << MEDIATYPE_Audio
                                   << MEDIASUBTYPE_IEEE_FLOAT << FORMAT_WaveFormatEx << S_FALSE;
    QTest::newRow("other format") << MEDIASUBTYPE_PCM << FORMAT_WaveFormatEx << MEDIATYPE_Audio
                                  << MEDIASUBTYPE_PCM << FORMAT_VideoInfo << S_FALSE;
    // With no offered format type, the format is not compared: even a video format passes
    // alongside PCM audio.
    QTest::newRow("format wildcard") << MEDIASUBTYPE_PCM << GUID_NULL << MEDIATYPE_Audio
                                     << MEDIASUBTYPE_PCM << FORMAT_VideoInfo << S_OK;
    // The reverse of the wildcard rows: an unset subtype in the proposal does not satisfy an offer
    // that names PCM.
    QTest::newRow("proposed partial") << MEDIASUBTYPE_PCM << GUID_NULL << MEDIATYPE_Audio
                                      << GUID_NULL << GUID_NULL << S_FALSE;
}

void tst_QPin::queryAccept()
{
    QFETCH(GUID, offeredSub);
    QFETCH(GUID, offeredFormat);
    QFETCH(GUID, proposedMajor);
    QFETCH(GUID, proposedSub);
    QFETCH(GUID, proposedFormat);
    QFETCH(HRESULT, expected);
    // The offered type comes second: every offered type is tried.
    Source source({mediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo),
                   mediaType(MEDIATYPE_Audio, offeredSub, offeredFormat)});
    const AM_MEDIA_TYPE proposed = mediaType(proposedMajor, proposedSub, proposedFormat);
    // S_FALSE is a success code, so SUCCEEDED() would take a refusal for acceptance. Callers have
    // to compare with S_OK.
    QCOMPARE(source.output->QueryAccept(&proposed), expected);
    QCOMPARE(source.output->QueryAccept(nullptr), E_POINTER);
}

void tst_QPin::connectPrefersReceiverTypes()
{
    // Both pins accept both types; the receiver lists float first, the
    // connector PCM first: the receiver's preference wins.
    const AM_MEDIA_TYPE pcm = mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    const AM_MEDIA_TYPE flt = mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT);
    Source source({pcm, flt});
    Sink sink({flt, pcm});
    // With no type proposed, the receiver's list is walked first. Its first entry, float, is in
    // the connector's list too, so the search ends before PCM is tried.
    QCOMPARE(source.output->Connect(sink.input, nullptr), S_OK);
    QVERIFY(source.output->connectedType().subtype == MEDIASUBTYPE_IEEE_FLOAT);
    QVERIFY(sink.input->connectedType().subtype == MEDIASUBTYPE_IEEE_FLOAT);
    QVERIFY(source.output->connected() == sink.input);
    QVERIFY(sink.input->connected() == source.output);
    // Toolkit pins record each other without a reference (each clears the
    // other's record when it goes), so dropped fixtures cannot keep each
    // other alive.
    QCOMPARE(refCount(sink.input), 1u);
}

void tst_QPin::connectFallsBackToOwnTypes()
{
    // The receiver offers only a wildcard, which the connector does not
    // accept (its types are exact); the connector's own type is then
    // proposed, format block included.
    Source source({pcmType()});
    Sink sink({mediaType(MEDIATYPE_Audio)});
    QCOMPARE(source.output->Connect(sink.input, nullptr), S_OK);
    // A reference to the pin's own record, not a copy, so it is read while the connection still
    // stands.
    const AM_MEDIA_TYPE &type = sink.input->connectedType();
    QVERIFY(type.subtype == MEDIASUBTYPE_PCM);
    QCOMPARE(type.cbFormat, ULONG(sizeof s_pcmFormat));
    QVERIFY(type.pbFormat != reinterpret_cast<BYTE *>(&s_pcmFormat)); // a copy
}

void tst_QPin::connectFailures_data()
{
    // The number selects the setup in connectFailures, which has to be changed together with these
    // rows.
    QTest::addColumn<int>("situation");
    QTest::addColumn<HRESULT>("expected");
    QTest::newRow("null receiver") << 0 << E_POINTER;
    QTest::newRow("running filter") << 1 << VFW_E_NOT_STOPPED;
    QTest::newRow("paused filter") << 2 << VFW_E_NOT_STOPPED;
    QTest::newRow("proposed type not accepted") << 3 << VFW_E_TYPE_NOT_ACCEPTED;
    QTest::newRow("no common type") << 4 << VFW_E_NO_ACCEPTABLE_TYPES;
    QTest::newRow("receiver refuses the proposed type") << 5 << VFW_E_TYPE_NOT_ACCEPTED;
}

void tst_QPin::connectFailures()
{
    QFETCH(int, situation);
    QFETCH(HRESULT, expected);
    Source source({mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)});
    // Situations 4 and 5 share a video sink and differ in the proposal. With none, both lists are
    // tried and exhausted, giving VFW_E_NO_ACCEPTABLE_TYPES. With PCM proposed, the source accepts
    // it and the sink refuses, giving VFW_E_TYPE_NOT_ACCEPTED.
    Sink sink({situation == 4 || situation == 5 ? mediaType(MEDIATYPE_Video)
                                                : mediaType(MEDIATYPE_Audio)});
    if (situation == 1)
        source.filter->Run(0);
    if (situation == 2)
        source.filter->Pause();
    const AM_MEDIA_TYPE video = mediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
    const AM_MEDIA_TYPE pcm = mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    // Video (3) already fails against the source's own PCM offer, while PCM (5) passes there and
    // fails at the sink. The other situations leave the choice to the pins.
    const AM_MEDIA_TYPE *proposed = situation == 3 ? &video : situation == 5 ? &pcm : nullptr;

    QCOMPARE(source.output->Connect(situation == 0 ? nullptr : sink.input, proposed), expected);
    // A failed connection leaves both pins unconnected with the default type.
    QVERIFY(source.output->connected() == nullptr);
    QVERIFY(isDefaultType(source.output->connectedType()));
    QVERIFY(sink.input->connected() == nullptr);
    QCOMPARE(refCount(sink.input), 1u);
}

void tst_QPin::connectNegotiatesAllocator()
{
    // The receiver has no allocator before upstream notified it: the
    // connector creates the runtime's memory allocator and tells the
    // receiver about it.
    Source source({mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)});
    Sink sink({mediaType(MEDIATYPE_Audio)});
    // A non-null start value, never dereferenced, shows that the failing call itself clears the
    // output pointer.
    IMemAllocator *none = reinterpret_cast<IMemAllocator *>(1);
    QCOMPARE(sink.input->GetAllocator(&none), VFW_E_NO_ALLOCATOR);
    QVERIFY(none == nullptr);
    QCOMPARE(source.output->Connect(sink.input, nullptr), S_OK);
    QVERIFY(source.output->memoryAllocator() != nullptr);
    QVERIFY(sink.input->memoryAllocator() == source.output->memoryAllocator());
    // Read-only, and the sink is not a transform: it processes in place.
    QVERIFY(!sink.input->duplicatesSamples());

    // A second connector now gets the receiver's allocator offered.
    QCOMPARE(sink.input->Disconnect(), S_OK);
    // Both halves must be broken before the second connection: an input that still records a peer
    // answers VFW_E_ALREADY_CONNECTED.
    QCOMPARE(source.output->Disconnect(), S_OK);
    Source second({mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)});
    QCOMPARE(second.output->Connect(sink.input, nullptr), S_OK);
    QVERIFY(second.output->memoryAllocator() == sink.input->memoryAllocator());
}

void tst_QPin::receiveConnection()
{
    Source source({mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)});
    Sink sink({mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)});
    const AM_MEDIA_TYPE pcm = mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    const AM_MEDIA_TYPE video = mediaType(MEDIATYPE_Video);
    QCOMPARE(sink.input->ReceiveConnection(nullptr, &pcm), E_POINTER);
    QCOMPARE(sink.input->ReceiveConnection(source.output, nullptr), E_POINTER);
    QCOMPARE(sink.input->ReceiveConnection(source.output, &video), VFW_E_TYPE_NOT_ACCEPTED);
    // Pausing is enough to block a connection. The type is acceptable here, so the state alone
    // causes the refusal.
    sink.filter->Pause();
    QCOMPARE(sink.input->ReceiveConnection(source.output, &pcm), VFW_E_NOT_STOPPED);
    sink.filter->Stop();
    // Calling the input directly records the input's half alone, which is why the slot ends by
    // disconnecting just the input.
    QCOMPARE(sink.input->ReceiveConnection(source.output, &pcm), S_OK);
    QCOMPARE(sink.input->ReceiveConnection(source.output, &pcm), VFW_E_ALREADY_CONNECTED);
    QCOMPARE(sink.input->Disconnect(), S_OK);
}

void tst_QPin::disconnect()
{
    Source source({mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)});
    Sink sink({mediaType(MEDIATYPE_Audio)});
    // Nothing to break is reported with a success code, distinct from the S_OK of a real
    // disconnection.
    QCOMPARE(source.output->Disconnect(), S_FALSE);
    QCOMPARE(source.output->Connect(sink.input, nullptr), S_OK);
    QCOMPARE(source.output->Connect(sink.input, nullptr), VFW_E_ALREADY_CONNECTED);

    // Running the output's own filter is enough to refuse the disconnection, and the refusal must
    // leave the connection intact.
    source.filter->Run(0);
    QCOMPARE(source.output->Disconnect(), VFW_E_NOT_STOPPED);
    QVERIFY(source.output->connected() == sink.input);
    source.filter->Stop();

    // Each side breaks only its own half.
    QCOMPARE(source.output->Disconnect(), S_OK);
    QVERIFY(source.output->connected() == nullptr);
    QVERIFY(isDefaultType(source.output->connectedType()));
    // The input still names the output as its peer, so a full teardown takes a Disconnect on both
    // pins.
    QVERIFY(sink.input->connected() == source.output);
    QCOMPARE(sink.input->Disconnect(), S_OK);
    QCOMPARE(refCount(source.output), 1u);
    QCOMPARE(refCount(sink.input), 1u);
}

void tst_QPin::connectionQueries()
{
    Source source({pcmType()});
    Sink sink({mediaType(MEDIATYPE_Audio)});
    IPin *peer = reinterpret_cast<IPin *>(1);
    AM_MEDIA_TYPE type;
    // Garbage in the structure makes the default-type check below meaningful: it can pass only if
    // the failing call filled the structure in.
    std::memset(&type, 0xAB, sizeof type);

    QCOMPARE(source.output->ConnectedTo(nullptr), E_POINTER);
    QCOMPARE(source.output->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    QVERIFY(peer == nullptr);
    QCOMPARE(source.output->ConnectionMediaType(nullptr), E_POINTER);
    QCOMPARE(source.output->ConnectionMediaType(&type), VFW_E_NOT_CONNECTED);
    QVERIFY(isDefaultType(type));

    QCOMPARE(source.output->Connect(sink.input, nullptr), S_OK);
    QCOMPARE(source.output->ConnectedTo(&peer), S_OK);
    QVERIFY(peer == sink.input);
    // ConnectedTo hands out a counted reference, unlike the connected() accessor used elsewhere in
    // these tests.
    peer->Release();
    QCOMPARE(sink.input->ConnectionMediaType(&type), S_OK);
    QVERIFY(type.subtype == MEDIASUBTYPE_PCM);
    QVERIFY(type.pbFormat != sink.input->connectedType().pbFormat); // the caller's own copy
    QCOMPARE(std::memcmp(type.pbFormat, &s_pcmFormat, sizeof s_pcmFormat), 0);
    // The caller owns the copied block. The structure is a local, so freeMediaType is right and
    // deleteMediaType would be wrong.
    freeMediaType(type);
}

void tst_QPin::pinQueries()
{
    Source source({mediaType(MEDIATYPE_Audio)});
    QPin *pin = source.output;
    PIN_INFO info;
    QCOMPARE(pin->QueryPinInfo(nullptr), E_POINTER);
    QCOMPARE(pin->QueryPinInfo(&info), S_OK);
    QVERIFY(info.pFilter == source.filter);
    QCOMPARE(info.dir, PINDIR_OUTPUT);
    QCOMPARE(info.achName[0], u'\0');
    // One reference is the fixture's and one came with info.pFilter. The caller must release the
    // latter, or the filter would outlive the fixture.
    QCOMPARE(refCount(static_cast<IBaseFilter *>(source.filter)), 2u);
    info.pFilter->Release();

    // Starts with the opposite direction, so the check fails if the call does not write its
    // result.
    PIN_DIRECTION direction = PINDIR_INPUT;
    QCOMPARE(pin->QueryDirection(nullptr), E_POINTER);
    QCOMPARE(pin->QueryDirection(&direction), S_OK);
    QCOMPARE(direction, PINDIR_OUTPUT);

    LPWSTR id = nullptr;
    QCOMPARE(pin->QueryId(nullptr), E_POINTER);
    // An unnamed pin still returns an allocated, empty string instead of null, and the caller
    // frees it with CoTaskMemFree.
    QCOMPARE(pin->QueryId(&id), S_OK);
    QVERIFY(id != nullptr);
    QCOMPARE(id[0], u'\0');
    CoTaskMemFree(id);

    ULONG count = 0;
    QCOMPARE(pin->QueryInternalConnections(nullptr, &count), E_NOTIMPL);
    // A plain pin is neither a stream end nor flushable; NewSegment without
    // a peer is harmless.
    QCOMPARE(pin->EndOfStream(), E_UNEXPECTED);
    QCOMPARE(pin->BeginFlush(), E_UNEXPECTED);
    QCOMPARE(pin->EndFlush(), E_UNEXPECTED);
    QCOMPARE(pin->NewSegment(0, 10, 1.0), S_OK);
    QVERIFY(!pin->isFlushing());
    QCOMPARE(pin->filterState(), State_Stopped);
}

void tst_QPin::queryInterface()
{
    Source source({mediaType(MEDIATYPE_Audio)});
    Sink sink({mediaType(MEDIATYPE_Audio)});
    void *out = nullptr;
    QCOMPARE(source.output->QueryInterface(IID_IPin, nullptr), E_POINTER);
    QCOMPARE(source.output->QueryInterface(IID_IUnknown, &out), S_OK);
    // Converting to void * keeps the address of the base chosen by the inner cast, so this pins
    // down which interface pointer serves as the object's IUnknown.
    QCOMPARE(out, static_cast<void *>(static_cast<IPin *>(source.output)));
    static_cast<IUnknown *>(out)->Release();

    // An output pin hands seeking to its filter; an input pin does not.
    QCOMPARE(source.output->QueryInterface(IID_IMediaSeeking, &out), S_OK);
    // The pointer belongs to the filter, not the pin, so the reference to release is the filter's.
    // The count at the end of the slot checks that it was returned.
    QCOMPARE(out, static_cast<void *>(static_cast<IMediaSeeking *>(source.filter)));
    static_cast<IUnknown *>(out)->Release();
    QCOMPARE(source.output->QueryInterface(IID_IMediaPosition, &out), S_OK);
    static_cast<IUnknown *>(out)->Release();
    QCOMPARE(sink.input->QueryInterface(IID_IMediaSeeking, &out), E_NOINTERFACE);
    QVERIFY(out == nullptr);
    QCOMPARE(source.output->QueryInterface(IID_IMemInputPin, &out), E_NOINTERFACE);
    QCOMPARE(sink.input->QueryInterface(IID_IMemInputPin, &out), S_OK);
    // The pin converts to both IPin and IMemInputPin, whose addresses can differ. Returning the
    // wrong one would make callers use the wrong vtable.
    QCOMPARE(out, static_cast<void *>(static_cast<IMemInputPin *>(sink.input)));
    static_cast<IUnknown *>(out)->Release();
    QCOMPARE(refCount(source.output), 1u);
    QCOMPARE(refCount(sink.input), 1u);
    QCOMPARE(refCount(static_cast<IBaseFilter *>(source.filter)), 1u);
}

void tst_QPin::enumMediaTypes()
{
    Source source({pcmType(), mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT),
                   mediaType(MEDIATYPE_Audio)});
    ComPointer<IEnumMediaTypes> types;
    QCOMPARE(source.output->EnumMediaTypes(nullptr), E_POINTER);
    QCOMPARE(source.output->EnumMediaTypes(types.pout()), S_OK);
    QCOMPARE(refCount(source.output), 2u); // the enumerator's

    AM_MEDIA_TYPE *got[4] = {};
    ULONG fetched = 0;
    // Without a fetched count the caller could not tell how many of several entries were filled,
    // so null is allowed just for a request of one.
    QCOMPARE(types->Next(2, got, nullptr), E_INVALIDARG);
    QCOMPARE(types->Next(1, nullptr, &fetched), E_POINTER);
    QCOMPARE(types->Next(1, got, nullptr), S_OK);
    QVERIFY(got[0]->subtype == MEDIASUBTYPE_PCM);
    QVERIFY(got[0]->pbFormat != reinterpret_cast<BYTE *>(&s_pcmFormat)); // deep copy
    deleteMediaType(got[0]);

    ComPointer<IEnumMediaTypes> clone;
    QCOMPARE(types->Clone(nullptr), E_POINTER);
    // The clone takes over the current position, 1, not the start. Asking it for 4 of the 3 types
    // therefore yields the last 2 and S_FALSE.
    QCOMPARE(types->Clone(clone.pout()), S_OK);
    QCOMPARE(clone->Next(4, got, &fetched), S_FALSE);
    QCOMPARE(fetched, 2u);
    QVERIFY(got[0]->subtype == MEDIASUBTYPE_IEEE_FLOAT);
    // Two entries were fetched, so two are freed. The remaining slots of the array hold nothing to
    // release.
    deleteMediaType(got[0]);
    deleteMediaType(got[1]);

    // Reading from the clone did not move this enumerator. It goes from 1 to 2 here, and the next
    // Skip finds one entry instead of five and stops at the end.
    QCOMPARE(types->Skip(1), S_OK);
    QCOMPARE(types->Skip(5), S_FALSE);
    QCOMPARE(types->Next(1, got, &fetched), S_FALSE);
    QCOMPARE(fetched, 0u);
    QCOMPARE(types->Reset(), S_OK);
    // Landing exactly on the end already counts as S_FALSE: 3 steps from 0 in a list of 3 leave
    // nothing to read.
    QCOMPARE(types->Skip(3), S_FALSE);
    // Enumerators keep the pin referenced, so both must go before the count can be back at 1.
    types.reset();
    clone.reset();
    QCOMPARE(refCount(source.output), 1u);
}

QTEST_GUILESS_MAIN(tst_QPin)
#include "tst_qpin.moc"
