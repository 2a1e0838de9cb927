/*
 * IMediaBuffer implementations: MemoryBuffer owns its bytes; SampleBuffer
 * lends a DirectShow media sample's buffer to a DMO (the wrapper filter).
 * Thread: like any buffer, used by one thread at a time.
 */
#ifndef KXDS_DMO_MEDIABUFFER_H
#define KXDS_DMO_MEDIABUFFER_H

#include <mediaobj.h>
#include <strmif.h>

#include <vector>

#include "../com/comobject.h"
#include "../com/comptr.h"

namespace kxds {

class MemoryBuffer final : public ComObject<IMediaBuffer>
{
public:
    /* An empty buffer of `maxLength` bytes; born with one reference. */
    explicit MemoryBuffer(DWORD maxLength)
        : m_data(maxLength)
    {
    }

    /* Returns: S_OK; E_INVALIDARG beyond the maximum length. */
    STDMETHODIMP SetLength(DWORD length) override
    {
        if (length > m_data.size())
            return E_INVALIDARG;
        m_length = length;
        return S_OK;
    }
    STDMETHODIMP GetMaxLength(DWORD *maxLength) override
    {
        if (!maxLength)
            return E_POINTER;
        *maxLength = DWORD(m_data.size());
        return S_OK;
    }
    /* Either pointer may be null when not wanted. */
    STDMETHODIMP GetBufferAndLength(BYTE **buffer, DWORD *length) override
    {
        if (!buffer && !length)
            return E_POINTER;
        if (buffer)
            *buffer = m_data.data();
        if (length)
            *length = m_length;
        return S_OK;
    }

private:
    void *findInterface(REFIID riid) override
    {
        return IsEqualGUID(riid, IID_IMediaBuffer) ? static_cast<IMediaBuffer *>(this) : nullptr;
    }

    std::vector<BYTE> m_data;
    DWORD m_length = 0;
};

/* Ownership: holds a reference on the sample; the length is the sample's
 * actual data length. */
class SampleBuffer final : public ComObject<IMediaBuffer>
{
public:
    explicit SampleBuffer(IMediaSample *sample)
        : m_sample(sample)
    {
    }

    STDMETHODIMP SetLength(DWORD length) override
    {
        if (length > DWORD(m_sample->GetSize()))
            return E_INVALIDARG;
        return m_sample->SetActualDataLength(LONG(length));
    }
    STDMETHODIMP GetMaxLength(DWORD *maxLength) override
    {
        if (!maxLength)
            return E_POINTER;
        *maxLength = DWORD(m_sample->GetSize());
        return S_OK;
    }
    STDMETHODIMP GetBufferAndLength(BYTE **buffer, DWORD *length) override
    {
        if (!buffer && !length)
            return E_POINTER;
        if (buffer) {
            HRESULT hr = m_sample->GetPointer(buffer);
            if (FAILED(hr))
                return hr;
        }
        if (length)
            *length = DWORD(m_sample->GetActualDataLength());
        return S_OK;
    }

private:
    void *findInterface(REFIID riid) override
    {
        return IsEqualGUID(riid, IID_IMediaBuffer) ? static_cast<IMediaBuffer *>(this) : nullptr;
    }

    ComPtr<IMediaSample> m_sample;
};

} // namespace kxds

#endif
