/*
 * DVD-Video discs for the navigator tests, authored by the tests: two
 * titles encoded with the ffmpeg program (PAL DVD: MPEG-2 video, AC-3
 * sound), put on a disc folder by dvdauthor, with chapters; optionally an
 * image of it (genisoimage or xorriso); and damaged copies.
 *
 *   title 1: 4 s, test pattern, 440 Hz, chapters marked at 0 and 2 s
 *   title 2: 3 s, blue, 880 Hz, chapters marked at 0 and 1 s
 *
 * dvdauthor starts a chapter at the video object unit nearest to its mark;
 * the encoder's groups of pictures are 0.6 s long, so the second chapters
 * start at 1.8 s and 1.2 s into their titles.
 */
#ifndef KELVOX_TESTS_DVDFIXTURE_H
#define KELVOX_TESTS_DVDFIXTURE_H

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>

namespace DvdFixture {

constexpr int kTitle1Ms = 4000;
constexpr int kTitle2Ms = 3000;
constexpr double kTitle1Hz = 440;
constexpr double kTitle2Hz = 880;
constexpr int kChapter2OfTitle1Ms = 1800;
constexpr int kChapter2OfTitle2Ms = 1200;
inline const char kVolumeId[] = "KELVOX_DVD";

inline bool run(const QString &program, const QStringList &arguments, const QString &dir, QString *why,
                const QStringList &env = {})
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!env.isEmpty()) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString &kv : env)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(e);
    }
    p.start(program, arguments);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *why = program + QLatin1String(" failed: ") + QString::fromLocal8Bit(p.readAll().right(600));
        return false;
    }
    return true;
}

inline bool encode(const QString &dir, const QString &name, const char *picture, double hz, int ms, QString *why)
{
    const QString seconds = QString::number(ms / 1000.0);
    return run(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"),
                QString::fromLatin1(picture), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(hz), QStringLiteral("-t"), seconds,
                QStringLiteral("-target"), QStringLiteral("pal-dvd"), QStringLiteral("-aspect"), QStringLiteral("4:3"),
                name},
               dir, why);
}

/* Authors the disc into dir/disc (returned; empty on failure, `why` says
 * what failed). */
inline QString makeDisc(const QString &dir, QString *why)
{
    if (!encode(dir, QStringLiteral("t1.mpg"), "testsrc=size=720x576:rate=25", kTitle1Hz, kTitle1Ms, why)
        || !encode(dir, QStringLiteral("t2.mpg"), "color=c=blue:size=720x576:rate=25", kTitle2Hz, kTitle2Ms, why))
        return QString();
    QFile xml(dir + QLatin1String("/dvd.xml"));
    if (!xml.open(QIODevice::WriteOnly))
        return QString();
    xml.write("<dvdauthor>\n <vmgm />\n <titleset>\n  <titles>\n"
              "   <pgc><vob file=\"t1.mpg\" chapters=\"0,0:02\"/></pgc>\n"
              "   <pgc><vob file=\"t2.mpg\" chapters=\"0,0:01\"/></pgc>\n"
              "  </titles>\n </titleset>\n</dvdauthor>\n");
    xml.close();
    if (!run(QStringLiteral("dvdauthor"), {QStringLiteral("-o"), QStringLiteral("disc"), QStringLiteral("-x"),
                                            QStringLiteral("dvd.xml")},
             dir, why, {QStringLiteral("VIDEO_FORMAT=PAL")}))
        return QString();
    return dir + QLatin1String("/disc");
}

/* An image of the disc folder; empty when no image tool is installed
 * (`why` says so) or it failed. */
inline QString makeImage(const QString &dir, const QString &disc, QString *why)
{
    const QString iso = dir + QLatin1String("/disc.iso");
    if (!QStandardPaths::findExecutable(QStringLiteral("genisoimage")).isEmpty()) {
        if (run(QStringLiteral("genisoimage"),
                {QStringLiteral("-quiet"), QStringLiteral("-dvd-video"), QStringLiteral("-V"),
                 QString::fromLatin1(kVolumeId), QStringLiteral("-o"), iso, disc},
                dir, why))
            return iso;
        return QString();
    }
    if (!QStandardPaths::findExecutable(QStringLiteral("xorriso")).isEmpty()) {
        if (run(QStringLiteral("xorriso"),
                {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-quiet"), QStringLiteral("-dvd-video"),
                 QStringLiteral("-V"), QString::fromLatin1(kVolumeId), QStringLiteral("-o"), iso, disc},
                dir, why))
            return iso;
        return QString();
    }
    *why = QStringLiteral("neither genisoimage nor xorriso is installed");
    return QString();
}

inline bool copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    const QDir src(from);
    for (const QFileInfo &fi : src.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + fi.fileName();
        if (fi.isDir() ? !copyTree(fi.filePath(), target) : !QFile::copy(fi.filePath(), target))
            return false;
    }
    return true;
}

/* A copy of the disc whose video manager (IFO and its backup) is garbage. */
inline QString makeDamaged(const QString &dir, const QString &disc)
{
    const QString copy = dir + QLatin1String("/damaged");
    if (!copyTree(disc, copy))
        return QString();
    for (const char *name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"}) {
        QFile f(copy + QLatin1String("/VIDEO_TS/") + QLatin1String(name));
        if (!f.open(QIODevice::ReadWrite))
            return QString();
        QByteArray junk(int(f.size()), '\0');
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char((i * 131 + 7) & 0xff);
        f.write(junk);
    }
    return copy;
}

/* A copy of the disc whose audio and video packets are marked scrambled,
 * as an encrypted disc reads without its keys. */
inline QString makeScrambled(const QString &dir, const QString &disc)
{
    const QString copy = dir + QLatin1String("/scrambled");
    if (!copyTree(disc, copy))
        return QString();
    QFile f(copy + QLatin1String("/VIDEO_TS/VTS_01_1.VOB"));
    if (!f.open(QIODevice::ReadWrite))
        return QString();
    QByteArray data = f.readAll();
    for (int pack = 0; pack + 2048 <= data.size(); pack += 2048) {
        int pos = pack + 14 + (uchar(data[pack + 13]) & 7);
        while (pos + 7 < pack + 2048 && data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 1) {
            const uchar id = uchar(data[pos + 3]);
            if (id == 0xbd || (id >= 0xc0 && id <= 0xef))
                data[pos + 6] = char(uchar(data[pos + 6]) | 0x10);
            pos += 6 + (uchar(data[pos + 4]) << 8 | uchar(data[pos + 5]));
        }
    }
    f.seek(0);
    f.write(data);
    return copy;
}

} // namespace DvdFixture

#endif
