// minimal: plays one file or URL to its end, then quits.
//   kelvox-minimal FILE|URL
// Exit code 0 when it played to the end, 1 on an error or a usage error.
#include <QtCore/QCoreApplication>
#include <QtCore/QTextStream>
#include <QtCore/QUrl>

#include <Kelvox/AudioOutput>
#include <Kelvox/MediaObject>
#include <Kelvox/Path>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: kelvox-minimal FILE|URL\n";
        return 1;
    }
    // The media object reads and decodes; the audio output plays the sound.
    Kelvox::MediaObject media;
    Kelvox::AudioOutput output(Kelvox::MusicCategory);
    Kelvox::createPath(&media, &output);

    QObject::connect(&media, &Kelvox::MediaObject::finished, &app, [&app] { app.exit(0); });
    QObject::connect(&media, &Kelvox::MediaObject::stateChanged, &app, [&](Kelvox::State state) {
        if (state == Kelvox::ErrorState) {
            QTextStream(stderr) << "cannot play: " << media.errorString() << '\n';
            app.exit(1);
        }
    });
    media.setCurrentSource(QUrl::fromUserInput(app.arguments().at(1), QStringLiteral("."), QUrl::AssumeLocalFile));
    media.play(); // returns at once: the signals arrive through the event loop
    return app.exec();
}
