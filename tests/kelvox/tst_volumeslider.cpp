// VolumeSlider on the offscreen platform, driven as a user would: drag the
// slider, click the mute button; it follows the output's volume and mute
// state in its position, tooltip and icon.

#include <QtTest/QtTest>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

#include <kelvox/audiooutput.h>
#include <kelvox/platformplugin.h>
#include <kelvox/volumeslider.h>

#include "kelvoxtest.h"
#include "testplatform/testplatformcontrol.h"
#include "widgettest.h"

using namespace Kelvox;
using namespace KelvoxTest;

// Every case builds its own VolumeSlider and inspects it through the child QSlider and
// QToolButton, then compares them with the AudioOutput it is bound to. QtTest runs initTestCase
// first; it sets the library paths and stores the platform pointer that maximumAndIcon later uses
// to hide an icon. Volumes are fractions on the output and whole percents on the slider, so 0.5 on
// one is 50 on the other.
class TestVolumeSlider : public QObject
{
    Q_OBJECT
    TestPlatformControl *platform = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        setLibraryPaths(BackendDir | PlatformDir);
        QVERIFY(control());
        // The cast gives null if another platform plugin was loaded; the check below then fails
        // and QtTest runs none of the cases, so they can use the pointer unchecked.
        platform = dynamic_cast<TestPlatformControl *>(Factory::platformPlugin());
        QVERIFY(platform);
    }

    void withoutOutput()
    {
        VolumeSlider v;
        auto *slider = v.findChild<QSlider *>();
        QCOMPARE(slider->value(), 0);
        QVERIFY(!slider->isEnabled());
        QVERIFY(!v.findChild<QToolButton *>()->isEnabled());
        QCOMPARE(v.toolTip(), QStringLiteral("Volume: 100%"));
        // Passing null is not a no-op: the slider moves from 0 to 100, matching the tooltip, but
        // stays disabled.
        v.setAudioOutput(nullptr);
        QCOMPARE(slider->value(), 100);
        QVERIFY(!slider->isEnabled());
    }

    void dragAndMute()
    {
        AudioOutput ao;
        ao.setVolume(0.5);
        VolumeSlider v;
        // dragSlider works in pixels, so the slider needs a real laid-out size first.
        v.resize(300, 40);
        v.show();
        v.setAudioOutput(&ao);
        auto *slider = v.findChild<QSlider *>();
        auto *button = v.findChild<QToolButton *>();
        QCOMPARE(slider->value(), 50);
        QCOMPARE(v.toolTip(), QStringLiteral("Volume: 50%"));

        QSignalSpy moved(slider, &QSlider::valueChanged);
        dragSlider(slider, 30);
        const int reached = slider->value();
        // Pixels and slider steps don't map exactly, so 28 to 32 pass and later checks use the
        // value actually reached.
        QVERIFY(qAbs(reached - 30) <= 2);
        QVERIFY(qAbs(ao.volume() - reached / 100.0) < 1e-9);
        QCOMPARE(moved.last().at(0).toInt(), reached); // the output's answer did not move it again
        QCOMPARE(v.toolTip(), QStringLiteral("Volume: %1%").arg(reached));

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(ao.isMuted());
        QCOMPARE(v.toolTip(), QStringLiteral("Muted"));
        QVERIFY(button->icon().cacheKey() != QIcon().cacheKey());
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_End); // while muted: the stored volume moves, the tooltip stays
        QCOMPARE(ao.volume(), 1.0);
        QCOMPARE(v.toolTip(), QStringLiteral("Muted"));
        // Unmuting shows the volume set while muted, 100%, not the one from before the mute.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!ao.isMuted());
        QCOMPARE(v.toolTip(), QStringLiteral("Volume: 100%"));
    }

    void followsOutput()
    {
        AudioOutput ao;
        VolumeSlider v(&ao);
        ao.setVolume(0.8);
        QCOMPARE(v.findChild<QSlider *>()->value(), 80);
    }

    void maximumAndIcon()
    {
        VolumeSlider v;
        v.setMaximumVolume(1.5);
        QCOMPARE(v.findChild<QSlider *>()->maximum(), 150);
        QCOMPARE(v.maximumVolume(), 1.5);
        QVERIFY(v.whatsThis().contains(QLatin1String("150%")));

        // Set before the second widget is constructed, which then hides its mute button because
        // the icon is missing.
        platform->setMissingIcons({QStringLiteral("player-volume")});
        VolumeSlider without;
        QVERIFY(!without.isMuteVisible());
        // The platform is shared by all cases, so the icon is made available again.
        platform->setMissingIcons({});
    }
};

QTEST_MAIN(TestVolumeSlider)
#include "tst_volumeslider.moc"
