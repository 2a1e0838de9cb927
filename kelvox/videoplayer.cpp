#include "videoplayer.h"

#include <QtWidgets/QVBoxLayout>

#include "audiooutput.h"
#include "mediaobject.h"
#include "path.h"
#include "videowidget.h"

namespace Kelvox
{
class VideoPlayerPrivate
{
public:
    // Children of the player, deleted with it.
    MediaObject *player = nullptr;
    AudioOutput *aoutput = nullptr;
    VideoWidget *voutput = nullptr;
};

VideoPlayer::VideoPlayer(Category category, QWidget *parent)
    : QWidget(parent)
    , d(new VideoPlayerPrivate)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    d->aoutput = new AudioOutput(category, this);
    d->voutput = new VideoWidget(this);
    layout->addWidget(d->voutput);
    d->player = new MediaObject(this);
    createPath(d->player, d->aoutput);
    createPath(d->player, d->voutput);
    connect(d->player, SIGNAL(finished()), SIGNAL(finished()));
}

VideoPlayer::VideoPlayer(QWidget *parent)
    : VideoPlayer(VideoCategory, parent)
{
}

VideoPlayer::~VideoPlayer()
{
    delete d;
}

MediaObject *VideoPlayer::mediaObject() const { return d->player; }
AudioOutput *VideoPlayer::audioOutput() const { return d->aoutput; }
VideoWidget *VideoPlayer::videoWidget() const { return d->voutput; }

void VideoPlayer::load(const MediaSource &source)
{
    d->player->setCurrentSource(source);
}

void VideoPlayer::play(const MediaSource &source)
{
    if (source == d->player->currentSource()) {
        if (!isPlaying())
            d->player->play();
        return;
    }
    d->player->setCurrentSource(source);
    // A backend that opens sources asynchronously is still in LoadingState
    // here; its play() records the wish and starts once the source is open,
    // so play(source) plays with such backends too. A source that already
    // failed stays as it is.
    const State state = d->player->state();
    if (state == StoppedState || state == LoadingState)
        d->player->play();
}

void VideoPlayer::play() { d->player->play(); }
void VideoPlayer::pause() { d->player->pause(); }
void VideoPlayer::stop() { d->player->stop(); }
void VideoPlayer::seek(qint64 ms) { d->player->seek(ms); }
qint64 VideoPlayer::totalTime() const { return d->player->totalTime(); }
qint64 VideoPlayer::currentTime() const { return d->player->currentTime(); }
float VideoPlayer::volume() const { return float(d->aoutput->volume()); }
void VideoPlayer::setVolume(float v) { d->aoutput->setVolume(v); }
bool VideoPlayer::isPlaying() const { return d->player->state() == PlayingState; }
bool VideoPlayer::isPaused() const { return d->player->state() == PausedState; }
} // namespace Kelvox
