/*
 * The video targets' media type, made from the input's VideoHeader: one
 * of the subtypes the renderers know or one they refuse, in a
 * VIDEOINFOHEADER, a VIDEOINFOHEADER2, a block too short for either, or
 * none at all.
 */
#ifndef KELVOX_TESTS_VIDEOTYPE_H
#define KELVOX_TESTS_VIDEOTYPE_H

#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>
#include <uuids.h>

#include <vector>

#include "fuzzinput.h"

namespace fuzz {

inline const GUID &videoSubtype(uint8_t index)
{
    static const GUID *const kSubtypes[] = {&MEDIASUBTYPE_YV12, &MEDIASUBTYPE_I420, &MEDIASUBTYPE_NV12,
                                            &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24,
                                            &MEDIASUBTYPE_IYUV, &MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_RGB565};
    return *kSubtypes[index % (sizeof kSubtypes / sizeof kSubtypes[0])];
}

/* The type points into `block`, which must outlive it. */
inline AM_MEDIA_TYPE videoType(const VideoHeader &h, std::vector<uint8_t> &block)
{
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = videoSubtype(h.subtype);
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = h.sizeImage;
    BITMAPINFOHEADER bmi{};
    bmi.biSize = sizeof bmi;
    bmi.biWidth = h.width;
    bmi.biHeight = h.height;
    bmi.biPlanes = 1;
    bmi.biBitCount = h.bitCount;
    bmi.biCompression = mt.subtype.Data1;
    if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_RGB32) || IsEqualGUID(mt.subtype, MEDIASUBTYPE_RGB24))
        bmi.biCompression = BI_RGB;
    bmi.biSizeImage = h.sizeImage;
    const RECT source{h.source[0], h.source[1], h.source[2], h.source[3]};
    const RECT target{h.target[0], h.target[1], h.target[2], h.target[3]};
    switch (h.formatType % 4) {
    case 0: {
        VIDEOINFOHEADER vih{};
        vih.rcSource = source;
        vih.rcTarget = target;
        vih.AvgTimePerFrame = 400000;
        vih.bmiHeader = bmi;
        block.assign(reinterpret_cast<const uint8_t *>(&vih), reinterpret_cast<const uint8_t *>(&vih) + sizeof vih);
        mt.formattype = FORMAT_VideoInfo;
        break;
    }
    case 1: {
        VIDEOINFOHEADER2 vih{};
        vih.rcSource = source;
        vih.rcTarget = target;
        vih.AvgTimePerFrame = 400000;
        vih.dwPictAspectRatioX = h.aspectX;
        vih.dwPictAspectRatioY = h.aspectY;
        vih.bmiHeader = bmi;
        block.assign(reinterpret_cast<const uint8_t *>(&vih), reinterpret_cast<const uint8_t *>(&vih) + sizeof vih);
        mt.formattype = FORMAT_VideoInfo2;
        break;
    }
    case 2: // a header cut short: the parser must not read past it
        block.assign(reinterpret_cast<const uint8_t *>(&bmi), reinterpret_cast<const uint8_t *>(&bmi) + 20);
        mt.formattype = h.aspectX & 1 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo;
        break;
    default:
        block.clear();
        mt.formattype = FORMAT_VideoInfo;
        break;
    }
    mt.cbFormat = ULONG(block.size());
    mt.pbFormat = block.empty() ? nullptr : block.data();
    return mt;
}

} // namespace fuzz

#endif
