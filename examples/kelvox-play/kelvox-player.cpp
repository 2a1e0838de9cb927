// kelvox-player [FILE|URL] [--quit-at-end]
//
// A small window around the framework's ready-made widgets: the video
// player, a seek slider, a volume slider, play/pause and an open-file
// button. Without an argument it plays the sample the build made.
// --quit-at-end closes the window when the source has played (for scripts).

#include "commandlineplayer.h" // isNullDevice()
#include "playerwindow.h"
#include "sample.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTextStream>
#include <QtCore/QUrl>
#include <QtWidgets/QApplication>

#include <algorithm>

#include <Kelvox/AudioOutput>
#include <Kelvox/BackendCapabilities>
#include <Kelvox/Factory>
#include <Kelvox/MediaObject>
#include <Kelvox/VideoPlayer>

using namespace KelvoxPlay;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("kelvox-player"));
    // The framework's debug lines are for its developers: only with
    // KELVOX_DEBUG set (QT_LOGGING_RULES still wins over this).
    if (qEnvironmentVariableIsEmpty("KELVOX_DEBUG"))
        QLoggingCategory::setFilterRules(QStringLiteral("kelvox.*.debug=false"));
#ifdef KELVOX_PLAY_BUILD_DIR
    // From the build tree: its plug-ins, after the installed ones.
    if (QCoreApplication::applicationDirPath().startsWith(QStringLiteral(KELVOX_PLAY_BUILD_DIR)))
        QCoreApplication::addLibraryPath(QStringLiteral(KELVOX_PLAY_BUILD_PLUGIN_DIR));
#endif

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A small media player window."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("source"), QStringLiteral("File or URL to play."),
                                 QStringLiteral("[FILE|URL]"));
    const QCommandLineOption quitAtEnd(QStringLiteral("quit-at-end"),
                                       QStringLiteral("Quit when the source has played or failed."));
    parser.addOption(quitAtEnd);
    parser.process(app);

    QTextStream err(stderr);
    if (!Kelvox::Factory::backend()) {
        err << "kelvox-player: no media backend was found (is kelvox_ds9 installed, or QT_PLUGIN_PATH set?)"
            << Qt::endl;
        return 1;
    }

    QString arg = parser.positionalArguments().value(0);
    if (arg.isEmpty()) {
        QString why;
        arg = samplePath(&why);
        if (arg.isEmpty())
            err << "kelvox-player: " << why << Qt::endl;
    }

    PlayerWindow window;
    int status = 0;
    Kelvox::MediaObject *media = window.player()->mediaObject();
    if (parser.isSet(quitAtEnd)) {
        QObject::connect(media, &Kelvox::MediaObject::finished, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        QObject::connect(
            media, &Kelvox::MediaObject::stateChanged, &app,
            [&](Kelvox::State s) {
                if (s == Kelvox::ErrorState) {
                    status = 1;
                    app.quit();
                }
            },
            Qt::QueuedConnection);
    }
    QObject::connect(media, &Kelvox::MediaObject::stateChanged, &app, [&](Kelvox::State s) {
        if (s == Kelvox::ErrorState)
            err << "kelvox-player: " << media->errorString() << Qt::endl;
    });
    // Say where the sound goes when no sound server answers.
    const QList<Kelvox::AudioOutputDevice> devices = Kelvox::BackendCapabilities::availableAudioOutputDevices();
    if (std::all_of(devices.begin(), devices.end(), isNullDevice)
        || isNullDevice(window.player()->audioOutput()->outputDevice()))
        QTextStream(stdout) << "kelvox-player: playing on the Null audio device (nothing will be heard)" << Qt::endl;
    window.show();
    if (!arg.isEmpty()) {
        const int scheme = arg.indexOf(QLatin1String("://"));
        window.play(scheme > 0 ? Kelvox::MediaSource(QUrl(arg))
                               : Kelvox::MediaSource(QFileInfo(arg).absoluteFilePath()));
    }
    const int rc = app.exec();
    // The media object signals while it stops in the window's destruction.
    QObject::disconnect(media, nullptr, &app, nullptr);
    removeSample();
    return rc ? rc : status;
}
