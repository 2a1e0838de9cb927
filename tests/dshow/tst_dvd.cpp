// The DVD navigator (dshow/dvd) on discs the test authors (dvdfixture.h):
// it opens a disc folder and reports its titles, chapters and volume; its
// output pin reads one program stream whose clock runs on across the
// titles; rendered in a graph it plays through the demultiplexer, and
// PlayTitle/PlayChapterInTitle move the graph's position; what is no DVD
// fails SetDVDDirectory with a code that has a text.
#include <windows.h>
#include <dshow.h>
#include <qnetwork.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <oleauto.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "dvd/navigator.h"
#include "dvdfixture.h"
#include "filters/base/comref.h"
#include "filters/mediatype.h"

using kxds::Ref;

namespace {

// FormatMessageW returns the number of characters written and 0 for a code it has no text for, so
// an unknown code becomes an empty string. System messages end in a line break, which trimmed()
// removes; badInput() relies on that when it looks for a full stop as the last character.
QString messageOf(HRESULT hr)
{
    WCHAR buffer[512] = {};
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(hr), 0, buffer,
                             512, nullptr);
    return QString::fromUtf16(buffer, n).trimmed();
}

// The HRESULT is dropped, so a failed creation shows only as an empty reference; opensDisc()
// checks for that before it goes on.
Ref<IBaseFilter> makeNavigator()
{
    Ref<IBaseFilter> f;
    CoCreateInstance(CLSID_DVDNavigator, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void **>(f.out()));
    return f;
}

HRESULT setDirectory(IBaseFilter *f, const QString &path)
{
    auto control = Ref<IBaseFilter>(f).query<IDvdControl2>(IID_IDvdControl2);
    if (!control)
        return E_NOINTERFACE;
    // Named so that it lives through the call below: c_str() points into this string.
    const std::u16string p = path.toStdU16String();
    return control->SetDVDDirectory(p.c_str());
}

// Takes the first pin the filter enumerates, without looking at its direction. Next() hands over a
// pin that already carries a reference for the caller, so it is adopted rather than referenced
// again. With no pin the result is empty.
Ref<IPin> outputPin(IBaseFilter *f)
{
    Ref<IEnumPins> pins;
    f->EnumPins(pins.out());
    IPin *pin = nullptr;
    if (pins && pins->Next(1, &pin, nullptr) == S_OK)
        return Ref<IPin>::adopt(pin);
    return Ref<IPin>();
}

// The video decoding times of a program stream (90 kHz).
struct Clock {
    // In stream order, one entry for each video packet that carries a time: the decoding time
    // where the packet has one, else the presentation time.
    std::vector<int64_t> video;
};

// Joins a 33-bit MPEG timestamp from five bytes, which hold 3, 8, 7, 8 and 7 of its bits; the low
// bit of bytes 0, 2 and 4 is a marker and is shifted out. The bytes 21 00 05 BF 21 (hex) give 2 <<
// 15 | 191 << 7 | 16 = 90000, one second.
int64_t timestamp(const uint8_t *p)
{
    return (int64_t(p[0] >> 1) & 7) << 30 | int64_t(p[1]) << 22 | int64_t(p[2] >> 1) << 15 | int64_t(p[3]) << 7
        | int64_t(p[4] >> 1);
}

// Walks the stream pack by pack, a DVD pack being one 2048-byte sector, and within each pack from
// packet to packet. An incomplete pack at the end is left out.
Clock clockOf(const QByteArray &stream)
{
    Clock c;
    const auto *d = reinterpret_cast<const uint8_t *>(stream.constData());
    for (int pack = 0; pack + 2048 <= stream.size(); pack += 2048) {
        // The pack header has 14 bytes, and the low three bits of the last one count the stuffing
        // bytes that follow it.
        int pos = pack + 14 + (d[pack + 13] & 7);
        // Stops at the first thing that is no start code. The 14-byte margin keeps the length and
        // flag bytes read below inside the pack.
        while (pos + 14 <= pack + 2048 && d[pos] == 0 && d[pos + 1] == 0 && d[pos + 2] == 1) {
            const uint8_t id = d[pos + 3];
            // Stream id 0xe0 is the first video stream. Flag 0x80 says a presentation time follows
            // at byte 9, flag 0x40 that a decoding time comes after it at byte 14. Packets without
            // a time are passed over.
            if (id == 0xe0 && (d[pos + 7] & 0x80))
                c.video.push_back(timestamp(d + pos + ((d[pos + 7] & 0x40) ? 14 : 9)));
            // The length field counts the bytes after itself, hence the 6 for start code and
            // length. A length of 2028 behind a plain 14-byte pack header gives 14 + 6 + 2028 =
            // 2048, the end of the pack, and the loop ends.
            pos += 6 + (d[pos + 4] << 8 | d[pos + 5]);
        }
    }
    return c;
}

} // namespace

// Qt Test runs initTestCase() first, then the slots in the order of their declaration. The tests
// share the disc it makes and each creates its own navigator, because a navigator accepts a disc
// only once.
class tst_Dvd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void opensDisc();
    void streamClockRunsOn();
    void playsInGraphAndNavigates();
    void badInput_data();
    void badInput();

private:
    // Holds the disc and the bad inputs made from it; the folder is deleted with the test object.
    QTemporaryDir m_dir;
    QString m_disc;
};

// A failure here makes Qt Test skip the other tests, so they may take m_disc as a complete disc.
void tst_Dvd::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString why;
    m_disc = DvdFixture::makeDisc(m_dir.path(), &why);
    QVERIFY2(!m_disc.isEmpty(), qPrintable(why));
}

// Titles, chapters, the volume (a folder copy has none: its name), the
// stream type and its length.
void tst_Dvd::opensDisc()
{
    Ref<IBaseFilter> f = makeNavigator();
    QVERIFY(f);
    // Before a disc is set, nothing to tell.
    auto info = f.query<IDvdInfo2>(IID_IDvdInfo2);
    QVERIFY(info);
    ULONG titles = 0;
    QCOMPARE(info->GetDVDVolumeInfo(nullptr, nullptr, nullptr, &titles), VFW_E_NOT_CONNECTED);

    // Here the VIDEO_TS folder itself is named, in the other tests the folder above it; both must
    // open.
    QCOMPARE(setDirectory(f.get(), m_disc + QLatin1String("/VIDEO_TS")), S_OK);
    // Once only.
    QCOMPARE(setDirectory(f.get(), m_disc), VFW_E_WRONG_STATE);
    QCOMPARE(info->GetDVDVolumeInfo(nullptr, nullptr, nullptr, &titles), S_OK);
    QCOMPARE(titles, 2u);
    ULONG chapters = 0;
    QCOMPARE(info->GetNumberOfChapters(1, &chapters), S_OK);
    QCOMPARE(chapters, 2u);
    // Titles count from 1, so 3 is the first number past the two titles.
    QCOMPARE(info->GetNumberOfChapters(3, &chapters), E_INVALIDARG);

    auto content = f.query<IAMMediaContent>(IID_IAMMediaContent);
    QVERIFY(content);
    BSTR title = nullptr;
    QCOMPARE(content->get_Title(&title), S_OK);
    QCOMPARE(QString::fromUtf16(title), QStringLiteral("disc"));
    // The caller owns the BSTR a getter returns, as it owns the media type freed further down.
    SysFreeString(title);

    Ref<IPin> pin = outputPin(f.get());
    QVERIFY(pin);
    Ref<IEnumMediaTypes> types;
    QCOMPARE(pin->EnumMediaTypes(types.out()), S_OK);
    AM_MEDIA_TYPE *mt = nullptr;
    QCOMPARE(types->Next(1, &mt, nullptr), S_OK);
    QVERIFY(mt->majortype == MEDIATYPE_Stream);
    QVERIFY(mt->subtype == MEDIASUBTYPE_MPEG2_PROGRAM);
    kxds::deleteMediaType(mt);

    auto reader = Ref<IPin>(pin).query<IAsyncReader>(IID_IAsyncReader);
    QVERIFY(reader);
    LONGLONG total = 0, available = 0;
    QCOMPARE(reader->Length(&total, &available), S_OK);
    // The stream must be exactly as long as this one VOB, with nothing added or left out.
    QCOMPARE(total, QFileInfo(m_disc + QLatin1String("/VIDEO_TS/VTS_01_1.VOB")).size());
    QByteArray head(4096, '\0');
    QCOMPARE(reader->SyncRead(0, 4096, reinterpret_cast<BYTE *>(head.data())), S_OK);
    // The length is given because the literal begins with zero bytes and would otherwise count as
    // empty. 00 00 01 BA is the start code of a pack header.
    QVERIFY(head.startsWith(QByteArray("\x00\x00\x01\xba", 4)));
    // A read across the end delivers what there is.
    QCOMPARE(reader->SyncRead(total - 100, 4096, reinterpret_cast<BYTE *>(head.data())), S_FALSE);
}

// The second title's timestamps follow the first's end instead of starting
// again: video time never goes back, and the stream spans both titles.
void tst_Dvd::streamClockRunsOn()
{
    Ref<IBaseFilter> f = makeNavigator();
    QCOMPARE(setDirectory(f.get(), m_disc), S_OK);
    auto reader = outputPin(f.get()).query<IAsyncReader>(IID_IAsyncReader);
    QVERIFY(reader);
    LONGLONG total = 0, available = 0;
    QCOMPARE(reader->Length(&total, &available), S_OK);
    QByteArray stream(int(total), '\0');
    // Odd-sized reads, as the demultiplexer makes them.
    for (LONGLONG at = 0; at < total; at += 10000) {
        // The last read is cut to what is left, since a read across the end returns S_FALSE and
        // would fail the comparison. 10000 is no multiple of 2048, so most reads begin and end
        // inside a sector.
        const LONG n = LONG(std::min<LONGLONG>(10000, total - at));
        QCOMPARE(reader->SyncRead(at, n, reinterpret_cast<BYTE *>(stream.data() + at)), S_OK);
    }
    const Clock c = clockOf(stream);
    // Without enough entries the loop below would pass without having compared anything.
    QVERIFY(c.video.size() > 100);
    // Decoding times (a B picture's presentation time is its decoding
    // time) only go forward, also where the second title begins.
    for (size_t i = 1; i < c.video.size(); ++i)
        QVERIFY2(c.video[i] > c.video[i - 1], qPrintable(QStringLiteral("video at %1 after %2, packet %3")
                                                              .arg(c.video[i])
                                                              .arg(c.video[i - 1])
                                                              .arg(i)));
    QVERIFY(!c.video.empty());
    const auto [lo, hi] = std::minmax_element(c.video.begin(), c.video.end());
    // 90 ticks are one millisecond. The span runs from the first to the last decoding time and so
    // lacks the length of the last picture, which the 200 ms of tolerance cover.
    const double span = double(*hi - *lo) / 90.0;
    const double expected = DvdFixture::kTitle1Ms + DvdFixture::kTitle2Ms;
    QVERIFY2(std::abs(span - expected) <= 200, qPrintable(QString::number(span)));
}

// Rendered, the stream goes to the demultiplexer and plays for both
// titles; PlayTitle and PlayChapterInTitle move the graph, and the
// location follows.
void tst_Dvd::playsInGraphAndNavigates()
{
    Ref<IGraphBuilder> graph;
    QCOMPARE(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void **>(graph.out())),
             S_OK);
    Ref<IBaseFilter> f = makeNavigator();
    QCOMPARE(graph->AddFilter(f.get(), u"DVD Navigator"), S_OK);
    QCOMPARE(setDirectory(f.get(), m_disc), S_OK);
    QCOMPARE(graph->Render(outputPin(f.get()).get()), S_OK);
    auto seeking = graph.query<IMediaSeeking>(IID_IMediaSeeking);
    LONGLONG duration = 0;
    QCOMPARE(seeking->GetDuration(&duration), S_OK);
    // DirectShow counts in units of 100 ns, so 10000 of them are one millisecond.
    QVERIFY2(std::abs(duration / 10000 - (DvdFixture::kTitle1Ms + DvdFixture::kTitle2Ms)) <= 200,
             qPrintable(QString::number(duration / 10000)));

    auto control = f.query<IDvdControl2>(IID_IDvdControl2);
    auto info = f.query<IDvdInfo2>(IID_IDvdInfo2);
    auto media = graph.query<IMediaControl>(IID_IMediaControl);
    QVERIFY(media);
    media->Pause();
    OAFilterState state;
    // Pausing may finish later than Pause() returns; this waits up to 10 seconds for it, so that
    // the jumps below start from a settled graph.
    QCOMPARE(media->GetState(10000, &state), S_OK);

    struct Case {
        ULONG title, chapter;
        // The expected position on the joined clock of the stream, where title 2 starts at the
        // length of title 1.
        int ms;
    };
    // The jumps go forward into title 2 and then back into title 1. The last one ends at 0, so the
    // Run() below plays through both titles.
    for (const Case &k : {Case{2, 1, DvdFixture::kTitle1Ms},
                          Case{2, 2, DvdFixture::kTitle1Ms + DvdFixture::kChapter2OfTitle2Ms},
                          Case{1, 2, DvdFixture::kChapter2OfTitle1Ms}, Case{1, 1, 0}}) {
        const HRESULT hr = k.chapter == 1 ? control->PlayTitle(k.title, DVD_CMD_FLAG_Flush, nullptr)
                                          : control->PlayChapterInTitle(k.title, k.chapter, DVD_CMD_FLAG_Flush, nullptr);
        QCOMPARE(hr, S_OK);
        LONGLONG position = 0;
        QCOMPARE(seeking->GetCurrentPosition(&position), S_OK);
        QVERIFY2(std::abs(position / 10000 - k.ms) <= 100, qPrintable(QString::number(position / 10000)));
        DVD_PLAYBACK_LOCATION2 location = {};
        QCOMPARE(info->GetCurrentLocation(&location), S_OK);
        QCOMPARE(location.TitleNum, k.title);
        QCOMPARE(location.ChapterNum, k.chapter);
    }
    QCOMPARE(control->PlayTitle(3, DVD_CMD_FLAG_None, nullptr), E_INVALIDARG);
    QCOMPARE(control->PlayChapterInTitle(1, 3, DVD_CMD_FLAG_None, nullptr), E_INVALIDARG);

    // Plays to the end of the second title.
    media->Run();
    auto events = graph.query<IMediaEvent>(IID_IMediaEvent);
    LONG code = 0;
    // S_OK means that playback ended by itself within 30 seconds; the event code then tells a
    // normal end from an abort by an error.
    QCOMPARE(events->WaitForCompletion(30000, &code), S_OK);
    QCOMPARE(code, LONG(EC_COMPLETE));
    media->Stop();
}

void tst_Dvd::badInput_data()
{
    // A key that badInput() turns into a path; a key it does not name is taken for the scrambled
    // disc.
    QTest::addColumn<QString>("what");
    QTest::addColumn<HRESULT>("expected");
    QTest::newRow("missing") << QStringLiteral("missing") << HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    QTest::newRow("no name, no drive") << QStringLiteral("drive") << kxds::KXDS_E_DVD_NO_DISC;
    QTest::newRow("folder without VIDEO_TS") << QStringLiteral("empty") << kxds::KXDS_E_DVD_NOT_DVD;
    QTest::newRow("file that is no image") << QStringLiteral("file") << kxds::KXDS_E_DVD_NOT_DVD;
    QTest::newRow("damaged video manager") << QStringLiteral("damaged") << kxds::KXDS_E_DVD_DAMAGED;
    QTest::newRow("title set without its IFO") << QStringLiteral("noset") << kxds::KXDS_E_DVD_DAMAGED;
    QTest::newRow("scrambled") << QStringLiteral("scrambled") << kxds::KXDS_E_DVD_ENCRYPTED;
}

// Each failure has its code and a sentence for the user; the navigator
// stays empty and can be given another directory.
void tst_Dvd::badInput()
{
    QFETCH(QString, what);
    QFETCH(HRESULT, expected);
    QString path;
    // False only for the row that passes an empty path on purpose. In the other rows an empty path
    // means that the fixture could not be made.
    bool named = true;
    if (what == QLatin1String("missing")) {
        path = m_dir.path() + QLatin1String("/none");
    } else if (what == QLatin1String("drive")) {
        if (QFileInfo::exists(QStringLiteral("/dev/dvd")) || QFileInfo::exists(QStringLiteral("/dev/sr0")))
            QSKIP("this machine has an optical drive");
        named = false;
    } else if (what == QLatin1String("empty")) {
        path = m_dir.path() + QLatin1String("/empty");
        QDir().mkpath(path);
        // A name that only begins like the video manager's must not make the folder a DVD.
        QFile f(path + QLatin1String("/VIDEO_TS.IFO.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (what == QLatin1String("file")) {
        path = m_dir.path() + QLatin1String("/noise.iso");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file object goes out of scope with this branch, which flushes and closes the file
        // before the navigator opens it.
        f.write(QByteArray(1 << 20, '\x5a'));
    } else if (what == QLatin1String("damaged")) {
        path = DvdFixture::makeDamaged(m_dir.path(), m_disc);
    } else if (what == QLatin1String("noset")) {
        path = m_dir.path() + QLatin1String("/noset");
        // Works on a copy, because m_disc is still needed whole at the end of this and the
        // following rows.
        QVERIFY(DvdFixture::copyTree(m_disc, path));
        QVERIFY(QFile::remove(path + QLatin1String("/VIDEO_TS/VTS_01_0.IFO")));
        // The BUP is the backup of the IFO; both go, so that no copy of the title set's
        // information is left.
        QVERIFY(QFile::remove(path + QLatin1String("/VIDEO_TS/VTS_01_0.BUP")));
    } else {
        path = DvdFixture::makeScrambled(m_dir.path(), m_disc);
    }
    QVERIFY(!named || !path.isEmpty());
    Ref<IBaseFilter> f = makeNavigator();
    QCOMPARE(setDirectory(f.get(), path), expected);
    const QString text = messageOf(expected);
    QVERIFY2(!text.isEmpty() && text.endsWith(QLatin1Char('.')), qPrintable(text));
    // Nothing was opened: no titles; a good disc still opens.
    auto info = f.query<IDvdInfo2>(IID_IDvdInfo2);
    ULONG titles = 0;
    QCOMPARE(info->GetDVDVolumeInfo(nullptr, nullptr, nullptr, &titles), VFW_E_NOT_CONNECTED);
    // The one-disc limit that opensDisc() checks counts a disc that opened, not a failed attempt.
    QCOMPARE(setDirectory(f.get(), m_disc), S_OK);
}

QTEST_GUILESS_MAIN(tst_Dvd)
#include "tst_dvd.moc"
