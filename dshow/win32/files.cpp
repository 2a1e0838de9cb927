// CreateFileA/W, ReadFile and DeviceIoControl: regular files (read-only)
// and CD drives.
#include <windows.h>
#include <ntddcdrm.h>

#include <QLoggingCategory>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cdrom.h"
#include "handles.h"

// Provides Win32 file calls over POSIX descriptors for read-only regular files, and passes CD
// requests on to the drive objects. Both CreateFile variants decode the name and go through
// openName, which registers a file or a drive as a handle. The other calls look that handle up,
// check its kind before casting, and hold the reference while working, so the descriptor stays
// open until they finish. ReadFile and SetFilePointer share the descriptor's file position.
Q_DECLARE_LOGGING_CATEGORY(lcWin32)

using namespace kxds;

namespace {

class File final : public HandleObject
{
public:
    explicit File(int fd)
        : HandleObject(HandleKind::File)
        , fd(fd)
    {
    }
    ~File() override { ::close(fd); }
    const int fd; // owned; read() and lseek() are thread-safe on it
};

// Linux normally lets a directory be opened read-only, so EISDIR is not the usual route;
// openName's S_ISREG test refuses directories with the same ERROR_ACCESS_DENIED.
DWORD errnoToWin32(int e)
{
    switch (e) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// "\\.\CdromN" -> N, "\\.\X:" -> X - 'D'; -1 for anything else. Case does
// not matter, as on the platform.
int cdDriveIndex(const QString &name)
{
    if (!name.startsWith(QLatin1String("\\\\.\\")))
        return -1;
    const QString dev = name.mid(4);
    if (dev.startsWith(QLatin1String("cdrom"), Qt::CaseInsensitive)) {
        bool ok = false;
        const int n = dev.mid(5).toInt(&ok);
        return ok && n >= 0 && n < 100 ? n : -1;
    }
    if (dev.size() == 2 && dev[1] == u':' && dev[0].isLetter()) {
        // "E:" gives 1, while A to C give negative differences and so do not count as CD drives.
        const int n = dev[0].toUpper().unicode() - u'D';
        return n >= 0 ? n : -1;
    }
    return -1;
}

// The order of the tests decides the error: an unknown device name is ERROR_FILE_NOT_FOUND even
// when write access is requested. The disposition is examined for files only, so a drive opens
// with any value.
HANDLE openName(const QString &name, DWORD access, DWORD disposition)
{
    const int cd = cdDriveIndex(name);
    if (name.startsWith(QLatin1String("\\\\.\\")) && cd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND); // no other devices exist here
        return INVALID_HANDLE_VALUE;
    }
    if (access & (GENERIC_WRITE | GENERIC_ALL)) {
        SetLastError(ERROR_ACCESS_DENIED); // read-only: drives and media files
        return INVALID_HANDLE_VALUE;
    }
    if (cd >= 0) {
        std::shared_ptr<HandleObject> drive = openCdDrive(cd);
        if (!drive)
            return INVALID_HANDLE_VALUE;
        SetLastError(ERROR_SUCCESS);
        return registerHandle(std::move(drive));
    }
    // Dispositions that create or truncate are refused. The open below has no O_CREAT, so
    // OPEN_ALWAYS on a missing file fails with ERROR_FILE_NOT_FOUND.
    if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait, without
    // bound, for a writer to appear. Only regular files are media files
    // here; a FIFO, socket or terminal could also block every ReadFile.
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        SetLastError(errnoToWin32(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    // Checks the open descriptor, not the path, so the file tested is the one later read even if
    // the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Back to blocking reads (a regular file's reads never wait on a peer).
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SetLastError(ERROR_SUCCESS);
    return registerHandle(std::make_shared<File>(fd));
}

} // namespace

// The unnamed parameters have no effect. An overlapped flag is therefore accepted here, but
// ReadFile and DeviceIoControl refuse an OVERLAPPED pointer.
WINBASEAPI HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                              DWORD dwCreationDisposition, DWORD, HANDLE)
{
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return openName(QString::fromLocal8Bit(lpFileName), dwDesiredAccess, dwCreationDisposition);
}

WINBASEAPI HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                              DWORD dwCreationDisposition, DWORD, HANDLE)
{
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return openName(QString::fromUtf16(lpFileName), dwDesiredAccess, dwCreationDisposition);
}

// Reads from the current position and advances it. The count is cleared first, so a read error
// reports 0 bytes even if earlier data was stored and the position moved.
WINBASEAPI BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                         LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    if (lpOverlapped) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::shared_ptr<HandleObject> o = lookupHandle(hFile);
    if (!o)
        return FALSE;
    if (o->kind() != HandleKind::File) {
        SetLastError(ERROR_INVALID_FUNCTION); // CD drives read through DeviceIoControl
        return FALSE;
    }
    // A null buffer is fine for a zero-length read, which skips the loop and succeeds.
    if (!lpBuffer && nNumberOfBytesToRead) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    auto *f = static_cast<File *>(o.get());
    size_t done = 0;
    auto *out = static_cast<char *>(lpBuffer);
    // read() may deliver less than asked, so the loop runs until the request is met or the file
    // ends. Asking for 100 bytes with 30 left gets 30, then 0, and reports 30.
    while (done < nNumberOfBytesToRead) {
        const ssize_t n = ::read(f->fd, out + done, nNumberOfBytesToRead - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetLastError(ERROR_READ_FAULT);
            return FALSE;
        }
        if (n == 0)
            break; // end of file: success with fewer bytes, as on the platform
        done += size_t(n);
    }
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = DWORD(done);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

WINBASEAPI DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod)
{
    std::shared_ptr<HandleObject> o = lookupHandle(hFile);
    if (!o || o->kind() != HandleKind::File) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // Alone, the low part is a signed distance. With a high part it is the unsigned lower half:
    // high 1, low 0 is 4 GiB forward, and high -1, low -16 is 16 bytes back. The uint32_t casts
    // keep sign extension out of the high half.
    int64_t distance = lDistanceToMove;
    if (lpDistanceToMoveHigh)
        distance = int64_t((uint64_t(uint32_t(*lpDistanceToMoveHigh)) << 32) | uint32_t(lDistanceToMove));
    const int whence = dwMoveMethod == FILE_CURRENT ? SEEK_CUR : dwMoveMethod == FILE_END ? SEEK_END : SEEK_SET;
    const off_t pos = ::lseek(static_cast<File *>(o.get())->fd, off_t(distance), whence);
    if (pos < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = LONG(uint64_t(pos) >> 32);
    // A valid position can have the low half 0xFFFFFFFF, which equals INVALID_SET_FILE_POINTER.
    // Callers tell the two apart by the last error, so it must be reset.
    SetLastError(ERROR_SUCCESS);
    return DWORD(uint64_t(pos) & 0xFFFFFFFFu);
}

// Uses fstat instead of seeking to the end, which leaves the position used by ReadFile alone.
WINBASEAPI BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize)
{
    std::shared_ptr<HandleObject> o = lookupHandle(hFile);
    if (!o || o->kind() != HandleKind::File || !lpFileSize) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    struct stat st;
    if (::fstat(static_cast<File *>(o.get())->fd, &st) != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    lpFileSize->QuadPart = st.st_size;
    return TRUE;
}

WINBASEAPI BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                LPOVERLAPPED lpOverlapped)
{
    if (lpBytesReturned)
        *lpBytesReturned = 0;
    if (lpOverlapped) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::shared_ptr<HandleObject> o = lookupHandle(hDevice);
    if (!o)
        return FALSE;
    // cdDeviceIoControl relies on this check for its cast to CdDrive.
    if (o->kind() != HandleKind::CdDrive) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    return cdDeviceIoControl(o.get(), dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                             lpBytesReturned);
}
