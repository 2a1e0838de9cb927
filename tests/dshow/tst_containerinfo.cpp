// The media demultiplexer's chapter and tag interfaces on files the test
// makes with the ffmpeg program: the chapter marks with their ends and
// names, the tags the media-content interface has no property for, and the
// attached picture byte for byte; a file without either says so.
#include <windows.h>
#include <dshow.h>
#include <kxdsmedia.h>
#include <oleauto.h>
#include <vfwmsgs.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "filters/base/comref.h"
#include "mediafilters/mediafilters.h"

using kxds::Ref;

namespace
{
// Runs the ffmpeg program with `arguments` after the common options and waits up to 60 s. The
// result is empty on success and the fault text otherwise, so a caller checks isEmpty() and can
// print the same string.
QString ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                                        QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                        QStringLiteral("-y")}
                                                + arguments);
    // The prefix keeps the result non-empty even when the program could not be started and so
    // wrote nothing to its error output.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("ffmpeg: ") + QString::fromLocal8Bit(process.readAllStandardError());
    return QString();
}

// Turns a BSTR the caller owns into a QString and frees it. Null gives a null QString, which
// compares equal to an empty one, so a missing name passes as QString() either way.
QString take(BSTR text)
{
    const QString s = text ? QString::fromUtf16(text) : QString();
    SysFreeString(text);
    return s;
}

// The demultiplexer of a graph that rendered `path`.
struct Rendered {
    // Declared before `demux`, so it is destroyed after it: the graph outlives the filter
    // reference taken from it.
    Ref<IGraphBuilder> builder;
    // Stays null when the graph could not be made, the file did not render or no filter had the
    // class id; each test checks it before use.
    Ref<IBaseFilter> demux;
    explicit Rendered(const QString &path)
    {
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         reinterpret_cast<void **>(builder.out()));
        // The result of CoCreateInstance is not looked at, so the null check stands in for it.
        // FAILED lets success codes other than S_OK pass, such as that of a partly rendered file.
        if (!builder || FAILED(builder->RenderFile(reinterpret_cast<LPCWSTR>(path.utf16()), nullptr)))
            return;
        Ref<IEnumFilters> e;
        builder->EnumFilters(e.out());
        IBaseFilter *f = nullptr;
        while (e && e->Next(1, &f, nullptr) == S_OK) {
            // Next hands over a counted reference; `r` takes it and drops it at the end of each
            // round, while `demux` keeps one of its own.
            Ref<IBaseFilter> r = Ref<IBaseFilter>::adopt(f);
            CLSID c;
            f->GetClassID(&c);
            if (c == CLSID_KxdsDemultiplexer)
                demux = r;
        }
    }
};
} // namespace

// Each row of a test writes its own small media file into m_dir, renders it through Rendered and
// asks the demultiplexer found there for the interface under test. The cover picture is made once,
// before the first row, and shared.
class tst_ContainerInfo : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_cover; // a PNG, attached as it is (-c:v copy)

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_cover = m_dir.filePath(QStringLiteral("cover.png"));
        const QString fault = ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("color=c=0x1e8cdc:s=32x24:d=1"), QStringLiteral("-frames:v"),
                                      QStringLiteral("1"), m_cover});
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    // Marks at 0, 1.5 s and 3 s of a 4 s file, the last without a name:
    // each chapter ends where the next starts, the last at the end.
    void chapters_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("codec");
        QTest::newRow("matroska") << "mka" << "libvorbis";
        QTest::newRow("mp4") << "m4a" << "aac";
    }
    // The marks go to ffmpeg as a metadata text file, its second input, and come back through
    // IKxdsChapters.
    void chapters()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, codec);
        const QString list = m_dir.filePath(QStringLiteral("chapters.txt"));
        QFile f(list);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // With a time base of 1/1000, START and END are milliseconds. The bytes c3 a9 are U+00E9
        // in UTF-8, so the second name also shows whether the text reaches the BSTR as proper
        // UTF-16.
        f.write(";FFMETADATA1\n"
                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Opening\n"
                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Middle \xc3\xa9\n"
                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\nEND=4000\n");
        // Closing flushes the text to disk before ffmpeg opens it.
        f.close();
        const QString path = m_dir.filePath(QStringLiteral("chapters.") + suffix);
        // Input 0 is the tone and input 1 the list: -map_chapters 1 takes the marks from the list,
        // -map 0:a the sound from the tone.
        const QString fault = ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=f=440:d=4"), QStringLiteral("-i"), list,
                                      QStringLiteral("-map_chapters"), QStringLiteral("1"), QStringLiteral("-map"),
                                      QStringLiteral("0:a"), QStringLiteral("-c:a"), codec, path});
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        Rendered g(path);
        QVERIFY(g.demux);
        auto chapters = g.demux.query<IKxdsChapters>(IID_IKxdsChapters);
        QVERIFY(chapters);
        LONG count = 0;
        QCOMPARE(chapters->GetChapterCount(&count), S_OK);
        QCOMPARE(count, LONG(3));
        const struct {
            qint64 startMs, endMs;
            QString title;
        } expected[] = {{0, 1500, QStringLiteral("Opening")},
                        {1500, 3000, QStringLiteral("Middle \u00e9")},
                        {3000, 4000, QString()}};
        for (LONG i = 0; i < count; ++i) {
            REFERENCE_TIME start = -1, end = -1;
            BSTR title = nullptr;
            QCOMPARE(chapters->GetChapter(i, &start, &end, &title), S_OK);
            QCOMPARE(take(title), expected[i].title);
            // MP4 keeps the marks on its own time base (ms): allow a tick.
            QVERIFY2(qAbs(start / 10000 - expected[i].startMs) <= 1, qPrintable(QString::number(start)));
            // Times are in 100 ns units, 10000 to the millisecond: 15000000 gives 1500. The ends
            // get a wider margin than the starts, so the last may read 3970 to 4030.
            QVERIFY2(qAbs(end / 10000 - expected[i].endMs) <= 30, qPrintable(QString::number(end)));
        }
        REFERENCE_TIME start = 0;
        // A caller may want the start alone: the other out pointers can be null.
        QCOMPARE(chapters->GetChapter(1, &start, nullptr, nullptr), S_OK);
        // The nearest indices outside the range on both sides, -1 and 3; the refused call must
        // leave the title null.
        for (LONG outside : {LONG(-1), count}) {
            BSTR title = nullptr;
            QCOMPARE(chapters->GetChapter(outside, &start, nullptr, &title), E_INVALIDARG);
            QVERIFY(!title);
        }
    }

    void tagsAndPicture_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("picture");
        QTest::newRow("mp3 with a picture") << "mp3"
                                            << QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                                           QStringLiteral("-id3v2_version"), QStringLiteral("3")}
                                            << true;
        QTest::newRow("flac with a picture") << "flac" << QStringList{QStringLiteral("-c:a"), QStringLiteral("flac")}
                                             << true;
        QTest::newRow("ogg, no picture") << "ogg" << QStringList{QStringLiteral("-c:a"), QStringLiteral("libvorbis")}
                                         << false;
    }
    // Writes the same four tags into each container and reads them back under one set of keys,
    // whatever the container calls them.
    void tagsAndPicture()
    {
        QFETCH(QString, suffix);
        QFETCH(QStringList, extra);
        QFETCH(bool, picture);
        const QString path = m_dir.filePath(QStringLiteral("tagged.") + suffix);
        QStringList args = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("sine=f=440:d=0.5")};
        // The cover is a second input, so it has to come before the output options in `extra`.
        // Copying the stream instead of encoding it again is what lets the bytes be compared with
        // the PNG at the end.
        if (picture)
            args << QStringLiteral("-i") << m_cover << QStringLiteral("-map") << QStringLiteral("0:a")
                 << QStringLiteral("-map") << QStringLiteral("1:v") << QStringLiteral("-c:v") << QStringLiteral("copy")
                 << QStringLiteral("-disposition:v") << QStringLiteral("attached_pic");
        args << extra << QStringLiteral("-metadata") << QStringLiteral("album=Album \u00c4") << QStringLiteral("-metadata")
             << QStringLiteral("date=1999") << QStringLiteral("-metadata") << QStringLiteral("genre=Drone")
             << QStringLiteral("-metadata") << QStringLiteral("track=7") << path;
        const QString fault = ffmpeg(args);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        Rendered g(path);
        QVERIFY(g.demux);
        auto tags = g.demux.query<IKxdsMediaTags>(IID_IKxdsMediaTags);
        QVERIFY(tags);
        // A failed call yields its code in parentheses, which matches no expected value and shows
        // up in the failure message.
        auto tag = [&](const char16_t *key) {
            BSTR text = nullptr;
            const HRESULT hr = tags->GetTag(key, &text);
            return SUCCEEDED(hr) ? take(text) : QStringLiteral("(%1)").arg(hr, 8, 16, QLatin1Char('0'));
        };
        QCOMPARE(tag(u"ALBUM"), QStringLiteral("Album \u00c4"));
        QCOMPARE(tag(u"DATE"), QStringLiteral("1999"));
        QCOMPARE(tag(u"GENRE"), QStringLiteral("Drone"));
        // Written as `track`, asked for as TRACKNUMBER.
        QCOMPARE(tag(u"TRACKNUMBER"), QStringLiteral("7"));
        BSTR none = nullptr;
        // No artist was written, so this key must be reported as missing and the out pointer left
        // null.
        QCOMPARE(tags->GetTag(u"ARTIST", &none), VFW_E_NOT_FOUND);
        QVERIFY(!none);

        BYTE *data = nullptr;
        LONG size = 0;
        BSTR mime = nullptr;
        const HRESULT hr = tags->GetPicture(&data, &size, &mime);
        if (!picture) {
            QCOMPARE(hr, VFW_E_NOT_FOUND);
            QVERIFY(!data && !mime);
            QCOMPARE(size, LONG(0));
            auto chapters = g.demux.query<IKxdsChapters>(IID_IKxdsChapters);
            // Starts at -1, so that the 0 below must come from the call: a file without chapters
            // still has the interface and counts none.
            LONG count = -1;
            QVERIFY(chapters && chapters->GetChapterCount(&count) == S_OK);
            QCOMPARE(count, LONG(0));
            return;
        }
        QCOMPARE(hr, S_OK);
        // QByteArray copies the data, so the buffer, which is the caller's to free, can go before
        // a failing comparison leaves the function.
        const QByteArray bytes(reinterpret_cast<const char *>(data), size);
        CoTaskMemFree(data);
        QCOMPARE(take(mime), QStringLiteral("image/png"));
        QFile png(m_cover);
        QVERIFY(png.open(QIODevice::ReadOnly));
        QCOMPARE(bytes, png.readAll());
    }
};

QTEST_GUILESS_MAIN(tst_ContainerInfo)
#include "tst_containerinfo.moc"
