/*
 * IODeviceReader: the source filter for a MediaSource of type Stream (an
 * application's AbstractMediaStream, or the library's stream over a
 * QIODevice). One output pin, a StreamReader connected to the source's
 * stream; a parser pulls the bytes through it.
 *
 *   name in graphs   "Kelvox Stream Reader" (kName; given by the graph)
 *   class id         CLSID_KelvoxIODeviceReader
 *
 * Seeking: no input pins, so IMediaSeeking/IMediaPosition answer E_NOTIMPL;
 * the parser downstream does the seeking, through reads at new positions.
 *
 * IAMOpenProgress: a graph that aborts a render (the worker's stopWork)
 * calls AbortOperation on its filters; here it ends the reader's reads for
 * good (StreamReader::abort), so that a parser probing a stream that does
 * not deliver returns at once. The media graph's teardown calls it too,
 * before it stops the graph. QueryProgress tells the bytes received of the
 * announced size.
 * Thread: created and destroyed on the thread that owns the stream object;
 * IAMOpenProgress from any thread.
 */
#ifndef KELVOX_DS9_IODEVICEREADER_H
#define KELVOX_DS9_IODEVICEREADER_H

#include "qbasefilter.h"

#include <kelvox/mediasource.h>

namespace Kelvox
{
namespace DS9
{

// {7E0C2B5A-2D4B-4E0B-9C61-1F3A5D8E6B02}
DEFINE_GUID(CLSID_KelvoxIODeviceReader, 0x7e0c2b5a, 0x2d4b, 0x4e0b, 0x9c, 0x61, 0x1f, 0x3a, 0x5d, 0x8e, 0x6b, 0x02);

class StreamReader;

class IODeviceReader : public QBaseFilter, public IAMOpenProgress
{
public:
    static constexpr const char16_t *kName = u"Kelvox Stream Reader";

    explicit IODeviceReader(const Kelvox::MediaSource &source);
    ~IODeviceReader() override;

    // IUnknown: the filter's, plus IAMOpenProgress.
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IAMOpenProgress. `total` is the announced size (-1 while unknown),
    // `current` the bytes received so far.
    STDMETHODIMP QueryProgress(LONGLONG *total, LONGLONG *current) override;
    STDMETHODIMP AbortOperation() override;

    // The output pin; no reference added.
    StreamReader *reader() const { return m_reader; }

private:
    StreamReader *const m_reader; // owned by the base (deleted with the pins)
};

} // namespace DS9
} // namespace Kelvox

#endif
