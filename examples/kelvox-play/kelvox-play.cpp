// kelvox-play [options] [FILE|URL|DIRECTORY|PLAYLIST...]
//
// Plays files and URLs one after the other as a gapless queue through the
// framework's public classes, printing the state changes, the current
// source, the position (once a second; on one line on a terminal), the
// buffering and errors. Without an argument it plays a short sample made by
// the build.
//
// A directory stands for its media files in natural order, then those of
// its sub-directories, all the way down (hidden ones and playlists in it
// left out); an .m3u, .m3u8, .pls or .xspf playlist for its entries,
// relative ones taken from the playlist's directory (see playlist.h).
//
//   --crossfade MS       overlap consecutive sources by MS milliseconds
//   --list-devices       print the audio output devices (index and name)
//   --device NAME|INDEX  play to that device
//   --volume V           output volume, 0 to 1
//   --seek S             start the first source S seconds in
//   --dvd PATH           play the DVD-Video in PATH (a folder, an image or a drive) first
//   --title N            start the first source at its N-th title (a DVD's, a CD's)
//   --start-at N         start with the N-th entry of the queue (1-based)
//   --shuffle            play the queue in a random order
//   --loop               play the whole queue again and again (Ctrl-C ends)
//   --no-video           never open a video window
//   --quiet              print errors only
//   --verbose            error codes and the backend's diagnostics too
//
// Each entry that cannot be played gets one line on standard error,
// "cannot play NAME: REASON", and the queue goes on. Everything echoed from
// a file, a URL or the backend is stripped of control characters and escape
// sequences. Debug and info lines of the framework appear only with
// --verbose or KELVOX_DEBUG set.
//
// Exit code: 0 when everything played, 1 when something could not be
// played, 2 for a usage error (an unknown option, a bad value), 130 after
// Ctrl-C (or SIGTERM). Without a sound server the sound goes to the "Null
// audio device", and the player says so.

#include "commandlineplayer.h"
#include "playlist.h"
#include "sample.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QSocketNotifier>
#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtWidgets/QApplication>

#include <Kelvox/AudioOutput>
#include <Kelvox/Factory>
#include <Kelvox/MediaSource>

#include <csignal>
#include <cstdio>
#include <memory>

#include <unistd.h>

using namespace KelvoxPlay;

namespace
{
// Plug-ins of the build tree when the program runs from there, after the
// installed ones (so that an installed player never picks up a build).
void addBuildTreePlugins()
{
#ifdef KELVOX_PLAY_BUILD_DIR
    const QString buildDir = QStringLiteral(KELVOX_PLAY_BUILD_DIR);
    // Inside the build directory itself, not a sibling such as an install
    // tree next to it ("build/ci" and "build/ci-install").
    if (QString(QCoreApplication::applicationDirPath() + QLatin1Char('/')).startsWith(buildDir + QLatin1Char('/')))
        QCoreApplication::addLibraryPath(QStringLiteral(KELVOX_PLAY_BUILD_PLUGIN_DIR));
#endif
}

// Widgets need a platform; without a display use the offscreen one, so that
// sound plays on a console or over ssh. The video window then stays shut.
void chooseOffscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Whether a video window could ever be shown: a screen is there and
// --no-video is not given. Without one the player needs no QApplication:
// a QCoreApplication loads no platform plug-in, fonts or widget styles,
// which is most of an audio-only run's start-up and memory. Any argument
// the player does not know itself (a Qt option such as -platform, or a
// misspelt one) keeps the QApplication, so that it is taken or refused
// exactly as before.
bool windowPossible(int argc, char **argv)
{
    static const char *const valueOptions[] = {"--crossfade", "--device", "--volume", "--seek",
                                               "--start-at",  "--dvd",    "--title"};
    static const char *const flagOptions[] = {"--list-devices", "--shuffle", "--loop", "--no-video",
                                              "--quiet",        "--verbose", "--help", "-h"};
    auto isOneOf = [](const char *arg, const auto &names) {
        for (const char *name : names)
            if (qstrcmp(arg, name) == 0)
                return true;
        return false;
    };
    auto isValueOption = [&](const char *arg) {
        // "--seek=5" carries its value; "--seek 5" takes the next argument.
        for (const char *name : valueOptions) {
            const size_t n = qstrlen(name);
            if (qstrncmp(arg, name, n) == 0 && arg[n] == '=')
                return 1;
            if (qstrcmp(arg, name) == 0)
                return 2;
        }
        return 0;
    };
    bool noVideo = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (qstrcmp(arg, "--") == 0)
            break;
        if (arg[0] != '-' || arg[1] == '\0')
            continue;
        if (const int kind = isValueOption(arg)) {
            i += kind - 1;
            continue;
        }
        if (!isOneOf(arg, flagOptions))
            return true;
        noVideo = noVideo || qstrcmp(arg, "--no-video") == 0;
    }
    if (noVideo)
        return false;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty())
        return !platform.startsWith("offscreen") && !platform.startsWith("minimal");
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

int s_interruptPipe[2] = {-1, -1};

void onInterrupt(int)
{
    const char c = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(s_interruptPipe[1], &c, 1);
}

// Ctrl-C and termination end the event loop, so that the player stops and
// releases the sound device the ordinary way (exit code 130).
void quitOnInterrupt(QCoreApplication *app)
{
    if (::pipe(s_interruptPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(s_interruptPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [app] { app->exit(130); });
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool s_showDiagnostics = false;

// The plug-in writes its "ERROR:"/"WARNING:" lines (with codes) to Qt's
// debug stream and the runtime its notes as info lines of its categories;
// the player says the same in plain words, so both stay hidden unless asked
// for. Whatever is shown has its control characters stripped: messages
// quote file names and tags.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if ((type == QtDebugMsg || type == QtInfoMsg) && !s_showDiagnostics)
        return;
    const QString line = printable(qFormatLogMessage(type, context, message)) + QLatin1Char('\n');
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
} // namespace

int main(int argc, char **argv)
{
    std::unique_ptr<QCoreApplication> application;
    if (windowPossible(argc, argv)) {
        chooseOffscreenWithoutDisplay();
        application = std::make_unique<QApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication &app = *application;
    app.setApplicationName(QStringLiteral("kelvox-play"));
    const bool debug = !qEnvironmentVariableIsEmpty("KELVOX_DEBUG");
    s_showDiagnostics = debug || app.arguments().contains(QStringLiteral("--verbose"));
    qInstallMessageHandler(messageHandler);
    addBuildTreePlugins();
    // The framework's debug lines are for its developers: only with
    // KELVOX_DEBUG set (QT_LOGGING_RULES still wins over this); their notes
    // (error codes) with --verbose.
    if (!debug)
        QLoggingCategory::setFilterRules(s_showDiagnostics ? QStringLiteral("kelvox.*.debug=false\nkelvox.*.info=true")
                                                           : QStringLiteral("kelvox.*.debug=false"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays files, URLs, directories and playlists (.m3u, .m3u8, .pls, .xspf) as a gapless queue;\n"
        "without an argument, a short sample. Exit code: 0 all played, 1 something failed,\n"
        "2 usage error, 130 interrupted."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and quit."));
    parser.addPositionalArgument(QStringLiteral("source"),
                                 QStringLiteral("Files, URLs, directories or playlists to play."),
                                 QStringLiteral("[FILE|URL|DIRECTORY|PLAYLIST...]"));
    const QCommandLineOption crossfade(QStringLiteral("crossfade"),
                                       QStringLiteral("Overlap consecutive sources by this many milliseconds."),
                                       QStringLiteral("ms"));
    const QCommandLineOption listDevicesOption(QStringLiteral("list-devices"),
                                               QStringLiteral("List the audio output devices and quit."));
    const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("Play to this audio device."),
                                    QStringLiteral("name|index"));
    const QCommandLineOption volume(QStringLiteral("volume"), QStringLiteral("Output volume, 0 to 1."),
                                    QStringLiteral("v"));
    const QCommandLineOption seek(QStringLiteral("seek"), QStringLiteral("Start the first source this far in."),
                                  QStringLiteral("seconds"));
    const QCommandLineOption startAt(QStringLiteral("start-at"),
                                     QStringLiteral("Start with the N-th entry of the queue (1-based)."),
                                     QStringLiteral("n"));
    const QCommandLineOption shuffle(QStringLiteral("shuffle"), QStringLiteral("Play the queue in a random order."));
    const QCommandLineOption loop(QStringLiteral("loop"),
                                  QStringLiteral("Play the whole queue again after its end, until Ctrl-C."));
    const QCommandLineOption noVideo(QStringLiteral("no-video"), QStringLiteral("Never open a video window."));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Print errors only."));
    const QCommandLineOption dvd(QStringLiteral("dvd"),
                                 QStringLiteral("Play the DVD-Video in this folder, image or drive first."),
                                 QStringLiteral("PATH"));
    const QCommandLineOption title(QStringLiteral("title"), QStringLiteral("Start the first source at this title."),
                                   QStringLiteral("N"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Print error codes and the backend's diagnostics too."));
    parser.addOptions({help, crossfade, listDevicesOption, device, volume, seek, startAt, shuffle, loop, noVideo,
                       quiet, verbose, dvd, title});

    QTextStream err(stderr);
    QTextStream out(stdout);
    auto usage = [&](const QString &message) {
        err << "kelvox-play: " << printable(message) << Qt::endl;
        err << "usage: kelvox-play [OPTIONS] [FILE|URL|DIRECTORY|PLAYLIST...] (see kelvox-play --help)" << Qt::endl;
        return 2;
    };
    // Not process(): it exits with 1 on a bad option, and a usage error is 2.
    if (!parser.parse(app.arguments()))
        return usage(parser.errorText());
    if (parser.isSet(help)) {
        out << parser.helpText();
        return 0;
    }

    Options options;
    options.quiet = parser.isSet(quiet);
    options.verbose = parser.isSet(verbose) || debug;
    options.video = !parser.isSet(noVideo);
    options.device = parser.value(device);
    options.loop = parser.isSet(loop);
    options.shuffle = parser.isSet(shuffle);
    if (parser.isSet(crossfade)) {
        bool ok = false;
        options.crossfadeMs = parser.value(crossfade).toInt(&ok);
        if (!ok || options.crossfadeMs < 0)
            return usage(QStringLiteral("--crossfade needs a number of milliseconds"));
    }
    if (parser.isSet(volume)) {
        bool ok = false;
        options.volume = parser.value(volume).toDouble(&ok);
        if (!ok || options.volume < 0)
            return usage(QStringLiteral("--volume needs a number from 0 to 1"));
    }
    if (parser.isSet(seek)) {
        bool ok = false;
        const double s = parser.value(seek).toDouble(&ok);
        if (!ok || s < 0)
            return usage(QStringLiteral("--seek needs a number of seconds"));
        options.seekMs = qint64(s * 1000.0);
    }
    if (parser.isSet(startAt)) {
        bool ok = false;
        options.startAt = parser.value(startAt).toInt(&ok);
        if (!ok || options.startAt < 1)
            return usage(QStringLiteral("--start-at needs an entry number from 1 on"));
    }

    if (parser.isSet(title)) {
        bool ok = false;
        options.title = parser.value(title).toInt(&ok);
        if (!ok || options.title < 1)
            return usage(QStringLiteral("--title needs a title number from 1 on"));
    }

    if (parser.isSet(listDevicesOption)) {
        if (!Kelvox::Factory::backend()) {
            err << "kelvox-play: no media backend was found" << Qt::endl;
            return 1;
        }
        // The device an output of the player's category would use.
        Kelvox::AudioOutput probe(Kelvox::MusicCategory);
        listDevices(out, probe.outputDevice());
        return 0;
    }

    QStringList args = parser.positionalArguments();
    Playlist::Entry disc;
    if (parser.isSet(dvd)) {
        const QFileInfo where(parser.value(dvd));
        disc.isDvd = true;
        disc.name = parser.value(dvd);
        // A drive or a path that is not there is the navigator's to judge
        // (it says why it cannot play it).
        disc.location = where.exists() ? where.absoluteFilePath() : parser.value(dvd);
    }
    if (args.isEmpty() && !disc.isDvd) {
        QString why;
        const QString sample = samplePath(&why);
        if (sample.isEmpty()) {
            err << "kelvox-play: no file given and " << printable(why) << Qt::endl;
            return 1;
        }
        if (!options.quiet)
            out << "kelvox-play: no file given; playing the sample " << printable(QDir::toNativeSeparators(sample))
                << Qt::endl;
        args << sample;
    }
    Playlist playlist;
    for (const QString &arg : std::as_const(args))
        playlist.add(arg);
    options.entries = playlist.entries();
    if (disc.isDvd)
        options.entries.prepend(disc);
    if (options.startAt > options.entries.size())
        return usage(QStringLiteral("--start-at %1: the queue has %2 %3")
                         .arg(options.startAt)
                         .arg(options.entries.size())
                         .arg(options.entries.size() == 1 ? QStringLiteral("entry") : QStringLiteral("entries")));

    CommandLinePlayer player(options);
    int status = 0;
    // Queued: done() may come while start() is still running, before exec().
    QObject::connect(
        &player, &CommandLinePlayer::done, &app,
        [&](int code) {
            status = code;
            app.quit();
        },
        Qt::QueuedConnection);
    if (!player.start()) {
        removeSample();
        return 1;
    }
    quitOnInterrupt(&app);
    const int rc = app.exec();
    removeSample();
    if (rc != 0)
        return rc;
    return status;
}
