#ifndef KELVOX_SEEKSLIDER_H
#define KELVOX_SEEKSLIDER_H

/*
 * A ready-made slider showing a media object's position and seeking when
 * the user moves it: a small icon, then the slider. It enables itself only
 * while seeking makes sense (seekable, and playing, buffering or paused)
 * and makes sure the media object sends ticks. Positions are milliseconds.
 */

#include <QtWidgets/QWidget>

#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxdefs.h>
#include <kelvox/kelvoxnamespace.h>

namespace Kelvox
{
class MediaObject;
class SeekSliderPrivate;

class KELVOX_EXPORT SeekSlider : public QWidget
{
    Q_OBJECT
    K_DECLARE_PRIVATE(SeekSlider)
    Q_PROPERTY(bool iconVisible READ isIconVisible WRITE setIconVisible)
    Q_PROPERTY(bool tracking READ hasTracking WRITE setTracking)
    Q_PROPERTY(int pageStep READ pageStep WRITE setPageStep)
    Q_PROPERTY(int singleStep READ singleStep WRITE setSingleStep)
    Q_PROPERTY(Qt::Orientation orientation READ orientation WRITE setOrientation)
    Q_PROPERTY(QSize iconSize READ iconSize WRITE setIconSize)
public:
    explicit SeekSlider(QWidget *parent = nullptr);
    explicit SeekSlider(MediaObject *media, QWidget *parent = nullptr);
    ~SeekSlider() override;

    bool hasTracking() const;
    void setTracking(bool tracking);
    int pageStep() const;
    void setPageStep(int milliseconds);
    int singleStep() const;
    void setSingleStep(int milliseconds);
    bool isIconVisible() const;
    QSize iconSize() const;
    Qt::Orientation orientation() const;
    MediaObject *mediaObject() const;

public Q_SLOTS:
    void setOrientation(Qt::Orientation);
    void setIconVisible(bool);
    void setIconSize(const QSize &size);
    void setMediaObject(Kelvox::MediaObject *);

protected:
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
