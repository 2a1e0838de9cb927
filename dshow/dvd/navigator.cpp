// The DVD navigator (CLSID_DVDNavigator): one output pin of
// MEDIATYPE_Stream / MPEG-2 program stream whose IAsyncReader reads the
// disc's titles as one continuous stream (DvdDisc), which the
// demultiplexer renders like a file. Titles and chapters are positions in
// that stream: the plug-in finds the titles through the title list, and
// IDvdControl2 moves the graph's position to a title or chapter.
//
// Threads: SetDVDDirectory on the thread that loads the source; reads on
// the demultiplexer's threads (DvdDisc serialises them); the rest on any
// thread. m_lock of the filter guards m_disc and m_path (the disc itself
// is immutable after open, so it is used outside the lock once set).
#include <windows.h>
#include <dshow.h>
#include <vfwmsgs.h>

#include <QtCore/QFileInfo>

#include "../com/classtable.h"
#include "../filters/base/asyncreaderpin.h"
#include "../win32/messages.h"
#include "navigator.h"

namespace kxds {

namespace {

// DirectShow counts in units of 100 ns, 10000000 to a second against 90000 ticks, hence the factor
// 1000/9: 90000 ticks give 10000000 units. The fraction is cut off.
LONGLONG toUnits(int64_t ticks) { return ticks * 1000 / 9; }
int64_t toTicks(LONGLONG units) { return units * 9 / 1000; }

const FilterDescription kNavigator = {
    u"DVD Navigator",
    CLSID_DVDNavigator,
    MERIT_DO_NOT_USE,
    false,
    {{u"Output", PINDIR_OUTPUT, {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM}}}},
};

// hresultFromDvdError() yields the first five of these codes; the last comes from
// SetDVDDirectory() when no path was named and no drive could be opened.
const MessageText kTexts[] = {
    {KXDS_E_DVD_NOT_DVD, u"The folder or file is not a DVD-Video disc."},
    {KXDS_E_DVD_DAMAGED, u"The DVD's navigation data is damaged and cannot be read."},
    {KXDS_E_DVD_NO_TITLES, u"The DVD has no title that can be played."},
    {KXDS_E_DVD_ENCRYPTED, u"The DVD is encrypted and no decryption library is installed."},
    {KXDS_E_DVD_READ_FAILED, u"The DVD could not be read."},
    {KXDS_E_DVD_NO_DISC, u"No DVD was found in a drive."},
};
KXDS_REGISTER_MESSAGES(kTexts);

class Navigator;

// Supplies the bytes of the filter's disc to the connected reader. It keeps no disc of its own but
// asks the filter on each call, so before a disc is set it reports a length of 0 and refuses to
// read.
class NavigatorPin final : public AsyncReaderPin
{
public:
    explicit NavigatorPin(Navigator *filter);

protected:
    HRESULT readAt(LONGLONG position, LONG length, BYTE *buffer, LONG *done) override;
    LONGLONG streamLength() override;

private:
    Navigator *navigator() const;
};

// Keeps one disc from the first successful SetDVDDirectory() on; a later call is refused, so a
// pointer taken from disc() stays the current one. The play calls do not touch the pin but seek
// the whole graph, and the location calls work back from the graph's position through
// DvdDisc::locate().
class Navigator final : public BaseFilter,
                        public IDvdControl2,
                        public IDvdInfo2,
                        public IAMMediaContent,
                        public IKxdsTitleList
{
public:
    Navigator()
        : BaseFilter(kNavigator)
    {
        m_pin = new NavigatorPin(this);
        addPin(m_pin);
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return BaseFilter::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return BaseFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return BaseFilter::Release(); }

    // Casts to the exact base: with several bases each interface has its own address within the
    // object, and a plain this would hand out the wrong method table.
    void *queryInterface(REFIID riid) override
    {
        if (riid == IID_IDvdControl2)
            return static_cast<IDvdControl2 *>(this);
        if (riid == IID_IDvdInfo2)
            return static_cast<IDvdInfo2 *>(this);
        if (riid == IID_IAMMediaContent)
            return static_cast<IAMMediaContent *>(this);
        // IDispatch is reached through IAMMediaContent, the one base here that derives from it, so
        // the cast is unambiguous.
        if (riid == IID_IDispatch)
            return static_cast<IDispatch *>(this);
        if (riid == IID_KxdsTitleList)
            return static_cast<IKxdsTitleList *>(this);
        return nullptr;
    }

    /* The opened disc, or null. */
    std::shared_ptr<DvdDisc> disc() const
    {
        // The copy keeps the disc alive for the caller after the lock is gone, so long reads do
        // not hold m_lock.
        std::lock_guard<std::mutex> lock(m_lock);
        return m_disc;
    }

    /* The disc; without a directory set, the drive's, if it holds one. */
    std::shared_ptr<DvdDisc> discOrDefault()
    {
        if (auto d = disc())
            return d;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_openTried)
                return nullptr;
            // Set before the attempt, so this search of the drives is not repeated if it fails; an
            // explicit SetDVDDirectory() still works later, as it does not look at the flag. The
            // lock ends with this block because SetDVDDirectory() takes m_lock itself.
            m_openTried = true;
        }
        SetDVDDirectory(reinterpret_cast<LPCWSTR>(u""));
        return disc();
    }

    // ---- IDvdControl2 ----
    STDMETHODIMP SetDVDDirectory(LPCWSTR path) override
    {
        if (!path)
            return E_POINTER;
        QString p = QString::fromUtf16(reinterpret_cast<const char16_t *>(path));
        {
            // An early refusal that spares opening a disc in vain. The opening itself runs without
            // the lock, as it reads the medium and may take long, so the state is checked again
            // before the disc is stored.
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_disc)
                return VFW_E_WRONG_STATE;
        }
        auto disc = std::make_shared<DvdDisc>();
        if (p.isEmpty()) {
            // No name: the first of the usual drives that holds a DVD.
            for (const char *device : {"/dev/dvd", "/dev/sr0"}) {
                // A DvdDisc is opened once, so each drive gets a fresh object. An error from one
                // drive leads on to the next, and p stays empty unless one opens.
                auto candidate = std::make_shared<DvdDisc>();
                if (candidate->open(QString::fromLatin1(device)) == DvdError::None) {
                    disc = std::move(candidate);
                    p = QString::fromLatin1(device);
                    break;
                }
            }
            if (p.isEmpty())
                return KXDS_E_DVD_NO_DISC;
        } else {
            const DvdError e = disc->open(p);
            if (e != DvdError::None) {
                qCInfo(lcDvd) << "cannot play" << p << int(e);
                return hresultFromDvdError(e);
            }
        }
        std::lock_guard<std::mutex> lock(m_lock);
        // Another thread may have set a disc while this one was opening; the first stays and this
        // one is dropped.
        if (m_disc)
            return VFW_E_WRONG_STATE;
        m_disc = std::move(disc);
        m_path = p;
        // getMediaType() offers its type only when there is a disc, so the pin's list of types
        // changes at this point.
        m_pin->bumpTypeVersion();
        return S_OK;
    }
    STDMETHODIMP PlayTitle(ULONG title, DWORD flags, IDvdCmd **cmd) override
    {
        return PlayChapterInTitle(title, 1, flags, cmd);
    }
    STDMETHODIMP PlayChapterInTitle(ULONG title, ULONG chapter, DWORD, IDvdCmd **cmd) override
    {
        // No command object is made: the call is a seek whose result is returned directly, so the
        // caller gets null here.
        if (cmd)
            *cmd = nullptr;
        const auto d = disc();
        if (!d)
            return VFW_E_NOT_CONNECTED;
        // Titles and chapters count from 1. 0 is refused before the subtraction below, which would
        // wrap in an unsigned number.
        if (title < 1 || title > d->titles().size())
            return E_INVALIDARG;
        const DvdTitle &t = d->titles()[title - 1];
        if (chapter < 1 || chapter > t.chapters.size())
            return E_INVALIDARG;
        Ref<IMediaSeeking> seeking = graphSeeking();
        if (!seeking)
            return VFW_E_NOT_IN_GRAPH;
        LONGLONG position = toUnits(t.chapters[chapter - 1]);
        // The stop position is left as it is: a chapter is a place to start from, not a range to
        // play.
        return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }

    // ---- IDvdInfo2 ----
    STDMETHODIMP GetCurrentDomain(DVD_DOMAIN *domain) override
    {
        if (!domain)
            return E_POINTER;
        *domain = disc() ? DVD_DOMAIN_Title : DVD_DOMAIN_Stop;
        return S_OK;
    }
    STDMETHODIMP GetCurrentLocation(DVD_PLAYBACK_LOCATION2 *location) override
    {
        if (!location)
            return E_POINTER;
        *location = {};
        const auto d = disc();
        if (!d)
            return VFW_E_NOT_CONNECTED;
        // Without a graph, or when it gives no position, this is 0, and the start of the first
        // title is reported.
        const int64_t now = currentTicks();
        const auto [title, chapter] = d->locate(now);
        // locate() gives {0, 0} for a time before the first title; the caller then gets title 1,
        // chapter 1.
        location->TitleNum = ULONG(std::max(title, 1));
        location->ChapterNum = ULONG(std::max(chapter, 1));
        const int64_t start = title >= 1 ? d->titles()[size_t(title - 1)].start : 0;
        location->TimeCode = timecode(std::max<int64_t>(0, now - start));
        location->TimeCodeFlags = DVD_TC_FLAG_25fps;
        return S_OK;
    }
    STDMETHODIMP GetTotalTitleTime(DVD_HMSF_TIMECODE *total, ULONG *flags) override
    {
        if (!total)
            return E_POINTER;
        const auto d = disc();
        if (!d)
            return VFW_E_NOT_CONNECTED;
        // open() fails with NoTitles on an empty list, so a disc stored here has at least one
        // title and index 0 is valid.
        const auto [title, chapter] = d->locate(currentTicks());
        (void)chapter;
        *total = timecode(d->titles()[size_t(std::max(title, 1) - 1)].duration);
        if (flags)
            *flags = DVD_TC_FLAG_25fps;
        return S_OK;
    }
    STDMETHODIMP GetDVDVolumeInfo(ULONG *volumes, ULONG *volume, DVD_DISC_SIDE *side, ULONG *titles) override
    {
        const auto d = disc();
        if (!d)
            return VFW_E_NOT_CONNECTED;
        // Each of the four pointers may be null. The disc is presented as volume 1 of 1, side A,
        // without asking it; the title count is the one value taken from the disc.
        if (volumes)
            *volumes = 1;
        if (volume)
            *volume = 1;
        if (side)
            *side = DVD_SIDE_A;
        if (titles)
            *titles = ULONG(d->titles().size());
        return S_OK;
    }
    STDMETHODIMP GetNumberOfChapters(ULONG title, ULONG *chapters) override
    {
        if (!chapters)
            return E_POINTER;
        *chapters = 0;
        const auto d = disc();
        if (!d)
            return VFW_E_NOT_CONNECTED;
        if (title < 1 || title > d->titles().size())
            return E_INVALIDARG;
        *chapters = ULONG(d->titles()[title - 1].chapters.size());
        return S_OK;
    }
    STDMETHODIMP GetDVDDirectory(LPWSTR path, ULONG size, ULONG *actualSize) override
    {
        QString p;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_disc)
                return VFW_E_NOT_CONNECTED;
            p = m_path;
        }
        // Sizes are in UTF-16 units and include the terminator: "/dev/dvd" needs 9. A call with a
        // null path and an actualSize asks for the size alone.
        const ULONG needed = ULONG(p.size()) + 1;
        if (actualSize)
            *actualSize = needed;
        if (!path)
            return actualSize ? S_OK : E_POINTER;
        if (size < needed)
            return E_INVALIDARG;
        std::copy_n(reinterpret_cast<const WCHAR *>(p.utf16()), p.size(), path);
        path[p.size()] = 0;
        return S_OK;
    }

    // ---- IKxdsTitleList ----
    QList<qint64> titles() const override
    {
        QList<qint64> result;
        const auto d = disc();
        if (!d)
            return result;
        // Converts to milliseconds and adds the end of the last title, so n titles give n + 1
        // entries. Starts of 0 and 900000 with an end at 1800000 become 0, 10000 and 20000.
        for (const DvdTitle &t : d->titles())
            result << t.start / 90;
        result << d->end() / 90;
        return result;
    }

    // ---- IDispatch (no type information: these are called directly) ----
    STDMETHODIMP GetTypeInfoCount(UINT *count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override
    {
        return E_NOTIMPL;
    }

    // ---- IAMMediaContent: the disc's volume identifier is its title ----
    STDMETHODIMP get_AuthorName(BSTR *v) override { return none(v); }
    STDMETHODIMP get_Title(BSTR *v) override
    {
        if (!v)
            return E_POINTER;
        *v = nullptr;
        const auto d = disc();
        if (!d || d->volumeId().isEmpty())
            return VFW_E_NOT_FOUND;
        *v = SysAllocString(reinterpret_cast<const OLECHAR *>(d->volumeId().utf16()));
        return *v ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP get_Rating(BSTR *v) override { return none(v); }
    STDMETHODIMP get_Description(BSTR *v) override { return none(v); }
    STDMETHODIMP get_Copyright(BSTR *v) override { return none(v); }
    STDMETHODIMP get_BaseURL(BSTR *v) override { return none(v); }
    STDMETHODIMP get_LogoURL(BSTR *v) override { return none(v); }
    STDMETHODIMP get_LogoIconURL(BSTR *v) override { return none(v); }
    STDMETHODIMP get_WatermarkURL(BSTR *v) override { return none(v); }
    STDMETHODIMP get_MoreInfoURL(BSTR *v) override { return none(v); }
    STDMETHODIMP get_MoreInfoBannerImage(BSTR *v) override { return none(v); }
    STDMETHODIMP get_MoreInfoBannerURL(BSTR *v) override { return none(v); }
    STDMETHODIMP get_MoreInfoText(BSTR *v) override { return none(v); }

    // ---- pin hooks ----
    HRESULT getMediaType(BasePin *, int index, AM_MEDIA_TYPE *mt) override
    {
        // With no directory set, asking for a type is enough to start the search of the drives.
        // Without a disc the pin has no type to offer.
        if (index > 0 || !discOrDefault())
            return VFW_S_NO_MORE_ITEMS;
        MediaType type(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM);
        return copyMediaType(mt, type.ptr());
    }
    HRESULT checkMediaType(BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        if (!discOrDefault())
            return VFW_E_NOT_CONNECTED;
        // A subtype of GUID_NULL leaves the choice open and is accepted; the format block is not
        // looked at.
        return mt->majortype == MEDIATYPE_Stream
                && (mt->subtype == GUID_NULL || mt->subtype == MEDIASUBTYPE_MPEG2_PROGRAM)
            ? S_OK
            : S_FALSE;
    }

private:
    // Answers for the properties that have no value here. The null lets a caller free the result
    // without a check.
    static HRESULT none(BSTR *v)
    {
        if (!v)
            return E_POINTER;
        *v = nullptr;
        return VFW_E_NOT_FOUND;
    }
    static DVD_HMSF_TIMECODE timecode(int64_t ticks)
    {
        DVD_HMSF_TIMECODE tc;
        const int64_t seconds = ticks / 90000;
        tc.bHours = BYTE(seconds / 3600);
        tc.bMinutes = BYTE(seconds / 60 % 60);
        tc.bSeconds = BYTE(seconds % 60);
        // 90000 / 25 = 3600 ticks make a frame. 335257200 ticks are 3725 seconds and 7200 ticks
        // over: 1 hour, 2 minutes, 5 seconds, frame 2.
        tc.bFrames = BYTE(ticks % 90000 / 3600);
        return tc;
    }
    /* The graph's seeking, taken without holding m_lock while it is used:
     * the graph calls back into its filters. */
    Ref<IMediaSeeking> graphSeeking() const
    {
        Ref<IFilterGraph> graph;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            graph = Ref<IFilterGraph>(m_graph);
        }
        return graph.query<IMediaSeeking>(IID_IMediaSeeking);
    }
    int64_t currentTicks() const
    {
        Ref<IMediaSeeking> seeking = graphSeeking();
        LONGLONG position = 0;
        if (!seeking || FAILED(seeking->GetCurrentPosition(&position)))
            return 0;
        return toTicks(position);
    }

    NavigatorPin *m_pin; // owned by the filter
    // guarded by m_lock:
    std::shared_ptr<DvdDisc> m_disc;
    QString m_path;
    bool m_openTried = false;
};

NavigatorPin::NavigatorPin(Navigator *filter)
    : AsyncReaderPin(filter, u"Output")
{
}

Navigator *NavigatorPin::navigator() const
{
    return static_cast<Navigator *>(m_filter);
}

HRESULT NavigatorPin::readAt(LONGLONG position, LONG length, BYTE *buffer, LONG *done)
{
    const auto disc = navigator()->disc();
    if (!disc)
        return VFW_E_NOT_CONNECTED;
    // At the end of the stream fewer bytes than length come back, still with S_OK; the count in
    // done tells. On failure done is left as it was.
    const int64_t n = disc->read(position, buffer, length);
    if (n < 0)
        return KXDS_E_DVD_READ_FAILED;
    *done = LONG(n);
    return S_OK;
}

LONGLONG NavigatorPin::streamLength()
{
    const auto disc = navigator()->disc();
    return disc ? disc->size() : 0;
}

HRESULT createNavigator(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    auto *f = new Navigator;
    // The new object starts with a reference held here, and QueryInterface() adds the caller's.
    // Release() drops ours, which destroys the filter when the interface was not found.
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

} // namespace

HRESULT hresultFromDvdError(DvdError error)
{
    // Each error keeps a code of its own, so that the user can be told what is wrong; a value
    // outside the enumeration leaves the switch and becomes E_FAIL.
    switch (error) {
    case DvdError::None:
        return S_OK;
    case DvdError::Missing:
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case DvdError::AccessDenied:
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case DvdError::NotDvd:
        return KXDS_E_DVD_NOT_DVD;
    case DvdError::Damaged:
        return KXDS_E_DVD_DAMAGED;
    case DvdError::NoTitles:
        return KXDS_E_DVD_NO_TITLES;
    case DvdError::Encrypted:
        return KXDS_E_DVD_ENCRYPTED;
    case DvdError::ReadFailed:
        return KXDS_E_DVD_READ_FAILED;
    }
    return E_FAIL;
}

} // namespace kxds

KXDS_REGISTER_CLASS(CLSID_DVDNavigator, "DVD Navigator", kxds::createNavigator);
