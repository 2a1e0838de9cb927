// Win32 services: the registry and its providers, message texts, posted
// window messages on real widgets, GDI over QPainter, CD drives on a disc
// image.
#include <windows.h>
#include <ntddcdrm.h>
#include <vfwmsgs.h>

#include <QtTest>
#include <QApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <thread>

#include "../../dshow/win32/gdi.h"
#include "../../dshow/win32/registry.h"

namespace {

// Checks the Win32 calls as a caller sees them: a test prepares a small fixture, calls the API,
// and compares return values, last-error codes and the data or pixels produced. Registry keys come
// from a provider function registered at file scope. Window and GDI tests go through widgets or a
// QImage, and the disc tests point an environment variable at a track list written beside a
// patterned sector image. The three-track disc is built once in initTestCase() and shared by the
// tests that read it, while cdImageBroken() builds a disc for each row.
const char16_t kMimeKey[] = u"SOFTWARE\\Microsoft\\Multimedia\\mplayer2\\mime types";

void addTestKeys()
{
    // The same parent path is spelled in two letter cases and one key is added twice;
    // registryEnumeration() depends on both to show that the result is still two names.
    kxds::addRegistryKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Multimedia\\mplayer2\\mime types\\audio/x-wav");
    kxds::addRegistryKey(HKEY_LOCAL_MACHINE, u"software\\microsoft\\multimedia\\MPLAYER2\\mime types\\video/mp4");
    kxds::addRegistryKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Multimedia\\mplayer2\\mime types\\audio/x-wav");
    kxds::addRegistryValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvox Test", u"Name", u"value text");
    kxds::addRegistryValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvox Test", u"Count", DWORD(7));
}
// No test calls addTestKeys() itself; the registry gets the keys through this registration, so the
// tests can open them straight away.
KXDS_REGISTER_REGISTRY_PROVIDER(addTestKeys);

// No length is passed, so the text is read up to its terminating zero; the buffer must hold one.
QString wide(const WCHAR *s)
{
    return QString::fromUtf16(s);
}

// A widget that records the platform messages it receives.
class MessageWidget : public QWidget
{
public:
    // The fields are copied out of the MSG because the pointer given to nativeEvent() is good only
    // during that call.
    struct Received
    {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool onGuiThread;
        bool hwndMatches;
    };
    QList<Received> received;

protected:
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override
    {
        if (eventType == "windows_generic_MSG") {
            const MSG *m = static_cast<const MSG *>(message);
            // The thread is noted at delivery, not at posting, so a message posted from a worker
            // thread shows where it was really handled.
            received.append({m->message, m->wParam, m->lParam, QThread::currentThread() == qApp->thread(),
                             m->hwnd == reinterpret_cast<HWND>(winId())});
            *result = 0;
            // Returning true ends the handling here, and the zero result is what SendMessageW()
            // hands back in postedMessagesReachNativeEvent().
            return true;
        }
        return QWidget::nativeEvent(eventType, message, result);
    }
};

// Paints with GDI through the DC of its own window, as video code does in
// a paint event.
class GdiWidget : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const HWND hwnd = reinterpret_cast<HWND>(winId());
        // This ties the painter to the window handle while it is in scope, which is what lets
        // GetDC() below find a DC. It is declared after the painter, so it is destroyed first.
        kxds::PainterDC owner(&painter, hwnd);
        HDC dc = GetDC(hwnd);
        if (!dc)
            return;
        HBRUSH brush = CreateSolidBrush(RGB(0, 128, 0));
        HPEN pen = CreatePen(PS_SOLID, 2, RGB(255, 255, 0));
        HGDIOBJ oldBrush = SelectObject(dc, brush);
        HGDIOBJ oldPen = SelectObject(dc, pen);
        Rectangle(dc, 0, 0, width(), height());
        // The former pen and brush go back in before the new ones are deleted, so the DC is not
        // left holding deleted objects.
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        DeleteObject(pen);
        DeleteObject(brush);
        ReleaseDC(hwnd, dc);
    }
};

// A raw CDDA image: sector s holds bytes (s + i) & 0xFF, so any misplaced
// read shows.
struct DiscImage
{
    // The directory and both files are removed with this object, so it must outlive the reads from
    // the disc.
    QTemporaryDir dir;
    QString toc;

    // Writes the sectors to disc.bin and the given text to disc.toc in the same directory. The
    // text must name disc.bin for the sectors to be found; one broken-disc row names another file
    // on purpose.
    explicit DiscImage(const QByteArray &tocText, int sectors)
    {
        QFile bin(dir.filePath(QStringLiteral("disc.bin")));
        bin.open(QIODevice::WriteOnly);
        // The 256 extra bytes let a sector start at any offset from 0 to 255 and still be written
        // in one piece. Sector 258 starts at offset 2, so its bytes run 2, 3, 4 and so on, which
        // equals (258 + i) & 0xFF.
        QByteArray pattern(RAW_SECTOR_SIZE + 256, 0);
        for (int i = 0; i < pattern.size(); ++i)
            pattern[i] = char(i & 0xFF);
        for (int s = 0; s < sectors; ++s)
            bin.write(pattern.constData() + (s & 0xFF), RAW_SECTOR_SIZE);
        bin.close();
        toc = dir.filePath(QStringLiteral("disc.toc"));
        QFile t(toc);
        t.open(QIODevice::WriteOnly);
        t.write(tocText);
    }
};

// There is no LEADOUT line, so the end of the disc has to come from the size of the image.
const QByteArray kThreeTracks = "# three tracks\n"
                                "FILE disc.bin\n"
                                "TRACK 1 AUDIO 0\n"
                                "TRACK 2 AUDIO 75\n"
                                "TRACK 3 DATA 4575\n";
// Valid sectors are 0 to 4699, which leaves 125 for track 3. The lead-out time in cdImageToc() and
// the end-of-disc rows of cdImageRawRead_data() depend on this number.
constexpr int kSectors = 4700;

} // namespace

class TestWin32 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_disc = std::make_unique<DiscImage>(kThreeTracks, kSectors); }
    void registryEnumeration();
    void registryErrors();
    void registryValues();

    void formatMessage_data();
    void formatMessage();
    void formatMessageBuffers();
    void everyFailureCodeHasText();

    void postedMessagesReachNativeEvent();
    void postToMissingWindow();
    void windowQueries();

    void gdiRectangle_data();
    void gdiRectangle();
    void gdiObjectsAndDC();
    void gdiInWidgetPaint();

    void cdImageToc();
    void cdImageRawRead_data();
    void cdImageRawRead();
    void cdImageBroken_data();
    void cdImageBroken();
    void cdOpenErrors();
    void layouts();

private:
    std::unique_ptr<DiscImage> m_disc; // the three-track disc
};

void TestWin32::registryEnumeration()
{
    HKEY key = nullptr;
    QCOMPARE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMimeKey, 0, KEY_READ, &key), LONG(ERROR_SUCCESS));
    QStringList names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // The length goes in as the room available and comes back as the characters of the name
        // without the terminator. Declaring it inside the loop resets it, otherwise a short name
        // would shrink the room for the next one.
        DWORD length = 255;
        const LONG rc = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            QCOMPARE(rc, LONG(ERROR_NO_MORE_ITEMS));
            break;
        }
        QCOMPARE(int(length), int(std::char_traits<char16_t>::length(name)));
        names << wide(name);
    }
    // Paths match case-insensitively; a key added twice is listed once.
    QCOMPARE(names, QStringList({QStringLiteral("audio/x-wav"), QStringLiteral("video/mp4")}));

    // "audio/x-wav" has 11 characters plus the terminator, so room for 4 must give an error
    // instead of a cut name.
    WCHAR small[4];
    DWORD length = 4;
    QCOMPARE(RegEnumKeyExW(key, 0, small, &length, nullptr, nullptr, nullptr, nullptr), LONG(ERROR_MORE_DATA));
    QCOMPARE(RegCloseKey(key), LONG(ERROR_SUCCESS));
}

void TestWin32::registryErrors()
{
    // Starting from a non-null value proves that a failed open clears the handle.
    HKEY key = reinterpret_cast<HKEY>(0x1);
    QCOMPARE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Multimedia\\wmplayer\\mime types", 0,
                           KEY_READ, &key),
             LONG(ERROR_FILE_NOT_FOUND));
    QVERIFY(!key);
    // The key exists and opens for reading just below, so it is the write access that is refused.
    QCOMPARE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMimeKey, 0, KEY_WRITE, &key), LONG(ERROR_ACCESS_DENIED));
    QCOMPARE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMimeKey, 0, KEY_READ, &key), LONG(ERROR_SUCCESS));
    QCOMPARE(RegCloseKey(key), LONG(ERROR_SUCCESS));
    QCOMPARE(RegCloseKey(key), LONG(ERROR_INVALID_HANDLE)); // closed twice
    // The variable still holds the closed handle, and enumeration must refuse it just as the
    // second close did.
    WCHAR name[16];
    DWORD length = 16;
    QCOMPARE(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), LONG(ERROR_INVALID_HANDLE));
}

void TestWin32::registryValues()
{
    HKEY key = nullptr;
    QCOMPARE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kelvox Test", 0, KEY_READ, &key), LONG(ERROR_SUCCESS));
    DWORD type = 0, size = 0;
    // A null data pointer asks for the type and size only. The name is in another letter case than
    // the one added, so value names must match without regard to case.
    QCOMPARE(RegQueryValueExW(key, u"name", nullptr, &type, nullptr, &size), LONG(ERROR_SUCCESS));
    QCOMPARE(type, DWORD(REG_SZ));
    // Sizes are in bytes and include the terminator: 10 characters plus the zero, at 2 bytes each,
    // make 22.
    QCOMPARE(size, DWORD(sizeof(u"value text")));
    WCHAR text[32];
    size = sizeof text;
    QCOMPARE(RegQueryValueExW(key, u"Name", nullptr, &type, reinterpret_cast<BYTE *>(text), &size),
             LONG(ERROR_SUCCESS));
    QCOMPARE(wide(text), QStringLiteral("value text"));
    // The size is both input and output, so it must be set again before each read. Here 4 bytes
    // are offered for a value of 22.
    size = 4;
    QCOMPARE(RegQueryValueExW(key, u"Name", nullptr, &type, reinterpret_cast<BYTE *>(text), &size),
             LONG(ERROR_MORE_DATA));
    DWORD count = 0;
    size = sizeof count;
    QCOMPARE(RegQueryValueExW(key, u"Count", nullptr, &type, reinterpret_cast<BYTE *>(&count), &size),
             LONG(ERROR_SUCCESS));
    QCOMPARE(type, DWORD(REG_DWORD));
    QCOMPARE(count, DWORD(7));
    QCOMPARE(RegQueryValueExW(key, u"Missing", nullptr, &type, nullptr, &size), LONG(ERROR_FILE_NOT_FOUND));
    RegCloseKey(key);
}

void TestWin32::formatMessage_data()
{
    QTest::addColumn<DWORD>("code");
    QTest::addColumn<QString>("text"); // empty: no text
    QTest::newRow("missing file (Win32)") << DWORD(ERROR_FILE_NOT_FOUND) << QStringLiteral("The file does not exist.");
    // The HRESULT form wraps the same Win32 code, 0x80070002 for code 2, and both forms must lead
    // to one text.
    QTest::newRow("missing file (HRESULT)")
            << DWORD(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << QStringLiteral("The file does not exist.");
    QTest::newRow("unknown format")
            << DWORD(VFW_E_UNKNOWN_FILE_TYPE) << QStringLiteral("The format of this file is not supported.");
    QTest::newRow("no sound device")
            << DWORD(VFW_E_NO_AUDIO_HARDWARE) << QStringLiteral("No audio device is available.");
    QTest::newRow("class not registered")
            << DWORD(REGDB_E_CLASSNOTREG) << QStringLiteral("The required component is not installed.");
    QTest::newRow("abort") << DWORD(E_ABORT) << QStringLiteral("The operation was cancelled.");
    QTest::newRow("unknown code") << DWORD(0x8004FFFF) << QString();
    QTest::newRow("success") << DWORD(S_OK) << QString();
}

void TestWin32::formatMessage()
{
    QFETCH(DWORD, code);
    QFETCH(QString, text);
    WCHAR buffer[512];
    // Clears the last error so that a code left by an earlier call cannot satisfy the check below.
    SetLastError(0);
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                   buffer, 512, nullptr);
    if (text.isEmpty()) {
        QCOMPARE(n, DWORD(0));
        QCOMPARE(GetLastError(), DWORD(ERROR_MR_MID_NOT_FOUND));
        return;
    }
    // Texts end in CR LF, and the returned count includes these two characters but not the
    // terminator. "The file does not exist." has 24 characters, so the call returns 26.
    QCOMPARE(wide(buffer), text + QStringLiteral("\r\n"));
    QCOMPARE(n, DWORD(text.size() + 2));
}

void TestWin32::formatMessageBuffers()
{
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer
    // that the call fills in, hence the cast. The caller owns the memory and frees it with
    // LocalFree(), which returns null on success.
    LPWSTR allocated = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                                   DWORD(VFW_E_NOT_CONNECTED), 0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
    QVERIFY(n > 0);
    QCOMPARE(wide(allocated), QStringLiteral("The pin is not connected.\r\n"));
    QVERIFY(!LocalFree(allocated));

    // The text for E_FAIL is 23 characters with its line end, so 8 are too few; the call must
    // return 0 and not a shortened text.
    WCHAR small[8];
    QCOMPARE(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, DWORD(E_FAIL), 0, small, 8, nullptr), DWORD(0));
    QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // Text supplied by the caller is not accepted as a source, although "x" would fit in the
    // buffer.
    QCOMPARE(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"x", 0, 0, small, 8, nullptr), DWORD(0));

    char narrow[128];
    QVERIFY(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, DWORD(E_FAIL), 0, narrow, 128, nullptr) > 0);
    QCOMPARE(QByteArray(narrow), QByteArray("The operation failed.\r\n"));
}

// Reads the result codes from the headers themselves, so a code added there
// without a text in the message table fails here.
void TestWin32::everyFailureCodeHasText()
{
    // The headers are located from the path of this source file as it was compiled, so the source
    // tree must still be in place when the test runs.
    const QDir include(QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("../../dshow/include")));
    // Matches defines of the form ((HRESULT)0x...) with exactly eight hex digits. A code written
    // in another form is not seen by this check. The multiline option lets ^ match at each line
    // start.
    const QRegularExpression hresult(QStringLiteral(R"(^#define\s+(\w+)\s+\(\(HRESULT\)0x([0-9A-Fa-f]{8})L?\))"),
                                     QRegularExpression::MultilineOption);
    // Win32 codes are matched as plain decimal numbers with an L suffix, and only under names that
    // begin with ERROR_.
    const QRegularExpression win32(QStringLiteral(R"(^#define\s+(ERROR_\w+)\s+(\d+)L\b)"),
                                   QRegularExpression::MultilineOption);
    int checked = 0;
    // Names are collected and reported together at the end, so one run shows all the codes that
    // lack a text.
    QStringList missing;
    for (const char *name : {"winerror.h", "vfwmsgs.h"}) {
        QFile f(include.filePath(QLatin1String(name)));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        const QString text = QString::fromUtf8(f.readAll());
        auto check = [&](const QString &symbol, DWORD code) {
            WCHAR buffer[512];
            ++checked;
            if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, buffer, 512, nullptr) == 0)
                missing << symbol;
        };
        for (auto it = hresult.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const DWORD code = m.captured(2).toUInt(nullptr, 16);
            // The top bit of an HRESULT marks failure: 0x80004005 is checked, while a success code
            // such as 0x00000001 is skipped.
            if (code & 0x80000000u) // failures only
                check(m.captured(1), code);
        }
        for (auto it = win32.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const DWORD code = m.captured(2).toUInt();
            // Zero means success, for which formatMessage() expects no text at all.
            if (code != 0 && m.captured(1) != QLatin1String("ERROR_SUCCESS"))
                check(m.captured(1), code);
        }
    }
    QVERIFY(checked > 150); // the headers were really read
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u' ')));
}

void TestWin32::postedMessagesReachNativeEvent()
{
    MessageWidget w;
    const HWND hwnd = reinterpret_cast<HWND>(w.winId());
    QVERIFY(hwnd);
    QVERIFY(PostMessageW(hwnd, WM_APP + 1, 11, 12));
    QVERIFY(w.received.isEmpty()); // delivered later, not inside the call
    // Joining the thread before the event loop runs puts its three messages in the queue behind
    // the first one, which makes the order of all four predictable.
    std::thread([hwnd] {
        for (int i = 0; i < 3; ++i)
            PostMessageW(hwnd, WM_APP + 2, WPARAM(i), LPARAM(-i));
    }).join();
    // The macro runs the event loop while it waits, and that is what delivers the posted messages.
    QTRY_COMPARE(w.received.size(), 4);
    QCOMPARE(w.received[0].message, UINT(WM_APP + 1));
    QCOMPARE(w.received[0].wParam, WPARAM(11));
    QCOMPARE(w.received[0].lParam, LPARAM(12));
    for (int i = 0; i < 3; ++i) {
        const MessageWidget::Received &r = w.received[i + 1];
        QCOMPARE(r.message, UINT(WM_APP + 2));
        QCOMPARE(r.wParam, WPARAM(i)); // in the order posted
        QCOMPARE(r.lParam, LPARAM(-i));
    }
    for (const auto &r : w.received) {
        QVERIFY(r.onGuiThread);
        QVERIFY(r.hwndMatches);
    }
    // The zero is the result set in nativeEvent(). The fifth entry must be there without the event
    // loop running again.
    QCOMPARE(SendMessageW(hwnd, WM_USER, 1, 2), LRESULT(0));
    QCOMPARE(w.received.size(), 5); // sent: handled at once
}

void TestWin32::postToMissingWindow()
{
    // The handle value is kept outside the block so that it can be used after its widget is gone.
    HWND stale;
    {
        MessageWidget w;
        stale = reinterpret_cast<HWND>(w.winId());
        // Posted, then the widget goes before delivery: dropped quietly.
        QVERIFY(PostMessageW(stale, WM_APP, 0, 0));
    }
    // Runs the event loop so that the message still queued for the destroyed widget is dealt with
    // before the checks that follow.
    QTest::qWait(10);
    SetLastError(0);
    QVERIFY(!PostMessageW(stale, WM_APP, 0, 0));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    QVERIFY(!PostMessageW(nullptr, WM_APP, 0, 0));
    QVERIFY(!IsWindow(stale));
}

void TestWin32::windowQueries()
{
    // The widget is never shown; asking for winId() is enough to make the handle valid, and the
    // client size follows resize().
    QWidget w;
    w.resize(64, 48);
    const HWND hwnd = reinterpret_cast<HWND>(w.winId());
    QVERIFY(IsWindow(hwnd));
    RECT r{};
    QVERIFY(GetClientRect(hwnd, &r));
    QCOMPARE(r.right - r.left, LONG(64));
    QCOMPARE(r.bottom - r.top, LONG(48));
    QVERIFY(InvalidateRect(hwnd, nullptr, TRUE));
    QVERIFY(!GetClientRect(nullptr, &r));
    QVERIFY(!GetDC(hwnd)); // only while the widget paints
}

void TestWin32::gdiRectangle_data()
{
    QTest::addColumn<int>("penStock");   // -1: a red 1-pixel pen
    QTest::addColumn<int>("brushStock"); // -1: a blue brush
    QTest::addColumn<QColor>("edge");
    QTest::addColumn<QColor>("inside");
    const QColor white(Qt::white), red(255, 0, 0), blue(0, 0, 255), black(Qt::black);
    QTest::newRow("pen and brush") << -1 << -1 << red << blue;
    QTest::newRow("hollow brush") << -1 << int(NULL_BRUSH) << red << white;
    // Without a pen the fill reaches the border pixels, so the edge sample is expected in the
    // brush colour too.
    QTest::newRow("null pen") << int(NULL_PEN) << -1 << blue << blue;
    QTest::newRow("defaults") << int(BLACK_PEN) << int(WHITE_BRUSH) << black << white;
}

void TestWin32::gdiRectangle()
{
    QFETCH(int, penStock);
    QFETCH(int, brushStock);
    QFETCH(QColor, edge);
    QFETCH(QColor, inside);
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
    {
        // The block ends the DC and the painter before the pen and brush are deleted and before
        // the pixels are read.
        QPainter painter(&image);
        kxds::PainterDC dc(&painter);
        // SelectObject() returns the object it replaces. That value is used both to check the
        // defaults of a new DC and to put them back.
        HGDIOBJ oldPen = SelectObject(dc.hdc(), penStock < 0 ? HGDIOBJ(pen) : GetStockObject(penStock));
        HGDIOBJ oldBrush = SelectObject(dc.hdc(), brushStock < 0 ? HGDIOBJ(brush) : GetStockObject(brushStock));
        QVERIFY(oldPen == GetStockObject(BLACK_PEN)); // a new DC starts with the defaults
        QVERIFY(oldBrush == GetStockObject(WHITE_BRUSH));
        QVERIFY(Rectangle(dc.hdc(), 2, 3, 10, 9));
        SelectObject(dc.hdc(), oldPen);
        SelectObject(dc.hdc(), oldBrush);
    }
    QVERIFY(DeleteObject(pen));
    QVERIFY(DeleteObject(brush));
    // The rectangle covers columns 2..9 and rows 3..8.
    QCOMPARE(image.pixelColor(2, 3), edge);
    QCOMPARE(image.pixelColor(9, 8), edge);
    QCOMPARE(image.pixelColor(9, 3), edge);
    QCOMPARE(image.pixelColor(5, 5), inside);
    // These samples lie just outside the shape. Columns 1 and 10 stay white, which shows that the
    // right bound of 10 is exclusive.
    QCOMPARE(image.pixelColor(10, 9), QColor(Qt::white));
    QCOMPARE(image.pixelColor(1, 2), QColor(Qt::white));
    QCOMPARE(image.pixelColor(10, 5), QColor(Qt::white));
}

void TestWin32::gdiObjectsAndDC()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::black);
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    {
        QPainter painter(&image);
        // The number belongs to no window. GetDC() finds the DC by the handle given to PainterDC,
        // so any distinct value serves.
        const HWND fake = reinterpret_cast<HWND>(uintptr_t(0x4242));
        kxds::PainterDC dc(&painter, fake);
        QCOMPARE(GetDC(fake), dc.hdc());
        // Releasing does not end the DC, which belongs to PainterDC; the drawing calls below still
        // work on it.
        QCOMPARE(ReleaseDC(fake, dc.hdc()), 1);
        // Right and bottom are exclusive, so the fill covers pixels 1 and 2 in each direction and
        // (3, 3) stays black.
        RECT r{1, 1, 3, 3};
        QCOMPARE(FillRect(dc.hdc(), &r, green), 1);
        // Deleting a selected brush leaves the DC on its default one.
        SelectObject(dc.hdc(), green);
        QVERIFY(DeleteObject(green));
        QVERIFY(!DeleteObject(green)); // twice
        // The white pixel expected at (5, 5) comes from this call: with the green brush deleted,
        // the default white one fills the inside.
        QVERIFY(Rectangle(dc.hdc(), 4, 4, 7, 7));
        // A deleted brush passed directly is refused, whereas a deleted brush that was selected is
        // replaced by the default.
        QCOMPARE(FillRect(dc.hdc(), &r, green), 0);
    }
    QCOMPARE(image.pixelColor(1, 1), QColor(0, 255, 0));
    QCOMPARE(image.pixelColor(2, 2), QColor(0, 255, 0));
    QCOMPARE(image.pixelColor(3, 3), QColor(Qt::black));
    QCOMPARE(image.pixelColor(5, 5), QColor(Qt::white));
    // The handle stops being known once PainterDC is destroyed at the end of the block above.
    QVERIFY(!GetDC(reinterpret_cast<HWND>(uintptr_t(0x4242))));
    QVERIFY(!Rectangle(nullptr, 0, 0, 1, 1));
    QVERIFY(!SelectObject(nullptr, GetStockObject(BLACK_PEN)));
    QVERIFY(DeleteObject(GetStockObject(BLACK_PEN))); // stock objects survive
    QVERIFY(GetStockObject(BLACK_PEN));
}

void TestWin32::gdiInWidgetPaint()
{
    GdiWidget w;
    w.resize(20, 10);
    // Creates the native handle up front, so paintEvent() does not have to create it in the middle
    // of painting.
    w.winId();
    // grab() runs paintEvent() without showing the widget. If GetDC() returned null there, nothing
    // would be drawn and the colours below would not match.
    const QImage image = w.grab().toImage();
    QCOMPARE(image.pixelColor(0, 0), QColor(255, 255, 0)); // a 2-pixel outline
    QCOMPARE(image.pixelColor(1, 1), QColor(255, 255, 0));
    QCOMPARE(image.pixelColor(19, 9), QColor(255, 255, 0));
    // On a 20 by 10 widget a 2-pixel outline leaves columns 2 to 17 and rows 2 to 7, so this
    // sample and the next are opposite corners of the filled area.
    QCOMPARE(image.pixelColor(2, 2), QColor(0, 128, 0));
    QCOMPARE(image.pixelColor(17, 7), QColor(0, 128, 0));
    QVERIFY(!GetDC(reinterpret_cast<HWND>(w.winId()))); // only while painting
}

void TestWin32::cdImageToc()
{
    qputenv("KELVOX_CDROM7_IMAGE", QFile::encodeName(m_disc->toc));
    HANDLE h = CreateFileA("\\\\.\\Cdrom7", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(h != INVALID_HANDLE_VALUE);

    CDROM_TOC toc;
    // The filler makes a field that the call leaves unwritten show up as a wrong value instead of
    // a plausible zero.
    std::memset(&toc, 0xEE, sizeof toc);
    DWORD bytes = 0;
    QVERIFY(DeviceIoControl(h, IOCTL_CDROM_READ_TOC, nullptr, 0, &toc, sizeof toc, &bytes, nullptr));
    QCOMPARE(int(toc.FirstTrack), 1);
    QCOMPARE(int(toc.LastTrack), 3);
    // The length is stored high byte first and does not count its own two bytes: 2 for the track
    // numbers plus 8 for each of four entries, the three tracks and the lead-out, gives 34. The
    // byte count returned adds those two back, for 36.
    QCOMPARE((toc.Length[0] << 8) | toc.Length[1], 2 + 8 * 4);
    QCOMPARE(bytes, DWORD(4 + 8 * 4));
    struct Expect
    {
        int number, m, s, f, control;
    };
    // Sector 0 is 00:02:00; 75 sectors a second; the lead-out is the image end.
    const Expect expect[] = {{1, 0, 2, 0, 0}, {2, 0, 3, 0, 0}, {3, 1, 3, 0, 4}, {0xAA, 1, 4, 50, 4}};
    // Track 3 starts at sector 4575, which is 61 seconds; with the 2-second offset that is
    // 1:03:00. The lead-out at 4700 is 62 seconds and 50 frames, so 1:04:50. Control is 4 for the
    // data track and for the lead-out that follows it.
    for (int i = 0; i < 4; ++i) {
        const TRACK_DATA &d = toc.TrackData[i];
        QCOMPARE(int(d.TrackNumber), expect[i].number);
        QCOMPARE(int(d.Address[1]), expect[i].m);
        QCOMPARE(int(d.Address[2]), expect[i].s);
        QCOMPARE(int(d.Address[3]), expect[i].f);
        QCOMPARE(int(d.Control), expect[i].control);
    }
    // 20 bytes cannot hold the 36 this disc needs, and the call must fail rather than return part
    // of the list.
    QVERIFY(!DeviceIoControl(h, IOCTL_CDROM_READ_TOC, nullptr, 0, &toc, 20, &bytes, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    QVERIFY(!DeviceIoControl(h, 0x12345678, nullptr, 0, &toc, sizeof toc, &bytes, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
    char byte;
    DWORD read;
    // A drive handle gives its data through DeviceIoControl() only; a plain read must fail.
    QVERIFY(!ReadFile(h, &byte, 1, &read, nullptr));
    QVERIFY(CloseHandle(h));
    qunsetenv("KELVOX_CDROM7_IMAGE");
}

void TestWin32::cdImageRawRead_data()
{
    QTest::addColumn<qint64>("sector");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("bufferSectors");
    QTest::addColumn<DWORD>("error"); // ERROR_SUCCESS: the read works
    QTest::newRow("first sector") << qint64(0) << 1 << int(CDDA) << 1 << DWORD(ERROR_SUCCESS);
    QTest::newRow("track 2, many") << qint64(75) << 30 << int(CDDA) << 30 << DWORD(ERROR_SUCCESS);
    QTest::newRow("last sectors") << qint64(kSectors - 2) << 2 << int(CDDA) << 2 << DWORD(ERROR_SUCCESS);
    // The first sector asked for, 4699, exists and the second does not. The whole read is refused,
    // with no bytes reported for the valid part.
    QTest::newRow("past the end") << qint64(kSectors - 1) << 2 << int(CDDA) << 2 << DWORD(ERROR_SECTOR_NOT_FOUND);
    QTest::newRow("small buffer") << qint64(0) << 3 << int(CDDA) << 2 << DWORD(ERROR_INSUFFICIENT_BUFFER);
    QTest::newRow("not CDDA") << qint64(0) << 1 << int(YellowMode2) << 1 << DWORD(ERROR_INVALID_PARAMETER);
}

void TestWin32::cdImageRawRead()
{
    QFETCH(qint64, sector);
    QFETCH(int, count);
    QFETCH(int, mode);
    QFETCH(int, bufferSectors);
    QFETCH(DWORD, error);
    // The drive is opened as D: here, yet the variable is the one for drive 0, so the letter D
    // must map to that number.
    qputenv("KELVOX_CDROM0_IMAGE", QFile::encodeName(m_disc->toc));
    HANDLE h = CreateFileA("\\\\.\\D:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // The variable matters only while the drive is opened; the read below must work without it.
    qunsetenv("KELVOX_CDROM0_IMAGE");
    QVERIFY(h != INVALID_HANDLE_VALUE);

    RAW_READ_INFO info{};
    // The offset is counted in CD_SECTOR_SIZE units although RAW_SECTOR_SIZE bytes are returned
    // per sector. Track 2 is therefore asked for at 75 * CD_SECTOR_SIZE, and using the raw size
    // would address another sector.
    info.DiskOffset.QuadPart = sector * CD_SECTOR_SIZE;
    info.SectorCount = ULONG(count);
    info.TrackMode = TRACK_MODE_TYPE(mode);
    QByteArray out(bufferSectors * RAW_SECTOR_SIZE, 0);
    // Starts at 1 so that a failed read has to set it to 0 to pass.
    DWORD bytes = 1;
    const BOOL ok = DeviceIoControl(h, IOCTL_CDROM_RAW_READ, &info, sizeof info, out.data(), DWORD(out.size()),
                                    &bytes, nullptr);
    // Taken before CloseHandle(), which may change the last error.
    const DWORD lastError = GetLastError();
    CloseHandle(h);
    if (error != ERROR_SUCCESS) {
        QVERIFY(!ok);
        QCOMPARE(lastError, error);
        QCOMPARE(bytes, DWORD(0));
        return;
    }
    QVERIFY(ok);
    QCOMPARE(bytes, DWORD(count * RAW_SECTOR_SIZE));
    // Checks the first two bytes and the last one of each sector. Reading from sector 75, the
    // second byte of the second sector must be 75 + 1 + 1 = 77, so a slip by one sector or one
    // byte changes the result.
    for (int s = 0; s < count; ++s)
        for (int i : {0, 1, RAW_SECTOR_SIZE - 1})
            QCOMPARE(uchar(out[s * RAW_SECTOR_SIZE + i]), uchar((sector + s + i) & 0xFF));
}

void TestWin32::cdImageBroken_data()
{
    QTest::addColumn<QByteArray>("toc");
    QTest::addColumn<DWORD>("error");
    QTest::newRow("no file line") << QByteArray("TRACK 1 AUDIO 0\n") << DWORD(ERROR_UNRECOGNIZED_MEDIA);
    QTest::newRow("bad track kind") << QByteArray("FILE disc.bin\nTRACK 1 VIDEO 0\n") << DWORD(ERROR_UNRECOGNIZED_MEDIA);
    QTest::newRow("out of order") << QByteArray("FILE disc.bin\nTRACK 1 AUDIO 50\nTRACK 2 AUDIO 10\n")
                                  << DWORD(ERROR_UNRECOGNIZED_MEDIA);
    // The image written for these rows has 10 sectors, far fewer than this lead-out claims.
    QTest::newRow("past the image") << QByteArray("FILE disc.bin\nTRACK 1 AUDIO 0\nLEADOUT 99999\n")
                                    << DWORD(ERROR_UNRECOGNIZED_MEDIA);
    // The track list itself is well formed; the sector file it names does not exist, which gives a
    // different error from a bad list.
    QTest::newRow("missing sectors") << QByteArray("FILE nothing.bin\nTRACK 1 AUDIO 0\n") << DWORD(ERROR_NOT_READY);
}

void TestWin32::cdImageBroken()
{
    QFETCH(QByteArray, toc);
    QFETCH(DWORD, error);
    DiscImage disc(toc, 10);
    qputenv("KELVOX_CDROM3_IMAGE", QFile::encodeName(disc.toc));
    // Must come before the call that warns. Qt Test also fails the test if no matching warning
    // appears, so the message is required and not merely tolerated.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("CD image")));
    HANDLE h = CreateFileA("\\\\.\\CDROM3", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    qunsetenv("KELVOX_CDROM3_IMAGE");
    QVERIFY(h != INVALID_HANDLE_VALUE); // the drive is there; its disc is not readable
    CDROM_TOC t;
    DWORD bytes;
    QVERIFY(!DeviceIoControl(h, IOCTL_CDROM_READ_TOC, nullptr, 0, &t, sizeof t, &bytes, nullptr));
    QCOMPARE(GetLastError(), error);
    WCHAR text[256];
    // The errors for unreadable discs need a message text as well.
    QVERIFY(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, GetLastError(), 0, text, 256, nullptr) > 0);
    CloseHandle(h);
}

void TestWin32::cdOpenErrors()
{
    qunsetenv("KELVOX_CDROM42_IMAGE");
    // With no image set, the result depends on the machine, so the check runs only where no such
    // device exists.
    if (!QFile::exists(QStringLiteral("/dev/sr42"))) {
        QCOMPARE(CreateFileA("\\\\.\\Cdrom42", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                 INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    }
    QCOMPARE(CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
             INVALID_HANDLE_VALUE);
    QCOMPARE(CreateFileA("/nonexistent/file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
             INVALID_HANDLE_VALUE);
    // Either of two codes is accepted: a path-not-found error is compared with itself and passes,
    // and anything else must be file-not-found.
    QCOMPARE(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND) == GetLastError() ? GetLastError()
                                                                            : DWORD(ERROR_FILE_NOT_FOUND));

    // A regular file reads through ReadFile; DeviceIoControl refuses it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("hello");
    f.close();
    HANDLE h = CreateFileA(QFile::encodeName(path).constData(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(h != INVALID_HANDLE_VALUE);
    char buf[16];
    DWORD read = 0;
    // Asking for 16 bytes from a 5-byte file succeeds with a short count. The comparison uses that
    // count because the buffer is not terminated.
    QVERIFY(ReadFile(h, buf, sizeof buf, &read, nullptr));
    QCOMPARE(QByteArray(buf, int(read)), QByteArray("hello"));
    CDROM_TOC toc;
    QVERIFY(!DeviceIoControl(h, IOCTL_CDROM_READ_TOC, nullptr, 0, &toc, sizeof toc, &read, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
    CloseHandle(h);
    // The file exists and has just been read, so the refusal is due to the write access.
    QCOMPARE(CreateFileA(QFile::encodeName(path).constData(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
             INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

void TestWin32::layouts()
{
    // Callers pass these structures to DeviceIoControl() as raw bytes, so size and field positions
    // must stay fixed. The table is 4 bytes of header and 100 entries of 8 bytes, which makes 804.
    QCOMPARE(sizeof(CDROM_TOC), size_t(804));
    QCOMPARE(sizeof(TRACK_DATA), size_t(8));
    QCOMPARE(sizeof(RAW_READ_INFO), size_t(16));
    QCOMPARE(offsetof(RAW_READ_INFO, TrackMode), size_t(12));
    QCOMPARE(DWORD(IOCTL_CDROM_READ_TOC), DWORD(0x00024000));
    QCOMPARE(DWORD(IOCTL_CDROM_RAW_READ), DWORD(0x0002403E));
}

// Creates a full QApplication, which the tests that construct widgets need.
QTEST_MAIN(TestWin32)
#include "tst_win32.moc"
