// MediaSource: the constructors' checks, explicit sharing and the
// lifetime of streams and devices.

#include <QtTest/QtTest>

#include <kelvox/abstractmediastream.h>
#include <kelvox/mediasource.h>

#include "iodevicestream_p.h"

using namespace Kelvox;

// The smallest stream that can be instantiated: it inherits the constructors and its overrides
// produce no data. That is enough here, because the tests look at a stream's identity and lifetime
// and do not read from it.
class TestStream : public AbstractMediaStream
{
public:
    using AbstractMediaStream::AbstractMediaStream;

protected:
    void reset() override {}
    void needData() override {}
};

class TestMediaSource : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The sources are built while this table is filled, so the constructors run here and
    // invalidArguments() works on copies fetched from the table.
    void invalidArguments_data()
    {
        QTest::addColumn<MediaSource>("source");
        QTest::newRow("default") << MediaSource();
        QTest::newRow("empty name") << MediaSource(QString());
        QTest::newRow("missing file") << MediaSource(QStringLiteral("/nonexistent/kelvox.ogg"));
        // A QString is taken as a file name and is not parsed as an address, so this fails for
        // want of such a file. Wrapped in a QUrl, a similar address is accepted in urlsAndDiscs().
        QTest::newRow("name that would be a valid url") << MediaSource(QStringLiteral("http://127.0.0.1/a.ogg"));
        QTest::newRow("empty url") << MediaSource(QUrl());
        QTest::newRow("no disc") << MediaSource(NoDisc, QStringLiteral("/dev/cdrom"));
        // The cast selects the overload; a bare nullptr would fit more than one pointer
        // constructor.
        QTest::newRow("null stream") << MediaSource(static_cast<AbstractMediaStream *>(nullptr));
        QTest::newRow("null device") << MediaSource(static_cast<QIODevice *>(nullptr));
    }
    void invalidArguments()
    {
        QFETCH(MediaSource, source);
        QCOMPARE(source.type(), MediaSource::Invalid);
        // Checking the type is not enough: the other accessors must fall back to their neutral
        // values too, even where the constructor was given a name or a device.
        QVERIFY(!source.stream());
        QCOMPARE(source.fileName(), QString());
        QCOMPARE(source.discType(), NoDisc);
    }

    void localFileResolvesRelativeNames()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile f(dir.filePath(QStringLiteral("tone.ogg")));
        // Opening for writing creates the file. It may stay empty, since the source needs it to
        // exist, not to hold sound.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const QString before = QDir::currentPath();
        // The working directory is switched for the construction alone. Restoring it before the
        // checks proves that the name was resolved in the constructor, and a failing check, which
        // returns at once, cannot leave later tests in a directory that is about to be removed.
        QVERIFY(QDir::setCurrent(dir.path()));
        const MediaSource source(QStringLiteral("tone.ogg"));
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(source.type(), MediaSource::LocalFile);
        QCOMPARE(source.fileName(), QFileInfo(f).absoluteFilePath());
        QCOMPARE(source.url(), QUrl::fromLocalFile(QFileInfo(f).absoluteFilePath()));
    }

    void urlsAndDiscs()
    {
        const MediaSource web(QUrl(QStringLiteral("http://127.0.0.1:1/stream.ogg")));
        QCOMPARE(web.type(), MediaSource::Url);
        QCOMPARE(web.fileName(), QString());
        const MediaSource file(QUrl(QStringLiteral("file:///tmp/a.ogg")));
        QCOMPARE(file.type(), MediaSource::Url); // stays a URL
        const MediaSource cd(Cd, QStringLiteral("/dev/sr0"));
        QCOMPARE(cd.type(), MediaSource::Disc);
        QCOMPARE(cd.discType(), Cd);
        QCOMPARE(cd.deviceName(), QStringLiteral("/dev/sr0"));
    }

    void explicitSharing()
    {
        const MediaSource a(QUrl(QStringLiteral("http://127.0.0.1/a")));
        MediaSource copy = a;
        QVERIFY(copy == a);
        // Equality means sharing the same data: a second source built from the same URL is a
        // different one.
        QVERIFY(MediaSource(QUrl(QStringLiteral("http://127.0.0.1/a"))) != a);
        copy = copy; // self-assignment changes nothing
        QVERIFY(copy == a);
        // Setting the flag through the copy must show in the original, because copies do not
        // detach on write.
        copy.setAutoDelete(true);
        QVERIFY(a.autoDelete());
        QVariant v = QVariant::fromValue(a);
        QVERIFY(v.value<MediaSource>() == a);
    }

    void resourcePathIsAStream()
    {
        const MediaSource source(QStringLiteral(":/media/tone.raw"));
        QCOMPARE(source.type(), MediaSource::Stream);
        QVERIFY(source.url().isEmpty());
        auto *stream = qobject_cast<IODeviceStream *>(source.stream());
        QVERIFY(stream);
        QVERIFY(stream->ioDevice()->isReadable());
        // A resource that does not exist still gives a usable value.
        const MediaSource missing(QStringLiteral(":/media/none"));
        // Unlike a missing ordinary file, a missing resource does not make the source Invalid; it
        // shows in the device, which stays closed.
        QCOMPARE(missing.type(), MediaSource::Stream);
        QVERIFY(!qobject_cast<IODeviceStream *>(missing.stream())->ioDevice()->isOpen());
    }

    void destroyedStreamMakesSourceInvalid()
    {
        auto *stream = new TestStream;
        const MediaSource source(stream);
        const MediaSource copy = source;
        QCOMPARE(source.type(), MediaSource::Stream);
        QCOMPARE(source.stream(), stream);
        delete stream;
        // The copy was made before the deletion and must notice it as well.
        QCOMPARE(copy.type(), MediaSource::Invalid);
        QVERIFY(!copy.stream());
    }

    void deviceSource()
    {
        auto *buffer = new QBuffer;
        QVERIFY(buffer->open(QIODevice::ReadOnly));
        const MediaSource source(buffer);
        QCOMPARE(source.type(), MediaSource::Stream);
        QPointer<AbstractMediaStream> stream = source.stream();
        QVERIFY(stream);
        // The source wraps the device in a stream and makes it a child of the device, so deleting
        // the device also deletes the stream.
        QCOMPARE(stream->parent(), buffer);
        delete buffer; // takes its stream with it
        QVERIFY(!stream);
        QCOMPARE(source.type(), MediaSource::Invalid);
    }

    void autoDeleteOwnership_data()
    {
        QTest::addColumn<bool>("autoDelete");
        QTest::newRow("application keeps the device") << false;
        QTest::newRow("last copy deletes it") << true;
    }
    void autoDeleteOwnership()
    {
        QFETCH(bool, autoDelete);
        QPointer<QBuffer> buffer = new QBuffer;
        QPointer<AbstractMediaStream> stream;
        {
            // Both copies die at the end of this block. The flag is set on one of them, yet it
            // decides for the shared data what happens to the device.
            MediaSource source(buffer.data());
            stream = source.stream();
            MediaSource copy = source;
            copy.setAutoDelete(autoDelete);
        }
        QCOMPARE(buffer.isNull(), autoDelete);
        QCOMPARE(stream.isNull(), autoDelete);
        // With autoDelete the pointer is null by now and the delete does nothing; otherwise it
        // frees the buffer that the sources left alone.
        delete buffer.data();

        // The device went first: an auto-deleting source must not delete it again.
        auto *early = new QBuffer;
        MediaSource source(early);
        source.setAutoDelete(true);
        delete early;
        // The harder check follows without a line of its own: source is destroyed at the end of
        // the function with the flag still set.
        QCOMPARE(source.type(), MediaSource::Invalid);
    }
};

QTEST_GUILESS_MAIN(TestMediaSource)
#include "tst_mediasource.moc"
