// kelvox-player [FILE|DIRECTORY|PLAYLIST|URL]... [--quit-at-end]
//
// A small media player window on the framework's widgets: a playlist that
// plays as a gapless queue (optionally crossfaded), the picture or the
// cover art, title and artist, seek and volume sliders, menus for the audio
// device and effects, full screen, and keyboard control:
//   Space play/pause   Left/Right 5 s back/forward   Up/Down volume
//   M mute   F or a double-click full screen (Esc leaves)
//   N/P next/previous entry   Ctrl+O open   Ctrl+Q quit   Delete remove from the playlist
// The arguments replace the playlist; without any, the playlist of the
// last run comes back (and the built-in sample plays when there was none).
// --quit-at-end closes the window when the playlist has played (for scripts).

#include "commandlineplayer.h" // isNullDevice()
#ifdef KELVOX_PLAYER_MPRIS
#include "mprisadaptor.h"
#endif
#include "playerwindow.h"
#include "playlistmodel.h"
#include "sample.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTextStream>
#include <QtGui/QIcon>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

#include <algorithm>

#include <Kelvox/AudioOutput>
#include <Kelvox/BackendCapabilities>
#include <Kelvox/Factory>
#include <Kelvox/MediaObject>

using namespace KelvoxPlay;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("kelvox-player"));
    app.setOrganizationName(QStringLiteral("kelvox"));
    app.setDesktopFileName(QStringLiteral("kelvox-player"));
    app.setWindowIcon(QIcon::fromTheme(QStringLiteral("kelvox-player"),
                                       QApplication::style()->standardIcon(QStyle::SP_MediaPlay)));
    // The framework's debug lines are for its developers: only with
    // KELVOX_DEBUG set (QT_LOGGING_RULES still wins over this).
    if (qEnvironmentVariableIsEmpty("KELVOX_DEBUG"))
        QLoggingCategory::setFilterRules(QStringLiteral("kelvox.*.debug=false"));
#ifdef KELVOX_PLAY_BUILD_DIR
    // From the build tree: its plug-ins, after the installed ones.
    // Inside the build directory itself, not a sibling install tree.
    if (QString(QCoreApplication::applicationDirPath() + QLatin1Char('/'))
            .startsWith(QStringLiteral(KELVOX_PLAY_BUILD_DIR "/")))
        QCoreApplication::addLibraryPath(QStringLiteral(KELVOX_PLAY_BUILD_PLUGIN_DIR));
#endif

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A small media player window."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("sources"),
                                 QStringLiteral("Files, directories, playlists (.m3u, .m3u8, .pls, .xspf) or URLs."),
                                 QStringLiteral("[SOURCE...]"));
    const QCommandLineOption quitAtEnd(QStringLiteral("quit-at-end"),
                                       QStringLiteral("Quit when the playlist has played or failed."));
    parser.addOption(quitAtEnd);
    parser.process(app);

    QTextStream err(stderr);
    if (!Kelvox::Factory::backend()) {
        err << "kelvox-player: no media backend was found (is kelvox_ds9 installed, or QT_PLUGIN_PATH set?)"
            << Qt::endl;
        return 1;
    }

    PlayerWindow window;
    int status = 0;
    Kelvox::MediaObject *media = window.mediaObject();
    QObject::connect(media, &Kelvox::MediaObject::stateChanged, &app, [&](Kelvox::State s) {
        if (s == Kelvox::ErrorState) {
            err << "kelvox-player: " << media->errorString() << Qt::endl;
            status = 1;
        }
    });
    if (parser.isSet(quitAtEnd)) {
        // The window goes on after a failed entry; it is done once the
        // last entry has ended, played or failed.
        auto quitWhenDone = [&] {
            if (window.isFinished() || (media->state() == Kelvox::ErrorState
                                        && window.playingRow() + 1 >= window.playlist()->rowCount()))
                app.quit();
        };
        QObject::connect(media, &Kelvox::MediaObject::finished, &app, quitWhenDone, Qt::QueuedConnection);
        QObject::connect(media, &Kelvox::MediaObject::stateChanged, &app, quitWhenDone, Qt::QueuedConnection);
    }
    // Say where the sound goes when no sound server answers.
    const QList<Kelvox::AudioOutputDevice> devices = Kelvox::BackendCapabilities::availableAudioOutputDevices();
    if (std::all_of(devices.begin(), devices.end(), isNullDevice) || isNullDevice(window.audioOutput()->outputDevice()))
        QTextStream(stdout) << "kelvox-player: playing on the Null audio device (nothing will be heard)" << Qt::endl;
#ifdef KELVOX_PLAYER_MPRIS
    // Desktop controls and playerctl find the player on the session bus;
    // without one it is simply not there.
    // Only a bus that exists: no daemon is started on the player's behalf.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        || QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")))
        (new MprisService(&window))->registerOnSessionBus();
#endif
    window.show();

    const QStringList args = parser.positionalArguments();
    if (!args.isEmpty()) {
        window.openAndPlay(args);
    } else if (window.playlist()->rowCount() == 0) {
        QString why;
        const QString sample = samplePath(&why);
        if (sample.isEmpty())
            err << "kelvox-player: " << why << Qt::endl;
        else
            window.openAndPlay({sample}, true);
    } else if (parser.isSet(quitAtEnd)) {
        window.togglePlayPause(); // a script wants the restored playlist to play
    }
    const int rc = app.exec();
    // The media object signals while it stops in the window's destruction.
    QObject::disconnect(media, nullptr, &app, nullptr);
    removeSample();
    return rc ? rc : status;
}
