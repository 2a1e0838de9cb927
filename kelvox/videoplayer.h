#ifndef KELVOX_VIDEOPLAYER_H
#define KELVOX_VIDEOPLAYER_H

#include <QtWidgets/QWidget>

#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxnamespace.h>
#include <kelvox/mediasource.h>

namespace Kelvox
{
class AudioOutput;
class MediaObject;
class VideoPlayerPrivate;
class VideoWidget;

/**
 * @brief A one-widget player with sound and picture.
 *
 * A MediaObject, an AudioOutput and a VideoWidget joined by two paths, for
 * applications that want to play a file or URL without building the graph.
 * The video widget fills the player. The nodes are the player's children
 * and are deleted with it; mediaObject(), audioOutput() and videoWidget()
 * give them out for further settings and signals (errors, for instance,
 * come as the media object's stateChanged()).
 *
 * Thread: the GUI thread; an event loop must run, as for the nodes.
 */
class KELVOX_EXPORT VideoPlayer : public QWidget
{
    Q_OBJECT
public:
    /// A player whose sound goes to the device preferred for `category`.
    explicit VideoPlayer(Category category, QWidget *parent = nullptr);
    /// A player of VideoCategory.
    explicit VideoPlayer(QWidget *parent = nullptr);
    /// Deletes the three nodes, which stops playback.
    ~VideoPlayer() override;

    /// The length of the current source in ms; -1 when unknown.
    qint64 totalTime() const;
    /// The playing position in ms.
    qint64 currentTime() const;
    /// The audio output's volume, 0 to 1.
    float volume() const;
    /// Whether the media object is in PlayingState.
    bool isPlaying() const;
    /// Whether the media object is in PausedState.
    bool isPaused() const;

public Q_SLOTS:
    /// Makes the source current without starting it.
    void load(const Kelvox::MediaSource &source);
    /**
     * The same source (a copy of the current one) resumes unless playing;
     * another source restarts from its beginning once it has loaded.
     */
    void play(const Kelvox::MediaSource &source);
    /// Starts or resumes the current source (MediaObject::play()).
    void play();
    /// Pauses (MediaObject::pause()).
    void pause();
    /// Stops (MediaObject::stop()).
    void stop();
    /// Moves to `ms` from the start (MediaObject::seek()).
    void seek(qint64 ms);
    /// Sets the audio output's volume, 0 to 1.
    void setVolume(float volume);

    /// The player's media object, owned by the player.
    MediaObject *mediaObject() const;
    /// The player's audio output, owned by the player.
    AudioOutput *audioOutput() const;
    /// The player's video widget, owned by the player.
    VideoWidget *videoWidget() const;

Q_SIGNALS:
    /// The media object played its last source to the end (MediaObject::finished()).
    void finished();

private:
    VideoPlayerPrivate *const d;
};
} // namespace Kelvox

#endif
