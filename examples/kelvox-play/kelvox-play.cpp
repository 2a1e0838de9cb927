// kelvox-play [options] [FILE|URL...]
//
// Plays files and URLs one after the other as a gapless queue through the
// framework's public classes, printing the state changes, the current
// source, the position (once a second; on one line on a terminal) and
// errors. Without an argument it plays a short sample made by the build.
//
//   --crossfade MS       overlap consecutive sources by MS milliseconds
//   --list-devices       print the audio output devices (index and name)
//   --device NAME|INDEX  play to that device
//   --volume V           output volume, 0 to 1
//   --seek S             start the first source S seconds in
//   --no-video           never open a video window
//   --quiet              print errors only
//
// Exit code: 0 when everything played, 1 when something could not be
// played, 2 for a usage error. Without a sound server the sound goes to the
// "Null audio device", and the player says so.

#include "commandlineplayer.h"
#include "sample.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QSocketNotifier>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUrl>
#include <QtWidgets/QApplication>

#include <Kelvox/AudioOutput>
#include <Kelvox/Factory>
#include <Kelvox/MediaSource>

#include <csignal>
#include <cstdio>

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
    if (QCoreApplication::applicationDirPath().startsWith(buildDir))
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

bool isUrl(const QString &arg)
{
    const int scheme = arg.indexOf(QLatin1String("://"));
    return scheme > 0;
}
} // namespace

int main(int argc, char **argv)
{
    chooseOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("kelvox-play"));
    addBuildTreePlugins();
    // The framework's debug lines are for its developers: only with
    // KELVOX_DEBUG set (QT_LOGGING_RULES still wins over this).
    if (qEnvironmentVariableIsEmpty("KELVOX_DEBUG"))
        QLoggingCategory::setFilterRules(QStringLiteral("kelvox.*.debug=false"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays files and URLs as a gapless queue; without an argument, a short sample."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("source"), QStringLiteral("Files or URLs to play."),
                                 QStringLiteral("[FILE|URL...]"));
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
    const QCommandLineOption noVideo(QStringLiteral("no-video"), QStringLiteral("Never open a video window."));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Print errors only."));
    parser.addOptions({crossfade, listDevicesOption, device, volume, seek, noVideo, quiet});
    parser.process(app);

    QTextStream err(stderr);
    QTextStream out(stdout);
    auto usage = [&](const QString &message) {
        err << "kelvox-play: " << message << Qt::endl;
        return 2;
    };

    Options options;
    options.quiet = parser.isSet(quiet);
    options.video = !parser.isSet(noVideo);
    options.device = parser.value(device);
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

    int missing = 0;
    QStringList args = parser.positionalArguments();
    if (args.isEmpty()) {
        QString why;
        const QString sample = samplePath(&why);
        if (sample.isEmpty()) {
            err << "kelvox-play: no file given and " << why << Qt::endl;
            return 1;
        }
        if (!options.quiet)
            out << "kelvox-play: no file given; playing the sample " << QDir::toNativeSeparators(sample) << Qt::endl;
        args << sample;
    }
    for (const QString &arg : std::as_const(args)) {
        if (isUrl(arg)) {
            const QUrl url(arg);
            if (!url.isValid()) {
                err << "error: " << arg << ": not a valid URL" << Qt::endl;
                ++missing;
                continue;
            }
            options.sources << Kelvox::MediaSource(url);
            continue;
        }
        const QFileInfo info(arg);
        if (!info.exists()) {
            err << "error: " << arg << ": no such file" << Qt::endl;
            ++missing;
            continue;
        }
        if (info.isDir()) {
            err << "error: " << arg << ": is a directory" << Qt::endl;
            ++missing;
            continue;
        }
        options.sources << Kelvox::MediaSource(info.absoluteFilePath());
    }
    if (options.sources.isEmpty())
        return 1;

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
    return missing ? 1 : status;
}
