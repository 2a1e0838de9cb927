// IODeviceReader over the library's stream for a QIODevice: the filter's
// shape, a whole device read through the pin (seekable and sequential),
// a device that fails to read and one that cannot be opened.

#include "toolkittest.h"

#include "iodevicereader.h"
#include "streamreader.h"

#include <kelvox/mediasource.h>

#include <QtCore/QBuffer>
#include <QtCore/QFile>

using namespace ToolkitTest;

namespace
{

QByteArray pattern(int n)
{
    QByteArray result(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        result[i] = char((i * 13 + (i >> 9)) & 0xff);
    return result;
}

// A sequential in-memory device, as a pipe or socket would be; it can be
// told to fail its reads.
class SequentialDevice : public QIODevice
{
public:
    explicit SequentialDevice(const QByteArray &data) : m_data(data) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_at + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return !failing && m_at >= m_data.size() && QIODevice::atEnd(); }
    bool failing = false;

protected:
    qint64 readData(char *data, qint64 max) override
    {
        if (failing) {
            setErrorString(QStringLiteral("the pipe broke"));
            return -1;
        }
        const qint64 n = qMin<qint64>(max, m_data.size() - m_at);
        std::memcpy(data, m_data.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_at = 0;
};

// Reads the whole stream through the pin in `step`-byte reads at
// consecutive positions, until a read comes back short.
QByteArray readAll(StreamReader *pin, LONG step, HRESULT *last)
{
    QByteArray result;
    QByteArray buffer(step, 0);
    for (;;) {
        LONG got = 0;
        *last = pin->read(result.size(), step, reinterpret_cast<BYTE *>(buffer.data()), &got);
        if (FAILED(*last))
            return result;
        result += buffer.left(got);
        if (*last != S_OK || got == 0)
            return result;
    }
}

} // namespace

class tst_IODeviceReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filter();
    void readsTheDevice_data();
    void readsTheDevice();
    void failingDevice();
    void deviceThatCannotOpen();
};

void tst_IODeviceReader::filter()
{
    QBuffer device;
    device.setData(pattern(100));
    auto *reader = new IODeviceReader(Kelvox::MediaSource(&device));
    CLSID clsid;
    QCOMPARE(reader->GetClassID(&clsid), S_OK);
    QVERIFY(clsid == CLSID_KelvoxIODeviceReader);
    QCOMPARE(reader->pins().size(), 1);
    QCOMPARE(reader->pins().first(), static_cast<QPin *>(reader->reader()));
    QCOMPARE(reader->reader()->direction(), PINDIR_OUTPUT);
    ComPointer<IAsyncReader> async;
    QCOMPARE(reader->reader()->QueryInterface(IID_IAsyncReader, async.voidOut()), S_OK);
    async.reset();
    QCOMPARE(reader->Release(), ULONG(0));
}

void tst_IODeviceReader::readsTheDevice_data()
{
    QTest::addColumn<bool>("sequential");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("step");
    QTest::addColumn<HRESULT>("last");
    // A device of known size: the read past its end fails, everything
    // before it comes whole.
    QTest::newRow("buffer, 10000 in 4096") << false << 10000 << 4096 << E_FAIL;
    QTest::newRow("buffer, exact steps") << false << 8192 << 4096 << E_FAIL;
    QTest::newRow("sequential, 10000 in 3000") << true << 10000 << 3000 << E_FAIL;
}

void tst_IODeviceReader::readsTheDevice()
{
    QFETCH(bool, sequential);
    QFETCH(int, size);
    QFETCH(int, step);
    QFETCH(HRESULT, last);
    const QByteArray bytes = pattern(size);
    QBuffer buffer;
    buffer.setData(bytes);
    SequentialDevice pipe(bytes);
    QIODevice *device = sequential ? static_cast<QIODevice *>(&pipe) : &buffer;
    if (sequential)
        QVERIFY(pipe.open(QIODevice::ReadOnly));

    auto *reader = new IODeviceReader(Kelvox::MediaSource(device));
    LONGLONG total = 0;
    QCOMPARE(reader->reader()->Length(&total, nullptr), S_OK);
    QCOMPARE(total, LONGLONG(size));

    HRESULT hr = S_OK;
    QByteArray got = readAll(reader->reader(), step, &hr);
    QCOMPARE(hr, last);
    // What a size-checked reader can give before the last, partial step.
    const int whole = size - size % step;
    QCOMPARE(got.size(), whole);
    QCOMPARE(got, bytes.left(whole));
    if (whole < size) {
        LONG n = 0;
        QByteArray rest(size - whole, 0);
        QCOMPARE(reader->reader()->read(whole, size - whole, reinterpret_cast<BYTE *>(rest.data()), &n), S_OK);
        QCOMPARE(rest, bytes.mid(whole));
    }

    // Back to the start: the buffer seeks, the pipe cannot.
    BYTE first = 0;
    QCOMPARE(reader->reader()->SyncRead(0, 1, &first), sequential ? S_FALSE : S_OK);
    if (!sequential)
        QCOMPARE(char(first), bytes.at(0));
    reader->Release();
}

void tst_IODeviceReader::failingDevice()
{
    SequentialDevice pipe(pattern(10000));
    // Unbuffered: the failure must reach the next read, not wait behind
    // what the device had read ahead.
    QVERIFY(pipe.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    auto *reader = new IODeviceReader(Kelvox::MediaSource(&pipe));
    QByteArray buffer(4096, 0);
    LONG got = -1;
    QCOMPARE(reader->reader()->read(0, 4096, reinterpret_cast<BYTE *>(buffer.data()), &got), S_OK);
    pipe.failing = true;
    // The stream reports its error and delivers nothing: a short read that
    // ends, not a hang.
    QCOMPARE(reader->reader()->read(4096, 4096, reinterpret_cast<BYTE *>(buffer.data()), &got), S_FALSE);
    QCOMPARE(got, LONG(0));
    reader->Release();
}

void tst_IODeviceReader::deviceThatCannotOpen()
{
    QFile missing(QStringLiteral("/nonexistent/kelvox-test.ogg"));
    auto *reader = new IODeviceReader(Kelvox::MediaSource(&missing));
    QVERIFY(reader->reader()->isConnected());
    BYTE buffer[100];
    LONG got = -1;
    // No data and no crash: the parser finds an empty stream.
    QCOMPARE(reader->reader()->read(0, 100, buffer, &got), S_FALSE);
    QCOMPARE(got, LONG(0));
    reader->Release();
}

QTEST_GUILESS_MAIN(tst_IODeviceReader)
#include "tst_iodevicereader.moc"
