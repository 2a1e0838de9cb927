// Every platform name the backend plug-in uses is declared by the runtime's
// headers, with the platform's layouts. Most of this test is the build: a
// missing name, method or constant fails to compile. At run time it checks
// the structure sizes and offsets that cross the plug-in boundary, the
// constants whose values are fixed by the platform, and that no two
// interface or class identifiers collide (a copy-and-paste slip in a GUID
// table would otherwise only show as a wrong object at run time).

#include <windows.h>
#include <dshow.h>
#include <dmo.h>
#include <dmodshow.h>
#include <vmr9.h>
#include <ntddcdrm.h>
#include <initguid.h>

#include <QtTest>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>

// Declared-ness checks that need neither an object nor a link.
#define KXDS_NAME(x) static_cast<void>(sizeof(&(x)))
// Inside sizeof the member pointer is never evaluated, so no object and no definition of the
// method are needed. An inherited method passes as well, because the name is looked up through the
// base interfaces. Only the name is checked, not the parameters, and a name overloaded within one
// interface would be ambiguous here.
#define KXDS_METHOD(iface, method) static_cast<void>(sizeof(&iface::method))
// Needs a complete type: a struct that is only forward declared fails here, while a pointer
// typedef passes even if what it points to is incomplete.
#define KXDS_TYPE(t) static_cast<void>(sizeof(t))
// The macro takes the derived type first, the reverse of std::is_base_of. Indirect bases count
// too. The adjacent string literals join into a message such as "IBaseFilter : IMediaFilter".
#define KXDS_BASE(derived, base) static_assert(std::is_base_of<base, derived>::value, #derived " : " #base)

namespace {

// Interfaces the plug-in calls, with the methods its Parts name.
[[maybe_unused]] void interfacesAndMethods()
{
    // Conversions from an interface pointer to its base pointer compile without a cast only while
    // these relations hold. A header that declared the right methods but flattened the hierarchy
    // would pass every method check below and fail here.
    KXDS_BASE(IBaseFilter, IMediaFilter);
    KXDS_BASE(IMediaFilter, IPersist);
    KXDS_BASE(IGraphBuilder, IFilterGraph);
    KXDS_BASE(IMediaEventEx, IMediaEvent);
    // The automation interfaces put the IDispatch methods ahead of their own in the vtable. With
    // another base, each of their own methods would sit in the wrong slot for a caller built
    // against the platform's layout.
    KXDS_BASE(IMediaControl, IDispatch);
    KXDS_BASE(IMediaPosition, IDispatch);
    KXDS_BASE(IBasicAudio, IDispatch);
    KXDS_BASE(IAMMediaContent, IDispatch);
    KXDS_BASE(IAMNetworkStatus, IDispatch);
    KXDS_BASE(IMediaSample2, IMediaSample);

    KXDS_METHOD(IUnknown, QueryInterface);
    KXDS_METHOD(IUnknown, AddRef);
    KXDS_METHOD(IUnknown, Release);
    KXDS_METHOD(IPersist, GetClassID);

    KXDS_METHOD(IFilterGraph, AddFilter);
    KXDS_METHOD(IFilterGraph, RemoveFilter);
    KXDS_METHOD(IFilterGraph, EnumFilters);
    KXDS_METHOD(IFilterGraph, FindFilterByName);
    KXDS_METHOD(IFilterGraph, ConnectDirect);
    KXDS_METHOD(IFilterGraph, Disconnect);
    KXDS_METHOD(IGraphBuilder, Connect);
    KXDS_METHOD(IGraphBuilder, Render);
    KXDS_METHOD(IGraphBuilder, Abort);
    KXDS_METHOD(IGraphBuilder, AddSourceFilter);
    KXDS_METHOD(IGraphConfig, RemoveFilterEx);
    // RenderFile exists with different parameters in two interfaces, so both signatures are
    // spelled out in full. The casts therefore also reject a changed parameter or return type,
    // which KXDS_METHOD would let through.
    static_cast<void>(static_cast<HRESULT (IGraphBuilder::*)(LPCWSTR, LPCWSTR)>(&IGraphBuilder::RenderFile));
    static_cast<void>(static_cast<HRESULT (IMediaControl::*)(BSTR)>(&IMediaControl::RenderFile));

    KXDS_METHOD(IMediaControl, Run);
    KXDS_METHOD(IMediaControl, Pause);
    KXDS_METHOD(IMediaControl, Stop);
    KXDS_METHOD(IMediaControl, GetState);
    KXDS_METHOD(IMediaControl, StopWhenReady);
    KXDS_METHOD(IMediaEvent, GetEvent);
    KXDS_METHOD(IMediaEvent, FreeEventParams);
    KXDS_METHOD(IMediaEvent, WaitForCompletion);
    KXDS_METHOD(IMediaEvent, CancelDefaultHandling);
    KXDS_METHOD(IMediaEventEx, SetNotifyWindow);
    KXDS_METHOD(IMediaEventEx, SetNotifyFlags);
    KXDS_METHOD(IMediaEventSink, Notify);

    KXDS_METHOD(IMediaFilter, Stop);
    KXDS_METHOD(IMediaFilter, Pause);
    KXDS_METHOD(IMediaFilter, Run);
    KXDS_METHOD(IMediaFilter, GetState);
    KXDS_METHOD(IMediaFilter, SetSyncSource);
    KXDS_METHOD(IMediaFilter, GetSyncSource);
    KXDS_METHOD(IBaseFilter, EnumPins);
    KXDS_METHOD(IBaseFilter, FindPin);
    KXDS_METHOD(IBaseFilter, QueryFilterInfo);
    KXDS_METHOD(IBaseFilter, JoinFilterGraph);
    KXDS_METHOD(IBaseFilter, QueryVendorInfo);

    KXDS_METHOD(IPin, Connect);
    KXDS_METHOD(IPin, ReceiveConnection);
    KXDS_METHOD(IPin, Disconnect);
    KXDS_METHOD(IPin, ConnectedTo);
    KXDS_METHOD(IPin, ConnectionMediaType);
    KXDS_METHOD(IPin, QueryPinInfo);
    KXDS_METHOD(IPin, QueryDirection);
    KXDS_METHOD(IPin, QueryId);
    KXDS_METHOD(IPin, QueryAccept);
    KXDS_METHOD(IPin, EnumMediaTypes);
    KXDS_METHOD(IPin, QueryInternalConnections);
    KXDS_METHOD(IPin, EndOfStream);
    KXDS_METHOD(IPin, BeginFlush);
    KXDS_METHOD(IPin, EndFlush);
    KXDS_METHOD(IPin, NewSegment);
    KXDS_METHOD(IEnumPins, Next);
    KXDS_METHOD(IEnumPins, Skip);
    KXDS_METHOD(IEnumPins, Reset);
    KXDS_METHOD(IEnumPins, Clone);
    KXDS_METHOD(IEnumMediaTypes, Next);
    KXDS_METHOD(IEnumMediaTypes, Clone);
    KXDS_METHOD(IEnumFilters, Next);

    KXDS_METHOD(IMemInputPin, GetAllocator);
    KXDS_METHOD(IMemInputPin, NotifyAllocator);
    KXDS_METHOD(IMemInputPin, GetAllocatorRequirements);
    KXDS_METHOD(IMemInputPin, Receive);
    KXDS_METHOD(IMemInputPin, ReceiveMultiple);
    KXDS_METHOD(IMemInputPin, ReceiveCanBlock);
    KXDS_METHOD(IMemAllocator, SetProperties);
    KXDS_METHOD(IMemAllocator, GetProperties);
    KXDS_METHOD(IMemAllocator, Commit);
    KXDS_METHOD(IMemAllocator, Decommit);
    KXDS_METHOD(IMemAllocator, GetBuffer);
    KXDS_METHOD(IMemAllocator, ReleaseBuffer);
    KXDS_METHOD(IMediaSample, GetPointer);
    KXDS_METHOD(IMediaSample, GetSize);
    KXDS_METHOD(IMediaSample, GetTime);
    KXDS_METHOD(IMediaSample, SetTime);
    KXDS_METHOD(IMediaSample, IsSyncPoint);
    KXDS_METHOD(IMediaSample, SetSyncPoint);
    KXDS_METHOD(IMediaSample, IsPreroll);
    KXDS_METHOD(IMediaSample, SetPreroll);
    KXDS_METHOD(IMediaSample, GetActualDataLength);
    KXDS_METHOD(IMediaSample, SetActualDataLength);
    KXDS_METHOD(IMediaSample, GetMediaType);
    KXDS_METHOD(IMediaSample, SetMediaType);
    KXDS_METHOD(IMediaSample, IsDiscontinuity);
    KXDS_METHOD(IMediaSample, SetDiscontinuity);
    KXDS_METHOD(IMediaSample, GetMediaTime);
    KXDS_METHOD(IMediaSample, SetMediaTime);
    KXDS_METHOD(IAsyncReader, RequestAllocator);
    KXDS_METHOD(IAsyncReader, Request);
    KXDS_METHOD(IAsyncReader, WaitForNext);
    KXDS_METHOD(IAsyncReader, SyncReadAligned);
    KXDS_METHOD(IAsyncReader, SyncRead);
    KXDS_METHOD(IAsyncReader, Length);
    KXDS_METHOD(IAsyncReader, BeginFlush);
    KXDS_METHOD(IAsyncReader, EndFlush);
    KXDS_METHOD(IReferenceClock, GetTime);
    KXDS_METHOD(IReferenceClock, AdviseTime);
    KXDS_METHOD(IReferenceClock, AdvisePeriodic);
    KXDS_METHOD(IReferenceClock, Unadvise);

    KXDS_METHOD(IMediaSeeking, GetCapabilities);
    KXDS_METHOD(IMediaSeeking, CheckCapabilities);
    KXDS_METHOD(IMediaSeeking, IsFormatSupported);
    KXDS_METHOD(IMediaSeeking, QueryPreferredFormat);
    KXDS_METHOD(IMediaSeeking, GetTimeFormat);
    KXDS_METHOD(IMediaSeeking, IsUsingTimeFormat);
    KXDS_METHOD(IMediaSeeking, SetTimeFormat);
    KXDS_METHOD(IMediaSeeking, GetDuration);
    KXDS_METHOD(IMediaSeeking, GetStopPosition);
    KXDS_METHOD(IMediaSeeking, GetCurrentPosition);
    KXDS_METHOD(IMediaSeeking, ConvertTimeFormat);
    KXDS_METHOD(IMediaSeeking, SetPositions);
    KXDS_METHOD(IMediaSeeking, GetPositions);
    KXDS_METHOD(IMediaSeeking, GetAvailable);
    KXDS_METHOD(IMediaSeeking, SetRate);
    KXDS_METHOD(IMediaSeeking, GetRate);
    KXDS_METHOD(IMediaSeeking, GetPreroll);
    KXDS_METHOD(IMediaPosition, get_Duration);
    KXDS_METHOD(IMediaPosition, put_CurrentPosition);
    KXDS_METHOD(IMediaPosition, get_CurrentPosition);
    KXDS_METHOD(IMediaPosition, get_StopTime);
    KXDS_METHOD(IMediaPosition, put_StopTime);
    KXDS_METHOD(IMediaPosition, get_PrerollTime);
    KXDS_METHOD(IMediaPosition, put_PrerollTime);
    KXDS_METHOD(IMediaPosition, put_Rate);
    KXDS_METHOD(IMediaPosition, get_Rate);
    KXDS_METHOD(IMediaPosition, CanSeekForward);
    KXDS_METHOD(IMediaPosition, CanSeekBackward);
    // A concrete class implementing IMediaPosition or another automation interface must supply
    // these four as well, since they are inherited from IDispatch.
    KXDS_METHOD(IDispatch, GetTypeInfoCount);
    KXDS_METHOD(IDispatch, GetTypeInfo);
    KXDS_METHOD(IDispatch, GetIDsOfNames);
    KXDS_METHOD(IDispatch, Invoke);

    KXDS_METHOD(ICreateDevEnum, CreateClassEnumerator);
    KXDS_METHOD(IMoniker, GetDisplayName);
    KXDS_METHOD(IMoniker, BindToObject);
    KXDS_METHOD(IMoniker, IsEqual);
    KXDS_METHOD(IEnumMoniker, Next);
    KXDS_METHOD(IMalloc, Free);
    KXDS_METHOD(IAMFilterMiscFlags, GetMiscFlags);

    KXDS_METHOD(IBasicAudio, put_Volume);
    KXDS_METHOD(IBasicAudio, put_Balance);
    KXDS_METHOD(IAMMediaContent, get_AuthorName);
    KXDS_METHOD(IAMMediaContent, get_Title);
    KXDS_METHOD(IAMMediaContent, get_Description);
    KXDS_METHOD(IAMMediaContent, get_Copyright);
    KXDS_METHOD(IAMMediaContent, get_MoreInfoText);
    KXDS_METHOD(IAMNetworkStatus, get_BufferingProgress);

    KXDS_METHOD(IVMRFilterConfig9, SetRenderingMode);
    KXDS_METHOD(IVMRFilterConfig9, SetNumberOfStreams);
    KXDS_METHOD(IVMRWindowlessControl9, SetVideoClippingWindow);
    KXDS_METHOD(IVMRWindowlessControl9, SetVideoPosition);
    KXDS_METHOD(IVMRWindowlessControl9, GetNativeVideoSize);
    KXDS_METHOD(IVMRWindowlessControl9, RepaintVideo);
    KXDS_METHOD(IVMRMixerControl9, GetProcAmpControlRange);
    KXDS_METHOD(IVMRMixerControl9, SetProcAmpControl);

    KXDS_METHOD(IDMOWrapperFilter, Init);
    KXDS_METHOD(IEnumDMO, Next);
    KXDS_METHOD(IMediaObject, ProcessInput);
    KXDS_METHOD(IMediaObject, ProcessOutput);
    KXDS_METHOD(IMediaParamInfo, GetParamCount);
    KXDS_METHOD(IMediaParamInfo, GetParamInfo);
    KXDS_METHOD(IMediaParamInfo, GetParamText);
    KXDS_METHOD(IMediaParams, GetParam);
    KXDS_METHOD(IMediaParams, SetParam);
}

// Functions, by declaration only (no link against their areas).
[[maybe_unused]] void functions()
{
    // Taking the address within sizeof creates no reference to the symbol, so this list can name
    // functions from several system libraries without adding any of them to the test's link line.
    KXDS_NAME(CoCreateInstance);
    KXDS_NAME(CoGetMalloc);
    KXDS_NAME(CoTaskMemAlloc);
    KXDS_NAME(CoTaskMemFree);
    KXDS_NAME(SysFreeString);
    KXDS_NAME(SysAllocString);
    // The name has to denote something with an address. A function-like macro would not do,
    // because without a following parenthesis it is not expanded and the bare name stays
    // undeclared.
    KXDS_NAME(InterlockedIncrement);
    KXDS_NAME(InterlockedDecrement);
    // The W forms are named directly. The unsuffixed names are macros that pick the A or W
    // function depending on UNICODE, so checking those would make the result depend on the build
    // settings.
    KXDS_NAME(CreateEventW);
    KXDS_NAME(SetEvent);
    KXDS_NAME(WaitForSingleObject);
    KXDS_NAME(WaitForMultipleObjects);
    KXDS_NAME(CloseHandle);
    KXDS_NAME(CreateFileA);
    KXDS_NAME(DeviceIoControl);
    KXDS_NAME(RegOpenKeyExW);
    KXDS_NAME(RegEnumKeyExW);
    KXDS_NAME(RegCloseKey);
    KXDS_NAME(FormatMessageW);
    KXDS_NAME(PostMessageW);
    KXDS_NAME(CreatePen);
    KXDS_NAME(CreateSolidBrush);
    KXDS_NAME(SelectObject);
    KXDS_NAME(Rectangle);
    KXDS_NAME(DeleteObject);
    KXDS_NAME(ReleaseDC);
    KXDS_NAME(AMGetErrorTextW);
    KXDS_NAME(DMOEnum);
    KXDS_NAME(DMOGetName);
    KXDS_NAME(MoInitMediaType);
    KXDS_NAME(MoFreeMediaType);
    KXDS_NAME(MoCopyMediaType);
    KXDS_NAME(MoDeleteMediaType);
}

// Never called: compiling the body is the check. It proves that names exist and have a usable
// type, while the values and layouts are tested by the slots of tst_Names further down.
[[maybe_unused]] void typesAndConstants()
{
    KXDS_TYPE(HANDLE);
    KXDS_TYPE(HWND);
    KXDS_TYPE(HDC);
    KXDS_TYPE(HKEY);
    KXDS_TYPE(HPEN);
    KXDS_TYPE(HBRUSH);
    KXDS_TYPE(COLORREF);
    KXDS_TYPE(DWORD_PTR);
    KXDS_TYPE(LONG_PTR);
    KXDS_TYPE(BSTR);
    KXDS_TYPE(MSG);
    KXDS_TYPE(OAFilterState);
    KXDS_TYPE(OAHWND);
    KXDS_TYPE(REFTIME);
    KXDS_TYPE(FILTER_INFO);
    KXDS_TYPE(AM_SAMPLE2_PROPERTIES);
    KXDS_TYPE(DMO_MEDIA_TYPE);
    KXDS_TYPE(DMO_OUTPUT_DATA_BUFFER);
    KXDS_TYPE(DMO_PARTIAL_MEDIATYPE);
    KXDS_TYPE(VMR9NormalizedRect);
    KXDS_TYPE(TRACK_DATA);

    // Stands alone because a registry root is a handle of pointer type and cannot be added to the
    // integer flags that follow.
    static_cast<void>(HKEY_LOCAL_MACHINE);
    // The sums here and below have no meaning and are thrown away. Adding the names merely forces
    // each one to exist and to be usable in arithmetic, several to a statement.
    static_cast<void>(KEY_READ + GENERIC_READ + FILE_SHARE_READ + OPEN_EXISTING + PS_SOLID + INFINITE);
    static_cast<void>(IOCTL_CDROM_READ_TOC + IOCTL_CDROM_RAW_READ);
    static_cast<void>(AM_GBF_NOTASYNCPOINT + REMFILTERF_LEAVECONNECTED + DMO_ENUMF_INCLUDE_KEYED);
    static_cast<void>(AM_SEEKING_AbsolutePositioning + AM_SEEKING_NoPositioning + AM_SEEKING_CanSeekAbsolute);
    // These enumerators come from unrelated enumerations and add up only because unscoped enums
    // convert to integers. Turning one of them into an enum class would stop the build here.
    static_cast<void>(PINDIR_INPUT + PINDIR_OUTPUT + VMR9Mode_Windowless + MP_CAPS_CURVE_INVSQUARE);
    static_cast<void>(ProcAmpControl9_Brightness | ProcAmpControl9_Contrast | ProcAmpControl9_Hue
                      | ProcAmpControl9_Saturation);
    static_cast<void>(AM_FILTER_MISC_FLAGS_IS_RENDERER + AM_MEDIAEVENT_NONOTIFY + MAX_ERROR_TEXT_LEN);
    // List initialisation rejects narrowing, so each code must already fit a signed 32-bit
    // HRESULT. A failure code defined as a bare unsigned literal such as 0x80040209, without a
    // cast to HRESULT, would be refused.
    const HRESULT codes[] = {E_ABORT, E_FAIL, E_INVALIDARG, E_NOINTERFACE, E_NOTIMPL, E_POINTER, E_UNEXPECTED,
                             S_OK, S_FALSE, REGDB_E_CLASSNOTREG, VFW_E_ALREADY_CONNECTED, VFW_E_ENUM_OUT_OF_SYNC,
                             VFW_E_INVALIDMEDIATYPE, VFW_E_MEDIA_TIME_NOT_SET, VFW_E_NOT_CONNECTED, VFW_E_NOT_FOUND,
                             VFW_E_NOT_STOPPED, VFW_E_NO_ACCEPTABLE_TYPES, VFW_E_NO_ALLOCATOR, VFW_E_SIZENOTSET,
                             VFW_E_TIMEOUT, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_WRONG_STATE, VFW_S_STATE_INTERMEDIATE,
                             VFW_S_PARTIAL_RENDER, VFW_S_DUPLICATE_NAME};
    static_cast<void>(codes);
    // C++ has no implicit conversion from an integer to an enum, so these assignments prove that
    // the four names are enumerators of MP_TYPE itself and not loose integer constants.
    MP_TYPE t = MPT_INT;
    t = MPT_FLOAT;
    t = MPT_BOOL;
    t = MPT_ENUM;
    static_cast<void>(t);
    // Checks that MP_DATA can be initialised from a plain number, which a struct or a pointer-like
    // wrapper without such a conversion would not allow.
    MP_DATA d = 0;
    static_cast<void>(d);
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in declaration order. A
// slot ending in _data is not a test of its own: it fills the table for the slot with the same
// name, which then runs once per row.
class tst_Names : public QObject
{
    Q_OBJECT

private slots:
    void structureSizes_data();
    void structureSizes();
    void offsets();
    void constants_data();
    void constants();
    void fourccMediaTypes();
    void identifiersAreDistinct();
};

// Each row pairs a compiled size with the platform's size, so one wrong structure is reported by
// name and the remaining rows still run. The size_t casts matter: a cell must have exactly the
// type of its column, and a bare 16 would be an int.
void tst_Names::structureSizes_data()
{
    QTest::addColumn<size_t>("actual");
    QTest::addColumn<size_t>("expected");
    // Pointer width of this build, 8 or 4, which selects the expected size of the structures that
    // hold pointers.
    const size_t ptr = sizeof(void *);
    QTest::newRow("GUID") << sizeof(GUID) << size_t(16);
    QTest::newRow("RECT") << sizeof(RECT) << size_t(16);
    // 18 holds only with byte packing. The members add up to 2+2+4+4+2+2+2 = 18, and natural
    // alignment to 4 would round that up to 20.
    QTest::newRow("WAVEFORMATEX") << sizeof(WAVEFORMATEX) << size_t(18);
    // The packed 18-byte WAVEFORMATEX, a 2-byte union, a 4-byte channel mask and a 16-byte GUID:
    // 18+2+4+16 = 40.
    QTest::newRow("WAVEFORMATEXTENSIBLE") << sizeof(WAVEFORMATEXTENSIBLE) << size_t(40);
    QTest::newRow("BITMAPINFOHEADER") << sizeof(BITMAPINFOHEADER) << size_t(40);
    // Two RECTs (32), two DWORDs (8), a 64-bit frame time (8) and the BITMAPINFOHEADER (40) make
    // 88. The second version inserts six more 4-byte fields before the bitmap header, giving 112.
    QTest::newRow("VIDEOINFOHEADER") << sizeof(VIDEOINFOHEADER) << size_t(88);
    QTest::newRow("VIDEOINFOHEADER2") << sizeof(VIDEOINFOHEADER2) << size_t(112);
    QTest::newRow("VMR9ProcAmpControl") << sizeof(VMR9ProcAmpControl) << size_t(24);
    QTest::newRow("VMR9ProcAmpControlRange") << sizeof(VMR9ProcAmpControlRange) << size_t(24);
    // Five 4-byte fields and two arrays of 32 WCHARs: 20+64+64 = 148. This also pins WCHAR to two
    // bytes, since a 4-byte character type would give 276.
    QTest::newRow("MP_PARAMINFO") << sizeof(MP_PARAMINFO) << size_t(148);
    // Four LONGs, so 16 holds only while LONG is 32 bits wide. On a system whose native long has
    // 64 bits, a LONG mapped to it would give 32.
    QTest::newRow("ALLOCATOR_PROPERTIES") << sizeof(ALLOCATOR_PROPERTIES) << size_t(16);
    // A 4-byte header followed by 100 track entries of 8 bytes each: 4+800 = 804.
    QTest::newRow("CDROM_TOC") << sizeof(CDROM_TOC) << size_t(804);
    QTest::newRow("RAW_READ_INFO") << sizeof(RAW_READ_INFO) << size_t(16);
    // Pointer-sized members: the platform's 64-bit layouts.
    QTest::newRow("AM_MEDIA_TYPE") << sizeof(AM_MEDIA_TYPE) << size_t(ptr == 8 ? 88 : 72);
    // Compared with AM_MEDIA_TYPE instead of a number because the two must share one layout. The
    // fields before the first pointer take 60 bytes. With 8-byte pointers, padding puts the
    // pointer at 64, the length at 72 and the format pointer at 80, for 88 in total; with 4-byte
    // pointers there is no padding and the total is 72.
    QTest::newRow("DMO_MEDIA_TYPE") << sizeof(DMO_MEDIA_TYPE) << sizeof(AM_MEDIA_TYPE);
    // With 8-byte pointers, 8+4 is padded to 16 so that the two 64-bit times are aligned, giving
    // 32. With 4-byte pointers, 4+4+16 = 24 needs no padding.
    QTest::newRow("DMO_OUTPUT_DATA_BUFFER") << sizeof(DMO_OUTPUT_DATA_BUFFER) << size_t(ptr == 8 ? 32 : 24);
    // A pointer, a 4-byte direction and 128 two-byte characters: 8+4+256 = 268, rounded up to 272
    // for pointer alignment, or 4+4+256 = 264 in a 32-bit build.
    QTest::newRow("PIN_INFO") << sizeof(PIN_INFO) << size_t(ptr == 8 ? 272 : 264);
    QTest::newRow("FILTER_INFO") << sizeof(FILTER_INFO) << size_t(256 + ptr);
}

void tst_Names::structureSizes()
{
    QFETCH(size_t, actual);
    QFETCH(size_t, expected);
    QCOMPARE(actual, expected);
}

// Complements the size table, which cannot notice two members of equal size being swapped. These
// checks share one function, so the first mismatch ends it and later ones show only after that is
// put right.
void tst_Names::offsets()
{
    // Format blocks are read at these offsets by code that copies them.
    QCOMPARE(offsetof(VIDEOINFOHEADER, AvgTimePerFrame), size_t(40));
    // 32 bytes of RECTs, 8 of rates and 8 of frame time come first, hence 48. In VIDEOINFOHEADER2
    // the six extra fields move the bitmap header to 48+24 = 72, so code must look at the format
    // type before choosing an offset.
    QCOMPARE(offsetof(VIDEOINFOHEADER, bmiHeader), size_t(48));
    QCOMPARE(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX), size_t(56));
    QCOMPARE(offsetof(VIDEOINFOHEADER2, bmiHeader), size_t(72));
    QCOMPARE(offsetof(WAVEFORMATEX, nSamplesPerSec), size_t(4));
    QCOMPARE(offsetof(WAVEFORMATEX, cbSize), size_t(16));
    // Follows the 18-byte base and the 2-byte union: 18+2 = 20. If the base were padded to 20, the
    // mask and the subformat would both move.
    QCOMPARE(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask), size_t(20));
    QCOMPARE(offsetof(WAVEFORMATEXTENSIBLE, SubFormat), size_t(24));
    QCOMPARE(offsetof(VMR9ProcAmpControlRange, MinValue), size_t(8));
    QCOMPARE(offsetof(MP_PARAMINFO, szUnitText), size_t(20));
    // Two GUIDs and three 4-byte fields, 16+16+12 = 44. No pointer comes before it, so the offset
    // is the same at either pointer width.
    QCOMPARE(offsetof(AM_MEDIA_TYPE, formattype), size_t(44));
    // This offset does depend on pointer width, 80 or 68, so the two structures are compared with
    // each other instead of with a fixed number.
    QCOMPARE(offsetof(DMO_MEDIA_TYPE, pbFormat), offsetof(AM_MEDIA_TYPE, pbFormat));
}

// qint64 holds signed, unsigned and enum values alike, so all of them fit one pair of columns
// without changing value.
void tst_Names::constants_data()
{
    QTest::addColumn<qint64>("actual");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("EC_COMPLETE") << qint64(EC_COMPLETE) << qint64(1);
    QTest::newRow("EC_VIDEO_SIZE_CHANGED") << qint64(EC_VIDEO_SIZE_CHANGED) << qint64(10);
    QTest::newRow("EC_BUFFERING_DATA") << qint64(EC_BUFFERING_DATA) << qint64(17);
    QTest::newRow("EC_LENGTH_CHANGED") << qint64(EC_LENGTH_CHANGED) << qint64(30);
    QTest::newRow("WM_APP") << qint64(WM_APP) << qint64(0x8000);
    QTest::newRow("State_Stopped") << qint64(State_Stopped) << qint64(0);
    QTest::newRow("State_Paused") << qint64(State_Paused) << qint64(1);
    QTest::newRow("State_Running") << qint64(State_Running) << qint64(2);
    QTest::newRow("MPT_INT") << qint64(MPT_INT) << qint64(0);
    QTest::newRow("MPT_FLOAT") << qint64(MPT_FLOAT) << qint64(1);
    QTest::newRow("MPT_BOOL") << qint64(MPT_BOOL) << qint64(2);
    QTest::newRow("MPT_ENUM") << qint64(MPT_ENUM) << qint64(3);
    QTest::newRow("MP_CAPS_CURVE_INVSQUARE") << qint64(MP_CAPS_CURVE_INVSQUARE) << qint64(8);
    QTest::newRow("ProcAmp brightness") << qint64(ProcAmpControl9_Brightness) << qint64(1);
    QTest::newRow("ProcAmp contrast") << qint64(ProcAmpControl9_Contrast) << qint64(2);
    QTest::newRow("ProcAmp hue") << qint64(ProcAmpControl9_Hue) << qint64(4);
    QTest::newRow("ProcAmp saturation") << qint64(ProcAmpControl9_Saturation) << qint64(8);
    QTest::newRow("VMR9Mode_Windowless") << qint64(VMR9Mode_Windowless) << qint64(2);
    QTest::newRow("REMFILTERF_LEAVECONNECTED") << qint64(REMFILTERF_LEAVECONNECTED) << qint64(1);
    QTest::newRow("AM_FILTER_MISC_FLAGS_IS_RENDERER") << qint64(AM_FILTER_MISC_FLAGS_IS_RENDERER) << qint64(1);
    // The next row also expects 1. That is no clash: one is a positioning flag and the other a
    // capability flag, and the two belong to separate sets.
    QTest::newRow("AM_SEEKING_AbsolutePositioning") << qint64(AM_SEEKING_AbsolutePositioning) << qint64(1);
    QTest::newRow("AM_SEEKING_CanSeekAbsolute") << qint64(AM_SEEKING_CanSeekAbsolute) << qint64(1);
    QTest::newRow("WAVE_FORMAT_PCM") << qint64(WAVE_FORMAT_PCM) << qint64(1);
    QTest::newRow("WAVE_FORMAT_IEEE_FLOAT") << qint64(WAVE_FORMAT_IEEE_FLOAT) << qint64(3);
    QTest::newRow("WAVE_FORMAT_EXTENSIBLE") << qint64(WAVE_FORMAT_EXTENSIBLE) << qint64(0xFFFE);
    QTest::newRow("VFW_S_STATE_INTERMEDIATE") << qint64(VFW_S_STATE_INTERMEDIATE) << qint64(0x00040237);
    // A failure HRESULT has its top bit set and is negative. Without the uint32_t step it would
    // widen to 0xFFFFFFFF80040209 and miss the expected 0x80040209. The success code in the row
    // above is positive and needs no such step.
    QTest::newRow("VFW_E_NOT_CONNECTED") << qint64(uint32_t(VFW_E_NOT_CONNECTED)) << qint64(0x80040209);
}

void tst_Names::constants()
{
    QFETCH(qint64, actual);
    QFETCH(qint64, expected);
    QCOMPARE(actual, expected);
}

// MAKEFOURCC puts the first character in the lowest byte, so 'v','i','d','s' becomes 0x73646976.
// Swapped bytes in a GUID table would show up here.
void tst_Names::fourccMediaTypes()
{
    // Subtypes built from a FOURCC or wave tag carry it in Data1.
    QCOMPARE(MEDIATYPE_Video.Data1, uint32_t(MAKEFOURCC('v', 'i', 'd', 's')));
    QCOMPARE(MEDIATYPE_Audio.Data1, uint32_t(MAKEFOURCC('a', 'u', 'd', 's')));
    QCOMPARE(MEDIASUBTYPE_YV12.Data1, uint32_t(MAKEFOURCC('Y', 'V', '1', '2')));
    QCOMPARE(MEDIASUBTYPE_YUY2.Data1, uint32_t(MAKEFOURCC('Y', 'U', 'Y', '2')));
    QCOMPARE(MEDIASUBTYPE_PCM.Data1, uint32_t(WAVE_FORMAT_PCM));
    QCOMPARE(MEDIASUBTYPE_IEEE_FLOAT.Data1, uint32_t(WAVE_FORMAT_IEEE_FLOAT));
    // Here all 16 bytes are compared. These are pairs of names for one identifier and must be
    // equal, which is why the KSDATAFORMAT names do not appear in the list of distinct identifiers
    // below.
    QVERIFY(IsEqualGUID(MEDIASUBTYPE_PCM, KSDATAFORMAT_SUBTYPE_PCM));
    QVERIFY(IsEqualGUID(MEDIASUBTYPE_IEEE_FLOAT, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
    QVERIFY(IsEqualGUID(MEDIATYPE_Audio, KSDATAFORMAT_TYPE_AUDIO));
}

// Puts interface, class, category, media type and time format identifiers into one pool, so a
// value copied from one kind to another is caught too.
void tst_Names::identifiersAreDistinct()
{
    struct Named {
        const char *name;
        const GUID *guid;
    };
// The argument supplies both the text for the failure message and the address, so the two cannot
// drift apart.
#define KXDS_G(g) Named{#g, &g}
    // Maintained by hand: an identifier is covered only once it is added here. Listing the same
    // one twice, or adding a deliberate alias, makes the test fail as a duplicate.
    const Named all[] = {
        KXDS_G(IID_IPin), KXDS_G(IID_IEnumPins), KXDS_G(IID_IEnumMediaTypes), KXDS_G(IID_IFilterGraph),
        KXDS_G(IID_IEnumFilters), KXDS_G(IID_IMediaFilter), KXDS_G(IID_IBaseFilter), KXDS_G(IID_IReferenceClock),
        KXDS_G(IID_IMediaSample), KXDS_G(IID_IMediaSample2), KXDS_G(IID_IMemAllocator), KXDS_G(IID_IMemInputPin),
        KXDS_G(IID_IAsyncReader), KXDS_G(IID_IMediaSeeking), KXDS_G(IID_IGraphBuilder), KXDS_G(IID_IFilterGraph2),
        KXDS_G(IID_IFileSourceFilter), KXDS_G(IID_IGraphConfig), KXDS_G(IID_IAMFilterMiscFlags),
        KXDS_G(IID_ICreateDevEnum), KXDS_G(IID_IMediaEventSink), KXDS_G(IID_IQualityControl),
        KXDS_G(IID_IAMOpenProgress), KXDS_G(IID_IMediaControl), KXDS_G(IID_IMediaEvent), KXDS_G(IID_IMediaEventEx),
        KXDS_G(IID_IMediaPosition), KXDS_G(IID_IBasicAudio), KXDS_G(IID_IAMNetworkStatus),
        KXDS_G(IID_IAMMediaContent), KXDS_G(IID_IVMRFilterConfig9), KXDS_G(IID_IVMRWindowlessControl9),
        KXDS_G(IID_IVMRMixerControl9), KXDS_G(IID_IMediaObject), KXDS_G(IID_IMediaBuffer), KXDS_G(IID_IEnumDMO),
        KXDS_G(IID_IMediaParamInfo), KXDS_G(IID_IMediaParams), KXDS_G(IID_IDMOWrapperFilter),
        KXDS_G(IID_IUnknown), KXDS_G(IID_IPersist), KXDS_G(IID_IDispatch), KXDS_G(IID_IMoniker),
        KXDS_G(CLSID_FilterGraph), KXDS_G(CLSID_FilterGraphNoThread), KXDS_G(CLSID_SystemClock),
        KXDS_G(CLSID_MemoryAllocator), KXDS_G(CLSID_InfTee), KXDS_G(CLSID_SystemDeviceEnum),
        KXDS_G(CLSID_NullRenderer), KXDS_G(CLSID_AsyncReader), KXDS_G(CLSID_URLReader), KXDS_G(CLSID_DSoundRender),
        KXDS_G(CLSID_VideoMixingRenderer9), KXDS_G(CLSID_DVDNavigator), KXDS_G(CLSID_DMOWrapperFilter),
        KXDS_G(CLSID_AudioRendererCategory), KXDS_G(DMOCATEGORY_AUDIO_EFFECT),
        KXDS_G(MEDIATYPE_Video), KXDS_G(MEDIATYPE_Audio), KXDS_G(MEDIATYPE_Stream), KXDS_G(MEDIATYPE_Text),
        KXDS_G(MEDIASUBTYPE_PCM), KXDS_G(MEDIASUBTYPE_IEEE_FLOAT), KXDS_G(MEDIASUBTYPE_WAVE),
        KXDS_G(MEDIASUBTYPE_Avi), KXDS_G(MEDIASUBTYPE_RGB32), KXDS_G(MEDIASUBTYPE_RGB24), KXDS_G(MEDIASUBTYPE_YV12),
        KXDS_G(MEDIASUBTYPE_YUY2), KXDS_G(MEDIASUBTYPE_MPEG1System), KXDS_G(MEDIASUBTYPE_QTMovie),
        KXDS_G(FORMAT_VideoInfo), KXDS_G(FORMAT_VideoInfo2), KXDS_G(FORMAT_WaveFormatEx), KXDS_G(FORMAT_None),
        KXDS_G(TIME_FORMAT_MEDIA_TIME), KXDS_G(TIME_FORMAT_FRAME), KXDS_G(TIME_FORMAT_SAMPLE),
        KXDS_G(TIME_FORMAT_BYTE),
    };
#undef KXDS_G
    // GUID has no ordering operator, so its raw bytes serve as the key. The string is built with
    // an explicit length, since zero bytes inside a GUID would otherwise cut it short.
    std::set<std::string> seen;
    for (const Named &n : all) {
        std::string bytes(reinterpret_cast<const char *>(n.guid), sizeof(GUID));
        // The set alone would accept a single all-zero identifier as unique, so that case is
        // tested separately.
        QVERIFY2(!IsEqualGUID(*n.guid, GUID_NULL), n.name);
        // insert reports false in second when the bytes are already present. The message names the
        // later entry of the pair; the earlier one has to be looked up in the list above. The
        // function returns at the first failure.
        QVERIFY2(seen.insert(bytes).second, n.name);
    }
}

// Runs the tests without creating an application object, which suffices because no slot needs an
// event loop or a window.
QTEST_APPLESS_MAIN(tst_Names)
#include "tst_names.moc"
