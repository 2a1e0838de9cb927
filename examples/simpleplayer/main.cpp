// A small player: a media object feeding an audio output through a volume
// fader and a video widget, with a seek slider and a volume slider.
//
//   kelvox-simpleplayer [FILE|URL] [--exit] [--grab PNG] [--library-path DIR]
//
// It runs against whatever backend is installed; with none it shows its
// controls disabled and says that no backend was found.

#include <QtCore/QCommandLineParser>
#include <QtCore/QFileInfo>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <Kelvox/AudioOutput>
#include <Kelvox/Factory>
#include <Kelvox/MediaObject>
#include <Kelvox/Path>
#include <Kelvox/SeekSlider>
#include <Kelvox/VideoWidget>
#include <Kelvox/VolumeFaderEffect>
#include <Kelvox/VolumeSlider>

using namespace Kelvox;

// An existing path wins over a URL: a file named like a host is opened as a file. Anything else
// goes through QUrl::fromUserInput(), which adds a missing scheme.
static MediaSource sourceFor(const QString &arg)
{
    if (QFileInfo::exists(arg))
        return MediaSource(arg);
    return MediaSource(QUrl::fromUserInput(arg));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("kelvox-simpleplayer"));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("source"), QStringLiteral("File or URL to play."));
    const QCommandLineOption exitOption(QStringLiteral("exit"), QStringLiteral("Quit once the window is shown."));
    const QCommandLineOption pathOption(QStringLiteral("library-path"),
                                        QStringLiteral("Look for plug-ins below this directory only."),
                                        QStringLiteral("dir"));
    const QCommandLineOption grabOption(QStringLiteral("grab"),
                                        QStringLiteral("Save a picture of the window once it is shown."),
                                        QStringLiteral("png"));
    parser.addOption(exitOption);
    parser.addOption(grabOption);
    parser.addOption(pathOption);
    // Ends the program itself on --help or an unknown option.
    parser.process(app);
    // Replaces the search list, so it must come before the first node or Factory call can load a
    // backend. Qt's platform plug-in is already loaded by QApplication and is not affected.
    if (parser.isSet(pathOption))
        QCoreApplication::setLibraryPaths({QFileInfo(parser.value(pathOption)).absoluteFilePath()});

    // Declared after app, so it goes first, taking its children with it while the application
    // still exists.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Kelvox simple player"));
    auto *layout = new QVBoxLayout(&window);

    // The graph: media object -> fader -> audio output, media object -> video widget.
    auto *media = new MediaObject(&window);
    auto *audio = new AudioOutput(VideoCategory, &window);
    auto *video = new VideoWidget(&window);
    auto *fader = new VolumeFaderEffect(&window);
    // The path is made straight to the output first; insertEffect() then puts the fader in
    // between.
    Path audioPath = createPath(media, audio);
    audioPath.insertEffect(fader);
    createPath(media, video);

    video->setMinimumSize(320, 180);
    layout->addWidget(video, 1);
    auto *seek = new SeekSlider(media, &window);
    layout->addWidget(seek);

    auto *controls = new QHBoxLayout;
    auto *open = new QPushButton(QStringLiteral("Open…"), &window);
    auto *play = new QPushButton(QStringLiteral("Play"), &window);
    auto *pause = new QPushButton(QStringLiteral("Pause"), &window);
    auto *volume = new VolumeSlider(audio, &window);
    controls->addWidget(open);
    controls->addWidget(play);
    controls->addWidget(pause);
    controls->addWidget(volume, 1);
    layout->addLayout(controls);
    auto *status = new QLabel(&window);
    layout->addWidget(status);

    // Only sets the source; playing waits for the Play button. The lambdas capture main's locals
    // by reference, which holds because exec() below keeps them alive.
    QObject::connect(open, &QPushButton::clicked, &window, [&] {
        const QString file = QFileDialog::getOpenFileName(&window, QStringLiteral("Open media"));
        if (!file.isEmpty())
            media->setCurrentSource(MediaSource(file));
    });
    // The fader is silenced before play() so that no sound comes at full volume before the fade-in
    // begins.
    QObject::connect(play, &QPushButton::clicked, media, [&] {
        fader->setVolume(0.0f);
        media->play();
        fader->fadeIn(800);
    });
    QObject::connect(pause, &QPushButton::clicked, media, &MediaObject::pause);
    QObject::connect(media, &MediaObject::stateChanged, status, [&](State state, State) {
        // Indexed by the State value, so the order must follow the enum and values must stay
        // within 0 to 5; a new state needs a name here.
        static const char *const names[] = {"loading", "stopped", "playing", "buffering", "paused", "error"};
        QString text = QString::fromLatin1(names[int(state)]);
        if (state == ErrorState)
            text += QStringLiteral(": ") + media->errorString();
        status->setText(text);
    });

    QTextStream out(stdout);
    // Asked after the graph is built; the nodes can be made without a backend.
    const bool haveBackend = Factory::backend() != nullptr;
    if (!haveBackend) {
        // Nothing can play: say so, and leave the controls disabled.
        status->setText(QStringLiteral("No media backend was found."));
        // The casts give the list one element type. The status label is left out so that its
        // message stays readable.
        for (QWidget *w : {static_cast<QWidget *>(open), static_cast<QWidget *>(play),
                           static_cast<QWidget *>(pause), static_cast<QWidget *>(seek),
                           static_cast<QWidget *>(volume), static_cast<QWidget *>(video)})
            w->setEnabled(false);
        out << "kelvox-simpleplayer: no media backend was found" << Qt::endl;
    } else {
        out << "kelvox-simpleplayer: backend " << Factory::backendName() << Qt::endl;
        const QStringList args = parser.positionalArguments();
        if (!args.isEmpty()) {
            // Only the first argument is used. This start bypasses the Play button, so there is no
            // fade-in.
            media->setCurrentSource(sourceFor(args.first()));
            media->play();
        }
    }

    window.resize(640, 480);
    window.show();
    if (parser.isSet(grabOption)) {
        const QString file = parser.value(grabOption);
        // Runs once the event loop has started, after show(). file is copied because it is gone by
        // then.
        QTimer::singleShot(0, &window, [&window, file] { window.grab().save(file); });
    }
    // quit() before exec() would have no effect, so it is put off until the loop runs; the grab
    // timer above is started first.
    if (parser.isSet(exitOption))
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
