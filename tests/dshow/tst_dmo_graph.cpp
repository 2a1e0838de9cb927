// Every built-in effect, and LADSPA plug-ins, processing sound in a real
// graph: a file made by the ffmpeg program -> the runtime's file source,
// demultiplexer and FFmpeg decoder (through RenderFile) -> the DMO wrapper
// filter -> a sink that keeps what reaches it, run without a clock. Each
// row sets the effect's parameters and checks a property of the output
// that the effect's sound is known by.
//
// The signal: 48 kHz stereo, 3 s; a 440 Hz sine at 0.5 (-6 dBFS) on both
// channels for the first second, then silence. The onset shows delays
// (echo), the end shows tails (echo, chorus, flanger, reverb), and the
// steady tone shows levels, modulation and harmonics.
#include <windows.h>
#include <dshow.h>
#include <dmo.h>
#include <dmodshow.h>
#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>
#include <vfwmsgs.h>

#include <QtTest>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "../../dshow/dmo/effectids.h"
#include "../../dshow/dmo/ladspahost.h"
#include "../../dshow/filters/base/comref.h"
#include "../../dshow/filters/base/renderer.h"
#include "testmedia.h"

using namespace kxds;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 48000;
constexpr double kToneHz = 440.0;
constexpr double kToneEnd = 1.0; // seconds
constexpr double kLength = 3.0;

DEFINE_GUID(CLSID_KxCaptureSink, 0x6b78d101, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16);

const FilterDescription kCaptureSink = {
    u"Capture Sink", CLSID_KxCaptureSink, MERIT_DO_NOT_USE, true, {{u"In", PINDIR_INPUT, {}}}};

// The tone file, made once in the test media cache.
QString toneFile()
{
    const QString path = TestMedia::cacheDir() + QStringLiteral("/dmo-graph-tone-1s-of-3s.flac");
    if (QFileInfo::exists(path))
        return path;
    const QString temp = path + QStringLiteral(".part-") + QString::number(QCoreApplication::applicationPid())
                         + QStringLiteral(".flac");
    QDir().mkpath(TestMedia::cacheDir());
    const QString tone = QStringLiteral("if(lt(t,1),0.5*sin(2*PI*440*t),0)");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("aevalsrc=exprs='%1|%1':s=48000:d=3").arg(tone), QStringLiteral("-c:a"),
                  QStringLiteral("flac"), QStringLiteral("-sample_fmt"), QStringLiteral("s16"), temp});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return QString();
    QFile::rename(temp, path);
    return path;
}

// Keeps the left channel of what it renders (16-bit or float PCM).
class CaptureSink final : public RendererFilter
{
public:
    CaptureSink()
        : RendererFilter(kCaptureSink)
    {
    }
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
    HRESULT checkMediaType(BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        if (!mt)
            return E_POINTER;
        if (!IsEqualGUID(mt->majortype, MEDIATYPE_Audio) || !IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx)
            || mt->cbFormat < sizeof(WAVEFORMATEX) || !mt->pbFormat)
            return VFW_E_TYPE_NOT_ACCEPTED;
        const auto *w = reinterpret_cast<const WAVEFORMATEX *>(mt->pbFormat);
        const bool isFloat = IsEqualGUID(mt->subtype, MEDIASUBTYPE_IEEE_FLOAT);
        if (!isFloat && !IsEqualGUID(mt->subtype, MEDIASUBTYPE_PCM))
            return VFW_E_TYPE_NOT_ACCEPTED;
        if ((isFloat && w->wBitsPerSample != 32) || (!isFloat && w->wBitsPerSample != 16) || w->nChannels < 1
            || int(w->nSamplesPerSec) != kRate)
            return VFW_E_TYPE_NOT_ACCEPTED;
        std::lock_guard<std::mutex> lock(m_lock);
        m_float = isFloat;
        m_channels = w->nChannels;
        return S_OK;
    }
    std::vector<float> left() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_left;
    }

protected:
    HRESULT render(IMediaSample *sample) override
    {
        BYTE *data = nullptr;
        sample->GetPointer(&data);
        std::lock_guard<std::mutex> lock(m_lock);
        const size_t bytes = m_float ? 4 : 2;
        const size_t frames = size_t(sample->GetActualDataLength()) / (bytes * size_t(m_channels));
        for (size_t i = 0; i < frames; ++i) {
            const BYTE *p = data + i * bytes * size_t(m_channels);
            if (m_float) {
                float v;
                std::memcpy(&v, p, 4);
                m_left.push_back(v);
            } else {
                int16_t v;
                std::memcpy(&v, p, 2);
                m_left.push_back(float(v) / 32768.0f);
            }
        }
        return S_OK;
    }

private:
    mutable std::mutex m_lock;
    // guarded by m_lock:
    bool m_float = false;
    int m_channels = 2;
    std::vector<float> m_left;
};

size_t at(double seconds)
{
    return size_t(std::lround(seconds * kRate));
}

double peakOf(const std::vector<float> &s, double from, double to)
{
    double p = 0;
    for (size_t i = at(from); i < std::min(at(to), s.size()); ++i)
        p = std::max(p, double(std::fabs(s[i])));
    return p;
}

double dbfs(double peak)
{
    return 20 * std::log10(std::max(peak, 1e-9));
}

// Amplitude of the `hz` component in [from, to) (a single-bin DFT).
double amplitudeAt(const std::vector<float> &s, double hz, double from, double to)
{
    double re = 0, im = 0;
    const size_t a = at(from), b = std::min(at(to), s.size());
    for (size_t i = a; i < b; ++i) {
        const double ph = 2 * kPi * hz * double(i) / kRate;
        re += s[i] * std::cos(ph);
        im += s[i] * std::sin(ph);
    }
    return 2 * std::sqrt(re * re + im * im) / double(b - a);
}

// The last time in [from, to) where the sound is above -60 dBFS.
double lastSound(const std::vector<float> &s, double from, double to)
{
    double last = from;
    for (size_t i = at(from); i < std::min(at(to), s.size()); ++i)
        if (std::fabs(s[i]) > 0.001)
            last = double(i) / kRate;
    return last;
}

// Rises of the tone's envelope (peak per 440 Hz cycle) through half its
// maximum within [from, to): the number of modulation periods.
int envelopeRises(const std::vector<float> &s, double from, double to)
{
    const size_t cycle = size_t(kRate / kToneHz) + 1;
    std::vector<double> env;
    for (size_t i = at(from); i + cycle <= std::min(at(to), s.size()); i += cycle) {
        double p = 0;
        for (size_t k = i; k < i + cycle; ++k)
            p = std::max(p, double(std::fabs(s[k])));
        env.push_back(p);
    }
    double top = 0;
    for (double e : env)
        top = std::max(top, e);
    int rises = 0;
    for (size_t k = 1; k < env.size(); ++k)
        if (env[k - 1] < top / 2 && env[k] >= top / 2)
            ++rises;
    return rises;
}

enum class Check {
    Level,        // steady level of the tone in dBFS (expected)
    EchoOnset,    // the level doubles at the delay (expected, s)
    Tail,         // sound goes on after the tone for `expected` s (within 2 ms)
    ReverbTail,   // sound goes on after the tone for 0.6 to 1.1 times `expected` s (0: none)
    Modulation,   // envelope periods per second of tone (expected)
    Harmonics,    // third harmonic relative to the fundamental, at least `expected`
};

using Params = QList<QPair<int, double>>;

} // namespace

Q_DECLARE_METATYPE(GUID)
Q_DECLARE_METATYPE(Check)

class TestDmoGraph : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void effectsInGraph_data();
    void effectsInGraph();

private:
    QString m_file;
};

void TestDmoGraph::initTestCase()
{
    qunsetenv("LADSPA_PATH");
    m_file = toneFile();
    QVERIFY2(!m_file.isEmpty(), "the ffmpeg program could not make the tone file");
}

void TestDmoGraph::effectsInGraph_data()
{
    QTest::addColumn<GUID>("dmo");
    QTest::addColumn<Params>("params");
    QTest::addColumn<Check>("check");
    QTest::addColumn<double>("expected");

    // Echo at half wet, no feedback: the dry half alone until the delay,
    // then dry and wet together (in phase: a whole number of cycles), and
    // the wet half alone for one delay after the tone.
    QTest::newRow("echo 250 ms onset") << GUID_DSFX_STANDARD_ECHO << Params{{0, 50}, {1, 0}, {2, 250}, {3, 250}}
                                       << Check::EchoOnset << 0.25;
    QTest::newRow("echo 100 ms tail") << GUID_DSFX_STANDARD_ECHO << Params{{0, 50}, {1, 0}, {2, 100}, {3, 100}}
                                      << Check::Tail << 0.1;
    // Chorus and flanger with no sweep (depth 0) and no feedback: one
    // delayed copy, heard after the tone for exactly the delay.
    QTest::newRow("chorus 10 ms copy") << GUID_DSFX_STANDARD_CHORUS
                                       << Params{{0, 50}, {1, 0}, {2, 0}, {3, 1}, {5, 10}} << Check::Tail << 0.010;
    QTest::newRow("flanger 4 ms copy") << GUID_DSFX_STANDARD_FLANGER
                                       << Params{{0, 50}, {1, 0}, {2, 0}, {3, 1}, {5, 4}} << Check::Tail << 0.004;
    // Gargle: Rate on/off periods a second, square and triangle.
    QTest::newRow("gargle square 20 Hz") << GUID_DSFX_STANDARD_GARGLE << Params{{0, 20}, {1, 1}}
                                         << Check::Modulation << 20.0;
    QTest::newRow("gargle triangle 8 Hz") << GUID_DSFX_STANDARD_GARGLE << Params{{0, 8}, {1, 0}}
                                          << Check::Modulation << 8.0;
    // Distortion with a hard edge: a clear third harmonic.
    QTest::newRow("distortion hard edge") << GUID_DSFX_STANDARD_DISTORTION
                                          << Params{{0, 0}, {1, 100}, {2, 2400}, {3, 8000}} << Check::Harmonics
                                          << 0.1;
    // Compressor 4:1 over -20 dB: -6 dBFS leaves at -20 + 14 / 4.
    QTest::newRow("compressor 4:1") << GUID_DSFX_STANDARD_COMPRESSOR
                                    << Params{{0, 0}, {1, 1}, {2, 100}, {3, -20}, {4, 4}, {5, 0}} << Check::Level
                                    << -16.5;
    // The parametric equaliser at 0 dB leaves the tone as it is; it raises
    // and lowers its band.
    QTest::newRow("equaliser 0 dB") << GUID_DSFX_STANDARD_PARAMEQ << Params{{0, 440}, {1, 12}, {2, 0}}
                                    << Check::Level << -6.0;
    QTest::newRow("equaliser +4 dB at 440 Hz") << GUID_DSFX_STANDARD_PARAMEQ << Params{{0, 440}, {1, 12}, {2, 4}}
                                              << Check::Level << (-6.0 + 4.0);
    QTest::newRow("equaliser -12 dB at 440 Hz") << GUID_DSFX_STANDARD_PARAMEQ
                                               << Params{{0, 440}, {1, 12}, {2, -12}} << Check::Level << -18.0;
    // Reverb at full mix, high frequencies kept: the tail falls to -60 dBFS
    // in about its reverb time (it starts some 12 dB below the tone); at
    // -96 dB mix there is none.
    QTest::newRow("reverb 300 ms") << GUID_DSFX_WAVES_REVERB << Params{{1, 0}, {2, 300}, {3, 0.999}}
                                   << Check::ReverbTail << 0.3;
    QTest::newRow("reverb 1000 ms") << GUID_DSFX_WAVES_REVERB << Params{{1, 0}, {2, 1000}, {3, 0.999}}
                                    << Check::ReverbTail << 1.0;
    QTest::newRow("reverb 1500 ms") << GUID_DSFX_WAVES_REVERB << Params{{1, 0}, {2, 1500}, {3, 0.999}}
                                    << Check::ReverbTail << 1.5;
    QTest::newRow("reverb off") << GUID_DSFX_WAVES_REVERB << Params{{1, -96}, {2, 1500}} << Check::ReverbTail
                                << 0.0;
    // LADSPA (swh-plugins): the amplifier by its gain in dB.
    QTest::newRow("LADSPA amplifier -20 dB") << kxds::ladspaClassId(1181) << Params{{0, -20}} << Check::Level
                                             << -26.0;
}

void TestDmoGraph::effectsInGraph()
{
    QFETCH(GUID, dmo);
    QFETCH(Params, params);
    QFETCH(Check, check);
    QFETCH(double, expected);
    if (IsEqualGUID(dmo, kxds::ladspaClassId(1181)) && !QFile::exists(u"/usr/lib/ladspa/amp_1181.so"_qs))
        QSKIP("swh-plugins is not installed");

    Ref<IGraphBuilder> graph;
    QCOMPARE(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void **>(graph.out())),
             S_OK);
    auto sink = Ref<CaptureSink>::adopt(new CaptureSink);
    QCOMPARE(graph->AddFilter(sink.get(), u"capture"), S_OK);
    // The decoder's sound goes to the sink already in the graph.
    QCOMPARE(graph->RenderFile(reinterpret_cast<LPCWSTR>(m_file.utf16()), nullptr), S_OK);
    Ref<IPin> decoded;
    QCOMPARE(sink->input()->ConnectedTo(decoded.out()), S_OK);

    // The effect goes between them.
    Ref<IBaseFilter> effect;
    QCOMPARE(CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void **>(effect.out())),
             S_OK);
    QCOMPARE(effect.query<IDMOWrapperFilter>(IID_IDMOWrapperFilter)->Init(dmo, DMOCATEGORY_AUDIO_EFFECT), S_OK);
    QCOMPARE(graph->AddFilter(effect.get(), u"effect"), S_OK);
    QCOMPARE(graph->Disconnect(decoded.get()), S_OK);
    QCOMPARE(graph->Disconnect(sink->input()), S_OK);
    Ref<IPin> in, out;
    QCOMPARE(effect->FindPin(u"in0", in.out()), S_OK);
    QCOMPARE(effect->FindPin(u"out0", out.out()), S_OK);
    QCOMPARE(graph->ConnectDirect(decoded.get(), in.get(), nullptr), S_OK);
    QCOMPARE(graph->ConnectDirect(out.get(), sink->input(), nullptr), S_OK);

    auto mp = effect.query<IMediaParams>(IID_IMediaParams);
    QVERIFY(mp);
    for (const auto &p : params)
        QCOMPARE(mp->SetParam(DWORD(p.first), float(p.second)), S_OK);

    graph.query<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr);
    auto control = graph.query<IMediaControl>(IID_IMediaControl);
    auto events = graph.query<IMediaEvent>(IID_IMediaEvent);
    QVERIFY(SUCCEEDED(control->Run()));
    LONG code = 0;
    QCOMPARE(events->WaitForCompletion(20000, &code), S_OK);
    QCOMPARE(code, LONG(EC_COMPLETE));
    control->Stop();

    const std::vector<float> s = sink->left();
    // Nothing lost or added on the way.
    QCOMPARE(s.size(), at(kLength));
    switch (check) {
    case Check::Level: {
        const double level = dbfs(peakOf(s, 0.5, kToneEnd));
        QVERIFY2(std::fabs(level - expected) < 0.5, qPrintable(QStringLiteral("%1 dBFS").arg(level)));
        break;
    }
    case Check::EchoOnset: {
        const double before = dbfs(peakOf(s, 0.02, expected - 0.005));
        const double after = dbfs(peakOf(s, expected + 0.005, kToneEnd));
        QVERIFY2(std::fabs(before - (-12.0)) < 0.5, qPrintable(QStringLiteral("%1 dBFS before").arg(before)));
        QVERIFY2(std::fabs(after - (-6.0)) < 0.5, qPrintable(QStringLiteral("%1 dBFS after").arg(after)));
        // Where it doubles: the first peak above the dry level.
        size_t first = 0;
        for (size_t i = at(0.02); i < s.size() && !first; ++i)
            if (std::fabs(s[i]) > 0.375)
                first = i;
        const double onset = double(first) / kRate;
        QVERIFY2(onset >= expected && onset < expected + 0.003, qPrintable(QStringLiteral("onset %1 s").arg(onset)));
        break;
    }
    case Check::Tail: {
        const double tail = lastSound(s, kToneEnd - 0.01, kLength) - kToneEnd;
        QVERIFY2(std::fabs(tail - expected) < 0.002, qPrintable(QStringLiteral("tail %1 s").arg(tail)));
        // The wet copy alone: half the level.
        const double wet = dbfs(peakOf(s, kToneEnd + 0.0005, kToneEnd + expected - 0.0005));
        QVERIFY2(std::fabs(wet - (-12.0)) < 1.0, qPrintable(QStringLiteral("%1 dBFS wet").arg(wet)));
        break;
    }
    case Check::ReverbTail: {
        const double tail = lastSound(s, kToneEnd - 0.01, kLength) - kToneEnd;
        const QString what = QStringLiteral("tail %1 s").arg(tail);
        if (expected == 0)
            QVERIFY2(tail < 0.001, qPrintable(what));
        else
            QVERIFY2(tail > 0.6 * expected && tail < 1.1 * expected, qPrintable(what));
        break;
    }
    case Check::Modulation: {
        const int rises = envelopeRises(s, 0.0, kToneEnd);
        QVERIFY2(std::abs(rises - int(expected)) <= 1, qPrintable(QStringLiteral("%1 periods").arg(rises)));
        break;
    }
    case Check::Harmonics: {
        const double fundamental = amplitudeAt(s, kToneHz, 0.5, kToneEnd);
        const double third = amplitudeAt(s, 3 * kToneHz, 0.5, kToneEnd);
        QVERIFY2(fundamental > 0.01, qPrintable(QString::number(fundamental)));
        QVERIFY2(third / fundamental >= expected, qPrintable(QStringLiteral("third/fundamental %1").arg(third / fundamental)));
        break;
    }
    }
}

QTEST_GUILESS_MAIN(TestDmoGraph)
#include "tst_dmo_graph.moc"
