/*
 * QAudioCDReader: the output pin of QAudioCDPlayer. It presents the whole
 * audio CD as one WAV file: a 44-byte header (PCM, 44100 Hz, stereo,
 * 16-bit) followed by the raw audio sectors from the first to the last
 * track, read from the drive with DeviceIoControl(IOCTL_CDROM_RAW_READ).
 * A WAVE parser pulls it through IAsyncReader like a file.
 *
 *   offered type   MEDIATYPE_Stream / MEDIASUBTYPE_WAVE, fixed-size
 *                  samples of 1, no format block
 *   device         "\\.\Cdrom0", or "\\.\X:" for a drive letter
 *   titles         ITitleInterface: the track starts and the end of the
 *                  audio, in ms from the start of the stream
 *
 * Sector arithmetic: an audio sector carries 2352 bytes; raw reads address
 * sectors in units of 2048 bytes and read at most 20 sectors per request.
 * An MSF address (H, M, S, F) is the block address
 * ((H * 60 + M) * 60 + S) * 75 + F - 150.
 *
 * The drive is opened and its table of contents read once, at
 * construction; a drive without a readable disc gives a stream that is the
 * header alone, with both sizes 0.
 * Thread: reads hold the pin's read lock, a change of the track range its
 * write lock; reads may run in parallel.
 */
#ifndef KELVOX_DS9_QAUDIOCDREADER_H
#define KELVOX_DS9_QAUDIOCDREADER_H

#include "ititleinterface.h"
#include "qasyncreader.h"

#include <windows.h>
#include <ntddcdrm.h>

#include <QtCore/QChar>

namespace Kelvox
{
namespace DS9
{

class QAudioCDReader : public QAsyncReader, public ITitleInterface
{
public:
    static const int kHeaderSize = 44;
    static const int kSectorSize = 2352;     // bytes of audio per sector
    static const int kRawReadUnit = 2048;    // DiskOffset counts in these
    static const int kMaxSectorsPerRead = 20;

    explicit QAudioCDReader(QBaseFilter *parent, QChar drive = QChar());
    ~QAudioCDReader() override;

    // IUnknown: IID_ITitleInterface gives the title part.
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // Header + audio bytes, to both pointers.
    STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override;
    HRESULT read(LONGLONG position, LONG length, BYTE *buffer, LONG *actual) override;

    QList<qint64> titles() const override;

    // The number of audio bytes after the header.
    qint64 dataSize() const;

private:
    bool tocIsValid() const;                      // m_lock held
    void setTrackRange(int first, int last);

    HANDLE m_device;                  // owned; INVALID_HANDLE_VALUE without a drive
    CDROM_TOC m_toc;                  // guarded by m_lock
    BYTE m_header[kHeaderSize];       // guarded by m_lock
    qint64 m_startSector;             // guarded by m_lock
    qint64 m_dataSize;                // guarded by m_lock
};

} // namespace DS9
} // namespace Kelvox

#endif
