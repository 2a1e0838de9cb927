/*
 * Hands the media source to a new StreamReader, which the defaulted destructor leaves to
 * QBaseFilter.
 */
#include "iodevicereader.h"

#include "streamreader.h"

namespace Kelvox
{
namespace DS9
{

IODeviceReader::IODeviceReader(const Kelvox::MediaSource &source)
    : QBaseFilter(CLSID_KelvoxIODeviceReader), m_reader(new StreamReader(this, source))
{
}

IODeviceReader::~IODeviceReader() = default;

} // namespace DS9
} // namespace Kelvox
