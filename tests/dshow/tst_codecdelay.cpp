// Encoder delay and padding through the runtime's graph: a file of a lossy
// codec decodes to exactly the samples that were encoded, no more (the
// encoder's priming and its padding of the last frame are removed) and no
// fewer (nothing of the first or last packet is cut), at their place. Two
// halves of one signal, each encoded on its own, join to the whole signal.
//
// The signal: 48000 Hz stereo, kFrames frames (on no codec frame
// boundary), or its first kShort frames; left a 1 kHz tone, right a sweep
// whose phase never repeats, so that correlating a decoded stretch with the
// source shows where it lies.
// The ffmpeg program encodes it at test time.
#include <windows.h>
#include <dshow.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <evcode.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cmath>
#include <cstring>
#include <mutex>

#include "filters/base/comref.h"
#include "filters/base/renderer.h"
#include "pcmrecorder.h"

#if defined(__SANITIZE_THREAD__)
// FFmpeg is not built with ThreadSanitizer (see docs/design/ffmpeg.md).
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions()
{
    return "race:libavcodec.so\nrace:libavutil.so\n";
}
#endif

using kxds::Ref;

namespace {

constexpr int kRate = 48000;
// Long enough that the whole file is measured at its end after a seek, and
// each half (1.5 s) read from its start.
constexpr qint64 kFrames = 144590;    // 3.0123 s
constexpr qint64 kShort = 48590;     // 1.0123 s
constexpr double kToneHz = 1000.0;

double sourceSample(int channel, qint64 frame)
{
    const double t = double(frame) / kRate;
    return channel == 0 ? 0.5 * std::sin(2 * M_PI * kToneHz * t) : 0.5 * std::sin(2 * M_PI * (200 * t + 450 * t * t));
}

struct Decoded {
    std::vector<int16_t> pcm; // interleaved stereo
    REFERENCE_TIME firstTime = 0;
    qint64 timeError = 0; // frames
    LONGLONG duration = -1; // IMediaSeeking::GetDuration
    LONGLONG durationAtEnd = -1; // the same once every packet was read
    qint64 frames() const { return qint64(pcm.size() / 2); }
};

// Renders `path` into a Recorder and plays it without a clock to its end.
bool decode(const QString &path, Decoded *out)
{
    Ref<IGraphBuilder> graph;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void **>(graph.out()))))
        return false;
    auto *recorder = new PcmRecorder(2, kRate);
    graph->AddFilter(recorder, u"Recorder");
    Ref<IBaseFilter> keep(recorder);
    recorder->Release();
    if (graph->RenderFile(path.toStdU16String().c_str(), nullptr) != S_OK)
        return false;
    graph.query<IMediaSeeking>(IID_IMediaSeeking)->GetDuration(&out->duration);
    graph.query<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr);
    auto control = graph.query<IMediaControl>(IID_IMediaControl);
    if (FAILED(control->Run()))
        return false;
    auto events = graph.query<IMediaEventEx>(IID_IMediaEventEx);
    bool complete = false;
    QElapsedTimer timer;
    timer.start();
    while (!complete && timer.elapsed() < 30000) {
        LONG code;
        LONG_PTR p1, p2;
        if (events->GetEvent(&code, &p1, &p2, 100) != S_OK)
            continue;
        events->FreeEventParams(code, p1, p2);
        if (code == EC_ERRORABORT || code == EC_USERABORT)
            break;
        complete = code == EC_COMPLETE;
    }
    graph.query<IMediaSeeking>(IID_IMediaSeeking)->GetDuration(&out->durationAtEnd);
    control->Stop();
    out->pcm = recorder->pcm();
    out->firstTime = recorder->firstTime();
    out->timeError = recorder->timeError();
    return complete;
}

// Where the decoded stretch [from, from + length) of the sweep lies against
// the source, starting at source frame `sourceFrom`: the lag of the best
// correlation within +-1500 frames (0: in its place).
int lagAt(const std::vector<int16_t> &pcm, qint64 from, qint64 sourceFrom, qint64 length)
{
    int bestLag = 0;
    double best = -1e300;
    for (int lag = -1500; lag <= 1500; ++lag) {
        double sum = 0;
        for (qint64 i = 0; i < length; ++i) {
            const qint64 s = sourceFrom + i + lag;
            if (s < 0 || s >= kFrames)
                continue;
            sum += pcm[size_t((from + i) * 2 + 1)] / 32768.0 * sourceSample(1, s);
        }
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    return bestLag;
}

double toneRms(const std::vector<int16_t> &pcm, qint64 from, qint64 frames)
{
    double sum = 0;
    for (qint64 i = from; i < from + frames; ++i) {
        const double v = pcm[size_t(i * 2)] / 32768.0;
        sum += v * v;
    }
    return std::sqrt(sum / double(frames));
}

} // namespace

class tst_CodecDelay : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString file(const QString &name) const { return m_dir.filePath(name); }

    // Encodes source frames [from, to) with `codecArgs` into `name`.
    bool encode(const QString &name, qint64 from, qint64 to, const QStringList &codecArgs) const
    {
        QProcess ffmpeg;
        QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                         QStringLiteral("-y"), QStringLiteral("-i"), file(QStringLiteral("source.wav")),
                         QStringLiteral("-af"),
                         QStringLiteral("atrim=start_sample=%1:end_sample=%2,asetpts=N/SR/TB").arg(from).arg(to)};
        args << codecArgs << file(name);
        ffmpeg.start(QStringLiteral("ffmpeg"), args);
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
            qWarning() << "ffmpeg failed for" << name << ffmpeg.readAllStandardError();
            return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The source, computed here and given to ffmpeg as exact samples.
        std::vector<int16_t> pcm(size_t(kFrames) * 2);
        for (qint64 i = 0; i < kFrames; ++i)
            for (int c = 0; c < 2; ++c)
                pcm[size_t(i * 2 + c)] = int16_t(std::lround(sourceSample(c, i) * 32767));
        QFile raw(file(QStringLiteral("source.raw")));
        QVERIFY(raw.open(QIODevice::WriteOnly));
        raw.write(reinterpret_cast<const char *>(pcm.data()), qint64(pcm.size() * 2));
        raw.close();
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                      QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ar"),
                      QString::number(kRate), QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-i"),
                      raw.fileName(), file(QStringLiteral("source.wav"))});
        QVERIFY(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0);
    }

    void codecs_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QStringList>("codecArgs");
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<qint64>("frames");
        struct Row {
            const char *name;
            const char *extension;
            QStringList args;
            bool lossless;
        };
        const Row rows[] = {
            {"mp3", "mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k")}, false},
            {"aac-m4a", "m4a", {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("192k")}, false},
            {"opus", "opus", {QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-b:a"), QStringLiteral("128k")}, false},
            {"vorbis", "ogg", {QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"), QStringLiteral("6")}, false},
            {"flac", "flac", {QStringLiteral("-c:a"), QStringLiteral("flac")}, true},
        };
        // The whole signal, and its first second: short files are read to
        // their end at once, and an Ogg stream of half a second has a
        // single page.
        for (const Row &r : rows) {
            QTest::addRow("%s", r.name) << QString::fromLatin1(r.extension) << r.args << r.lossless << kFrames;
            QTest::addRow("%s-short", r.name) << QString::fromLatin1(r.extension) << r.args << r.lossless << kShort;
        }
    }

    // One file decodes to the source's length, its first sample at time 0
    // and in its place, its last one too; the reported length is that
    // length.
    void codecs()
    {
        QFETCH(QString, extension);
        QFETCH(QStringList, codecArgs);
        QFETCH(bool, lossless);
        QFETCH(qint64, frames);
        const QString name = QStringLiteral("whole.") + extension;
        QVERIFY(encode(name, 0, frames, codecArgs));
        Decoded d;
        QVERIFY(decode(file(name), &d));
        QCOMPARE(d.frames(), frames);
        QCOMPARE(d.firstTime, REFERENCE_TIME(0));
        QVERIFY2(d.timeError <= 1, qPrintable(QString::number(d.timeError)));
        QVERIFY2(std::llabs(d.duration - frames * 10000000LL / kRate) <= 10000000LL / kRate,
                 qPrintable(QString::number(d.duration)));
        QCOMPARE(d.durationAtEnd, d.duration);
        const qint64 window = 4800;
        QCOMPARE(lagAt(d.pcm, 1024, 1024, window), 0);
        QCOMPARE(lagAt(d.pcm, frames - 1024 - window, frames - 1024 - window, window), 0);
        // The tone is there from the first millisecond to the last (its RMS
        // is 0.35; lossy codecs smear the edges a little).
        QVERIFY2(toneRms(d.pcm, 0, 48) > 0.25, qPrintable(QString::number(toneRms(d.pcm, 0, 48))));
        QVERIFY2(toneRms(d.pcm, frames - 48, 48) > 0.25, qPrintable(QString::number(toneRms(d.pcm, frames - 48, 48))));
        if (lossless) {
            for (qint64 i : {qint64(0), frames / 2, frames - 1})
                for (int c = 0; c < 2; ++c)
                    QCOMPARE(d.pcm[size_t(i * 2 + c)], int16_t(std::lround(sourceSample(c, i) * 32767)));
        }
    }

    void halves_data() { codecs_data(); }

    // Two halves, each encoded on its own, join without a gap or overlap:
    // their lengths add up to the whole and the sweep runs on across the
    // join in its place.
    void halves()
    {
        QFETCH(QString, extension);
        QFETCH(QStringList, codecArgs);
        QFETCH(bool, lossless);
        QFETCH(qint64, frames);
        Q_UNUSED(lossless);
        const qint64 half = frames / 2;
        const QString first = QStringLiteral("first.") + extension;
        const QString second = QStringLiteral("second.") + extension;
        QVERIFY(encode(first, 0, half, codecArgs));
        QVERIFY(encode(second, half, frames, codecArgs));
        Decoded a, b;
        QVERIFY(decode(file(first), &a));
        QVERIFY(decode(file(second), &b));
        QCOMPARE(a.frames(), half);
        QCOMPARE(b.frames(), frames - half);
        for (const Decoded *d : {&a, &b}) {
            // The length stays what it was at the start once the last page
            // has been read (a player counts down to the next file on it).
            QCOMPARE(d->durationAtEnd, d->duration);
            QCOMPARE(d->firstTime, REFERENCE_TIME(0));
            QVERIFY2(d->timeError <= 1, qPrintable(QString::number(d->timeError)));
        }
        std::vector<int16_t> joined = a.pcm;
        joined.insert(joined.end(), b.pcm.begin(), b.pcm.end());
        const qint64 window = 2400;
        QCOMPARE(lagAt(joined, half - window, half - window, window), 0);
        QCOMPARE(lagAt(joined, half, half, window), 0);
        QVERIFY(toneRms(joined, half - 48, 48) > 0.25);
        QVERIFY(toneRms(joined, half, 48) > 0.25);
    }
};

QTEST_GUILESS_MAIN(tst_CodecDelay)
#include "tst_codecdelay.moc"
