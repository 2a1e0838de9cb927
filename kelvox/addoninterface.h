#ifndef KELVOX_ADDONINTERFACE_H
#define KELVOX_ADDONINTERFACE_H

/**
 * @class Kelvox::AddonInterface
 * @brief Optional second interface of a backend media object: titles, chapters
 * and angles.
 *
 * MediaController uses it: hasInterface() gives its supported features, and
 * each of its queries and commands is one interfaceCall() with the
 * commands below. A backend that implements it also declares the signals
 * titleChanged(int), availableTitlesChanged(int), chapterChanged(int),
 * availableChaptersChanged(int), angleChanged(int), availableAnglesChanged(int).
 */

#include <QtCore/QList>
#include <QtCore/QVariant>

#include <kelvox/kelvoxinterfaceid.h>

namespace Kelvox
{
class AddonInterface
{
public:
    /// The groups of commands.
    enum Interface {
        // 1 is not used by the library
        ChapterInterface = 2, ///< chapters: the ChapterCommand values
        AngleInterface = 3,   ///< camera angles: the AngleCommand values
        TitleInterface = 4    ///< titles or tracks: the TitleCommand values
    };

    /// Commands of ChapterInterface.
    enum ChapterCommand {
        availableChapters = 0, ///< no arguments; result: int count
        chapter = 1,           ///< no arguments; result: int current chapter
        setChapter = 2         ///< one int: the chapter to jump to
    };
    /// Commands of AngleInterface.
    enum AngleCommand {
        availableAngles = 0, ///< no arguments; result: int count
        angle = 1,           ///< no arguments; result: int current angle
        setAngle = 2         ///< one int: the angle to show
    };
    /// Commands of TitleInterface.
    enum TitleCommand {
        availableTitles = 0,  ///< no arguments; result: int count
        title = 1,            ///< no arguments; result: int current title
        setTitle = 2,         ///< one int: the title to jump to (its start)
        autoplayTitles = 3,   ///< no arguments; result: bool
        setAutoplayTitles = 4 ///< one bool: whether titles follow each other
    };

    /// Part of the backend media object, deleted with it.
    virtual ~AddonInterface() {}

    /// Whether the object supports the group `iface` for its current source.
    virtual bool hasInterface(Interface iface) const = 0;
    /**
     * Returns: the command's result (an int count or index, a bool for
     * autoplayTitles); an invalid QVariant for an unsupported interface or
     * command, and for the setters.
     */
    virtual QVariant interfaceCall(Interface iface, int command,
                                   const QList<QVariant> &arguments = QList<QVariant>()) = 0;
};
} // namespace Kelvox

Q_DECLARE_INTERFACE(Kelvox::AddonInterface, KELVOX_INTERFACE_ID("AddonInterface0.2"))

#endif
