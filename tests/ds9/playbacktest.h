/*
 * Fixtures for the playback tests that drive the plug-in through the
 * library's public classes only: the build tree's plug-in, the private
 * sound server's sinks, a local HTTP server, audio-CD disc images, an
 * application stream over bytes in memory, and tone analysis of what the
 * null sink's monitor heard.
 */
#ifndef KELVOX_TESTS_PLAYBACKTEST_H
#define KELVOX_TESTS_PLAYBACKTEST_H

#include <kelvox/abstractmediastream.h>
#include <kelvox/kelvoxnamespace.h>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <atomic>
#include <cstdint>
#include <vector>

QT_BEGIN_NAMESPACE
class QThread;
QT_END_NAMESPACE

namespace Kelvox
{
class MediaObject;
}

namespace PlaybackTest
{

// Only the build tree's plug-ins, never an installed backend. Call before
// the first library object is made.
void useBuildTreePlugins();

// True when the plug-in makes backend media objects and audio outputs;
// otherwise `why` says which class it does not make yet.
bool backendMakesPlayers(QString *why);

// The private sound server of scripts/test-services.sh is running.
bool soundServer();

// Why a playback test is skipped: `why` when the plug-in does not make
// players (`ready` false, from backendMakesPlayers), else the missing
// private sound server; empty when the test can run.
QString skipReason(bool ready, const QString &why);

// Runs pactl on the private server. Returns: success; `output` gets what
// it printed (trimmed).
bool pactl(const QStringList &arguments, QString *output = nullptr);

// A null sink of the test's own on the private server, unloaded again by
// the destructor. Its monitor is "NAME.monitor", its description NAME.
class ExtraSink
{
public:
    ~ExtraSink();
    bool load(const QString &name);
    void unload();
    QString name() const { return m_name; }

private:
    QString m_name;
    QString m_module;
};

// A readable error text: not empty and not a bare number or error code
// such as "0x80040216" or "Unknown error 0x80004005".
bool isReadableError(const QString &text);

// "state, error type, error string" for failure messages.
QString describe(const Kelvox::MediaObject &media);

// Serves one resource over HTTP/1.1 from a thread of its own (so that a
// GUI thread blocked in a call cannot starve the reader): GET and HEAD of
// path(), Content-Length, byte ranges ("bytes=A-" and "bytes=A-B", 206
// with Content-Range, 416 outside the content), keep-alive; 404 for any
// other path. Options make it misbehave as real servers do.
class HttpServer
{
public:
    struct Options {
        // false: no Accept-Ranges, and a Range header is ignored (200 with
        // the whole body), as a plain static server answers.
        bool ranges = true;
        // >= 0: no byte at or after this offset is sent; the connection
        // stays open, silent, until resume() or the server's destruction.
        qint64 stallAt = -1;
        // >= 0: the connection closes after the bytes before this offset,
        // although Content-Length announced the whole body.
        qint64 cutAt = -1;
        // 0, or the status that every request for path() gets (404...).
        int status = 0;
        // path() answers 302 to path() + "-loop", which answers 302 back.
        bool redirectLoop = false;
    };

    HttpServer();
    // Closes every connection (also stalled ones) and returns.
    ~HttpServer();
    // Returns: false when no port could be opened.
    bool start(const QByteArray &content, const QByteArray &mimeType, const QString &path = QStringLiteral("/media.ogg"));
    bool start(const QByteArray &content, const QByteArray &mimeType, const QString &path, const Options &options);
    QUrl url() const;
    int requests() const { return m_requests.load(); }
    int rangeRequests() const { return m_rangeRequests.load(); }
    // Bytes of content sent so far.
    qint64 bytesSent() const { return m_bytesSent.load(); }
    // Connections that a stall holds open now.
    int stalledConnections() const { return m_stalled.load(); }
    // Ends the stall: the held connections get the rest of their body, and
    // later requests are answered in full.
    void resume();

    // Used by the server's thread.
    struct Shared;

private:
    QThread *m_thread = nullptr; // owned
    quint16 m_port = 0;
    QString m_path;
    std::atomic<int> m_requests{0};
    std::atomic<int> m_rangeRequests{0};
    std::atomic<qint64> m_bytesSent{0};
    std::atomic<int> m_stalled{0};
    Shared *m_shared = nullptr; // owned
};

// A TCP port on the loopback interface where nothing listens (it was
// opened and closed again).
quint16 closedPort();

// Writes an audio-CD image (raw 2352-byte sectors of 44100 Hz 16-bit
// stereo, and its table of contents) into `dir`: one track per entry of
// `trackSectors` (75 sectors a second), each a sine of `trackHz` at
// amplitude 0.4 on both channels. Returns: the table of contents' path, to
// be put into KELVOX_CDROM0_IMAGE; empty when writing failed.
QString writeDiscImage(const QString &dir, const QList<int> &trackSectors, const QList<double> &trackHz);

// Bytes of a file; empty when it cannot be read.
QByteArray readFile(const QString &path);

// An application stream over bytes in memory, either seekable or
// sequential; it reports the size unless told not to. needData and
// seekStream arrive on the reader's thread, reset on the GUI thread.
class ByteStream : public Kelvox::AbstractMediaStream
{
    Q_OBJECT
public:
    ByteStream(const QByteArray &data, bool seekable, bool sizeKnown = true, QObject *parent = nullptr);
    int needDataCalls() const { return m_needData.load(); }
    int seekCalls() const { return m_seeks.load(); }
    // Every byte was handed to the reader.
    bool allDelivered() const { return m_delivered.load(); }
    // Makes the next needData report an error instead of data.
    void failNextRead(const QString &message);
    // Answers needData later, from the stream's own thread (as a stream fed
    // by the network does), instead of inside the call.
    void setDeliverLater(bool later) { m_later = later; }

protected:
    void reset() override;
    void needData() override;
    void seekStream(qint64 offset) override;

private:
    const QByteArray m_data;
    QMutex m_lock;
    qint64 m_at = 0; // guarded by m_lock
    QString m_failure; // guarded by m_lock
    std::atomic<int> m_needData{0};
    std::atomic<int> m_seeks{0};
    std::atomic<bool> m_delivered{false};
    std::atomic<bool> m_later{false};
};

// Amplitude of a sine at `hz` in channel 0 of an interleaved recording,
// over `frames` frames from `first` (Goertzel); a full-scale sine gives
// about 1.
double toneAmplitude(const std::vector<int16_t> &samples, int channels, int rate, double hz, size_t first,
                     size_t frames);

// Stretches of a recording in which a tone is present: one entry per
// 20 ms block, true when the tone's amplitude there is at least `floor`.
std::vector<bool> tonePresence(const std::vector<int16_t> &samples, int channels, int rate, double hz, double floor);

// A tone's amplitude in successive stretches of `stepMs`, for failure
// messages ("0.50 0.50 0.12 ...").
QString toneProfile(const std::vector<int16_t> &samples, int channels, int rate, double hz, int stepMs = 100);

// The frames of channel 0 that are not silent (|sample| > 2).
size_t audibleFrames(const std::vector<int16_t> &samples, int channels);

// The seam files' counter followed through a stereo recording of them:
// from the first frame that is not silent, frame after frame must carry
// the next counter value (left v, right -v); silent frames may lie between.
struct CounterRun {
    qint64 firstValue = -1; // index of the first counter frame heard
    qint64 lastValue = -1;  // index of the last counter frame heard
    qint64 heard = 0;       // counter frames heard
    qint64 silentInside = 0; // silent frames between the first and the last counter frame
    QString fault;          // the first frame that broke the counter, empty when none did
};
CounterRun followCounter(const std::vector<int16_t> &stereo);

// The counter runs of a stereo recording, for failure messages: "a..b"
// for each run of consecutive counter frames, "(n silent)" between them.
QString counterRuns(const std::vector<int16_t> &stereo, int maxRuns = 16);

// A second player on the test sink, playing silence: it keeps the sound
// server's stream running, so that the server never restarts it while a
// test counts frames (a restart re-renders the sink's buffer, which its
// monitor does not hear again, and the count would miss frames the
// plug-in did deliver).
class SilentCarrier
{
public:
    SilentCarrier();
    ~SilentCarrier();
    // Returns: false when it does not play within the bound.
    bool start();

private:
    Kelvox::MediaObject *m_media = nullptr; // owned
};

} // namespace PlaybackTest

#endif
