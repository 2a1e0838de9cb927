// Audio effects: how fast each built-in effect and a few LADSPA effects
// process sound (seconds of 48 kHz stereo per second of CPU, for 16-bit
// and float PCM), and what the first and a repeated DMOEnum cost (the
// first one scans the LADSPA path). Prints figures; asserts nothing.
#include <windows.h>
#include <dmo.h>
#include <mmreg.h>
#include <uuids.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "../dshow/com/comptr.h"
#include "../dshow/dmo/dmoregistry.h"
#include "../dshow/dmo/effectids.h"
#include "../dshow/dmo/ladspahost.h"
#include "../dshow/dmo/mediabuffer.h"

using kxds::ComPtr;

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kSeconds = 20;
// Counted in frames, not bytes: 4800 frames are 0.1 s at 48 kHz, so 20 s of sound take 200 blocks.
constexpr int kBlock = 4800;

// CPU time of all threads of the process; time spent waiting does not count.
double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Wall time, used for the enumeration because a directory scan also waits for the disk, which CPU
// time would not show.
double wallMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Sets the same format on input and output stream 0, input first. An effect that refuses either
// one makes this return false.
bool setFormat(IMediaObject *dmo, bool isFloat)
{
    DMO_MEDIA_TYPE mt;
    // Allocates the format block with room for a WAVEFORMATEX, which the memcpy below fills.
    // MoFreeMediaType releases it on success and refusal alike.
    MoInitMediaType(&mt, sizeof(WAVEFORMATEX));
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    mt.formattype = FORMAT_WaveFormatEx;
    WAVEFORMATEX w = {};
    w.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    w.nChannels = kChannels;
    w.nSamplesPerSec = kRate;
    w.wBitsPerSample = isFloat ? 32 : 16;
    // Stereo gives 4 bytes per frame for 16-bit and 8 for float, hence 192000 and 384000 bytes per
    // second.
    w.nBlockAlign = WORD(kChannels * w.wBitsPerSample / 8);
    w.nAvgBytesPerSec = w.nBlockAlign * kRate;
    std::memcpy(mt.pbFormat, &w, sizeof(w));
    const bool ok = dmo->SetInputType(0, &mt, 0) == S_OK && dmo->SetOutputType(0, &mt, 0) == S_OK;
    MoFreeMediaType(&mt);
    return ok;
}

// Seconds of sound per CPU second, or -1 when the effect refused.
double speed(REFCLSID clsid, bool isFloat)
{
    ComPtr<IMediaObject> dmo;
    if (FAILED(kxds::createDmo(clsid, IID_IMediaObject, dmo.putVoid())) || !setFormat(dmo.get(), isFloat))
        return -1;
    // One block is 4800 * 2 * 2 = 19200 bytes for 16-bit and 38400 for float.
    const DWORD bytes = DWORD(kBlock * kChannels * (isFloat ? 4 : 2));
    auto in = ComPtr<IMediaBuffer>::adopt(new kxds::MemoryBuffer(bytes));
    auto out = ComPtr<IMediaBuffer>::adopt(new kxds::MemoryBuffer(bytes));
    BYTE *data = nullptr;
    in->GetBufferAndLength(&data, nullptr);
    // The fixed seed gives each effect the same noise, so rows can be compared. The range of half
    // of full scale leaves headroom for effects that add gain.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (DWORD i = 0; i < bytes / (isFloat ? 4 : 2); ++i) {
        if (isFloat) {
            const float v = dist(gen);
            std::memcpy(data + 4 * i, &v, 4);
        } else {
            const auto v = int16_t(dist(gen) * 32767);
            std::memcpy(data + 2 * i, &v, 2);
        }
    }
    // Writing through the data pointer does not change the buffer's length, so it must be set
    // before the effect reads the block.
    in->SetLength(bytes);
    // Creation, format setup and the noise are done by now and stay out of the figure.
    const double start = cpuSeconds();
    // Each input block must be answered by one successful output call. Any result but S_OK,
    // S_FALSE included, ends the measurement with -1.
    for (int b = 0; b < kSeconds * kRate / kBlock; ++b) {
        if (dmo->ProcessInput(0, in.get(), 0, 0, 0) != S_OK)
            return -1;
        // The output buffer is reused, so its length goes back to 0 before the effect fills it
        // again.
        out->SetLength(0);
        DMO_OUTPUT_DATA_BUFFER ob = {out.get(), 0, 0, 0};
        DWORD status = 0;
        if (dmo->ProcessOutput(0, 1, &ob, &status) != S_OK)
            return -1;
    }
    // 20 s of sound in 0.04 s of CPU give 500. The lower bound avoids a division by zero.
    return kSeconds / std::max(1e-9, cpuSeconds() - start);
}

// Each UTF-16 unit outside ASCII becomes one question mark, so bytes equal columns and the padded
// table stays aligned.
std::string narrow(const std::u16string &s)
{
    std::string r;
    for (char16_t c : s)
        r.push_back(c < 128 ? char(c) : '?');
    return r;
}

} // namespace

int main()
{
    // Has to come before any other use of the effect list, or the scan would already be done and
    // the first figure too low.
    auto t0 = std::chrono::steady_clock::now();
    IEnumDMO *e = nullptr;
    DMOEnum(DMOCATEGORY_AUDIO_EFFECT, DMO_ENUMF_INCLUDE_KEYED, 0, nullptr, 0, nullptr, &e);
    const double first = wallMs(t0);
    if (e)
        e->Release();
    t0 = std::chrono::steady_clock::now();
    DMOEnum(DMOCATEGORY_AUDIO_EFFECT, DMO_ENUMF_INCLUDE_KEYED, 0, nullptr, 0, nullptr, &e);
    const double again = wallMs(t0);
    if (e)
        e->Release();
    const auto effects = kxds::audioEffects();
    std::printf("DMOEnum: %zu effects; first call %.1f ms (scans the LADSPA path), repeated %.3f ms\n",
                effects.size(), first, again);

    std::printf("\n%-36s %14s %14s\n", "effect (48 kHz stereo)", "16-bit x RT", "float x RT");
    // Each format gets a newly created effect, so no state carries over; a refused format shows as
    // -1.
    auto row = [](const std::string &name, REFCLSID id) {
        std::printf("%-36s %14.0f %14.0f\n", name.c_str(), speed(id, false), speed(id, true));
    };
    for (size_t i = 0; i < effects.size() && i < 8; ++i)
        row(narrow(effects[i].name), effects[i].clsid);
    // A few LADSPA effects, when installed.
    for (unsigned long id : {1181ul /* amplifier */, 1049ul /* stereo amplifier */, 1423ul, 1197ul /* mbeq */}) {
        // An id that no listed effect matches prints no row.
        for (const auto &entry : effects)
            if (IsEqualGUID(entry.clsid, kxds::ladspaClassId(id)))
                row("LADSPA " + narrow(entry.name), entry.clsid);
    }
    return 0;
}
