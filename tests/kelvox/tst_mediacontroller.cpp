// MediaController on a media object whose backend has the title add-on,
// and on one without.

#include <QtTest/QtTest>

#include <kelvox/mediacontroller.h>
#include <kelvox/mediaobject.h>

#include "kelvoxtest.h"

using namespace Kelvox;
using namespace KelvoxTest;

class TestMediaController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { setLibraryPaths(BackendDir); QVERIFY(control()); }
    void cleanup() { control()->setMediaObjectAddon(false); }

    void withoutAddon()
    {
        MediaObject mo;
        MediaController mc(&mo);
        QCOMPARE(mc.supportedFeatures(), MediaController::Features());
        QCOMPARE(mc.availableTitles(), 0);
        QCOMPARE(mc.currentChapter(), 0);
        QCOMPARE(mc.availableAngles(), 0);
        QVERIFY(mc.autoplayTitles());
        mc.setCurrentTitle(2);
        QCOMPARE(mc.currentTitle(), 0);
    }

    void titles()
    {
        control()->setMediaObjectAddon(true);
        MediaObject mo;
        mo.setObjectName(QStringLiteral("mo"));
        auto *mc = new MediaController(&mo);
        QCOMPARE(mc->parent(), &mo);
        QCOMPARE(mc->supportedFeatures(), MediaController::Titles);
        QCOMPARE(mc->availableTitles(), 3);
        mc->setCurrentTitle(3);
        takeLog();
        mc->nextTitle(); // no bounds check: the backend decides
        QCOMPARE(takeLog(), (QStringList{"mo.interfaceCall(4,1,)", "mo.interfaceCall(4,2,4)"}));
        mc->setAutoplayTitles(false);
        QVERIFY(!mc->autoplayTitles());

        QSignalSpy title(mc, &MediaController::titleChanged);
        backendOf<ScriptedMediaObjectControl>(&mo)->emitTitleChanged(2);
        QCOMPARE(title.size(), 1);
        QCOMPARE(title.at(0).at(0).toInt(), 2);

        // After a switch the controller follows the new backend object; a
        // deleted controller is no longer told.
        auto *gone = new MediaController(&mo);
        delete gone;
        requestBackendSwitch();
        backendOf<ScriptedMediaObjectControl>(&mo)->emitTitleChanged(1);
        QCOMPARE(title.size(), 2);
    }
};

QTEST_MAIN(TestMediaController)
#include "tst_mediacontroller.moc"
