// FakeSource and FakePin: the placeholder's pins and types, the free-pin
// rule across connections, and a placeholder in the runtime's real graph
// keeping sinks connected.

#include "toolkittest.h"

#include "fakepin.h"
#include "fakesource.h"

#include <mmreg.h>

using namespace ToolkitTest;

// Drives a placeholder source filter: first its pins and media types alone, then connections to
// `Sink` filters, and last a stay in the runtime's own filter graph. After the connection steps
// the tests compare `pins()`, `freeAudioPins()` and `freeVideoPins()`: a connected pin leaves its
// free set, and a new pin fills the gap when the last free one is taken. Each test makes its own
// source with `new` and gives it up with `Release()`, so no source carries over to the next test.
// The metatype declaration lets GUID values travel through the data table of `queryAccept`.
Q_DECLARE_METATYPE(GUID)

class tst_FakeSource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newPlaceholder();
    void offeredTypes();
    void queryAccept_data();
    void queryAccept();
    void connectingTheLastFreePinAddsOne();
    void refusedConnectionChangesNothing();
    void disconnectFreesThePin();
    void seekingIsNotImplemented();
    void keepsSinksConnectedInARealGraph();
};

void tst_FakeSource::newPlaceholder()
{
    FakeSource *source = new FakeSource;
    const QList<QPin *> pins = source->pins();
    QCOMPARE(pins.size(), 2);
    QCOMPARE(pins[0]->direction(), PINDIR_OUTPUT);
    QCOMPARE(pins[1]->direction(), PINDIR_OUTPUT);
    // The order is fixed: index 0 is the audio pin and index 1 the video pin. `queryAccept` picks
    // its pin by these indexes.
    QCOMPARE(source->freeAudioPins(), QSet<FakePin *>{static_cast<FakePin *>(pins[0])});
    QCOMPARE(source->freeVideoPins(), QSet<FakePin *>{static_cast<FakePin *>(pins[1])});
    CLSID clsid = GUID_NULL;
    source->GetClassID(&clsid);
    QVERIFY(clsid == CLSID_KelvoxFakeSource);
    // A count of 0 shows that neither `pins()` nor `GetClassID` left an extra reference behind.
    QCOMPARE(source->Release(), 0u);
}

void tst_FakeSource::offeredTypes()
{
    const AM_MEDIA_TYPE &audio = FakeSource::audioMediaType();
    QVERIFY(audio.majortype == MEDIATYPE_Audio && audio.subtype == MEDIASUBTYPE_PCM);
    QVERIFY(audio.formattype == FORMAT_WaveFormatEx);
    // The 2 is one 16-bit sample of one channel, not the 4-byte block of both channels checked
    // below.
    QCOMPARE(audio.lSampleSize, 2u);
    QCOMPARE(audio.bFixedSizeSamples, TRUE);
    QCOMPARE(audio.cbFormat, 18u);
    const auto *wave = reinterpret_cast<const WAVEFORMATEX *>(audio.pbFormat);
    QCOMPARE(wave->wFormatTag, WORD(WAVE_FORMAT_PCM));
    QCOMPARE(wave->nChannels, WORD(2));
    QCOMPARE(wave->nSamplesPerSec, 44100u);
    // The wave fields must agree with each other: 2 channels of 16 bits make a block of 4 bytes,
    // and 44100 blocks a second make 176400 bytes.
    QCOMPARE(wave->nAvgBytesPerSec, 176400u);
    QCOMPARE(wave->nBlockAlign, WORD(4));
    QCOMPARE(wave->wBitsPerSample, WORD(16));
    QCOMPARE(wave->cbSize, WORD(0));

    const AM_MEDIA_TYPE &video = FakeSource::videoMediaType();
    QVERIFY(video.majortype == MEDIATYPE_Video && video.subtype == MEDIASUBTYPE_RGB32);
    QVERIFY(video.formattype == FORMAT_VideoInfo);
    QCOMPARE(video.lSampleSize, 0u);
    // 88 is the size of a VIDEOINFOHEADER: two 16-byte rectangles, two 4-byte rates, an 8-byte
    // frame time and a 40-byte bitmap header.
    QCOMPARE(video.cbFormat, 88u);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(video.pbFormat), 88), QByteArray(88, '\0'));

    // What the enumerator hands out is a copy of exactly that.
    FakeSource *source = new FakeSource;
    ComPointer<IEnumMediaTypes> types;
    source->pins().first()->EnumMediaTypes(types.pout());
    AM_MEDIA_TYPE *got = nullptr;
    QCOMPARE(types->Next(1, &got, nullptr), S_OK);
    QCOMPARE(std::memcmp(got->pbFormat, audio.pbFormat, 18), 0);
    // The addresses must differ: if the enumerator shared the block, freeing `got` would take the
    // format away from `audioMediaType()` as well.
    QVERIFY(got->pbFormat != audio.pbFormat);
    deleteMediaType(got);
    // S_FALSE on the second call means that the pin offers exactly one type.
    QCOMPARE(types->Next(1, &got, nullptr), S_FALSE);
    // Let go by hand, because the pointer would otherwise hold the enumerator until the end of the
    // scope, after the source's own reference is gone.
    types.reset();
    source->Release();
}

void tst_FakeSource::queryAccept_data()
{
    QTest::addColumn<bool>("audioPin");
    QTest::addColumn<GUID>("major");
    QTest::addColumn<GUID>("sub");
    QTest::addColumn<GUID>("format");
    QTest::addColumn<HRESULT>("expected");
    QTest::newRow("audio: PCM") << true << MEDIATYPE_Audio << MEDIASUBTYPE_PCM << FORMAT_WaveFormatEx << S_OK;
    QTest::newRow("audio: float") << true << MEDIATYPE_Audio << MEDIASUBTYPE_IEEE_FLOAT
                                  << FORMAT_WaveFormatEx << S_FALSE;
    // Major type and subtype match here, so this row shows that the format type takes part in the
    // decision too.
    QTest::newRow("audio: no format") << true << MEDIATYPE_Audio << MEDIASUBTYPE_PCM << GUID_NULL << S_FALSE;
    QTest::newRow("audio: video") << true << MEDIATYPE_Video << MEDIASUBTYPE_RGB32 << FORMAT_VideoInfo
                                  << S_FALSE;
    QTest::newRow("video: RGB32") << false << MEDIATYPE_Video << MEDIASUBTYPE_RGB32 << FORMAT_VideoInfo
                                  << S_OK;
    QTest::newRow("video: RGB24") << false << MEDIATYPE_Video << MEDIASUBTYPE_RGB24 << FORMAT_VideoInfo
                                  << S_FALSE;
    QTest::newRow("video: audio") << false << MEDIATYPE_Audio << MEDIASUBTYPE_PCM << FORMAT_WaveFormatEx
                                  << S_FALSE;
}

void tst_FakeSource::queryAccept()
{
    QFETCH(bool, audioPin);
    QFETCH(GUID, major);
    QFETCH(GUID, sub);
    QFETCH(GUID, format);
    QFETCH(HRESULT, expected);
    FakeSource *source = new FakeSource;
    QPin *pin = source->pins().at(audioPin ? 0 : 1);
    const AM_MEDIA_TYPE type = mediaType(major, sub, format);
    QCOMPARE(pin->QueryAccept(&type), expected);
    source->Release();
}

void tst_FakeSource::connectingTheLastFreePinAddsOne()
{
    FakeSource *source = new FakeSource;
    FakePin *audio = *source->freeAudioPins().begin();
    Sink first({mediaType(MEDIATYPE_Audio)});
    QCOMPARE(audio->Connect(first.input, nullptr), S_OK);
    // Two pins at the start plus one added: the connected audio pin, the video pin and the new
    // free audio pin.
    QCOMPARE(source->pins().size(), 3);
    QCOMPARE(source->freeAudioPins().size(), 1);
    FakePin *next = *source->freeAudioPins().begin();
    QVERIFY(next != audio);
    QVERIFY(next->isAudio());
    QCOMPARE(source->freeVideoPins().size(), 1);

    // However many sinks connect, one audio pin stays free.
    Sink second({mediaType(MEDIATYPE_Audio)});
    QCOMPARE(next->Connect(second.input, nullptr), S_OK);
    QCOMPARE(source->pins().size(), 4);
    QCOMPARE(source->freeAudioPins().size(), 1);
    QVERIFY(!source->freeAudioPins().contains(next));
    source->Release();
}

void tst_FakeSource::refusedConnectionChangesNothing()
{
    FakeSource *source = new FakeSource;
    FakePin *audio = *source->freeAudioPins().begin();
    Sink videoSink({mediaType(MEDIATYPE_Video)});
    // Any failure code will do. What counts is that the pin leaves the free set, and a new one is
    // added, after a success and not on the attempt.
    QVERIFY(FAILED(audio->Connect(videoSink.input, nullptr)));
    QCOMPARE(source->pins().size(), 2);
    QVERIFY(source->freeAudioPins().contains(audio));
    source->Release();
}

void tst_FakeSource::disconnectFreesThePin()
{
    FakeSource *source = new FakeSource;
    FakePin *audio = *source->freeAudioPins().begin();
    Sink sink({mediaType(MEDIATYPE_Audio)});
    QCOMPARE(audio->Connect(sink.input, nullptr), S_OK);

    source->Run(0);
    // A running filter refuses to disconnect, so the pin is still connected and must not show up
    // as free.
    QCOMPARE(audio->Disconnect(), VFW_E_NOT_STOPPED);
    QVERIFY(!source->freeAudioPins().contains(audio));
    source->Stop();

    QCOMPARE(audio->Disconnect(), S_OK);
    QCOMPARE(source->pins().size(), 3); // nothing deleted
    // The two are the pin that was added on connecting and the one just given back.
    QCOMPARE(source->freeAudioPins().size(), 2);
    QVERIFY(source->freeAudioPins().contains(audio));
    // Disconnecting a free pin again (S_FALSE) keeps it free.
    QCOMPARE(audio->Disconnect(), S_FALSE);
    QCOMPARE(source->freeAudioPins().size(), 2);
    // The two ends of a connection are disconnected separately; the call on the source's pin did
    // not do it for the sink.
    QCOMPARE(sink.input->Disconnect(), S_OK);
    source->Release();
}

void tst_FakeSource::seekingIsNotImplemented()
{
    FakeSource *source = new FakeSource;
    ComPointer<IMediaSeeking> seeking(static_cast<IPin *>(source->pins().first()));
    QVERIFY(seeking); // answered by the filter
    LONGLONG duration = 0;
    QCOMPARE(seeking->GetDuration(&duration), E_NOTIMPL);
    // The interface is answered by the filter, so it is let go before the source's last reference.
    seeking.reset();
    source->Release();
}

void tst_FakeSource::keepsSinksConnectedInARealGraph()
{
    // The graph manager connects an audio and a video sink to the
    // placeholder before any source exists; both stay connected with the
    // placeholder's types, and a pin of each kind stays free.
    ComPointer<IGraphBuilder> graph;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                graph.voidOut())))
        QSKIP("the runtime's filter graph manager is not available");
    FakeSource *source = new FakeSource;
    QVERIFY(SUCCEEDED(graph->AddFilter(source, u"Fake Source")));
    Sink audioSink({mediaType(MEDIATYPE_Audio)});
    Sink videoSink({mediaType(MEDIATYPE_Video)});
    QVERIFY(SUCCEEDED(graph->AddFilter(audioSink.filter, u"Audio Sink")));
    QVERIFY(SUCCEEDED(graph->AddFilter(videoSink.filter, u"Video Sink")));

    FakePin *audio = *source->freeAudioPins().begin();
    FakePin *video = *source->freeVideoPins().begin();
    // No media type is given, so the pins settle on one themselves. The sinks ask just for a major
    // type, and the checks below show that the subtype came from the placeholder.
    QCOMPARE(graph->ConnectDirect(audio, audioSink.input, nullptr), S_OK);
    QCOMPARE(graph->ConnectDirect(video, videoSink.input, nullptr), S_OK);
    QVERIFY(audioSink.input->connectedType().subtype == MEDIASUBTYPE_PCM);
    QVERIFY(videoSink.input->connectedType().subtype == MEDIASUBTYPE_RGB32);
    QCOMPARE(source->pins().size(), 4);
    QCOMPARE(source->freeAudioPins().size(), 1);
    QCOMPARE(source->freeVideoPins().size(), 1);

    // Taking the placeholder out of the graph disconnects it: its pins are
    // all free again, and the sinks are unconnected.
    QCOMPARE(graph->RemoveFilter(source), S_OK);
    QVERIFY(audioSink.input->connected() == nullptr);
    QCOMPARE(source->freeAudioPins().size(), 2);
    graph->RemoveFilter(audioSink.filter);
    graph->RemoveFilter(videoSink.filter);
    // 0 again: the graph and the former connections hold nothing any more.
    QCOMPARE(source->Release(), 0u);
}

QTEST_GUILESS_MAIN(tst_FakeSource)
#include "tst_fakesource.moc"
