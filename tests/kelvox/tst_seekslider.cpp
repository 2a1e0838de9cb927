// SeekSlider on the offscreen platform, driven as a user would: it follows
// a media object's state, seekability, length and ticks, and seeks when the
// handle is dragged.

#include <QtTest/QtTest>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include <kelvox/mediaobject.h>
#include <kelvox/platformplugin.h>
#include <kelvox/seekslider.h>

#include "kelvoxtest.h"
#include "testplatform/testplatformcontrol.h"
#include "widgettest.h"

using namespace Kelvox;
using namespace KelvoxTest;

// Checks a seek slider in both directions: backend events must move the handle, and moving the
// handle must produce seek calls in the log. Tests start a media object on the scripted backend,
// attach a slider, then emit ticks or drag and compare the slider's value with the logged seeks.
// The platform plugin is shared by the whole run, so a test that changes its icons sets them back.
class TestSeekSlider : public QObject
{
    Q_OBJECT
    TestPlatformControl *platform = nullptr;

    // Takes the whole log and keeps just the seeks, so anything else recorded up to then is lost
    // to later calls.
    static QStringList seeks()
    {
        return takeLog().filter(QStringLiteral(".seek("));
    }
    /// A media object playing a seekable source of 10 s.
    static void startPlaying(MediaObject &mo)
    {
        // The name becomes the prefix of the log entries, as in mo.seek(7500).
        mo.setObjectName(QStringLiteral("mo"));
        mo.setCurrentSource(QUrl(QStringLiteral("http://127.0.0.1/ten-seconds.ogg")));
        auto *b = backendOf<ScriptedMediaObjectControl>(&mo);
        b->setTotalTime(10000);
        b->setSeekable(true);
        mo.play();
    }

private Q_SLOTS:
    void initTestCase()
    {
        setLibraryPaths(BackendDir | PlatformDir);
        QVERIFY(control());
        // Gives null if another platform plugin was loaded, which ends the run before any widget
        // is tested.
        platform = dynamic_cast<TestPlatformControl *>(Factory::platformPlugin());
        QVERIFY(platform);
    }

    void withoutMediaObject()
    {
        SeekSlider s;
        auto *slider = s.findChild<QSlider *>();
        QVERIFY(!slider->isEnabled());
        QVERIFY(s.isIconVisible());
        QCOMPARE(s.pageStep(), 5000);
        QCOMPARE(s.singleStep(), 500);
        s.setMediaObject(nullptr);
        QVERIFY(!slider->isEnabled());
    }

    void followsAndSeeks()
    {
        // Declared before the slider and so destroyed after it.
        MediaObject mo;
        startPlaying(mo);
        QCOMPARE(mo.tickInterval(), 0);
        SeekSlider s(&mo);
        s.resize(400, 40);
        s.show();
        auto *slider = s.findChild<QSlider *>();
        QVERIFY(slider->isEnabled());
        // The interval was 0 before, meaning no ticks; attaching the slider raised it.
        QCOMPARE(mo.tickInterval(), 350); // so that ticks come at all
        QCOMPARE(slider->maximum(), 10000);
        auto *b = backendOf<ScriptedMediaObjectControl>(&mo);

        takeLog();
        b->emitTick(2500);
        QCOMPARE(slider->value(), 2500);
        // If following a tick counted as a user's move, playback would seek to its own position at
        // every tick.
        QVERIFY(seeks().isEmpty()); // a tick is no seek

        dragSlider(slider, 7500);
        const QStringList sought = seeks();
        QVERIFY(sought.size() >= 2); // tracking: it seeks while dragging
        // Compared with the slider's own value, not with 7500, because a drag lands on a pixel:
        // 10000 ms over at most 400 pixels is 25 ms or more for each.
        QCOMPARE(sought.last(), QStringLiteral("mo.seek(%1)").arg(slider->value()));
        QCOMPARE(QSet<QString>(sought.begin(), sought.end()).size(), sought.size()); // each value once
        QVERIFY(qAbs(slider->value() - 7500) < 500);

        mo.stop();
        QVERIFY(!slider->isEnabled());
        QCOMPARE(slider->value(), 0);
        QVERIFY(seeks().isEmpty());
    }

    void secondMediaObjectReplacesFirst()
    {
        MediaObject first, second;
        startPlaying(first);
        startPlaying(second);
        SeekSlider s(&first);
        s.setMediaObject(&second);
        QCOMPARE(s.mediaObject(), &second);
        auto *slider = s.findChild<QSlider *>();
        // The first object still ticks, but its position must no longer reach the slider; only
        // 3000 from the second may show.
        backendOf<ScriptedMediaObjectControl>(&first)->emitTick(4000);
        QCOMPARE(slider->value(), 0);
        backendOf<ScriptedMediaObjectControl>(&second)->emitTick(3000);
        QCOMPARE(slider->value(), 3000);
    }

    void orientationAndIcon()
    {
        SeekSlider s;
        s.setOrientation(Qt::Vertical);
        QCOMPARE(s.orientation(), Qt::Vertical);
        QCOMPARE(s.findChild<QBoxLayout *>()->direction(), QBoxLayout::TopToBottom);
        s.setIconSize(QSize(32, 32));
        // Asking for 32x32 does not enlarge the picture.
        QCOMPARE(s.findChild<QLabel *>()->pixmap().size(), QSize(8, 8)); // the platform's icon is 8x8

        // Set before the slider is built, which then finds no icon to show.
        platform->setMissingIcons({QStringLiteral("player-time")});
        SeekSlider without;
        QVERIFY(!without.isIconVisible());
        platform->setMissingIcons({});
    }
};

QTEST_MAIN(TestSeekSlider)
#include "tst_seekslider.moc"
