// Uses the installed headers in both spellings and the contract headers a
// backend author needs, then runs without any backend installed.

#include <QtCore/QCoreApplication>
#include <QtCore/QTextStream>

#include <Kelvox/BackendCapabilities>
#include <Kelvox/BackendInterface>
#include <Kelvox/Effect>
#include <Kelvox/MediaObject>
#include <Kelvox/MediaSource>
#include <Kelvox/SeekSlider>
#include <Kelvox/StreamInterface>
#include <Kelvox/ObjectDescriptionModel>
#include <kelvox/factory.h>
#include <kelvox/kelvoxnamespace.h>
#include <kelvox/path.h>
#include <kelvox/volumefaderinterface.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Look only where nothing is installed, so the run is the same everywhere.
    QCoreApplication::setLibraryPaths({QCoreApplication::applicationDirPath()});

    QTextStream out(stdout);
    const Kelvox::MediaSource source(QUrl(QStringLiteral("http://127.0.0.1/sample.ogg")));
    out << "kelvox consumer: category " << Kelvox::categoryToString(Kelvox::MusicCategory)
        << ", source type " << int(source.type()) << '\n';
    const QList<Kelvox::AudioOutputDevice> devices = Kelvox::BackendCapabilities::availableAudioOutputDevices();
    Kelvox::AudioOutputDeviceModel model(devices);
    out << "backend: " << (Kelvox::Factory::backend(false) ? "loaded" : "none") << ", devices "
        << model.rowCount() << ", path valid " << Kelvox::Path().isValid() << '\n';
    Kelvox::MediaObject media;
    media.setCurrentSource(source); // stored: there is no backend to give it to
    out << "media object: state " << int(media.state()) << ", queue " << media.queue().size() << '\n';
    return 0;
}
