/*
 * Reading back what the runtime's video renderer shows, for the video tests.
 */
#ifndef KELVOX_TESTS_VMRTEST_H
#define KELVOX_TESTS_VMRTEST_H

#include <windows.h>
#include <dshow.h>
#include <vmr9.h>

#include <QtGui/QImage>

#include <cstring>

// `u`'s interface `iid` with a reference the caller releases, or null.
template<class T>
T *query(IUnknown *u, REFIID iid)
{
    T *p = nullptr;
    u->QueryInterface(iid, reinterpret_cast<void **>(&p));
    return p;
}

// The renderer's current picture (a packed bottom-up DIB) as a QImage, or
// a null image.
inline QImage currentImage(IVMRWindowlessControl9 *control)
{
    BYTE *dib = nullptr;
    if (FAILED(control->GetCurrentImage(&dib)) || !dib)
        return QImage();
    const auto *h = reinterpret_cast<const BITMAPINFOHEADER *>(dib);
    QImage img(h->biWidth, h->biHeight, QImage::Format_RGB32);
    for (int y = 0; y < h->biHeight; ++y)
        std::memcpy(img.scanLine(y), dib + sizeof(BITMAPINFOHEADER) + size_t(h->biHeight - 1 - y) * h->biWidth * 4,
                    size_t(h->biWidth) * 4);
    CoTaskMemFree(dib);
    return img;
}

#endif
