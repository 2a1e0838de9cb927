/*
 * Builds test media, plays it through a media object and audio output, and turns recorded samples
 * and fragment arrival times into positions, levels and CPU figures. Generated WAV or ffmpeg files
 * go to Player::load, which waits in the Qt event loop; the analysis functions then take plain
 * sample vectors or the recorder's arrival list. Frame numbers count one sample per channel, while
 * the vectors hold interleaved samples, and Rate links frames to time. Setup that fails prints its
 * reason here and reports it through the return value, so a caller only has to stop.
 */
#include "playbackbench.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSaveFile>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QtEndian>

#include <Kelvox/BackendCapabilities>
#include <Kelvox/Factory>
#include <Kelvox/Path>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

extern char **environ;

namespace playbackbench
{
// The checks run in order of need: the sound server, then the library path, then the backend,
// since asking the factory for a backend depends on where Qt looks for plug-ins.
bool ready(const char *program)
{
    if (!audiotest::soundServerAvailable()) {
        std::printf("%s: no private sound server; run it after eval \"$(scripts/test-services.sh start DIR)\"\n",
                    program);
        return false;
    }
#ifdef KELVOX_BUILD_PLUGIN_DIR
    // Replaces the whole search list instead of adding to it, so an installed plug-in elsewhere
    // cannot be measured in place of the built one.
    QCoreApplication::setLibraryPaths({QStringLiteral(KELVOX_BUILD_PLUGIN_DIR)});
#endif
    if (!Kelvox::Factory::backend()) {
        std::printf("%s: no backend plug-in found (build the target kelvox_ds9)\n", program);
        return false;
    }
    noteBuildType();
    return true;
}

// GCC and Clang define __OPTIMIZE__ when optimising, so the note reflects how this source was
// compiled, not the plug-in or the libraries.
void noteBuildType()
{
#ifndef __OPTIMIZE__
    std::printf("note: built without optimisation; configure with -DCMAKE_BUILD_TYPE=Release for figures\n");
#endif
}

void preferOffscreenPlatform()
{
    // A variable that is set but empty counts as unset here.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
}

// With minimum 1, "--seconds 0" gives 1, and so does a word, because atoi turns it into 0. An
// option given last without its number falls into the usage branch. When the option is repeated,
// the last one wins.
bool readCountOption(int argc, char **argv, const char *option, const char *metavar, int minimum, int *value)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], option) && i + 1 < argc) {
            *value = std::max(minimum, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [%s %s]\n", argv[0], option, metavar);
            return false;
        }
    }
    return true;
}

QString mediaPath(const QString &name)
{
    const QString dir = QStringLiteral(KELVOX_BENCH_MEDIA_DIR);
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

namespace
{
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
} // namespace

bool writeWav(const QString &path, const std::vector<int16_t> &frames)
{
    return writeWav(path, Rate, 2, frames);
}

bool writeWav(const QString &path, int rate, int channels, const std::vector<int16_t> &frames)
{
    // The vector's size counts samples, not frames, so two bytes each is right for any channel
    // count.
    const quint32 dataBytes = quint32(frames.size() * 2);
    QByteArray out;
    out.reserve(int(44 + dataBytes));
    out.append("RIFF", 4);
    // The RIFF size leaves out its own 8-byte tag and size field: 44 header bytes less 8 gives 36.
    putLE32(out, 36 + dataBytes);
    out.append("WAVEfmt ", 8);
    putLE32(out, 16);
    putLE16(out, 1);
    putLE16(out, quint16(channels));
    putLE32(out, quint32(rate));
    // Bytes per second, then bytes per frame: 44100 Hz stereo gives 176400 and 4.
    putLE32(out, quint32(rate * channels * 2));
    putLE16(out, quint16(channels * 2));
    putLE16(out, 16);
    out.append("data", 4);
    putLE32(out, dataBytes);
    for (int16_t s : frames)
        putLE16(out, quint16(s));
    // QSaveFile writes to a temporary file and renames it in commit(), which also reports an
    // earlier write error; a failed write leaves any previous file at the path untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(out);
    return file.commit();
}

QString makeWithFfmpeg(const QString &name, const QString &lavfiSource, const QStringList &codecArgs)
{
    const QString path = mediaPath(name);
    // An empty file does not count as made; -y lets ffmpeg overwrite it.
    if (QFileInfo(path).size() > 0)
        return path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"),
                                                       QStringLiteral("-y"), QStringLiteral("-f"),
                                                       QStringLiteral("lavfi"), QStringLiteral("-i"), lavfiSource}
                                               + codecArgs + QStringList{path});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        std::printf("cannot make %s with ffmpeg: %s\n", qPrintable(name),
                    qPrintable(QString::fromLocal8Bit(ffmpeg.readAllStandardError()).trimmed()));
        // A partial file would have a size above 0 and be taken as finished by the next run.
        QFile::remove(path);
        return QString();
    }
    return path;
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs, int pollMs)
{
    if (done())
        return true;
    // The event loop sleeps between polls, so that waiting costs next to
    // no CPU time (the CPU figures include it).
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(pollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    deadline.start(timeoutMs);
    loop.exec();
    // Asked once more, so a condition that came true just as the deadline fired still counts.
    return done();
}

void spin(int ms)
{
    // The condition never holds, so the deadline alone ends the wait; polling once per ms period
    // keeps wake-ups few.
    waitUntil([] { return false; }, ms, ms);
}

// audio is built from media, so media has to stay declared first in the struct. If no device has
// the wanted name, the output keeps its default, and deviceName shows which one was used.
Player::Player()
    : media(new Kelvox::MediaObject)
    , audio(new Kelvox::AudioOutput(Kelvox::MusicCategory, media))
{
    // The test sink by its description, so that the monitor hears it.
    const QList<Kelvox::AudioOutputDevice> devices = Kelvox::BackendCapabilities::availableAudioOutputDevices();
    for (const Kelvox::AudioOutputDevice &d : devices) {
        if (d.name() == QLatin1String("Kelvox-Null-Sink")) {
            audio->setOutputDevice(d);
            break;
        }
    }
    deviceName = audio->outputDevice().name();
    audio->setVolume(1.0);
    valid = media->isValid() && audio->isValid() && Kelvox::createPath(media, audio).isValid();
    if (!valid)
        std::printf("the backend made no working media object and audio output\n");
}

Player::~Player()
{
    // audio was given media as its parent and goes with it.
    delete media;
}

bool Player::load(const Kelvox::MediaSource &source, int timeoutMs)
{
    media->setCurrentSource(source);
    const bool ok = waitUntil(
        [this] {
            const Kelvox::State s = media->state();
            return s == Kelvox::StoppedState || s == Kelvox::ErrorState;
        },
        timeoutMs);
    if (!ok || media->state() == Kelvox::ErrorState) {
        std::printf("cannot load %s: %s\n", qPrintable(source.fileName()),
                    ok ? qPrintable(media->errorString()) : "timed out");
        return false;
    }
    return true;
}

// Looks for the first fragment ending after the frame and counts back from its arrival. For a
// fragment ending at frame 882, frame 441 was heard 441 / 44100 s = 10 ms before it arrived. A
// frame past the end gets the last arrival time, and an empty list gives the current time.
Clock::time_point heardAt(const audiotest::MonitorRecorder &recorder, size_t frame)
{
    const auto arrivals = recorder.arrivals();
    for (size_t i = 0; i < arrivals.size(); ++i) {
        const size_t end = i + 1 < arrivals.size() ? arrivals[i + 1].first : recorder.frames();
        if (frame < end) {
            const double after = double(end - frame) / Rate;
            return arrivals[i].second - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(after));
        }
    }
    return arrivals.empty() ? Clock::now() : arrivals.back().second;
}

double frameHeardAt(const std::vector<std::pair<size_t, Clock::time_point>> &arrivals, Clock::time_point when)
{
    // Fragment i holds frames [first_i, first_i+1) and arrived whole at its
    // time: by then its last frame was heard. Between two arrivals the sound
    // went on at the sample rate.
    if (arrivals.size() < 2)
        return -1;
    // Stops at the last fragment that had arrived by `when`. The last entry has no successor to
    // bound it, so times from there on return -1.
    size_t i = 0;
    while (i + 1 < arrivals.size() && arrivals[i + 1].second <= when)
        ++i;
    if (i + 1 >= arrivals.size())
        return -1;
    const double endOfFragment = double(arrivals[i + 1].first);
    const double since = std::chrono::duration<double>(when - arrivals[i].second).count();
    // With fragments starting at 0, 441 and 882 that arrive at 10, 20 and 30 ms, 15 ms gives 441 +
    // 0.005 * 44100 = 661.5. The cap keeps a late next fragment from pushing the estimate beyond
    // that fragment's end.
    return std::min(endOfFragment + since * Rate, double(i + 2 < arrivals.size() ? arrivals[i + 2].first : arrivals[i + 1].first));
}

// Expects interleaved stereo; a negative channel accepts sound on either side. Both `from` and the
// result are frames, not vector indexes.
size_t firstSound(const std::vector<int16_t> &rec, int channel, size_t from)
{
    for (size_t i = from; i < rec.size() / 2; ++i) {
        if (channel < 0 ? (rec[2 * i] != 0 || rec[2 * i + 1] != 0) : rec[2 * i + size_t(channel)] != 0)
            return i;
    }
    return SIZE_MAX;
}

// Runs a two-term recurrence tuned to one frequency, which is cheaper than a full transform. The 2
// / frames scaling returns a sine's own amplitude when the window holds whole cycles, such as 441
// frames of 1000 Hz at 44100 (10 cycles). `frames` must be above 0.
double goertzel(const int16_t *data, size_t frames, int channels, int channel, double frequency, int rate)
{
    const double w = 2.0 * M_PI * frequency / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double x = data[i * size_t(channels) + size_t(channel)] / 32768.0;
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // Rounding can leave a tiny negative power for near silence, which sqrt would turn into NaN.
    return 2.0 * std::sqrt(std::max(0.0, power)) / double(frames);
}

double rendererGainDb(double x)
{
    const double level = x > 0 ? std::max(0.0, 1.0 + 0.11512925464970228 * std::log(x)) : 0.0;
    // For x = 0.5 the level is about 0.9202, giving -798.02 hundredths, truncated to -7.98 dB; the
    // exact value would be -6.02 only on a true 20 * log10 scale.
    return std::trunc((level - 1.0) * 10000.0) / 100.0;
}

double toDb(double amplitudeRatio)
{
    // Zero has no logarithm; -200 stands in as a finite floor that still compares and prints
    // normally.
    return amplitudeRatio > 0 ? 20.0 * std::log10(amplitudeRatio) : -200.0;
}

// Covers all threads of the process, so take a reading before and after and subtract.
double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// `args` must hold at least the program name, which is looked up in PATH. The child's output is
// discarded. The two figures are written only once the child has ended by itself, including by a
// signal, which still returns -1.
int runMeasured(const QStringList &args, double *cpuSeconds, double *wallSeconds, int timeoutMs)
{
    std::vector<std::string> strings;
    for (const QString &a : args)
        strings.push_back(a.toStdString());
    // Pointers are taken only after every string is stored, because growing the vector could move
    // short strings and leave the pointers dangling.
    std::vector<char *> argv;
    for (std::string &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto started = Clock::now();
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    rusage usage{};
    for (;;) {
        // wait4 delivers this child's own usage, whereas RUSAGE_CHILDREN would add up every child
        // waited for so far.
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
            return -1;
        if (Clock::now() - started > std::chrono::milliseconds(timeoutMs)) {
            ::kill(pid, SIGKILL);
            // Reaps the killed child so that it does not remain as a zombie.
            wait4(pid, &status, 0, &usage);
            return -1;
        }
        // The end is noticed up to about one sleep late, so wall time can read some 5 ms high; CPU
        // time is unaffected.
        QThread::msleep(5);
    }
    *wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    *cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                  + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace playbackbench
