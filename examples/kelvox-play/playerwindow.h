#ifndef KELVOX_PLAY_PLAYERWINDOW_H
#define KELVOX_PLAY_PLAYERWINDOW_H

/*
 * The small GUI player: the ready-made VideoPlayer with a seek slider, a
 * volume slider, a play/pause button, an open-file button and a status line
 * (state, position, errors). Only the framework's public classes.
 *
 * Thread: the GUI thread.
 */

#include <QtWidgets/QWidget>

#include <Kelvox/MediaSource>
#include <Kelvox/KelvoxNamespace>

QT_BEGIN_NAMESPACE
class QLabel;
class QPushButton;
QT_END_NAMESPACE

namespace Kelvox
{
class SeekSlider;
class VideoPlayer;
class VolumeSlider;
}

namespace KelvoxPlay
{
class PlayerWindow : public QWidget
{
    Q_OBJECT
public:
    explicit PlayerWindow(QWidget *parent = nullptr);
    ~PlayerWindow() override;

    /// Makes `source` current and starts it.
    void play(const Kelvox::MediaSource &source);
    Kelvox::VideoPlayer *player() const { return m_player; }

public Q_SLOTS:
    void openFile();
    void togglePlayPause();

private:
    void onStateChanged(Kelvox::State newState);
    void updateStatus();

    Kelvox::VideoPlayer *m_player;   // child
    Kelvox::SeekSlider *m_seek;      // child
    Kelvox::VolumeSlider *m_volume;  // child
    QPushButton *m_playPause;        // child
    QPushButton *m_open;             // child
    QLabel *m_status;                // child
};
} // namespace KelvoxPlay

#endif
