// libFuzzer target: the whole player through an application stream. A
// MediaObject with an AudioOutput on the null audio device plays an
// AbstractMediaStream that serves the input (after its mode byte: bit 0
// seekable, bit 1 size announced, bits 2-3 when to seek), through the
// build tree's backend plug-in. Each input runs at most 1 s of real
// time: the media object must reach an end, an error or keep playing
// without a crash, and stop when told to.
//
// A second media object plays endless silence on the same device from the
// start, so the device's mixing thread is made once, before anything else,
// and lives as long as the process. The leak check finds a thread's stack
// by its kernel thread id, and this address sanitizer never forgets a
// joined thread: once the kernel hands out ids again (a busy machine goes
// round its 32768 ids in minutes), a new thread that gets the id of an
// earlier one is not scanned, and what only its stack holds (the mixing
// thread's round buffer, its thread data) reads as leaked. A mixing thread
// made afresh after each idle spell would meet that sooner or later.

#include <kelvox/audiooutput.h>
#include <kelvox/abstractmediastream.h>
#include <kelvox/backendcapabilities.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>
#include <kelvox/path.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>
#include <QtWidgets/QApplication>

#include <cstdlib>
#include "fuzzinput.h"

namespace {

// Serves the bytes in pieces of 4 KiB. needData and seekStream come on the
// backend's reader thread, reset on this one: m_lock guards the position.
class BytesStream final : public Kelvox::AbstractMediaStream
{
public:
    BytesStream(const QByteArray &data, bool seekable, bool sizeKnown)
        : m_data(data)
    {
        setStreamSeekable(seekable);
        setStreamSize(sizeKnown ? data.size() : -1);
    }

protected:
    void reset() override
    {
        QMutexLocker locker(&m_lock);
        m_at = 0;
    }
    void needData() override
    {
        QMutexLocker locker(&m_lock);
        if (m_at >= m_data.size()) {
            locker.unlock();
            endOfData();
            return;
        }
        const QByteArray chunk = m_data.mid(m_at, 4096);
        m_at += chunk.size();
        locker.unlock();
        writeData(chunk);
    }
    void seekStream(qint64 offset) override
    {
        QMutexLocker locker(&m_lock);
        m_at = qBound<qint64>(0, offset, m_data.size());
    }

private:
    const QByteArray m_data;
    QMutex m_lock;
    qint64 m_at = 0; // guarded by m_lock
};

// A WAV header for 8 kHz mono 16-bit sound of the largest announced length,
// then silence for as long as it is asked for. Not seekable. needData comes
// on the backend's reader thread; nothing is shared with this one.
class SilenceStream final : public Kelvox::AbstractMediaStream
{
public:
    SilenceStream() { setStreamSeekable(false); }

protected:
    void reset() override { m_headerSent = false; }
    void needData() override
    {
        if (!m_headerSent) {
            m_headerSent = true;
            writeData(header());
        }
        writeData(QByteArray(4096, '\0'));
    }

private:
    static QByteArray header()
    {
        QByteArray h;
        auto u32 = [&h](quint32 v) {
            for (int i = 0; i < 4; ++i)
                h.append(char((v >> (8 * i)) & 0xff));
        };
        auto u16 = [&h](quint16 v) {
            h.append(char(v & 0xff));
            h.append(char(v >> 8));
        };
        h.append("RIFF");
        u32(0xfffffff0u);
        h.append("WAVEfmt ");
        u32(16);
        u16(1); // PCM
        u16(1);
        u32(8000);
        u32(16000);
        u16(2);
        u16(16);
        h.append("data");
        u32(0xffffffc0u);
        return h;
    }
    bool m_headerSent = false;
};

Kelvox::AudioOutputDevice g_null;
// The silence that keeps the mixing thread: for the life of the process.
SilenceStream *g_silence = nullptr;
Kelvox::MediaObject *g_keep = nullptr;
Kelvox::AudioOutput *g_keepOutput = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // No sound server: the device list is the null device alone, which
    // plays at the pace of the clock without one.
    qputenv("PULSE_SERVER", "unix:/nonexistent/kelvox-fuzz");
    fuzz::quietQt();
    new QApplication(*argc, *argv);
    QCoreApplication::setLibraryPaths({QStringLiteral(KELVOX_BUILD_PLUGIN_DIR)});
    for (const Kelvox::AudioOutputDevice &d : Kelvox::BackendCapabilities::availableAudioOutputDevices())
        if (d.name() == QLatin1String("Null audio device"))
            g_null = d;
    FUZZ_CHECK(g_null.isValid());

    g_silence = new SilenceStream;
    g_keep = new Kelvox::MediaObject;
    g_keepOutput = new Kelvox::AudioOutput(Kelvox::MusicCategory);
    FUZZ_CHECK(g_keepOutput->setOutputDevice(g_null));
    Kelvox::createPath(g_keep, g_keepOutput);
    g_keep->setCurrentSource(Kelvox::MediaSource(g_silence));
    g_keep->play();
    QElapsedTimer timer;
    timer.start();
    while (g_keep->state() != Kelvox::PlayingState && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    FUZZ_CHECK(g_keep->state() == Kelvox::PlayingState);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    {
        auto *stream = new BytesStream(bytes, mode & 1, mode & 2);
        Kelvox::MediaObject media;
        Kelvox::AudioOutput output(Kelvox::MusicCategory);
        FUZZ_CHECK(output.setOutputDevice(g_null));
        Kelvox::createPath(&media, &output);
        media.setCurrentSource(Kelvox::MediaSource(stream));
        bool finished = false, started = false;
        QObject::connect(&media, &Kelvox::MediaObject::finished, [&] { finished = true; });
        QObject::connect(&media, &Kelvox::MediaObject::stateChanged, [&](Kelvox::State now, Kelvox::State) {
            started = started || now == Kelvox::PlayingState || now == Kelvox::BufferingState;
        });
        media.play();
        const int seekAt = 200 * ((mode >> 2) & 3); // ms; 0: never
        bool seeked = false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const Kelvox::State state = media.state();
            if (state == Kelvox::ErrorState) {
                FUZZ_CHECK(media.errorType() != Kelvox::NoError);
                break;
            }
            if (finished || (started && (state == Kelvox::StoppedState || state == Kelvox::PausedState)))
                break; // the end of the media came
            if (seekAt && !seeked && timer.elapsed() >= seekAt && media.isSeekable()) {
                seeked = true;
                media.seek(media.totalTime() > 0 ? media.totalTime() / 2 : 500);
            }
        }
        media.stop();
        QCoreApplication::processEvents();
        media.setCurrentSource(Kelvox::MediaSource());
        delete stream;
    }
    QCoreApplication::processEvents();
    return 0;
}
