// Audio playback as whole processes, kelvox-play beside the other players
// installed here (mpv, gst-play-1.0, ffplay, paplay), all to the private
// sound server's null sink:
//   cpu      CPU ms (user + system of the child) per second of sound, for
//            WAV, FLAC, MP3, Ogg Vorbis, Opus and AAC files of S seconds;
//   memory   peak resident memory of the same runs (MiB);
//   start    process spawn to the first sound heard at the sink's monitor
//            (ms; the monitor's delivery adds up to a fragment, so the
//            figures are upper bounds), with a tone that starts at once;
//   queue    CPU s for a queue of N one-second FLAC files played in one
//            process (players that take one file per process are left out);
//   graph    decoding through the runtime's graph without a clock against
//            its own FFmpeg engine (bench_decode_graph / bench_decode).
// Every figure is the median of R runs. The players run one after the
// other, so that they compete for the machine alike; on a loaded machine
// compare ratios rather than absolute figures.
//
// Run:  eval "$(scripts/test-services.sh start /tmp/x)"
//       build/DIR/bench/bench_peers [--runs R] [--seconds S] [--queue N]
//                                   [--only cpu,start,queue,graph] [--players NAME,...]
//                                   [--kelvox-play NAME=PATH]...
// --kelvox-play runs another kelvox-play build beside this one under NAME
// (one from before a change: copy its program into the build directory, so
// that it finds the build's plug-in).
// A player that is not installed, or that cannot play a format, shows "-".
#include "audiotest.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int Rate = 44100;
constexpr double Missing = -1;

struct Format {
    const char *name;
    const char *suffix;
    QStringList codec; // ffmpeg's output options
};

const std::vector<Format> &formats()
{
    static const std::vector<Format> list = {
        {"WAV", "wav", {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}},
        {"FLAC", "flac", {QStringLiteral("-c:a"), QStringLiteral("flac")}},
        {"MP3", "mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k")}},
        {"Vorbis", "ogg", {QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"), QStringLiteral("5")}},
        {"Opus", "opus", {QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-b:a"), QStringLiteral("128k")}},
        {"AAC", "m4a", {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("160k")}},
    };
    return list;
}

QString mediaDir()
{
    const QString dir = QStringLiteral(KELVOX_BENCH_MEDIA_DIR) + QStringLiteral("/peers");
    QDir().mkpath(dir);
    return dir;
}

// Makes `name` from a lavfi source with ffmpeg unless it is there.
QString make(const QString &name, const QString &lavfi, const QStringList &codec)
{
    const QString path = mediaDir() + QLatin1Char('/') + name;
    if (QFileInfo::exists(path))
        return path;
    QStringList args = {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                        QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        lavfi, QStringLiteral("-ac"), QStringLiteral("2")};
    args << codec << (path + QStringLiteral(".part.") + QFileInfo(name).suffix());
    if (QProcess::execute(QStringLiteral("ffmpeg"), args) != 0
        || !QFile::rename(path + QStringLiteral(".part.") + QFileInfo(name).suffix(), path)) {
        std::fprintf(stderr, "bench_peers: cannot make %s with ffmpeg\n", qPrintable(name));
        return QString();
    }
    return path;
}

// Music-like content, so that the decoders have work at every frequency.
QString music(int seconds)
{
    const QString l = QStringLiteral("0.25*sin(2*PI*220*t)+0.15*sin(2*PI*277.18*t)+0.05*sin(2*PI*3520*t)"
                                     "+0.04*(random(0)-0.5)");
    const QString r = QStringLiteral("0.25*sin(2*PI*220*t)+0.12*sin(2*PI*329.63*t)+0.05*sin(2*PI*2637*t)"
                                     "+0.04*(random(1)-0.5)");
    return QStringLiteral("aevalsrc='%1|%2':s=%3:d=%4").arg(l, r).arg(Rate).arg(seconds);
}

QString tone(int seconds)
{
    return QStringLiteral("sine=frequency=1000:sample_rate=%1:duration=%2").arg(Rate).arg(seconds);
}

struct Player {
    QString name;
    QString program; // empty: not installed
    std::function<QStringList(const QStringList &files)> args;
    QStringList env;     // NAME=VALUE added to the environment
    bool queue = false;  // plays many files in one process
};

Player kelvoxPlay(const QString &name, const QString &program)
{
    return {name, QFileInfo::exists(program) ? program : QString(),
            [](const QStringList &files) {
                return QStringList{QStringLiteral("--quiet"), QStringLiteral("--no-video"), QStringLiteral("--device"),
                                   QStringLiteral("Kelvox-Null-Sink")}
                       + files;
            },
            {},
            true};
}

// `others`: NAME=PATH of further kelvox-play builds to run beside this one
// (a build from before a change, say), placed right after it.
std::vector<Player> players(const QStringList &others)
{
    std::vector<Player> list;
    const QString sink = QStringLiteral("kelvox_null");
#ifdef KELVOX_PLAY_PROGRAM
    const QString kelvox = QStringLiteral(KELVOX_PLAY_PROGRAM);
#else
    const QString kelvox;
#endif
    list.push_back(kelvoxPlay(QStringLiteral("kelvox-play"), kelvox));
    for (const QString &other : others)
        list.push_back(kelvoxPlay(other.section(QLatin1Char('='), 0, 0), other.section(QLatin1Char('='), 1)));
    list.push_back({QStringLiteral("mpv"), QStandardPaths::findExecutable(QStringLiteral("mpv")),
                    [sink](const QStringList &files) {
                        return QStringList{QStringLiteral("--no-config"), QStringLiteral("--no-video"),
                                           QStringLiteral("--ao=pulse"), QStringLiteral("--audio-device=pulse/") + sink,
                                           QStringLiteral("--really-quiet")}
                               + files;
                    },
                    {},
                    true});
    list.push_back({QStringLiteral("gst-play-1.0"), QStandardPaths::findExecutable(QStringLiteral("gst-play-1.0")),
                    [sink](const QStringList &files) {
                        return QStringList{QStringLiteral("-q"), QStringLiteral("--no-interactive"),
                                           QStringLiteral("--audiosink=pulsesink device=") + sink}
                               + files;
                    },
                    {},
                    true});
    list.push_back({QStringLiteral("ffplay"), QStandardPaths::findExecutable(QStringLiteral("ffplay")),
                    [](const QStringList &files) {
                        return QStringList{QStringLiteral("-nodisp"), QStringLiteral("-autoexit"),
                                           QStringLiteral("-loglevel"), QStringLiteral("quiet")}
                               + files.mid(0, 1);
                    },
                    {QStringLiteral("SDL_AUDIODRIVER=pulseaudio"), QStringLiteral("PULSE_SINK=") + sink},
                    false});
    list.push_back({QStringLiteral("paplay"), QStandardPaths::findExecutable(QStringLiteral("paplay")),
                    [sink](const QStringList &files) {
                        return QStringList{QStringLiteral("--device=") + sink} + files.mid(0, 1);
                    },
                    {},
                    false});
    return list;
}

// Starts a player with its output to /dev/null and without a display, as on
// a console (so that no player opens a window). Returns: pid, -1 on failure.
pid_t spawn(const Player &player, const QStringList &files)
{
    std::vector<std::string> strings{player.program.toStdString()};
    for (const QString &a : player.args(files))
        strings.push_back(a.toStdString());
    std::vector<char *> argv;
    for (std::string &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0)
            continue;
        envStrings.push_back(entry);
    }
    for (const QString &e : player.env)
        envStrings.push_back(e.toStdString());
    std::vector<char *> envp;
    for (std::string &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

struct Outcome {
    bool ok = false;
    double cpu = 0; // s
    double peakMiB = 0;
};

// Waits for `pid` up to timeoutMs (then kills it). ok: exit code 0.
Outcome reap(pid_t pid, int timeoutMs, bool terminate = false)
{
    Outcome o;
    if (pid < 0)
        return o;
    if (terminate)
        ::kill(pid, SIGTERM);
    const auto started = Clock::now();
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
            return o;
        if (Clock::now() - started > std::chrono::milliseconds(timeoutMs)) {
            ::kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            return o;
        }
        QThread::msleep(5);
    }
    o.ok = terminate || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    o.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    o.peakMiB = double(usage.ru_maxrss) / 1024.0;
    return o;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return Missing;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QString cell(double value, int decimals)
{
    return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

void printTable(const char *title, const std::vector<Player> &list, const std::vector<QString> &columns,
                const std::map<QString, std::vector<double>> &rows, int decimals)
{
    std::printf("\n%s\n%-14s", title, "");
    for (const QString &c : columns)
        std::printf(" %9s", qPrintable(c));
    std::printf("\n");
    for (const Player &p : list) {
        const auto it = rows.find(p.name);
        if (it == rows.end())
            continue;
        std::printf("%-14s", qPrintable(p.name));
        for (double v : it->second)
            std::printf(" %9s", qPrintable(cell(v, decimals)));
        std::printf("\n");
    }
    std::fflush(stdout);
}

// When recorded frame `frame` was heard: its fragment's arrival less the
// frames after it in that fragment.
Clock::time_point heardAt(const audiotest::MonitorRecorder &recorder, size_t frame)
{
    const auto arrivals = recorder.arrivals();
    for (size_t i = 0; i < arrivals.size(); ++i) {
        const size_t end = i + 1 < arrivals.size() ? arrivals[i + 1].first : recorder.frames();
        if (frame < end) {
            const double after = double(end - frame) / Rate;
            return arrivals[i].second
                   - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(after));
        }
    }
    return arrivals.empty() ? Clock::now() : arrivals.back().second;
}

// Spawn to first sound of one run (ms), or Missing.
double startOnce(const Player &player, const QString &file)
{
    audiotest::MonitorRecorder recorder;
    if (!recorder.start()) {
        std::fprintf(stderr, "bench_peers: cannot record the monitor: %s\n", qPrintable(recorder.errorString()));
        return Missing;
    }
    audiotest::settleSinkLatency();
    QThread::msleep(100);
    const size_t mark = recorder.frames();
    const auto t0 = Clock::now();
    const pid_t pid = spawn(player, {file});
    if (pid < 0)
        return Missing;
    size_t first = SIZE_MAX;
    while (first == SIZE_MAX && Clock::now() - t0 < std::chrono::seconds(5)) {
        const std::vector<int16_t> s = recorder.samples();
        for (size_t i = mark; i < s.size() / 2; ++i) {
            if (s[2 * i] != 0 || s[2 * i + 1] != 0) {
                first = i;
                break;
            }
        }
        if (first == SIZE_MAX)
            QThread::msleep(1);
    }
    reap(pid, 5000, true);
    recorder.stop();
    QThread::msleep(300); // the sink plays out what it was sent
    if (first == SIZE_MAX)
        return Missing;
    return std::chrono::duration<double, std::milli>(heardAt(recorder, first) - t0).count();
}

// First number of the line that starts with `file` in a benchmark's output.
double figureFor(const QByteArray &output, const QString &file)
{
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() > 1 && QString::fromUtf8(words[0]) == file) {
            bool ok = false;
            const double v = words[1].toDouble(&ok);
            return ok ? v : Missing;
        }
    }
    return Missing;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 2, seconds = 30, queueLength = 300;
    QStringList only = {QStringLiteral("cpu"), QStringLiteral("start"), QStringLiteral("queue"),
                        QStringLiteral("graph")};
    QStringList chosen, others;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (i + 1 < args.size() && a == QLatin1String("--runs"))
            runs = std::max(1, args.at(++i).toInt());
        else if (i + 1 < args.size() && a == QLatin1String("--seconds"))
            seconds = std::max(2, args.at(++i).toInt());
        else if (i + 1 < args.size() && a == QLatin1String("--queue"))
            queueLength = std::max(1, args.at(++i).toInt());
        else if (i + 1 < args.size() && a == QLatin1String("--only"))
            only = args.at(++i).split(QLatin1Char(','));
        else if (i + 1 < args.size() && a == QLatin1String("--players"))
            chosen = args.at(++i).split(QLatin1Char(','));
        else if (i + 1 < args.size() && a == QLatin1String("--kelvox-play") && args.at(i + 1).contains(QLatin1Char('=')))
            others << args.at(++i);
        else {
            std::fprintf(stderr,
                         "usage: bench_peers [--runs R] [--seconds S] [--queue N] [--only cpu,start,queue,graph] "
                         "[--players NAME,...] [--kelvox-play NAME=PATH]...\n");
            return 2;
        }
    }
    if (!audiotest::soundServerAvailable()) {
        std::printf("bench_peers: no private sound server; run it after eval \"$(scripts/test-services.sh start "
                    "DIR)\"\n");
        return 0;
    }
#ifndef __OPTIMIZE__
    std::printf("note: built without optimisation; kelvox-play's figures are only meaningful from an optimised build\n");
#endif
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("machine: %d cores, load average %.1f %.1f %.1f; medians of %d runs\n",
                    QThread::idealThreadCount(), load[0], load[1], load[2], runs);

    const std::vector<Player> list = players(others);
    std::vector<Player> present;
    for (const Player &p : list) {
        if (!chosen.isEmpty() && !chosen.contains(p.name))
            continue;
        if (p.program.isEmpty())
            std::printf("%s: not installed\n", qPrintable(p.name));
        else
            present.push_back(p);
    }
    std::vector<QString> formatNames;
    for (const Format &f : formats())
        formatNames.push_back(QString::fromLatin1(f.name));

    if (only.contains(QLatin1String("cpu"))) {
        std::map<QString, std::vector<double>> cpu, memory;
        for (const Player &p : present) {
            for (const Format &f : formats()) {
                const QString file = make(QStringLiteral("music-%1s.%2").arg(seconds).arg(QLatin1String(f.suffix)),
                                          music(seconds), f.codec);
                std::vector<double> c, m;
                for (int r = 0; r < runs && !file.isEmpty(); ++r) {
                    const Outcome o = reap(spawn(p, {file}), (seconds + 30) * 1000);
                    if (!o.ok)
                        break;
                    c.push_back(1000 * o.cpu / seconds);
                    m.push_back(o.peakMiB);
                }
                cpu[p.name].push_back(median(c));
                memory[p.name].push_back(median(m));
            }
        }
        printTable("CPU ms per second of sound (user + system of the process)", present, formatNames, cpu, 1);
        printTable("peak resident memory, audio only (MiB)", present, formatNames, memory, 1);
    }

    if (only.contains(QLatin1String("start"))) {
        std::map<QString, std::vector<double>> start;
        for (const Player &p : present) {
            for (const Format &f : formats()) {
                const QString file =
                    make(QStringLiteral("tone-2s.%1").arg(QLatin1String(f.suffix)), tone(2), f.codec);
                std::vector<double> ms;
                for (int r = 0; r < runs && !file.isEmpty(); ++r) {
                    const double v = startOnce(p, file);
                    if (v < 0)
                        break;
                    ms.push_back(v);
                }
                start[p.name].push_back(median(ms));
            }
        }
        printTable("process spawn to the first sound at the sink's monitor (ms)", present, formatNames, start, 1);
    }

    if (only.contains(QLatin1String("queue"))) {
        const QString one = make(QStringLiteral("music-1s.flac"), music(1), formats()[1].codec);
        QStringList queue;
        for (int i = 0; i < queueLength && !one.isEmpty(); ++i) {
            const QString path = mediaDir() + QStringLiteral("/queue-%1.flac").arg(i, 3, 10, QLatin1Char('0'));
            if (QFileInfo::exists(path) || QFile::copy(one, path))
                queue << path;
        }
        std::map<QString, std::vector<double>> figures;
        for (const Player &p : present) {
            if (!p.queue || queue.size() != queueLength)
                continue;
            std::vector<double> c, m, w;
            for (int r = 0; r < runs; ++r) {
                const auto t0 = Clock::now();
                const Outcome o = reap(spawn(p, queue), (queueLength * 3 + 60) * 1000);
                if (!o.ok)
                    break;
                c.push_back(o.cpu);
                m.push_back(o.peakMiB);
                w.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            }
            figures[p.name] = {median(c), median(w), median(m)};
        }
        printTable(qPrintable(QStringLiteral("a queue of %1 one-second FLAC files in one process").arg(queueLength)),
                   present, {QStringLiteral("CPU s"), QStringLiteral("wall s"), QStringLiteral("peak MiB")}, figures,
                   2);
    }

    if (only.contains(QLatin1String("graph"))) {
#if defined(KELVOX_BENCH_DECODE) && defined(KELVOX_BENCH_DECODE_GRAPH)
        // Both programs make the same default media and print "FILE CPU ..."
        // lines, best of their runs.
        QProcess engine, graph;
        const QStringList runsArg = {QStringLiteral("--runs"), QString::number(std::max(runs, 2))};
        engine.start(QStringLiteral(KELVOX_BENCH_DECODE), runsArg);
        engine.waitForFinished(-1);
        graph.start(QStringLiteral(KELVOX_BENCH_DECODE_GRAPH), runsArg);
        graph.waitForFinished(-1);
        const QByteArray e = engine.readAllStandardOutput(), g = graph.readAllStandardOutput();
        std::printf("\ndecoding without a clock, CPU s (best of %d): the graph against the runtime's engine\n",
                    std::max(runs, 2));
        std::printf("%-24s %9s %9s %9s\n", "file", "engine", "graph", "ratio");
        for (const QByteArray &line : e.split('\n')) {
            const QString file = QString::fromUtf8(line.simplified().split(' ').value(0));
            if (!file.contains(QLatin1Char('.')))
                continue;
            const double ec = figureFor(e, file), gc = figureFor(g, file);
            std::printf("%-24s %9s %9s %9s\n", qPrintable(file), qPrintable(cell(ec, 3)), qPrintable(cell(gc, 3)),
                        qPrintable(ec > 0 && gc > 0 ? QString::number(gc / ec, 'f', 2) : QStringLiteral("-")));
        }
#else
        std::printf("\ngraph against engine: bench_decode or bench_decode_graph is not built\n");
#endif
    }
    return 0;
}
