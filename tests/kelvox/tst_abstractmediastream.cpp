// The pull protocol between an application stream and a backend reader:
// the order of calls at connection, the two ways a connection ends (also
// while a real reading thread is inside the stream), and IODeviceStream on
// buffers, sequential and unreadable devices.

#include <QtTest/QtTest>

#include <atomic>
#include <mutex>
#include <thread>

#include <kelvox/abstractmediastream.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>
#include <kelvox/streaminterface.h>

#include "iodevicestream_p.h"
#include "kelvoxtest.h"

using namespace Kelvox;
using namespace KelvoxTest;

/// Records what reaches the stream; exposes the protected operations.
class RecordingStream : public AbstractMediaStream
{
public:
    explicit RecordingStream(QObject *parent = nullptr)
        : AbstractMediaStream(parent)
    {
        setObjectName(QStringLiteral("app"));
    }
    // A stream that may go while a backend reads: no reader call may reach
    // it once its own members start to go.
    ~RecordingStream() override { disconnectFromReader(); }
    QStringList calls;
    int chunksPerRequest = 0; // needData writes this many 16-byte chunks

    using AbstractMediaStream::endOfData;
    using AbstractMediaStream::error;
    using AbstractMediaStream::setStreamSeekable;
    using AbstractMediaStream::setStreamSize;
    using AbstractMediaStream::writeData;

protected:
    void reset() override { calls << QStringLiteral("reset"); }
    void needData() override
    {
        for (int i = 0; i < chunksPerRequest; ++i)
            writeData(QByteArray(16, 'x'));
    }
    void enoughData() override { calls << QStringLiteral("enoughData"); }
    void seekStream(qint64 offset) override { calls << QStringLiteral("seek %1").arg(offset); }
};

/// A backend reader; may be driven from another thread, so it locks.
class RecordingReader : public StreamInterface
{
public:
    QStringList calls() const
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_calls;
    }
    qint64 bytes() const
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_bytes;
    }
    QList<int> writeSizes() const
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_sizes;
    }

protected:
    void writeData(const QByteArray &data) override
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_bytes += data.size();
        m_sizes << int(data.size());
    }
    void endOfData() override { record(QStringLiteral("endOfData")); }
    void setStreamSize(qint64 size) override { record(QStringLiteral("size %1").arg(size)); }
    void setStreamSeekable(bool s) override { record(QStringLiteral("seekable %1").arg(s)); }

private:
    void record(const QString &c)
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_calls << c;
    }
    mutable std::mutex m_lock;
    QStringList m_calls; // guarded by m_lock
    qint64 m_bytes = 0;  // guarded by m_lock
    QList<int> m_sizes;  // guarded by m_lock
};

/// A buffer that says it is sequential, like a socket.
class SequentialBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;
    bool isSequential() const override { return true; }
};

class TestAbstractMediaStream : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { setLibraryPaths(BackendDir); }

    void firstConnectionOrder()
    {
        RecordingStream stream;
        stream.setStreamSize(1000);
        stream.setStreamSeekable(true);
        RecordingReader reader;
        reader.connectToSource(MediaSource(&stream));
        QCOMPARE(reader.calls(), (QStringList{"size 1000", "seekable 1"}));
        QCOMPARE(stream.calls, QStringList{"reset"});

        stream.setStreamSize(2000); // reaches the reader at once
        QCOMPARE(reader.calls().last(), QStringLiteral("size 2000"));
        reader.seekStream(512);
        reader.enoughData();
        QCOMPARE(stream.calls, (QStringList{"reset", "seek 512", "enoughData"}));
    }

    void readerGoesAndComesBack()
    {
        RecordingStream stream;
        stream.chunksPerRequest = 1;
        const MediaSource source(&stream);
        {
            RecordingReader first;
            first.connectToSource(source);
            first.needData();
            QCOMPARE(first.bytes(), qint64(16));
        }
        QCOMPARE(stream.calls, (QStringList{"reset", "enoughData"}));
        stream.writeData("dropped"); // nobody reads: dropped quietly

        RecordingReader second;
        second.connectToSource(source);
        QCOMPARE(stream.calls, (QStringList{"reset", "enoughData", "reset", "reset"}));
        QVERIFY(second.calls().isEmpty()); // no size or seekability again
        second.needData();
        QCOMPARE(second.bytes(), qint64(16));
    }

    void streamGoesFirst()
    {
        auto *stream = new RecordingStream;
        stream->chunksPerRequest = 1;
        MediaSource source(stream);
        source.setAutoDelete(true); // dropping the reader's copy must not delete it again
        RecordingReader reader;
        reader.connectToSource(source);
        source = MediaSource();
        delete stream;
        QCOMPARE(reader.calls(), (QStringList{"size 0", "seekable 0", "endOfData", "seekable 0"}));
        reader.needData(); // nothing, no crash
        reader.seekStream(10);
        reader.reset();
        QCOMPARE(reader.bytes(), qint64(0));
    }

    void writeBeforeAnyConnection()
    {
        RecordingStream stream;
        stream.writeData("early");
        stream.endOfData();
        RecordingReader reader;
        reader.connectToSource(MediaSource(&stream));
        QCOMPARE(reader.bytes(), qint64(0));
    }

    // The reader holds the last copy of an auto-deleting source: the stream
    // goes with the reader, after the reader let go of it.
    void readerTakesAutoDeletingStreamAlong()
    {
        QPointer<RecordingStream> stream = new RecordingStream;
        {
            MediaSource source(stream.data());
            source.setAutoDelete(true);
            auto *reader = new RecordingReader;
            reader->connectToSource(source);
            source = MediaSource();
            QVERIFY(stream);
            delete reader;
        }
        QVERIFY(!stream);
    }

    // A reading thread pulls as fast as it can while the stream's thread
    // destroys the stream; the sanitizers see any use of freed memory.
    void destroyWhileAThreadReads()
    {
        auto *stream = new RecordingStream;
        stream->chunksPerRequest = 8;
        stream->setStreamSeekable(true);
        RecordingReader reader;
        reader.connectToSource(MediaSource(stream));

        std::atomic<int> rounds{0};
        std::atomic<bool> stop{false};
        std::thread parser([&] {
            while (!stop.load()) {
                reader.seekStream(0);
                reader.needData();
                reader.reset();
                ++rounds;
            }
        });
        while (rounds.load() < 50)
            std::this_thread::yield();
        delete stream;
        const qint64 bytesAtDeletion = reader.bytes();
        const int roundsAtDeletion = rounds.load();
        while (rounds.load() < roundsAtDeletion + 50)
            std::this_thread::yield();
        stop = true;
        parser.join();

        QCOMPARE(reader.bytes(), bytesAtDeletion); // nothing after the stream went
        QCOMPARE(reader.calls().mid(2), (QStringList{"endOfData", "seekable 0"}));
        QCOMPARE(bytesAtDeletion % (8 * 16), qint64(0)); // no request was cut short
    }

    void ioDeviceOnBuffer()
    {
        QByteArray data(10000, 'k');
        QBuffer buffer(&data); // not open: the stream opens it read-only
        MediaSource source(&buffer);
        QVERIFY(buffer.isOpen() && buffer.isReadable() && !buffer.isWritable());
        RecordingReader reader;
        reader.connectToSource(source);
        QCOMPARE(reader.calls(), (QStringList{"size 10000", "seekable 1"}));
        reader.needData();
        reader.needData();
        QVERIFY(!reader.calls().contains(QStringLiteral("endOfData")));
        reader.needData();
        QCOMPARE(reader.writeSizes(), (QList<int>{4096, 4096, 1808}));
        QCOMPARE(reader.calls().last(), QStringLiteral("endOfData"));
        reader.seekStream(9000);
        reader.needData();
        QCOMPARE(reader.writeSizes().last(), 1000);
    }

    void ioDeviceSequential()
    {
        QByteArray data(300, 's');
        SequentialBuffer device(&data);
        QVERIFY(device.open(QIODevice::ReadOnly));
        RecordingReader reader;
        reader.connectToSource(MediaSource(&device));
        QCOMPARE(reader.calls(), (QStringList{"size 300", "seekable 0"}));
    }

    // An unreadable device gives a usable source whose playback ends in an
    // error state with a readable message, through the event loop.
    void ioDeviceUnreadable()
    {
        MediaObject mo;
        mo.setObjectName(QStringLiteral("mo"));
        const MediaSource source(QStringLiteral(":/no/such/resource.ogg"));
        QCOMPARE(source.type(), MediaSource::Stream);
        mo.setCurrentSource(source);
        QSignalSpy states(&mo, &MediaObject::stateChanged);
        RecordingReader reader;
        reader.connectToSource(source);
        reader.needData();
        QCOMPARE(reader.bytes(), qint64(0));
        QCOMPARE(reader.calls().last(), QStringLiteral("endOfData"));
        QCOMPARE(mo.state(), ErrorState);
        QVERIFY(states.isEmpty()); // delivered later, never from inside the stream's call
        QTRY_COMPARE(states.size(), 1);
        QCOMPARE(states.at(0).at(0).value<State>(), ErrorState);
        QCOMPARE(mo.errorType(), FatalError);
        QVERIFY(!mo.errorString().isEmpty());
    }
};

QTEST_MAIN(TestAbstractMediaStream)
#include "tst_abstractmediastream.moc"
