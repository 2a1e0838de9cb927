// The window player as a user meets it: a real window on the test X
// display under a window manager, driven by xdotool (keys, clicks,
// double-clicks through the X server), on generated media; the playlist
// expansion on small playlist files; the settings of two runs (the window
// class twice, and the real kelvox-player program twice).
#include "commandlineplayer.h" // isNullDevice()
#include "dvdfixture.h"
#include "mprisadaptor.h"
#include "playerwindow.h"
#include "playbacktest.h"
#include "playlistmodel.h"
#include "testmedia.h"
#include "testprocess.h"
#include "videotest.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtGui/QDropEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStackedWidget>

#include <Kelvox/AudioOutput>
#include <Kelvox/BackendCapabilities>
#include <Kelvox/EffectWidget>
#include <Kelvox/Factory>
#include <Kelvox/MediaObject>
#include <Kelvox/SeekSlider>

#include <memory>

using namespace KelvoxPlay;

namespace
{
// Set once in main() from VideoTest::useTestDisplay(). When it is false, initTestCase() starts no
// window manager and init() skips the tests that come after its check.
bool g_display = false;
QString g_settingsDir; // every QSettings of this process and its children

// Runs a tool while the event loop goes on (the window must answer the X
// server or the bus meanwhile). Returns: whether it ran and exited 0.
bool runTool(const QString &program, const QStringList &args, QString *output = nullptr)
{
    // The start is awaited with a short blocking wait, but the run itself is awaited through
    // qWaitFor(), which keeps delivering this process's events. A blocking waitForFinished() here
    // would lock up with playerctl: it waits for a bus answer that this same process has to give.
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(5000))
        return false;
    // A tool that hangs past 10 s is killed, then waited for briefly, so that the QProcess is not
    // destroyed with its child still running. The caller just sees false, as it does for a
    // non-zero exit code.
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    // The text is trimmed, so a tool that prints one line compares equal to the bare word:
    // "Playing\n" becomes "Playing". It is filled in even when the exit code then makes the result
    // false.
    if (output)
        *output = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool xdotool(const QStringList &args)
{
    return runTool(QStringLiteral("xdotool"), args);
}

// What playerctl answers about our player ("" when it fails).
QString playerctl(const QStringList &args)
{
    QString out;
    // The failure marker is a non-empty text on purpose of the comparisons: commands such as
    // play-pause print nothing, and their tests compare with an empty QString. A failed call must
    // therefore not look like silent success. The -p option limits playerctl to the player whose
    // bus name ends in "kelvox".
    if (!runTool(QStringLiteral("playerctl"), QStringList{QStringLiteral("-p"), QStringLiteral("kelvox")} + args, &out))
        return QStringLiteral("(failed)");
    return out;
}

// A session bus of the test's own while it lives.
class SessionBus
{
public:
    // Returns false when dbus-daemon is not installed, does not start, or prints no address within
    // 5 s; initTestCase() then drops the object, and mediaPlayerBus() skips. The daemon stays a
    // direct child through --nofork, so m_process keeps referring to the running bus and not to a
    // parent that has already exited.
    bool start()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            return false;
        m_process.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_process.waitForStarted(5000))
            return false;
        // The daemon prints its address as one line on standard output (file descriptor 1).
        // Waiting for a complete line avoids taking half an address.
        if (!QTest::qWaitFor([&] { return m_process.canReadLine(); }, 5000))
            return false;
        m_address = QString::fromLatin1(m_process.readLine()).trimmed();
        return !m_address.isEmpty();
    }
    QString address() const { return m_address; }

private:
    TestProcess::OwnedProcess m_process;
    QString m_address;
};

QString windowId(const QWidget &w)
{
    // The id is that of the top-level window, whichever child widget is passed, because window
    // managers activate top-level windows.
    return QString::number(w.window()->winId());
}

// Keys go through the X server to the focused window, as a user's do.
bool pressKey(const QWidget &w, const QString &key)
{
    // The activation needs a running window manager, which is why init() skips without one. With
    // --sync the key is sent after the window has become active; otherwise it could reach whatever
    // had the focus before. A true result means that the key was sent, not that the player has
    // acted on it, so callers poll for the effect.
    return xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), windowId(w)})
        && xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
}

bool click(const QPoint &global, int repeat = 1)
{
    // Moves the pointer and presses the left button in one xdotool call. With repeat 2 the presses
    // are 60 ms apart, close enough to count as a double-click. The point is in screen
    // coordinates, so callers map it from their widget first.
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
                    QString::number(global.y()), QStringLiteral("click"), QStringLiteral("--repeat"),
                    QString::number(repeat), QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")});
}

QImage grab(const QWidget *w)
{
    // Reads the pixels from the screen and not from the widget's own painting, so the picture
    // holds what the user would see, including anything drawn by another window on top. The widget
    // must be shown and exposed at the time of the call.
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    return w->screen()->grabWindow(0, origin.x(), origin.y(), w->width(), w->height()).toImage();
}

// Share of the pixels near `color` (each channel within 40).
double shareOf(const QImage &image, QColor color)
{
    // A failed grab counts as a share of 0. Checks for "more than" then fail as they should, but a
    // check for "less than" passes, so the tests pair the two on the same image.
    if (image.isNull())
        return 0;
    qint64 near = 0;
    qint64 all = 0;
    // Each second pixel in both directions is enough for an area estimate: a 100 x 100 image gives
    // 50 x 50 = 2500 samples instead of 10000.
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            ++all;
            // The tolerance absorbs JPEG losses and the blending at scaled edges. For the red
            // cover (220, 30, 30), a pixel of (200, 45, 20) counts, while (180, 30, 30) does not,
            // as its red is off by exactly 40.
            if (std::abs(c.red() - color.red()) < 40 && std::abs(c.green() - color.green()) < 40
                && std::abs(c.blue() - color.blue()) < 40)
                ++near;
        }
    }
    return all ? double(near) / double(all) : 0;
}

bool copyTo(const QString &from, const QString &to)
{
    // QFile::copy() refuses to overwrite, so an older target has to go first. An empty source
    // name, as a path that could not be provided, gives false.
    QFile::remove(to);
    return !from.isEmpty() && QFile::copy(from, to);
}

void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

const QString kPlayer = QStringLiteral(KELVOX_PLAYER_PROGRAM);

// The cover art of the tagged files: a blue square with an orange disc.
const QColor kCoverBlue(30, 140, 220);
// The disc of radius 72 covers about 16300 of the 57600 pixels, so the art is roughly 28 % orange
// and 72 % blue. The thresholds in embeddedCover() and screenshot() lie well below that, since the
// art fills just part of the area they measure. Changing the radius or the colours shifts those
// shares.
const QColor kCoverOrange(240, 150, 40);
QImage makeCoverArt()
{
    QImage image(240, 240, QImage::Format_RGB32);
    image.fill(kCoverBlue);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kCoverOrange);
    painter.drawEllipse(QPoint(120, 120), 72, 72);
    return image;
}

// An MP3 of `seconds` of a tone with tags and, when `cover` is given, that
// picture attached. Returns: what went wrong; empty on success.
QString makeTaggedMp3(const QString &path, const QString &title, int track, double hz, const QString &cover,
                      double seconds = 6)
{
    // The input is generated by ffmpeg's sine source; 440 Hz for 6 s gives
    // "sine=f=440:d=6:r=44100". No prompt can stall the run, as -y overwrites an existing file and
    // -nostdin keeps ffmpeg from reading the terminal.
    QStringList args = {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                        QStringLiteral("error"),    QStringLiteral("-y"),           QStringLiteral("-f"),
                        QStringLiteral("lavfi"),    QStringLiteral("-i"),
                        QStringLiteral("sine=f=%1:d=%2:r=44100").arg(hz).arg(seconds)};
    // The picture is a second input, so it has to be added before the output options. With two
    // inputs the streams are mapped explicitly: sound from the first, picture from the second. The
    // attached_pic disposition marks the picture as cover art and not as a video track.
    if (!cover.isEmpty())
        args << QStringLiteral("-i") << cover << QStringLiteral("-map") << QStringLiteral("0:a")
             << QStringLiteral("-map") << QStringLiteral("1:v") << QStringLiteral("-c:v") << QStringLiteral("png")
             << QStringLiteral("-disposition:v") << QStringLiteral("attached_pic");
    args << QStringLiteral("-c:a") << QStringLiteral("libmp3lame") << QStringLiteral("-id3v2_version")
         << QStringLiteral("3") << QStringLiteral("-metadata") << QStringLiteral("title=") + title
         << QStringLiteral("-metadata") << QStringLiteral("artist=The Sine Quartet") << QStringLiteral("-metadata")
         << QStringLiteral("album=Pure Tones, Vol. 2") << QStringLiteral("-metadata")
         << QStringLiteral("track=%1").arg(track) << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // This also covers an ffmpeg that is not installed, because waitForFinished() returns false
    // for a process that never started. The prefix keeps the returned text non-empty even if
    // ffmpeg printed nothing, so a failure is not taken for success.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return QStringLiteral("ffmpeg: ") + QString::fromLocal8Bit(ffmpeg.readAllStandardError());
    return QString();
}

// Answers the modal input dialogs as they come up, one value each in turn
// (a null value cancels), from timer events of the dialogs' own loops.
class DialogAnswers : public QObject
{
public:
    explicit DialogAnswers(const QStringList &values)
        : m_values(values)
    {
        // The timer is what makes this work: a modal dialog blocks the code that opened it, but
        // its own event loop still delivers timer events to this object. The object must therefore
        // exist before the action that opens the dialogs is triggered.
        startTimer(50);
    }
    bool done() const { return m_values.isEmpty(); }

protected:
    void timerEvent(QTimerEvent *) override
    {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        // One dialog can still be up when the next tick comes, 50 ms later; comparing with m_last
        // keeps it from using up the answer meant for the following dialog.
        if (!dialog || dialog == m_last || m_values.isEmpty())
            return;
        m_last = dialog;
        const QString value = m_values.takeFirst();
        // Null and empty differ here: QString() rejects the dialog, while an empty but non-null
        // string is entered and accepted.
        if (value.isNull()) {
            dialog->reject();
            return;
        }
        dialog->setTextValue(value);
        dialog->accept();
    }

private:
    QStringList m_values;
    // A QPointer turns null when its dialog is deleted, so a later dialog that happens to get the
    // same address is still seen as a new one.
    QPointer<QInputDialog> m_last;
};
} // namespace

class tst_KelvoxPlayer : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // expand() and dropAddsEntries() compare the whole content of this directory, so no other test
    // may add media files to it. The tests that make their own tracks use the directories
    // "embedded" and "pure tones" instead.
    QString m_album;   // a directory: one.wav, two.wav, cover.jpg
    QString m_long;    // 60 s
    QString m_bad;     // random bytes named .mp4
    QString m_video;
    std::unique_ptr<TestProcess::WindowManager> m_wm;
    bool m_haveWm = false;
    std::unique_ptr<SessionBus> m_bus;
    // Declared last, so it is destroyed first: the window goes while its bus, the window manager
    // and the files in m_dir still exist. cleanup() normally empties it long before that.
    std::unique_ptr<PlayerWindow> m_window;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A shown, exposed window (with settings of its own run), or a skip.
    bool openWindow()
    {
        // Assigning destroys any earlier window after the new one has been built. The size is kept
        // small so that fullScreen() can tell the normal window from one that fills the screen.
        m_window = std::make_unique<PlayerWindow>(nullptr, false);
        m_window->resize(800, 520);
        m_window->show();
        return QTest::qWaitForWindowExposed(m_window.get());
    }
    // Both conditions are needed. At a hand-over between entries the state can stay at playing, so
    // the state alone would not show which entry is on; the row alone can point at an entry that
    // is still loading.
    bool waitPlaying(int row, int timeoutMs = 20000)
    {
        return QTest::qWaitFor(
            [&] {
                return m_window->playingRow() == row && m_window->mediaObject()->state() == Kelvox::PlayingState;
            },
            timeoutMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Lets the plugin loader find the plugins of the build tree. It has to come before init()
        // first asks the Factory for a backend.
        QCoreApplication::addLibraryPath(QStringLiteral(KELVOX_PLAY_BUILD_PLUGIN_DIR));
        m_album = path(QStringLiteral("album"));
        QVERIFY(QDir().mkpath(m_album));
        QVERIFY(copyTo(TestMedia::path(TestMedia::WavS16), m_album + QStringLiteral("/one.wav")));
        QVERIFY(copyTo(TestMedia::path(TestMedia::WavS16), m_album + QStringLiteral("/two.wav")));
        QImage cover(64, 64, QImage::Format_RGB32);
        // The same red, (220, 30, 30), is what the picture checks later look for. The file lies
        // beside one.wav and two.wav, and it must not show up when the directory is expanded as a
        // playlist.
        cover.fill(QColor(220, 30, 30));
        QVERIFY(cover.save(m_album + QStringLiteral("/cover.jpg")));
        m_long = path(QStringLiteral("long.ogg"));
        QVERIFY(copyTo(TestMedia::path(TestMedia::LongTone), m_long));
        m_bad = path(QStringLiteral("bad.mp4"));
        QVERIFY(copyTo(TestMedia::path(TestMedia::RandomBytes), m_bad));
        m_video = TestMedia::path(TestMedia::Mp4H264Aac);
        QVERIFY(!m_video.isEmpty());
        if (g_display) {
            m_wm = std::make_unique<TestProcess::WindowManager>();
            // The result is kept and not verified, so a machine without the window manager skips
            // the window tests and still runs expand().
            m_haveWm = m_wm->start();
        }
        // Before anything opens the session bus: the player registers on ours.
        m_bus = std::make_unique<SessionBus>();
        if (m_bus->start())
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toLocal8Bit());
        else
            m_bus.reset();
    }

    void init()
    {
        // expand() works on playlist files alone and opens no window, so it runs even where there
        // is no backend or display. The other tests pass through the two checks below, and a skip
        // here also skips the test function for that data row.
        if (QByteArray(QTest::currentTestFunction()) == "expand")
            return;
        if (!Kelvox::Factory::backend())
            QSKIP("no media backend");
        if (!g_display || !m_haveWm)
            QSKIP("needs the test X display (scripts/test-services.sh) and openbox");
    }

    // Runs after a failed test too, since a failing QVERIFY just returns from the test function.
    // So no window plays on into the next test.
    void cleanup() { m_window.reset(); }

    void expand_data()
    {
        QTest::addColumn<QString>("file");     // written into the temporary directory
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected"); // "@/" stands for the directory
        const QByteArray url = "http://127.0.0.1:1/stream.ogg";
        // Covers the forms of a line: "#" lines and blank ones are dropped, a CR before the line
        // end is removed, a relative name is resolved against the directory of the list, and
        // absolute paths and URLs stay as they are.
        QTest::newRow("m3u") << "list.m3u"
                             << QByteArray("#EXTM3U\n#EXTINF:2,One\nalbum/one.wav\r\n\n/abs/x.ogg\n" + url + "\n")
                             << QStringList{"@/album/one.wav", "/abs/x.ogg", QString::fromLatin1(url)};
        QTest::newRow("m3u8 utf-8") << "list.m3u8" << QByteArray("album/t\xc3\xa9st.mp3\n")
                                    << QStringList{QStringLiteral("@/album/t\u00e9st.mp3")};
        // File2 stands before File1 in the text, so a reader that keeps the order of the lines
        // would give two.wav first and fail.
        QTest::newRow("pls in number order")
            << "list.pls"
            << QByteArray("[playlist]\nFile2=album/two.wav\nTitle2=Two\nFile1=album/one.wav\nNumberOfEntries=2\nVersion=2\n")
            << QStringList{"@/album/one.wav", "@/album/two.wav"};
        QTest::newRow("xspf") << "list.xspf"
                              << QByteArray("<?xml version=\"1.0\"?><playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">"
                                            "<title>T</title><trackList>"
                                            "<track><location>album/one.wav</location><title>x</title></track>"
                                            "<track><location>file:///tmp/a%20b.ogg</location></track>"
                                            "</trackList></playlist>")
                              << QStringList{"@/album/one.wav", "/tmp/a b.ogg"};
        // The inner list is replaced by its content at its own place, so long.ogg comes before
        // album/two.wav. expand() writes inner.m3u anew for each row.
        QTest::newRow("nested") << "outer.m3u" << QByteArray("inner.m3u\nalbum/two.wav\n")
                                << QStringList{"@/long.ogg", "@/album/two.wav"};
        // An empty file name makes expand() pass the album directory itself. The result is sorted
        // by name and leaves out cover.jpg, which is no media file.
        QTest::newRow("directory") << "" << QByteArray() << QStringList{"@/album/one.wav", "@/album/two.wav"};
    }

    void expand()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        writeFile(path(QStringLiteral("inner.m3u")), "long.ogg\n");
        QString name = m_album;
        if (!file.isEmpty()) {
            name = path(file);
            writeFile(name, content);
        }
        // The temporary directory has a new name in each run, so the data rows hold "@/" for it:
        // "@/long.ogg" becomes the full path of long.ogg in m_dir.
        for (QString &e : expected)
            e.replace(QLatin1String("@/"), m_dir.path() + QLatin1Char('/'));
        QCOMPARE(PlaylistModel::expand({name}), expected);
    }

    // Open Disc's entries name the kind of disc and its place, and stay as
    // they are through the expansion (they are no files to look into).
    void discEntries_data()
    {
        QTest::addColumn<QString>("entry");
        // The kind of disc travels as an int, which the test data can hold without registering the
        // enum as a metatype.
        QTest::addColumn<int>("discType");
        QTest::addColumn<QString>("device");
        QTest::newRow("dvd folder") << "dvd:/media/disc" << int(Kelvox::Dvd) << "/media/disc";
        QTest::newRow("dvd drive") << "dvd:" << int(Kelvox::Dvd) << "";
        QTest::newRow("cd image") << "cd:/tmp/disc.toc" << int(Kelvox::Cd) << "/tmp/disc.toc";
    }

    void discEntries()
    {
        QFETCH(QString, entry);
        QFETCH(int, discType);
        QFETCH(QString, device);
        QCOMPARE(PlaylistModel::expand({entry}), QStringList{entry});
        const Kelvox::MediaSource source = PlaylistModel::sourceFor(entry);
        QCOMPARE(source.type(), Kelvox::MediaSource::Disc);
        QCOMPARE(int(source.discType()), discType);
        QCOMPARE(source.deviceName(), device);
    }

    // The playlist plays as one queue: the first entry hands over to the
    // next without stopping or loading again, a broken entry is marked
    // with its error and skipped, and the end says "Finished".
    void queueSkipsFailedAndFinishes()
    {
        QVERIFY(openWindow());
        QList<Kelvox::State> states;
        connect(m_window->mediaObject(), &Kelvox::MediaObject::stateChanged, this,
                [&](Kelvox::State s) { states.append(s); });
        m_window->openAndPlay({m_album + QStringLiteral("/one.wav"), m_album + QStringLiteral("/two.wav"), m_bad,
                               m_long});
        QVERIFY(waitPlaying(0));
        // Gives the window time to paint the cover before the screen is grabbed; the playing state
        // alone does not say that anything has been drawn.
        QTest::qWait(300);
        QVERIFY(m_window->showsCover());
        // The picture area shows the red cover beside the file, not black.
        auto *screen = m_window->findChild<QStackedWidget *>();
        QVERIFY(screen);
        const QImage picture = grab(screen);
        QVERIFY2(shareOf(picture, QColor(220, 30, 30)) > 0.3,
                 qPrintable(QStringLiteral("red share %1").arg(shareOf(picture, QColor(220, 30, 30)))));
        QVERIFY(shareOf(picture, Qt::black) < 0.2);

        // Forgets the loading of the first entry. From here to the change of row, a loading or
        // stopped state could come just from the hand-over, which has to be gapless.
        states.clear();
        QVERIFY(QTest::qWaitFor([&] { return m_window->playingRow() == 1; }, 10000));
        QVERIFY2(!states.contains(Kelvox::LoadingState) && !states.contains(Kelvox::StoppedState),
                 "the hand-over to the second entry restarted the media object");

        // The broken third entry: marked, named in the status bar, skipped.
        QVERIFY(waitPlaying(3));
        const QString error = m_window->playlist()->error(2);
        QVERIFY(!error.isEmpty());
        QVERIFY2(m_window->noticeText().contains(QLatin1String("bad.mp4")) && m_window->noticeText().contains(error),
                 qPrintable(m_window->noticeText()));
        QVERIFY(m_window->playlist()->error(0).isEmpty());
        QVERIFY(m_window->statusText().startsWith(QLatin1String("Playing")));

        // To the end of the last entry.
        m_window->mediaObject()->seek(m_window->mediaObject()->totalTime() - 800);
        QVERIFY(QTest::qWaitFor([&] { return m_window->isFinished(); }, 15000));
        QTest::qWait(300); // late state changes must not take the word back
        QCOMPARE(m_window->statusText(), QStringLiteral("Finished"));
    }

    // A single broken source: the state is the error, not "Finished".
    void onlyEntryFails()
    {
        QVERIFY(openWindow());
        m_window->openAndPlay({m_bad});
        QVERIFY(QTest::qWaitFor([&] { return !m_window->playlist()->error(0).isEmpty(); }, 10000));
        // Leaves time for state changes that follow the error, which could replace the error text
        // in the status line.
        QTest::qWait(200);
        QVERIFY2(m_window->statusText().startsWith(QLatin1String("Error: ")), qPrintable(m_window->statusText()));
        QVERIFY(!m_window->isFinished());
    }

    void keys()
    {
        QVERIFY(openWindow());
        m_window->openAndPlay({m_long, m_album + QStringLiteral("/one.wav")});
        QVERIFY(waitPlaying(0));
        Kelvox::MediaObject *media = m_window->mediaObject();
        Kelvox::AudioOutput *audio = m_window->audioOutput();
        media->seek(20000);
        QVERIFY(QTest::qWaitFor([&] { return media->currentTime() >= 20000; }, 5000));

        // The margins tell a jump from ordinary playback. From 20000 ms the position must reach
        // 24500 within 3 s, while playing alone would get to about 23000. For Left, the position
        // must drop by at least 3000, which leaves room for the sound that plays on meanwhile.
        const qint64 before = media->currentTime();
        QVERIFY(pressKey(*m_window, QStringLiteral("Right")));
        QVERIFY2(QTest::qWaitFor([&] { return media->currentTime() >= before + 4500; }, 3000),
                 qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(media->currentTime())));
        const qint64 after = media->currentTime();
        QVERIFY(pressKey(*m_window, QStringLiteral("Left")));
        QVERIFY(QTest::qWaitFor([&] { return media->currentTime() <= after - 3000; }, 3000));

        // A known start makes the steps exact: Up gives 0.55, and two Downs from there give 0.45.
        // The tolerance of 0.01 is well below one step of 0.05, so a missed or doubled key is
        // noticed.
        audio->setVolume(0.5);
        QVERIFY(pressKey(*m_window, QStringLiteral("Up")));
        QVERIFY(QTest::qWaitFor([&] { return qAbs(audio->volume() - 0.55) < 0.01; }, 3000));
        QVERIFY(pressKey(*m_window, QStringLiteral("Down")));
        QVERIFY(pressKey(*m_window, QStringLiteral("Down")));
        QVERIFY(QTest::qWaitFor([&] { return qAbs(audio->volume() - 0.45) < 0.01; }, 3000));
        QVERIFY(pressKey(*m_window, QStringLiteral("m")));
        QVERIFY(QTest::qWaitFor([&] { return audio->isMuted(); }, 3000));
        QVERIFY(pressKey(*m_window, QStringLiteral("m")));
        QVERIFY(QTest::qWaitFor([&] { return !audio->isMuted(); }, 3000));

        QVERIFY(pressKey(*m_window, QStringLiteral("space")));
        QVERIFY(QTest::qWaitFor([&] { return media->state() == Kelvox::PausedState; }, 3000));
        QVERIFY(m_window->statusText().startsWith(QLatin1String("Paused")));
        QVERIFY(pressKey(*m_window, QStringLiteral("space")));
        QVERIFY(QTest::qWaitFor([&] { return media->state() == Kelvox::PlayingState; }, 3000));

        // Row 0 is the long file, so it cannot have reached its own end by now; the change to row
        // 1 comes from the key.
        QVERIFY(pressKey(*m_window, QStringLiteral("n")));
        QVERIFY(waitPlaying(1, 10000));
        QVERIFY(pressKey(*m_window, QStringLiteral("p")));
        QVERIFY(waitPlaying(0, 10000));
    }

    void fullScreen()
    {
        QVERIFY(openWindow());
        m_window->openAndPlay({m_video});
        QVERIFY(waitPlaying(0));
        QVERIFY(QTest::qWaitFor([&] { return !m_window->showsCover(); }, 5000));
        const QRect screen = m_window->screen()->geometry();
        // The flag and the real geometry are checked together, because Qt can report full screen
        // before the window manager has resized the window.
        auto isFull = [&] {
            return m_window->isFullScreen() && m_window->windowHandle()->geometry() == screen;
        };
        QVERIFY(pressKey(*m_window, QStringLiteral("f")));
        QVERIFY2(QTest::qWaitFor(isFull, 5000), "F did not make the window full screen");
        // Only the picture is left, and it fills the screen.
        auto *picture = m_window->findChild<QStackedWidget *>();
        QVERIFY(QTest::qWaitFor([&] { return picture->size() == screen.size(); }, 3000));
        QVERIFY(pressKey(*m_window, QStringLiteral("Escape")));
        QVERIFY(QTest::qWaitFor([&] { return !m_window->isFullScreen(); }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return m_window->width() < screen.width(); }, 5000));

        // Lets the restored layout settle, because the click point is worked out from the
        // picture's place at this moment.
        QTest::qWait(300);
        QVERIFY(click(picture->mapToGlobal(picture->rect().center()), 2));
        QVERIFY2(QTest::qWaitFor(isFull, 5000), "a double-click did not make the window full screen");
        // The point is computed again, since the picture now fills the screen and its centre has
        // moved. The same gesture has to lead back out of full screen.
        QVERIFY(click(picture->mapToGlobal(picture->rect().center()), 2));
        QVERIFY(QTest::qWaitFor([&] { return !m_window->isFullScreen(); }, 5000));
    }

    // A click on the seek slider's groove jumps to the clicked point.
    void seekSliderClickJumps()
    {
        QVERIFY(openWindow());
        m_window->openAndPlay({m_long});
        QVERIFY(waitPlaying(0));
        Kelvox::MediaObject *media = m_window->mediaObject();
        QVERIFY(QTest::qWaitFor([&] { return media->totalTime() > 0; }, 5000));
        // The QSlider is looked up inside the SeekSlider, so that another slider in the window
        // cannot be picked by mistake. It stays disabled until seeking is possible, hence the wait
        // below.
        auto *slider = m_window->findChild<Kelvox::SeekSlider *>()->findChild<QSlider *>();
        QVERIFY(slider);
        QVERIFY(QTest::qWaitFor([&] { return slider->isEnabled(); }, 5000));
        const QPoint point(slider->width() * 3 / 4, slider->height() / 2);
        QVERIFY(click(slider->mapToGlobal(point)));
        // A file of 60 s gives 45000 ms here. The tolerance of 4 s covers the slider's coarse
        // steps, the margins of its groove and the playback that goes on while the test polls; a
        // step of a page or no jump at all would normally land far outside it.
        const qint64 expected = media->totalTime() * 3 / 4;
        QVERIFY2(QTest::qWaitFor([&] { return qAbs(media->currentTime() - expected) < 4000; }, 5000),
                 qPrintable(QStringLiteral("at %1, expected about %2").arg(media->currentTime()).arg(expected)));
    }

    // playerctl drives the player through the session bus.
    void mediaPlayerBus()
    {
        if (!m_bus || QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty())
            QSKIP("needs dbus-daemon and playerctl");
        QVERIFY(openWindow());
        auto *service = new MprisService(m_window.get());
        QVERIFY(service->registerOnSessionBus());
        // The exact name matters: the last part, "kelvox", is what playerctl() selects the player
        // by.
        QCOMPARE(service->serviceName(), QStringLiteral("org.mpris.MediaPlayer2.kelvox"));
        m_window->openAndPlay({m_long, m_album + QStringLiteral("/one.wav")});
        QVERIFY(waitPlaying(0));
        Kelvox::MediaObject *media = m_window->mediaObject();

        QCOMPARE(playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));
        QCOMPARE(playerctl({QStringLiteral("metadata"), QStringLiteral("xesam:url")}),
                 QUrl::fromLocalFile(m_long).toString());
        // The command prints nothing when it works. The bus call returning does not mean that the
        // state has changed yet, so the new state is polled before the status is asked for again.
        QCOMPARE(playerctl({QStringLiteral("play-pause")}), QString());
        QVERIFY(QTest::qWaitFor([&] { return media->state() == Kelvox::PausedState; }, 3000));
        QCOMPARE(playerctl({QStringLiteral("status")}), QStringLiteral("Paused"));
        QCOMPARE(playerctl({QStringLiteral("play")}), QString());
        QVERIFY(QTest::qWaitFor([&] { return media->state() == Kelvox::PlayingState; }, 3000));

        QCOMPARE(playerctl({QStringLiteral("volume"), QStringLiteral("0.4")}), QString());
        QVERIFY(QTest::qWaitFor([&] { return qAbs(m_window->audioOutput()->volume() - 0.4) < 0.01; }, 3000));
        // playerctl takes the position in seconds, while the media object counts in milliseconds:
        // 30 must arrive as about 30000.
        QCOMPARE(playerctl({QStringLiteral("position"), QStringLiteral("30")}), QString());
        QVERIFY2(QTest::qWaitFor([&] { return qAbs(media->currentTime() - 30000) < 2000; }, 3000),
                 qPrintable(QString::number(media->currentTime())));

        QCOMPARE(playerctl({QStringLiteral("next")}), QString());
        QVERIFY(waitPlaying(1, 10000));
        // The cover beside the second entry is its art.
        QCOMPARE(playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:artUrl")}),
                 QUrl::fromLocalFile(m_album + QStringLiteral("/cover.jpg")).toString());
        QCOMPARE(playerctl({QStringLiteral("previous")}), QString());
        QVERIFY(waitPlaying(0, 10000));
    }

    // An effect from the menu goes into the sound's path, with its editor.
    void effectFromMenu()
    {
        const QList<Kelvox::EffectDescription> effects = Kelvox::BackendCapabilities::availableAudioEffects();
        if (effects.isEmpty())
            QSKIP("the backend offers no audio effects");
        QVERIFY(openWindow());
        QAction *insert = nullptr;
        // The menu entry is found by its text, which has to equal the effect's name as the backend
        // reports it. Which effects exist depends on the backend, so the test takes the first one
        // and names none.
        for (QAction *a : m_window->findChildren<QAction *>()) {
            if (a->text() == effects.first().name())
                insert = a;
        }
        QVERIFY(insert);
        insert->trigger();
        QVERIFY2(m_window->findChildren<Kelvox::EffectWidget *>().size() == 1, qPrintable(m_window->noticeText()));
        QVERIFY(m_window->noticeText().contains(QLatin1String("inserted")));
        // Playing afterwards shows that the sound still gets through with the effect inserted.
        m_window->openAndPlay({m_album + QStringLiteral("/one.wav")});
        QVERIFY(waitPlaying(0));
    }

    // What one run stored comes back in the next: the playlist, the
    // volume, the crossfade.
    void settingsPersist()
    {
        const QStringList entries{m_album + QStringLiteral("/one.wav"), m_long};
        {
            // The inner scope ends the first run: the window is destroyed before the settings are
            // changed and read again. Both windows live in one process, so without the scope the
            // second could start before the first had finished storing.
            PlayerWindow first;
            first.openAndPlay(entries);
            first.audioOutput()->setVolume(0.3);
            first.setCrossfade(2000);
        }
        {
            // A stored device that is gone: the sound goes elsewhere, and the window says so.
            QSettings s(QStringLiteral("kelvox"), QStringLiteral("kelvox-player"));
            // The scope around this QSettings makes it write the value out before the next window
            // reads it.
            s.setValue(QStringLiteral("device"), QStringLiteral("Unplugged Headphones"));
        }
        PlayerWindow second;
        QVERIFY2(second.noticeText().contains(QLatin1String("Unplugged Headphones"))
                     && second.noticeText().contains(QLatin1String("not available")),
                 qPrintable(second.noticeText()));
        QCOMPARE(second.playlist()->locations(), entries);
        QVERIFY(qAbs(second.audioOutput()->volume() - 0.3) < 0.01);
        QCOMPARE(second.crossfadeMs(), 2000);
        // The crossfade of 2000 ms reaches the media object as -2000: a negative transition time
        // stands for an overlap of two sources, a positive one for a gap between them.
        QCOMPARE(second.mediaObject()->transitionTime(), -2000);
    }

    // A device chosen in the Audio Device menu is the one the sound goes
    // to, is checked in the menu, and is the next run's device.
    void deviceMenuChoiceIsStored()
    {
        const QList<Kelvox::AudioOutputDevice> devices = Kelvox::BackendCapabilities::availableAudioOutputDevices();
        // The null device is chosen because it can be present without any sound hardware. The
        // iterator is used by the checks below, so the list must stay alive and the search must
        // have found something.
        const auto null = std::find_if(devices.begin(), devices.end(), [](const Kelvox::AudioOutputDevice &d) {
            return isNullDevice(d);
        });
        QVERIFY2(null != devices.end(), "the backend lists no null device");
        auto menuEntry = [&](const PlayerWindow &window) -> QAction * {
            for (QAction *a : window.findChildren<QAction *>()) {
                // The device entries are told from other actions by being checkable as well as by
                // their text. The result is null when the menu has no such entry, so callers check
                // it before use.
                if (a->isCheckable() && a->text() == null->name())
                    return a;
            }
            return nullptr;
        };
        // settingsPersist() leaves the name of a missing device behind, and a stored null device
        // would make the first check for "not checked" fail. The key is removed again at the end,
        // so that later windows and the real program start without a stored choice.
        QSettings(QStringLiteral("kelvox"), QStringLiteral("kelvox-player")).remove(QStringLiteral("device"));
        {
            PlayerWindow first;
            QAction *choice = menuEntry(first);
            QVERIFY2(choice, qPrintable(null->name()));
            QVERIFY(!choice->isChecked());
            choice->trigger();
            QCOMPARE(first.audioOutput()->outputDevice(), *null);
            first.openAndPlay({m_album + QStringLiteral("/one.wav")});
            QVERIFY(QTest::qWaitFor([&] { return first.mediaObject()->state() == Kelvox::PlayingState; }, 20000));
            // Asked a second time after playback has begun, because opening the sound could have
            // made the output fall back to another device.
            QCOMPARE(first.audioOutput()->outputDevice(), *null);
            QVERIFY(menuEntry(first)->isChecked());
        }
        PlayerWindow next;
        QCOMPARE(next.audioOutput()->outputDevice(), *null);
        QVERIFY(menuEntry(next) && menuEntry(next)->isChecked());
        // An available device must not cause the notice that settingsPersist() expects for a
        // missing one.
        QVERIFY2(next.noticeText().isEmpty(), qPrintable(next.noticeText()));
        QSettings(QStringLiteral("kelvox"), QStringLiteral("kelvox-player")).remove(QStringLiteral("device"));
    }

    // Files and folders dropped on the window join the playlist (a folder
    // as its media files, sorted); a drop of no files adds nothing.
    void dropAddsEntries()
    {
        QVERIFY(openWindow());
        m_window->playlist()->clear();
        // Sends the two events straight to the window, without a real drag. The drop is sent even
        // when the enter event was refused, so the case with plain text also checks that such a
        // drop adds nothing. Returns whether the window accepted the drag.
        auto drop = [&](QMimeData *data) {
            const QPoint at = m_window->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(m_window.get(), &enter);
            QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(m_window.get(), &dropped);
            return enter.isAccepted();
        };
        QMimeData text;
        text.setText(QStringLiteral("just words"));
        QVERIFY(!drop(&text));
        QCOMPARE(m_window->playlist()->locations(), QStringList());
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(m_album), QUrl::fromLocalFile(m_long)});
        QVERIFY(drop(&files));
        // The folder takes its place in the order of the dropped URLs and is expanded there, so
        // its two files come before the long one. Playback then starts by itself at the first new
        // entry.
        QCOMPARE(m_window->playlist()->locations(),
                 QStringList({m_album + QStringLiteral("/one.wav"), m_album + QStringLiteral("/two.wav"), m_long}));
        QVERIFY(waitPlaying(0));
    }

    // The real program: a run with arguments stores its playlist; a run
    // without plays it again (the broken entry fails again, where the
    // built-in sample would have played).
    void programRestoresPlaylist()
    {
        auto run = [](QStringList args) {
            QProcess p;
            // Error texts may go to either output channel, so both are read as one. A run that
            // does not end within 60 s is killed and reported as -1, which no check below accepts.
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(kPlayer, args << QStringLiteral("--quit-at-end"));
            if (!p.waitForFinished(60000)) {
                p.kill();
                p.waitForFinished();
                return qMakePair(-1, QString::fromLocal8Bit(p.readAll()));
            }
            return qMakePair(p.exitCode(), QString::fromLocal8Bit(p.readAll()));
        };
        // The exit code is 1 because one entry failed, although the other one can play. The child
        // inherits XDG_CONFIG_HOME from main(), so both runs share the temporary settings.
        const auto first = run({m_bad, m_album + QStringLiteral("/one.wav")});
        QVERIFY2(first.first == 1, qPrintable(first.second));
        const auto second = run({});
        QVERIFY2(second.first == 1 && second.second.contains(QLatin1String("not a media file")),
                 qPrintable(second.second));
    }

    // A file's own picture is the cover: before the one beside the file,
    // and as a file for the media player bus.
    void embeddedCover()
    {
        QVERIFY(openWindow());
        const QString dir = path(QStringLiteral("embedded"));
        QVERIFY(QDir().mkpath(dir));
        const QString art = path(QStringLiteral("art.png"));
        QVERIFY(makeCoverArt().save(art));
        // The red picture beside the file is the competitor. It differs from the embedded one in
        // size, 64 against 240 pixels, and in colour, so both the cover file and the screen show
        // which of the two was taken.
        QImage beside(64, 64, QImage::Format_RGB32);
        beside.fill(QColor(220, 30, 30));
        QVERIFY(beside.save(dir + QStringLiteral("/cover.jpg")));
        const QString file = dir + QStringLiteral("/track.mp3");
        const QString fault = makeTaggedMp3(file, QStringLiteral("Own Picture"), 1, 440, art);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        m_window->openAndPlay({file});
        QVERIFY(waitPlaying(0));
        QVERIFY(QTest::qWaitFor([&] { return !m_window->coverFile().isEmpty() && m_window->showsCover(); }, 5000));
        QVERIFY2(m_window->coverFile() != dir + QStringLiteral("/cover.jpg"), "the picture beside the file won");
        QImage written(m_window->coverFile());
        // The written cover keeps the size of the embedded art, so it is the picture itself and
        // not a scaled copy.
        QCOMPARE(written.size(), QSize(240, 240));
        QTest::qWait(200);
        const QImage picture = grab(m_window->findChild<QStackedWidget *>());
        QVERIFY2(shareOf(picture, kCoverBlue) > 0.2 && shareOf(picture, kCoverOrange) > 0.1,
                 qPrintable(QStringLiteral("blue %1, orange %2, red %3")
                                .arg(shareOf(picture, kCoverBlue))
                                .arg(shareOf(picture, kCoverOrange))
                                .arg(shareOf(picture, QColor(220, 30, 30)))));
    }

    // What plays shows its title, artist and album and its cover art. The
    // grab of the window is the README's picture of the player (written
    // into the build tree; docs/kelvox-player.png is a copy).
    void screenshot()
    {
        const QString dir = path(QStringLiteral("pure tones"));
        QVERIFY(QDir().mkpath(dir));
        const QString art = path(QStringLiteral("art.png"));
        QVERIFY(makeCoverArt().save(art));
        const QStringList titles = {QStringLiteral("Morning in A"), QStringLiteral("A Fifth Above"),
                                    QStringLiteral("Low Hum")};
        const QList<double> tones = {440, 660, 220};
        QStringList files;
        for (int i = 0; i < titles.size(); ++i) {
            // The number is padded to two digits, which gives names like "01 Morning in A.mp3"
            // that sort in track order.
            files << dir + QStringLiteral("/%1 %2.mp3").arg(i + 1, 2, 10, QLatin1Char('0')).arg(titles.at(i));
            const QString fault = makeTaggedMp3(files.last(), titles.at(i), i + 1, tones.at(i), art, 20);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }

        QVERIFY(openWindow());
        // Wide enough for the playlist's titles.
        m_window->resize(960, 560);
        QVERIFY(QTest::qWaitFor([&] { return m_window->size() == QSize(960, 560); }, 3000));
        m_window->openAndPlay(files);
        QVERIFY(waitPlaying(0));
        Kelvox::MediaObject *media = m_window->mediaObject();
        media->seek(7000);
        // Waits for a position one second past the seek target, so the seek's own report is not
        // enough: sound must really have been playing. With 20 s per track, the first one is still
        // on when the window is grabbed.
        QVERIFY(QTest::qWaitFor([&] { return media->currentTime() >= 8000; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return m_window->showsCover() && !m_window->coverFile().isEmpty(); }, 5000));
        auto *nowPlaying = m_window->findChild<QLabel *>(QStringLiteral("nowPlaying"));
        QVERIFY(nowPlaying);
        // The label holds rich text, so the parts are escaped in the same way before they are
        // searched for.
        for (const QString &part : {titles.first(), QStringLiteral("The Sine Quartet"),
                                    QStringLiteral("Pure Tones, Vol. 2")})
            QVERIFY2(nowPlaying->text().contains(part.toHtmlEscaped()), qPrintable(nowPlaying->text()));
        QTest::qWait(300);

        const QImage window = grab(m_window.get());
        // Equal sizes show that no part of the window lay off the screen and that one widget pixel
        // is one screen pixel, which the mapping of the text line below relies on.
        QCOMPARE(window.size(), m_window->size());
        // The cover fills much of the window, and no black area is left.
        QVERIFY2(shareOf(window, kCoverBlue) > 0.08 && shareOf(window, kCoverOrange) > 0.04,
                 qPrintable(QStringLiteral("blue %1, orange %2")
                                .arg(shareOf(window, kCoverBlue))
                                .arg(shareOf(window, kCoverOrange))));
        QVERIFY(shareOf(window, Qt::black) < 0.1);
        // The now-playing line is drawn: its stretch of the window is not one colour.
        const QRect line(nowPlaying->mapTo(m_window.get(), QPoint(0, 0)), nowPlaying->size());
        // An empty label would leave one colour, or a few with a frame; drawn text adds many
        // shades along the edges of its letters, so more than 4 colours are asked for.
        const QImage text = window.copy(line);
        QSet<QRgb> colours;
        for (int y = 0; y < text.height(); ++y)
            for (int x = 0; x < text.width(); ++x)
                colours.insert(text.pixel(x, y));
        QVERIFY2(colours.size() > 4, qPrintable(QString::number(colours.size())));
        QVERIFY(window.save(QStringLiteral(KELVOX_PLAYER_SCREENSHOT)));
    }

    // A stream whose server stops sending shows "Buffering N %" with the
    // backend's figure, and plays on when the data comes again.
    void buffering()
    {
        const QString wav = path(QStringLiteral("buffered.wav"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                      QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=f=440:d=8:r=44100"), QStringLiteral("-ac"), QStringLiteral("2"), wav});
        QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
        const QByteArray body = PlaybackTest::readFile(wav);
        PlaybackTest::HttpServer server;
        PlaybackTest::HttpServer::Options options;
        // Without range requests the player cannot fetch the rest of the file over a second
        // request, so it has to wait for the stalled connection.
        options.ranges = false;
        // The tone lasts 8 s at a constant rate, 44100 x 2 channels x 2 bytes = 176400 bytes per
        // second, so a quarter of the file is 2 s of sound.
        options.stallAt = body.size() / 4; // two seconds in
        QVERIFY(server.start(body, "audio/wav", QStringLiteral("/buffered.wav"), options));

        QVERIFY(openWindow());
        // Starts at -1, a value that the status line's pattern cannot give, so the comparison
        // below fails if the signal never came.
        int lastPercent = -1;
        connect(m_window->mediaObject(), &Kelvox::MediaObject::bufferStatus, this,
                [&](int percent) { lastPercent = percent; });
        m_window->openAndPlay({server.url().toString()});
        QVERIFY(waitPlaying(0));
        const QRegularExpression buffering(QStringLiteral("^Buffering (\\d+) %"));
        QVERIFY2(QTest::qWaitFor([&] { return buffering.match(m_window->statusText()).hasMatch(); }, 15000),
                 qPrintable(m_window->statusText()));
        QCOMPARE(m_window->mediaObject()->state(), Kelvox::BufferingState);
        // The status line must show the figure from the latest signal. No events are processed
        // between the match above and this line, so the two values cannot drift apart here.
        QCOMPARE(buffering.match(m_window->statusText()).captured(1).toInt(), lastPercent);
        // Nothing has come since the stall began: what is buffered is not
        // full, whatever the opening reached.
        QVERIFY2(lastPercent < 100, qPrintable(m_window->statusText()));
        server.resume();
        QVERIFY2(QTest::qWaitFor([&] { return m_window->statusText().startsWith(QLatin1String("Playing")); }, 10000),
                 qPrintable(m_window->statusText()));
    }

    // Open Disc asks for the kind of disc and its place and plays it: a
    // DVD folder; a cancelled question adds nothing.
    void openDisc_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("dvd folder") << false;
        QTest::newRow("cancelled") << true;
    }

    void openDisc()
    {
        QFETCH(bool, cancel);
        QString disc = path(QStringLiteral("disc"));
        if (!cancel && !QFileInfo::exists(disc + QStringLiteral("/VIDEO_TS"))) {
            QString why;
            QVERIFY(QDir().mkpath(path(QStringLiteral("dvd"))));
            disc = DvdFixture::makeDisc(path(QStringLiteral("dvd")), &why);
            QVERIFY2(!disc.isEmpty(), qPrintable(why));
        }
        QVERIFY(openWindow());
        QAction *action = nullptr;
        for (QAction *a : m_window->findChildren<QAction *>()) {
            // The text is matched with its "&", which marks the shortcut letter and is part of
            // what QAction::text() returns.
            if (a->text().startsWith(QLatin1String("Open &Disc")))
                action = a;
        }
        QVERIFY(action);
        // The answers are used in the order of the questions: first the kind of disc, then its
        // place. The null string in the cancelled case refuses the second question, after the kind
        // has already been given. The object is made before trigger(), as the dialogs come up
        // during that call.
        DialogAnswers answers({QStringLiteral("DVD-Video"), cancel ? QString() : disc});
        action->trigger();
        // Both conditions matter: an answer is taken from the list just before its dialog is
        // closed, so an empty list alone does not mean that the last dialog has gone.
        QVERIFY(QTest::qWaitFor([&] { return answers.done() && !QApplication::activeModalWidget(); }, 10000));
        if (cancel) {
            QCOMPARE(m_window->playlist()->rowCount(), 0);
            return;
        }
        QCOMPARE(m_window->playlist()->rowCount(), 1);
        QVERIFY(waitPlaying(0));
        QCOMPARE(m_window->mediaObject()->currentSource().type(), Kelvox::MediaSource::Disc);
        QCOMPARE(m_window->mediaObject()->currentSource().discType(), Kelvox::Dvd);
        // The disc has a video picture, so the cover view must give way to it once playback is
        // under way.
        QVERIFY(QTest::qWaitFor([&] { return !m_window->showsCover(); }, 5000));
        QVERIFY(m_window->statusText().startsWith(QLatin1String("Playing")));
    }
};

int main(int argc, char **argv)
{
    // The display has to be chosen before QApplication is built, as that is when Qt connects to
    // the X server.
    g_display = VideoTest::useTestDisplay();
    // Never the user's settings: this process and the players it starts.
    QTemporaryDir settings;
    g_settingsDir = settings.path();
    // The variable serves the kelvox-player processes that the tests start, which inherit the
    // environment, while setPath() covers the QSettings objects of this process. Both come before
    // QApplication and the first window, so that no settings are read from the usual place.
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    // Debug output of the library is muted unless KELVOX_DEBUG is set to something non-empty.
    if (qEnvironmentVariableIsEmpty("KELVOX_DEBUG"))
        QLoggingCategory::setFilterRules(QStringLiteral("kelvox.*.debug=false"));
    QApplication app(argc, argv);
    // Declared after the application and the settings directory, so the test object with its
    // window is destroyed before both.
    tst_KelvoxPlayer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kelvoxplayer.moc"
