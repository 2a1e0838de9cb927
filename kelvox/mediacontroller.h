#ifndef KELVOX_MEDIACONTROLLER_H
#define KELVOX_MEDIACONTROLLER_H

#include <QtCore/QObject>

#include <kelvox/kelvox_export.h>

namespace Kelvox
{
class MediaControllerPrivate;
class MediaObject;

/**
 * @brief Titles, chapters and camera angles of a media object.
 *
 * The navigation features of discs (the tracks of an audio CD are its
 * titles), for backends that offer them. Check supportedFeatures() first:
 * without the feature every count and number is 0, autoplayTitles() is
 * true and the setters do nothing. The ds9 backend offers Titles, and
 * Chapters for a source that has chapters.
 *
 * The controller keeps no state of its own: every answer comes from the
 * media object's backend object at the time of the call, and the signals
 * relay the backend's. When the application switches backends the
 * controller follows the new backend object.
 *
 * Ownership: a child of its media object, deleted with it. Thread: the
 * media object's.
 */
class KELVOX_EXPORT MediaController : public QObject
{
    Q_OBJECT
public:
    /// Navigation features a backend may offer.
    enum Feature {
        Angles = 1,   ///< camera angles (availableAngles(), setCurrentAngle())
        Chapters = 2, ///< chapters of a title (availableChapters(), setCurrentChapter())
        Titles = 4    ///< titles or tracks (availableTitles(), setCurrentTitle())
    };
    Q_DECLARE_FLAGS(Features, Feature)
    Q_FLAG(Features)

    /**
     * A controller for `parent`, which must not be null. Makes the media
     * object's backend object if there is none yet.
     */
    explicit MediaController(MediaObject *parent);
    /// Detaches from the media object.
    ~MediaController() override;

    /// The features the backend offers for this media object; none without backend.
    Features supportedFeatures() const;
    /// The number of camera angles of the current title.
    int availableAngles() const;
    /// The camera angle shown.
    int currentAngle() const;
    /// The number of chapters of the current title (or source).
    int availableChapters() const;
    /// The chapter playing.
    int currentChapter() const;
    /// The number of titles of the source (the tracks of an audio CD).
    int availableTitles() const;
    /// The number of the title playing (the ds9 backend counts from 0).
    int currentTitle() const;
    /// Whether the next title follows when one ends (true unless switched off).
    bool autoplayTitles() const;

public Q_SLOTS:
    /// Shows camera angle `angleNumber`; angleChanged() follows.
    void setCurrentAngle(int angleNumber);
    /// Jumps to chapter `chapterNumber`; chapterChanged() follows.
    void setCurrentChapter(int chapterNumber);
    /// Jumps to the start of title `titleNumber`; titleChanged() follows.
    void setCurrentTitle(int titleNumber);
    /**
     * On (the default), the titles play one after another as one source;
     * off, playback stops at the end of each title.
     */
    void setAutoplayTitles(bool);
    /// No bounds check: the backend decides what an out-of-range title means.
    void nextTitle();
    /// setCurrentTitle(currentTitle() - 1); no bounds check either.
    void previousTitle();

Q_SIGNALS:
    /// The number of camera angles changed (a new title or source).
    void availableAnglesChanged(int availableAngles);
    /// Angle `angleNumber` is shown now.
    void angleChanged(int angleNumber);
    /// The number of chapters changed (a new title or source).
    void availableChaptersChanged(int availableChapters);
    /// Chapter `chapterNumber` plays now.
    void chapterChanged(int chapterNumber);
    /// The number of titles changed (a new source has loaded).
    void availableTitlesChanged(int availableTitles);
    /**
     * Title `titleNumber` plays now, after setCurrentTitle() or when the
     * next title followed on its own; the media object's
     * totalTimeChanged() then gives the title's length.
     */
    void titleChanged(int titleNumber);

private:
    MediaControllerPrivate *const d;
};
} // namespace Kelvox

Q_DECLARE_OPERATORS_FOR_FLAGS(Kelvox::MediaController::Features)

#endif
