// The toolkit's sources in the runtime's real graph manager, with the
// runtime's demultiplexer and decoders: an application stream over an
// in-memory Ogg Vorbis file plays to the end through IODeviceReader (over a
// seekable buffer and over a sequential device), a three-track disc image
// plays through QAudioCDPlayer with its duration and track starts, and the
// placeholder source keeps an audio and a video sink connected until a
// real source takes the audio sink over.

#include "toolkittest.h"

#include "fakepin.h"
#include "fakesource.h"
#include "iodevicereader.h"
#include "ititleinterface.h"
#include "qaudiocdplayer.h"
#include "streamreader.h"
#include "testmedia.h"

#include <evcode.h>
#include <uuids.h>

#include <kelvox/mediasource.h>

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

using namespace ToolkitTest;

#if defined(__SANITIZE_THREAD__)
// FFmpeg itself is not built with ThreadSanitizer: its internal hand-overs
// are invisible to it.
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions()
{
    return "race:libavcodec.so\nrace:libavutil.so\nrace:libavformat.so\n";
}
#endif

// The runtime's demultiplexer and audio decoder, by class id: the tests
// build the chain themselves, so that it ends in the null renderer rather
// than the sound device.
DEFINE_GUID(CLSID_RuntimeDemultiplexer, 0x6b786400, 0x3e1a, 0x4f52, 0x8d, 0x11, 0x4b, 0x58, 0x44, 0x53, 0x00, 0x01);
DEFINE_GUID(CLSID_RuntimeAudioDecoder, 0x6b786400, 0x3e1a, 0x4f52, 0x8d, 0x11, 0x4b, 0x58, 0x44, 0x53, 0x00, 0x03);

namespace
{

// A sequential in-memory device: the stream over it cannot seek.
class SequentialDevice : public QIODevice
{
public:
    explicit SequentialDevice(const QByteArray &data, bool sizeKnown = true) : m_data(data), m_sizeKnown(sizeKnown) {}
    bool isSequential() const override { return true; }
    // A pipe or socket that cannot tell how much is still to come.
    qint64 size() const override { return m_sizeKnown ? QIODevice::size() : 0; }
    qint64 bytesAvailable() const override { return m_data.size() - m_at + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_at >= m_data.size() && QIODevice::atEnd(); }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 n = qMin<qint64>(max, m_data.size() - m_at);
        std::memcpy(data, m_data.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    const bool m_sizeKnown;
    qint64 m_at = 0;
};

ComPointer<IPin> pinOf(IBaseFilter *filter, PIN_DIRECTION direction, bool unconnectedOnly = true)
{
    ComPointer<IEnumPins> pins;
    ComPointer<IPin> result;
    if (FAILED(filter->EnumPins(pins.pout())))
        return result;
    IPin *pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        IPin *peer = nullptr;
        pin->ConnectedTo(&peer);
        if (peer)
            peer->Release();
        if (d == direction && (!unconnectedOnly || !peer) && !result) {
            result = ComPointer<IPin>::adopt(pin);
            continue;
        }
        pin->Release();
    }
    return result;
}

struct TestGraph
{
    TestGraph()
    {
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder.voidOut());
    }
    ~TestGraph()
    {
        if (builder) {
            ComPointer<IMediaControl> control;
            if (SUCCEEDED(builder->QueryInterface(IID_IMediaControl, control.voidOut())))
                control->Stop();
        }
    }
    // A runtime filter by class id, added to the graph.
    ComPointer<IBaseFilter> add(const CLSID &clsid, const char16_t *name)
    {
        ComPointer<IBaseFilter> filter;
        if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.voidOut())))
            builder->AddFilter(filter.data(), name);
        return filter;
    }
    HRESULT connect(IBaseFilter *from, IBaseFilter *to)
    {
        ComPointer<IPin> out = pinOf(from, PINDIR_OUTPUT), in = pinOf(to, PINDIR_INPUT);
        if (!out || !in)
            return VFW_E_NO_ACCEPTABLE_TYPES;
        return builder->ConnectDirect(out.data(), in.data(), nullptr);
    }
    // Runs without a clock until the end; the event code that ended the run
    // (0: none within the time-out).
    LONG runToEnd(int timeoutMs = 60000)
    {
        ComPointer<IMediaFilter> media;
        builder->QueryInterface(IID_IMediaFilter, media.voidOut());
        media->SetSyncSource(nullptr);
        ComPointer<IMediaControl> control;
        builder->QueryInterface(IID_IMediaControl, control.voidOut());
        if (FAILED(control->Run()))
            return -1;
        ComPointer<IMediaEventEx> events;
        builder->QueryInterface(IID_IMediaEventEx, events.voidOut());
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            LONG code;
            LONG_PTR p1, p2;
            if (events->GetEvent(&code, &p1, &p2, 100) == S_OK) {
                events->FreeEventParams(code, p1, p2);
                if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT)
                    return code;
            }
        }
        return 0;
    }
    ComPointer<IGraphBuilder> builder;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_ToolkitIntegration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void applicationStreamPlays_data();
    void applicationStreamPlays();
    void audioCDPlays();
    void placeholderKeepsSinksConnected();

private:
    QTemporaryDir m_dir;
};

void tst_ToolkitIntegration::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestGraph g;
    QVERIFY(g.builder);
    if (!g.add(CLSID_RuntimeDemultiplexer, u"probe"))
        QSKIP("the runtime has no demultiplexer");
}

void tst_ToolkitIntegration::applicationStreamPlays_data()
{
    QTest::addColumn<bool>("sequential");
    QTest::addColumn<bool>("sizeKnown");
    QTest::newRow("seekable buffer") << false << true;
    QTest::newRow("sequential device") << true << true;
    QTest::newRow("sequential device of unknown size") << true << false;
}

void tst_ToolkitIntegration::applicationStreamPlays()
{
    QFETCH(bool, sequential);
    QFETCH(bool, sizeKnown);
    const QByteArray ogg = readFile(TestMedia::path(TestMedia::OggVorbis));
    QVERIFY(!ogg.isEmpty());
    QBuffer buffer;
    buffer.setData(ogg);
    SequentialDevice pipe(ogg, sizeKnown);
    QIODevice *device = sequential ? static_cast<QIODevice *>(&pipe) : &buffer;
    if (sequential)
        QVERIFY(pipe.open(QIODevice::ReadOnly));

    TestGraph g;
    auto *reader = new IODeviceReader(Kelvox::MediaSource(device));
    QCOMPARE(g.builder->AddFilter(reader, IODeviceReader::kName), S_OK);
    reader->Release(); // the graph holds it now
    ComPointer<IBaseFilter> demux = g.add(CLSID_RuntimeDemultiplexer, u"Demultiplexer");
    ComPointer<IBaseFilter> decoder = g.add(CLSID_RuntimeAudioDecoder, u"Audio Decoder");
    ComPointer<IBaseFilter> sink = g.add(CLSID_NullRenderer, u"Null Renderer");
    QVERIFY(demux && decoder && sink);

    // The reader reports an unknown size as a length of -1; its short reads
    // are what is there.
    QCOMPARE(g.connect(reader, demux.data()), S_OK);
    QCOMPARE(g.connect(demux.data(), decoder.data()), S_OK);
    QCOMPARE(g.connect(decoder.data(), sink.data()), S_OK);

    ComPointer<IMediaSeeking> seeking;
    QCOMPARE(demux->QueryInterface(IID_IMediaSeeking, seeking.voidOut()), S_OK);
    // Ogg keeps its length at its end, where a sequential stream cannot
    // look ahead: no length is better than a guess.
    LONGLONG duration = 0;
    if (sequential) {
        QCOMPARE(seeking->GetDuration(&duration), E_NOTIMPL);
    } else {
        QCOMPARE(seeking->GetDuration(&duration), S_OK);
        QVERIFY2(qAbs(duration / 10000 - TestMedia::kDurationMs) < 100, qPrintable(QString::number(duration)));
    }
    // Only a stream that can go back makes the media seekable.
    DWORD caps = AM_SEEKING_CanSeekAbsolute;
    QCOMPARE(seeking->CheckCapabilities(&caps), sequential ? E_FAIL : S_OK);

    QCOMPARE(g.runToEnd(), LONG(EC_COMPLETE));
    // The sequential stream was pulled through to its last byte.
    if (sequential)
        QVERIFY(pipe.atEnd());
}

void tst_ToolkitIntegration::audioCDPlays()
{
    // Three tracks at sectors 0, 75 and 225 of 375: 1 s, 2 s and 2 s.
    const QList<int> starts{0, 75, 225};
    const int sectors = 375;
    QFile bin(m_dir.filePath(QStringLiteral("disc.bin")));
    QVERIFY(bin.open(QIODevice::WriteOnly));
    QByteArray sector(2352, Qt::Uninitialized);
    for (int s = 0; s < sectors; ++s) {
        for (int i = 0; i < sector.size(); ++i)
            sector[i] = char((s * 31 + i * 5) & 0xff);
        bin.write(sector);
    }
    bin.close();
    QFile toc(m_dir.filePath(QStringLiteral("disc.toc")));
    QVERIFY(toc.open(QIODevice::WriteOnly | QIODevice::Text));
    toc.write("FILE disc.bin\n");
    for (int i = 0; i < starts.size(); ++i)
        toc.write(QStringLiteral("TRACK %1 AUDIO %2\n").arg(i + 1).arg(starts[i]).toUtf8());
    toc.write(QStringLiteral("LEADOUT %1\n").arg(sectors).toUtf8());
    toc.close();
    qputenv("KELVOX_CDROM0_IMAGE", QFile::encodeName(toc.fileName()));

    TestGraph g;
    auto *player = new QAudioCDPlayer;
    QCOMPARE(g.builder->AddFilter(player, u"Audio CD Reader"), S_OK);
    player->Release();
    ComPointer<IBaseFilter> demux = g.add(CLSID_RuntimeDemultiplexer, u"Demultiplexer");
    ComPointer<IBaseFilter> sink = g.add(CLSID_NullRenderer, u"Null Renderer");
    QVERIFY(demux && sink);
    QCOMPARE(g.connect(player, demux.data()), S_OK);
    QCOMPARE(g.connect(demux.data(), sink.data()), S_OK);

    ComPointer<ITitleInterface> titles;
    QCOMPARE(player->QueryInterface(IID_ITitleInterface, titles.voidOut()), S_OK);
    QCOMPARE(titles->titles(), (QList<qint64>{0, 1000, 3000, 5000}));

    ComPointer<IMediaSeeking> seeking;
    QCOMPARE(demux->QueryInterface(IID_IMediaSeeking, seeking.voidOut()), S_OK);
    LONGLONG duration = 0;
    QCOMPARE(seeking->GetDuration(&duration), S_OK);
    QVERIFY2(qAbs(duration / 10000 - 5000) <= 1, qPrintable(QString::number(duration)));

    QCOMPARE(g.runToEnd(), LONG(EC_COMPLETE));
}

void tst_ToolkitIntegration::placeholderKeepsSinksConnected()
{
    TestGraph g;
    auto *placeholder = new FakeSource;
    QCOMPARE(g.builder->AddFilter(placeholder, u"Fake Source"), S_OK);
    placeholder->Release();
    ComPointer<IBaseFilter> audioSink = g.add(CLSID_NullRenderer, u"Audio Sink");
    ComPointer<IBaseFilter> videoSink = g.add(CLSID_NullRenderer, u"Video Sink");
    QVERIFY(audioSink && videoSink);

    FakePin *audio = *placeholder->freeAudioPins().begin();
    FakePin *video = *placeholder->freeVideoPins().begin();
    ComPointer<IPin> audioIn = pinOf(audioSink.data(), PINDIR_INPUT);
    ComPointer<IPin> videoIn = pinOf(videoSink.data(), PINDIR_INPUT);
    QCOMPARE(g.builder->Connect(audio, audioIn.data()), S_OK);
    QCOMPARE(g.builder->Connect(video, videoIn.data()), S_OK);
    // Still one free pin of each kind for the next sink.
    QCOMPARE(placeholder->freeAudioPins().size(), 1);
    QCOMPARE(placeholder->freeVideoPins().size(), 1);

    // The graph runs and stops with only the placeholder as source, and the
    // sinks stay connected through it.
    ComPointer<IMediaControl> control;
    QCOMPARE(g.builder->QueryInterface(IID_IMediaControl, control.voidOut()), S_OK);
    QVERIFY(SUCCEEDED(control->Run()));
    OAFilterState state = State_Stopped;
    QVERIFY(SUCCEEDED(control->GetState(5000, &state)));
    QCOMPARE(state, OAFilterState(State_Running));
    QCOMPARE(control->Stop(), S_OK);
    ComPointer<IPin> peer;
    QCOMPARE(audioIn->ConnectedTo(peer.pout()), S_OK);
    QCOMPARE(peer.data(), static_cast<IPin *>(audio));
    peer.reset();
    QCOMPARE(videoIn->ConnectedTo(peer.pout()), S_OK);
    peer.reset();

    // A real source arrives: the audio sink moves over to it, the video
    // sink stays with the placeholder.
    QCOMPARE(g.builder->Disconnect(audio), S_OK);
    QCOMPARE(g.builder->Disconnect(audioIn.data()), S_OK);
    QBuffer buffer;
    buffer.setData(readFile(TestMedia::path(TestMedia::OggVorbis)));
    auto *reader = new IODeviceReader(Kelvox::MediaSource(&buffer));
    QCOMPARE(g.builder->AddFilter(reader, IODeviceReader::kName), S_OK);
    reader->Release();
    ComPointer<IBaseFilter> demux = g.add(CLSID_RuntimeDemultiplexer, u"Demultiplexer");
    ComPointer<IBaseFilter> decoder = g.add(CLSID_RuntimeAudioDecoder, u"Audio Decoder");
    QCOMPARE(g.connect(reader, demux.data()), S_OK);
    QCOMPARE(g.connect(demux.data(), decoder.data()), S_OK);
    QCOMPARE(g.connect(decoder.data(), audioSink.data()), S_OK);
    // No end of stream ever comes from the placeholder, so the graph as a
    // whole does not complete: it runs and stops with both kinds of source.
    QVERIFY(SUCCEEDED(control->Run()));
    QCOMPARE(control->Stop(), S_OK);
    QCOMPARE(videoIn->ConnectedTo(peer.pout()), S_OK);
    QCOMPARE(peer.data(), static_cast<IPin *>(video));
    peer.reset();
    QCOMPARE(audioIn->ConnectedTo(peer.pout()), S_OK);
    QVERIFY(peer.data() != static_cast<IPin *>(audio));
}

QTEST_GUILESS_MAIN(tst_ToolkitIntegration)
#include "tst_toolkit_integration.moc"
