/*
 * Couples a slider to a media object in both directions. Ticks and length changes from the media
 * object move the slider, and value changes of the slider become seeks. Both meet in valueChanged,
 * so a flag shared by the private slots marks the moves made by the program and keeps them from
 * seeking back. State and seekability together decide whether the controls are enabled.
 * setMediaObject() swaps the connections and then replays the current state, seekability and
 * length, because signals sent earlier were missed.
 */
#include "seekslider.h"

#include <QtCore/QPointer>
#include <QtGui/QIcon>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyle>

#include "factory.h"
#include "mediaobject.h"

namespace Kelvox
{
// Holds the child widgets as direct members. The media object is not owned.
class SeekSliderPrivate
{
    K_DECLARE_PUBLIC(SeekSlider)
public:
    explicit SeekSliderPrivate(SeekSlider *parent)
        : q_ptr(parent)
        , layout(QBoxLayout::LeftToRight, parent)
        , slider(Qt::Horizontal, parent)
        , iconLabel(parent)
        , icon(Platform::icon(QStringLiteral("player-time")))
    {
        const int side = parent->style()->pixelMetric(QStyle::PM_ButtonIconSize);
        iconSize = QSize(side, side);
        // Steps are in milliseconds: a page moves five seconds, a single step half a second.
        slider.setPageStep(5000);
        slider.setSingleStep(500);
        layout.setContentsMargins(0, 0, 0, 0);
        layout.setSpacing(2);
        layout.addWidget(&iconLabel, 0, Qt::AlignVCenter);
        layout.addWidget(&slider, 0, Qt::AlignVCenter);
        setEnabled(false);
        // Without an icon the empty label would still take up room and spacing in the layout.
        if (icon.isNull())
            iconLabel.setVisible(false);
    }

    // The label shows a fixed pixmap, so the normal or disabled look has to be chosen anew with
    // every change.
    void setEnabled(bool on)
    {
        slider.setEnabled(on);
        iconLabel.setPixmap(icon.pixmap(iconSize, on ? QIcon::Normal : QIcon::Disabled));
    }
    /// Moves the slider without a seek coming of it.
    template <class F> void byProgram(F f)
    {
        // The slider emits valueChanged while `f` runs, and _k_seek() sees the flag during that
        // call. Setting it around the call is therefore enough.
        movingByProgram = true;
        f();
        movingByProgram = false;
    }
    // Uses `media` without a test, so callers check it first.
    void setState(State state)
    {
        switch (state) {
        case PlayingState:
            // An interval of 0 is replaced so that the slider moves during playback; an interval
            // already chosen by someone else is left alone.
            if (media->tickInterval() == 0)
                media->setTickInterval(350);
            setEnabled(true);
            break;
        case BufferingState:
        case PausedState:
            setEnabled(true);
            break;
        case StoppedState:
        case LoadingState:
        case ErrorState:
            setEnabled(false);
            // Going back to the start is a program move; without the wrapper it would send a seek
            // to 0.
            byProgram([this] { slider.setValue(0); });
            break;
        }
    }

    void _k_stateChanged(State newState)
    {
        // Something that cannot be sought only disables the controls; the slider keeps its
        // position.
        if (!media || !media->isSeekable()) {
            setEnabled(false);
            return;
        }
        setState(newState);
    }
    void _k_seekableChanged(bool isSeekable)
    {
        if (!media || !isSeekable) {
            setEnabled(false);
            return;
        }
        // Becoming seekable is not enough to enable the slider: a stopped object stays disabled, a
        // paused one becomes usable.
        setState(media->state());
    }
    void _k_seek(int msec)
    {
        if (!movingByProgram && media)
            media->seek(msec);
    }
    void _k_tick(qint64 msec)
    {
        byProgram([&] { slider.setValue(int(msec)); });
    }
    void _k_length(qint64 msec)
    {
        // A shorter range can clamp the current value and so emit valueChanged, which must not
        // turn into a seek.
        byProgram([&] { slider.setRange(0, int(msec)); });
    }
    void _k_currentSourceChanged()
    {
        // A drag in progress ends when the media object moves on.
        QMouseEvent event(QEvent::MouseButtonRelease, QPointF(0, 0), QPointF(0, 0), Qt::LeftButton,
                          Qt::NoButton, Qt::NoModifier);
        // sendEvent() delivers at once and does not take ownership, so an event on the stack will
        // do.
        QApplication::sendEvent(&slider, &event);
    }

    SeekSlider *q_ptr;
    QBoxLayout layout;
    QSlider slider;
    QLabel iconLabel;
    // Becomes null by itself when the media object is deleted, which is why the slots that use it
    // test it first.
    QPointer<MediaObject> media;
    bool movingByProgram = false;
    QIcon icon;
    QSize iconSize;
};

SeekSlider::SeekSlider(QWidget *parent)
    : QWidget(parent)
    , k_ptr(new SeekSliderPrivate(this))
{
    // Fires for user and program moves alike; _k_seek() tells them apart.
    connect(&k_ptr->slider, SIGNAL(valueChanged(int)), SLOT(_k_seek(int)));
}

SeekSlider::SeekSlider(MediaObject *mo, QWidget *parent)
    : SeekSlider(parent)
{
    setMediaObject(mo);
}

SeekSlider::~SeekSlider()
{
    // The child widgets are members of the private part and must go before the QWidget base
    // destructor runs. Destroying them here takes them off the parent's child list, so it does not
    // try to delete them.
    delete k_ptr;
}

void SeekSlider::setMediaObject(MediaObject *media)
{
    K_D(SeekSlider);
    if (d->media)
        disconnect(d->media, nullptr, this, nullptr);
    // Set before the slots are called below, since they read this member and not the argument.
    d->media = media;
    if (media) {
        // The slot takes only the first argument, the new state. The signatures are matched as
        // text, so the namespace has to be spelled out as in the declarations.
        connect(media, SIGNAL(stateChanged(Kelvox::State,Kelvox::State)), SLOT(_k_stateChanged(Kelvox::State)));
        connect(media, SIGNAL(totalTimeChanged(qint64)), SLOT(_k_length(qint64)));
        connect(media, SIGNAL(tick(qint64)), SLOT(_k_tick(qint64)));
        connect(media, SIGNAL(seekableChanged(bool)), SLOT(_k_seekableChanged(bool)));
        connect(media, SIGNAL(currentSourceChanged(Kelvox::MediaSource)), SLOT(_k_currentSourceChanged()));
        d->_k_stateChanged(media->state());
        d->_k_seekableChanged(media->isSeekable());
        d->_k_length(media->totalTime());
    } else {
        // With the member already null, both calls merely disable the controls.
        d->_k_stateChanged(StoppedState);
        d->_k_seekableChanged(false);
    }
}

MediaObject *SeekSlider::mediaObject() const
{
    return k_func()->media;
}

bool SeekSlider::hasTracking() const { return k_func()->slider.hasTracking(); }
void SeekSlider::setTracking(bool tracking) { k_func()->slider.setTracking(tracking); }
int SeekSlider::pageStep() const { return k_func()->slider.pageStep(); }
void SeekSlider::setPageStep(int milliseconds) { k_func()->slider.setPageStep(milliseconds); }
int SeekSlider::singleStep() const { return k_func()->slider.singleStep(); }
void SeekSlider::setSingleStep(int milliseconds) { k_func()->slider.setSingleStep(milliseconds); }
Qt::Orientation SeekSlider::orientation() const { return k_func()->slider.orientation(); }
// Asks for the explicit hidden flag, because isVisible() would also be false as long as the window
// itself is not shown.
bool SeekSlider::isIconVisible() const { return !k_func()->iconLabel.isHidden(); }
void SeekSlider::setIconVisible(bool visible) { k_func()->iconLabel.setVisible(visible); }
QSize SeekSlider::iconSize() const { return k_func()->iconSize; }

void SeekSlider::setOrientation(Qt::Orientation o)
{
    K_D(SeekSlider);
    // Alignment applies across the direction of the layout: a horizontal slider is centred
    // vertically with the icon at its left, a vertical one is centred horizontally with the icon
    // on top.
    const Qt::Alignment align = o == Qt::Horizontal ? Qt::AlignVCenter : Qt::AlignHCenter;
    d->layout.setAlignment(&d->iconLabel, align);
    d->layout.setAlignment(&d->slider, align);
    d->layout.setDirection(o == Qt::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    d->slider.setOrientation(o);
}

void SeekSlider::setIconSize(const QSize &size)
{
    K_D(SeekSlider);
    d->iconSize = size;
    // The pixmap was made for the old size, so it is drawn again at once, in the look that fits
    // the slider's present state.
    d->iconLabel.setPixmap(d->icon.pixmap(size, d->slider.isEnabled() ? QIcon::Normal : QIcon::Disabled));
}
} // namespace Kelvox

#include "moc_seekslider.cpp"
