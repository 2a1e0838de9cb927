#ifndef KELVOX_PLAY_COMMANDLINEPLAYER_H
#define KELVOX_PLAY_COMMANDLINEPLAYER_H

/*
 * The command-line player: one MediaObject playing a list of sources as a
 * gapless queue into one AudioOutput (and a VideoWidget in a window of its
 * own when a display exists), printing state changes, the current source,
 * the position and errors.
 *
 * A source that fails is reported and skipped; the rest of the queue still
 * plays. The exit code (finished()) is 0 when every source played, 1 when
 * any failed.
 *
 * Thread: the main thread only (all objects live there).
 */

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTextStream>

#include <Kelvox/AudioOutput>
#include <Kelvox/MediaObject>
#include <Kelvox/MediaSource>
#include <Kelvox/ObjectDescription>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Kelvox
{
class VideoWidget;
}

namespace KelvoxPlay
{
struct Options {
    QList<Kelvox::MediaSource> sources;
    qint32 crossfadeMs = 0;   // > 0: the sources overlap by that much
    qint64 seekMs = -1;       // >= 0: start the first source there
    qreal volume = -1;        // >= 0: the output's volume (linear, 1 = full)
    QString device;           // name or index; empty: the category's preference
    bool quiet = false;       // only errors and the final line
    bool video = true;        // a window for sources with video, if a display exists
};

/// A user-facing name of a source: its file name, URL or kind.
QString describe(const Kelvox::MediaSource &source);
/// The "Null audio device" of the sound output (it discards the sound).
bool isNullDevice(const Kelvox::AudioOutputDevice &device);
/**
 * The device named `nameOrIndex`: an index as --list-devices prints it, the
 * exact name, or the one name that contains it (ignoring case).
 * Returns: an invalid description when none or several match.
 */
Kelvox::AudioOutputDevice findDevice(const QString &nameOrIndex, QString *errorString);
/// Prints the audio output devices, index and name; marks `current`.
void listDevices(QTextStream &out, const Kelvox::AudioOutputDevice &current);

class CommandLinePlayer : public QObject
{
    Q_OBJECT
public:
    explicit CommandLinePlayer(const Options &options, QObject *parent = nullptr);
    ~CommandLinePlayer() override;

    /**
     * Sets up the nodes and starts playing.
     * Returns: false (with a message printed) when nothing can be played:
     * no backend, or a device that does not exist or is refused.
     */
    bool start();

Q_SIGNALS:
    /// Everything has played (or failed); `exitCode` as described above.
    void done(int exitCode);

private:
    void onStateChanged(Kelvox::State newState, Kelvox::State oldState);
    void onTick(qint64 time);
    void onCurrentSourceChanged(const Kelvox::MediaSource &source);
    void onMetaDataChanged();
    void onHasVideoChanged(bool hasVideo);
    void onFinished();
    void announceDevice();
    // Skips the source that failed; returns false when nothing is left.
    bool playNextAfterError();
    void printSource(const Kelvox::MediaSource &source);
    void printPosition(qint64 time);
    void endPositionLine();
    void finish(int exitCode);

    Options m_options;
    Kelvox::MediaObject *m_media = nullptr;   // owned (child)
    Kelvox::AudioOutput *m_audio = nullptr;   // owned (child of m_media)
    QWidget *m_window = nullptr;              // owned; null without a display or video backend
    Kelvox::VideoWidget *m_video = nullptr;   // child of m_window
    QString m_noVideoReason;                  // why there is no video window on a display
    Kelvox::MediaSource m_playing;            // the source the backend plays (told by currentSourceChanged)
    QTextStream m_out;
    QTextStream m_err;
    int m_failed = 0;
    int m_sourceNumber = 1;                   // of the current source, 1-based
    bool m_tty = false;                       // standard output is a terminal
    bool m_positionLineOpen = false;          // a position line waits for its newline
    bool m_seekPending = false;
    bool m_movedToNullDevice = false;
    bool m_finished = false;
    bool m_videoNoted = false;
};
} // namespace KelvoxPlay

#endif
