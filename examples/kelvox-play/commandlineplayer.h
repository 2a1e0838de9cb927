#ifndef KELVOX_PLAY_COMMANDLINEPLAYER_H
#define KELVOX_PLAY_COMMANDLINEPLAYER_H

/*
 * The command-line player: one MediaObject playing a list of entries as a
 * gapless queue into one AudioOutput (and a VideoWidget in a window of its
 * own when a display exists), printing state changes, the current source,
 * the position, buffering and errors.
 *
 * An entry that fails — one that could not even be found (Playlist gives it
 * with its error) or one the backend cannot play — is reported in its turn
 * with one line, "cannot play NAME: REASON", and the queue goes on. The
 * exit code (done()) is 0 when every entry played, 1 when any failed.
 * With `loop` the queue starts again after its last entry, without the
 * entries that failed; it then ends only when none is left.
 *
 * Everything printed that comes from outside (names, tags, URLs, error
 * texts, device names) goes through printable() first, so that a file
 * cannot move the cursor or forge lines on the terminal.
 *
 * Thread: the main thread only (all objects live there).
 */

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QTextStream>

#include <Kelvox/AudioOutput>
#include <Kelvox/MediaObject>
#include <Kelvox/MediaSource>
#include <Kelvox/ObjectDescription>

#include "playlist.h"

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
    QList<Playlist::Entry> entries;
    qint32 crossfadeMs = 0;   // > 0: the sources overlap by that much
    qint64 seekMs = -1;       // >= 0: start the first source there
    qreal volume = -1;        // >= 0: the output's volume (linear, 1 = full)
    QString device;           // name or index; empty: the category's preference
    bool quiet = false;       // only errors and the final line
    bool video = true;        // a window for sources with video, if a display exists
    bool verbose = false;     // error texts with their codes
    bool loop = false;        // the whole queue again after its end
    bool shuffle = false;     // a new random order for each round
    int startAt = 1;          // the first round starts with this entry (1-based)
    int title = 0;            // > 0: start the first source (a DVD, a CD) at this title (1-based)
};

/**
 * `text` without what would steer a terminal: C0 and C1 control characters,
 * DEL, and whole escape sequences (CSI, OSC and other strings, two-character
 * escapes). Tabs and line breaks become spaces, so that words stay apart and
 * the text stays on one line.
 */
QString printable(const QString &text);
/**
 * The backend's error text for a user: without a code ("Unknown error
 * 0x80004005" says nothing to one) unless `verbose`.
 */
QString plainReason(const QString &errorString, bool verbose);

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
    void onAboutToFinish();
    void onBufferStatus(int percent);
    void announceDevice();

    // One place in the play order: an entry in one round.
    struct Slot {
        int entry = -1;             // index into m_options.entries
        int number = 0;             // as shown: [number/count]
        int count = 0;
        Kelvox::MediaSource source; // Invalid for an entry that failed before playing
    };
    // Appends a round of the entries that have not failed; returns false
    // when none is left.
    bool appendRound();
    int nextPlayable(int after) const;                 // slot index, or -1
    int slotOf(const Kelvox::MediaSource &source) const; // at or after m_pos, or -1
    QList<Kelvox::MediaSource> playableAfter(int slot) const;
    // Makes `slot` the current one, reporting the failed slots before it.
    void reach(int slot);
    // Moves past the slots before `end`, reporting those that failed.
    void reportFailedBefore(int end);
    void reportFailure(int slot, const QString &reason);
    // Plays the slot after the current one; returns false when nothing is left.
    bool playNext();
    void printSource(const Slot &slot);
    void printPosition(qint64 time);
    void printProgressLine(const QString &line);
    void endPositionLine();
    void finish(int exitCode);

    Options m_options;
    Kelvox::MediaObject *m_media = nullptr;   // owned (child)
    Kelvox::AudioOutput *m_audio = nullptr;   // owned (child of m_media)
    QWidget *m_window = nullptr;              // owned; null without a display or video backend
    Kelvox::VideoWidget *m_video = nullptr;   // child of m_window
    QString m_noVideoReason;                  // why there is no video window on a display
    QTextStream m_out;
    QTextStream m_err;
    QList<Slot> m_slots;                      // the play order, round after round
    int m_pos = -1;                           // the current slot
    int m_rounds = 0;
    QSet<int> m_failedEntries;
    QSet<int> m_triedEntries;
    int m_lastBufferShown = -1;               // percent
    bool m_tty = false;                       // standard output is a terminal
    bool m_positionLineOpen = false;          // a position line waits for its newline
    bool m_seekPending = false;
    bool m_titlePending = false;              // --title still to be applied to the first source
    bool m_finished = false;
    bool m_videoNoted = false;
};
} // namespace KelvoxPlay

#endif
