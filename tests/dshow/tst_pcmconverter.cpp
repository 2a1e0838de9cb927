// The PCM converter between an input's layout and the device's: the level
// each front channel gets from mono, stereo, 5.1 and 7.1 sources at full
// scale, measured against what the ffmpeg program's downmix gives for the
// same file, the sample rates it refuses, and that inputs converted one
// after the other join as one converted whole would (a gapless seam).

#include "pcmconverter.h"

#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <cmath>
#include <cstring>
#include <vector>

using namespace kxds::audio;

namespace
{
constexpr int kRate = 48000;

// Runs the ffmpeg program; `out` receives its standard output.
// Returns: false (with a warning) when it failed.
bool ffmpeg(const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"),
                                                  QStringLiteral("-nostdin"), QStringLiteral("-y")}
                                          + args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("ffmpeg %s: %s", qPrintable(args.join(u' ')), p.readAllStandardError().constData());
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

// RMS level in dB of full scale of `channel` of interleaved samples
// (skipping the first and last 10 ms, where a resampler ramps).
double levelDb(const std::vector<double> &s, int channels, int channel)
{
    const size_t frames = s.size() / size_t(channels);
    const size_t margin = kRate / 100;
    double sum = 0;
    size_t n = 0;
    for (size_t i = margin; i + margin < frames; ++i, ++n)
        sum += s[i * size_t(channels) + size_t(channel)] * s[i * size_t(channels) + size_t(channel)];
    return n ? 10 * std::log10(sum / double(n)) : -1000;
}

std::vector<double> fromS16(const QByteArray &bytes)
{
    std::vector<double> out(size_t(bytes.size()) / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int16_t v;
        std::memcpy(&v, bytes.constData() + 2 * i, 2);
        out[i] = v / 32768.0;
    }
    return out;
}
} // namespace

class tst_PcmConverter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_dir.isValid(), "no temporary directory");
        if (!ffmpeg({QStringLiteral("-version")}))
            QFAIL("the ffmpeg program is needed");
    }

    void frontLevels_data()
    {
        QTest::addColumn<QString>("layout");       // ffmpeg's name
        QTest::addColumn<int>("channels");
        QTest::addColumn<qulonglong>("mask");      // the WAVE speaker mask the file declares
        QTest::addColumn<double>("aboveFfmpegDb"); // what a player gives over ffmpeg's -ac 2

        // Mono is meant for both ears: both sides at the source's level,
        // where ffmpeg's downmix treats it as a centre speaker (-3 dB).
        QTest::newRow("mono") << QStringLiteral("mono") << 1 << qulonglong(0x4) << 10 * std::log10(2.0);
        QTest::newRow("stereo") << QStringLiteral("stereo") << 2 << qulonglong(0x3) << 0.0;
        // Every channel at full scale: the normalised downmix reaches full
        // scale and no more.
        QTest::newRow("5.1") << QStringLiteral("5.1") << 6 << qulonglong(0x3f) << 0.0;
        QTest::newRow("5.1 side") << QStringLiteral("5.1(side)") << 6 << qulonglong(0x60f) << 0.0;
        QTest::newRow("7.1") << QStringLiteral("7.1") << 8 << qulonglong(0x63f) << 0.0;
    }

    // A 1 kHz sine at full scale on every channel, in phase (the loudest a
    // downmix can be), through the converter to the stereo device.
    void frontLevels()
    {
        QFETCH(QString, layout);
        QFETCH(int, channels);
        QFETCH(qulonglong, mask);
        QFETCH(double, aboveFfmpegDb);

        QStringList sines;
        for (int c = 0; c < channels; ++c)
            sines << QStringLiteral("sin(2*PI*1000*t)");
        const QString file = m_dir.filePath(QStringLiteral("tone.wav"));
        QVERIFY(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("aevalsrc=%1:s=%2:d=1:c=%3").arg(sines.join(u'|')).arg(kRate).arg(layout),
                        QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), file}));
        QByteArray source, reference;
        QVERIFY(ffmpeg({QStringLiteral("-i"), file, QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")},
                       &source));
        QVERIFY(ffmpeg({QStringLiteral("-i"), file, QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-f"),
                        QStringLiteral("s16le"), QStringLiteral("-")},
                       &reference));
        QCOMPARE(source.size(), kRate * channels * 2);
        QCOMPARE(reference.size(), kRate * 2 * 2);

        PcmFormat in;
        in.type = SampleType::S16;
        in.rate = kRate;
        in.channels = channels;
        in.channelMask = mask;
        PcmConverter converter;
        QCOMPARE(converter.init(in, kRate, 2, 0x3), SoundError::None);
        std::vector<float> out;
        converter.convert(reinterpret_cast<const uint8_t *>(source.constData()), size_t(kRate), out);
        converter.drain(out);
        QCOMPARE(out.size(), size_t(kRate) * 2);
        const std::vector<double> ours(out.begin(), out.end());
        const std::vector<double> theirs = fromS16(reference);

        float peak = 0;
        for (float v : out)
            peak = std::max(peak, std::fabs(v));
        QVERIFY2(peak <= 1.0f, qPrintable(QStringLiteral("peak %1 (%2 dBFS)").arg(peak).arg(20 * std::log10(peak))));
        for (int c = 0; c < 2; ++c) {
            const double got = levelDb(ours, 2, c);
            const double expected = levelDb(theirs, 2, c) + aboveFfmpegDb;
            // Full scale on every channel: a front channel's sine at full
            // scale, -3.01 dB RMS.
            QVERIFY2(std::fabs(got - expected) < 0.5,
                     qPrintable(QStringLiteral("channel %1: %2 dB, expected %3 dB").arg(c).arg(got).arg(expected)));
            QVERIFY2(std::fabs(got - 10 * std::log10(0.5)) < 0.5, qPrintable(QString::number(got)));
        }
    }

    void rates_data()
    {
        QTest::addColumn<int>("inRate");
        QTest::addColumn<int>("outRate");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("1 Hz in") << 1 << 768000 << false;
        QTest::newRow("999 Hz in") << 999 << 48000 << false;
        QTest::newRow("1 kHz in") << 1000 << 48000 << true;
        QTest::newRow("8 kHz to 768 kHz") << 8000 << 768000 << true;
        QTest::newRow("768 kHz to 44.1 kHz") << 768000 << 44100 << true;
        QTest::newRow("768001 Hz in") << 768001 << 48000 << false;
        QTest::newRow("1 Hz out") << 48000 << 1 << false;
        QTest::newRow("negative in") << -48000 << 48000 << false;
    }

    // Rates no device plays are refused, with a warning that says why,
    // instead of multiplying the data by the rates' ratio.
    void rates()
    {
        QFETCH(int, inRate);
        QFETCH(int, outRate);
        QFETCH(bool, accepted);
        PcmFormat in;
        in.type = SampleType::S16;
        in.rate = inRate;
        in.channels = 2;
        if (!accepted)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("sample rate of %1 Hz cannot be converted to %2 Hz")
                                                        .arg(inRate)
                                                        .arg(outRate)));
        PcmConverter converter;
        QCOMPARE(converter.init(in, outRate, 2, 0x3), accepted ? SoundError::None : SoundError::UnsupportedFormat);
        // A refused converter converts nothing, however it is called.
        const std::vector<int16_t> frames(2 * 1000, 1000);
        std::vector<float> out;
        converter.convert(reinterpret_cast<const uint8_t *>(frames.data()), 1000, out);
        converter.drain(out);
        if (accepted) {
            const double expected = 1000.0 * outRate / inRate;
            QVERIFY2(std::fabs(double(out.size() / 2) - expected) <= 2, qPrintable(QString::number(out.size() / 2)));
        } else {
            QCOMPARE(out.size(), size_t(0));
        }
    }

    void seams_data()
    {
        QTest::addColumn<int>("inRate");
        QTest::addColumn<int>("outRate");
        QTest::addColumn<int>("firstFrames");
        QTest::addColumn<int>("secondFrames");
        QTest::addColumn<int>("piece"); // frames per convert() call
        QTest::addColumn<bool>("afterReset"); // each input's converter flushed once before use
        QTest::newRow("48 kHz halves to 44.1 kHz") << 48000 << 44100 << 24000 << 24000 << 960 << false;
        QTest::newRow("48 kHz halves to 44.1 kHz, odd pieces") << 48000 << 44100 << 24160 << 23840 << 1021 << false;
        QTest::newRow("48 kHz halves to 44.1 kHz after a flush") << 48000 << 44100 << 24000 << 24000 << 960 << true;
        QTest::newRow("44.1 kHz halves to 48 kHz") << 44100 << 48000 << 22050 << 22050 << 1152 << false;
        QTest::newRow("one piece each") << 48000 << 44100 << 24000 << 24000 << 24000 << false;
        QTest::newRow("short inputs") << 48000 << 44100 << 1600 << 160 << 64 << true;
        QTest::newRow("same rate") << 44100 << 44100 << 22111 << 22050 << 1000 << false;
    }

    // Each input is converted on its own and drained at its end: whatever
    // the pieces, it yields exactly its length at the output rate, with no
    // frame of delay at its start, so that a successor's first frame lands
    // where the whole signal converted at once has it.
    void seams()
    {
        QFETCH(int, inRate);
        QFETCH(int, outRate);
        QFETCH(int, firstFrames);
        QFETCH(int, secondFrames);
        QFETCH(int, piece);
        QFETCH(bool, afterReset);
        PcmFormat in;
        in.type = SampleType::F32;
        in.rate = inRate;
        in.channels = 1;
        // A 100 Hz tone: low enough that the resampler's error is small
        // even where an input ends, steep enough that each frame's value
        // says where it is.
        const int total = firstFrames + secondFrames;
        std::vector<float> source(static_cast<size_t>(total));
        for (int i = 0; i < total; ++i)
            source[size_t(i)] = float(0.8 * std::sin(2 * M_PI * 100.0 * i / inRate));
        auto convert = [&](int from, int frames) {
            PcmConverter c;
            if (c.init(in, outRate, 1, 0x4) != SoundError::None)
                return std::vector<float>();
            if (afterReset)
                c.reset();
            std::vector<float> out;
            for (int at = 0; at < frames; at += piece)
                c.convert(reinterpret_cast<const uint8_t *>(source.data() + from + at), size_t(std::min(piece, frames - at)),
                          out);
            c.drain(out);
            return out;
        };
        const std::vector<float> whole = convert(0, total);
        const std::vector<float> first = convert(0, firstFrames);
        const std::vector<float> second = convert(firstFrames, secondFrames);
        auto exact = [&](int frames) { return size_t(std::llround(double(frames) * outRate / inRate)); };
        QCOMPARE(whole.size(), exact(total));
        QCOMPARE(first.size(), exact(firstFrames));
        QCOMPARE(second.size(), exact(secondFrames));
        QCOMPARE(first.size() + second.size(), whole.size());
        std::vector<float> joined = first;
        joined.insert(joined.end(), second.begin(), second.end());
        double worst = 0;
        size_t worstAt = 0;
        for (size_t i = 0; i < whole.size(); ++i) {
            const double d = std::fabs(double(joined[i]) - double(whole[i]));
            if (d > worst) {
                worst = d;
                worstAt = i;
            }
        }
        // Apart, each input's ends are filtered without the other's samples
        // (6e-4 measured at the seam); one frame off is up to 1.1e-2.
        QVERIFY2(worst < 3e-3, qPrintable(QStringLiteral("%1 at frame %2 of %3").arg(worst).arg(worstAt).arg(whole.size())));
        QVERIFY(std::fabs(double(second.front()) - double(whole[first.size()])) < 3e-3);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(tst_PcmConverter)
#include "tst_pcmconverter.moc"
