// VideoPlayer: its three nodes and two paths, and when play(source) starts
// playback.

#include <QtTest/QtTest>

#include <kelvox/audiooutput.h>
#include <kelvox/mediaobject.h>
#include <kelvox/videoplayer.h>
#include <kelvox/videowidget.h>

#include "kelvoxtest.h"

using namespace Kelvox;
using namespace KelvoxTest;

// Checks the player as a whole, through the calls its media object sends to the scripted backend.
// One test covers the nodes, their ownership and the forwarding of signal and volume; the others
// follow play(source) through its cases: new source, same source, still loading, failed. They
// empty the log, call play() and compare the source and play calls that remain.
class TestVideoPlayer : public QObject
{
    Q_OBJECT
    static QStringList transport()
    {
        QStringList calls;
        for (const QString &c : takeLog()) {
            // Pauses, volume changes and the like are dropped. Cutting at the first dot removes
            // the object's name, so the result does not depend on it; dots inside the URL come
            // later and survive.
            if (c.contains(QLatin1String(".play()")) || c.contains(QLatin1String(".setSource(")))
                calls << c.mid(c.indexOf(QLatin1Char('.')));
        }
        return calls;
    }

private Q_SLOTS:
    void initTestCase() { setLibraryPaths(BackendDir); QVERIFY(control()); }

    void graph()
    {
        auto *player = new VideoPlayer(VideoCategory);
        // These pointers turn null when their object is deleted, which is how the last check sees
        // that the player takes all three with it.
        QPointer<MediaObject> mo = player->mediaObject();
        QPointer<AudioOutput> ao = player->audioOutput();
        QPointer<VideoWidget> vw = player->videoWidget();
        QVERIFY(mo && ao && vw);
        QCOMPARE(ao->category(), VideoCategory);
        QCOMPARE(vw->parentWidget(), player);
        // One path leads to the audio output and one to the video widget.
        QCOMPARE(mo->outputPaths().size(), 2);
        QSignalSpy finished(player, &VideoPlayer::finished);
        backendOf<ScriptedMediaObjectControl>(mo.data())->emitFinished();
        QCOMPARE(finished.size(), 1);
        player->setVolume(0.5f);
        QCOMPARE(player->volume(), 0.5f);
        delete player;
        QVERIFY(!mo && !ao && !vw);
    }

    void playSource()
    {
        VideoPlayer player;
        // Kept in a variable because sameness goes by the source object and its copies, not by the
        // URL, as the last step shows.
        const MediaSource a(QUrl(QStringLiteral("http://127.0.0.1/a.ogg")));
        // Building the player has already logged calls of its own.
        takeLog();
        player.play(a);
        QCOMPARE(transport(), (QStringList{".setSource(http://127.0.0.1/a.ogg)", ".play()"}));
        QVERIFY(player.isPlaying());
        player.play(a); // the same source while playing: nothing
        QVERIFY(transport().isEmpty());
        player.pause();
        player.play(a); // the same source while paused: resumes
        QCOMPARE(transport(), QStringList{".play()"});
        // Built again from the same URL: another source, restarted.
        player.play(MediaSource(QUrl(QStringLiteral("http://127.0.0.1/a.ogg"))));
        QCOMPARE(transport(), (QStringList{".setSource(http://127.0.0.1/a.ogg)", ".play()"}));
    }

    void sourceStillLoading()
    {
        // A backend that opens the source asynchronously is still loading
        // when play(source) looks at the state: the wish to play goes to it.
        VideoPlayer player;
        // Stops the backend from moving on by itself, so the state stays at loading after the
        // source is set.
        backendOf<ScriptedMediaObjectControl>(player.mediaObject())->setAutoStates(false);
        takeLog();
        player.play(MediaSource(QUrl(QStringLiteral("http://127.0.0.1/slow.ogg"))));
        QCOMPARE(player.mediaObject()->state(), LoadingState);
        QCOMPARE(transport(), (QStringList{".setSource(http://127.0.0.1/slow.ogg)", ".play()"}));
    }

    void sourceThatFails()
    {
        VideoPlayer player;
        takeLog();
        player.play(MediaSource(QUrl(QStringLiteral("http://127.0.0.1/broken.ogg"))));
        // There is no play call: the state is already an error when play(source) looks at it, so
        // the request ends there and the error text is kept.
        QCOMPARE(transport(), QStringList{".setSource(http://127.0.0.1/broken.ogg)"});
        QCOMPARE(player.mediaObject()->state(), ErrorState);
        QVERIFY(!player.mediaObject()->errorString().isEmpty());
    }
};

QTEST_MAIN(TestVideoPlayer)
#include "tst_videoplayer.moc"
