/*
 * Presents an application's media stream to the graph as a source filter, handing progress queries
 * and aborts to its single StreamReader pin.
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

STDMETHODIMP IODeviceReader::QueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    // The cast selects the IAMOpenProgress base subobject, whose address differs from the filter's
    // own.
    if (iid == IID_IAMOpenProgress) {
        *out = static_cast<IAMOpenProgress *>(this);
        AddRef();
        return S_OK;
    }
    return QBaseFilter::QueryInterface(iid, out);
}

// Both bases declare the IUnknown methods; forwarding here keeps one reference count for either
// interface.
STDMETHODIMP_(ULONG) IODeviceReader::AddRef()
{
    return QBaseFilter::AddRef();
}

STDMETHODIMP_(ULONG) IODeviceReader::Release()
{
    return QBaseFilter::Release();
}

STDMETHODIMP IODeviceReader::QueryProgress(LONGLONG *total, LONGLONG *current)
{
    // Both pointers are required, so a null one fails before anything is written.
    if (!total || !current)
        return E_POINTER;
    m_reader->progress(total, current);
    return S_OK;
}

STDMETHODIMP IODeviceReader::AbortOperation()
{
    m_reader->abort();
    return S_OK;
}

} // namespace DS9
} // namespace Kelvox
