// libFuzzer target: the LADSPA host against hostile descriptors. The input
// is the port table of a test plug-in (ladspadata.h; fuzz_ladspaplugin.cpp
// reads it on every scan): port kinds, hints and bounds as a broken or
// malicious library might give them. The host scans it, refuses it or
// offers it as an effect; an offered effect takes a float stream (channels
// and rate from the properties byte's upper bits), reports parameters whose
// ranges are ordered and finite with the default inside, takes its bounds
// and defaults as values, and processes buffers of several sizes.

#include <windows.h>
#include <dmo.h>
#include <mmreg.h>
#include <uuids.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dmo/ladspahost.h"
#include "ladspadata.h"
#include "fuzzinput.h"

namespace {

QTemporaryDir *g_dir = nullptr;
QString g_data;
QByteArray g_pluginDir;
unsigned g_scan = 0;

bool setFloatType(IMediaObject *dmo, int channels, int rate)
{
    DMO_MEDIA_TYPE mt;
    MoInitMediaType(&mt, sizeof(WAVEFORMATEX));
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.bFixedSizeSamples = TRUE;
    WAVEFORMATEX w = {};
    w.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    w.nChannels = WORD(channels);
    w.nSamplesPerSec = DWORD(rate);
    w.wBitsPerSample = 32;
    w.nBlockAlign = WORD(channels * 4);
    w.nAvgBytesPerSec = w.nBlockAlign * w.nSamplesPerSec;
    std::memcpy(mt.pbFormat, &w, sizeof w);
    mt.lSampleSize = w.nBlockAlign;
    const bool ok = dmo->SetInputType(0, &mt, 0) == S_OK && dmo->SetOutputType(0, &mt, 0) == S_OK;
    MoFreeMediaType(&mt);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietQt();
    g_dir = new QTemporaryDir;
    FUZZ_CHECK(g_dir->isValid());
    QDir(g_dir->path()).mkdir(QStringLiteral("plugins"));
    FUZZ_CHECK(QFile::copy(QStringLiteral(KELVOX_FUZZ_LADSPA_PLUGIN),
                      g_dir->filePath(QStringLiteral("plugins/fuzz_ladspaplugin.so"))));
    g_pluginDir = QFile::encodeName(g_dir->filePath(QStringLiteral("plugins")));
    g_data = g_dir->filePath(QStringLiteral("ports.dat"));
    qputenv("KELVOX_FUZZ_LADSPA_DATA", QFile::encodeName(g_data));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        QFile f(g_data);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(f.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    // A path the host has not seen makes it scan again (the directory
    // named after the plug-in's does not exist).
    qputenv("LADSPA_PATH", g_pluginDir + ":" + g_pluginDir + "-" + QByteArray::number(++g_scan));
    const CLSID clsid = kxds::ladspaClassId(fuzz::kLadspaFuzzId);
    bool offered = false;
    for (const kxds::DmoEntry &e : kxds::ladspaEffects())
        offered = offered || IsEqualGUID(e.clsid, clsid);
    IMediaObject *dmo = nullptr;
    const HRESULT created = kxds::createLadspaEffect(clsid, IID_IMediaObject, reinterpret_cast<void **>(&dmo));
    FUZZ_CHECK(SUCCEEDED(created) == offered);
    if (!dmo)
        return 0;

    const uint8_t properties = size > 1 ? data[1] : 0;
    const int channels = 1 + ((properties >> 3) & 7);
    static const int kRates[] = {44100, 48000, 8000, 192000};
    const int rate = kRates[properties >> 6];
    if (setFloatType(dmo, channels, rate)) {
        IMediaParamInfo *info = nullptr;
        IMediaParams *params = nullptr;
        IMediaObjectInPlace *inPlace = nullptr;
        FUZZ_CHECK(SUCCEEDED(dmo->QueryInterface(IID_IMediaParamInfo, reinterpret_cast<void **>(&info))));
        FUZZ_CHECK(SUCCEEDED(dmo->QueryInterface(IID_IMediaParams, reinterpret_cast<void **>(&params))));
        FUZZ_CHECK(SUCCEEDED(dmo->QueryInterface(IID_IMediaObjectInPlace, reinterpret_cast<void **>(&inPlace))));
        DWORD count = 0;
        FUZZ_CHECK(info->GetParamCount(&count) == S_OK && count <= fuzz::kLadspaMaxPorts);
        for (DWORD i = 0; i < count; ++i) {
            MP_PARAMINFO p;
            FUZZ_CHECK(info->GetParamInfo(i, &p) == S_OK);
            FUZZ_CHECK(std::isfinite(p.mpdMinValue) && std::isfinite(p.mpdMaxValue) && std::isfinite(p.mpdNeutralValue));
            FUZZ_CHECK(p.mpdMinValue <= p.mpdNeutralValue && p.mpdNeutralValue <= p.mpdMaxValue);
            WCHAR *text = nullptr;
            if (SUCCEEDED(info->GetParamText(i, &text)))
                CoTaskMemFree(text);
            for (MP_DATA v : {p.mpdMinValue, p.mpdMaxValue, p.mpdNeutralValue}) {
                FUZZ_CHECK(params->SetParam(i, v) == S_OK);
                MP_DATA back = 0;
                FUZZ_CHECK(params->GetParam(i, &back) == S_OK && std::isfinite(back));
                FUZZ_CHECK(back >= p.mpdMinValue && back <= p.mpdMaxValue);
            }
            MP_DATA back = 0;
            params->SetParam(i, p.mpdMaxValue * 2 + 1);
            FUZZ_CHECK(params->GetParam(i, &back) == S_OK && back >= p.mpdMinValue && back <= p.mpdMaxValue);
        }
        FUZZ_CHECK(info->GetParamInfo(count, nullptr) != S_OK);
        std::vector<float> buffer;
        for (size_t frames : {size_t(1), size_t(511), size_t(4097)}) {
            buffer.assign(frames * size_t(channels), 0.25f);
            FUZZ_CHECK(inPlace->Process(ULONG(buffer.size() * 4), reinterpret_cast<BYTE *>(buffer.data()), 0,
                                   DMO_INPLACE_NORMAL)
                  != E_FAIL);
        }
        IMediaObjectInPlace *copy = nullptr;
        if (SUCCEEDED(inPlace->Clone(&copy))) {
            copy->Process(ULONG(buffer.size() * 4), reinterpret_cast<BYTE *>(buffer.data()), 0, DMO_INPLACE_ZERO);
            copy->Release();
        }
        inPlace->Release();
        params->Release();
        info->Release();
    }
    dmo->Release();
    return 0;
}
