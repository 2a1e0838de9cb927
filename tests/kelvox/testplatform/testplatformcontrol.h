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
};

#endif
