// QAudioCDReader and QAudioCDPlayer on the runtime's CD drive, pointed at
// disc images the test writes (KELVOX_CDROM0_IMAGE): the WAV header, the
// sector arithmetic of reads, the raw-read chunks, Length, the titles, and
// a drive without a disc or with a failing read.
//
// DeviceIoControl is wrapped in this program to count the raw reads the
// reader issues (and to make one fail); every call still goes to the
// runtime's drive.

#include "toolkittest.h"

#include "qaudiocdplayer.h"
#include "qaudiocdreader.h"

#include <ntddcdrm.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <dlfcn.h>

using namespace ToolkitTest;

namespace
{

// One raw-read request as the wrapper saw it. The two numbers are copied out, because the request
// structure belongs to the caller and need not outlive the call.
struct RawRead
{
    // In bytes, but counted at 2048 per sector although a raw sector delivers 2352: a read from
    // sector 600 is expected at 600 * 2048 = 1228800.
    qint64 diskOffset;
    ULONG sectors;
};

// Shared by the DeviceIoControl wrapper and the tests. init() clears the list and the flag before
// each test and each data row, so counts start from zero.
QList<RawRead> s_rawReads;
bool s_failRawReads = false;

// The byte at `offset` of logical sector `sector` in the test images.
char imageByte(qint64 sector, qint64 offset)
{
    // The shifted term stops the pattern repeating every 256 bytes: offset 256 gives 1792 + 1,
    // which is 1 after masking, while offset 0 gives 0. Neighbouring sectors differ by 131, so a
    // read that is off by one sector or a few bytes does not match.
    return char((sector * 131 + offset * 7 + (offset >> 8)) & 0xff);
}

// Audio bytes [d, d + n) of a disc whose audio starts at `startSector`.
QByteArray expectedAudio(qint64 startSector, qint64 d, qint64 n)
{
    QByteArray result(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i) {
        const qint64 at = d + i;
        // For d = 2350 and startSector 0, the first two bytes come from offsets 2350 and 2351 of
        // sector 0, the third from offset 0 of sector 1.
        result[i] = imageByte(startSector + at / 2352, at % 2352);
    }
    return result;
}

} // namespace

// The program's own definition comes before the runtime library's in symbol lookup, so the
// reader's calls land here. C linkage keeps the name unmangled; with a C++ name nothing would be
// intercepted.
extern "C" BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped)
{
    using Fn = BOOL (*)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    // RTLD_NEXT finds the definition after this one; a plain lookup could return this function and
    // recurse. initTestCase() has already checked that the lookup succeeds.
    static const Fn runtime = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "DeviceIoControl"));
    // The size is checked before the buffer is read as RAW_READ_INFO. Any other control code is
    // forwarded without being recorded.
    if (code == IOCTL_CDROM_RAW_READ && in && inSize >= sizeof(RAW_READ_INFO)) {
        const auto *request = static_cast<const RAW_READ_INFO *>(in);
        s_rawReads.append({request->DiskOffset.QuadPart, request->SectorCount});
        // The request is recorded first, so a failed attempt counts as well. It is answered here,
        // leaving the output buffer and the returned size untouched.
        if (s_failRawReads)
            return FALSE;
    }
    return runtime(device, code, in, inSize, out, outSize, returned, overlapped);
}

class tst_QAudioCDReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void header();
    void reads_data();
    void reads();
    void length();
    void titlesOfTheExampleDisc();
    void discWhoseAudioStartsLater();
    void noDisc();
    void failingRawRead();
    void playerAnswersTitles();

private:
    // Writes an image of `sectors` sectors (patterned, or sparse zeros) with
    // the given track starts, and points drive 0 at it.
    void useDisc(const QList<int> &trackStarts, int sectors, bool patterned = true);

    QTemporaryDir m_dir;
    // Number of the latest image. It gives every disc its own file names, so a new disc does not
    // overwrite the default one.
    int m_discs = 0;
    // Value of the environment variable for the default disc, not its contents; empty until the
    // first init().
    QByteArray m_defaultDisc;
};

void tst_QAudioCDReader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Skipping here skips the whole test class. Without the runtime's function the wrapper would
    // call a null pointer.
    if (!dlsym(RTLD_NEXT, "DeviceIoControl"))
        QSKIP("the runtime's DeviceIoControl is not available");
}

void tst_QAudioCDReader::init()
{
    s_rawReads.clear();
    s_failRawReads = false;
    // Most tests read the default disc: two tracks, at sectors 0 and 600,
    // 1000 sectors in all. It is written once.
    if (m_defaultDisc.isEmpty()) {
        useDisc({0, 600}, 1000);
        // useDisc() reports the new disc only through the environment, so the path is picked up
        // from there for later tests.
        m_defaultDisc = qgetenv("KELVOX_CDROM0_IMAGE");
    }
    // Set again each time, because the variable belongs to the process and an earlier test may
    // have left it on its own disc or on a missing one.
    qputenv("KELVOX_CDROM0_IMAGE", m_defaultDisc);
}

void tst_QAudioCDReader::useDisc(const QList<int> &trackStarts, int sectors, bool patterned)
{
    // The increment comes first, so the FILE line below can use the same m_discs to name the
    // matching .bin.
    const QString base = m_dir.filePath(QStringLiteral("disc%1").arg(++m_discs));
    QFile bin(base + QStringLiteral(".bin"));
    QVERIFY(bin.open(QIODevice::WriteOnly));
    if (patterned) {
        QByteArray sector(2352, Qt::Uninitialized);
        for (int s = 0; s < sectors; ++s) {
            for (int o = 0; o < 2352; ++o)
                sector[o] = imageByte(s, o);
            bin.write(sector);
        }
    } else {
        // Keeps large discs cheap: the 44850 sectors of the example disc would be about 105 MB of
        // written data.
        QVERIFY(bin.resize(qint64(sectors) * 2352)); // sparse
    }
    bin.close();

    QFile toc(base + QStringLiteral(".toc"));
    QVERIFY(toc.open(QIODevice::WriteOnly | QIODevice::Text));
    toc.write("# written by tst_qaudiocdreader\n");
    toc.write(QStringLiteral("FILE disc%1.bin\n").arg(m_discs).toUtf8());
    for (int i = 0; i < trackStarts.size(); ++i)
        toc.write(QStringLiteral("TRACK %1 AUDIO %2\n").arg(i + 1).arg(trackStarts[i]).toUtf8());
    // The lead-out is the sector count, so the last track ends exactly where the image does.
    toc.write(QStringLiteral("LEADOUT %1\n").arg(sectors).toUtf8());
    toc.close();
    qputenv("KELVOX_CDROM0_IMAGE", QFile::encodeName(toc.fileName()));
}

void tst_QAudioCDReader::header()
{
    QAudioCDPlayer *player = new QAudioCDPlayer;
    // The reader is a pin owned by the player. It gets no release of its own; the player's final
    // Release() deletes it.
    auto *reader = static_cast<QAudioCDReader *>(player->pins().first());
    BYTE header[44];
    LONG actual = 0;
    QCOMPARE(reader->read(0, 44, header, &actual), S_OK);
    QCOMPARE(actual, 44);
    const char *h = reinterpret_cast<const char *>(header);
    QCOMPARE(QByteArray(h, 4), QByteArray("RIFF"));
    // A RIFF size leaves out the first 8 bytes of the file, so the 44-byte header adds only 36 to
    // the 2352000 audio bytes.
    QCOMPARE(qFromLittleEndian<quint32>(header + 4), quint32(1000 * 2352 + 36));
    QCOMPARE(QByteArray(h + 8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(qFromLittleEndian<quint32>(header + 16), 16u);
    QCOMPARE(qFromLittleEndian<quint16>(header + 20), quint16(1));
    QCOMPARE(qFromLittleEndian<quint16>(header + 22), quint16(2));
    QCOMPARE(qFromLittleEndian<quint32>(header + 24), 44100u);
    // 44100 frames per second times 4 bytes, a frame being two channels of 16 bits.
    QCOMPARE(qFromLittleEndian<quint32>(header + 28), 176400u);
    QCOMPARE(qFromLittleEndian<quint16>(header + 32), quint16(4));
    QCOMPARE(qFromLittleEndian<quint16>(header + 34), quint16(16));
    QCOMPARE(QByteArray(h + 36, 4), QByteArray("data"));
    QCOMPARE(qFromLittleEndian<quint32>(header + 40), quint32(1000 * 2352));
    // The header is built without touching the audio sectors, so reading it alone costs no raw
    // read.
    QVERIFY(s_rawReads.isEmpty());

    // The offered type: a WAVE byte stream.
    const QVector<AM_MEDIA_TYPE> types = reader->mediaTypes();
    QCOMPARE(types.size(), 1);
    QVERIFY(types[0].majortype == MEDIATYPE_Stream && types[0].subtype == MEDIASUBTYPE_WAVE);
    QVERIFY(types[0].formattype == GUID_NULL && types[0].cbFormat == 0);
    QCOMPARE(types[0].lSampleSize, 1u);
    player->Release();
}

// Positions count from the start of the WAV stream, so audio byte d lies at position 44 + d. Each
// row gives the expected result, the byte count and the raw reads behind it.
void tst_QAudioCDReader::reads_data()
{
    QTest::addColumn<qint64>("position");
    QTest::addColumn<int>("length");
    QTest::addColumn<HRESULT>("expected");
    QTest::addColumn<int>("expectedLength");
    QTest::addColumn<QList<int>>("chunks");       // sectors per raw read
    QTest::addColumn<qint64>("firstSector");      // of the first raw read
    const qint64 audioEnd = 44 + 1000 * 2352;
    // 44 header bytes leave 56 bytes of audio, which still costs one whole sector.
    QTest::newRow("header and first sector") << qint64(0) << 100 << S_OK << 100 << QList<int>{1}
                                             << qint64(0);
    // Audio bytes 2350 to 2359 straddle the boundary at 2352; both sectors come from a single raw
    // read.
    QTest::newRow("across two sectors") << qint64(44 + 2350) << 10 << S_OK << 10 << QList<int>{2}
                                        << qint64(0);
    // A long read is split: 20 sectors in the first request, the remaining 10 in the second.
    QTest::newRow("30 sectors in two reads") << qint64(44) << 30 * 2352 << S_OK << 30 * 2352
                                             << QList<int>{20, 10} << qint64(0);
    // Starting 5 bytes into sector 600, the read ends at byte 3005, past 2352, so sector 601 is
    // needed too.
    QTest::newRow("second track") << qint64(44 + 600 * 2352 + 5) << 3000 << S_OK << 3000
                                  << QList<int>{2} << qint64(600);
    // Only 100 bytes are left, all in sector 999. A shortened read reports S_FALSE with the real
    // count.
    QTest::newRow("past the end") << audioEnd - 100 << 1000 << S_FALSE << 100 << QList<int>{1}
                                  << qint64(999);
    // Nothing is left to read, so no raw read may be issued; firstSector is not looked at when
    // chunks is empty.
    QTest::newRow("beyond the end") << audioEnd + 10 << 50 << S_FALSE << 0 << QList<int>{}
                                    << qint64(0);
}

void tst_QAudioCDReader::reads()
{
    QFETCH(qint64, position);
    QFETCH(int, length);
    QFETCH(HRESULT, expected);
    QFETCH(int, expectedLength);
    QFETCH(QList<int>, chunks);
    QFETCH(qint64, firstSector);
    QAudioCDPlayer *player = new QAudioCDPlayer;
    auto *reader = static_cast<QAudioCDReader *>(player->pins().first());
    BYTE header[44];
    // Supplies the expected header bytes for reads that start below 44. It adds nothing to
    // s_rawReads, and the count pointer may be null.
    reader->read(0, 44, header, nullptr);

    QByteArray buffer(length, '\0');
    LONG actual = -1;
    QCOMPARE(reader->read(position, length, reinterpret_cast<BYTE *>(buffer.data()), &actual), expected);
    QCOMPARE(actual, expectedLength);
    QByteArray wanted;
    if (position < 44)
        wanted = QByteArray(reinterpret_cast<char *>(header) + position, int(44 - position));
    const qint64 d = qMax<qint64>(0, position - 44);
    // For position 0 and 100 bytes, wanted already holds 44 header bytes and this adds audio bytes
    // 0 to 55.
    wanted += expectedAudio(0, d, expectedLength - wanted.size());
    QCOMPARE(buffer.left(expectedLength), wanted);

    QCOMPARE(s_rawReads.size(), chunks.size());
    qint64 sector = firstSector;
    for (int i = 0; i < chunks.size(); ++i) {
        QCOMPARE(int(s_rawReads[i].sectors), chunks[i]);
        QCOMPARE(s_rawReads[i].diskOffset, sector * 2048);
        // The chunks must follow each other without gap or overlap: after 20 sectors from sector
        // 0, the next offset is 20 * 2048 = 40960.
        sector += chunks[i];
    }
    // SyncRead goes through the same read.
    QCOMPARE(reader->SyncRead(position, length, reinterpret_cast<BYTE *>(buffer.data())), expected);
    player->Release();
}

void tst_QAudioCDReader::length()
{
    QAudioCDPlayer *player = new QAudioCDPlayer;
    auto *reader = static_cast<QAudioCDReader *>(player->pins().first());
    LONGLONG total = 0, available = 0;
    QCOMPARE(reader->Length(&total, &available), S_OK);
    QCOMPARE(total, 1000LL * 2352 + 44);
    QCOMPARE(available, total);
    // Either pointer may be null when the caller wants just one of the values.
    QCOMPARE(reader->Length(&total, nullptr), S_OK);
    QCOMPARE(reader->Length(nullptr, &available), S_OK);
    player->Release();
}

void tst_QAudioCDReader::titlesOfTheExampleDisc()
{
    // Tracks at 00:02:00, 03:00:00 and 06:30:00, lead-out at 10:00:00.
    auto lba = [](int m, int s) { return (m * 60 + s) * 75 - 150; };
    useDisc({lba(0, 2), lba(3, 0), lba(6, 30)}, lba(10, 0), false);
    QAudioCDPlayer *player = new QAudioCDPlayer;
    auto *reader = static_cast<QAudioCDReader *>(player->pins().first());
    // Milliseconds from the start of the audio: 13350 / 75 is 178 s. The last entry is the end of
    // the disc, 44850 / 75 = 598 s, so three tracks give four values.
    QCOMPARE(reader->titles(), (QList<qint64>{0, 178000, 388000, 598000}));
    QCOMPARE(reader->dataSize(), qint64(lba(10, 0)) * 2352);
    player->Release();
}

void tst_QAudioCDReader::discWhoseAudioStartsLater()
{
    // Track 1 at sector 150 (00:04:00): the stream, its reads and its
    // titles all start there, not at the disc's first block.
    useDisc({150, 450}, 900);
    QAudioCDPlayer *player = new QAudioCDPlayer;
    auto *reader = static_cast<QAudioCDReader *>(player->pins().first());
    QCOMPARE(reader->dataSize(), 750LL * 2352);
    // Track 2 starts 450 - 150 = 300 sectors into the audio, which is 4 s; the 750 sectors of
    // audio last 10 s.
    QCOMPARE(reader->titles(), (QList<qint64>{0, 4000, 10000}));
    QByteArray buffer(100, '\0');
    QCOMPARE(reader->read(44, 100, reinterpret_cast<BYTE *>(buffer.data()), nullptr), S_OK);
    QCOMPARE(buffer, expectedAudio(150, 0, 100));
    QCOMPARE(s_rawReads.first().diskOffset, 150LL * 2048);
    player->Release();
}

void tst_QAudioCDReader::noDisc()
{
    qputenv("KELVOX_CDROM0_IMAGE", QFile::encodeName(m_dir.filePath(QStringLiteral("missing.toc"))));
    // Registered before the player exists, so the expected warning is matched whenever it is
    // emitted.
    QTest::ignoreMessage(QtWarningMsg, "unable to load the TOC from the CD");
    QAudioCDPlayer *player = new QAudioCDPlayer;
    auto *reader = static_cast<QAudioCDReader *>(player->pins().first());
    LONGLONG total = 0;
    QCOMPARE(reader->Length(&total, nullptr), S_OK);
    QCOMPARE(total, 44LL);
    QByteArray buffer(100, '\0');
    LONG actual = 0;
    // Without a disc the stream is just the header, so 44 of the 100 bytes arrive and the read
    // counts as short.
    QCOMPARE(reader->read(0, 100, reinterpret_cast<BYTE *>(buffer.data()), &actual), S_FALSE);
    QCOMPARE(actual, 44);
    QCOMPARE(qFromLittleEndian<quint32>(buffer.constData() + 4), 36u);
    QCOMPARE(qFromLittleEndian<quint32>(buffer.constData() + 40), 0u);
    QVERIFY(s_rawReads.isEmpty());
    QCOMPARE(reader->titles(), QList<qint64>{0});
    player->Release();
}

void tst_QAudioCDReader::failingRawRead()
{
    QAudioCDPlayer *player = new QAudioCDPlayer;
    auto *reader = static_cast<QAudioCDReader *>(player->pins().first());
    s_failRawReads = true;
    QTest::ignoreMessage(QtWarningMsg, "an error occurred while reading from the media");
    QByteArray buffer(4000, '\0');
    LONG actual = -1;
    QCOMPARE(reader->read(0, 4000, reinterpret_cast<BYTE *>(buffer.data()), &actual), S_FALSE);
    // A failed raw read voids the whole call: the 44 header bytes in the requested range are not
    // reported either.
    QCOMPARE(actual, 0);
    QCOMPARE(reader->read(-1, 10, reinterpret_cast<BYTE *>(buffer.data()), &actual), E_INVALIDARG);
    player->Release();
}

void tst_QAudioCDReader::playerAnswersTitles()
{
    QAudioCDPlayer *player = new QAudioCDPlayer;
    // Starts as a non-null identifier, so the comparison proves that GetClassID() stored
    // GUID_NULL.
    CLSID clsid = CLSID_TestFilter;
    player->GetClassID(&clsid);
    QVERIFY(clsid == GUID_NULL);
    QCOMPARE(player->pins().size(), 1);
    QPin *reader = player->pins().first();
    QCOMPARE(reader->direction(), PINDIR_OUTPUT);

    ComPointer<ITitleInterface> titles(static_cast<IBaseFilter *>(player));
    QVERIFY(titles);
    // The filter answers the query with its pin's interface. The casts matter, as the interface
    // has its own address inside the reader.
    QVERIFY(titles.data() == static_cast<ITitleInterface *>(static_cast<QAudioCDReader *>(reader)));
    // The default disc in milliseconds: 600 / 75 = 8 s, and 1000 / 75 = 13.333 s, cut to 13333.
    QCOMPARE(titles->titles(), (QList<qint64>{0, 8000, 13333}));
    // The creator's reference plus the one in titles: a reference on the pin is counted on its
    // filter.
    QCOMPARE(refCount(reader), 2u);
    titles.reset();
    ComPointer<IAsyncReader> async(static_cast<IPin *>(reader));
    QVERIFY(async);
    async.reset();
    // Reaching zero shows that neither query left a reference behind, which is why both pointers
    // are reset first.
    QCOMPARE(player->Release(), 0u);
}

QTEST_GUILESS_MAIN(tst_QAudioCDReader)
#include "tst_qaudiocdreader.moc"
