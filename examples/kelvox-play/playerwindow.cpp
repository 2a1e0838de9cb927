/*
 * Builds the window around one VideoPlayer and keeps its button and status line in step with the
 * player's media object. User actions go down to the player; what the window shows comes back
 * through the media object's signals, so the play/pause slot never touches its own icon. play() is
 * the way in for both a caller and the file dialog, and the status text is rebuilt from the media
 * object's current values on each update.
 */
#include "playerwindow.h"

#include "commandlineplayer.h" // describe()

#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include <Kelvox/AudioOutput>
#include <Kelvox/MediaObject>
#include <Kelvox/SeekSlider>
#include <Kelvox/VideoPlayer>
#include <Kelvox/VideoWidget>
#include <Kelvox/VolumeSlider>

using namespace Kelvox;

namespace KelvoxPlay
{
namespace
{
QString clock(qint64 ms)
{
    // A negative time has no clock form and shows as dashes.
    if (ms < 0)
        return QStringLiteral("--:--");
    const qint64 s = ms / 1000;
    // Minutes are not split into hours: 75000 ms gives 01:15, and 3725000 ms gives 62:05. Part
    // seconds are cut off.
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

PlayerWindow::PlayerWindow(QWidget *parent)
    : QWidget(parent)
    , m_player(new VideoPlayer(VideoCategory, this))
    , m_seek(new SeekSlider(m_player->mediaObject(), this))
    , m_volume(new VolumeSlider(m_player->audioOutput(), this))
    , m_playPause(new QPushButton(this))
    , m_open(new QPushButton(tr("Open…"), this))
    , m_status(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Kelvox player"));
    auto *layout = new QVBoxLayout(this);
    m_player->setMinimumSize(320, 180);
    layout->addWidget(m_player, 1);
    layout->addWidget(m_seek);
    auto *controls = new QHBoxLayout;
    controls->addWidget(m_open);
    controls->addWidget(m_playPause);
    controls->addWidget(m_volume, 1);
    layout->addLayout(controls);
    layout->addWidget(m_status);

    m_playPause->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    m_playPause->setToolTip(tr("Play"));
    // Nothing is loaded yet; play() enables the button.
    m_playPause->setEnabled(false);
    m_status->setText(tr("Open a file to play it."));

    MediaObject *media = m_player->mediaObject();
    // Ticks for the status line too (the seek slider sets its own interval
    // only once playing; one second is enough for a clock).
    media->setTickInterval(1000);
    connect(m_open, &QPushButton::clicked, this, &PlayerWindow::openFile);
    connect(m_playPause, &QPushButton::clicked, this, &PlayerWindow::togglePlayPause);
    connect(media, &MediaObject::stateChanged, this, [this](State s, State) { onStateChanged(s); });
    connect(media, &MediaObject::tick, this, &PlayerWindow::updateStatus);
    connect(media, &MediaObject::totalTimeChanged, this, &PlayerWindow::updateStatus);
    connect(media, &MediaObject::currentSourceChanged, this, &PlayerWindow::updateStatus);
    resize(640, 480);
}

PlayerWindow::~PlayerWindow()
{
    // The media object stops when it is deleted and may still signal then;
    // by the time Qt deletes the children our own part is gone already.
    disconnect(m_player->mediaObject(), nullptr, this, nullptr);
    // Deleted here, while the window's members still exist; a deleted child leaves its parent's
    // list, so QWidget does not delete it again.
    delete m_player;
}

void PlayerWindow::play(const MediaSource &source)
{
    setWindowTitle(QStringLiteral("%1 — Kelvox player").arg(describe(source)));
    m_playPause->setEnabled(true);
    // VideoPlayer::play(source) only starts a source that has finished
    // loading; asking the media object records the wish at once.
    m_player->load(source);
    m_player->mediaObject()->play();
    updateStatus();
}

void PlayerWindow::openFile()
{
    const QString file = QFileDialog::getOpenFileName(this, tr("Open media"));
    // A cancelled dialog gives an empty name and leaves the current source alone.
    if (!file.isEmpty())
        play(MediaSource(file));
}

void PlayerWindow::togglePlayPause()
{
    if (m_player->isPlaying())
        m_player->pause();
    else
        m_player->play();
}

void PlayerWindow::onStateChanged(State newState)
{
    // Buffering counts as playing, so a short stall keeps the pause icon.
    const bool playing = newState == PlayingState || newState == BufferingState;
    m_playPause->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    m_playPause->setToolTip(playing ? tr("Pause") : tr("Play"));
    // Overrides the enabling in play(): while a source loads, or after an error, the button cannot
    // be pressed.
    m_playPause->setEnabled(newState != ErrorState && newState != LoadingState);
    updateStatus();
}

void PlayerWindow::updateStatus()
{
    MediaObject *media = m_player->mediaObject();
    const MediaSource source = media->currentSource();
    // With no source yet, the text set by the constructor stays.
    if (source.type() == MediaSource::Invalid)
        return;
    QString text;
    switch (media->state()) {
    case LoadingState: text = tr("Loading"); break;
    case StoppedState: text = tr("Stopped"); break;
    case PlayingState: text = tr("Playing"); break;
    case BufferingState: text = tr("Buffering"); break;
    case PausedState: text = tr("Paused"); break;
    case ErrorState: text = tr("Error: %1").arg(media->errorString()); break;
    }
    // An error shows its message in place of the times.
    if (media->state() != ErrorState)
        text += QStringLiteral("  %1 / %2").arg(clock(media->currentTime()), clock(media->totalTime()));
    // Both texts go in with one arg() call, so a percent sign and digit in a file name are not
    // taken for a placeholder.
    m_status->setText(QStringLiteral("%1 — %2").arg(describe(source), text));
}
} // namespace KelvoxPlay
