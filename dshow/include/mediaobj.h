/*
 * DirectX Media Objects: IMediaBuffer, IMediaObject, IEnumDMO,
 * IMediaObjectInPlace.
 *
 * A DMO is a synchronous transform without pins or threads: the caller
 * sets input and output types per stream, hands input buffers in with
 * ProcessInput and pulls output with ProcessOutput. DMO_MEDIA_TYPE has
 * the layout of AM_MEDIA_TYPE (strmif.h), so one can be cast to the other;
 * its format block is CoTaskMemAlloc'd (MoInitMediaType, dmort.h).
 *
 * Returns: besides S_OK/S_FALSE the DMO_E_* codes below.
 * Thread: a DMO is called from one thread at a time (Lock serialises
 * callers that share one).
 */
#ifndef KELVOX_DSHOW_MEDIAOBJ_H
#define KELVOX_DSHOW_MEDIAOBJ_H

#include "unknwn.h"

typedef struct _DMOMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown *pUnk;
    ULONG cbFormat;
    BYTE *pbFormat;
} DMO_MEDIA_TYPE;

/* ------------------------------------------------------------------------
 * IMediaBuffer
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IMediaBuffer, 0x59eff8b9, 0x938c, 0x4a26, 0x82, 0xf2, 0x95, 0xcb, 0x84, 0xcd, 0xc8, 0x37);

interface IMediaBuffer : public IUnknown
{
    /* E_INVALIDARG beyond the maximum length. */
    STDMETHOD(SetLength)(DWORD length) PURE;
    STDMETHOD(GetMaxLength)(DWORD *maxLength) PURE;
    STDMETHOD(GetBufferAndLength)(BYTE **buffer, DWORD *length) PURE;
};

/* Ownership: pBuffer is borrowed from the caller of ProcessOutput. */
typedef struct _DMO_OUTPUT_DATA_BUFFER {
    IMediaBuffer *pBuffer;
    DWORD dwStatus;
    REFERENCE_TIME rtTimestamp;
    REFERENCE_TIME rtTimelength;
} DMO_OUTPUT_DATA_BUFFER, *PDMO_OUTPUT_DATA_BUFFER;

enum _DMO_INPUT_DATA_BUFFER_FLAGS {
    DMO_INPUT_DATA_BUFFERF_SYNCPOINT = 0x1,
    DMO_INPUT_DATA_BUFFERF_TIME = 0x2,
    DMO_INPUT_DATA_BUFFERF_TIMELENGTH = 0x4
};
enum _DMO_OUTPUT_DATA_BUFFER_FLAGS {
    DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT = 0x1,
    DMO_OUTPUT_DATA_BUFFERF_TIME = 0x2,
    DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH = 0x4,
    DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE = 0x01000000
};
enum _DMO_INPUT_STATUS_FLAGS {
    DMO_INPUT_STATUSF_ACCEPT_DATA = 0x1
};
enum _DMO_INPUT_STREAM_INFO_FLAGS {
    DMO_INPUT_STREAMF_WHOLE_SAMPLES = 0x1,
    DMO_INPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER = 0x2,
    DMO_INPUT_STREAMF_FIXED_SAMPLE_SIZE = 0x4,
    DMO_INPUT_STREAMF_HOLDS_BUFFERS = 0x8
};
enum _DMO_OUTPUT_STREAM_INFO_FLAGS {
    DMO_OUTPUT_STREAMF_WHOLE_SAMPLES = 0x1,
    DMO_OUTPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER = 0x2,
    DMO_OUTPUT_STREAMF_FIXED_SAMPLE_SIZE = 0x4,
    DMO_OUTPUT_STREAMF_DISCARDABLE = 0x8,
    DMO_OUTPUT_STREAMF_OPTIONAL = 0x10
};
enum _DMO_SET_TYPE_FLAGS {
    DMO_SET_TYPEF_TEST_ONLY = 0x1,
    DMO_SET_TYPEF_CLEAR = 0x2
};
enum _DMO_PROCESS_OUTPUT_FLAGS {
    DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER = 0x1
};
enum _DMO_INPLACE_PROCESS_FLAGS {
    DMO_INPLACE_NORMAL = 0x0,
    DMO_INPLACE_ZERO = 0x1
};

#define DMO_E_INVALIDSTREAMINDEX ((HRESULT)0x80040201)
#define DMO_E_INVALIDTYPE ((HRESULT)0x80040202)
#define DMO_E_TYPE_NOT_SET ((HRESULT)0x80040203)
#define DMO_E_NOTACCEPTING ((HRESULT)0x80040204)
#define DMO_E_TYPE_NOT_ACCEPTED ((HRESULT)0x80040205)
#define DMO_E_NO_MORE_ITEMS ((HRESULT)0x80040206)

/* ------------------------------------------------------------------------
 * IMediaObject
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IMediaObject, 0xd8ad0f58, 0x5494, 0x4102, 0x97, 0xc5, 0xec, 0x79, 0x8e, 0x59, 0xbc, 0xf4);

interface IMediaObject : public IUnknown
{
    STDMETHOD(GetStreamCount)(DWORD *inputStreams, DWORD *outputStreams) PURE;
    STDMETHOD(GetInputStreamInfo)(DWORD stream, DWORD *flags) PURE;
    STDMETHOD(GetOutputStreamInfo)(DWORD stream, DWORD *flags) PURE;
    /* DMO_E_NO_MORE_ITEMS past the last preferred type; a null `mt` only
     * checks the index. */
    STDMETHOD(GetInputType)(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE *mt) PURE;
    STDMETHOD(GetOutputType)(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE *mt) PURE;
    STDMETHOD(SetInputType)(DWORD stream, const DMO_MEDIA_TYPE *mt, DWORD flags) PURE;
    STDMETHOD(SetOutputType)(DWORD stream, const DMO_MEDIA_TYPE *mt, DWORD flags) PURE;
    STDMETHOD(GetInputCurrentType)(DWORD stream, DMO_MEDIA_TYPE *mt) PURE;
    STDMETHOD(GetOutputCurrentType)(DWORD stream, DMO_MEDIA_TYPE *mt) PURE;
    STDMETHOD(GetInputSizeInfo)(DWORD stream, DWORD *size, DWORD *maxLookahead, DWORD *alignment) PURE;
    STDMETHOD(GetOutputSizeInfo)(DWORD stream, DWORD *size, DWORD *alignment) PURE;
    STDMETHOD(GetInputMaxLatency)(DWORD stream, REFERENCE_TIME *latency) PURE;
    STDMETHOD(SetInputMaxLatency)(DWORD stream, REFERENCE_TIME latency) PURE;
    STDMETHOD(Flush)() PURE;
    STDMETHOD(Discontinuity)(DWORD stream) PURE;
    STDMETHOD(AllocateStreamingResources)() PURE;
    STDMETHOD(FreeStreamingResources)() PURE;
    STDMETHOD(GetInputStatus)(DWORD stream, DWORD *flags) PURE;
    /* DMO_E_NOTACCEPTING while output is pending. */
    STDMETHOD(ProcessInput)(DWORD stream, IMediaBuffer *buffer, DWORD flags, REFERENCE_TIME timestamp,
                            REFERENCE_TIME timelength) PURE;
    /* S_FALSE when there was nothing to output. */
    STDMETHOD(ProcessOutput)(DWORD flags, DWORD outputBufferCount, DMO_OUTPUT_DATA_BUFFER *buffers,
                             DWORD *status) PURE;
    STDMETHOD(Lock)(LONG lock) PURE;
};

/* ------------------------------------------------------------------------
 * IEnumDMO
 * Ownership: each name returned by Next is CoTaskMemAlloc'd (names may be
 * null when not wanted).
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IEnumDMO, 0x2c3cd98a, 0x2bfa, 0x4a53, 0x9c, 0x27, 0x52, 0x49, 0xba, 0x64, 0xba, 0x0f);

interface IEnumDMO : public IUnknown
{
    STDMETHOD(Next)(DWORD count, CLSID *clsids, WCHAR **names, DWORD *fetched) PURE;
    STDMETHOD(Skip)(DWORD count) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumDMO **enumerator) PURE;
};

/* ------------------------------------------------------------------------
 * IMediaObjectInPlace
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IMediaObjectInPlace, 0x651b9ad0, 0x0fc7, 0x4aa9, 0x95, 0x38, 0xd8, 0x99, 0x31, 0x01, 0x07, 0x41);

interface IMediaObjectInPlace : public IUnknown
{
    STDMETHOD(Process)(ULONG size, BYTE *data, REFERENCE_TIME start, DWORD flags) PURE;
    STDMETHOD(Clone)(IMediaObjectInPlace **copy) PURE;
    STDMETHOD(GetLatency)(REFERENCE_TIME *latency) PURE;
};

/* ------------------------------------------------------------------------
 * IDMOQualityControl
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IDMOQualityControl, 0x65abea96, 0xcf36, 0x453f, 0xaf, 0x8a, 0x70, 0x5e, 0x98, 0xf1, 0x62, 0x60);

#endif
