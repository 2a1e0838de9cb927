/*
 * Plays a list of entries one after another through one Kelvox media object and reports sources,
 * states, positions and failures on the terminal. Each round of the list is appended to m_slots,
 * and m_pos, which only moves forward, marks the slot last reached. start() builds the media
 * objects, connects the handlers and starts the first playable slot; from then on the media
 * object's signals drive the run. The end or failure of a source leads to playNext(), and when
 * that finds nothing more, finish() emits done() with the exit code. Text from media, devices and
 * the backend passes through printable() before it is written.
 */
#include "commandlineplayer.h"

#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <Kelvox/BackendCapabilities>
#include <Kelvox/Factory>
#include <Kelvox/MediaController>
#include <Kelvox/Path>
#include <Kelvox/VideoWidget>

#include <algorithm>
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

// Hours appear only from 3600 s on: 65000 ms gives "01:05" and 3725000 ms gives "1:02:05". A
// negative time, as for an unknown length, gives dashes.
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
    // The name is empty when no QGuiApplication exists, so a player on a plain core application
    // counts as having no display.
    const QString platform = QGuiApplication::platformName();
    return !platform.isEmpty() && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// An empty list gives false too, so having no device at all leads announceDevice() to the same
// note as having only the null device.
bool hasOtherThanNullDevice(const QList<AudioOutputDevice> &devices)
{
    for (const AudioOutputDevice &d : devices)
        if (!isNullDevice(d))
            return true;
    return false;
}
} // namespace

// Drops terminal control sequences in a single pass, so that a tag or file name cannot move the
// cursor, change colours or break the line. Each turn of the main loop advances by at least one
// character, whatever the input. For example ESC "[31m" followed by "a", a tab and "b" comes out
// as "a b".
QString printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    // Reading past the end gives 0, which belongs to none of the ranges tested below, so looking
    // one character ahead needs no check of its own.
    auto at = [&](qsizetype i) { return i < n ? text.at(i).unicode() : char16_t(0); };
    // Skips a control string (OSC, DCS, ...) up to its terminator: BEL, ST
    // (ESC \) or C1 ST. An unterminated one swallows the rest, as a
    // terminal would.
    auto skipString = [&](qsizetype i) {
        while (i < n) {
            const char16_t c = at(i);
            if (c == 0x07 || c == 0x9C)
                return i + 1;
            // This terminator is two characters long, so both are skipped; leaving the backslash
            // would print it.
            if (c == 0x1B && at(i + 1) == u'\\')
                return i + 2;
            ++i;
        }
        return n;
    };
    // Skips a CSI's parameters and intermediates and its final byte.
    auto skipCsi = [&](qsizetype i) {
        while (i < n && at(i) >= 0x20 && at(i) <= 0x3F)
            ++i;
        while (i < n && at(i) >= 0x20 && at(i) <= 0x2F)
            ++i;
        // The final byte is skipped only if it is one. Anything else is left to the main loop, so
        // an ESC that cuts a sequence short starts a new one and a newline still becomes a space.
        return i < n && at(i) >= 0x40 && at(i) <= 0x7E ? i + 1 : i;
    };
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = at(i);
        if (c == 0x1B) {
            // For an ESC at the very end next is 0, and only the ESC itself is dropped.
            const char16_t next = at(i + 1);
            if (next == u'[')
                i = skipCsi(i + 2);
            else if (next == u']' || next == u'P' || next == u'X' || next == u'^' || next == u'_')
                i = skipString(i + 2);
            else if (next >= 0x20 && next <= 0x2F) {
                // Sequences with intermediates, such as ESC ( B: the ESC and "(" are passed here,
                // further intermediates by the loop, and "B" as the final byte, so no stray letter
                // is printed.
                i += 2;
                while (i < n && at(i) >= 0x20 && at(i) <= 0x2F)
                    ++i;
                if (i < n && at(i) >= 0x30 && at(i) <= 0x7E)
                    ++i;
            } else if (next >= 0x30 && next <= 0x7E)
                i += 2;
            else
                i += 1;
            continue;
        }
        // The single-character C1 form of ESC [, hence one character to step over instead of two.
        if (c == 0x9B) {
            i = skipCsi(i + 1);
            continue;
        }
        // The C1 forms of the string openers handled above after an ESC; their contents are
        // dropped as well.
        if (c == 0x90 || c == 0x9D || c == 0x98 || c == 0x9E || c == 0x9F) {
            i = skipString(i + 1);
            continue;
        }
        // Each of these becomes a space rather than nothing, so words stay apart while the text
        // stays on one line; "\r\n" gives two spaces.
        if (c == u'\t' || c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C) {
            out += QLatin1Char(' ');
        } else if (c >= 0x20 && !(c >= 0x7F && c <= 0x9F)) {
            // Surrogates lie outside the excluded ranges and are copied one unit after the other,
            // so characters beyond the basic plane stay whole.
            out += text.at(i);
        }
        ++i;
    }
    return out;
}

// Turns a backend's error text into one for the user. Verbose mode keeps the text with its codes,
// apart from surrounding space; otherwise "Cannot open (0x80001234)" becomes "Cannot open".
QString plainReason(const QString &errorString, bool verbose)
{
    QString reason = errorString.trimmed();
    if (reason.isEmpty())
        return QStringLiteral("unknown error");
    if (verbose)
        return reason;
    // Texts that are nothing but a code.
    static const QRegularExpression codeOnly(
        QStringLiteral("^(unknown error|error)?\\s*(0x[0-9a-f]+|#\\d+)\\.?$|^IDispatch error #\\d+$"),
        QRegularExpression::CaseInsensitiveOption);
    // This has to come before the removal below: a text such as "0x80001234" would lose everything
    // there and leave an empty reason.
    if (codeOnly.match(reason).hasMatch())
        return QStringLiteral("an error without a description (--verbose shows its code)");
    // Takes the space before the code, brackets around it and a colon after it along, so no
    // remains are left in the sentence. At least four hex digits are needed, so a short value such
    // as 0x1F stays.
    static const QRegularExpression code(QStringLiteral("\\s*\\(?\\b0x[0-9a-f]{4,}\\b\\)?:?"),
                                         QRegularExpression::CaseInsensitiveOption);
    reason.remove(code);
    return reason.trimmed();
}

// A short name for messages: a local file is given without its directory, and a disc with its
// device if one is set.
QString describe(const MediaSource &source)
{
    switch (source.type()) {
    case MediaSource::LocalFile:
        return QFileInfo(source.fileName()).fileName();
    case MediaSource::Url:
        // toDisplayString() leaves out a password contained in the URL, so it does not reach the
        // terminal or a log.
        return source.url().toDisplayString();
    case MediaSource::Disc: {
        const QString kind = source.discType() == Kelvox::Dvd ? QStringLiteral("DVD")
                           : source.discType() == Kelvox::Cd  ? QStringLiteral("CD")
                                                               : QStringLiteral("disc");
        return source.deviceName().isEmpty() ? kind : kind + QLatin1Char(' ') + source.deviceName();
    }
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

// Tries an index, then an exact name, then a part of a name that fits just one device. A number
// that is no device's index goes on to the names, so "5" can still find "Output 5". On failure the
// result is an invalid device and the reason is in errorString, which may be null.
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
    // Exact names go before partial ones: with devices "USB" and "USB 2", asking for "USB" gets
    // the first instead of an ambiguity error.
    for (const AudioOutputDevice &d : devices)
        if (d.name() == nameOrIndex)
            return d;
    QList<AudioOutputDevice> partial;
    for (const AudioOutputDevice &d : devices)
        if (d.name().contains(nameOrIndex, Qt::CaseInsensitive))
            partial << d;
    // Several partial matches are an error that lists them; none is picked by its place in the
    // list.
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
        // The current device is marked with "*". The name is filled in last, so a "%1" inside it
        // is not taken for a place marker.
        out << QStringLiteral("%1 %2  %3")
                   .arg(d == current ? QLatin1Char('*') : QLatin1Char(' '))
                   .arg(d.index(), 4)
                   .arg(printable(d.name()));
        if (!d.description().isEmpty() && d.description() != d.name())
            out << " (" << printable(d.description()) << ")";
        out << Qt::endl;
    }
    if (!hasOtherThanNullDevice(devices))
        out << "note: no sound server answers; only the Null audio device is there" << Qt::endl;
}

// Whether stdout is a terminal is settled once here; it decides if progress rewrites one line or
// adds new ones.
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
    // Otherwise what the terminal shows next would continue on the open progress line.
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

// False means the setup failed, and done() is not emitted then. When no entry can be played the
// result is still true, but done(1) is emitted before this returns, so done() has to be connected
// before the call.
bool CommandLinePlayer::start()
{
    if (!Factory::backend()) {
        m_err << "kelvox-play: no media backend was found (is kelvox_ds9 installed, or QT_PLUGIN_PATH set?)"
              << Qt::endl;
        return false;
    }
    if (m_options.entries.isEmpty()) {
        m_err << "kelvox-play: nothing to play" << Qt::endl;
        return false;
    }

    m_media = new MediaObject(this);
    // The audio output is a child of the media object and is deleted along with it.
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
            m_err << "kelvox-play: " << printable(why) << Qt::endl;
            return false;
        }
        if (!m_audio->setOutputDevice(device)) {
            m_err << "kelvox-play: the audio device \"" << printable(device.name()) << "\" cannot be opened"
                  << Qt::endl;
            return false;
        }
    }
    // A negative volume means none was asked for and leaves the output's own setting alone.
    if (m_options.volume >= 0)
        m_audio->setVolume(m_options.volume);

    // The window is built now but stays hidden until onHasVideoChanged() learns that a source has
    // video, so sound files open none.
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
        // Deleting the window deletes the video widget in it, so both pointers are cleared. A null
        // m_window is also what makes onHasVideoChanged() print the reason.
        if (!m_noVideoReason.isEmpty()) {
            delete m_window;
            m_window = nullptr;
            m_video = nullptr;
        }
    }

    // Connected before playNext() sets the first source, so that no signal of its start is missed.
    connect(m_media, &MediaObject::stateChanged, this, &CommandLinePlayer::onStateChanged);
    connect(m_media, &MediaObject::tick, this, &CommandLinePlayer::onTick);
    connect(m_media, &MediaObject::currentSourceChanged, this, &CommandLinePlayer::onCurrentSourceChanged);
    connect(m_media, &MediaObject::metaDataChanged, this, &CommandLinePlayer::onMetaDataChanged);
    connect(m_media, &MediaObject::hasVideoChanged, this, &CommandLinePlayer::onHasVideoChanged);
    connect(m_media, &MediaObject::finished, this, &CommandLinePlayer::onFinished);
    connect(m_media, &MediaObject::aboutToFinish, this, &CommandLinePlayer::onAboutToFinish);
    connect(m_media, &MediaObject::bufferStatus, this, &CommandLinePlayer::onBufferStatus);

    announceDevice();
    if (!m_options.quiet)
        m_media->setTickInterval(1000);
    // A crossfade is a negative transition time: the next source starts
    // that long before the current one ends.
    m_media->setTransitionTime(-m_options.crossfadeMs);
    // Held back until the first PlayingState, where the source is asked for its titles and whether
    // it can seek. A seek to 0 counts as a request; a title of 0 does not.
    m_seekPending = m_options.seekMs >= 0;
    m_titlePending = m_options.title > 0;

    appendRound();
    if (!playNext()) // every entry failed before playing
        finish(1);
    return true;
}

// Adds one pass over the entries to the end of m_slots; earlier slots stay, so m_pos and other
// slot indices remain valid. The first round also takes entries without a valid source, so that
// they get reported. Entries left out by --start-at come back in later rounds. False means that
// nothing was added.
bool CommandLinePlayer::appendRound()
{
    const int total = int(m_options.entries.size());
    QList<int> order;
    const bool first = m_rounds == 0;
    // The first round starts at --start-at: in the given order the entries
    // before it are left out (and keep their numbers); shuffled, it is the
    // one that comes first.
    const int skip = first && !m_options.shuffle ? m_options.startAt - 1 : 0;
    // Later rounds leave out what failed: it would fail again, and a queue
    // of nothing but failures would go round for ever.
    for (int i = skip; i < total; ++i)
        if (first || (m_options.entries.at(i).isValid() && !m_failedEntries.contains(i)))
            order << i;
    if (order.isEmpty())
        return false;
    if (m_options.shuffle) {
        std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
        // The entry is taken out before it is put in front, so it does not play twice. With a
        // start of 1 the shuffled order stands as it is, and any entry may come first.
        if (first && m_options.startAt > 1) {
            order.removeOne(m_options.startAt - 1);
            order.prepend(m_options.startAt - 1);
        }
    }
    ++m_rounds;
    for (int k = 0; k < order.size(); ++k) {
        Slot slot;
        slot.entry = order.at(k);
        // Starting at 3 of 5 entries in the given order, skip is 2 and order holds three: the
        // slots are numbered 3, 4 and 5 of 5. A later round has skip 0 and counts only the entries
        // it contains.
        slot.number = skip + k + 1;
        slot.count = skip + int(order.size());
        // A source of its own for each round: the media object tells
        // sources apart by identity, and so does slotOf().
        slot.source = m_options.entries.at(slot.entry).source();
        m_slots << slot;
    }
    return true;
}

// Passes over slots without a valid source; they are reported when m_pos moves across them.
// Returns -1 when no playable slot follows.
int CommandLinePlayer::nextPlayable(int after) const
{
    for (int i = after + 1; i < m_slots.size(); ++i)
        if (m_slots.at(i).source.type() != MediaSource::Invalid)
            return i;
    return -1;
}

int CommandLinePlayer::slotOf(const MediaSource &source) const
{
    // Starts at the current slot, so slots already passed, those of earlier rounds included, are
    // not found; max() covers a negative m_pos.
    for (int i = std::max(m_pos, 0); i < m_slots.size(); ++i)
        if (m_slots.at(i).source == source)
            return i;
    return -1;
}

QList<MediaSource> CommandLinePlayer::playableAfter(int slot) const
{
    QList<MediaSource> sources;
    for (int i = slot + 1; i < m_slots.size(); ++i)
        if (m_slots.at(i).source.type() != MediaSource::Invalid)
            sources << m_slots.at(i).source;
    return sources;
}

// Moves m_pos up to the slot before end and reports the invalid ones on the way: with m_pos 1 and
// end 4, slots 2 and 3 are passed and m_pos becomes 3. With end at the size of m_slots, the next
// search starts at the first slot of a new round.
void CommandLinePlayer::reportFailedBefore(int end)
{
    for (int i = m_pos + 1; i < end; ++i) {
        m_pos = i;
        if (m_slots.at(i).source.type() == MediaSource::Invalid)
            reportFailure(i, m_options.entries.at(m_slots.at(i).entry).error);
    }
}

void CommandLinePlayer::reach(int slot)
{
    // Slots at or before m_pos are ignored, so no slot is announced twice and m_pos never goes
    // back.
    if (slot <= m_pos)
        return;
    reportFailedBefore(slot);
    m_pos = slot;
    m_triedEntries.insert(m_slots.at(slot).entry);
    printSource(m_slots.at(slot));
}

// The entry goes into both sets, which count it once however often it is played. A failed entry is
// left out of later rounds and makes the final exit code 1. The message goes to stderr in quiet
// mode too.
void CommandLinePlayer::reportFailure(int slot, const QString &reason)
{
    endPositionLine();
    const int entry = m_slots.at(slot).entry;
    m_triedEntries.insert(entry);
    m_failedEntries.insert(entry);
    const MediaSource &source = m_slots.at(slot).source;
    // An invalid source has nothing to describe, so the name kept with the entry is used.
    const QString name = source.type() == MediaSource::Invalid ? m_options.entries.at(entry).name : describe(source);
    m_err << "cannot play " << printable(name) << ": " << printable(reason) << Qt::endl;
}

// Starts the next playable slot and hands everything playable after it to the media object as its
// queue. True means only that playback was requested; a source that then fails is handled in
// onStateChanged(). False means the list is used up and no further round could be added.
bool CommandLinePlayer::playNext()
{
    int next = nextPlayable(m_pos);
    if (next < 0) {
        // The failures at the end of this round come before the next one.
        reportFailedBefore(int(m_slots.size()));
        if (m_options.loop && appendRound())
            next = nextPlayable(m_pos);
    }
    if (next < 0)
        return false;
    // Comes before the media calls, so the source line is printed ahead of the states they bring
    // about.
    reach(next);
    // A copy, not a reference: handlers run by the calls below may append a round, which can move
    // the elements of m_slots.
    const MediaSource source = m_slots.at(next).source;
    m_media->setCurrentSource(source);
    m_media->setQueue(playableAfter(next));
    m_media->play();
    return true;
}

// Quiet mode drops the "output:" line but keeps the notes, since silent playback would otherwise
// look like a fault.
void CommandLinePlayer::announceDevice()
{
    const AudioOutputDevice device = m_audio->outputDevice();
    const QList<AudioOutputDevice> devices = BackendCapabilities::availableAudioOutputDevices();
    if (!m_options.quiet)
        m_out << "output: " << (device.isValid() ? printable(device.name()) : QStringLiteral("(none)")) << Qt::endl;
    if (!hasOtherThanNullDevice(devices))
        m_out << "note: no sound server answers; playing on the Null audio device (nothing will be heard)"
              << Qt::endl;
    else if (isNullDevice(device))
        m_out << "note: playing on the Null audio device (nothing will be heard)" << Qt::endl;
}

void CommandLinePlayer::onStateChanged(State newState, State oldState)
{
    Q_UNUSED(oldState);
    // After finish() a late state change must neither print nor start another entry.
    if (m_finished)
        return;
    // Forgets the last figure, so that the next buffering phase shows its first one even if it is
    // the same.
    if (newState != BufferingState)
        m_lastBufferShown = -1;
    if (!m_options.quiet) {
        endPositionLine();
        m_out << "state: " << stateName(newState) << Qt::endl;
    }
    // Playing is entered again after each pause or buffering, so the pending flags are cleared on
    // first use and the requests are not repeated. The title goes first, so that the seek applies
    // to the chosen title.
    if (newState == PlayingState) {
        if (m_titlePending) {
            m_titlePending = false;
            MediaController controller(m_media);
            if (m_options.title <= controller.availableTitles()) {
                controller.setCurrentTitle(m_options.title - 1);
                if (!m_options.quiet)
                    m_out << "title: " << m_options.title << " of " << controller.availableTitles() << Qt::endl;
            } else {
                m_out << "note: " << printable(describe(m_media->currentSource())) << " has "
                      << controller.availableTitles() << " title(s); --title " << m_options.title << " ignored"
                      << Qt::endl;
            }
        }
        if (m_seekPending) {
            m_seekPending = false;
            if (m_media->isSeekable()) {
                m_media->seek(m_options.seekMs);
                if (!m_options.quiet)
                    m_out << "seek: " << clock(m_options.seekMs) << Qt::endl;
            } else {
                m_out << "note: " << printable(describe(m_media->currentSource())) << " cannot seek; --seek ignored"
                      << Qt::endl;
            }
        }
        return;
    }
    if (newState != ErrorState)
        return;

    endPositionLine();
    // The failed source is the one last started or reported by
    // currentSourceChanged, not currentSource(): once the failing source
    // was about to finish, that already names the queued successor.
    // A lost device (the sound server went away) fails its source like
    // any other failure: the next entry tries again, and the run ends in
    // exit code 1 rather than "playing" on to the null device unheard.
    const QString reason = plainReason(m_media->errorString(), m_options.verbose);
    // The range check covers an error that arrives while no slot is current.
    if (m_pos >= 0 && m_pos < m_slots.size())
        reportFailure(m_pos, reason);
    // If the source failed before it played, its seek goes with it and the next entry starts from
    // its beginning.
    m_seekPending = false;
    if (!playNext())
        finish(1);
}

void CommandLinePlayer::onTick(qint64 time)
{
    if (!m_options.quiet)
        printPosition(time);
}

void CommandLinePlayer::onCurrentSourceChanged(const MediaSource &source)
{
    int slot = slotOf(source);
    if (slot <= m_pos)
        slot = nextPlayable(m_pos);
    if (slot >= 0)
        reach(slot);
}

// Nothing playable is left after m_pos when the round is appended, so playableAfter() returns just
// the new round's sources.
void CommandLinePlayer::onAboutToFinish()
{
    // Emitted only when the media object's queue has run dry: the next
    // round goes in now, so that it follows without a gap.
    if (m_options.loop && nextPlayable(m_pos) < 0 && appendRound())
        m_media->enqueue(playableAfter(m_pos));
}

void CommandLinePlayer::onBufferStatus(int percent)
{
    // In a log the last printed figure is what counts: after 38, 39 is dropped and 40 is printed,
    // then nothing until 50. 100 is printed even when 9x came before it.
    if (m_options.quiet || percent == m_lastBufferShown)
        return;
    // The backend repeats the figure many times a second; a log gets a line
    // per tenth, a terminal one line that keeps being rewritten.
    if (!m_tty && m_lastBufferShown >= 0 && percent / 10 == m_lastBufferShown / 10 && percent != 100)
        return;
    m_lastBufferShown = percent;
    printProgressLine(QStringLiteral("buffering %1 %").arg(percent));
}

void CommandLinePlayer::onMetaDataChanged()
{
    if (m_options.quiet)
        return;
    const QString title = printable(m_media->metaData(TitleMetaData).join(QStringLiteral(", ")));
    const QString artist = printable(m_media->metaData(ArtistMetaData).join(QStringLiteral(", ")));
    // Signals whose title and artist are both blank print nothing, rather than an empty line.
    if (title.trimmed().isEmpty() && artist.trimmed().isEmpty())
        return;
    endPositionLine();
    m_out << "  " << (artist.isEmpty() ? QString() : artist + QStringLiteral(" – ")) << title << Qt::endl;
}

// The window stays open once shown, as a change to no video is ignored. Without a window the
// reason is noted once per run, not for each source.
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
    if (m_finished)
        return;
    if (!m_options.quiet) {
        // The last tick came up to a second before the end.
        const qint64 total = m_media->totalTime();
        // When the length is unknown, the current time stands in for it.
        printPosition(total > 0 ? total : m_media->currentTime());
        endPositionLine();
    }
    // Entries that could not be queued are reported in playNext(), before the failed set is looked
    // at, so a bad last entry still gives exit code 1.
    if (!playNext())
        finish(m_failedEntries.isEmpty() ? 0 : 1);
}

// The number appears only when the round has more than one slot, as in "[3/5] source: song.ogg".
void CommandLinePlayer::printSource(const Slot &slot)
{
    if (m_options.quiet)
        return;
    endPositionLine();
    if (slot.count > 1)
        m_out << "[" << slot.number << "/" << slot.count << "] ";
    m_out << "source: " << printable(describe(slot.source)) << Qt::endl;
}

void CommandLinePlayer::printPosition(qint64 time)
{
    printProgressLine(QStringLiteral("position: %1 / %2").arg(clock(time), clock(m_media->totalTime())));
}

void CommandLinePlayer::printProgressLine(const QString &line)
{
    // The return goes back to the start of the line, and the trailing spaces cover the end of a
    // slightly longer line before it. Without a newline the flush is needed for the text to appear
    // at once.
    if (m_tty) {
        // One line that keeps being rewritten.
        m_out << '\r' << line << "   " << Qt::flush;
        m_positionLineOpen = true;
    } else {
        m_out << line << Qt::endl;
    }
}

// Has to be called before any ordinary line is printed, or that line would run on behind the
// progress text. When stdout is no terminal, no line is left open and this does nothing.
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
    // Set before done() is emitted, so that signals raised while its receivers run cannot finish a
    // second time.
    m_finished = true;
    endPositionLine();
    // Counts entries, not plays: with three entries looped many times and one of them bad, it says
    // "1 of 3".
    if (!m_failedEntries.isEmpty() && !m_options.quiet)
        m_out << "done: " << m_failedEntries.size() << " of " << m_triedEntries.size() << " could not be played"
              << Qt::endl;
    emit done(exitCode);
}
} // namespace KelvoxPlay
