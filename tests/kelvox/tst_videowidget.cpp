// VideoWidget on the offscreen platform: picture settings stored and
// forwarded, the backend's video surface in the layout, full-screen window
// flags for embedded and top-level widgets, and a backend switch.

#include <QtTest/QtTest>
#include <QtWidgets/QVBoxLayout>

#include <kelvox/videowidget.h>

#include "kelvoxtest.h"

using namespace Kelvox;
using namespace KelvoxTest;

// Checks what a video widget stores itself, what it passes to the backend and what survives a
// backend switch, then how its window state changes in full screen. The first part reads the call
// log and the backend's surface widget; the second uses plain Qt window flags and runs once inside
// a parent and once as a window.
class TestVideoWidget : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { setLibraryPaths(BackendDir); QVERIFY(control()); }
    void init() { takeLog(); }

    void setup()
    {
        takeLog();
        VideoWidget vw;
        const QStringList made = takeLog();
        // The first entry, from creating the backend object, is skipped. The rest start with a dot
        // because the widget has no name yet.
        QCOMPARE(made.mid(1), (QStringList{".setAspectRatio(0)", ".setScaleMode(0)"}));
        vw.setObjectName(QStringLiteral("vw"));
        auto *surface = vw.findChild<QWidget *>(QStringLiteral("scripted-video-surface"));
        QVERIFY(surface);
        // The widget takes over the surface's size policy, so a layout treats it as it would the
        // surface.
        QCOMPARE(vw.sizePolicy(), surface->sizePolicy());
        QVERIFY(vw.hasMouseTracking() && surface->hasMouseTracking());

        vw.setAspectRatio(VideoWidget::AspectRatio16_9);
        vw.setScaleMode(VideoWidget::ScaleAndCrop);
        vw.setBrightness(0.5);
        vw.setHue(-2.0); // not clamped: ranges are the backend's matter
        QCOMPARE(takeLog(), (QStringList{"vw.setAspectRatio(3)", "vw.setScaleMode(1)", "vw.setBrightness(0.5)",
                                         "vw.setHue(-2)"}));
        QCOMPARE(vw.aspectRatio(), VideoWidget::AspectRatio16_9);
        QCOMPARE(vw.hue(), -2.0);

        // Aspect ratio and scale mode are sent again to the new backend object, whereas the
        // brightness of 0.5 set above is not carried over and reads 0.0.
        requestBackendSwitch();
        const QStringList again = takeLog();
        QVERIFY(again.contains(QStringLiteral("vw.setAspectRatio(3)")));
        QVERIFY(again.contains(QStringLiteral("vw.setScaleMode(1)")));
        QCOMPARE(vw.brightness(), 0.0); // colours are the new backend's own
        QVERIFY(vw.findChild<QWidget *>(QStringLiteral("scripted-video-surface")));
    }

    void fullScreen_data()
    {
        QTest::addColumn<bool>("embedded");
        QTest::newRow("embedded") << true;
        QTest::newRow("top-level") << false;
    }
    void fullScreen()
    {
        QFETCH(bool, embedded);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *vw = new VideoWidget(embedded ? &window : nullptr);
        // Embedded, the widget belongs to the window and must not be deleted twice; as a top-level
        // widget it has no parent, so this pointer deletes it.
        QScopedPointer<VideoWidget> owner(embedded ? nullptr : vw);
        if (embedded)
            layout->addWidget(vw);
        window.show();
        vw->show();
        // Taken after show(), so that flags Qt adds on showing are part of the comparison.
        const Qt::WindowFlags before = vw->windowFlags();

        vw->enterFullScreen();
        // An embedded widget can fill the screen only as a window of its own, so its flags have to
        // change; a top-level one keeps them.
        QVERIFY(vw->isWindow());
        QVERIFY(vw->isFullScreen());
        QVERIFY(vw->property("fullScreen").toBool());
        if (!embedded)
            QCOMPARE(vw->windowFlags(), before);

        vw->exitFullScreen();
        QVERIFY(!vw->isFullScreen());
        if (embedded) {
            // Back inside its parent it is a sub-window, not a plain widget, and the parent was
            // kept all along.
            QCOMPARE(vw->windowType(), Qt::SubWindow);
            QCOMPARE(vw->parentWidget(), &window);
        } else {
            QCOMPARE(vw->windowFlags(), before);
        }
        // Qt hides a widget when its window flags change, so leaving full screen has to show it
        // again.
        QVERIFY(vw->isVisible());
    }
};

QTEST_MAIN(TestVideoWidget)
#include "tst_videowidget.moc"
