#include "sample.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QtEndian>

#include <algorithm>
#include <cmath>

#include <unistd.h>

namespace KelvoxPlay
{
namespace
{
QString s_writtenSample; // main thread only

// One voice of the chord: a sine that enters at `onset` seconds with a
// short attack and a slow decay, so that the notes ring like a struck chord.
double voice(double t, double frequency, double onset)
{
    if (t < onset)
        return 0.0;
    const double u = t - onset;
    return (1.0 - std::exp(-u * 40.0)) * std::exp(-u * 0.8) * std::sin(2.0 * M_PI * frequency * t);
}

void putLE16(QByteArray &b, quint16 v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}

void putLE32(QByteArray &b, quint32 v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

// Where a sample made by the build may be: beside the program in the build
// tree, or in the installed data directory.
QStringList builtSampleCandidates()
{
    // KELVOX_PLAY_SAMPLE names another sample (a missing one makes the
    // players write theirs at run time).
    const QString chosen = qEnvironmentVariable("KELVOX_PLAY_SAMPLE");
    if (!chosen.isEmpty())
        return {chosen};
    QStringList candidates;
#ifdef KELVOX_PLAY_BUILT_SAMPLE
    candidates << QStringLiteral(KELVOX_PLAY_BUILT_SAMPLE);
#endif
    candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/kelvox-sample.ogg");
#ifdef KELVOX_PLAY_INSTALLED_SAMPLE
    candidates << QStringLiteral(KELVOX_PLAY_INSTALLED_SAMPLE);
#endif
    return candidates;
}
} // namespace

bool writeChordWav(const QString &fileName, double seconds)
{
    constexpr int rate = 44100;
    constexpr int channels = 2;
    const quint32 frames = quint32(seconds * rate);
    const quint32 dataBytes = frames * channels * 2;

    QByteArray out;
    out.reserve(int(44 + dataBytes));
    out.append("RIFF", 4);
    putLE32(out, 36 + dataBytes);
    out.append("WAVEfmt ", 8);
    putLE32(out, 16);
    putLE16(out, 1); // PCM
    putLE16(out, channels);
    putLE32(out, rate);
    putLE32(out, rate * channels * 2);
    putLE16(out, channels * 2);
    putLE16(out, 16);
    out.append("data", 4);
    putLE32(out, dataBytes);

    const double fadeOut = 0.5;
    for (quint32 i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        double v = 0.2 * (voice(t, 261.63, 0.0) + voice(t, 329.63, 0.35) + voice(t, 392.00, 0.7)
                          + voice(t, 523.25, 1.05));
        const double left = seconds - t;
        if (left < fadeOut)
            v *= left / fadeOut; // no click at the end
        const qint16 s = qint16(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
        for (int c = 0; c < channels; ++c)
            putLE16(out, quint16(s));
    }

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(out);
    return file.commit();
}

QString samplePath(QString *errorString)
{
    for (const QString &candidate : builtSampleCandidates()) {
        const QFileInfo info(candidate);
        // The build leaves an empty file when ffmpeg could not encode it.
        if (info.isFile() && info.size() > 0)
            return info.absoluteFilePath();
    }
    if (!s_writtenSample.isEmpty())
        return s_writtenSample;
    const QString name = QDir::temp().filePath(QStringLiteral("kelvox-play-sample-%1.wav").arg(qint64(::getpid())));
    if (!writeChordWav(name, 4.0)) {
        if (errorString)
            *errorString = QStringLiteral("cannot write the sample %1").arg(name);
        return QString();
    }
    s_writtenSample = name;
    return name;
}

void removeSample()
{
    if (!s_writtenSample.isEmpty()) {
        QFile::remove(s_writtenSample);
        s_writtenSample.clear();
    }
}
} // namespace KelvoxPlay
