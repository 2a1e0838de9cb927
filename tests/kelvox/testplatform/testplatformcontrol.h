#ifndef KELVOX_TESTS_TESTPLATFORMCONTROL_H
#define KELVOX_TESTS_TESTPLATFORMCONTROL_H

/*
 * The tests' handle on the test platform plug-in, reached with
 * dynamic_cast from Factory::platformPlugin(). It records the icon names and
 * MIME types it was asked about and vetoes the MIME types it was told to.
 */

#include <QtCore/QStringList>

class TestPlatformControl
{
public:
    virtual ~TestPlatformControl() {}
    virtual QStringList requests() const = 0;
    virtual void clearRequests() = 0;
    virtual void setVetoedMimeTypes(const QStringList &types) = 0;
    /// createMediaStream answers a stream (named "fallback") for every URL from now on.
    virtual void setMakeStreams(bool on) = 0;
    /// Chooses action `index` of the last notification, as a user would. Returns: false if none.
    virtual bool triggerLastAction(int index) = 0;
    /// icon() answers a null icon for these names from now on.
    virtual void setMissingIcons(const QStringList &names) = 0;
    /// The actions offered by the last notification.
    virtual QStringList lastActions() const = 0;
};

#endif
