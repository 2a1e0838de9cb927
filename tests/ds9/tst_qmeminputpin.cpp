// QMemInputPin: receiving, processing in place or on copies, delivery to
// the outputs, flushing, end of stream, segments, and the reconnection of
// the outputs with the type the input received. Samples come from the
// runtime's memory allocator.
//
// The chain under test:  source output -> middle (QMemInputPin, output
// QPin) -> sink (a recording QMemInputPin).

#include "toolkittest.h"

#include <mmreg.h>

#include <QtCore/QThread>

#include <thread>

using namespace ToolkitTest;

namespace
{

WAVEFORMATEX s_pcmFormat = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

AM_MEDIA_TYPE fullPcmType()
{
    AM_MEDIA_TYPE type = mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
    type.cbFormat = sizeof s_pcmFormat;
    type.pbFormat = reinterpret_cast<BYTE *>(&s_pcmFormat);
    return type;
}

// A sink input that records the stream events reaching it.
class RecordingInput : public QMemInputPin
{
public:
    RecordingInput(QBaseFilter *parent, const QVector<AM_MEDIA_TYPE> &types)
        : QMemInputPin(parent, types, false)
    {
    }
    STDMETHODIMP EndOfStream() override
    {
        endOfStreams.fetch_add(1);
        return QMemInputPin::EndOfStream();
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        lastSegment = {start, stop};
        segmentRate = rate;
        return QMemInputPin::NewSegment(start, stop, rate);
    }
    std::atomic<int> endOfStreams{0};
    QPair<REFERENCE_TIME, REFERENCE_TIME> lastSegment{-1, -1};
    double segmentRate = 0;
};

struct Chain
{
    explicit Chain(bool transform, const QVector<AM_MEDIA_TYPE> &sinkTypes = {mediaType(MEDIATYPE_Audio)},
                   const QVector<AM_MEDIA_TYPE> &middleOutTypes = {mediaType(MEDIATYPE_Audio)})
        : sourceFilter(new QBaseFilter(CLSID_TestFilter)),
          sourceOut(new QPin(sourceFilter, PINDIR_OUTPUT, {fullPcmType()})),
          middle(new RecordingFilter),
          middleIn(new QMemInputPin(middle, {mediaType(MEDIATYPE_Audio)}, transform)),
          middleOut(new QPin(middle, PINDIR_OUTPUT, middleOutTypes)),
          sink(new RecordingFilter),
          sinkIn(new RecordingInput(sink, sinkTypes))
    {
        middleIn->addOutput(middleOut);
    }
    ~Chain()
    {
        sourceFilter->Release();
        middle->Release();
        sink->Release();
    }
    void run()
    {
        middle->Run(0);
        sink->Run(0);
    }

    QBaseFilter *sourceFilter;
    QPin *sourceOut;
    RecordingFilter *middle;
    QMemInputPin *middleIn;
    QPin *middleOut;
    RecordingFilter *sink;
    RecordingInput *sinkIn;
};

QByteArray pattern(int size, char seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7);
    return bytes;
}

QByteArray inverted(QByteArray bytes)
{
    for (char &c : bytes)
        c = char(~c);
    return bytes;
}

} // namespace

class tst_QMemInputPin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void allocatorQueries();
    void receiveRefusals();
    void processing_data();
    void processing();
    void copyTakesEverySampleProperty();
    void copyGrowsSmallBuffers();
    void receiveMultipleStopsAtFirstFailure();
    void downstreamRefusalReachesUpstream();
    void streamEventsPassDownstream();
    void outputsFollowTheReceivedType();
    void partialTypeLeavesOutputsAlone();
    void outputThatCannotFollowRefusesConnection();
    void flushWhileReceiving();
};

void tst_QMemInputPin::initTestCase()
{
    SamplePool pool;
    if (!pool.isValid())
        QSKIP("the runtime's memory allocator is not available");
}

void tst_QMemInputPin::allocatorQueries()
{
    Chain chain(false);
    ALLOCATOR_PROPERTIES properties;
    QCOMPARE(chain.middleIn->GetAllocatorRequirements(nullptr), E_POINTER);
    QCOMPARE(chain.middleIn->GetAllocatorRequirements(&properties), E_NOTIMPL);
    QCOMPARE(chain.middleIn->GetAllocator(nullptr), E_POINTER);
    QCOMPARE(chain.middleIn->NotifyAllocator(nullptr, TRUE), E_POINTER);

    // NotifyAllocator passes the allocator on to the outputs' peers.
    QCOMPARE(chain.middleOut->Connect(chain.sinkIn, nullptr), S_OK);
    SamplePool pool;
    QCOMPARE(chain.middleIn->NotifyAllocator(pool.allocator(), TRUE), S_OK);
    IMemAllocator *allocator = nullptr;
    QCOMPARE(chain.middleIn->GetAllocator(&allocator), S_OK);
    QVERIFY(allocator == pool.allocator());
    allocator->Release();
    QVERIFY(chain.sinkIn->memoryAllocator() == pool.allocator());

    // Nothing downstream can block: the sink has no outputs.
    QCOMPARE(chain.middleIn->ReceiveCanBlock(), S_FALSE);
    QCOMPARE(chain.sinkIn->ReceiveCanBlock(), S_FALSE);
}

void tst_QMemInputPin::receiveRefusals()
{
    Chain chain(false);
    QCOMPARE(chain.middleOut->Connect(chain.sinkIn, nullptr), S_OK);
    SamplePool pool;
    ComPointer<IMediaSample> sample = pool.sample(pattern(64));

    QCOMPARE(chain.middleIn->Receive(nullptr), E_POINTER);
    QCOMPARE(chain.middleIn->Receive(sample.data()), VFW_E_WRONG_STATE); // stopped
    QCOMPARE(chain.middle->processed(), 0);

    chain.run();
    QCOMPARE(chain.middleIn->BeginFlush(), S_OK);
    QVERIFY(chain.middleIn->isFlushing());
    QVERIFY(chain.sinkIn->isFlushing()); // passed downstream
    QCOMPARE(chain.middleIn->Receive(sample.data()), S_FALSE);
    QCOMPARE(chain.middle->processed(), 0);
    QCOMPARE(chain.sink->processed(), 0);

    QCOMPARE(chain.middleIn->EndFlush(), S_OK);
    QVERIFY(!chain.sinkIn->isFlushing());
    QCOMPARE(chain.middleIn->Receive(sample.data()), S_OK);
    QCOMPARE(chain.sink->processed(), 1);
}

void tst_QMemInputPin::processing_data()
{
    QTest::addColumn<bool>("transform");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("duplicate");
    QTest::newRow("transform, read-only buffers") << true << true << true;
    QTest::newRow("transform, writable buffers") << true << false << false;
    QTest::newRow("in place, read-only buffers") << false << true << false;
}

void tst_QMemInputPin::processing()
{
    QFETCH(bool, transform);
    QFETCH(bool, readOnly);
    QFETCH(bool, duplicate);
    Chain chain(transform);
    chain.middle->m_invert = true;
    QCOMPARE(chain.middleOut->Connect(chain.sinkIn, nullptr), S_OK);
    SamplePool pool;
    QCOMPARE(chain.middleIn->NotifyAllocator(pool.allocator(), readOnly), S_OK);
    QCOMPARE(chain.middleIn->duplicatesSamples(), duplicate);
    chain.run();

    const QByteArray original = pattern(1000, 3);
    ComPointer<IMediaSample> sample = pool.sample(original, 100, 200);
    QCOMPARE(chain.middleIn->Receive(sample.data()), S_OK);
    QCOMPARE(chain.middle->processed(), 1);
    QCOMPARE(chain.sink->processed(), 1);
    IMediaSample *delivered = chain.sink->samples().first();
    if (duplicate) {
        // The filter worked on a private copy; upstream's buffer is intact.
        QVERIFY(delivered != sample.data());
        QCOMPARE(sampleBytes(sample), original);
    } else {
        QVERIFY(delivered == sample.data());
        QCOMPARE(sampleBytes(sample), inverted(original));
    }
    QCOMPARE(refCount(sample.data()), 1u); // no reference kept downstream
}

void tst_QMemInputPin::copyTakesEverySampleProperty()
{
    // A copy that differs from its original in any property but the buffer
    // would change timing or decoding downstream; compare them one by one
    // while the copy is alive (the sink looks at it in processSample).
    class CheckingFilter : public RecordingFilter
    {
    public:
        HRESULT processSample(IMediaSample *copy) override
        {
            REFERENCE_TIME start = 0, stop = 0;
            LONGLONG mediaStart = 0, mediaStop = 0;
            AM_MEDIA_TYPE *type = nullptr;
            timesOk = copy->GetTime(&start, &stop) == S_OK && start == 10 && stop == 20;
            mediaOk = copy->GetMediaTime(&mediaStart, &mediaStop) == S_OK && mediaStart == 5
                && mediaStop == 6;
            flagsOk = copy->IsDiscontinuity() == S_OK && copy->IsPreroll() == S_OK
                && copy->IsSyncPoint() == S_FALSE;
            typeOk = copy->GetMediaType(&type) == S_OK && type
                && type->subtype == MEDIASUBTYPE_IEEE_FLOAT;
            deleteMediaType(type);
            BYTE *data = nullptr;
            copy->GetPointer(&data);
            bytes = QByteArray(reinterpret_cast<char *>(data), copy->GetActualDataLength());
            return RecordingFilter::processSample(copy);
        }
        bool timesOk = false, mediaOk = false, flagsOk = false, typeOk = false;
        QByteArray bytes;
    };

    Chain chain(true);
    CheckingFilter *checker = new CheckingFilter;
    QMemInputPin *checkerIn = new QMemInputPin(checker, {mediaType(MEDIATYPE_Audio)}, false);
    QCOMPARE(chain.middleOut->Connect(checkerIn, nullptr), S_OK);
    SamplePool pool;
    chain.middleIn->NotifyAllocator(pool.allocator(), TRUE);
    chain.run();
    checker->Run(0);

    ComPointer<IMediaSample> sample = pool.sample(pattern(300), 10, 20);
    LONGLONG mediaStart = 5, mediaStop = 6;
    sample->SetMediaTime(&mediaStart, &mediaStop);
    sample->SetDiscontinuity(TRUE);
    sample->SetPreroll(TRUE);
    sample->SetSyncPoint(FALSE);
    AM_MEDIA_TYPE changed = mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT);
    sample->SetMediaType(&changed);

    QCOMPARE(chain.middleIn->Receive(sample.data()), S_OK);
    QCOMPARE(checker->processed(), 1);
    QVERIFY(checker->timesOk);
    QVERIFY(checker->mediaOk);
    QVERIFY(checker->flagsOk);
    QVERIFY(checker->typeOk);
    QCOMPARE(checker->bytes, pattern(300));
    checker->Release();
}

void tst_QMemInputPin::copyGrowsSmallBuffers()
{
    // The output's allocator is sized by the first copy (4096 bytes); a
    // later, larger sample must still arrive whole, not overrun a buffer.
    Chain chain(true);
    QCOMPARE(chain.middleOut->Connect(chain.sinkIn, nullptr), S_OK);
    SamplePool pool(16384, 4);
    chain.middleIn->NotifyAllocator(pool.allocator(), TRUE);
    chain.run();

    QCOMPARE(chain.middleIn->Receive(pool.sample(pattern(100)).data()), S_OK);
    const QByteArray big = pattern(10000, 9);
    QCOMPARE(chain.middleIn->Receive(pool.sample(big).data()), S_OK);
    QCOMPARE(chain.sink->processed(), 2);
    ALLOCATOR_PROPERTIES properties;
    QCOMPARE(chain.middleOut->memoryAllocator()->GetProperties(&properties), S_OK);
    QVERIFY(properties.cbBuffer >= 10000);
}

void tst_QMemInputPin::receiveMultipleStopsAtFirstFailure()
{
    Chain chain(false);
    chain.middle->m_failAt = 3;
    QCOMPARE(chain.middleOut->Connect(chain.sinkIn, nullptr), S_OK);
    SamplePool pool;
    QCOMPARE(chain.middleIn->NotifyAllocator(pool.allocator(), TRUE), S_OK); // in place
    chain.run();

    QList<ComPointer<IMediaSample>> samples;
    IMediaSample *raw[5];
    for (int i = 0; i < 5; ++i) {
        samples.append(pool.sample(pattern(16, char(i))));
        raw[i] = samples.last().data();
    }
    LONG processed = -1;
    QCOMPARE(chain.middleIn->ReceiveMultiple(nullptr, 5, &processed), E_POINTER);
    QCOMPARE(chain.middleIn->ReceiveMultiple(raw, 5, nullptr), E_POINTER);
    QCOMPARE(chain.middleIn->ReceiveMultiple(raw, 5, &processed), E_FAIL);
    QCOMPARE(processed, 2);
    QCOMPARE(chain.middle->processed(), 3);
    QCOMPARE(chain.sink->processed(), 2);

    chain.middle->m_failAt = 0;
    QCOMPARE(chain.middleIn->ReceiveMultiple(raw, 2, &processed), S_OK);
    QCOMPARE(processed, 2);
}

void tst_QMemInputPin::downstreamRefusalReachesUpstream()
{
    // A sink that does not take samples (stopped) must not be reported to
    // upstream as a successful delivery: upstream would push forever.
    Chain chain(false);
    QCOMPARE(chain.middleOut->Connect(chain.sinkIn, nullptr), S_OK);
    SamplePool pool;
    chain.middle->Run(0);
    QCOMPARE(chain.middleIn->Receive(pool.sample(pattern(8)).data()), VFW_E_WRONG_STATE);
    chain.sink->Run(0);
    chain.sinkIn->BeginFlush();
    QCOMPARE(chain.middleIn->Receive(pool.sample(pattern(8)).data()), S_FALSE);
    chain.sinkIn->EndFlush();
    QCOMPARE(chain.middleIn->Receive(pool.sample(pattern(8)).data()), S_OK);
}

void tst_QMemInputPin::streamEventsPassDownstream()
{
    Chain chain(false);
    QCOMPARE(chain.middleOut->Connect(chain.sinkIn, nullptr), S_OK);
    QCOMPARE(chain.middleIn->NewSegment(1000, 5000, 1.5), S_OK);
    QCOMPARE(chain.sinkIn->lastSegment.first, 1000);
    QCOMPARE(chain.sinkIn->lastSegment.second, 5000);
    QCOMPARE(chain.sinkIn->segmentRate, 1.5);
    QCOMPARE(chain.middleIn->EndOfStream(), S_OK);
    QCOMPARE(chain.sinkIn->endOfStreams.load(), 1);
}

void tst_QMemInputPin::outputsFollowTheReceivedType()
{
    // The middle output offers any audio and is connected first; when the
    // input receives a complete type, the output is reconnected with
    // exactly that type.
    Chain chain(false);
    QCOMPARE(chain.middleOut->Connect(chain.sinkIn, nullptr), S_OK);
    QVERIFY(chain.sinkIn->connectedType().subtype == GUID_NULL);

    QCOMPARE(chain.sourceOut->Connect(chain.middleIn, nullptr), S_OK);
    QCOMPARE(chain.middleOut->mediaTypes().size(), 1);
    QVERIFY(chain.middleOut->mediaTypes().first().subtype == MEDIASUBTYPE_PCM);
    const AM_MEDIA_TYPE &downstream = chain.sinkIn->connectedType();
    QVERIFY(downstream.subtype == MEDIASUBTYPE_PCM);
    QVERIFY(downstream.formattype == FORMAT_WaveFormatEx);
    QCOMPARE(std::memcmp(downstream.pbFormat, &s_pcmFormat, sizeof s_pcmFormat), 0);
    QVERIFY(chain.sinkIn->connected() == chain.middleOut);

    // The output keeps its own copy of the type: the input's connection
    // type may go away.
    QCOMPARE(chain.sourceOut->Disconnect(), S_OK);
    QCOMPARE(chain.middleIn->Disconnect(), S_OK);
    const AM_MEDIA_TYPE offered = chain.middleOut->mediaTypes().first();
    QCOMPARE(std::memcmp(offered.pbFormat, &s_pcmFormat, sizeof s_pcmFormat), 0);
}

void tst_QMemInputPin::partialTypeLeavesOutputsAlone()
{
    Chain chain(false);
    QCOMPARE(chain.middleOut->Connect(chain.sinkIn, nullptr), S_OK);
    const AM_MEDIA_TYPE noFormat = mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    QCOMPARE(chain.middleIn->ReceiveConnection(chain.sourceOut, &noFormat), S_OK);
    QVERIFY(chain.middleOut->mediaTypes().first().subtype == GUID_NULL);
    QVERIFY(chain.sinkIn->connectedType().subtype == GUID_NULL);
    QCOMPARE(chain.middleIn->Disconnect(), S_OK);
}

void tst_QMemInputPin::outputThatCannotFollowRefusesConnection()
{
    // The sink takes any audio except PCM with a wave format: once the
    // middle output may only offer that, it cannot reconnect, so the
    // middle input refuses the type and both sides stay unconnected; the
    // output goes back to its previous connection.
    Chain chain(false, {mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT)},
                {mediaType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT)});
    QCOMPARE(chain.middleOut->Connect(chain.sinkIn, nullptr), S_OK);
    QVERIFY(FAILED(chain.sourceOut->Connect(chain.middleIn, nullptr)));
    QVERIFY(chain.sourceOut->connected() == nullptr);
    QVERIFY(chain.middleIn->connected() == nullptr);
    QVERIFY(chain.middleOut->connected() == chain.sinkIn);
    QVERIFY(chain.middleOut->mediaTypes().first().subtype == MEDIASUBTYPE_IEEE_FLOAT);
}

void tst_QMemInputPin::flushWhileReceiving()
{
    // A streaming thread delivers while another thread flushes: nothing may
    // race (ThreadSanitizer) or dead-lock, and every call returns one of
    // the documented results.
    Chain chain(true);
    QCOMPARE(chain.middleOut->Connect(chain.sinkIn, nullptr), S_OK);
    SamplePool pool(4096, 4);
    chain.middleIn->NotifyAllocator(pool.allocator(), TRUE);
    chain.run();

    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::thread streaming([&] {
        for (int i = 0; i < 1000; ++i) {
            ComPointer<IMediaSample> sample = pool.sample(pattern(256, char(i)));
            const HRESULT hr = chain.middleIn->Receive(sample.data());
            if (hr != S_OK && hr != S_FALSE)
                unexpected.fetch_add(1);
            if (i % 100 == 0)
                chain.middleIn->EndOfStream();
        }
        done = true;
    });
    while (!done) {
        chain.middleIn->BeginFlush();
        QThread::yieldCurrentThread();
        chain.middleIn->EndFlush();
        QThread::usleep(200);
    }
    streaming.join();
    QCOMPARE(unexpected.load(), 0);
    // Whether any sample got between the flushes depends on the scheduler;
    // what must hold is that the pin delivers again once the flushing ends.
    chain.middleIn->BeginFlush();
    chain.middleIn->EndFlush();
    const auto before = chain.sink->processed();
    ComPointer<IMediaSample> last = pool.sample(pattern(256, 'z'));
    QCOMPARE(chain.middleIn->Receive(last.data()), S_OK);
    QVERIFY(chain.sink->processed() > before);
}

QTEST_GUILESS_MAIN(tst_QMemInputPin)
#include "tst_qmeminputpin.moc"
