#ifndef KELVOX_SEEKSLIDER_H
#define KELVOX_SEEKSLIDER_H

#include <QtWidgets/QWidget>

#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxdefs.h>
#include <kelvox/kelvoxnamespace.h>

namespace Kelvox
{
class MediaObject;
class SeekSliderPrivate;

/**
 * @brief A ready-made slider that shows a media object's position and seeks.
 *
 * A small icon ("player-time" from the platform, hidden when there is
 * none), then a QSlider whose range is the source's length and whose value
 * follows MediaObject::tick(). Moving it calls MediaObject::seek(); with
 * tracking on (the default) it seeks continuously while dragged.
 *
 * It enables itself only while seeking makes sense (the media object is
 * seekable and playing, buffering or paused) and goes back to 0, disabled,
 * when the media object stops, loads or fails. When the media object plays
 * without ticks (tickInterval() 0) the slider sets a tick interval of
 * 350 ms. Positions and steps are milliseconds.
 *
 * Ownership: the slider does not own the media object, and forgets it when
 * it is destroyed. Thread: the GUI thread.
 */
class KELVOX_EXPORT SeekSlider : public QWidget
{
    Q_OBJECT
    K_DECLARE_PRIVATE(SeekSlider)
    /// Whether the icon before the slider shows.
    Q_PROPERTY(bool iconVisible READ isIconVisible WRITE setIconVisible)
    /// Whether dragging seeks continuously (true) or only on release.
    Q_PROPERTY(bool tracking READ hasTracking WRITE setTracking)
    /// Step of Page Up/Down and clicks beside the handle, in ms (5000).
    Q_PROPERTY(int pageStep READ pageStep WRITE setPageStep)
    /// Step of the arrow keys, in ms (500).
    Q_PROPERTY(int singleStep READ singleStep WRITE setSingleStep)
    /// Horizontal (the default) or vertical.
    Q_PROPERTY(Qt::Orientation orientation READ orientation WRITE setOrientation)
    /// Size of the icon; by default the style's button icon size.
    Q_PROPERTY(QSize iconSize READ iconSize WRITE setIconSize)
public:
    /// A disabled slider without media object; see setMediaObject().
    explicit SeekSlider(QWidget *parent = nullptr);
    /// A slider that follows `media` (see setMediaObject()).
    explicit SeekSlider(MediaObject *media, QWidget *parent = nullptr);
    /// The media object is left as it is.
    ~SeekSlider() override;

    /// Whether dragging seeks continuously.
    bool hasTracking() const;
    /// With tracking off, a drag seeks once, on release.
    void setTracking(bool tracking);
    /// The page step in ms.
    int pageStep() const;
    /// Sets the page step in ms.
    void setPageStep(int milliseconds);
    /// The single step in ms.
    int singleStep() const;
    /// Sets the single step in ms.
    void setSingleStep(int milliseconds);
    /// Whether the icon shows.
    bool isIconVisible() const;
    /// The icon's size.
    QSize iconSize() const;
    /// The slider's orientation.
    Qt::Orientation orientation() const;
    /// The media object followed, or null (none set, or it was destroyed).
    MediaObject *mediaObject() const;

public Q_SLOTS:
    /// Lays out icon and slider side by side (horizontal) or stacked (vertical).
    void setOrientation(Qt::Orientation);
    /// Shows or hides the icon.
    void setIconVisible(bool);
    /// Sets the icon's size.
    void setIconSize(const QSize &size);
    /**
     * Follows `media` from now on (its state, length, ticks and
     * seekability at once), and no longer the previous one; null leaves the
     * slider disabled at 0.
     */
    void setMediaObject(Kelvox::MediaObject *);

protected:
    /// The private part; for the library.
    SeekSliderPrivate *const k_ptr;

private:
    Q_PRIVATE_SLOT(k_func(), void _k_stateChanged(Kelvox::State))
    Q_PRIVATE_SLOT(k_func(), void _k_seek(int))
    Q_PRIVATE_SLOT(k_func(), void _k_tick(qint64))
    Q_PRIVATE_SLOT(k_func(), void _k_length(qint64))
    Q_PRIVATE_SLOT(k_func(), void _k_seekableChanged(bool))
    Q_PRIVATE_SLOT(k_func(), void _k_currentSourceChanged())
};
} // namespace Kelvox

#endif
