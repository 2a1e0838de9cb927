// DirectX Media Objects: the registry (DMOEnum, DMOGetName), the built-in
// effects' parameters and signal processing on real PCM, the streaming
// contract of IMediaObject, and the LADSPA host with the system's plug-ins.
#include <windows.h>
#include <dmo.h>
#include <ksmedia.h>
#include <mmreg.h>
#include <objbase.h>
#include <uuids.h>

#include <QtTest>

#include <cmath>
#include <cstring>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "../../dshow/com/comobject.h"
#include "../../dshow/com/comptr.h"
#include "../../dshow/dmo/dmoregistry.h"
#include "../../dshow/dmo/effectids.h"
#include "../../dshow/dmo/ladspahost.h"
#include "../../dshow/dmo/mediabuffer.h"

using kxds::ComPtr;

// Some of the system's LADSPA plug-ins keep FFT plans that the FFT
// library never frees; that is theirs, not a leak of the host.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions()
{
    // LeakSanitizer finds this function by name and reads one rule per line. The rule drops only
    // leaks whose stack passes through a matching module, so leaks from the DMO code are still
    // reported.
    return "leak:libfftw3f\n";
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// The defaults are what most helpers measure with: 48 kHz mono float. Clearing isFloat selects
// 16-bit PCM throughout, both in the media type and in the samples that run() writes.
struct Format {
    int rate = 48000;
    int channels = 1;
    bool isFloat = true;
};

// A DMO_MEDIA_TYPE for `f`, freed on destruction.
struct AudioType {
    DMO_MEDIA_TYPE mt;
    // Zero for bits or tag means "derive it from f". Other values override a single field to build
    // types that an effect must refuse, such as 8 bits with the mu-law tag; the subtype still
    // follows isFloat.
    explicit AudioType(const Format &f, WORD bits = 0, WORD tag = 0)
    {
        // Allocates the format block that the memcpy further down fills; the size given here has
        // to match the structure copied.
        MoInitMediaType(&mt, sizeof(WAVEFORMATEX));
        mt.majortype = MEDIATYPE_Audio;
        mt.subtype = f.isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
        mt.formattype = FORMAT_WaveFormatEx;
        mt.bFixedSizeSamples = TRUE;
        WAVEFORMATEX w = {};
        w.wFormatTag = tag ? tag : (f.isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
        w.nChannels = WORD(f.channels);
        w.nSamplesPerSec = DWORD(f.rate);
        w.wBitsPerSample = bits ? bits : (f.isFloat ? 32 : 16);
        // Needs wBitsPerSample from the line before. Stereo 16-bit gives 2 * 16 / 8 = 4 bytes per
        // frame, and from that 4 * 48000 = 192000 bytes per second.
        w.nBlockAlign = WORD(f.channels * w.wBitsPerSample / 8);
        w.nAvgBytesPerSec = w.nBlockAlign * w.nSamplesPerSec;
        std::memcpy(mt.pbFormat, &w, sizeof(w));
        mt.lSampleSize = w.nBlockAlign;
    }
    // The format block belongs to this object. Pass on only the address of mt, because a copied
    // AudioType would free the same block again.
    ~AudioType() { MoFreeMediaType(&mt); }
};

// The result code is dropped; a failure shows as an empty pointer, which the callers test.
ComPtr<IMediaObject> makeDmo(REFCLSID clsid)
{
    ComPtr<IMediaObject> dmo;
    kxds::createDmo(clsid, IID_IMediaObject, dmo.putVoid());
    return dmo;
}

// The input type goes first because the output accepts only what matches the current input. If the
// input is refused, the output is not tried. The local type is freed on return, so the DMO cannot
// rely on the caller's block.
bool setFormat(IMediaObject *dmo, const Format &f)
{
    AudioType t(f);
    return dmo->SetInputType(0, &t.mt, 0) == S_OK && dmo->SetOutputType(0, &t.mt, 0) == S_OK;
}

// Each pair is a parameter index and its value. A failed QCOMPARE returns from this helper only:
// the test is marked as failed, but its caller carries on.
void setParams(IMediaObject *dmo, const QList<QPair<int, double>> &values)
{
    auto params = ComPtr<IMediaObject>(dmo).as<IMediaParams>(IID_IMediaParams);
    for (const auto &v : values)
        QCOMPARE(params->SetParam(DWORD(v.first), float(v.second)), S_OK);
}

// Runs interleaved float frames through the DMO in buffers of `block`
// frames, as 16-bit or float PCM, and returns what came out.
std::vector<float> run(IMediaObject *dmo, const Format &f, const std::vector<float> &in, int block = 4800)
{
    // An empty result stands for a failed call, which is why callers compare the size of the
    // output with that of the input.
    const int width = f.isFloat ? 4 : 2;
    const size_t frames = in.size() / size_t(f.channels);
    std::vector<float> out;
    out.reserve(in.size());
    for (size_t at = 0; at < frames; at += size_t(block)) {
        // The last block may be shorter: 48000 frames in blocks of 4096 make eleven full blocks
        // and one of 2944.
        const size_t n = std::min(frames - at, size_t(block));
        const size_t samples = n * size_t(f.channels);
        // The buffer starts with one reference, which is dropped right after ProcessInput. The DMO
        // has to hold its own for as long as it still reads the data.
        auto *buffer = new kxds::MemoryBuffer(DWORD(samples * size_t(width)));
        BYTE *data = nullptr;
        buffer->GetBufferAndLength(&data, nullptr);
        for (size_t i = 0; i < samples; ++i) {
            const float v = in[at * size_t(f.channels) + i];
            if (f.isFloat) {
                std::memcpy(data + 4 * i, &v, 4);
            } else {
                // Rounds to the nearest step and clips: 0.5 becomes 16384, while 1.0 would be
                // 32768, which does not fit in 16 bits, and becomes 32767.
                const int16_t s = int16_t(std::clamp(std::lround(v * 32768.0f), -32768L, 32767L));
                std::memcpy(data + 2 * i, &s, 2);
            }
        }
        // Writing through the pointer does not set the length. Without this line the buffer would
        // count as empty and ProcessInput would return S_FALSE, which ends the run.
        buffer->SetLength(DWORD(samples * size_t(width)));
        const HRESULT hr = dmo->ProcessInput(0, buffer, 0, 0, 0);
        buffer->Release();
        if (hr != S_OK)
            return {};
        // As large as the input block, so that one ProcessOutput call drains the DMO. If data
        // stayed behind, the next ProcessInput would be refused with DMO_E_NOTACCEPTING.
        auto *outBuffer = new kxds::MemoryBuffer(DWORD(samples * size_t(width)));
        DMO_OUTPUT_DATA_BUFFER ob = {outBuffer, 0, 0, 0};
        DWORD status = 0;
        const HRESULT hr2 = dmo->ProcessOutput(0, 1, &ob, &status);
        BYTE *od = nullptr;
        DWORD length = 0;
        outBuffer->GetBufferAndLength(&od, &length);
        if (hr2 == S_OK) {
            // Goes by the length the DMO reported, not by the capacity of the buffer, so a short
            // output is noticed by the caller's size check.
            for (size_t i = 0; i < length / DWORD(width); ++i) {
                if (f.isFloat) {
                    float v;
                    std::memcpy(&v, od + 4 * i, 4);
                    out.push_back(v);
                } else {
                    int16_t s;
                    std::memcpy(&s, od + 2 * i, 2);
                    // Dividing by the same 32768 is exact in float, so 16-bit samples survive the
                    // round trip; the Identity check depends on that.
                    out.push_back(float(s) / 32768.0f);
                }
            }
        }
        // Released before the result is examined, so the error path leaks nothing either.
        outBuffer->Release();
        if (hr2 != S_OK)
            return {};
    }
    return out;
}

// Every channel carries the same samples and the phase starts at zero. The amplitude is the peak
// value; the RMS is lower by a factor of about 1.41.
std::vector<float> sine(const Format &f, double hz, double amplitude, double seconds)
{
    const size_t frames = size_t(seconds * f.rate);
    std::vector<float> s(frames * size_t(f.channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < f.channels; ++c)
            s[i * size_t(f.channels) + size_t(c)] = float(amplitude * std::sin(2 * kPi * hz * double(i) / f.rate));
    return s;
}

std::vector<float> noise(const Format &f, double amplitude, double seconds, double silenceAfter = 0)
{
    // A fixed seed gives the same input in every run, so a failure can be repeated.
    std::mt19937 gen(1234);
    std::uniform_real_distribution<float> dist(-1, 1);
    const size_t frames = size_t(seconds * f.rate), quiet = size_t(silenceAfter * f.rate);
    // The whole vector starts at zero and only the first part is overwritten. With 0.5 s of noise
    // and 2 s of silence at 48 kHz, 24000 noisy frames are followed by 96000 silent ones.
    std::vector<float> s((frames + quiet) * size_t(f.channels), 0.0f);
    // Runs over interleaved samples, so the channels get different noise.
    for (size_t i = 0; i < frames * size_t(f.channels); ++i)
        s[i] = float(amplitude) * dist(gen);
    return s;
}

// One channel of interleaved frames.
std::vector<float> channel(const std::vector<float> &s, int channels, int c)
{
    std::vector<float> out;
    for (size_t i = size_t(c); i < s.size(); i += size_t(channels))
        out.push_back(s[i]);
    return out;
}

double rms(const std::vector<float> &s, size_t from, size_t to)
{
    double sum = 0;
    // Clips the end of the range, so a caller may pass more than the vector holds. An empty range
    // gives 0 rather than a division by zero.
    to = std::min(to, s.size());
    for (size_t i = from; i < to; ++i)
        sum += double(s[i]) * s[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

// The range is clipped as in rms(). That matters to callers who pass the interleaved size for a
// single channel, which is only half as long in stereo.
double peak(const std::vector<float> &s, size_t from, size_t to)
{
    double p = 0;
    for (size_t i = from; i < std::min(to, s.size()); ++i)
        p = std::max(p, double(std::fabs(s[i])));
    return p;
}

// Amplitude of the `hz` component (Goertzel over the range).
double toneAmplitude(const std::vector<float> &s, size_t from, size_t to, double hz, int rate)
{
    // The recursion acts as a resonator tuned to hz. Unlike rms() and peak(), this function does
    // not clip the range: `to` must lie inside the vector and above `from`.
    const double w = 2 * kPi * hz / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
        const double s0 = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    // Scaled so that a sine of amplitude A gives about A over whole periods. Rounding can push the
    // power slightly below zero, and the max keeps that away from the square root.
    return 2 * std::sqrt(std::max(0.0, power)) / double(to - from);
}

double db(double ratio)
{
    // For amplitudes, not powers: a ratio of 0.1 gives -20 dB and a ratio of 2 about 6 dB.
    return 20 * std::log10(ratio);
}

// The lag (in samples, up to maxLag) at which `wet` best matches `dry`.
int bestLag(const std::vector<float> &dry, const std::vector<float> &wet, size_t from, size_t length, int maxLag)
{
    // The score is the sum of products of wet with dry shifted by the lag. `from` must be at least
    // maxLag, or the dry index would fall below zero, and both vectors must reach from + length.
    int best = 0;
    double bestScore = -1e30;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double score = 0;
        for (size_t i = from; i < from + length; ++i)
            score += double(wet[i]) * dry[i - size_t(lag)];
        // A strict comparison keeps the smallest lag among equal scores. The very low start value
        // lets even a negative first score count.
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

std::u16string fromWide(const WCHAR *s)
{
    return s ? std::u16string(s) : std::u16string();
}

// The strings of a GetParamText block, up to the closing empty one.
QStringList textBlock(const WCHAR *block)
{
    // The unit may itself be empty, so an empty string ends the list only from the third one on. A
    // waveform parameter with name, empty unit, "Triangle" and "Sine" gives four parts.
    QStringList parts;
    const WCHAR *p = block;
    // Name and unit always; then values until the empty string.
    for (int i = 0;; ++i) {
        const std::u16string s(p);
        if (i >= 2 && s.empty())
            break;
        parts << QString::fromStdU16String(s);
        // The extra 1 steps over the zero that ends each string.
        p += s.size() + 1;
    }
    return parts;
}

// Selects how effects() measures a row, and with it the meaning of the row's expected value: a
// ratio between echoes, a rate in Hz, a level or gain in dB, or a time in ms.
enum class Check {
    Echo,
    PingPong,
    GargleSquare,
    GargleTriangle,
    Harmonics,
    Compression,
    EqGain,
    ModulatedDelay,
    ReverbTail,
    NoReverb,
    Identity,
};

using Params = QList<QPair<int, double>>;

} // namespace

// QFETCH carries these types through QVariant, so they have to be declared as metatypes, and that
// has to happen outside the unnamed namespace.
Q_DECLARE_METATYPE(GUID)
Q_DECLARE_METATYPE(Check)

class TestDmo : public QObject
{
    Q_OBJECT

private slots:
    // Taken before each data row and compared after it, when the test's locals are gone. A DMO,
    // buffer or enumerator that is still alive fails the row.
    void init() { m_live = kxds::liveComObjects(); }
    void cleanup() { QCOMPARE(kxds::liveComObjects(), m_live); }

    void enumeration();
    void parameters_data();
    void parameters();
    void setParam_data();
    void setParam();
    void effects_data();
    void effects();
    void streaming();
    void types();
    void inPlaceAndClone();
    void paramsWhileStreaming();
    void ladspaPlugins();
    void ladspaBrokenFilesSkipped();
    void ladspaSystemPath();

private:
    long m_live = 0;
};

void TestDmo::enumeration()
{
    // Reused for several DMOEnum calls. Each result is adopted by its own ComPtr before the next
    // call overwrites the pointer.
    IEnumDMO *raw = nullptr;
    QCOMPARE(DMOEnum(DMOCATEGORY_AUDIO_EFFECT, DMO_ENUMF_INCLUDE_KEYED, 0, nullptr, 0, nullptr, &raw), S_OK);
    auto e = ComPtr<IEnumDMO>::adopt(raw);
    QStringList names;
    QList<GUID> ids;
    for (;;) {
        CLSID id;
        WCHAR *name = nullptr;
        DWORD fetched = 0;
        // id and name are read only after S_OK; any other result ends the list.
        if (e->Next(1, &id, &name, &fetched) != S_OK)
            break;
        QCOMPARE(fetched, DWORD(1));
        names << QString::fromStdU16String(fromWide(name));
        ids << id;
        // Each name is a separate block of task memory owned by the caller.
        CoTaskMemFree(name);
    }
    const QStringList builtins = {u"Chorus"_qs, u"Compressor"_qs, u"Distortion"_qs, u"Echo"_qs,
                                  u"Flanger"_qs, u"Gargle"_qs, u"Parametric Equalizer"_qs, u"Reverb"_qs};
    // Only the first eight are compared, because LADSPA effects installed on the machine may come
    // after the built-in ones.
    QCOMPARE(names.mid(0, 8), builtins);
    QVERIFY(ids.contains(GUID_DSFX_STANDARD_ECHO));
    QVERIFY(ids.contains(GUID_DSFX_WAVES_REVERB));

    WCHAR name[80];
    QCOMPARE(DMOGetName(GUID_DSFX_STANDARD_GARGLE, name), S_OK);
    QCOMPARE(QString::fromStdU16String(fromWide(name)), u"Gargle"_qs);
    // A well-known class that is not a DMO must not get a name.
    QCOMPARE(DMOGetName(CLSID_FilterGraph, name), E_FAIL);

    // The enumerator's edges: Reset, Skip past the end, Next(2) without a
    // count, Clone keeping the position.
    QCOMPARE(e->Reset(), S_OK);
    CLSID two[2];
    QCOMPARE(e->Next(2, two, nullptr, nullptr), E_INVALIDARG);
    // Seven items from the start leaves the eighth as the next one. The clone reads ids.at(7),
    // which also shows that the refused Next(2) did not move the position.
    QCOMPARE(e->Skip(7), S_OK);
    IEnumDMO *cloneRaw = nullptr;
    QCOMPARE(e->Clone(&cloneRaw), S_OK);
    auto clone = ComPtr<IEnumDMO>::adopt(cloneRaw);
    CLSID id;
    QCOMPARE(clone->Next(1, &id, nullptr, nullptr), S_OK);
    QVERIFY(IsEqualGUID(id, ids.at(7)));
    QCOMPARE(e->Skip(100000), S_FALSE);
    // Starts at 5 so that a count left unwritten at the end of the list is noticed.
    DWORD fetched = 5;
    QCOMPARE(e->Next(2, two, nullptr, &fetched), S_FALSE);
    QCOMPARE(fetched, DWORD(0));

    // Another category has no objects; asking for a video type finds none.
    QCOMPARE(DMOEnum(DMOCATEGORY_VIDEO_DECODER, 0, 0, nullptr, 0, nullptr, &raw), S_OK);
    auto empty = ComPtr<IEnumDMO>::adopt(raw);
    QCOMPARE(empty->Next(1, &id, nullptr, nullptr), S_FALSE);
    // GUID_NULL as the subtype matches any subtype, so the request covers all video and still must
    // find no audio effect.
    const DMO_PARTIAL_MEDIATYPE video = {MEDIATYPE_Video, GUID_NULL};
    QCOMPARE(DMOEnum(DMOCATEGORY_AUDIO_EFFECT, 0, 1, &video, 0, nullptr, &raw), S_OK);
    auto none = ComPtr<IEnumDMO>::adopt(raw);
    QCOMPARE(none->Next(1, &id, nullptr, nullptr), S_FALSE);
    QCOMPARE(DMOEnum(DMOCATEGORY_AUDIO_EFFECT, 0, 0, nullptr, 0, nullptr, nullptr), E_POINTER);

    // The built-in effects are COM classes as well.
    ComPtr<IMediaObject> echo;
    QCOMPARE(CoCreateInstance(GUID_DSFX_STANDARD_ECHO, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject,
                              echo.putVoid()),
             S_OK);
    const GUID unknown = {0x1b2c3d4e, 0x9999, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa}};
    QCOMPARE(kxds::createDmo(unknown, IID_IMediaObject, echo.putVoid()), REGDB_E_CLASSNOTREG);
}

void TestDmo::parameters_data()
{
    QTest::addColumn<GUID>("clsid");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("neutral");
    QTest::addColumn<QStringList>("values");

    // Leaves `values` empty for plain numbers; only enumerated parameters pass the names of their
    // choices.
    auto row = [](const char *tag, const GUID &id, int count, int index, const char *name, const char16_t *unit,
                  MP_TYPE type, double lo, double hi, double neutral, QStringList values = {}) {
        QTest::newRow(tag) << id << count << index << QString::fromLatin1(name) << QString::fromUtf16(unit)
                           << int(type) << lo << hi << neutral << values;
    };
    row("echo mix", GUID_DSFX_STANDARD_ECHO, 5, 0, "WetDryMix", u"%", MPT_FLOAT, 0, 100, 50);
    row("echo feedback", GUID_DSFX_STANDARD_ECHO, 5, 1, "Feedback", u"%", MPT_FLOAT, 0, 100, 50);
    row("echo left", GUID_DSFX_STANDARD_ECHO, 5, 2, "LeftDelay", u"ms", MPT_FLOAT, 1, 2000, 500);
    row("echo right", GUID_DSFX_STANDARD_ECHO, 5, 3, "RightDelay", u"ms", MPT_FLOAT, 1, 2000, 500);
    // A switch is described as a number too, with 0 for off and 1 for on.
    row("echo pan", GUID_DSFX_STANDARD_ECHO, 5, 4, "PanDelay", u"", MPT_BOOL, 0, 1, 0);
    row("chorus depth", GUID_DSFX_STANDARD_CHORUS, 7, 1, "Depth", u"%", MPT_FLOAT, 0, 100, 10);
    row("chorus feedback", GUID_DSFX_STANDARD_CHORUS, 7, 2, "Feedback", u"%", MPT_FLOAT, -99, 99, 25);
    row("chorus frequency", GUID_DSFX_STANDARD_CHORUS, 7, 3, "Frequency", u"Hz", MPT_FLOAT, 0, 10, 1.1);
    row("chorus waveform", GUID_DSFX_STANDARD_CHORUS, 7, 4, "Waveform", u"", MPT_ENUM, 0, 1, 1,
        {u"Triangle"_qs, u"Sine"_qs});
    row("chorus delay", GUID_DSFX_STANDARD_CHORUS, 7, 5, "Delay", u"ms", MPT_FLOAT, 0, 20, 16);
    // An enumerated value is an index into the list of names, so five names give the range 0 to 4.
    // The neutral value 3 reads "90" here, and the flanger's 2 reads "0".
    row("chorus phase", GUID_DSFX_STANDARD_CHORUS, 7, 6, "Phase", u"degrees", MPT_ENUM, 0, 4, 3,
        {u"-180"_qs, u"-90"_qs, u"0"_qs, u"90"_qs, u"180"_qs});
    row("flanger depth", GUID_DSFX_STANDARD_FLANGER, 7, 1, "Depth", u"%", MPT_FLOAT, 0, 100, 100);
    row("flanger feedback", GUID_DSFX_STANDARD_FLANGER, 7, 2, "Feedback", u"%", MPT_FLOAT, -99, 99, -50);
    row("flanger frequency", GUID_DSFX_STANDARD_FLANGER, 7, 3, "Frequency", u"Hz", MPT_FLOAT, 0, 10, 0.25);
    row("flanger delay", GUID_DSFX_STANDARD_FLANGER, 7, 5, "Delay", u"ms", MPT_FLOAT, 0, 4, 2);
    row("flanger phase", GUID_DSFX_STANDARD_FLANGER, 7, 6, "Phase", u"degrees", MPT_ENUM, 0, 4, 2,
        {u"-180"_qs, u"-90"_qs, u"0"_qs, u"90"_qs, u"180"_qs});
    row("distortion gain", GUID_DSFX_STANDARD_DISTORTION, 5, 0, "Gain", u"dB", MPT_FLOAT, -60, 0, -18);
    row("distortion edge", GUID_DSFX_STANDARD_DISTORTION, 5, 1, "Edge", u"%", MPT_FLOAT, 0, 100, 15);
    row("distortion centre", GUID_DSFX_STANDARD_DISTORTION, 5, 2, "PostEQCenterFrequency", u"Hz", MPT_FLOAT, 100,
        8000, 2400);
    row("distortion bandwidth", GUID_DSFX_STANDARD_DISTORTION, 5, 3, "PostEQBandwidth", u"Hz", MPT_FLOAT, 100, 8000,
        2400);
    row("distortion lowpass", GUID_DSFX_STANDARD_DISTORTION, 5, 4, "PreLowpassCutoff", u"Hz", MPT_FLOAT, 100, 8000,
        8000);
    row("compressor gain", GUID_DSFX_STANDARD_COMPRESSOR, 6, 0, "Gain", u"dB", MPT_FLOAT, -60, 60, 0);
    row("compressor attack", GUID_DSFX_STANDARD_COMPRESSOR, 6, 1, "Attack", u"ms", MPT_FLOAT, 0.01, 500, 10);
    row("compressor release", GUID_DSFX_STANDARD_COMPRESSOR, 6, 2, "Release", u"ms", MPT_FLOAT, 50, 3000, 200);
    row("compressor threshold", GUID_DSFX_STANDARD_COMPRESSOR, 6, 3, "Threshold", u"dB", MPT_FLOAT, -60, 0, -20);
    row("compressor ratio", GUID_DSFX_STANDARD_COMPRESSOR, 6, 4, "Ratio", u"", MPT_FLOAT, 1, 100, 3);
    row("compressor predelay", GUID_DSFX_STANDARD_COMPRESSOR, 6, 5, "Predelay", u"ms", MPT_FLOAT, 0, 4, 4);
    // One of the rows whose type is not MPT_FLOAT: the rate is a whole number, and setParam()
    // checks that a fraction is rounded.
    row("gargle rate", GUID_DSFX_STANDARD_GARGLE, 2, 0, "Rate", u"Hz", MPT_INT, 1, 1000, 20);
    row("gargle shape", GUID_DSFX_STANDARD_GARGLE, 2, 1, "WaveShape", u"", MPT_ENUM, 0, 1, 0,
        {u"Triangle"_qs, u"Square"_qs});
    row("parameq centre", GUID_DSFX_STANDARD_PARAMEQ, 3, 0, "Center", u"Hz", MPT_FLOAT, 80, 16000, 8000);
    row("parameq bandwidth", GUID_DSFX_STANDARD_PARAMEQ, 3, 1, "Bandwidth", u"semitones", MPT_FLOAT, 1, 36, 12);
    row("parameq gain", GUID_DSFX_STANDARD_PARAMEQ, 3, 2, "Gain", u"dB", MPT_FLOAT, -15, 15, 0);
    row("reverb in gain", GUID_DSFX_WAVES_REVERB, 4, 0, "InGain", u"dB", MPT_FLOAT, -96, 0, 0);
    row("reverb mix", GUID_DSFX_WAVES_REVERB, 4, 1, "ReverbMix", u"dB", MPT_FLOAT, -96, 0, 0);
    row("reverb time", GUID_DSFX_WAVES_REVERB, 4, 2, "ReverbTime", u"ms", MPT_FLOAT, 0.001, 3000, 1000);
    row("reverb hf ratio", GUID_DSFX_WAVES_REVERB, 4, 3, "HighFreqRTRatio", u"", MPT_FLOAT, 0.001, 0.999, 0.001);
}

void TestDmo::parameters()
{
    QFETCH(GUID, clsid);
    QFETCH(int, count);
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(QString, unit);
    QFETCH(int, type);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, neutral);
    QFETCH(QStringList, values);

    auto dmo = makeDmo(clsid);
    QVERIFY(dmo);
    // Both interfaces come from the same object, so what is set through one belongs to what the
    // other describes.
    auto info = dmo.as<IMediaParamInfo>(IID_IMediaParamInfo);
    auto params = dmo.as<IMediaParams>(IID_IMediaParams);
    QVERIFY(info && params);
    DWORD n = 0;
    QCOMPARE(info->GetParamCount(&n), S_OK);
    QCOMPARE(int(n), count);

    MP_PARAMINFO pi;
    QCOMPARE(info->GetParamInfo(DWORD(index), &pi), S_OK);
    QCOMPARE(int(pi.mpType), type);
    // Parameter data is float, so the expected doubles are narrowed before comparing; 1.1 as a
    // double is not the same number as 1.1 as a float.
    QCOMPARE(pi.mpdMinValue, float(minimum));
    QCOMPARE(pi.mpdMaxValue, float(maximum));
    QCOMPARE(pi.mpdNeutralValue, float(neutral));
    QCOMPARE(QString::fromStdU16String(fromWide(pi.szLabel)), name);
    QCOMPARE(QString::fromStdU16String(fromWide(pi.szUnitText)), unit);
    QVERIFY(pi.mopCaps != 0);

    WCHAR *text = nullptr;
    QCOMPARE(info->GetParamText(DWORD(index), &text), S_OK);
    // One comparison covers the name, the unit and, for enumerated parameters, each choice in
    // order.
    QCOMPARE(textBlock(text), QStringList({name, unit}) + values);
    CoTaskMemFree(text);

    // A new object starts at the neutral values.
    MP_DATA value = -1;
    QCOMPARE(params->GetParam(DWORD(index), &value), S_OK);
    QCOMPARE(value, float(neutral));

    // n is the number of parameters and therefore the first index that does not exist.
    QCOMPARE(info->GetParamInfo(n, &pi), E_INVALIDARG);
    QCOMPARE(info->GetParamText(n, &text), E_INVALIDARG);
    GUID format;
    MP_TIMEDATA timeData;
    QCOMPARE(info->GetCurrentTimeFormat(&format, &timeData), S_OK);
    QVERIFY(IsEqualGUID(format, GUID_TIME_REFERENCE));
}

void TestDmo::setParam_data()
{
    QTest::addColumn<GUID>("clsid");
    QTest::addColumn<int>("index");
    QTest::addColumn<float>("value");
    QTest::addColumn<HRESULT>("result");
    // What GetParam must report afterwards. For a refused value that is the neutral one, since a
    // rejected call may not change anything: 0.5 ms is below the echo's minimum of 1, so 500
    // stays.
    QTest::addColumn<float>("stored");

    QTest::newRow("at minimum") << GUID_DSFX_STANDARD_ECHO << 2 << 1.0f << S_OK << 1.0f;
    QTest::newRow("at maximum") << GUID_DSFX_STANDARD_ECHO << 2 << 2000.0f << S_OK << 2000.0f;
    QTest::newRow("below minimum") << GUID_DSFX_STANDARD_ECHO << 2 << 0.5f << E_INVALIDARG << 500.0f;
    QTest::newRow("above maximum") << GUID_DSFX_STANDARD_PARAMEQ << 2 << 15.5f << E_INVALIDARG << 0.0f;
    // NaN compares false with both limits, so a check that only looks for values below the minimum
    // or above the maximum would let it through.
    QTest::newRow("not a number") << GUID_DSFX_STANDARD_CHORUS << 0 << std::nanf("") << E_INVALIDARG << 50.0f;
    // The gargle has parameters 0 and 1 only. GetParam fails for index 2 as well, so the stored
    // value of this row is not compared.
    QTest::newRow("no such parameter") << GUID_DSFX_STANDARD_GARGLE << 2 << 0.0f << E_INVALIDARG << 0.0f;
    QTest::newRow("integer rounded") << GUID_DSFX_STANDARD_GARGLE << 0 << 41.6f << S_OK << 42.0f;
    QTest::newRow("enum beyond values") << GUID_DSFX_STANDARD_GARGLE << 1 << 2.0f << E_INVALIDARG << 0.0f;
    QTest::newRow("negative feedback") << GUID_DSFX_STANDARD_FLANGER << 2 << -99.0f << S_OK << -99.0f;
}

void TestDmo::setParam()
{
    QFETCH(GUID, clsid);
    QFETCH(int, index);
    QFETCH(float, value);
    QFETCH(HRESULT, result);
    QFETCH(float, stored);

    // The temporary object pointer goes away at the end of this line; the reference in params
    // keeps the effect alive.
    auto params = makeDmo(clsid).as<IMediaParams>(IID_IMediaParams);
    QVERIFY(params);
    QCOMPARE(params->SetParam(DWORD(index), value), result);
    MP_DATA now = -1;
    if (params->GetParam(DWORD(index), &now) == S_OK)
        QCOMPARE(now, stored);
    QCOMPARE(params->AddEnvelope(0, 0, nullptr), E_NOTIMPL);
    QCOMPARE(params->SetTimeFormat(GUID_TIME_MUSIC, 0), E_INVALIDARG);
}

void TestDmo::effects_data()
{
    QTest::addColumn<GUID>("clsid");
    // effects() picks some settings by their place in this list and not by parameter index, so a
    // row must keep the order its check expects.
    QTest::addColumn<Params>("params");
    QTest::addColumn<bool>("isFloat");
    QTest::addColumn<int>("channels");
    QTest::addColumn<Check>("check");
    QTest::addColumn<double>("expected");

    // Echo: an impulse comes back at the delay, then again with the
    // feedback's share.
    QTest::newRow("echo delay and feedback") << GUID_DSFX_STANDARD_ECHO
                                             << Params{{0, 50}, {1, 40}, {2, 100}, {3, 100}} << true << 1
                                             << Check::Echo << 0.4;
    // 250 ms are 12000 samples at 48 kHz. The third echo, at 36000, still lies within the two
    // seconds that are tested.
    QTest::newRow("echo 16-bit") << GUID_DSFX_STANDARD_ECHO << Params{{0, 50}, {1, 70}, {2, 250}, {3, 250}}
                                 << false << 1 << Check::Echo << 0.7;
    QTest::newRow("echo ping-pong") << GUID_DSFX_STANDARD_ECHO
                                    << Params{{0, 50}, {1, 50}, {2, 100}, {3, 100}, {4, 1}} << true << 2
                                    << Check::PingPong << 0.5;
    // Gargle: the sound is switched on and off (square) or swells and
    // fades (triangle) Rate times a second.
    QTest::newRow("gargle square 25 Hz") << GUID_DSFX_STANDARD_GARGLE << Params{{0, 25}, {1, 1}} << true << 1
                                         << Check::GargleSquare << 25.0;
    QTest::newRow("gargle triangle 10 Hz") << GUID_DSFX_STANDARD_GARGLE << Params{{0, 10}, {1, 0}} << false << 2
                                           << Check::GargleTriangle << 10.0;
    // Distortion: a hard edge adds a strong third harmonic; edge 0 adds
    // next to none.
    QTest::newRow("distortion hard edge") << GUID_DSFX_STANDARD_DISTORTION
                                          << Params{{0, 0}, {1, 100}, {2, 2400}, {3, 8000}} << true << 1
                                          << Check::Harmonics << 0.15;
    // The sign tells the two kinds of limit apart: a negative value is an upper bound, so here the
    // third harmonic must stay below 0.01 of the fundamental.
    QTest::newRow("distortion no edge") << GUID_DSFX_STANDARD_DISTORTION
                                        << Params{{0, 0}, {1, 0}, {2, 2400}, {3, 8000}} << true << 1
                                        << Check::Harmonics << -0.01;
    // Compressor: -6 dBFS above a -20 dB threshold at 4:1 comes out at
    // -20 + 14 / 4 = -16.5 dBFS; make-up gain adds on top.
    QTest::newRow("compressor 4:1") << GUID_DSFX_STANDARD_COMPRESSOR
                                    << Params{{0, 0}, {1, 1}, {2, 100}, {3, -20}, {4, 4}, {5, 0}} << true << 1
                                    << Check::Compression << -16.5;
    // The tone at -6 dB is 24 dB above the threshold. At 2:1 that leaves 12 dB, so -30 + 12 + 6 =
    // -12 dB is expected.
    QTest::newRow("compressor 2:1 with gain") << GUID_DSFX_STANDARD_COMPRESSOR
                                              << Params{{0, 6}, {1, 1}, {2, 100}, {3, -30}, {4, 2}, {5, 4}}
                                              << false << 2 << Check::Compression << (-30 + 24 / 2.0 + 6);
    // Parametric EQ: the gain at the centre frequency.
    QTest::newRow("parameq boost") << GUID_DSFX_STANDARD_PARAMEQ << Params{{0, 1000}, {1, 12}, {2, 12}} << true
                                   << 1 << Check::EqGain << 12.0;
    QTest::newRow("parameq cut 16-bit") << GUID_DSFX_STANDARD_PARAMEQ << Params{{0, 1000}, {1, 6}, {2, -15}}
                                        << false << 2 << Check::EqGain << -15.0;
    // Chorus and flanger: the wet sound is the dry one at a delay that
    // sweeps between centre * (1 - depth) and centre * (1 + depth).
    QTest::newRow("flanger sweep") << GUID_DSFX_STANDARD_FLANGER
                                   << Params{{0, 100}, {1, 100}, {2, 0}, {3, 1}, {5, 2}} << true << 1
                                   << Check::ModulatedDelay << 2.0;
    // A depth of 50 % around 10 ms sweeps the delay between 5 and 15 ms. At 0.3 Hz one sweep takes
    // about 3.3 s, and the input lasts 4 s to cover it.
    QTest::newRow("chorus sweep") << GUID_DSFX_STANDARD_CHORUS
                                  << Params{{0, 100}, {1, 50}, {2, 0}, {3, 0.3}, {5, 10}} << true << 2
                                  << Check::ModulatedDelay << 10.0;
    // Reverb: sound goes on after the input stops, longer for a longer
    // reverb time; at -96 dB mix nothing is added.
    QTest::newRow("reverb tail") << GUID_DSFX_WAVES_REVERB << Params{{2, 1500}, {3, 0.5}} << true << 2
                                 << Check::ReverbTail << 1500.0;
    QTest::newRow("reverb off") << GUID_DSFX_WAVES_REVERB << Params{{1, -96}} << false << 1 << Check::NoReverb
                                << 0.0;
    // Settings documented to leave the sound alone, bit for bit in 16-bit.
    QTest::newRow("echo dry") << GUID_DSFX_STANDARD_ECHO << Params{{0, 0}} << false << 2 << Check::Identity << 0.0;
    QTest::newRow("chorus dry") << GUID_DSFX_STANDARD_CHORUS << Params{{0, 0}} << false << 2 << Check::Identity
                                << 0.0;
    QTest::newRow("flanger dry") << GUID_DSFX_STANDARD_FLANGER << Params{{0, 0}} << false << 1 << Check::Identity
                                 << 0.0;
    // No parameter is set at all, so this row also shows that a new equalizer starts with 0 dB of
    // gain.
    QTest::newRow("parameq neutral") << GUID_DSFX_STANDARD_PARAMEQ << Params{} << false << 2 << Check::Identity
                                     << 0.0;
    // The predelay has to be set to 0 because its neutral value is 4 ms, which would shift the
    // output against the input.
    QTest::newRow("compressor 1:1") << GUID_DSFX_STANDARD_COMPRESSOR << Params{{4, 1}, {5, 0}} << false << 2
                                    << Check::Identity << 0.0;
}

void TestDmo::effects()
{
    QFETCH(GUID, clsid);
    QFETCH(Params, params);
    QFETCH(bool, isFloat);
    QFETCH(int, channels);
    QFETCH(Check, check);
    QFETCH(double, expected);

    Format f;
    f.isFloat = isFloat;
    f.channels = channels;
    auto dmo = makeDmo(clsid);
    QVERIFY(dmo);
    // Types are set before any data is sent, since processing without them is refused.
    QVERIFY(setFormat(dmo.get(), f));
    setParams(dmo.get(), params);
    const int rate = f.rate;

    switch (check) {
    case Check::Echo: {
        // at(2) is the third entry of the row's list, so the echo rows have to list parameters 0
        // to 3 in order. Both delays are equal there, so either would do.
        const double delayMs = params.at(2).second;
        const size_t d = size_t(delayMs * rate / 1000);
        std::vector<float> in(size_t(rate) * 2, 0.0f);
        // Half of the 0.5 impulse passes dry as 0.25. With feedback 0.4 the echoes are 0.25, 0.1
        // and 0.04, so each ratio of neighbours gives the feedback back.
        in[0] = 0.5f;
        const auto out = run(dmo.get(), f, in);
        QCOMPARE(out.size(), in.size());
        QVERIFY(std::fabs(out[0] - 0.25) < 1e-3); // dry half
        QVERIFY(std::fabs(out[d] - 0.25) < 1e-3); // first echo, wet half
        QVERIFY(std::fabs(out[2 * d] / out[d] - expected) < 0.01);
        QVERIFY(std::fabs(out[3 * d] / out[2 * d] - expected) < 0.01);
        QVERIFY(peak(out, 1, d - 1) < 1e-4); // nothing in between
        break;
    }
    case Check::PingPong: {
        // The left impulse returns on the left at d with 0.25, then on the right at 2 * d with
        // 0.125, which is the feedback of 0.5. Checking the silent side as well rules out an echo
        // that plays on both.
        const size_t d = size_t(params.at(2).second * rate / 1000);
        std::vector<float> in(size_t(rate) * 2, 0.0f);
        in[0] = 0.5f; // left only
        const auto out = run(dmo.get(), f, in);
        const auto left = channel(out, 2, 0), right = channel(out, 2, 1);
        QVERIFY(left[d] > 0.2f); // first echo on its own side
        QVERIFY(std::fabs(right[d]) < 1e-4f);
        QVERIFY(std::fabs(left[2 * d]) < 1e-4f); // the next one crosses over
        QVERIFY(std::fabs(right[2 * d] / left[d] - expected) < 0.01);
        break;
    }
    case Check::GargleSquare: {
        const auto in = sine(f, 1000, 0.5, 1.0);
        const auto out = run(dmo.get(), f, in);
        // 48000 / 25 = 1920 samples, half of them on. Blocks of 4800 frames do not line up with
        // that, so the phase has to carry over from one buffer to the next.
        const size_t period = size_t(rate / expected);
        // On for the first half of each period, off for the second.
        for (size_t p = 0; p + period <= out.size(); p += period) {
            // Ten samples are left out at each edge so that the switching itself is not measured.
            // A sine of amplitude 0.5 has an RMS of about 0.35, hence the limit of 0.3.
            QVERIFY(rms(out, p + 10, p + period / 2 - 10) > 0.3);
            QVERIFY(peak(out, p + period / 2 + 10, p + period - 10) < 1e-6);
        }
        break;
    }
    case Check::GargleTriangle: {
        const auto in = sine(f, 1000, 0.5, 1.0);
        const auto out = channel(run(dmo.get(), f, in), 2, 1);
        // At 10 Hz the period is 4800 samples. The window of 96 holds two cycles of the 1 kHz
        // tone, so its peak follows the envelope and not the tone's own phase.
        const size_t period = size_t(rate / expected), w = size_t(rate / 500);
        for (size_t p = 0; p + period <= out.size(); p += period) {
            // Within the first 96 samples the slope reaches 96 / 2400 = 0.04, which makes a peak
            // of about 0.02. In the middle of the period the full 0.5 is nearly reached.
            const double low = peak(out, p, p + w), high = peak(out, p + period / 2 - w / 2, p + period / 2 + w / 2);
            const double quarter = peak(out, p + period / 4 - w / 2, p + period / 4 + w / 2);
            QVERIFY(low < 0.03);
            QVERIFY(high > 0.48);
            QVERIFY(std::fabs(quarter - 0.25) < 0.03); // half-way up the slope
        }
        break;
    }
    case Check::Harmonics: {
        const auto in = sine(f, 800, 0.9, 1.0);
        const auto out = run(dmo.get(), f, in);
        // The first quarter of a second is left out to let the filters settle. The remaining 36000
        // samples hold 600 whole cycles of the 800 Hz tone, which keeps leakage out of the
        // measurement at 2400 Hz.
        const size_t from = size_t(rate) / 4, to = size_t(rate);
        const double h1 = toneAmplitude(out, from, to, 800, rate), h3 = toneAmplitude(out, from, to, 2400, rate);
        QVERIFY(h1 > 0.05);
        if (expected > 0)
            QVERIFY2(h3 / h1 > expected, qPrintable(QString::number(h3 / h1)));
        else
            QVERIFY2(h3 / h1 < -expected, qPrintable(QString::number(h3 / h1)));
        break;
    }
    case Check::Compression: {
        // Long enough for the detector to settle, then the steady level.
        const auto in = sine(f, 1000, std::pow(10, -6 / 20.0), 1.5);
        // With one channel the step is 1 and the samples pass through unchanged, so the same line
        // serves mono and stereo rows.
        const auto out = channel(run(dmo.get(), f, in), channels, 0);
        const double level = db(peak(out, size_t(rate), out.size()));
        QVERIFY2(std::fabs(level - expected) < 1.0, qPrintable(QString::number(level)));
        // A quiet sound far below the threshold keeps its level (plus
        // make-up gain).
        QCOMPARE(dmo->Flush(), S_OK);
        // -50 dB lies below the thresholds of both rows, so only the make-up gain may act: -50 + 6
        // = -44 dB for the row that has 6 dB of gain.
        const auto quiet = sine(f, 1000, std::pow(10, -50 / 20.0), 1.0);
        const auto outQuiet = channel(run(dmo.get(), f, quiet), channels, 0);
        const double makeup = params.at(0).second;
        const double quietLevel = db(peak(outQuiet, size_t(rate) / 2, outQuiet.size()));
        QVERIFY2(std::fabs(quietLevel - (-50 + makeup)) < 0.3, qPrintable(QString::number(quietLevel)));
        break;
    }
    case Check::EqGain: {
        const double centre = params.at(0).second;
        // A low amplitude leaves room for the boost: 12 dB more makes about 0.4, which does not
        // clip.
        const auto in = sine(f, centre, 0.1, 1.0);
        const auto out = channel(run(dmo.get(), f, in), channels, 0);
        // Only the second half is measured, after the filter has settled. Dividing by the input
        // amplitude of 0.1 turns the level into a gain.
        const double gain = db(toneAmplitude(out, size_t(rate) / 2, out.size(), centre, rate) / 0.1);
        QVERIFY2(std::fabs(gain - expected) < 0.3, qPrintable(QString::number(gain)));
        // Four octaves away the sound is nearly untouched.
        QCOMPARE(dmo->Flush(), S_OK);
        const auto far = sine(f, centre / 16, 0.1, 1.0);
        const auto outFar = channel(run(dmo.get(), f, far), channels, 0);
        const double farGain = db(toneAmplitude(outFar, size_t(rate) / 2, outFar.size(), centre / 16, rate) / 0.1);
        QVERIFY2(std::fabs(farGain) < 0.5, qPrintable(QString::number(farGain)));
        break;
    }
    case Check::ModulatedDelay: {
        // Over a little more than one sweep, measured in windows short
        // enough for the delay to stay nearly put within each.
        const double sweepHz = params.at(3).second;
        // Noise resembles itself at one lag only, whereas a sine would match again after each
        // period and make the delay ambiguous.
        const auto in = noise(f, 0.5, 1.2 / sweepHz);
        const auto out = run(dmo.get(), f, in);
        const auto dry = channel(in, channels, 0), wet = channel(out, channels, 0);
        const double centre = expected * rate / 1000, depth = params.at(1).second / 100;
        // Extreme start values, so that the first measured lag replaces both.
        int lo = 1 << 30, hi = 0;
        const size_t window = size_t(rate) / 50;
        // Starting at 4800 samples keeps the dry index positive for the largest lag tried, which
        // is 2 * 480 + 4 = 964 for the chorus. Windows of 960 samples are taken every 2400.
        for (size_t at = size_t(rate) / 10; at + window < dry.size(); at += size_t(rate) / 20) {
            // The search goes a little past twice the centre, so a delay that overshoots its range
            // is seen and not cut off at the limit.
            const int lag = bestLag(dry, wet, at, window, int(2 * centre) + 4);
            lo = std::min(lo, lag);
            hi = std::max(hi, lag);
        }
        // The sweep covers most of its range and stays inside it.
        QVERIFY2(lo >= int(centre * (1 - depth)) - 2 && hi <= int(centre * (1 + depth)) + 2,
                 qPrintable(QStringLiteral("%1..%2").arg(lo).arg(hi)));
        // For the chorus the lags must span more than 480 * 0.5 = 240 samples, half of the full
        // way from 240 to 720. A delay that stood still would pass the range check but not this
        // one.
        QVERIFY2(hi - lo > int(centre * depth), qPrintable(QStringLiteral("%1..%2").arg(lo).arg(hi)));
        // A delayed copy keeps the energy.
        const double ratio = rms(wet, size_t(rate) / 10, wet.size()) / rms(dry, size_t(rate) / 10, dry.size());
        QVERIFY2(ratio > 0.8 && ratio < 1.25, qPrintable(QString::number(ratio)));
        break;
    }
    case Check::ReverbTail: {
        const auto in = noise(f, 0.3, 0.5, 2.0);
        const auto out = channel(run(dmo.get(), f, in), channels, 1);
        const size_t stop = size_t(rate) / 2;
        const double input = rms(channel(in, channels, 1), 0, stop);
        // Measured from 50 to 250 ms after the input stops, and the second window from 1 s to 1.25
        // s after it, so the two lie about one second apart.
        const double early = rms(out, stop + size_t(rate) / 20, stop + size_t(rate) / 4);
        const double later = rms(out, stop + size_t(rate), stop + size_t(rate) * 5 / 4);
        QVERIFY2(early > input * 0.05, qPrintable(QString::number(early / input)));
        // 60 dB in the reverb time: one second later the tail is down by
        // about 60 * 1000 / time dB.
        const double drop = db(early / later);
        // A reverb time of 1500 ms gives 60 * 1000 / 1500 = 40 dB. The wide limits accept 24 to 64
        // dB, as a real tail does not fall evenly.
        const double expectedDrop = 60 * 1000 / expected;
        QVERIFY2(drop > expectedDrop * 0.6 && drop < expectedDrop * 1.6, qPrintable(QString::number(drop)));
        break;
    }
    case Check::NoReverb: {
        const auto in = noise(f, 0.3, 0.5, 0.5);
        const auto out = run(dmo.get(), f, in);
        // Sample 24000 is the first silent one. With nothing added the rest must be exactly zero,
        // not merely quiet.
        QVERIFY(peak(out, size_t(rate) / 2, out.size()) == 0);
        break;
    }
    case Check::Identity: {
        // An amplitude of 0.7 stays clear of clipping, so rounding is the only change run() makes
        // to the samples.
        const auto in = noise(f, 0.7, 1.0);
        const auto out = run(dmo.get(), f, in);
        QCOMPARE(out.size(), in.size());
        // Both sides are compared as 16-bit steps. The input is rounded here just as run() rounded
        // it on the way in, so even one step of difference fails.
        for (size_t i = 0; i < in.size(); ++i)
            QCOMPARE(std::lround(out[i] * 32768), std::lround(in[i] * 32768));
        break;
    }
    }
}

void TestDmo::streaming()
{
    Format f;
    f.isFloat = false;
    f.channels = 2;
    auto dmo = makeDmo(GUID_DSFX_STANDARD_GARGLE);
    auto *in = new kxds::MemoryBuffer(4000);
    in->SetLength(4000); // 1000 frames
    // The raw pointer stays in use for the calls below while this ComPtr owns the reference, even
    // if a check returns early.
    auto inRef = ComPtr<IMediaBuffer>::adopt(in);

    // Nothing works before both types are set.
    QCOMPARE(dmo->ProcessInput(0, in, 0, 0, 0), DMO_E_TYPE_NOT_SET);
    QCOMPARE(dmo->AllocateStreamingResources(), DMO_E_TYPE_NOT_SET);
    QVERIFY(setFormat(dmo.get(), f));
    // The effects have a single stream, number 0.
    QCOMPARE(dmo->ProcessInput(1, in, 0, 0, 0), DMO_E_INVALIDSTREAMINDEX);

    DMO_OUTPUT_DATA_BUFFER ob = {};
    DWORD status = 0;
    auto *outBuffer = new kxds::MemoryBuffer(1600); // 400 frames
    auto outRef = ComPtr<IMediaBuffer>::adopt(outBuffer);
    ob.pBuffer = outBuffer;
    QCOMPARE(dmo->ProcessOutput(0, 1, &ob, &status), S_FALSE);

    // Times are in units of 100 ns: 5000000 is half a second, and 1000 frames at 48 kHz last
    // 208333 units.
    const REFERENCE_TIME start = 5000000;
    QCOMPARE(dmo->ProcessInput(0, in,
                               DMO_INPUT_DATA_BUFFERF_SYNCPOINT | DMO_INPUT_DATA_BUFFERF_TIME
                                   | DMO_INPUT_DATA_BUFFERF_TIMELENGTH,
                               start, 208333),
             S_OK);
    DWORD inputStatus = 1;
    // A status of 0 means that the DMO takes no more input until the pending buffer has been used
    // up, which the refused call after it confirms.
    QCOMPARE(dmo->GetInputStatus(0, &inputStatus), S_OK);
    QCOMPARE(inputStatus, DWORD(0));
    QCOMPARE(dmo->ProcessInput(0, in, 0, 0, 0), DMO_E_NOTACCEPTING);

    // The output takes 400 frames at a time; the times follow the frames.
    QList<REFERENCE_TIME> times;
    DWORD total = 0;
    // 1000 frames come out as 400, 400 and 200, that is 1600 + 1600 + 800 = 4000 bytes.
    for (int i = 0; i < 3; ++i) {
        // Emptied before each call so that the length read afterwards is this call's output alone.
        outBuffer->SetLength(0);
        QCOMPARE(dmo->ProcessOutput(0, 1, &ob, &status), S_OK);
        DWORD length = 0;
        outBuffer->GetBufferAndLength(nullptr, &length);
        total += length;
        QVERIFY(ob.dwStatus & DMO_OUTPUT_DATA_BUFFERF_TIME);
        // The sync point marks the start of the input buffer and so belongs to the first piece
        // only. INCOMPLETE is set while more output is waiting, that is for the first two.
        QCOMPARE(bool(ob.dwStatus & DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT), i == 0);
        QCOMPARE(bool(ob.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE), i < 2);
        times << ob.rtTimestamp;
    }
    QCOMPARE(total, DWORD(4000));
    // 400 frames are 83333 units and 800 frames 166666, so the later pieces start at 5083333 and
    // 5166666.
    QCOMPARE(times, (QList<REFERENCE_TIME>{start, start + 400 * 10000000LL / 48000, start + 800 * 10000000LL / 48000}));
    QCOMPARE(dmo->ProcessOutput(0, 1, &ob, &status), S_FALSE);

    // Flush drops pending input; a discarded output still consumes it.
    QCOMPARE(dmo->ProcessInput(0, in, 0, 0, 0), S_OK);
    QCOMPARE(dmo->Flush(), S_OK);
    QCOMPARE(dmo->ProcessInput(0, in, 0, 0, 0), S_OK);
    DMO_OUTPUT_DATA_BUFFER none = {};
    // A missing buffer without the discard flag is an error and must leave the input pending,
    // because the next call still finds it.
    QCOMPARE(dmo->ProcessOutput(0, 1, &none, &status), E_POINTER);
    QCOMPARE(dmo->ProcessOutput(DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER, 1, &none, &status), S_OK);
    QCOMPARE(dmo->GetInputStatus(0, &inputStatus), S_OK);
    QCOMPARE(inputStatus, DWORD(DMO_INPUT_STATUSF_ACCEPT_DATA));
    // A new buffer has length 0: nothing to process, which is S_FALSE and not a failure.
    auto *empty = new kxds::MemoryBuffer(16);
    QCOMPARE(dmo->ProcessInput(0, empty, 0, 0, 0), S_FALSE);
    empty->Release();

    // Lock is the caller's: given back by the thread that took it only.
    QCOMPARE(dmo->Lock(FALSE), E_FAIL);
    QCOMPARE(dmo->Lock(TRUE), S_OK);
    // Called with the lock held by this thread. It must not block, so the lock has to allow its
    // owner to enter again.
    QCOMPARE(dmo->GetInputStatus(0, &inputStatus), S_OK);
    // Run on a second thread because giving back the lock is tied to the thread that took it. The
    // join comes before the final unlock, so the lock is still held during the attempt.
    std::thread other([&] { QCOMPARE(dmo->Lock(FALSE), E_FAIL); });
    other.join();
    QCOMPARE(dmo->Lock(FALSE), S_OK);
}

void TestDmo::types()
{
    auto dmo = makeDmo(GUID_DSFX_STANDARD_ECHO);
    DMO_MEDIA_TYPE mt;
    QCOMPARE(dmo->GetInputType(0, 0, &mt), S_OK);
    QVERIFY(IsEqualGUID(mt.subtype, MEDIASUBTYPE_PCM));
    // GetInputType fills in a format block that the caller has to free before mt is used again.
    MoFreeMediaType(&mt);
    QCOMPARE(dmo->GetInputType(0, 1, &mt), S_OK);
    QVERIFY(IsEqualGUID(mt.subtype, MEDIASUBTYPE_IEEE_FLOAT));
    MoFreeMediaType(&mt);
    QCOMPARE(dmo->GetInputType(0, 2, &mt), DMO_E_NO_MORE_ITEMS);
    QCOMPARE(dmo->GetInputCurrentType(0, &mt), DMO_E_TYPE_NOT_SET);

    // Formats the effects cannot take.
    Format f;
    f.isFloat = false;
    // Each one differs from an accepted 16-bit type in its sample size, and the last also in its
    // format tag.
    AudioType eightBit(f, 8), twentyFour(f, 24), mulaw(f, 8, WAVE_FORMAT_MULAW);
    QCOMPARE(dmo->SetInputType(0, &eightBit.mt, 0), DMO_E_TYPE_NOT_ACCEPTED);
    QCOMPARE(dmo->SetInputType(0, &twentyFour.mt, 0), DMO_E_TYPE_NOT_ACCEPTED);
    QCOMPARE(dmo->SetInputType(0, &mulaw.mt, 0), DMO_E_TYPE_NOT_ACCEPTED);
    AudioType truncated(f);
    // Claims fewer bytes than a WAVEFORMATEX has, so the fields must not be read. The real size is
    // put back afterwards, before the destructor frees the block.
    truncated.mt.cbFormat = 10;
    QCOMPARE(dmo->SetInputType(0, &truncated.mt, 0), DMO_E_TYPE_NOT_ACCEPTED);
    truncated.mt.cbFormat = sizeof(WAVEFORMATEX);

    // Test-only changes nothing; the output offers exactly the input type
    // and takes no other.
    AudioType pcm(f);
    QCOMPARE(dmo->SetInputType(0, &pcm.mt, DMO_SET_TYPEF_TEST_ONLY), S_OK);
    QCOMPARE(dmo->GetInputCurrentType(0, &mt), DMO_E_TYPE_NOT_SET);
    QCOMPARE(dmo->SetInputType(0, &pcm.mt, 0), S_OK);
    QCOMPARE(dmo->GetOutputType(0, 0, &mt), S_OK);
    QCOMPARE(mt.cbFormat, pcm.mt.cbFormat);
    // The output type must match byte for byte, since an effect does not convert between formats.
    QCOMPARE(std::memcmp(mt.pbFormat, pcm.mt.pbFormat, mt.cbFormat), 0);
    MoFreeMediaType(&mt);
    QCOMPARE(dmo->GetOutputType(0, 1, &mt), DMO_E_NO_MORE_ITEMS);
    Format other = f;
    other.rate = 44100;
    AudioType otherRate(other);
    QCOMPARE(dmo->SetOutputType(0, &otherRate.mt, 0), DMO_E_TYPE_NOT_ACCEPTED);
    QCOMPARE(dmo->SetOutputType(0, &pcm.mt, 0), S_OK);
    DWORD size = 0, lookahead = 1, alignment = 0;
    QCOMPARE(dmo->GetInputSizeInfo(0, &size, &lookahead, &alignment), S_OK);
    // One frame of mono 16-bit sound takes 2 bytes, the smallest amount that can be processed.
    QCOMPARE(size, DWORD(2));
    // A new input format clears the output that no longer fits.
    QCOMPARE(dmo->SetInputType(0, &otherRate.mt, 0), S_OK);
    QCOMPARE(dmo->GetOutputCurrentType(0, &mt), DMO_E_TYPE_NOT_SET);
    // With the clear flag no type is read, so null is allowed.
    QCOMPARE(dmo->SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR), S_OK);
    QCOMPARE(dmo->GetInputCurrentType(0, &mt), DMO_E_TYPE_NOT_SET);

    // WAVEFORMATEXTENSIBLE with a float subformat.
    Format fl;
    fl.channels = 6;
    DMO_MEDIA_TYPE ext;
    MoInitMediaType(&ext, sizeof(WAVEFORMATEXTENSIBLE));
    ext.majortype = MEDIATYPE_Audio;
    ext.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    ext.formattype = FORMAT_WaveFormatEx;
    WAVEFORMATEXTENSIBLE w = {};
    w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    w.Format.nChannels = 6;
    w.Format.nSamplesPerSec = 48000;
    w.Format.wBitsPerSample = 32;
    // Six channels of 4 bytes each make 24 bytes per frame.
    w.Format.nBlockAlign = 24;
    w.Format.nAvgBytesPerSec = 24 * 48000;
    // The 22 bytes that follow the 18-byte WAVEFORMATEX part. The tag says only "extensible", so
    // the sample type has to be taken from SubFormat.
    w.Format.cbSize = 22;
    w.Samples.wValidBitsPerSample = 32;
    w.dwChannelMask = 0x3f;
    w.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    std::memcpy(ext.pbFormat, &w, sizeof(w));
    QCOMPARE(dmo->SetInputType(0, &ext, 0), S_OK);
    QCOMPARE(dmo->SetOutputType(0, &ext, 0), S_OK);
    MoFreeMediaType(&ext);
    // run() writes plain interleaved floats, which is the layout that the extensible type
    // describes as well.
    const auto in = sine(fl, 440, 0.5, 0.2);
    QCOMPARE(run(dmo.get(), fl, in).size(), in.size());
}

void TestDmo::inPlaceAndClone()
{
    Format f;
    auto dmo = makeDmo(GUID_DSFX_STANDARD_ECHO);
    QVERIFY(setFormat(dmo.get(), f));
    // Only the wet sound, no feedback and 10 ms on both sides, so the output is a pure delay of
    // 480 samples at 48 kHz.
    setParams(dmo.get(), {{0, 100}, {1, 0}, {2, 10}, {3, 10}});
    auto inPlace = dmo.as<IMediaObjectInPlace>(IID_IMediaObjectInPlace);
    QVERIFY(inPlace);

    // In place: the wet-only echo is the input 10 ms later.
    std::vector<float> data(4800, 0.0f);
    data[0] = 0.5f;
    // The size is given in bytes, and the result replaces the input in the same array.
    QCOMPARE(inPlace->Process(ULONG(data.size() * 4), reinterpret_cast<BYTE *>(data.data()), 0, DMO_INPLACE_NORMAL),
             S_OK);
    QCOMPARE(data[0], 0.0f);
    QCOMPARE(data[480], 0.5f);

    // The clone has the settings and types, not the history.
    IMediaObjectInPlace *copyRaw = nullptr;
    QCOMPARE(inPlace->Clone(&copyRaw), S_OK);
    auto copy = ComPtr<IMediaObjectInPlace>::adopt(copyRaw);
    auto copyParams = copy.as<IMediaParams>(IID_IMediaParams);
    MP_DATA mix = 0;
    QCOMPARE(copyParams->GetParam(0, &mix), S_OK);
    QCOMPARE(mix, 100.0f);
    // Filled with ones although the call says the input is silent: the flag must win over the
    // contents, so the zeros in the result are the effect's own work.
    std::vector<float> zeros(4800, 1.0f);
    QCOMPARE(copy->Process(ULONG(zeros.size() * 4), reinterpret_cast<BYTE *>(zeros.data()), 0, DMO_INPLACE_ZERO),
             S_OK);
    QCOMPARE(peak(zeros, 0, zeros.size()), 0.0);
    REFERENCE_TIME latency = -1;
    QCOMPARE(copy->GetLatency(&latency), S_OK);
    QCOMPARE(latency, REFERENCE_TIME(0));

    // The compressor's predelay is its latency.
    auto comp = makeDmo(GUID_DSFX_STANDARD_COMPRESSOR);
    QVERIFY(setFormat(comp.get(), f));
    // Streaming resources are set up first, before the latency is asked for.
    QCOMPARE(comp->AllocateStreamingResources(), S_OK);
    QCOMPARE(comp.as<IMediaObjectInPlace>(IID_IMediaObjectInPlace)->GetLatency(&latency), S_OK);
    // The neutral predelay of 4 ms is 40000 units of 100 ns.
    QCOMPARE(latency, REFERENCE_TIME(40000));
}

void TestDmo::paramsWhileStreaming()
{
    // The application thread moves parameters while the streaming thread
    // processes: every block sees one consistent set (the object's lock).
    Format f;
    f.channels = 2;
    auto dmo = makeDmo(GUID_DSFX_STANDARD_CHORUS);
    QVERIFY(setFormat(dmo.get(), f));
    auto params = dmo.as<IMediaParams>(IID_IMediaParams);
    std::atomic<bool> done{false};
    // Borrows params and done by reference, so the thread has to be joined before they go out of
    // scope.
    std::thread gui([&] {
        for (int i = 0; !done.load(); i = (i + 1) % 100) {
            params->SetParam(0, float(i));
            // i / 5 stays between 0 and 19.8, inside the delay's range of 0 to 20 ms, and i itself
            // stays below the mix limit of 100.
            params->SetParam(5, float(i) / 5);
        }
    });
    const auto in = noise(f, 0.5, 2.0);
    // Short blocks of 480 frames make 200 calls out of two seconds, which gives the other thread
    // many chances to change a value in between.
    const auto out = run(dmo.get(), f, in, 480);
    // The flag must be set before the join or the loop would never end. Both come before the
    // checks, because a failed check returns at once and destroying a running thread ends the
    // program.
    done = true;
    gui.join();
    QCOMPARE(out.size(), in.size());
    // The noise peaks at 0.5, so a value of 4 or more would mean that a parameter change had upset
    // the delay line or its feedback.
    for (float v : out)
        QVERIFY(std::isfinite(v) && std::fabs(v) < 4);
}

namespace {

// A LADSPA directory of the test's own.
struct LadspaDir {
    QTemporaryDir dir;
    // These two members are initialised before the constructor body replaces the variable, so they
    // hold the value from outside.
    QByteArray saved = qgetenv("LADSPA_PATH");
    bool hadPath = qEnvironmentVariableIsSet("LADSPA_PATH");
    LadspaDir() { qputenv("LADSPA_PATH", QFile::encodeName(dir.path())); }
    ~LadspaDir()
    {
        // hadPath tells an unset variable from an empty one; restoring an empty string in place of
        // "unset" would change what later tests see.
        if (hadPath)
            qputenv("LADSPA_PATH", saved);
        else
            qunsetenv("LADSPA_PATH");
    }
    // Links under the same file name, so a library sits in the directory without being copied. The
    // result is false if the link cannot be made.
    bool link(const QString &file) { return QFile::link(file, dir.filePath(QFileInfo(file).fileName())); }
};

QList<kxds::DmoEntry> ladspaOnly()
{
    QList<kxds::DmoEntry> list;
    for (const auto &e : kxds::audioEffects()) {
        // LADSPA class ids are built from the plug-in's number, which sits in Data1. Building the
        // id again and comparing all of it sorts out the built-in effects, whose other fields
        // differ.
        const CLSID probe = kxds::ladspaClassId(e.clsid.Data1);
        if (IsEqualGUID(probe, e.clsid))
            list << e;
    }
    return list;
}

} // namespace

void TestDmo::ladspaPlugins()
{
    if (!QFile::exists(u"/usr/lib/ladspa/amp_1181.so"_qs) || !QFile::exists(u"/usr/lib/ladspa/amp.so"_qs))
        QSKIP("swh-plugins or the LADSPA SDK's example plug-ins are not installed");
    // From here until the end of the test, the search path names only the temporary directory, so
    // other plug-ins on the machine do not show up.
    LadspaDir dir;
    QVERIFY(dir.link(u"/usr/lib/ladspa/amp_1181.so"_qs));
    QVERIFY(dir.link(u"/usr/lib/ladspa/amp.so"_qs));

    const auto found = ladspaOnly();
    QStringList names;
    for (const auto &e : found)
        names << QString::fromStdU16String(e.name);
    // Tested with contains because one library may hold more than one plug-in.
    QVERIFY2(names.contains(u"Simple amplifier"_qs), qPrintable(names.join(u", ")));
    QVERIFY(names.contains(u"Stereo Amplifier"_qs));
    WCHAR name[80];
    QCOMPARE(DMOGetName(kxds::ladspaClassId(1181), name), S_OK);
    QCOMPARE(QString::fromStdU16String(fromWide(name)), u"Simple amplifier"_qs);

    // The gain port becomes the one parameter, with its range and unit.
    auto dmo = makeDmo(kxds::ladspaClassId(1181));
    QVERIFY(dmo);
    auto info = dmo.as<IMediaParamInfo>(IID_IMediaParamInfo);
    DWORD count = 0;
    QCOMPARE(info->GetParamCount(&count), S_OK);
    QCOMPARE(count, DWORD(1));
    MP_PARAMINFO pi;
    QCOMPARE(info->GetParamInfo(0, &pi), S_OK);
    QCOMPARE(int(pi.mpType), int(MPT_FLOAT));
    QCOMPARE(pi.mpdMinValue, -70.0f);
    QCOMPARE(pi.mpdMaxValue, 70.0f);
    QCOMPARE(pi.mpdNeutralValue, 0.0f);
    QCOMPARE(QString::fromStdU16String(fromWide(pi.szLabel)), u"Amps gain (dB)"_qs);
    QCOMPARE(QString::fromStdU16String(fromWide(pi.szUnitText)), u"dB"_qs);
    auto params = dmo.as<IMediaParams>(IID_IMediaParams);
    // Just above the port's upper bound of 70, so the range taken from the plug-in must be
    // enforced and not only reported.
    QCOMPARE(params->SetParam(0, 71), E_INVALIDARG);

    // A mono plug-in on a stereo stream: one copy per channel. At 0 dB the
    // sound passes; at -20 dB it is a tenth, on both sides.
    Format f;
    f.channels = 2;
    QVERIFY(setFormat(dmo.get(), f));
    const auto in = sine(f, 440, 0.5, 0.5);
    // Blocks of 1500 frames split half a second into 16 calls, so the plug-in is run repeatedly on
    // the same instance.
    auto out = run(dmo.get(), f, in, 1500);
    QCOMPARE(out.size(), in.size());
    // out.size() counts both channels and is twice the length of one; peak() clips the range.
    QVERIFY(std::fabs(peak(channel(out, 2, 1), 0, out.size()) - 0.5) < 1e-3);
    QCOMPARE(params->SetParam(0, -20), S_OK);
    out = run(dmo.get(), f, in, 1500);
    for (int c = 0; c < 2; ++c) {
        // At -20 dB the peak of 0.5 falls to 0.05, a ratio of 0.1. Adding 20 to the level must
        // then give about 0.
        const double level = db(peak(channel(out, 2, c), 0, out.size()) / 0.5);
        QVERIFY2(std::fabs(level + 20) < 0.1, qPrintable(QString::number(level)));
    }

    // The stereo plug-in needs channel pairs; its gain is logarithmic with
    // an open upper bound.
    auto stereo = makeDmo(kxds::ladspaClassId(1049));
    QVERIFY(stereo);
    Format mono;
    AudioType monoType(mono);
    // One channel cannot be split into pairs, so the type is refused when it is set and not later
    // during processing.
    QCOMPARE(stereo->SetInputType(0, &monoType.mt, 0), DMO_E_TYPE_NOT_ACCEPTED);
    QVERIFY(setFormat(stereo.get(), f));
    QCOMPARE(stereo.as<IMediaParamInfo>(IID_IMediaParamInfo)->GetParamInfo(0, &pi), S_OK);
    QCOMPARE(pi.mpdNeutralValue, 1.0f);
    QCOMPARE(pi.mpdMinValue, 0.0f);
    // The port names no upper limit, but a parameter needs one, so some large finite range has to
    // be offered.
    QVERIFY(pi.mpdMaxValue > 100.0f);
    setParams(stereo.get(), {{0, 0.25}});
    out = run(stereo.get(), f, in);
    // 0.5 * 0.25 = 0.125: the value is a plain factor here and not a level in dB.
    QVERIFY(std::fabs(peak(channel(out, 2, 0), 0, out.size()) - 0.125) < 1e-3);
}

void TestDmo::ladspaBrokenFilesSkipped()
{
    LadspaDir dir;
    {
        // The inner blocks close each file before the directory is scanned, so its contents are on
        // disk by then.
        QFile junk(dir.dir.filePath(u"junk.so"_qs));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // Split into two literals because the E would otherwise be read as another digit of the
        // hex escape. The file has the right first bytes but nothing behind them that could be
        // loaded.
        junk.write(QByteArray("\x7f" "ELF this is not a library"));
    }
    {
        QFile text(dir.dir.filePath(u"README"_qs));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("plug-ins live here\n");
    }
    // The macro has to expand to a string literal, as QStringLiteral takes nothing else.
    QVERIFY(QFile::copy(QStringLiteral(KELVOX_DMO_BAD_PLUGIN), dir.dir.filePath(u"bad.so"_qs)));
    const bool haveAmp = QFile::exists(u"/usr/lib/ladspa/amp_1181.so"_qs);
    if (haveAmp)
        QVERIFY(dir.link(u"/usr/lib/ladspa/amp_1181.so"_qs));

    const auto found = ladspaOnly();
    QStringList names;
    for (const auto &e : found)
        names << QString::fromStdU16String(e.name);
    // The broken descriptors of bad.so are skipped; its one good plug-in
    // is offered, and so is the amplifier beside it.
    QStringList expected = {u"Kelvox test pass-through"_qs};
    if (haveAmp)
        expected << u"Simple amplifier"_qs;
    // The order in which a directory is read is not fixed, so both lists are sorted before they
    // are compared.
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
    // A null destination must be reported as such before anything is created.
    QCOMPARE(kxds::createDmo(kxds::ladspaClassId(0x7e57), IID_IMediaObject, nullptr), E_POINTER);
    ComPtr<IMediaObject> none;
    QCOMPARE(kxds::createDmo(kxds::ladspaClassId(0x7e58), IID_IMediaObject, none.putVoid()), REGDB_E_CLASSNOTREG);
}

void TestDmo::ladspaSystemPath()
{
    // Every plug-in on the system's path processes a second of stereo
    // sound without fault (a plug-in that takes fewer channels is not
    // offered the stream).
    qunsetenv("LADSPA_PATH");
    const auto found = ladspaOnly();
    // Without installed plug-ins there is nothing to test, so the test is skipped and does not
    // count as passed.
    if (found.isEmpty())
        QSKIP("no LADSPA plug-ins are installed");
    qInfo("%d LADSPA effects", int(found.size()));
    Format f;
    f.channels = 2;
    const auto in = noise(f, 0.5, 1.0);
    int ran = 0;
    for (const auto &e : found) {
        auto dmo = makeDmo(e.clsid);
        QVERIFY(dmo);
        // A refusal is a valid answer for a plug-in whose ports do not fit stereo.
        if (!setFormat(dmo.get(), f))
            continue;
        const auto out = run(dmo.get(), f, in, 4096);
        // The plug-in's name is the failure message, since the loop gives no other hint at which
        // one broke.
        QVERIFY2(out.size() == in.size(), qPrintable(QString::fromStdU16String(e.name)));
        ++ran;
    }
    // Keeps the test from passing when every plug-in refused the format and nothing was processed.
    QVERIFY(ran > 0);
}

// The guiless main creates a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestDmo)
#include "tst_dmo.moc"
