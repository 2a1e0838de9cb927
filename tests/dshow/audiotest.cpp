/*
 * Lets audio tests hear what they play and measure it. A recorder thread gathers 16-bit samples
 * from a PulseAudio source under a mutex, noting when each block arrived, while a private server
 * with a null sink can be spawned to play into. Child processes go through one spawn helper: the
 * server is kept running until it is killed, and pactl is run to completion with a time limit. The
 * remaining functions are plain arithmetic on interleaved samples: they generate test signals,
 * then find level, pitch or a click in a recording.
 */
#include "audiotest.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryFile>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace audiotest {

bool soundServerAvailable()
{
    return !qEnvironmentVariableIsEmpty("KELVOX_TEST_PULSE") && !qEnvironmentVariableIsEmpty("PULSE_SERVER");
}

MonitorRecorder::~MonitorRecorder()
{
    // A std::thread destroyed while still joinable ends the process, so the recording thread has
    // to be joined here.
    stop();
}

// Call stop() before starting again: assigning to m_thread while it is still joinable ends the
// process. Samples and arrivals of an earlier run are kept, and new ones are appended after them.
bool MonitorRecorder::start(const std::string &server, const char *source, int rate, int channels)
{
    m_rate = rate;
    m_channels = channels;
    const pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, uint32_t(rate), uint8_t(channels)};
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    // At 48000 Hz stereo this is 480 * 2 * 2 = 1920 bytes, the same size as the buffer the thread
    // reads into, so a read returns about every 10 ms and arrival times stay fine-grained.
    attr.fragsize = uint32_t(rate / 100 * channels * 2); // 10 ms
    // These three matter for playback streams alone; -1 leaves the choice to the server. They are
    // set because attr starts out uninitialised.
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    int err = 0;
    m_simple = pa_simple_new(server.empty() ? nullptr : server.c_str(), "kelvox-test", PA_STREAM_RECORD, source,
                             "monitor", &sampleSpec, nullptr, &attr, &err);
    if (!m_simple) {
        m_error = QString::fromUtf8(pa_strerror(err));
        return false;
    }
    // An earlier stop() leaves the flag set, which would end the new thread before its first read.
    m_stop = false;
    m_thread = std::thread([this] {
        std::vector<int16_t> buffer(size_t(m_rate / 100 * m_channels));
        while (!m_stop) {
            int e = 0;
            if (pa_simple_read(m_simple, buffer.data(), buffer.size() * sizeof(int16_t), &e) < 0)
                break;
            // Taken after the blocking read, so that callers of samples() or frames() don't wait a
            // whole block for the lock.
            std::lock_guard<std::mutex> guard(m_lock);
            // Must come before the insert: the size at this point is the index of the block's
            // first frame, while the time is that of its end.
            m_arrivals.emplace_back(m_samples.size() / size_t(m_channels), std::chrono::steady_clock::now());
            m_samples.insert(m_samples.end(), buffer.begin(), buffer.end());
        }
    });
    // The source delivers from the moment it runs; wait for that, so that a
    // sound started right after start() is heard from its first sample.
    for (int i = 0; i < 200 && frames() < size_t(m_rate / 20); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

// The order matters: the thread reads from m_simple, so it is joined before the connection is
// freed. The join waits for the read in progress to return. A second call does nothing.
void MonitorRecorder::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_simple) {
        pa_simple_free(m_simple);
        m_simple = nullptr;
    }
}

std::vector<int16_t> MonitorRecorder::samples() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_samples;
}

std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> MonitorRecorder::arrivals() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_arrivals;
}

// Finds the block holding the frame and counts back from the block's arrival, which marks its end.
// At 48000 Hz, frame 720 of a block covering 480 to 959 lies 240 frames before the end, so 5000
// microseconds earlier. Returns false, leaving *at alone, for a frame not yet recorded.
bool MonitorRecorder::timeOfFrame(size_t frame, std::chrono::steady_clock::time_point *at) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const size_t recorded = m_channels ? m_samples.size() / size_t(m_channels) : 0;
    for (size_t k = 0; k < m_arrivals.size(); ++k) {
        // A block ends where the next one begins; the last one ends at the recorded total.
        const size_t end = k + 1 < m_arrivals.size() ? m_arrivals[k + 1].first : recorded;
        if (frame >= m_arrivals[k].first && frame < end) {
            *at = m_arrivals[k].second - std::chrono::microseconds(int64_t((end - frame) * 1e6 / m_rate));
            return true;
        }
    }
    return false;
}

size_t MonitorRecorder::frames() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_channels ? m_samples.size() / size_t(m_channels) : 0;
}

namespace {

// argv/envp arrays that own their strings.
struct CStrings {
    std::vector<std::string> strings;
    std::vector<char *> pointers;
    explicit CStrings(const QStringList &list)
    {
        for (const QString &s : list)
            strings.push_back(s.toStdString());
        // A second loop, because push_back may move the strings and leave earlier pointers
        // dangling. For the same reason a copy of this struct would point into the original.
        for (std::string &s : strings)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
};

// Starts from this process's environment. "NAME=value" replaces a variable, and "NAME=" or a bare
// "NAME" removes it.
QStringList environmentWith(const QStringList &changes)
{
    QStringList env;
    for (char **e = environ; *e; ++e)
        env << QString::fromLocal8Bit(*e);
    for (const QString &c : changes) {
        // The '=' is part of the prefix, so that changing HOME doesn't also drop a variable such
        // as HOMEDIR.
        const QString name = c.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
        env.erase(std::remove_if(env.begin(), env.end(), [&](const QString &e) { return e.startsWith(name); }),
                  env.end());
        if (c.contains(QLatin1Char('=')) && !c.endsWith(QLatin1Char('=')))
            env << c;
    }
    return env;
}

// Returns 0 when the program can't be started; otherwise the caller owns the child and must reap
// it with waitpid(). args needs at least the program name, which is looked up in PATH.
pid_t spawn(const QStringList &args, const QStringList &env, const char *stdoutPath)
{
    CStrings argv(args), envp(environmentWith(env));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutPath)
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv.pointers[0], &actions, nullptr, argv.pointers.data(), envp.pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

} // namespace

// Returns the exit code, or -1 when the program can't be started, runs too long or dies from a
// signal. *out is left untouched on a timeout. Output goes to a file instead of a pipe, so a child
// that prints a lot can't block on a full pipe while this loop merely polls.
int runProgram(const QStringList &args, const QStringList &env, QByteArray *out, int timeoutMs)
{
    QTemporaryFile output;
    if (!output.open())
        return -1;
    const pid_t pid = spawn(args, env, output.fileName().toLocal8Bit().constData());
    if (!pid)
        return -1;
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0)
            return -1;
        if (timer.elapsed() > timeoutMs) {
            ::kill(pid, SIGKILL);
            // SIGKILL alone would leave a zombie; this wait reaps it.
            waitpid(pid, &status, 0);
            return -1;
        }
        QThread::msleep(10);
    }
    if (out) {
        // The child truncated and wrote the same file under its own descriptor, so this handle can
        // read the result from the beginning.
        output.seek(0);
        *out = output.readAll().trimmed();
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PrivateSoundServer::~PrivateSoundServer()
{
    kill();
}

// Returns true once the server answers pactl. After a timeout of about ten seconds it returns
// false with the process still running, and kill() or the destructor ends it.
bool PrivateSoundServer::start(const QString &sinkName, const QString &description)
{
    kill();
    if (!m_dir.isValid())
        return false;
    const QString dir = m_dir.path();
    QDir().mkpath(dir + QStringLiteral("/xdg"));
    QFile::setPermissions(dir + QStringLiteral("/xdg"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                           | QFileDevice::ExeOwner);
    // Runtime, state and home paths all lead into the private directory, keeping the server away
    // from the user's own files. The empty PULSE_SERVER removes the variable from the child's
    // environment.
    const QStringList env{QStringLiteral("PULSE_RUNTIME_PATH=") + dir, QStringLiteral("PULSE_STATE_PATH=") + dir,
                          QStringLiteral("XDG_RUNTIME_DIR=") + dir + QStringLiteral("/xdg"),
                          QStringLiteral("HOME=") + dir, QStringLiteral("PULSE_SERVER=")};
    m_pid = spawn({QStringLiteral("pulseaudio"), QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                   QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                   QStringLiteral("--disable-shm=yes"),
                   QStringLiteral("--log-target=file:") + dir + QStringLiteral("/pulse.log"), QStringLiteral("-L"),
                   QStringLiteral("module-native-protocol-unix socket=") + dir + QStringLiteral("/native auth-anonymous=1"),
                   QStringLiteral("-L"),
                   QStringLiteral("module-null-sink sink_name=%1 sink_properties=device.description=%2")
                           .arg(sinkName, description.isEmpty() ? sinkName : description)},
                  env, "/dev/null");
    if (!m_pid)
        return false;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        // A server that exited (a bad option, a socket in use) never answers.
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The process is already reaped, so its number may be reused; clearing it keeps kill()
            // from signalling a stranger.
            m_pid = 0;
            return false;
        }
        // The socket of a killed server stays behind: only an answer counts.
        if (QFileInfo(dir + QStringLiteral("/native")).exists() && pactl({QStringLiteral("info")}) == 0)
            return true;
        QThread::msleep(50);
    }
    return false;
}

std::string PrivateSoundServer::address() const
{
    return "unix:" + m_dir.path().toStdString() + "/native";
}

int PrivateSoundServer::pactl(const QStringList &args)
{
    return runProgram(QStringList{QStringLiteral("pactl")} + args,
                      {QStringLiteral("PULSE_SERVER=") + QString::fromStdString(address())});
}

void PrivateSoundServer::kill()
{
    // A pid of 0 would make ::kill() signal the test's whole process group. Waiting afterwards
    // ensures the old server is gone before start() spawns another.
    if (m_pid) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
    }
}

// Each channel gets the same signal, beginning at phase zero. Keep amplitude within 0 to 1, since
// larger values don't fit 16 bits; 0.5 peaks at 16384.
std::vector<int16_t> sine(size_t frames, int rate, int channels, double frequency, double amplitude)
{
    std::vector<int16_t> out(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2.0 * M_PI * frequency * double(i) / rate);
        for (int c = 0; c < channels; ++c)
            out[i * size_t(channels) + size_t(c)] = int16_t(std::lround(v * 32767.0));
    }
    return out;
}

// Stereo, with the right channel the negative of the left. Passing the running frame index as
// first continues the sequence: counter(0, 480) is followed by counter(480, 480).
std::vector<int16_t> counter(size_t first, size_t frames)
{
    std::vector<int16_t> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        out[2 * i] = counterValue(first + i);
        out[2 * i + 1] = int16_t(-counterValue(first + i));
    }
    return out;
}

// Full scale counts as 1.0, so a sine of amplitude 0.5 measures about 0.354.
double rms(const int16_t *data, size_t frames, int channels, int channel)
{
    if (frames == 0)
        return 0;
    double sum = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double v = data[i * size_t(channels) + size_t(channel)] / 32768.0;
        sum += v * v;
    }
    return std::sqrt(sum / double(frames));
}

// Median level of channel 0 over 10 ms blocks, ignoring those below half the loudest, so silence
// and fades at the edges don't pull it down. Levels 0, 0.1, 0.35, 0.35, 0.36 keep the last three
// and give 0.35. A partial block at the end is left out. rate must be at least 100, or the block
// length becomes 0 and the loop doesn't advance.
double steadyLevel(const std::vector<int16_t> &samples, int channels, int rate, size_t *blocks)
{
    const size_t block = size_t(rate / 100);
    const size_t frames = samples.size() / size_t(channels);
    std::vector<double> levels;
    for (size_t at = 0; at + block <= frames; at += block)
        levels.push_back(rms(samples.data() + at * size_t(channels), block, channels, 0));
    const double loudest = levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
    std::vector<double> steady;
    for (double l : levels)
        if (loudest > 0 && l >= loudest / 2)
            steady.push_back(l);
    if (blocks)
        *blocks = steady.size();
    if (steady.empty())
        return 0;
    std::nth_element(steady.begin(), steady.begin() + std::ptrdiff_t(steady.size() / 2), steady.end());
    return steady[steady.size() / 2];
}

double frequency(const std::vector<int16_t> &samples, int channels, int rate)
{
    const size_t frames = samples.size() / size_t(channels);
    size_t first = 0, last = 0, crossings = 0;
    for (size_t i = 1; i < frames; ++i) {
        const int16_t a = samples[(i - 1) * size_t(channels)];
        const int16_t b = samples[i * size_t(channels)];
        if (a < 0 && b >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    // n rising crossings enclose n - 1 periods. For 1000 Hz at 48000 Hz, ten crossings span 432
    // frames: 9 * 48000 / 432 = 1000.
    return double(crossings - 1) * rate / double(last - first);
}

// Returns the first frame of channel 0 that is louder than 0.6 of full scale and is followed by
// enough sign changes, or SIZE_MAX. The second test passes over loud low tones: at 48000 Hz the
// window is 96 frames, so minHz 1000 wants 4 changes, while a 440 Hz tone makes at most 2.
size_t findClick(const std::vector<int16_t> &samples, int channels, int rate, double minHz)
{
    const size_t frames = samples.size() / size_t(channels);
    const size_t window = size_t(std::max(1, rate / 500)); // 2 ms
    // Sign changes a burst of minHz makes in the window: two per period.
    const size_t wanted = size_t(std::floor(2.0 * minHz * double(window) / rate));
    for (size_t i = 0; i + window < frames; ++i) {
        // Widened to int first, because the absolute value of -32768 doesn't fit 16 bits.
        if (std::abs(int(samples[i * size_t(channels)])) <= int(0.6 * 32767))
            continue;
        size_t changes = 0;
        for (size_t j = i + 1; j <= i + window; ++j)
            if ((samples[(j - 1) * size_t(channels)] < 0) != (samples[j * size_t(channels)] < 0))
                ++changes;
        if (changes >= wanted)
            return i;
    }
    return SIZE_MAX;
}

// Changes nothing itself: it polls pactl until the sink reports a latency below maxUsec. It asks
// at least once, even with a timeout of 0, and gives up at once if pactl fails. The server is the
// one this process's environment selects.
bool settleSinkLatency(int maxUsec, int timeoutMs, const QString &sink)
{
    QElapsedTimer waited;
    waited.start();
    do {
        QByteArray out;
        if (runProgram({QStringLiteral("pactl"), QStringLiteral("list"), QStringLiteral("sinks")}, {}, &out, 5000) != 0)
            return false;
        // "Name: SINK" opens the sink's block; its "Latency: N usec" follows.
        bool inSink = false;
        for (const QByteArray &raw : out.split('\n')) {
            const QByteArray line = raw.trimmed();
            if (line.startsWith("Name:"))
                inSink = line.mid(5).trimmed() == sink.toUtf8();
            else if (inSink && line.startsWith("Latency:")) {
                // "Latency: 1234 usec" splits into "Latency:", "1234" and "usec", so the number is
                // the second word.
                const QList<QByteArray> words = line.split(' ');
                if (words.size() > 1 && words[1].toLongLong() < maxUsec)
                    return true;
            }
        }
        QThread::msleep(50);
    } while (waited.elapsed() < timeoutMs);
    return false;
}


} // namespace audiotest
