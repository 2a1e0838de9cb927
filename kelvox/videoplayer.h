#ifndef KELVOX_VIDEOPLAYER_H
#define KELVOX_VIDEOPLAYER_H

/*
 * A one-widget player: a media object, an audio output and a video widget
 * joined by two paths, for applications that want to play a file or URL
 * with sound and picture without building the graph. The nodes are the
 * player's children and go with it; the accessors give them out for
 * further settings.
 */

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

class KELVOX_EXPORT VideoPlayer : public QWidget
{
    Q_OBJECT
public:
    explicit VideoPlayer(Category category, QWidget *parent = nullptr);
    explicit VideoPlayer(QWidget *parent = nullptr);
    ~VideoPlayer() override;

    qint64 totalTime() const;
    qint64 currentTime() const;
    float volume() const;
    bool isPlaying() const;
    bool isPaused() const;

public Q_SLOTS:
    /// Makes the source current without starting it.
    void load(const Kelvox::MediaSource &source);
    /**
     * The same source (a copy of the current one) resumes unless playing;
     * another source restarts from its beginning once it has loaded.
     */
    void play(const Kelvox::MediaSource &source);
    void play();
    void pause();
    void stop();
    void seek(qint64 ms);
    void setVolume(float volume);

    MediaObject *mediaObject() const;
    AudioOutput *audioOutput() const;
    VideoWidget *videoWidget() const;

Q_SIGNALS:
    void finished();

private:
    VideoPlayerPrivate *const d;
};
} // namespace Kelvox

#endif
