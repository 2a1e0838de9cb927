#ifndef KELVOX_MEDIACONTROLLER_H
#define KELVOX_MEDIACONTROLLER_H

/*
 * Titles, chapters and angles of a media object (DVD navigation), for
 * backends that offer them through AddonInterface. Without such a backend
 * every count and number is 0, autoplayTitles() is true and setters do
 * nothing. Every answer comes from the backend at the time of the call.
 * Ownership: a child of its media object.
 */

#include <QtCore/QObject>

#include <kelvox/kelvox_export.h>

namespace Kelvox
{
class MediaControllerPrivate;
class MediaObject;

class KELVOX_EXPORT MediaController : public QObject
{
    Q_OBJECT
public:
    enum Feature {
        Angles = 1,
        Chapters = 2,
        Titles = 4
    };
    Q_DECLARE_FLAGS(Features, Feature)
    Q_FLAG(Features)

    explicit MediaController(MediaObject *parent);
    ~MediaController() override;

    Features supportedFeatures() const;
    int availableAngles() const;
    int currentAngle() const;
    int availableChapters() const;
    int currentChapter() const;
    int availableTitles() const;
    int currentTitle() const;
    bool autoplayTitles() const;

public Q_SLOTS:
    void setCurrentAngle(int angleNumber);
    void setCurrentChapter(int chapterNumber);
    void setCurrentTitle(int titleNumber);
    void setAutoplayTitles(bool);
    /// No bounds check: the backend decides what an out-of-range title means.
    void nextTitle();
    void previousTitle();

Q_SIGNALS:
    void availableAnglesChanged(int availableAngles);
    void angleChanged(int angleNumber);
    void availableChaptersChanged(int availableChapters);
    void chapterChanged(int chapterNumber);
    void availableTitlesChanged(int availableTitles);
    void titleChanged(int titleNumber);

private:
    MediaControllerPrivate *const d;
};
} // namespace Kelvox

Q_DECLARE_OPERATORS_FOR_FLAGS(Kelvox::MediaController::Features)

#endif
