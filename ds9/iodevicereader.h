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
 * Thread: created and destroyed on the thread that owns the stream object.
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

class IODeviceReader : public QBaseFilter
{
public:
    static constexpr const char16_t *kName = u"Kelvox Stream Reader";

    explicit IODeviceReader(const Kelvox::MediaSource &source);
    ~IODeviceReader() override;

    // The output pin; no reference added.
    StreamReader *reader() const { return m_reader; }

private:
    StreamReader *const m_reader; // owned by the base (deleted with the pins)
};

} // namespace DS9
} // namespace Kelvox

#endif
