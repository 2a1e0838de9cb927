/*
 * Builds the player's main window and keeps the playlist, the media object's queue and the display
 * in step. An entry starts through playRow(), which sets the playing id and has resyncQueue() hand
 * over the rows after it; when the media object moves on by itself, onCurrentSourceChanged() looks
 * the new id up in m_queued. Entries are followed by id because rows shift as the list is edited.
 * State, metadata and tick signals lead to the update functions, which rebuild text and picture
 * from the present state. Settings are loaded late in construction and saved early in destruction,
 * while the objects concerned exist.
 */
#include "playerwindow.h"

#include "commandlineplayer.h" // describe(), isNullDevice()
#include "playlistmodel.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QActionGroup>
#include <QtGui/QCloseEvent>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QImageReader>
#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <Kelvox/AudioOutput>
#include <Kelvox/BackendCapabilities>
#include <Kelvox/Effect>
#include <Kelvox/EffectWidget>
#include <Kelvox/MediaObject>
#include <Kelvox/ObjectDescriptionModel>
#include <Kelvox/SeekSlider>
#include <Kelvox/VideoWidget>
#include <Kelvox/VolumeSlider>

#include <algorithm>

using namespace Kelvox;

namespace KelvoxPlay
{
namespace
{
constexpr qint64 kSeekStepMs = 5000;
// A share of the 0 to 1 volume range, so one key press moves the volume by five percent points.
constexpr qreal kVolumeStep = 0.05;
// Milliseconds of overlap offered in the Crossfade menu; 0 is the gapless entry. setCrossfade()
// ticks the item whose value matches.
const qint32 kCrossfades[] = {0, 1000, 2000, 5000, 10000};

// Minutes and seconds, both padded to two digits: 65000 ms gives 01:05. Hours are not split off,
// so 3725000 ms gives 62:05. A negative time means unknown and gives dashes.
QString clock(qint64 ms)
{
    if (ms < 0)
        return QStringLiteral("--:--");
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QSettings settings()
{
    // QSettings cannot be copied, so the object has to be built in the return statement itself.
    // The callers all reach the same store through these two names.
    return QSettings(QStringLiteral("kelvox"), QStringLiteral("kelvox-player"));
}

// A click on a slider's groove jumps there instead of paging: what a user
// expects of a position bar. The seek slider keeps its own behaviour; only
// the style of its inner slider answers differently.
class JumpingSliderStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        // This hint names the mouse buttons that set a slider straight to the clicked position.
        // Every other hint keeps the answer of the base style.
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The pictures a folder of music usually has beside its files.
QString coverBeside(const QString &fileName)
{
    const QDir dir = QFileInfo(fileName).absoluteDir();
    const QStringList files = dir.entryList(QDir::Files);
    // The wanted names are the outer loop, so their order is the order of preference: with
    // folder.jpg and cover.png in one directory, cover.png wins. Case does not matter, but the
    // whole base name must match, so cover-back.jpg is passed over.
    for (const char *wanted : {"cover", "folder", "front", "albumart"}) {
        for (const QString &f : files) {
            const QFileInfo info(f);
            const QString suffix = info.suffix().toLower();
            if (info.completeBaseName().compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0
                && (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")
                    || suffix == QLatin1String("png")))
                return dir.absoluteFilePath(f);
        }
    }
    return QString();
}

// The picture a file carries, which the backend hands over as a data: URL
// ("data:image/jpeg;base64,..."); empty when there is none.
QByteArray embeddedCover(const QString &url, QString *suffix)
{
    // The comma separates the header from the data. All three conditions must hold: an image type,
    // a comma, and base64 as the last word of the header.
    const int comma = url.indexOf(QLatin1Char(','));
    if (!url.startsWith(QLatin1String("data:image/")) || comma < 0
        || !url.left(comma).endsWith(QLatin1String(";base64")))
        return QByteArray();
    *suffix = url.mid(11, url.indexOf(QLatin1Char(';')) - 11);
    if (*suffix == QLatin1String("jpeg"))
        *suffix = QStringLiteral("jpg");
    return QByteArray::fromBase64(QStringView(url).mid(comma + 1).toLatin1());
}
} // namespace

// The picture area for sources without video: the cover art, or the title
// on a calm background when there is none. Never black and empty.
class CoverView : public QWidget
{
public:
    explicit CoverView(QWidget *parent)
        : QWidget(parent)
    {
        // Qt fills the background from the palette's Window colour before paintEvent() runs, which
        // is why painting draws just the picture or the text.
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(0x2b, 0x30, 0x3b));
        p.setColor(QPalette::WindowText, QColor(0xe8, 0xea, 0xee));
        setPalette(p);
    }
    // A null image is allowed and makes paintEvent() draw the icon and the text instead.
    void setCover(const QImage &image, const QString &text)
    {
        m_image = image;
        m_text = text;
        update();
    }
    bool hasCover() const { return !m_image.isNull(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRect area = rect().adjusted(8, 8, -8, -8);
        if (!m_image.isNull()) {
            // Fits the picture into the area without distortion, enlarging small ones too. In a
            // 320 x 180 widget the area is 304 x 164, so a square cover is drawn 164 x 164 in the
            // middle.
            const QSize size = m_image.size().scaled(area.size(), Qt::KeepAspectRatio);
            const QRect target(area.center() - QPoint(size.width() / 2, size.height() / 2), size);
            painter.drawImage(target, m_image);
            return;
        }
        // The icon is a third of the shorter side and sits above the centre line; the text begins
        // 8 pixels below it, so the two do not meet. An area of 304 x 164 gives an icon of 54
        // pixels.
        const int side = std::min(area.width(), area.height()) / 3;
        const QIcon note = style()->standardIcon(QStyle::SP_MediaVolume);
        note.paint(&painter, QRect(area.center().x() - side / 2, area.center().y() - side, side, side));
        QFont f = font();
        f.setPointSizeF(f.pointSizeF() * 1.4);
        painter.setFont(f);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(area.left(), area.center().y() + 8, area.width(), area.height() / 2),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_text);
    }

private:
    QImage m_image;
    QString m_text;
};

PlayerWindow::PlayerWindow(QWidget *parent, bool restoreSettings)
    : QMainWindow(parent)
    , m_restoreSettings(restoreSettings)
{
    setWindowTitle(tr("Kelvox player"));
    setAcceptDrops(true);

    m_media = new MediaObject(this);
    // The output is a child of the media object, so deleting the media object in the destructor
    // takes the output with it.
    m_audio = new AudioOutput(VideoCategory, m_media);
    m_audio->setName(QStringLiteral("kelvox-player"));
    // The path is kept because insertEffect() and removeEffects() work on it later; the video path
    // below needs no such handle.
    m_audioPath = createPath(m_media, m_audio);
    m_playlist = new PlaylistModel(this);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_screen = new QStackedWidget(central);
    m_video = new VideoWidget(m_screen);
    createPath(m_media, m_video);
    m_cover = new CoverView(m_screen);
    m_screen->addWidget(m_video);
    m_screen->addWidget(m_cover);
    // The cover is the starting page; updatePicture() changes to the video page once the media
    // object reports video.
    m_screen->setCurrentWidget(m_cover);
    m_screen->setMinimumSize(320, 180);

    // Made without a parent: the splitter takes ownership when the view is added to it.
    m_playlistView = new QListView;
    m_playlistView->setModel(m_playlist);
    m_playlistView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With editing off, a double-click or Enter on a row just activates it, and the activated
    // signal is what starts playRow().
    m_playlistView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_playlistView->setAcceptDrops(false); // the window takes drops (of files and URLs)
    m_playlistView->setFocusPolicy(Qt::ClickFocus);
    m_playlistPanel = m_playlistView;

    auto *splitter = new QSplitter(Qt::Horizontal, central);
    splitter->addWidget(m_screen);
    splitter->addWidget(m_playlistView);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    m_playlistView->setMinimumWidth(160);
    splitter->setSizes({560, 240});
    layout->addWidget(splitter, 1);

    m_controls = new QWidget(central);
    auto *controlsLayout = new QVBoxLayout(m_controls);
    controlsLayout->setContentsMargins(6, 4, 6, 4);
    m_nowPlaying = new QLabel(m_controls);
    m_nowPlaying->setObjectName(QStringLiteral("nowPlaying"));
    m_nowPlaying->setTextFormat(Qt::RichText);
    controlsLayout->addWidget(m_nowPlaying);
    m_seek = new SeekSlider(m_media, m_controls);
    m_seek->setIconVisible(false);
    controlsLayout->addWidget(m_seek);
    auto *buttons = new QHBoxLayout;
    auto button = [this](QStyle::StandardPixmap icon, const QString &tip) {
        auto *b = new QToolButton(m_controls);
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(tip);
        b->setAutoRaise(true);
        // A focused button would take the Space key for itself, and the play/pause shortcut would
        // no longer get it.
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    QToolButton *prev = button(QStyle::SP_MediaSkipBackward, tr("Previous (P)"));
    m_playPause = button(QStyle::SP_MediaPlay, tr("Play (Space)"));
    QToolButton *nextButton = button(QStyle::SP_MediaSkipForward, tr("Next (N)"));
    QToolButton *open = button(QStyle::SP_DialogOpenButton, tr("Open… (Ctrl+O)"));
    buttons->addWidget(open);
    buttons->addWidget(prev);
    buttons->addWidget(m_playPause);
    buttons->addWidget(nextButton);
    buttons->addStretch(1);
    m_volume = new VolumeSlider(m_audio, m_controls);
    m_volume->setMaximumWidth(200);
    buttons->addWidget(m_volume);
    controlsLayout->addLayout(buttons);
    layout->addWidget(m_controls);
    setCentralWidget(central);

    // The sliders get no keyboard focus of their own: the arrows belong to
    // the window's shortcuts.
    auto *sliderStyle = new JumpingSliderStyle;
    // QWidget::setStyle() does not take ownership, so the window becomes the owner of the style
    // that the inner sliders share.
    sliderStyle->setParent(this);
    for (QWidget *w : {static_cast<QWidget *>(m_seek), static_cast<QWidget *>(m_volume)}) {
        // The seek and volume widgets are composite; the style and focus settings have to reach
        // the real sliders and buttons inside them.
        for (QSlider *s : w->findChildren<QSlider *>()) {
            s->setStyle(sliderStyle);
            s->setFocusPolicy(Qt::NoFocus);
        }
        for (QAbstractButton *b : w->findChildren<QAbstractButton *>())
            b->setFocusPolicy(Qt::NoFocus);
    }

    m_status = new QLabel(this);
    // A permanent widget stays visible while showNotice() displays its temporary messages beside
    // it.
    statusBar()->addPermanentWidget(m_status);
    m_status->setText(tr("Open a file to play it."));

    connect(open, &QToolButton::clicked, this, &PlayerWindow::openFiles);
    connect(prev, &QToolButton::clicked, this, &PlayerWindow::previous);
    connect(m_playPause, &QToolButton::clicked, this, &PlayerWindow::togglePlayPause);
    connect(nextButton, &QToolButton::clicked, this, &PlayerWindow::next);
    connect(m_playlistView, &QListView::activated, this, [this](const QModelIndex &i) { playRow(i.row()); });
    // Each change of the rows leads to resyncQueue(), so the queue follows edits made while an
    // entry plays.
    connect(m_playlist, &QAbstractItemModel::rowsInserted, this, &PlayerWindow::onPlaylistRowsChanged);
    connect(m_playlist, &QAbstractItemModel::rowsRemoved, this, &PlayerWindow::onPlaylistRowsChanged);

    // Ticks for the clock too (the seek slider asks for them only once playing).
    m_media->setTickInterval(500);
    connect(m_media, &MediaObject::stateChanged, this, &PlayerWindow::onStateChanged);
    connect(m_media, &MediaObject::tick, this, &PlayerWindow::updateStatus);
    connect(m_media, &MediaObject::totalTimeChanged, this, &PlayerWindow::updateStatus);
    connect(m_media, &MediaObject::currentSourceChanged, this, &PlayerWindow::onCurrentSourceChanged);
    connect(m_media, &MediaObject::finished, this, &PlayerWindow::onFinished);
    connect(m_media, &MediaObject::metaDataChanged, this, &PlayerWindow::onMetaDataChanged);
    connect(m_media, &MediaObject::hasVideoChanged, this, &PlayerWindow::updatePicture);
    // Kept for updateStatus(), which shows it while buffering. The value -1 stands for no
    // percentage known.
    connect(m_media, &MediaObject::bufferStatus, this, [this](int percent) {
        m_bufferPercent = percent;
        updateStatus();
    });
    connect(m_audio, &AudioOutput::outputDeviceChanged, this, &PlayerWindow::onDeviceChanged);

    // Double-clicks reach the backend's own picture widget inside the
    // video widget: watch the whole picture area through the application.
    qApp->installEventFilter(this);

    // The menus come before the settings: loadSettings() calls setCrossfade() and
    // buildDeviceMenu(), which need the action groups and the device menu made here. buildMenus()
    // in turn reads the current device from m_audio.
    buildMenus();
    resize(800, 520);
    if (m_restoreSettings)
        loadSettings();
    updateNowPlaying();
    updatePicture();
}

PlayerWindow::~PlayerWindow()
{
    // The filter uses m_screen, so it has to stop seeing events before the children are torn down.
    qApp->removeEventFilter(this);
    // Volume, mute and the playlist are read from live objects, so saving has to come before the
    // media object is deleted.
    if (m_restoreSettings)
        saveSettings();
    // Editors go while their effects still exist. An editor the user has closed leaves a null
    // pointer, and deleting that does nothing.
    for (const QPointer<QWidget> &w : std::as_const(m_effectEditors))
        delete w.data();
    // The media object stops when it is deleted and may still signal then;
    // by the time Qt deletes the children our own part is gone already.
    disconnect(m_media, nullptr, this, nullptr);
    disconnect(m_audio, nullptr, this, nullptr);
    disconnect(m_playlist, nullptr, this, nullptr);
    // Deleted by hand, after the disconnects, so that its last signals cannot reach this
    // half-destroyed window. m_audio is its child and goes with it, hence both pointers are
    // cleared.
    delete m_media;
    m_media = nullptr;
    m_audio = nullptr;
}

// ---------------------------------------------------------------------------
// Menus and shortcuts

void PlayerWindow::buildMenus()
{
    // Adds a menu entry whose slot may be a member function or a lambda. All the keys in the list
    // trigger the same action, and an empty list makes an entry without a shortcut.
    auto add = [this](QMenu *menu, const QString &text, const QList<QKeySequence> &keys, auto slot) {
        QAction *a = menu->addAction(text);
        a->setShortcuts(keys);
        // Also while full screen, when the menu bar is hidden.
        addAction(a);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };

    QMenu *file = menuBar()->addMenu(tr("&File"));
    add(file, tr("&Open…"), {QKeySequence(Qt::CTRL | Qt::Key_O)}, &PlayerWindow::openFiles);
    add(file, tr("Open &Disc…"), {}, &PlayerWindow::openDisc);
    // Playback and queue are emptied and the playing id is zeroed before the rows go. Row removals
    // reported after that find no playing id in onPlaylistRowsChanged() and do not build the queue
    // again.
    add(file, tr("&Clear Playlist"), {}, [this] {
        m_media->stop();
        m_media->clearQueue();
        m_queued.clear();
        m_playingId = 0;
        m_transientPlaylist = false;
        m_playlist->clear();
        updateNowPlaying();
        updateStatus();
    });
    add(file, tr("&Remove from Playlist"), {QKeySequence(Qt::Key_Delete)}, [this] {
        QModelIndexList rows = m_playlistView->selectionModel()->selectedRows();
        // Removed from the bottom up, because each removal shifts the rows below it. With rows 1
        // and 3 selected, taking 1 first would move the old row 3 to 2, and the entry after it
        // would be lost instead.
        std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() > b.row(); });
        for (const QModelIndex &i : rows)
            m_playlist->removeRow(i.row());
    });
    file->addSeparator();
    add(file, tr("&Quit"), {QKeySequence(Qt::CTRL | Qt::Key_Q)}, &QWidget::close);

    QMenu *playback = menuBar()->addMenu(tr("&Playback"));
    add(playback, tr("Play/&Pause"), {QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_MediaTogglePlayPause)},
        &PlayerWindow::togglePlayPause);
    add(playback, tr("&Next"), {QKeySequence(Qt::Key_N), QKeySequence(Qt::Key_MediaNext)}, &PlayerWindow::next);
    add(playback, tr("P&revious"), {QKeySequence(Qt::Key_P), QKeySequence(Qt::Key_MediaPrevious)},
        &PlayerWindow::previous);
    add(playback, tr("&Forward 5 s"), {QKeySequence(Qt::Key_Right)}, [this] { seekBy(kSeekStepMs); });
    add(playback, tr("&Back 5 s"), {QKeySequence(Qt::Key_Left)}, [this] { seekBy(-kSeekStepMs); });
    playback->addSeparator();
    QMenu *crossfade = playback->addMenu(tr("&Crossfade"));
    m_crossfadeGroup = new QActionGroup(this);
    for (qint32 ms : kCrossfades) {
        // The value is stored in the action as well as captured: the capture serves the click, the
        // data lets setCrossfade() find the item to tick. 2000 is shown as 2 s and 0 as Off.
        QAction *a = crossfade->addAction(ms ? tr("%1 s").arg(ms / 1000) : tr("Off (gapless)"));
        a->setCheckable(true);
        a->setData(ms);
        m_crossfadeGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, ms] { setCrossfade(ms); });
    }
    playback->addSeparator();
    add(playback, tr("F&ull Screen"), {QKeySequence(Qt::Key_F)}, &PlayerWindow::toggleFullScreen);
    add(playback, tr("&Leave Full Screen"), {QKeySequence(Qt::Key_Escape)}, [this] { setFullScreen(false); });

    QMenu *audio = menuBar()->addMenu(tr("&Audio"));
    add(audio, tr("Volume &Up"), {QKeySequence(Qt::Key_Up)}, [this] { changeVolume(kVolumeStep); });
    add(audio, tr("Volume &Down"), {QKeySequence(Qt::Key_Down)}, [this] { changeVolume(-kVolumeStep); });
    add(audio, tr("&Mute"), {QKeySequence(Qt::Key_M)}, &PlayerWindow::toggleMute);
    audio->addSeparator();
    m_deviceMenu = audio->addMenu(tr("Audio &Device"));
    m_deviceGroup = new QActionGroup(this);
    buildDeviceMenu();
    // Devices can come and go while the window is open, so the menu is built again at each such
    // change.
    connect(BackendCapabilities::notifier(), &BackendCapabilities::Notifier::availableAudioOutputDevicesChanged,
            this, &PlayerWindow::buildDeviceMenu);

    QMenu *effects = audio->addMenu(tr("&Effects"));
    const QList<EffectDescription> available = BackendCapabilities::availableAudioEffects();
    EffectDescriptionModel effectModel(available);
    for (int row = 0; row < effectModel.rowCount(); ++row) {
        const EffectDescription desc = effectModel.modelData(effectModel.index(row));
        QAction *a = effects->addAction(desc.name());
        a->setToolTip(desc.description());
        // The model is a local of this function, so the action captures the effect's index by
        // value; insertEffect() gets the description back from it.
        const int index = desc.index();
        connect(a, &QAction::triggered, this, [this, index] { insertEffect(index); });
    }
    if (available.isEmpty())
        effects->addAction(tr("(none available)"))->setEnabled(false);
    effects->addSeparator();
    connect(effects->addAction(tr("&Remove All Effects")), &QAction::triggered, this, &PlayerWindow::removeEffects);
}

// Builds the menu from scratch on each call, so the ticks cannot drift from the real state. It
// runs at start, after a choice, when the output moves and when the device list changes.
void PlayerWindow::buildDeviceMenu()
{
    m_deviceMenu->clear();
    for (QAction *a : m_deviceGroup->actions())
        m_deviceGroup->removeAction(a);
    const AudioOutputDevice current = m_audio->outputDevice();
    QAction *automatic = m_deviceMenu->addAction(tr("Default"));
    automatic->setCheckable(true);
    // An empty stored name means the user left the choice to the framework.
    automatic->setChecked(m_storedDevice.isEmpty());
    m_deviceGroup->addAction(automatic);
    connect(automatic, &QAction::triggered, this, [this] { chooseDevice(AudioOutputDevice(), true); });
    m_deviceMenu->addSeparator();
    AudioOutputDeviceModel model(BackendCapabilities::availableAudioOutputDevices());
    for (int row = 0; row < model.rowCount(); ++row) {
        const AudioOutputDevice device = model.modelData(model.index(row));
        QAction *a = m_deviceMenu->addAction(model.data(model.index(row)).toString());
        a->setCheckable(true);
        // The tick marks the device in use, not the stored name. If the stored device is gone and
        // the sound has moved, the device that took over is the ticked one.
        a->setChecked(!m_storedDevice.isEmpty() && device == current);
        a->setToolTip(device.description());
        m_deviceGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, device] { chooseDevice(device, true); });
    }
}

void PlayerWindow::chooseDevice(const AudioOutputDevice &device, bool store)
{
    // Stored before the output is switched, because onDeviceChanged() compares against this name.
    // The other way round, a signal sent during a switch from A to B would be reported as A being
    // unavailable. An invalid device stands for Default and stores an empty name.
    if (store)
        m_storedDevice = device.isValid() ? device.name() : QString();
    if (!m_audio->setOutputDevice(device))
        showNotice(tr("The audio device “%1” cannot be opened.").arg(device.name()));
    buildDeviceMenu();
}

// A missing chosen device is reported first, even when the replacement is the Null device, since
// the message names both. With Default chosen, the Null device has its own warning and any other
// device is simply named.
void PlayerWindow::onDeviceChanged(const AudioOutputDevice &device)
{
    // The output moves on its own when the chosen device fails or a more
    // preferred one appears: tell the user where the sound goes now.
    if (!m_storedDevice.isEmpty() && device.name() != m_storedDevice)
        showNotice(tr("The audio device “%1” is not available; playing on “%2”.").arg(m_storedDevice, device.name()));
    else if (isNullDevice(device))
        showNotice(tr("Playing on the Null audio device (nothing will be heard)."));
    else
        showNotice(tr("Playing on “%1”.").arg(device.name()));
    buildDeviceMenu();
}

void PlayerWindow::insertEffect(int effectIndex)
{
    const EffectDescription desc = EffectDescription::fromIndex(effectIndex);
    auto *effect = new Effect(desc, this);
    // An invalid effect is not offered to the path at all. In either case of failure the effect is
    // deleted here, as nothing else refers to it.
    if (!effect->isValid() || !m_audioPath.insertEffect(effect)) {
        delete effect;
        showNotice(tr("The effect “%1” cannot be inserted.").arg(desc.name()));
        return;
    }
    showNotice(tr("Effect “%1” inserted.").arg(desc.name()));
    editEffect(effect);
}

// Opens a tool window with the effect's controls. Closing that window leaves the effect in the
// audio path; it is taken out by the button here or by removeEffects().
void PlayerWindow::editEffect(Effect *effect)
{
    auto *editor = new QWidget(this, Qt::Tool);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setWindowTitle(tr("%1 — Kelvox player").arg(effect->description().name()));
    auto *layout = new QVBoxLayout(editor);
    layout->addWidget(new EffectWidget(effect, editor));
    auto *remove = new QPushButton(tr("Remove Effect"), editor);
    layout->addWidget(remove);
    connect(remove, &QPushButton::clicked, this, [this, effect, editor] {
        // The editor goes first: it must not outlive its effect.
        editor->close();
        m_audioPath.removeEffect(effect);
        delete effect;
    });
    // The editor deletes itself on closing, so the list holds guarded pointers that become null
    // then; whoever walks the list must expect that.
    m_effectEditors.append(editor);
    editor->show();
}

void PlayerWindow::removeEffects()
{
    // The editors are deleted before the effects they control, so that no widget is left showing
    // an effect that is gone.
    for (const QPointer<QWidget> &w : std::as_const(m_effectEditors))
        delete w.data();
    m_effectEditors.clear();
    for (Effect *e : m_audioPath.effects()) {
        m_audioPath.removeEffect(e);
        delete e;
    }
}

// ---------------------------------------------------------------------------
// The playlist and the queue

void PlayerWindow::openAndPlay(const QStringList &names, bool transient)
{
    m_media->stop();
    m_media->clearQueue();
    m_queued.clear();
    m_playingId = 0;
    m_playlist->clear();
    m_transientPlaylist = transient;
    m_playlist->append(PlaylistModel::expand(names));
    playRow(0);
}

void PlayerWindow::addToPlaylist(const QStringList &names)
{
    // Decided before the list is touched. A paused entry does not count as idle, so adding files
    // then just appends them and the pause lasts.
    const bool idle = m_finished || m_playingId == 0 || m_media->state() == StoppedState
        || m_media->state() == ErrorState;
    if (m_transientPlaylist) {
        // The built-in sample makes way for what the user chose.
        m_transientPlaylist = false;
        if (idle || m_playlist->rowCount() == 0)
            m_playlist->clear();
    }
    // The result is the row of the first new entry; a negative one means that nothing was added
    // and there is nothing to start.
    const int first = m_playlist->append(PlaylistModel::expand(names));
    if (first >= 0 && idle)
        playRow(first);
}

// The one way an entry is started by hand, by a skip after an error or at opening. A row outside
// the list stops playback and empties the queue.
void PlayerWindow::playRow(int row)
{
    m_playedAny = false;
    m_finished = false;
    if (row < 0 || row >= m_playlist->rowCount()) {
        m_media->stop();
        m_media->clearQueue();
        m_queued.clear();
        updateStatus();
        return;
    }
    // Set before resyncQueue() runs, which takes the rows after the playing id.
    m_playingId = m_playlist->id(row);
    m_playingSource = PlaylistModel::sourceFor(m_playlist->location(row));
    m_playlist->setError(row, QString());
    m_playlist->setCurrentRow(row);
    m_bufferPercent = -1;
    // Both lists are emptied together and before the source is set. With m_queued empty,
    // onCurrentSourceChanged() finds no match for this source and keeps the id set above, which
    // matters when the same file is in the playlist twice. Entries left in m_queued alone would
    // look to resyncQueue() as if the backend had taken them.
    m_queued.clear();
    m_media->clearQueue();
    m_media->setCurrentSource(m_playingSource);
    resyncQueue();
    m_media->play();
    updateNowPlaying();
    updatePicture();
    updateStatus();
}

// Looked up afresh from the id at each call, so it stays right when entries before this one are
// added or removed. A negative row means that the playing entry is no longer in the list.
int PlayerWindow::playingRow() const
{
    return m_playlist->rowOf(m_playingId);
}

void PlayerWindow::onPlaylistRowsChanged()
{
    // Without a playing entry there is nothing to queue behind. This is the case while a restored
    // playlist is loaded.
    if (m_playingId != 0)
        resyncQueue();
}

// Rebuilds the queue behind the playing entry. Say A plays, B, C and D were queued and the backend
// has taken B: pending is C and D, so B is kept and last is its row, 1. If X has been put between
// C and D, the queue becomes C, X, D, and m_queued becomes B, C, X, D.
void PlayerWindow::resyncQueue()
{
    // Entries the backend has taken already (shortly before the current
    // one ends) have left the media object's queue: those stay; everything
    // after them is handed over again in the playlist's present order.
    const QList<MediaSource> pending = m_media->queue();
    QList<QPair<quint64, MediaSource>> kept;
    int last = playingRow();
    for (const auto &q : std::as_const(m_queued)) {
        if (!pending.contains(q.second)) {
            kept.append(q);
            // An entry that was taken and then removed from the playlist has no row any more; the
            // maximum keeps its negative row from pulling the start back.
            last = std::max(last, m_playlist->rowOf(q.first));
        }
    }
    QList<MediaSource> rest;
    // When the playing entry has left the list and no taken entry has a row, nothing is queued and
    // playback ends with the present source.
    if (last >= 0) {
        for (int row = last + 1; row < m_playlist->rowCount(); ++row) {
            const MediaSource s = PlaylistModel::sourceFor(m_playlist->location(row));
            rest.append(s);
            // m_queued gets the same source as the queue, paired with its id, since the media
            // object later reports just the source.
            kept.append({m_playlist->id(row), s});
        }
    }
    m_queued = kept;
    m_media->setQueue(rest);
}

// Runs when the media object moves to a queued source. The first match gives the id, and
// everything up to it is dropped: with B, C and D queued and C starting, D is left. A source not
// in the list, such as one set by playRow(), changes no id.
void PlayerWindow::onCurrentSourceChanged(const MediaSource &source)
{
    for (int i = 0; i < m_queued.size(); ++i) {
        if (m_queued.at(i).second != source)
            continue;
        m_playingId = m_queued.at(i).first;
        m_playingSource = source;
        m_queued.remove(0, i + 1);
        m_playlist->setCurrentRow(playingRow());
        m_bufferPercent = -1;
        updateNowPlaying();
        updatePicture();
        break;
    }
    updateStatus();
}

// The icon is reset here as well, so the button is right even if no state change follows. The flag
// makes the next play press begin at the first row, and playRow() clears it.
void PlayerWindow::onFinished()
{
    m_finished = true;
    m_playPause->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    m_playPause->setToolTip(tr("Play (Space)"));
    updateStatus();
}

void PlayerWindow::onStateChanged(State newState, State)
{
    const bool playing = newState == PlayingState || newState == BufferingState;
    // Remembers that something was heard since the last start by hand; skipFailed() uses it to
    // tell a finished playlist from one where everything failed.
    if (newState == PlayingState)
        m_playedAny = true;
    if (newState != BufferingState)
        m_bufferPercent = -1;
    m_playPause->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    m_playPause->setToolTip(playing ? tr("Pause (Space)") : tr("Play (Space)"));
    // skipFailed() updates the status itself or starts the next entry, so the rest is left out for
    // errors.
    if (newState == ErrorState) {
        skipFailed();
        return;
    }
    if (newState == PlayingState || newState == PausedState)
        updatePicture();
    updateStatus();
}

void PlayerWindow::skipFailed()
{
    const int row = playingRow();
    QString message = m_media->errorString();
    if (message.isEmpty())
        message = tr("unknown error");
    m_playlist->setError(row, message);
    // Stays until the next notice: the user may look only later.
    showNotice(tr("%1 could not be played: %2").arg(describe(m_playingSource), message), true);
    // Go on with the next entry; the rows taken over by the backend
    // already are played again from a fresh start.
    if (row >= 0 && row + 1 < m_playlist->rowCount()) {
        // Taken now because playRow() clears the flag; it is put back afterwards so that a run of
        // failures does not forget what played before.
        const bool played = m_playedAny;
        const int next = row + 1;
        // Deferred: the media object is still inside its state change.
        QTimer::singleShot(0, this, [this, next, played] {
            playRow(next);
            m_playedAny = played;
        });
        return;
    }
    m_queued.clear();
    m_media->clearQueue();
    // The last entry has failed. If an earlier one played, the list counts as finished; if none
    // did, the flag stays false and the status goes on showing the error.
    m_finished = m_playedAny;
    updateStatus();
}

// Does not wrap: on the last row nothing happens and the entry plays on.
void PlayerWindow::next()
{
    const int row = playingRow();
    if (row + 1 < m_playlist->rowCount())
        playRow(row + 1);
}

void PlayerWindow::previous()
{
    const int row = playingRow();
    // Early in an entry (or on the first) the previous press goes back one;
    // later it starts the entry again, as the user heard only part of it.
    if (row > 0 && m_media->currentTime() < 3000)
        playRow(row - 1);
    else if (row >= 0)
        m_media->seek(0);
}

// One key for start, pause, resume and retry, so the order of the tests matters. An empty playlist
// asks for files. A finished one starts from the top, and must be caught before the state is
// looked at, or the default case would play the last entry again.
void PlayerWindow::togglePlayPause()
{
    if (m_playlist->rowCount() == 0) {
        openFiles();
        return;
    }
    if (m_finished) {
        playRow(0);
        return;
    }
    // Covers a playlist that has not been started and a playing entry that was removed from the
    // list.
    if (m_playingId == 0 || playingRow() < 0) {
        // A restored playlist starts where the last run was.
        playRow(std::max(0, m_playlist->currentRow()));
        return;
    }
    switch (m_media->state()) {
    case PlayingState:
    case BufferingState:
        m_media->pause();
        break;
    case ErrorState:
        // Loads the failed entry again from the start, as play() alone would keep the old source
        // and its error mark.
        playRow(playingRow());
        break;
    default:
        m_media->play();
        break;
    }
}

void PlayerWindow::seekBy(qint64 deltaMs)
{
    if (!m_media->isSeekable())
        return;
    // Going back near the start stops at zero: 2000 ms less 5000 gives 0.
    qint64 target = std::max<qint64>(0, m_media->currentTime() + deltaMs);
    const qint64 total = m_media->totalTime();
    // The target stays 1 ms short of the end, inside the current entry: at 178000 of 180000 ms,
    // five seconds forward gives 179999. With no known length there is no upper limit.
    if (total > 0)
        target = std::min(target, total - 1);
    m_media->seek(target);
}

void PlayerWindow::changeVolume(qreal delta)
{
    const qreal v = std::clamp(m_audio->volume() + delta, qreal(0), qreal(1));
    m_audio->setVolume(v);
    // Turning the volume up also ends a mute, since the user wants to hear something; turning it
    // down leaves the mute on.
    if (m_audio->isMuted() && delta > 0)
        m_audio->setMuted(false);
    showNotice(tr("Volume %1 %").arg(qRound(v * 100)));
}

void PlayerWindow::toggleMute()
{
    m_audio->setMuted(!m_audio->isMuted());
    showNotice(m_audio->isMuted() ? tr("Muted") : tr("Volume %1 %").arg(qRound(m_audio->volume() * 100)));
}

void PlayerWindow::setCrossfade(qint32 ms)
{
    // The number may come from the settings, so a negative one is raised to 0. Otherwise the sign
    // change below would turn an overlap into a gap.
    m_crossfadeMs = std::max(0, ms);
    // A negative transition time makes the sources overlap by that much.
    m_media->setTransitionTime(-m_crossfadeMs);
    // Ticks by value, which also works for a value loaded from the settings. One that is not in
    // the menu, such as 3000, takes effect without a tick.
    for (QAction *a : m_crossfadeGroup->actions())
        a->setChecked(a->data().toInt() == m_crossfadeMs);
}

// ---------------------------------------------------------------------------
// Opening

void PlayerWindow::openFiles()
{
    QSettings s = settings();
    QString dir = s.value(QStringLiteral("lastDirectory")).toString();
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    const QStringList files = QFileDialog::getOpenFileNames(
        this, tr("Open media"), dir,
        tr("Media and playlists (*.mp3 *.ogg *.oga *.opus *.flac *.wav *.m4a *.aac *.mka *.mkv *.mp4 *.m4v *.webm *.avi "
           "*.mov *.ogv *.mpg *.mpeg *.ts *.wma *.wmv *.m3u *.m3u8 *.pls *.xspf);;All files (*)"));
    if (files.isEmpty())
        return;
    // Written after a successful choice, so a cancelled dialog leaves the remembered folder alone.
    s.setValue(QStringLiteral("lastDirectory"), QFileInfo(files.first()).absolutePath());
    addToPlaylist(files);
}

void PlayerWindow::openDisc()
{
    bool ok = false;
    const QStringList kinds{tr("Audio CD"), tr("DVD-Video")};
    const QString kind = QInputDialog::getItem(this, tr("Open Disc"), tr("Kind of disc:"), kinds, 0, false, &ok);
    if (!ok)
        return;
    // Compared with the same translated list the dialog showed, so the test holds in every
    // language. The dialog is not editable, and the answer is one of the two.
    const bool dvd = kind == kinds.last();
    const QString device = QInputDialog::getText(
            this, tr("Open Disc"),
            dvd ? tr("DVD folder, image or drive (empty: the first drive):")
                : tr("Audio CD device or image (empty: the default drive):"),
            QLineEdit::Normal, QString(), &ok);
    if (!ok)
        return;
    QString where = device.trimmed();
    // A folder or image given by a relative path stays valid in the saved playlist.
    if (!where.isEmpty() && QFileInfo::exists(where))
        where = QFileInfo(where).absoluteFilePath();
    // The prefix carries the kind of disc through the playlist: a DVD at /dev/sr0 becomes
    // dvd:/dev/sr0. An empty answer leaves the bare prefix, which the prompt describes as the
    // default drive.
    addToPlaylist({(dvd ? QStringLiteral("dvd:") : QStringLiteral("cd:")) + where});
}

void PlayerWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void PlayerWindow::dropEvent(QDropEvent *event)
{
    QStringList names;
    // Local files are passed on as plain paths, and everything else as the URL's text.
    for (const QUrl &url : event->mimeData()->urls())
        names << (url.isLocalFile() ? url.toLocalFile() : url.toString());
    if (names.isEmpty())
        return;
    event->acceptProposedAction();
    addToPlaylist(names);
}

// ---------------------------------------------------------------------------
// Full screen

void PlayerWindow::setFullScreen(bool on)
{
    // Needed for more than speed: Esc asks to leave full screen at any time, and without this test
    // it would shrink a maximized window. A second request to enter would also overwrite
    // m_wasMaximized.
    if (on == isFullScreen())
        return;
    // Only the picture is left: the playlist, controls, menu and status
    // bar come back on leaving. The shortcuts stay (they are the window's).
    menuBar()->setVisible(!on);
    statusBar()->setVisible(!on);
    m_controls->setVisible(!on);
    m_playlistPanel->setVisible(!on);
    if (on) {
        // Noted before the change, as the window state is different once it is full screen.
        m_wasMaximized = isMaximized();
        showFullScreen();
    } else if (m_wasMaximized) {
        showMaximized();
    } else {
        showNormal();
    }
}

void PlayerWindow::toggleFullScreen()
{
    setFullScreen(!isFullScreen());
}

bool PlayerWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sits on the application and sees the events of every object, so the cheap type
    // test comes first. The widget test is needed before the cast.
    if (event->type() == QEvent::MouseButtonDblClick && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        // Takes double-clicks on the picture area and whatever widget lies inside it. Returning
        // true ends the event there, so one double-click toggles once.
        if (w == m_screen || m_screen->isAncestorOf(w)) {
            toggleFullScreen();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void PlayerWindow::closeEvent(QCloseEvent *event)
{
    // Effect editors are windows of their own and would stay open without this.
    for (const QPointer<QWidget> &w : std::as_const(m_effectEditors)) {
        if (w)
            w->close();
    }
    QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------------------
// What the window shows

void PlayerWindow::showNotice(const QString &text, bool sticky)
{
    m_notice = text;
    // A timeout of 0 keeps the message until another one replaces it; otherwise it goes after 8
    // seconds.
    statusBar()->showMessage(text, sticky ? 0 : 8000);
}

QString PlayerWindow::statusText() const
{
    return m_status->text();
}

bool PlayerWindow::showsCover() const
{
    return m_screen->currentWidget() == m_cover;
}

// Composes the permanent status text, for example "Playing  01:05 / 03:20  [2/5]" at 65000 of
// 200000 ms in the second of five entries. The early returns show cases in which times would mean
// nothing.
void PlayerWindow::updateStatus()
{
    const int row = playingRow();
    // Both conditions are needed: an entry removed from the list can still be playing, and its
    // status is then shown as usual.
    if (m_playlist->rowCount() == 0 && m_playingId == 0) {
        m_status->setText(tr("Open a file to play it."));
        return;
    }
    // Comes before the state, which after the last entry would read as merely stopped.
    if (m_finished) {
        m_status->setText(tr("Finished"));
        return;
    }
    const State state = m_media->state();
    QString text;
    switch (state) {
    case LoadingState: text = tr("Loading"); break;
    case StoppedState: text = tr("Stopped"); break;
    case PlayingState: text = tr("Playing"); break;
    case BufferingState:
        text = m_bufferPercent >= 0 ? tr("Buffering %1 %").arg(m_bufferPercent) : tr("Buffering");
        break;
    case PausedState: text = tr("Paused"); break;
    case ErrorState: {
        // The message stored with the row is preferred; the media object's own is used when the
        // row has none.
        const QString error = m_playlist->error(row);
        text = tr("Error: %1").arg(error.isEmpty() ? m_media->errorString() : error);
        m_status->setText(text);
        return;
    }
    }
    // While loading, position and length are not shown, as they may not belong to the new source
    // yet.
    if (state != LoadingState)
        text += QStringLiteral("  %1 / %2").arg(clock(m_media->currentTime()), clock(m_media->totalTime()));
    if (m_playlist->rowCount() > 1 && row >= 0)
        text += QStringLiteral("  [%1/%2]").arg(row + 1).arg(m_playlist->rowCount());
    m_status->setText(text);
}

void PlayerWindow::onMetaDataChanged()
{
    const QString title = m_media->metaData(TitleMetaData).join(QStringLiteral(", "));
    const QString artist = m_media->metaData(ArtistMetaData).join(QStringLiteral(", "));
    // Gives the playlist row its proper name once the tags are read. Without a title the row keeps
    // the text it had.
    if (!title.isEmpty())
        m_playlist->setTitle(playingRow(), artist.isEmpty() ? title : tr("%1 – %2").arg(artist, title));
    updateNowPlaying();
    updatePicture();
}

void PlayerWindow::updateNowPlaying()
{
    // Nothing plays, or the entry was removed: the label and the window title go back to neutral.
    if (m_playingId == 0 || playingRow() < 0) {
        m_nowPlaying->setText(QString());
        setWindowTitle(tr("Kelvox player"));
        return;
    }
    QString title = m_media->metaData(TitleMetaData).join(QStringLiteral(", "));
    const QString artist = m_media->metaData(ArtistMetaData).join(QStringLiteral(", "));
    const QString album = m_media->metaData(AlbumMetaData).join(QStringLiteral(", "));
    if (title.isEmpty())
        title = describe(m_playingSource);
    // The label shows rich text, so tags have to be escaped: a title such as "A & B <live>" would
    // otherwise be read as markup. The window title is plain text and takes it unescaped.
    QString html = QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped());
    if (!artist.isEmpty())
        html += QStringLiteral(" — %1").arg(artist.toHtmlEscaped());
    if (!album.isEmpty())
        html += QStringLiteral(" — <i>%1</i>").arg(album.toHtmlEscaped());
    m_nowPlaying->setText(html);
    setWindowTitle(tr("%1 — Kelvox player").arg(title));
    emit nowPlayingChanged();
}

// Chooses among video, embedded picture, folder picture and plain text, in that order. It is
// called often, on state, metadata and source changes, so it must be cheap to repeat without side
// effects.
void PlayerWindow::updatePicture()
{
    if (m_media->hasVideo()) {
        m_screen->setCurrentWidget(m_video);
        return;
    }
    // The file's own picture first: it belongs to this track, while one
    // beside the file is the folder's.
    QImage cover;
    QString file;
    QString suffix;
    const QByteArray embedded =
        m_playingId != 0 ? embeddedCover(m_media->metaData(QStringLiteral("COVERART")).value(0), &suffix) : QByteArray();
    // Decoding is tested before the cache, so a picture that loads is shown even when no file can
    // be kept for it; file is then empty. The name comes from a hash of the data, so tracks of one
    // album with the same picture share a file.
    if (!embedded.isEmpty() && cover.loadFromData(embedded) && m_coverCache.isValid()) {
        // The media player bus hands out a URL of the picture: keep a file.
        file = m_coverCache.filePath(
            QStringLiteral("cover-%1.%2")
                .arg(QString::fromLatin1(QCryptographicHash::hash(embedded, QCryptographicHash::Sha1).toHex().left(12)),
                     suffix));
        QFile out(file);
        // An existing file has the same hash and is not written again.
        if (!out.exists() && (!out.open(QIODevice::WriteOnly) || out.write(embedded) != embedded.size())) {
            out.remove(); // a half-written picture would be reused later
            file.clear();
        }
    }
    // Reached when the track carries no picture or one that does not decode. Streams and discs
    // have no folder to search.
    if (cover.isNull() && m_playingSource.type() == MediaSource::LocalFile) {
        file = coverBeside(m_playingSource.fileName());
        if (!file.isEmpty()) {
            QImageReader reader(file);
            reader.setAutoTransform(true);
            cover = reader.read();
        }
    }
    // Signals just when the file changes, or each call would send the metadata over the bus again.
    // The signal from updateNowPlaying() may have gone out with the previous cover, which this one
    // corrects.
    if (m_coverFile != file) {
        m_coverFile = file;
        emit nowPlayingChanged();
    }
    QString text;
    if (m_playingId != 0) {
        const QString title = m_media->metaData(TitleMetaData).join(QStringLiteral(", "));
        const QString artist = m_media->metaData(ArtistMetaData).join(QStringLiteral(", "));
        const QString album = m_media->metaData(AlbumMetaData).join(QStringLiteral(", "));
        text = title.isEmpty() ? describe(m_playingSource) : title;
        if (!artist.isEmpty())
            text += QLatin1Char('\n') + artist;
        if (!album.isEmpty())
            text += QLatin1Char('\n') + album;
    }
    m_cover->setCover(cover, text);
    m_screen->setCurrentWidget(m_cover);
}

// ---------------------------------------------------------------------------
// Settings

void PlayerWindow::loadSettings()
{
    QSettings s = settings();
    const QByteArray geometry = s.value(QStringLiteral("window/geometry")).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    // With nothing stored the output keeps its own starting volume. A stored value outside 0 to 1
    // is brought into range.
    if (s.contains(QStringLiteral("volume")))
        m_audio->setVolume(std::clamp(s.value(QStringLiteral("volume")).toDouble(), 0.0, 1.0));
    m_audio->setMuted(s.value(QStringLiteral("muted"), false).toBool());
    setCrossfade(s.value(QStringLiteral("crossfadeMs"), 0).toInt());
    // Set before the output is switched, as onDeviceChanged() compares with it. When the device is
    // not found the name stays, so the choice is saved again and holds for a later run.
    m_storedDevice = s.value(QStringLiteral("device")).toString();
    if (!m_storedDevice.isEmpty()) {
        bool found = false;
        for (const AudioOutputDevice &d : BackendCapabilities::availableAudioOutputDevices()) {
            if (d.name() == m_storedDevice) {
                found = true;
                m_audio->setOutputDevice(d);
                break;
            }
        }
        if (!found)
            showNotice(tr("The audio device “%1” is not available; playing on “%2”.")
                           .arg(m_storedDevice, m_audio->outputDevice().name()));
    }
    // Built once already by buildMenus(), when the stored device was not known yet; this sets the
    // ticks right.
    buildDeviceMenu();
    const QStringList entries = s.value(QStringLiteral("playlist/entries")).toStringList();
    // The entries are the locations written by saveSettings(), so they are appended as they are,
    // without expand().
    m_playlist->append(entries);
    const int current = s.value(QStringLiteral("playlist/current"), -1).toInt();
    // Marks the row without starting it; togglePlayPause() begins there. An index that no longer
    // fits the list is ignored.
    if (current >= 0 && current < m_playlist->rowCount()) {
        m_playlist->setCurrentRow(current);
        m_playlistView->setCurrentIndex(m_playlist->index(current));
    }
}

void PlayerWindow::saveSettings() const
{
    QSettings s = settings();
    s.setValue(QStringLiteral("window/geometry"), saveGeometry());
    s.setValue(QStringLiteral("volume"), m_audio->volume());
    s.setValue(QStringLiteral("muted"), m_audio->isMuted());
    s.setValue(QStringLiteral("crossfadeMs"), m_crossfadeMs);
    // The name the user chose is saved, not the device in use, so a temporary move to another
    // output does not replace the choice.
    s.setValue(QStringLiteral("device"), m_storedDevice);
    // The built-in sample must not overwrite the user's saved playlist, so for a transient list
    // both playlist keys are left untouched.
    if (!m_transientPlaylist) {
        s.setValue(QStringLiteral("playlist/entries"), m_playlist->locations());
        // A playlist that played to its end starts from the top next time.
        s.setValue(QStringLiteral("playlist/current"), m_finished ? 0 : m_playlist->currentRow());
    }
}
} // namespace KelvoxPlay
