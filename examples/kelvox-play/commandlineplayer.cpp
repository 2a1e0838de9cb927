#include "commandlineplayer.h"

#include <QtCore/QFileInfo>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <Kelvox/BackendCapabilities>
#include <Kelvox/Factory>
#include <Kelvox/Path>
#include <Kelvox/VideoWidget>

#include <cstdio>

#include <unistd.h>

using namespace Kelvox;

namespace KelvoxPlay
{
namespace
{
const char *stateName(State state)
{
    switch (state) {
    case LoadingState: return "loading";
    case StoppedState: return "stopped";
    case PlayingState: return "playing";
    case BufferingState: return "buffering";
    case PausedState: return "paused";
    case ErrorState: return "error";
    }
    return "unknown";
}

QString clock(qint64 ms)
{
    if (ms < 0)
        return QStringLiteral("--:--");
    const qint64 s = ms / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// A real screen: not Qt's offscreen or minimal platforms.
bool haveDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return !platform.isEmpty() && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

bool hasOtherThanNullDevice(const QList<AudioOutputDevice> &devices)
{
    for (const AudioOutputDevice &d : devices)
        if (!isNullDevice(d))
            return true;
    return false;
}
} // namespace

QString describe(const MediaSource &source)
{
    switch (source.type()) {
    case MediaSource::LocalFile:
        return QFileInfo(source.fileName()).fileName();
    case MediaSource::Url:
        return source.url().toDisplayString();
    case MediaSource::Disc:
        return QStringLiteral("disc");
    case MediaSource::Stream:
        return QStringLiteral("stream");
    case MediaSource::Invalid:
        break;
    }
    return QStringLiteral("(nothing)");
}

bool isNullDevice(const AudioOutputDevice &device)
{
    return device.isValid() && device.name().compare(QLatin1String("Null audio device"), Qt::CaseInsensitive) == 0;
}

AudioOutputDevice findDevice(const QString &nameOrIndex, QString *errorString)
{
    const QList<AudioOutputDevice> devices = BackendCapabilities::availableAudioOutputDevices();
    bool isIndex = false;
    const int index = nameOrIndex.toInt(&isIndex);
    if (isIndex) {
        for (const AudioOutputDevice &d : devices)
            if (d.index() == index)
                return d;
    }
    for (const AudioOutputDevice &d : devices)
        if (d.name() == nameOrIndex)
            return d;
    QList<AudioOutputDevice> partial;
    for (const AudioOutputDevice &d : devices)
        if (d.name().contains(nameOrIndex, Qt::CaseInsensitive))
            partial << d;
    if (partial.size() == 1)
        return partial.first();
    if (errorString) {
        if (partial.isEmpty()) {
            *errorString = QStringLiteral("no audio device is called \"%1\" (see --list-devices)").arg(nameOrIndex);
        } else {
            QStringList names;
            for (const AudioOutputDevice &d : partial)
                names << QStringLiteral("\"%1\"").arg(d.name());
            *errorString = QStringLiteral("\"%1\" names several audio devices: %2")
                               .arg(nameOrIndex, names.join(QStringLiteral(", ")));
        }
    }
    return AudioOutputDevice();
}

void listDevices(QTextStream &out, const AudioOutputDevice &current)
{
    const QList<AudioOutputDevice> devices = BackendCapabilities::availableAudioOutputDevices();
    if (devices.isEmpty()) {
        out << "no audio output devices" << Qt::endl;
        return;
    }
    out << "index  name" << Qt::endl;
    for (const AudioOutputDevice &d : devices) {
        out << QStringLiteral("%1 %2  %3").arg(d == current ? QLatin1Char('*') : QLatin1Char(' ')).arg(d.index(), 4).arg(d.name());
        if (!d.description().isEmpty() && d.description() != d.name())
            out << " (" << d.description() << ")";
        out << Qt::endl;
    }
    if (!hasOtherThanNullDevice(devices))
        out << "note: no sound server answers; only the Null audio device is there" << Qt::endl;
}

CommandLinePlayer::CommandLinePlayer(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_out(stdout)
    , m_err(stderr)
    , m_tty(::isatty(STDOUT_FILENO) == 1)
{
}

CommandLinePlayer::~CommandLinePlayer()
{
    endPositionLine();
    // The media object stops when it is deleted and may still signal then;
    // once Qt deletes the children our own part would be gone already.
    if (m_media) {
        disconnect(m_media, nullptr, this, nullptr);
        delete m_media; // and its audio output
    }
    // The window is not a QObject child of ours (widgets take widget parents).
    delete m_window;
}

bool CommandLinePlayer::start()
{
    if (!Factory::backend()) {
        m_err << "kelvox-play: no media backend was found (is kelvox_ds9 installed, or QT_PLUGIN_PATH set?)"
              << Qt::endl;
        return false;
    }
    if (m_options.sources.isEmpty()) {
        m_err << "kelvox-play: nothing to play" << Qt::endl;
        return false;
    }

    m_media = new MediaObject(this);
    m_audio = new AudioOutput(MusicCategory, m_media);
    if (!m_media->isValid()) {
        m_err << "kelvox-play: the backend " << Factory::backendName() << " made no media object" << Qt::endl;
        return false;
    }
    if (!m_audio->isValid()) {
        m_err << "kelvox-play: the backend " << Factory::backendName() << " made no audio output" << Qt::endl;
        return false;
    }
    if (!createPath(m_media, m_audio).isValid()) {
        m_err << "kelvox-play: the backend cannot connect an audio output" << Qt::endl;
        return false;
    }
    if (!m_options.device.isEmpty()) {
        QString why;
        const AudioOutputDevice device = findDevice(m_options.device, &why);
        if (!device.isValid()) {
            m_err << "kelvox-play: " << why << Qt::endl;
            return false;
        }
        if (!m_audio->setOutputDevice(device)) {
            m_err << "kelvox-play: the audio device \"" << device.name() << "\" cannot be opened" << Qt::endl;
            return false;
        }
    }
    if (m_options.volume >= 0)
        m_audio->setVolume(m_options.volume);

    if (m_options.video && haveDisplay()) {
        m_window = new QWidget;
        m_window->setWindowTitle(QStringLiteral("kelvox-play"));
        auto *layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        m_video = new VideoWidget(m_window);
        layout->addWidget(m_video);
        m_window->resize(640, 360);
        // Without a video backend object the sound still plays; the window
        // is just not made (noted when a source turns out to have video).
        if (!m_video->isValid())
            m_noVideoReason = QStringLiteral("the backend has no video output");
        else if (!createPath(m_media, m_video).isValid())
            m_noVideoReason = QStringLiteral("the backend cannot connect its video output");
        if (!m_noVideoReason.isEmpty()) {
            delete m_window;
            m_window = nullptr;
            m_video = nullptr;
        }
    }

    connect(m_media, &MediaObject::stateChanged, this, &CommandLinePlayer::onStateChanged);
    connect(m_media, &MediaObject::tick, this, &CommandLinePlayer::onTick);
    connect(m_media, &MediaObject::currentSourceChanged, this, &CommandLinePlayer::onCurrentSourceChanged);
    connect(m_media, &MediaObject::metaDataChanged, this, &CommandLinePlayer::onMetaDataChanged);
    connect(m_media, &MediaObject::hasVideoChanged, this, &CommandLinePlayer::onHasVideoChanged);
    connect(m_media, &MediaObject::finished, this, &CommandLinePlayer::onFinished);

    announceDevice();
    if (!m_options.quiet)
        m_media->setTickInterval(1000);
    // A crossfade is a negative transition time: the next source starts
    // that long before the current one ends.
    m_media->setTransitionTime(-m_options.crossfadeMs);
    m_seekPending = m_options.seekMs >= 0;

    printSource(m_options.sources.first());
    m_playing = m_options.sources.first();
    m_media->setCurrentSource(m_options.sources.first());
    m_media->enqueue(m_options.sources.mid(1));
    m_media->play();
    return true;
}

void CommandLinePlayer::announceDevice()
{
    const AudioOutputDevice device = m_audio->outputDevice();
    const QList<AudioOutputDevice> devices = BackendCapabilities::availableAudioOutputDevices();
    if (!m_options.quiet)
        m_out << "output: " << (device.isValid() ? device.name() : QStringLiteral("(none)")) << Qt::endl;
    if (!hasOtherThanNullDevice(devices))
        m_out << "note: no sound server answers; playing on the Null audio device (nothing will be heard)"
              << Qt::endl;
    else if (isNullDevice(device))
        m_out << "note: playing on the Null audio device (nothing will be heard)" << Qt::endl;
}

void CommandLinePlayer::onStateChanged(State newState, State oldState)
{
    Q_UNUSED(oldState);
    if (m_finished)
        return;
    if (!m_options.quiet) {
        endPositionLine();
        m_out << "state: " << stateName(newState) << Qt::endl;
    }
    if (newState == PlayingState) {
        if (m_seekPending) {
            m_seekPending = false;
            if (m_media->isSeekable()) {
                m_media->seek(m_options.seekMs);
                if (!m_options.quiet)
                    m_out << "seek: " << clock(m_options.seekMs) << Qt::endl;
            } else {
                m_out << "note: " << describe(m_media->currentSource()) << " cannot seek; --seek ignored"
                      << Qt::endl;
            }
        }
        return;
    }
    if (newState != ErrorState)
        return;

    endPositionLine();
    // Not currentSource(): once the failed source was about to finish, that
    // already names the queued successor, which has not played yet.
    const MediaSource failed = m_playing;
    QString message = m_media->errorString();
    if (message.isEmpty())
        message = QStringLiteral("unknown error");
    m_err << "error: " << describe(failed) << ": " << message << Qt::endl;

    // The device went away under us (the sound server ended, for one): go
    // on on the null device once rather than fail every source after it.
    const AudioOutputDevice device = m_audio->outputDevice();
    const QList<AudioOutputDevice> devices = BackendCapabilities::availableAudioOutputDevices();
    if (!m_movedToNullDevice && m_options.device.isEmpty() && !isNullDevice(device)
        && (!devices.contains(device) || !hasOtherThanNullDevice(devices))) {
        for (const AudioOutputDevice &d : devices) {
            if (isNullDevice(d) && m_audio->setOutputDevice(d)) {
                m_movedToNullDevice = true;
                m_out << "note: the audio device is gone; playing on the Null audio device instead" << Qt::endl;
                m_media->setCurrentSource(failed);
                m_media->play();
                return;
            }
        }
    }
    ++m_failed;
    if (!playNextAfterError())
        finish(1);
}

bool CommandLinePlayer::playNextAfterError()
{
    QList<MediaSource> rest = m_media->queue();
    // After the hand-over to the next source the failed one may still be
    // the head of the queue.
    if (!rest.isEmpty() && rest.first() == m_playing)
        rest.removeFirst();
    if (rest.isEmpty())
        return false;
    const MediaSource next = rest.takeFirst();
    ++m_sourceNumber;
    printSource(next);
    m_seekPending = false;
    m_playing = next;
    m_media->setCurrentSource(next);
    m_media->setQueue(rest);
    m_media->play();
    return true;
}

void CommandLinePlayer::onTick(qint64 time)
{
    if (!m_options.quiet)
        printPosition(time);
}

void CommandLinePlayer::onCurrentSourceChanged(const MediaSource &source)
{
    ++m_sourceNumber;
    m_playing = source;
    printSource(source);
}

void CommandLinePlayer::onMetaDataChanged()
{
    if (m_options.quiet)
        return;
    const QString title = m_media->metaData(TitleMetaData).join(QStringLiteral(", "));
    const QString artist = m_media->metaData(ArtistMetaData).join(QStringLiteral(", "));
    if (title.isEmpty() && artist.isEmpty())
        return;
    endPositionLine();
    m_out << "  " << (artist.isEmpty() ? QString() : artist + QStringLiteral(" – ")) << title << Qt::endl;
}

void CommandLinePlayer::onHasVideoChanged(bool hasVideo)
{
    if (!hasVideo)
        return;
    if (m_window) {
        m_window->show();
        return;
    }
    if (!m_videoNoted && !m_options.quiet) {
        m_videoNoted = true;
        endPositionLine();
        if (!m_options.video)
            m_out << "note: the video is not shown (--no-video)" << Qt::endl;
        else if (!haveDisplay())
            m_out << "note: the video is not shown (no display)" << Qt::endl;
        else
            m_out << "note: " << m_noVideoReason << "; playing the sound only" << Qt::endl;
    }
}

void CommandLinePlayer::onFinished()
{
    if (!m_finished && !m_options.quiet) {
        // The last tick came up to a second before the end.
        const qint64 total = m_media->totalTime();
        printPosition(total > 0 ? total : m_media->currentTime());
        endPositionLine();
    }
    finish(m_failed ? 1 : 0);
}

void CommandLinePlayer::printSource(const MediaSource &source)
{
    if (m_options.quiet)
        return;
    endPositionLine();
    const int total = m_options.sources.size();
    if (total > 1)
        m_out << "[" << m_sourceNumber << "/" << total << "] ";
    m_out << "source: " << describe(source) << Qt::endl;
}

void CommandLinePlayer::printPosition(qint64 time)
{
    const QString line = QStringLiteral("position: %1 / %2").arg(clock(time), clock(m_media->totalTime()));
    if (m_tty) {
        // One line that keeps being rewritten.
        m_out << '\r' << line << "   " << Qt::flush;
        m_positionLineOpen = true;
    } else {
        m_out << line << Qt::endl;
    }
}

void CommandLinePlayer::endPositionLine()
{
    if (m_positionLineOpen) {
        m_out << Qt::endl;
        m_positionLineOpen = false;
    }
}

void CommandLinePlayer::finish(int exitCode)
{
    if (m_finished)
        return;
    m_finished = true;
    endPositionLine();
    if (m_failed && !m_options.quiet)
        m_out << "done: " << m_failed << " of " << m_options.sources.size() << " could not be played" << Qt::endl;
    emit done(exitCode);
}
} // namespace KelvoxPlay
