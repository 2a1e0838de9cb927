/*
 * A DVD-Video disc as one MPEG-2 program stream, free of COM: the DVD
 * navigator filter (navigator.cpp) is a thin wrapper around it.
 *
 * open() reads the disc's navigation with libdvdnav/libdvdread: every
 * title's program chains, their cells in program order (the first angle of
 * an angle block), and the chapters (parts of title). The cells of all
 * titles, title after title, are laid end to end as one byte stream of
 * 2048-byte packs. Each cell's timestamps (SCR, PTS, DTS) are moved so that
 * it starts where the previous cell ended: the stream's clock runs on
 * without a jump across cells, program chains and titles, so the
 * demultiplexer sees one continuous program stream, and a title or chapter
 * is a position in it.
 *
 * Still frames: a still cell plays its pictures for their own presentation
 * time (the hold is skipped), menus are not played (the first title starts
 * at once), and the titles' post commands are not followed: the titles play
 * in the disc's title order.
 *
 * Thread: open() once, then read() and the queries from any thread (reads
 * are serialised by m_readLock; the layout does not change after open()).
 */
#ifndef KXDS_DVD_DVDDISC_H
#define KXDS_DVD_DVDDISC_H

#include <QtCore/QLoggingCategory>
#include <QtCore/QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcDvd)

struct dvd_reader_s;
struct dvd_file_s;

namespace kxds {

enum class DvdError {
    None,
    Missing,      // the path does not exist
    AccessDenied, // it exists but cannot be read
    NotDvd,       // no DVD-Video there (no VIDEO_TS, not a disc image)
    Damaged,      // the navigation files (IFO) cannot be read
    NoTitles,     // a DVD-Video without a playable title
    Encrypted,    // the video is scrambled and no descrambler is present
    ReadFailed,   // a read of the disc failed
};

/* Times in 90 kHz ticks from the start of the whole stream. */
struct DvdTitle {
    int64_t start = 0;
    int64_t duration = 0;
    std::vector<int64_t> chapters; // start of each chapter (the first is `start`)
};

class DvdDisc
{
public:
    static constexpr int kSectorSize = 2048;

    DvdDisc();
    ~DvdDisc();
    DvdDisc(const DvdDisc &) = delete;
    DvdDisc &operator=(const DvdDisc &) = delete;

    /* Opens a DVD-Video folder (the one holding VIDEO_TS or VIDEO_TS
     * itself), an image file or a block device. Once. */
    DvdError open(const QString &path);

    /* The disc's volume identifier (the folder's name for a folder copy
     * without one). */
    QString volumeId() const { return m_volumeId; }
    const std::vector<DvdTitle> &titles() const { return m_titles; }
    /* End of the last title (90 kHz). */
    int64_t end() const { return m_end; }
    /* Byte length of the stream. */
    int64_t size() const { return m_size; }

    /* Reads [offset, offset + length) of the stream into buffer: the bytes
     * read (fewer at the end), -1 on a read failure. */
    int64_t read(int64_t offset, uint8_t *buffer, int64_t length);

    /* The 1-based title and chapter at a stream time (90 kHz); {0, 0}
     * before the first title. */
    std::pair<int, int> locate(int64_t time) const;

    /* Moves every SCR, PTS and DTS of one pack by delta (90 kHz, modulo
     * 2^33); true when a PES packet of the pack is scrambled. */
    static bool retimePack(uint8_t *pack, int64_t delta);

private:
    struct Segment {
        int vts = 0;              // title set
        uint32_t firstSector = 0; // in the title set's VOBs
        uint32_t sectors = 0;
        int64_t byteStart = 0;    // in the stream
        int64_t delta = 0;        // added to the cell's timestamps
    };

    DvdError layOut();
    dvd_file_s *titleVobs(int vts);
    bool readSectors(int vts, uint32_t sector, uint32_t count, uint8_t *out);
    bool navTimes(int vts, uint32_t sector, uint32_t *start, uint32_t *end);

    dvd_reader_s *m_reader = nullptr;
    std::vector<dvd_file_s *> m_vobs; // per title set, opened on first use; guarded by m_readLock after open()
    std::vector<Segment> m_segments;
    std::vector<DvdTitle> m_titles;
    QString m_volumeId;
    int64_t m_end = 0;
    int64_t m_timeBase = 0; // the first cell's own start (90 kHz)
    int64_t m_size = 0;

    std::mutex m_readLock;
    // The last sectors read, for the small reads of the probe; guarded by m_readLock.
    std::vector<uint8_t> m_cache;
    int64_t m_cacheStart = -1;
};

} // namespace kxds

#endif
