#ifndef KELVOX_ADDONINTERFACE_H
#define KELVOX_ADDONINTERFACE_H

/*
 * Optional second interface of a backend media object: titles, chapters
 * and angles. A backend that implements it also declares the signals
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
    enum Interface {
        // 1 is not used by the library
        ChapterInterface = 2,
        AngleInterface = 3,
        TitleInterface = 4
    };

    enum ChapterCommand { availableChapters = 0, chapter = 1, setChapter = 2 };
    enum AngleCommand { availableAngles = 0, angle = 1, setAngle = 2 };
    enum TitleCommand {
        availableTitles = 0,
        title = 1,
        setTitle = 2,
        autoplayTitles = 3,
        setAutoplayTitles = 4
    };

    virtual ~AddonInterface() {}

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
