/*
 * Opens a DVD-Video folder, image or drive and serves its titles as a single byte stream with a
 * steady clock. open() lets libdvdnav check the source, then layOut() walks the IFO tables through
 * libdvdread and builds the title list and the segment table, which maps stream offsets to disc
 * sectors and a timestamp shift. read() looks offsets up in that table, fills a small sector cache
 * and has retimePack() apply the shift, while locate() turns a stream time back into title and
 * chapter. The layout must be complete before read() or locate() can give results.
 */
#include "dvddisc.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <unistd.h>

#include <dvdnav/dvdnav.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>
#include <dvdread/nav_read.h>
#include <dvdread/nav_types.h>

Q_LOGGING_CATEGORY(lcDvd, "kelvox.runtime.dvd", QtWarningMsg)

namespace kxds {

namespace {

// PTS, DTS and the SCR base are 33-bit counters of 90 kHz ticks, so they start over after 2^33
// ticks, about 26.5 hours.
constexpr int64_t kTimestampWrap = int64_t(1) << 33;
// Sectors read at once and kept for the next read.
constexpr uint32_t kReadChunk = 64;

// The libraries' own messages go to our category: a damaged disc is
// reported to the user through the error, not through stderr.
void logLine(const char *fmt, va_list args)
{
    char line[512];
    vsnprintf(line, sizeof line, fmt, args);
    qCInfo(lcDvd) << line;
}
void readerLog(void *, dvd_logger_level_t, const char *fmt, va_list args) { logLine(fmt, args); }
void navLog(void *, dvdnav_logger_level_t, const char *fmt, va_list args) { logLine(fmt, args); }
const dvd_logger_cb kReaderLogger = {readerLog};
const dvdnav_logger_cb kNavLogger = {navLog};

struct IfoCloser {
    void operator()(ifo_handle_t *ifo) const
    {
        if (ifo)
            ifoClose(ifo);
    }
};
using IfoPtr = std::unique_ptr<ifo_handle_t, IfoCloser>;

int64_t readTimestamp(const uint8_t *p)
{
    return (int64_t(p[0] >> 1) & 7) << 30 | int64_t(p[1]) << 22 | int64_t(p[2] >> 1) << 15 | int64_t(p[3]) << 7
        | int64_t(p[4] >> 1);
}

void writeTimestamp(uint8_t *p, int64_t ts)
{
    // Keeps the prefix nibble and the marker bits.
    p[0] = uint8_t((p[0] & 0xf1) | ((ts >> 29) & 0x0e));
    // With ts = 900000 (10 seconds), p[1] becomes 0, the value bits of p[2] 0x36, p[3] 0x77 and
    // the value bits of p[4] 0x40; readTimestamp() gives 900000 back.
    p[1] = uint8_t(ts >> 22);
    p[2] = uint8_t((p[2] & 0x01) | ((ts >> 14) & 0xfe));
    p[3] = uint8_t(ts >> 7);
    p[4] = uint8_t((p[4] & 0x01) | ((ts << 1) & 0xfe));
}

int64_t wrap(int64_t ts)
{
    // The remainder of a negative number is negative in C++, so -5 stays -5 here and becomes 2^33
    // - 5 in the next line.
    ts %= kTimestampWrap;
    return ts < 0 ? ts + kTimestampWrap : ts;
}

// The folder a path names as a DVD-Video copy: the one holding VIDEO_TS, or
// VIDEO_TS itself; empty when it holds none.
QString videoTsParent(const QString &path)
{
    QDir dir(path);
    if (dir.dirName().compare(QLatin1String("VIDEO_TS"), Qt::CaseInsensitive) == 0
        && QFileInfo::exists(dir.filePath(QStringLiteral("VIDEO_TS.IFO"))))
        return QFileInfo(dir.absolutePath()).dir().absolutePath();
    const QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &e : entries) {
        if (e.compare(QLatin1String("VIDEO_TS"), Qt::CaseInsensitive) == 0)
            return dir.absolutePath();
    }
    return QString();
}

} // namespace

DvdDisc::DvdDisc() = default;

DvdDisc::~DvdDisc()
{
    // The title set files belong to the reader, so they are closed before it. Slots of sets that
    // were not opened are null.
    for (dvd_file_t *f : m_vobs) {
        if (f)
            DVDCloseFile(f);
    }
    if (m_reader)
        DVDClose(m_reader);
}

DvdError DvdDisc::open(const QString &rawPath)
{
    if (m_reader)
        return DvdError::None;
    const QFileInfo info(rawPath);
    if (!info.exists())
        return DvdError::Missing;
    QString path = info.absoluteFilePath();
    if (info.isDir()) {
        if (!info.isReadable() || !info.isExecutable())
            return DvdError::AccessDenied;
        path = videoTsParent(path);
        if (path.isEmpty())
            return DvdError::NotDvd;
    } else {
        if (!info.isReadable())
            return DvdError::AccessDenied;
        if (info.size() < 16 * kSectorSize && info.isFile())
            return DvdError::NotDvd;
    }
    const QByteArray native = QFile::encodeName(path);

    // The navigator checks the video manager and knows the volume.
    dvdnav_t *nav = nullptr;
    if (dvdnav_open2(&nav, nullptr, &kNavLogger, native.constData()) != DVDNAV_STATUS_OK) {
        if (nav)
            dvdnav_close(nav);
        qCInfo(lcDvd) << "no DVD-Video at" << path;
        // A folder with VIDEO_TS whose manager cannot be read is damaged;
        // anything else simply is no DVD.
        return info.isDir() ? DvdError::Damaged : DvdError::NotDvd;
    }
    // The string belongs to the navigator, so it is copied into m_volumeId before dvdnav_close().
    const char *volume = nullptr;
    if (dvdnav_get_title_string(nav, &volume) == DVDNAV_STATUS_OK && volume)
        m_volumeId = QString::fromLatin1(volume).trimmed();
    int32_t navTitles = 0;
    dvdnav_get_number_of_titles(nav, &navTitles);
    dvdnav_close(nav);
    if (m_volumeId.isEmpty())
        m_volumeId = QFileInfo(path).fileName();

    m_reader = DVDOpen2(nullptr, &kReaderLogger, native.constData());
    if (!m_reader)
        return DvdError::NotDvd;
    DvdError e = layOut();
    if (e == DvdError::None && m_titles.empty())
        e = DvdError::NoTitles;
    // A difference is logged and is no error: layOut() leaves out titles in which no cell plays.
    if (e == DvdError::None && int(m_titles.size()) != navTitles)
        qCInfo(lcDvd) << "titles:" << m_titles.size() << "playable of" << navTitles;
    if (e != DvdError::None)
        return e;

    // A scrambled disc reads without an error; only its packs tell. Look
    // at the start of the first title.
    std::vector<uint8_t> probe(size_t(kReadChunk) * kSectorSize);
    const int64_t n = read(0, probe.data(), int64_t(probe.size()));
    if (n < kSectorSize)
        return DvdError::ReadFailed;
    for (int64_t off = 0; off + kSectorSize <= n; off += kSectorSize) {
        std::vector<uint8_t> pack(probe.begin() + off, probe.begin() + off + kSectorSize);
        // A delta of 0 changes no byte, so the call just tells whether a packet's scrambling bits
        // are set. One such pack among the first 64 is enough.
        if (retimePack(pack.data(), 0))
            return DvdError::Encrypted;
    }
    return DvdError::None;
}

// Goes over the disc's title table once, carrying clock from title to title. A table number out of
// range ends the whole layout with Damaged, since these numbers index libdvdread's plain arrays.
DvdError DvdDisc::layOut()
{
    IfoPtr vmg(ifoOpen(m_reader, 0));
    if (!vmg || !vmg->tt_srpt)
        return DvdError::Damaged;
    const tt_srpt_t *tt = vmg->tt_srpt;
    // Indexed by title set number, with slot 0 left empty. Titles can share a set, whose IFO is
    // then opened once.
    std::vector<IfoPtr> sets;
    int64_t clock = -1; // the stream time where the next cell starts
    for (int t = 0; t < tt->nr_of_srpts; ++t) {
        const title_info_t &ti = tt->title[t];
        const int vts = ti.title_set_nr;
        if (vts < 1 || vts > 99)
            return DvdError::Damaged;
        if (size_t(vts) >= sets.size())
            sets.resize(size_t(vts) + 1);
        if (!sets[size_t(vts)]) {
            sets[size_t(vts)].reset(ifoOpen(m_reader, vts));
            if (!sets[size_t(vts)])
                return DvdError::Damaged;
        }
        const ifo_handle_t *set = sets[size_t(vts)].get();
        if (!set->vts_ptt_srpt || !set->vts_pgcit || ti.vts_ttn < 1 || ti.vts_ttn > set->vts_ptt_srpt->nr_of_srpts)
            return DvdError::Damaged;
        const ttu_t &parts = set->vts_ptt_srpt->title[ti.vts_ttn - 1];

        DvdTitle title;
        title.start = clock < 0 ? 0 : clock;
        bool any = false;
        // A title's chapters may lie in several program chains: each run of
        // chapters in one chain plays that chain from the program of its
        // first chapter to the chain's end.
        for (int p = 0; p < parts.nr_of_ptts;) {
            const int pgcn = parts.ptt[p].pgcn;
            // Chain, program and cell numbers count from 1 and the arrays from 0, so each number
            // is checked before 1 is subtracted.
            if (pgcn < 1 || pgcn > set->vts_pgcit->nr_of_pgci_srp)
                return DvdError::Damaged;
            const pgc_t *pgc = set->vts_pgcit->pgci_srp[pgcn - 1].pgc;
            if (!pgc || !pgc->program_map || !pgc->cell_playback || pgc->nr_of_cells < 1)
                return DvdError::Damaged;
            // With chapters in chains 1, 1, 2 the first pass takes p = 0 and 1 (runEnd = 2), the
            // second takes p = 2.
            int runEnd = p;
            while (runEnd < parts.nr_of_ptts && parts.ptt[runEnd].pgcn == pgcn)
                ++runEnd;
            std::vector<int> chapterCells;
            for (int q = p; q < runEnd; ++q) {
                const int pgn = parts.ptt[q].pgn;
                if (pgn < 1 || pgn > pgc->nr_of_programs)
                    return DvdError::Damaged;
                const int cellNo = pgc->program_map[pgn - 1];
                if (cellNo < 1 || cellNo > pgc->nr_of_cells)
                    return DvdError::Damaged;
                chapterCells.push_back(cellNo);
            }
            const int firstCell = *std::min_element(chapterCells.begin(), chapterCells.end());
            // Indexed by cell number. -1 marks a cell that does not play; the chapters that point
            // to one are settled after all chains are done.
            std::vector<int64_t> cellStarts(size_t(pgc->nr_of_cells) + 1, -1);
            for (int c = firstCell; c <= pgc->nr_of_cells; ++c) {
                const cell_playback_t &cell = pgc->cell_playback[c - 1];
                // Only the first angle of an angle block plays.
                if (cell.block_type == BLOCK_TYPE_ANGLE_BLOCK && cell.block_mode != BLOCK_MODE_FIRST_CELL)
                    continue;
                if (cell.last_sector < cell.first_sector || cell.last_vobu_start_sector < cell.first_sector
                    || cell.last_vobu_start_sector > cell.last_sector)
                    return DvdError::Damaged;
                // The first VOBU gives the cell's start time s and the last one its end time e2;
                // the other two values are just logged.
                uint32_t s = 0, e = 0, s2 = 0, e2 = 0;
                if (!navTimes(vts, cell.first_sector, &s, &e) || !navTimes(vts, cell.last_vobu_start_sector, &s2, &e2))
                    return DvdError::Damaged;
                if (clock < 0)
                    clock = title.start = 0;
                Segment seg;
                seg.vts = vts;
                seg.firstSector = cell.first_sector;
                seg.sectors = cell.last_sector - cell.first_sector + 1;
                seg.byteStart = m_size;
                // The first cell keeps its times, so the stream starts at
                // the first title's own clock.
                if (m_segments.empty())
                    m_timeBase = s;
                // With m_timeBase = 1000, a first cell from 1000 to 91000 has delta 0 and moves
                // clock to 90000. A second cell starting at 500 gets delta 1000 + 90000 - 500 =
                // 90500, so its time 500 becomes 91000, exactly where the first ended.
                seg.delta = m_timeBase + clock - int64_t(s);
                cellStarts[size_t(c)] = clock;
                qCDebug(lcDvd) << "title" << t + 1 << "cell" << c << "sectors" << cell.first_sector << cell.last_sector
                               << "vobu times" << s << e << s2 << e2 << "at" << clock;
                m_segments.push_back(seg);
                m_size += int64_t(seg.sectors) * kSectorSize;
                clock += std::max<int64_t>(0, wrap(int64_t(e2) - int64_t(s)));
                any = true;
            }
            for (int cellNo : chapterCells)
                title.chapters.push_back(cellStarts[size_t(cellNo)]);
            p = runEnd;
        }
        if (!any)
            continue;
        if (clock < 0)
            clock = 0;
        // A chapter whose cell did not play (another angle) starts where
        // the previous one does.
        for (size_t k = 0; k < title.chapters.size(); ++k) {
            if (title.chapters[k] < 0)
                title.chapters[k] = k == 0 ? title.start : title.chapters[k - 1];
        }
        title.chapters.front() = title.start;
        title.duration = clock - title.start;
        m_titles.push_back(title);
    }
    m_end = clock < 0 ? 0 : clock;
    return DvdError::None;
}

// Takes the presentation start and end of the VOBU that begins at sector from its navigation pack.
// False when the sector cannot be read or holds no such pack, which layOut() treats as damage.
bool DvdDisc::navTimes(int vts, uint32_t sector, uint32_t *start, uint32_t *end)
{
    uint8_t pack[kSectorSize];
    if (!readSectors(vts, sector, 1, pack))
        return false;
    // A navigation pack: pack header, system header, then the PCI packet
    // (private stream 2, sub-stream 0).
    static const uint8_t kPci[] = {0x00, 0x00, 0x01, 0xbf};
    // 14 bytes of pack header and 24 of system header put the PCI packet at 38 (0x26). Its start
    // code and length take 6 bytes and the sub-stream number 1, so the data begins at +7.
    const int at = 0x26;
    if (std::memcmp(pack, "\x00\x00\x01\xba", 4) != 0 || std::memcmp(pack + at, kPci, 4) != 0 || pack[at + 6] != 0x00)
        return false;
    pci_t pci;
    navRead_PCI(&pci, pack + at + 7);
    *start = pci.pci_gi.vobu_s_ptm;
    *end = pci.pci_gi.vobu_e_ptm;
    return true;
}

// The handle stays open until the destructor. A failed open leaves the slot null, so the next call
// tries again.
dvd_file_t *DvdDisc::titleVobs(int vts)
{
    if (size_t(vts) >= m_vobs.size())
        m_vobs.resize(size_t(vts) + 1, nullptr);
    if (!m_vobs[size_t(vts)])
        m_vobs[size_t(vts)] = DVDOpenFile(m_reader, vts, DVD_READ_TITLE_VOBS);
    return m_vobs[size_t(vts)];
}

bool DvdDisc::readSectors(int vts, uint32_t sector, uint32_t count, uint8_t *out)
{
    dvd_file_t *file = titleVobs(vts);
    if (!file)
        return false;
    return DVDReadBlocks(file, int(sector), count, out) == ssize_t(count);
}

int64_t DvdDisc::read(int64_t offset, uint8_t *buffer, int64_t length)
{
    if (offset < 0 || length < 0)
        return -1;
    std::lock_guard<std::mutex> lock(m_readLock);
    int64_t done = 0;
    while (done < length && offset + done < m_size) {
        const int64_t pos = offset + done;
        if (m_cacheStart < 0 || pos < m_cacheStart || pos >= m_cacheStart + int64_t(m_cache.size())) {
            // Find the segment holding pos and read a chunk of it.
            auto it = std::upper_bound(m_segments.begin(), m_segments.end(), pos,
                                       [](int64_t p, const Segment &s) { return p < s.byteStart; });
            // pos is at least 0 and the first segment starts at 0, so upper_bound() never returns
            // begin() and it - 1 is valid; pos < m_size puts pos inside that segment.
            const Segment &seg = *(it - 1);
            const uint32_t index = uint32_t((pos - seg.byteStart) / kSectorSize);
            // The chunk stops at the segment's end, so that one delta fits all its packs.
            const uint32_t count = std::min(kReadChunk, seg.sectors - index);
            m_cache.resize(size_t(count) * kSectorSize);
            // Marked empty first: after a failed read the buffer holds no valid data, and a later
            // read must not take it for a hit.
            m_cacheStart = -1;
            if (!readSectors(seg.vts, seg.firstSector + index, count, m_cache.data())) {
                qCInfo(lcDvd) << "read failed at sector" << seg.firstSector + index << "of title set" << seg.vts;
                return -1;
            }
            // The shift is applied once, when the cache is filled; reads served from the cache
            // copy bytes that are already shifted.
            for (uint32_t k = 0; k < count; ++k)
                retimePack(m_cache.data() + size_t(k) * kSectorSize, seg.delta);
            m_cacheStart = seg.byteStart + int64_t(index) * kSectorSize;
        }
        // When position 5000 of the first segment fills the cache, index is 2 and m_cacheStart
        // 4096, so the copy begins 904 bytes into the cache.
        const int64_t from = pos - m_cacheStart;
        const int64_t n = std::min<int64_t>(length - done, int64_t(m_cache.size()) - from);
        std::memcpy(buffer + done, m_cache.data() + from, size_t(n));
        done += n;
    }
    return done;
}

std::pair<int, int> DvdDisc::locate(int64_t time) const
{
    // From the last title down, the first one that has started is the answer. A time on a boundary
    // so belongs to the later title, and a time past the end to the last.
    for (size_t t = m_titles.size(); t-- > 0;) {
        const DvdTitle &title = m_titles[t];
        if (time < title.start)
            continue;
        int chapter = 1;
        for (size_t c = 0; c < title.chapters.size(); ++c) {
            if (time >= title.chapters[c])
                chapter = int(c) + 1;
        }
        return {int(t) + 1, chapter};
    }
    return {0, 0};
}

// Walks the packets of one sector by their start codes and lengths and edits the timestamps in
// place. Where no start code follows it stops and leaves the rest untouched. The PCI packet (0xbf)
// is stepped over, so the times inside it stay the disc's own.
bool DvdDisc::retimePack(uint8_t *pack, int64_t delta)
{
    bool scrambled = false;
    int pos = 0;
    while (pos + 6 <= kSectorSize) {
        uint8_t *p = pack + pos;
        if (p[0] != 0 || p[1] != 0 || p[2] != 1)
            break;
        const uint8_t id = p[3];
        if (id == 0xba) {
            if ((p[4] & 0xc0) != 0x40 || pos + 14 > kSectorSize)
                break; // not an MPEG-2 pack header: leave the rest
            if (delta != 0) {
                // The SCR base is split into 3, 15 and 15 bits with marker bits between them; the
                // masks 0xc4, 0x04 and 0x07 keep the markers and the clock extension as they were.
                uint8_t *s = p + 4;
                int64_t base = (int64_t(s[0] >> 3) & 7) << 30 | int64_t(s[0] & 3) << 28 | int64_t(s[1]) << 20
                    | int64_t(s[2] >> 3) << 15 | int64_t(s[2] & 3) << 13 | int64_t(s[3]) << 5 | int64_t(s[4] >> 3);
                base = wrap(base + delta);
                s[0] = uint8_t((s[0] & 0xc4) | ((base >> 27) & 0x38) | ((base >> 28) & 0x03));
                s[1] = uint8_t(base >> 20);
                s[2] = uint8_t((s[2] & 0x04) | ((base >> 12) & 0xf8) | ((base >> 13) & 0x03));
                s[3] = uint8_t(base >> 5);
                s[4] = uint8_t((s[4] & 0x07) | ((base << 3) & 0xf8));
            }
            pos += 14 + (p[13] & 7);
            continue;
        }
        if (id == 0xb9) {
            pos += 4;
            continue;
        }
        const int len = p[4] << 8 | p[5];
        const bool timed = id == 0xbd || (id >= 0xc0 && id <= 0xef);
        if (timed && pos + 9 <= kSectorSize && (p[6] & 0xc0) == 0x80) {
            if (p[6] & 0x30)
                scrambled = true;
            // 2 means a PTS alone, 3 a PTS followed by a DTS; the PTS sits at byte 9 of the packet
            // and the DTS at byte 14.
            const int flags = p[7] >> 6;
            if (delta != 0 && (flags & 2) && pos + 14 <= kSectorSize)
                writeTimestamp(p + 9, wrap(readTimestamp(p + 9) + delta));
            if (delta != 0 && flags == 3 && pos + 19 <= kSectorSize)
                writeTimestamp(p + 14, wrap(readTimestamp(p + 14) + delta));
        }
        // A length that points past the sector ends the walk through the loop condition.
        pos += 6 + len;
    }
    return scrambled;
}

} // namespace kxds
