// The DMO wrapper filter in the runtime's real filter graph: a tone source
// -> wrapper around a built-in or LADSPA effect -> a sink that keeps the
// PCM, run without a clock. The source and sink are small test filters on
// the runtime's filter base; the graph, the wrapper and the effects are
// the real ones.
#include <windows.h>
#include <dshow.h>
#include <dmo.h>
#include <dmodshow.h>
#include <mmreg.h>
#include <vfwmsgs.h>

#include <QtTest>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "../../dshow/com/classtable.h"
#include "../../dshow/com/comobject.h"
#include "../../dshow/dmo/effectids.h"
#include "../../dshow/dmo/ladspahost.h"
#include "../../dshow/filters/base/renderer.h"
#include "../../dshow/filters/base/source.h"

using namespace kxds;

namespace {

// Plays a generated tone through the wrapper and judges what arrives by its length, level and time
// stamps; it also checks the wrapper's interfaces and pins, and that its input can move to another
// source. The playing tests give the wrapper its effect, connect source, wrapper and sink pin by
// pin, set parameters, run until the graph reports completion and only then read the sink. The
// tone's half-scale peak is the reference for the measured levels, so source and measurement must
// change together. Around each test the number of live COM objects is compared, so a test must let
// go of its references before it returns.
constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFramesPerSample = 4800; // 100 ms

DEFINE_GUID(CLSID_KxToneSource, 0x6b78d001, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16);
DEFINE_GUID(CLSID_KxPcmSink, 0x6b78d002, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16);

// Only the rate varies; channels and sample width stay fixed, so a block is 4 bytes and the byte
// rate follows: 192000 at 48000 Hz, 176400 at 44100 Hz.
MediaType pcmType(int rate = kRate)
{
    WAVEFORMATEX w = {};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = kChannels;
    w.nSamplesPerSec = DWORD(rate);
    w.wBitsPerSample = 16;
    w.nBlockAlign = kChannels * 2;
    w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
    MediaType mt(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, &w, sizeof(w));
    mt.ptr()->bFixedSizeSamples = TRUE;
    mt.ptr()->lSampleSize = w.nBlockAlign;
    return mt;
}

const FilterDescription kToneSource = {
    u"Tone Source", CLSID_KxToneSource, MERIT_DO_NOT_USE, false, {{u"Out", PINDIR_OUTPUT, {}}}};
const FilterDescription kPcmSink = {u"PCM Sink", CLSID_KxPcmSink, MERIT_DO_NOT_USE, true, {{u"In", PINDIR_INPUT, {}}}};

// `samples` samples of a 1 kHz sine at half scale, 16-bit stereo (a type
// of another rate, for a source that never streams).
class ToneSource final : public SourceFilter
{
public:
    // typeRate changes only the announced format. fillBuffer computes the sine for kRate whatever
    // is given here.
    explicit ToneSource(int samples, int typeRate = kRate)
        : SourceFilter(kToneSource)
        , m_samples(samples)
        , m_typeRate(typeRate)
    {
        m_output = new OutputPin(this, u"Out", 0);
        addPin(m_output);
    }
    OutputPin *output() const { return m_output; }
    HRESULT getMediaType(BasePin *, int index, AM_MEDIA_TYPE *mt) override
    {
        // A single type is offered, so the enumeration ends at index 1.
        if (index != 0)
            return VFW_S_NO_MORE_ITEMS;
        pcmType(m_typeRate).detachTo(mt);
        return S_OK;
    }
    HRESULT checkMediaType(BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        return mt && IsEqualGUID(mt->subtype, MEDIASUBTYPE_PCM) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT decideBufferSize(OutputPin *pin, IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override
    {
        request->cBuffers = 3;
        // One buffer holds exactly what fillBuffer writes: 4800 frames of 2 channels of 2 bytes,
        // 19200 bytes. Raising kFramesPerSample raises both together.
        request->cbBuffer = kFramesPerSample * kChannels * 2;
        return SourceFilter::decideBufferSize(pin, allocator, request);
    }

protected:
    HRESULT fillBuffer(OutputPin *, IMediaSample *sample) override
    {
        // S_FALSE ends the stream once m_samples samples have gone out; the sample is left
        // untouched.
        if (m_next >= m_samples)
            return S_FALSE;
        BYTE *data = nullptr;
        sample->GetPointer(&data);
        for (int i = 0; i < kFramesPerSample; ++i) {
            // Frames are counted from the start of the tone, not of the sample, so the phase runs
            // on across sample borders and after a seek.
            const long frame = long(m_next) * kFramesPerSample + i;
            // 16384 of 32768 is a peak of 0.5, the level that toneLevelDb calls 0 dB.
            const auto v = int16_t(std::lround(16384 * std::sin(2 * kPi * 1000.0 * double(frame) / kRate)));
            for (int c = 0; c < kChannels; ++c)
                std::memcpy(data + (i * kChannels + c) * 2, &v, 2);
        }
        sample->SetActualDataLength(kFramesPerSample * kChannels * 2);
        // Times are in units of 100 ns, so one sample lasts 1000000 units. Sample 3 runs from
        // 3000000 to 4000000, that is 0.3 s to 0.4 s.
        REFERENCE_TIME start = REFERENCE_TIME(m_next) * 1000000, stop = start + 1000000;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(m_next == 0);
        ++m_next;
        return S_OK;
    }
    HRESULT seekTo(REFERENCE_TIME position) override
    {
        // The division rounds down to a whole sample: a seek to 2500000 (0.25 s) goes on with
        // sample 2, which starts at 0.2 s.
        m_next = int(position / 1000000);
        return S_OK;
    }
    REFERENCE_TIME duration() const override { return REFERENCE_TIME(m_samples) * 1000000; }

private:
    const int m_samples;
    const int m_typeRate;
    std::atomic<int> m_next{0};
    OutputPin *m_output; // owned by the filter
};

// Keeps the left channel of what it renders, as floats.
class PcmSink final : public RendererFilter
{
public:
    PcmSink()
        : RendererFilter(kPcmSink)
    {
    }
    // The rate is not looked at, so the sink can be connected at 44100 Hz and later take 48000 Hz
    // in the test that moves the input.
    HRESULT checkMediaType(BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        return mt && IsEqualGUID(mt->subtype, MEDIASUBTYPE_PCM) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The copy is made under the lock, so the caller can read it at leisure while render may still
    // append.
    std::vector<float> left() const
    {
        std::lock_guard<std::mutex> lock(m_dataLock);
        return m_left;
    }
    std::vector<REFERENCE_TIME> starts() const
    {
        std::lock_guard<std::mutex> lock(m_dataLock);
        return m_starts;
    }

protected:
    HRESULT render(IMediaSample *sample) override
    {
        BYTE *data = nullptr;
        sample->GetPointer(&data);
        // Counts in the 16-bit stereo layout of pcmType: 19200 bytes are 4800 frames.
        const LONG frames = sample->GetActualDataLength() / (kChannels * 2);
        // If GetTime writes nothing, -1 is stored, which matches none of the expected times, as
        // those start at 0.
        REFERENCE_TIME start = -1, stop = -1;
        sample->GetTime(&start, &stop);
        std::lock_guard<std::mutex> lock(m_dataLock);
        m_starts.push_back(start);
        for (LONG i = 0; i < frames; ++i) {
            int16_t v;
            // The step is a whole frame of 4 bytes but only the first 2 are copied, which picks
            // the left channel. memcpy avoids any demand on the buffer's alignment.
            std::memcpy(&v, data + i * kChannels * 2, 2);
            m_left.push_back(float(v) / 32768.0f);
        }
        return S_OK;
    }

private:
    mutable std::mutex m_dataLock;
    std::vector<float> m_left; // guarded by m_dataLock
    std::vector<REFERENCE_TIME> m_starts; // guarded by m_dataLock
};

// The result code is dropped: a failed creation shows as an empty Ref, so test the pointer before
// using it. iid must belong to T, because the cast hides a mismatch from the compiler.
template<class T>
Ref<T> create(REFCLSID clsid, REFIID iid)
{
    Ref<T> p;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void **>(p.out()));
    return p;
}

// An id the filter does not know gives an empty Ref. The reference that FindPin adds is held by
// the Ref, so a temporary in a call expression leaves nothing behind for the live-object check.
Ref<IPin> findPin(IBaseFilter *f, const char16_t *id)
{
    Ref<IPin> pin;
    f->FindPin(id, pin.out());
    return pin;
}

// Peak level in [from, to) relative to the source's 0.5, not to full scale: a peak of 0.125 gives
// about -12 dB. The floor of 1e-9 keeps silence away from log10(0) and reads as about -174 dB.
double toneLevelDb(const std::vector<float> &s, size_t from, size_t to)
{
    double peak = 0;
    for (size_t i = from; i < std::min(to, s.size()); ++i)
        peak = std::max(peak, double(std::fabs(s[i])));
    return 20 * std::log10(std::max(peak, 1e-9) / 0.5);
}

using Params = QList<QPair<int, double>>;

} // namespace

// Lets a GUID be a column of the data tables. Params needs no such line, since Qt handles lists
// and pairs of known types itself.
Q_DECLARE_METATYPE(GUID)

class TestDmoWrapper : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before and cleanup after each test function, and for each data row, so a
    // leak is reported against the row that caused it.
    void init() { m_live = liveComObjects(); }
    void cleanup() { QCOMPARE(liveComObjects(), m_live); }

    void initAndInterfaces();
    void playsThroughGraph_data();
    void playsThroughGraph();
    void inputMovesToAnotherSource_data();
    void inputMovesToAnotherSource();

private:
    long m_live = 0;
};

void TestDmoWrapper::initAndInterfaces()
{
    auto filter = create<IBaseFilter>(CLSID_DMOWrapperFilter, IID_IBaseFilter);
    QVERIFY(filter);
    auto wrapper = filter.query<IDMOWrapperFilter>(IID_IDMOWrapperFilter);
    QVERIFY(wrapper);
    // Before Init there is no effect inside, so the parameter interface must be absent; the same
    // query succeeds further down.
    QVERIFY(!filter.query<IMediaParams>(IID_IMediaParams));

    const GUID unknown = {0x1b2c3d4e, 0x9999, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa}};
    // A failed Init must leave the wrapper unset, or the next call could not succeed. After that
    // success a second effect is refused.
    QCOMPARE(wrapper->Init(unknown, DMOCATEGORY_AUDIO_EFFECT), REGDB_E_CLASSNOTREG);
    QCOMPARE(wrapper->Init(GUID_DSFX_STANDARD_ECHO, DMOCATEGORY_AUDIO_EFFECT), S_OK);
    QCOMPARE(wrapper->Init(GUID_DSFX_STANDARD_GARGLE, DMOCATEGORY_AUDIO_EFFECT), VFW_E_WRONG_STATE);

    // The effect's parameters are reachable from the filter.
    auto info = filter.query<IMediaParamInfo>(IID_IMediaParamInfo);
    QVERIFY(info);
    DWORD count = 0;
    QCOMPARE(info->GetParamCount(&count), S_OK);
    // Five is the echo's parameter count, which also shows that the refused gargle did not replace
    // it.
    QCOMPARE(count, DWORD(5));
    auto params = filter.query<IMediaParams>(IID_IMediaParams);
    // Parameter 2 is the echo's left delay, which ends at 2000 ms, so 5000 is out of range.
    QCOMPARE(params->SetParam(2, 5000), E_INVALIDARG);

    // One input and one output pin, named as the platform names them.
    QVERIFY(findPin(filter.get(), u"in0"));
    QVERIFY(findPin(filter.get(), u"out0"));
    PIN_DIRECTION dir;
    QCOMPARE(findPin(filter.get(), u"out0")->QueryDirection(&dir), S_OK);
    QCOMPARE(dir, PINDIR_OUTPUT);
    CLSID clsid;
    QCOMPARE(filter->GetClassID(&clsid), S_OK);
    QVERIFY(IsEqualGUID(clsid, CLSID_DMOWrapperFilter));
    QCOMPARE(findPin(filter.get(), u"in0")->QueryAccept(pcmType().ptr()), S_OK);
    MediaType video(MEDIATYPE_Video, MEDIASUBTYPE_PCM);
    // QueryAccept says no with S_FALSE, which is a success code, so the exact value has to be
    // compared; SUCCEEDED would pass for both answers.
    QCOMPARE(findPin(filter.get(), u"in0")->QueryAccept(video.ptr()), S_FALSE);
}

void TestDmoWrapper::playsThroughGraph_data()
{
    QTest::addColumn<GUID>("dmo");
    QTest::addColumn<Params>("params");
    QTest::addColumn<double>("levelDb");

    // Each pair is a parameter index and its value. The band is centred on the tone's 1000 Hz, so
    // the full -12 dB applies to it.
    QTest::newRow("parametric equaliser -12 dB") << GUID_DSFX_STANDARD_PARAMEQ
                                                 << Params{{0, 1000}, {1, 12}, {2, -12}} << -12.0;
    QTest::newRow("echo dry") << GUID_DSFX_STANDARD_ECHO << Params{{0, 0}} << 0.0;
    // The tone is at -6 dBFS: 14 dB over the threshold become 3.5, so it
    // leaves at -16.5 dBFS, 10.5 dB below where it came in.
    QTest::newRow("compressor 4:1") << GUID_DSFX_STANDARD_COMPRESSOR
                                    << Params{{1, 1}, {2, 100}, {3, -20}, {4, 4}, {5, 0}} << -10.5;
    QTest::newRow("LADSPA amplifier -20 dB") << kxds::ladspaClassId(1181) << Params{{0, -20}} << -20.0;
}

void TestDmoWrapper::playsThroughGraph()
{
    QFETCH(GUID, dmo);
    QFETCH(Params, params);
    QFETCH(double, levelDb);
    if (IsEqualGUID(dmo, kxds::ladspaClassId(1181)) && !QFile::exists(u"/usr/lib/ladspa/amp_1181.so"_qs))
        QSKIP("swh-plugins is not installed");
    // Done before the effect is created, so that a path set in the tester's environment cannot
    // steer the plug-in search away from the usual directories.
    qunsetenv("LADSPA_PATH");

    auto graph = create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    QVERIFY(graph);
    auto source = Ref<ToneSource>::adopt(new ToneSource(10));
    auto sink = Ref<PcmSink>::adopt(new PcmSink);
    QCOMPARE(graph->AddFilter(source.get(), u"tone"), S_OK);
    QCOMPARE(graph->AddFilter(sink.get(), u"sink"), S_OK);
    auto filter = create<IBaseFilter>(CLSID_DMOWrapperFilter, IID_IBaseFilter);
    QCOMPARE(filter.query<IDMOWrapperFilter>(IID_IDMOWrapperFilter)->Init(dmo, DMOCATEGORY_AUDIO_EFFECT), S_OK);
    QCOMPARE(graph->AddFilter(filter.get(), u"effect"), S_OK);
    QCOMPARE(graph->ConnectDirect(source->output(), findPin(filter.get(), u"in0").get(), nullptr), S_OK);
    QCOMPARE(graph->ConnectDirect(findPin(filter.get(), u"out0").get(), sink->input(), nullptr), S_OK);

    // Parameters set through the filter reach the sound.
    auto mp = filter.query<IMediaParams>(IID_IMediaParams);
    QVERIFY(mp);
    for (const auto &p : params)
        QCOMPARE(mp->SetParam(DWORD(p.first), float(p.second)), S_OK);

    // Without a clock samples are not held back until their start times, so the second of sound
    // passes as fast as it can be processed.
    graph.query<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr);
    auto control = graph.query<IMediaControl>(IID_IMediaControl);
    auto events = graph.query<IMediaEvent>(IID_IMediaEvent);
    // Run may return S_FALSE while the graph is still changing state, so any success code is
    // accepted.
    QVERIFY(SUCCEEDED(control->Run()));
    LONG code = 0;
    // The 10 s is only an upper limit. An error during streaming can also end the wait with S_OK,
    // so the event code is checked as well.
    QCOMPARE(events->WaitForCompletion(10000, &code), S_OK);
    QCOMPARE(code, LONG(EC_COMPLETE));
    control->Stop();

    const auto left = sink->left();
    QCOMPARE(left.size(), size_t(10 * kFramesPerSample));
    // Measures from frame 24000 (0.5 s) to the end, when the filter's start-up and the
    // compressor's attack have settled.
    const double level = toneLevelDb(left, size_t(kRate) / 2, left.size());
    QVERIFY2(std::fabs(level - levelDb) < 0.5, qPrintable(QString::number(level)));
    const auto starts = sink->starts();
    QCOMPARE(starts.size(), size_t(10));
    // The wrapper must deliver one sample for each it takes in, with the start time unchanged: 0,
    // 1000000, up to 9000000.
    for (size_t i = 0; i < starts.size(); ++i)
        QCOMPARE(starts[i], REFERENCE_TIME(i) * 1000000);

    // Disconnecting clears the DMO's types; the filter reconnects.
    QCOMPARE(graph->Disconnect(findPin(filter.get(), u"out0").get()), S_OK);
    // Disconnect on the graph releases just the pin it is given, so each end needs its own call
    // before the two can be joined again.
    QCOMPARE(graph->Disconnect(sink->input()), S_OK);
    QCOMPARE(graph->ConnectDirect(findPin(filter.get(), u"out0").get(), sink->input(), nullptr), S_OK);
}

// An effect whose input moves to another upstream filter while its output
// stays connected (how the plug-in moves an effect from a placeholder to
// the real decoder) plays the new source's sound, also when the new
// source's format differs from the one the output was connected with.
void TestDmoWrapper::inputMovesToAnotherSource_data()
{
    QTest::addColumn<int>("placeholderRate");
    QTest::newRow("same format") << kRate;
    QTest::newRow("another rate") << 44100;
}

void TestDmoWrapper::inputMovesToAnotherSource()
{
    QFETCH(int, placeholderRate);
    auto graph = create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    QVERIFY(graph);
    auto placeholder = Ref<ToneSource>::adopt(new ToneSource(1, placeholderRate));
    auto source = Ref<ToneSource>::adopt(new ToneSource(10));
    auto sink = Ref<PcmSink>::adopt(new PcmSink);
    QCOMPARE(graph->AddFilter(placeholder.get(), u"placeholder"), S_OK);
    QCOMPARE(graph->AddFilter(source.get(), u"tone"), S_OK);
    QCOMPARE(graph->AddFilter(sink.get(), u"sink"), S_OK);
    auto filter = create<IBaseFilter>(CLSID_DMOWrapperFilter, IID_IBaseFilter);
    QCOMPARE(filter.query<IDMOWrapperFilter>(IID_IDMOWrapperFilter)->Init(GUID_DSFX_STANDARD_PARAMEQ,
                                                                          DMOCATEGORY_AUDIO_EFFECT),
             S_OK);
    QCOMPARE(graph->AddFilter(filter.get(), u"effect"), S_OK);
    auto in0 = findPin(filter.get(), u"in0");
    QCOMPARE(graph->ConnectDirect(placeholder->output(), in0.get(), nullptr), S_OK);
    // Connected while the placeholder feeds the input, so the output's first format is made from
    // the placeholder's rate. Connecting the real source first would leave nothing to test.
    QCOMPARE(graph->ConnectDirect(findPin(filter.get(), u"out0").get(), sink->input(), nullptr), S_OK);
    QCOMPARE(graph->Disconnect(placeholder->output()), S_OK);
    // Only the two ends of the input link are released; the output stays connected to the sink
    // throughout. The placeholder remains in the graph, unconnected.
    QCOMPARE(graph->Disconnect(in0.get()), S_OK);
    QCOMPARE(graph->ConnectDirect(source->output(), in0.get(), nullptr), S_OK);
    auto mp = filter.query<IMediaParams>(IID_IMediaParams);
    QCOMPARE(mp->SetParam(0, 1000), S_OK);
    QCOMPARE(mp->SetParam(1, 12), S_OK);
    QCOMPARE(mp->SetParam(2, -12), S_OK);

    graph.query<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr);
    auto control = graph.query<IMediaControl>(IID_IMediaControl);
    auto events = graph.query<IMediaEvent>(IID_IMediaEvent);
    QVERIFY(SUCCEEDED(control->Run()));
    LONG code = 0;
    QCOMPARE(events->WaitForCompletion(10000, &code), S_OK);
    QCOMPARE(code, LONG(EC_COMPLETE));
    control->Stop();

    const auto left = sink->left();
    // Ten samples' worth can only come from the second source, as the placeholder has just one to
    // give.
    QCOMPARE(left.size(), size_t(10 * kFramesPerSample));
    const double level = toneLevelDb(left, size_t(kRate) / 2, left.size());
    QVERIFY2(std::fabs(level + 12) < 0.5, qPrintable(QString::number(level)));
    // The sink was told the format it now receives.
    MediaType connected = sink->input()->connectionType();
    // In the 44100 Hz row this holds only if the sink's connection type was replaced after the
    // move. The local variable keeps the format block alive while it is read.
    QCOMPARE(reinterpret_cast<const WAVEFORMATEX *>(connected.get().pbFormat)->nSamplesPerSec, DWORD(kRate));
}

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestDmoWrapper)
#include "tst_dmo_wrapper.moc"
