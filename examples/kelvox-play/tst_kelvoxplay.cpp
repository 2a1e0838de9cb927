// The players as a user runs them: kelvox-play with files, options and bad
// input, on the private sound server's test sink (its monitor recorded to
// check that the sound and its volume arrive) and without any sound
// server; kelvox-player on Qt's offscreen platform.
#include "audiotest.h"
#include "commandlineplayer.h"
#include "playlist.h"
#include "testmedia.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cmath>

#include <signal.h>

namespace
{
// The exit code stays -1 unless the program ended by itself, so a program that did not start,
// crashed or was killed for running too long matches none of the codes 0, 1, 2 and 130 the tests
// expect.
struct Run {
    int exitCode = -1;
    QString output; // standard output and standard error, interleaved
};

// Runs the program to its end and gathers what it printed. Each item of `environment` is
// "NAME=value", laid over the environment of the test itself; an item with nothing after the "="
// removes the variable instead of setting it to an empty text.
Run run(const QString &program, const QStringList &args, const QStringList &environment = {}, int timeoutMs = 60000)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &e : environment) {
        const QString name = e.section(QLatin1Char('='), 0, 0);
        // Everything after the first "=" is the value, further "=" signs included: "A=b=c" sets A
        // to "b=c".
        const QString value = e.section(QLatin1Char('='), 1);
        if (value.isEmpty())
            env.remove(name);
        else
            env.insert(name, value);
    }
    p.setProcessEnvironment(env);
    // One merged channel keeps error lines in their place among the normal ones; play() searches
    // its expected texts in order and depends on this.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Run r;
    // A program that does not start leaves the default Run: code -1 and no output.
    if (!p.waitForStarted(10000))
        return r;
    // On a time-out the process is killed and waited for before its output is read, so a failing
    // test still shows how far the player came. The code stays -1.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.output = QString::fromLocal8Bit(p.readAll()) + QStringLiteral("\n(killed: timed out)");
        return r;
    }
    r.output = QString::fromLocal8Bit(p.readAll());
    // The exit code of a crashed process has no meaning, so a crash is reported as -1 too.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Empty until initTestCase() has run. The data rows therefore hold "@dir/..." as text, and the
// test functions resolve it when they start the player.
QString s_fixture; // the directory of makeFixture()

// Media named in a row: "@wav" and the like become generated files, and
// "@dir/..." a path in the fixture directory.
QStringList resolve(const QStringList &args)
{
    // The order and number of the arguments are kept. Anything that is not one of the known names,
    // such as an option or a path, passes through unchanged.
    QStringList out;
    for (const QString &a : args) {
        if (a.startsWith(QLatin1String("@dir/"))) {
            // mid(4) drops "@dir" but keeps the slash, so "@dir/one.wav" becomes the fixture
            // directory followed by "/one.wav".
            out << s_fixture + a.mid(4);
            continue;
        }
        if (a == QLatin1String("@wav"))
            out << TestMedia::path(TestMedia::WavS16);
        else if (a == QLatin1String("@ogg"))
            out << TestMedia::path(TestMedia::OggVorbis);
        else if (a == QLatin1String("@random"))
            out << TestMedia::path(TestMedia::RandomBytes);
        else if (a == QLatin1String("@text"))
            out << TestMedia::path(TestMedia::TextFile);
        else if (a == QLatin1String("@empty"))
            out << TestMedia::path(TestMedia::ZeroLength);
        else
            out << a;
    }
    return out;
}

const QString kPlay = QStringLiteral(KELVOX_PLAY_PROGRAM);
const QString kPlayer = QStringLiteral(KELVOX_PLAYER_PROGRAM);

// A short tone made by ffmpeg, with its extra arguments (tags).
bool makeTone(const QString &path, const QStringList &extra = {})
{
    // ffmpeg does not create missing directories, and names such as "album/disc 2/1.wav" need two
    // levels of them.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess p;
    // The extra arguments stand between the input and the output path, where ffmpeg applies them
    // to the output file; the file's format follows from the suffix of `path`. -y lets it
    // overwrite a file without asking.
    p.start(QStringLiteral("ffmpeg"), QStringList{"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                  "sine=frequency=440:duration=0.4"}
                                          << extra << path);
    // waitForFinished() is false for a program that could not be started as well, so a machine
    // without ffmpeg gives false here and not a hanging test.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Creates the parent directories first, then replaces any earlier content. A short write counts as
// a failure, since write() returns the number of bytes taken or -1.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// "Playlist"'s entries as comparable text: a file relative to `root`, a URL
// as it is, a failure as "FAIL name: error".
QStringList describeEntries(const QList<KelvoxPlay::Playlist::Entry> &entries, const QString &root)
{
    // Validity is tested first, so a failed entry is described by its name and error whether or
    // not it is a URL. A file at root/d/2.wav comes out as "d/2.wav", which lets the expected
    // lists do without the random name of the temporary directory.
    QStringList out;
    for (const auto &e : entries) {
        if (!e.isValid())
            out << QStringLiteral("FAIL %1: %2").arg(e.name, e.error);
        else if (e.isUrl)
            out << e.location;
        else
            out << QDir(root).relativeFilePath(e.location);
    }
    return out;
}

int count(const QString &text, const QString &what)
{
    return int(text.count(what));
}
} // namespace

// Qt Test calls each private slot as a test, once per row of the slot of the same name ending in
// _data where there is one. playlist() and printable() call the player's code in this process; the
// other tests start the real programs through run(), or through a QProcess of their own where a
// signal is needed.
class tst_KelvoxPlay : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before all the tests. When a check fails here, Qt Test does not run the test
    // functions, so they can take the fixture files for granted.
    void initTestCase()
    {
        QVERIFY(QFileInfo::exists(kPlay));
        QVERIFY(QFileInfo::exists(kPlayer));
        QVERIFY(m_fixture.isValid());
        s_fixture = m_fixture.path();
        // Short tones, a directory of them, playlists of every kind with a
        // missing entry, and a file whose tag and name try to steer the
        // terminal.
        const QString d = s_fixture;
        // The names are picked for the order they test: as plain text "10.wav" would come before
        // "2.wav", and the file in .hidden must not turn up when "album" is played.
        for (const char *name : {"one.wav", "two.wav", "album/2.wav", "album/10.wav", "album/disc 2/1.wav",
                                 "album/.hidden/x.wav"})
            QVERIFY(makeTone(d + QLatin1Char('/') + QLatin1String(name)));
        // Names a track that the directory holds anyway. If playing "album" also opened this
        // playlist, 2.wav would come twice and the queue would have 4 entries instead of the 3
        // that the rows of play_data() expect.
        QVERIFY(writeFile(d + "/album/album.m3u", "2.wav\n"));
        QVERIFY(writeFile(d + "/album/cover.jpg", "not a picture"));
        // Mixes LF and CRLF line ends. The paths are relative to "lists", not to the working
        // directory, and the entries are one.wav, missing.ogg and two.wav, which is where "1 of 3
        // could not be played" comes from.
        QVERIFY(writeFile(d + "/lists/list.m3u", "#EXTM3U\n#EXTINF:1,One\n../one.wav\n# a comment\n\nmissing.ogg\n"
                                                 "#EXTINF:1,Two\r\n../two.wav\r\n"));
        // File2 stands before File1 on purpose: the rows expect one.wav first, by number and not
        // by place in the file.
        QVERIFY(writeFile(d + "/lists/list.pls", "[playlist]\nFile2=../two.wav\nFile1=../one.wav\nNumberOfEntries=2\n"));
        // The space in "disc 2" is written as %20, so the entry is found only when the location is
        // unescaped.
        QVERIFY(writeFile(d + "/lists/list.xspf",
                          "<?xml version=\"1.0\"?><playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\"><trackList>"
                          "<track><location>../album/disc%202/1.wav</location></track>"
                          "<track><location>../one.wav</location></track></trackList></playlist>"));
        // Printed, this title must read "RedTone X state: forged": the colour sequence and the
        // window title sequence up to its BEL vanish, and the carriage return and the line feed
        // each become a space.
        QVERIFY(makeTone(d + "/evil.ogg", {"-metadata", QStringLiteral("title=Red\x1b[31m\x1b]0;pwned\x07Tone\rX\nstate: forged")}));
        // The line feed in the name would put "state: forged.wav" on a line of its own, looking
        // like a message of the player, if it were printed as it is.
        QVERIFY(makeTone(d + QStringLiteral("/name\x1b[2J\nstate: forged.wav")));
    }

    // The player's own view of a queue, without playing anything.
    void playlist_data()
    {
        // playlist() reads the list in pairs. Besides "@tone", a content may start with "@latin1:"
        // to be written in that encoding, and "@root" inside any other content stands for the test
        // directory.
        QTest::addColumn<QStringList>("files");    // path, content, path, content, ...; "@tone" is a sound file
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QStringList>("expected"); // see describeEntries()

        // Natural order puts 2.wav before 10.wav, and a.mp3 before B.ogg shows that case is
        // ignored, as capitals sort first in plain text order. 2.wav is expected once although
        // d.m3u lists it too.
        QTest::newRow("directory: natural order, files before sub-directories, no hidden, no playlist")
            << QStringList{"d/10.wav", "@tone", "d/2.wav", "@tone", "d/B.ogg", "@tone", "d/a.mp3", "@tone",
                           "d/sub/1.wav", "@tone", "d/.git/x.wav", "@tone", "d/.y.wav", "@tone",
                           "d/d.m3u", "2.wav\n", "d/notes.txt", "text"}
            << "d" << QStringList{"d/2.wav", "d/10.wav", "d/a.mp3", "d/B.ogg", "d/sub/1.wav"};
        // A directory with nothing to play gives one failed entry and not an empty list, so that
        // the user is told.
        QTest::newRow("directory without media")
            << QStringList{"d/notes.txt", "text"} << "d"
            << QStringList{"FAIL d: the directory holds no media files"};
        QTest::newRow("missing file") << QStringList{} << "nothing.ogg"
                                      << QStringList{"FAIL nothing.ogg: no such file or directory"};
        QTest::newRow("URL and file URL")
            << QStringList{"a.wav", "@tone"} << "http://127.0.0.1:9/x.ogg" << QStringList{"http://127.0.0.1:9/x.ogg"};
        // The entry a.wav is expected twice, once through "../a.wav" and once through its absolute
        // path: duplicates are kept. The missing file is named as the playlist writes it, with the
        // playlist's own name added to the error.
        QTest::newRow("m3u: comments, EXTINF, CRLF, relative, absolute, URL, missing")
            << QStringList{"a.wav", "@tone", "l/b.wav", "@tone",
                           "l/list.m3u", "#EXTM3U\r\n#EXTINF:12,Artist - Title\r\nb.wav\r\n  # indented comment\n\n"
                                         "../a.wav\n@root/a.wav\nhttps://127.0.0.1:9/s.mp3\nmissing.ogg\n"}
            << "l/list.m3u"
            << QStringList{"l/b.wav", "a.wav", "a.wav", "https://127.0.0.1:9/s.mp3",
                           "FAIL missing.ogg: no such file or directory (listed in list.m3u)"};
        // Both lists name the same file in different bytes. The byte order mark must be dropped,
        // or it would become part of the file name; in Latin-1 the accented letter is a single
        // byte that is not valid UTF-8. both.m3u reaches the two through nesting.
        QTest::newRow("m3u8 with a byte order mark; m3u in Latin-1")
            << QStringList{"caf\u00e9.wav", "@tone", "u.m3u8", "\ufeffcaf\u00e9.wav\n", "l.m3u",
                           "@latin1:caf\u00e9.wav\n", "both.m3u", "u.m3u8\nl.m3u\n"}
            << "both.m3u" << QStringList{"caf\u00e9.wav", "caf\u00e9.wav"};
        // File10 comes first in the file and is expected last; sorted as text, "10" would come
        // before "2". The key "file2" shows that the case of keys does not matter.
        QTest::newRow("pls: ordered by number, other keys and comments ignored")
            << QStringList{"a.wav", "@tone", "b.wav", "@tone",
                           "p.pls", "[playlist]\n; comment\nFile10=http://127.0.0.1:9/ten\nTitle10=x\nfile2=b.wav\n"
                                    "File1=a.wav\nLength1=3\nNumberOfEntries=3\nVersion=2\n"}
            << "p.pls" << QStringList{"a.wav", "b.wav", "http://127.0.0.1:9/ten"};
        QTest::newRow("xspf: relative, escaped, file URL, URL, track without location, missing")
            << QStringList{"x/my song.wav", "@tone", "a.wav", "@tone",
                           "x/p.xspf", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\"><trackList>\n"
                                       "<track><title>t</title><location>my%20song.wav</location></track>\n"
                                       "<track><location>file://@root/a.wav</location><location>other</location></track>\n"
                                       "<track><title>no location</title></track>\n"
                                       "<track><location>http://127.0.0.1:9/a.ogg</location></track>\n"
                                       "<track><location>gone.ogg</location></track>\n"
                                       "</trackList></playlist>\n"}
            << "x/p.xspf"
            << QStringList{"x/my song.wav", "a.wav", "http://127.0.0.1:9/a.ogg",
                           "FAIL @root/x/gone.ogg: no such file or directory (listed in p.xspf)"};
        // The text in brackets is the wording of Qt's XML reader, so this row also depends on Qt's
        // messages staying as they are.
        QTest::newRow("broken xspf")
            << QStringList{"p.xspf", "<playlist><trackList><track>"} << "p.xspf"
            << QStringList{"FAIL p.xspf: not a valid XSPF playlist (line 1: Premature end of document.)"};
        QTest::newRow("empty playlist") << QStringList{"e.m3u", "#EXTM3U\n# nothing\n"} << "e.m3u"
                                        << QStringList{"FAIL e.m3u: the playlist holds no entries"};
        // "../a.wav" is taken relative to the directory of inner.pls, not that of outer.m3u. The
        // line "d" names a directory, which is expanded in place.
        QTest::newRow("nested playlists and a directory in a playlist")
            << QStringList{"a.wav", "@tone", "d/b.wav", "@tone", "in/inner.pls", "[playlist]\nFile1=../a.wav\n",
                           "outer.m3u", "in/inner.pls\nd\n"}
            << "outer.m3u" << QStringList{"a.wav", "d/b.wav"};
        // The chain is self.m3u, loop.m3u, self.m3u. The second visit to self.m3u becomes a failed
        // entry instead of another round, so a.wav is expected once only.
        QTest::newRow("a playlist that includes itself")
            << QStringList{"a.wav", "@tone", "self.m3u", "a.wav\nloop.m3u\n", "loop.m3u", "self.m3u\n"}
            << "self.m3u"
            << QStringList{"a.wav", "FAIL self.m3u: the playlist includes itself (listed in loop.m3u)"};
    }

    // Builds the files of the row in a fresh directory, adds the argument as if the user had typed
    // it there, and compares the whole resulting list, order included.
    void playlist()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, argument);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        const QString tone = s_fixture + QStringLiteral("/one.wav");
        for (int i = 0; i + 1 < files.size(); i += 2) {
            const QString path = root + QLatin1Char('/') + files.at(i);
            QDir().mkpath(QFileInfo(path).absolutePath());
            // QFile::copy() does not overwrite, so a row must not list the same "@tone" path
            // twice. The copies are WAV data whatever their suffix says, which does not matter
            // here as nothing is played.
            if (files.at(i + 1) == QLatin1String("@tone"))
                QVERIFY(QFile::copy(tone, path));
            else if (files.at(i + 1).startsWith(QLatin1String("@latin1:")))
                QVERIFY(writeFile(path, files.at(i + 1).mid(8).toLatin1()));
            else
                QVERIFY(writeFile(path, QString(files.at(i + 1)).replace(QLatin1String("@root"), root).toUtf8()));
        }
        // "@root" in an expectation is the directory too.
        for (QString &e : expected)
            e.replace(QLatin1String("@root"), root);
        // The arguments are relative, so the test directory must be the working directory while
        // add() runs.
        const QString oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(root));
        KelvoxPlay::Playlist list;
        list.add(argument);
        // The old directory is restored before the comparison, because a failing QCOMPARE returns
        // at once and would leave the later tests in a directory that `dir` has removed.
        QDir::setCurrent(oldCwd);
        QCOMPARE(describeEntries(list.entries(), root), expected);
    }

    void printable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Letters and punctuation outside ASCII are no control characters and must come through
        // untouched.
        QTest::newRow("plain") << QStringLiteral("Caf\u00e9 \u2013 Song") << QStringLiteral("Caf\u00e9 \u2013 Song");
        // The whole sequence goes, with its parameters and final letter: dropping only the escape
        // character would leave "[1;31m" in the text.
        QTest::newRow("colour CSI") << QStringLiteral("a\x1b[1;31mb\x1b[0m") << QStringLiteral("ab");
        // The two title sequences end differently, the first with BEL and the second with escape
        // and backslash. The literal is split after \x07 because a following "b" would be read as
        // another hexadecimal digit.
        QTest::newRow("title OSC, BEL and ST")
            << QStringLiteral("a\x1b]0;x\x07" "b\x1b]2;y\x1b\\c") << QStringLiteral("abc");
        // Each of these becomes one space and is not dropped, so that the words on either side
        // stay apart.
        QTest::newRow("line breaks and tab") << QStringLiteral("a\rb\nc\td") << QStringLiteral("a b c d");
        // U+009B is the one-character form of escape and "[", so it takes the "2J" after it along;
        // the other control characters vanish alone.
        QTest::newRow("C0, DEL, C1") << QStringLiteral("a\x01\x08" "b\x7f\u0085c\u009b2Jd") << QStringLiteral("abcd");
        // The letter after the escape belongs to it: in "a ESC c b" the "c" goes and "b" stays.
        // ESC ( B takes three characters, and an escape at the very end of the text is dropped as
        // well.
        QTest::newRow("two-character escapes") << QStringLiteral("a\x1b" "cb\x1b(Bc\x1b") << QStringLiteral("abc");
    }

    void printable()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(KelvoxPlay::printable(text), expected);
    }

    void play_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("expected");  // each must be in the output, in this order
        QTest::addColumn<QStringList>("environment");
        // -1 means that the lines are not counted, for the rows where the output holds internal
        // codes too.
        QTest::addColumn<int>("failures");          // "cannot play" lines
        QTest::addColumn<QStringList>("forbidden"); // none may be in the output

        const QStringList none;
        // A failure is said once and in plain words.
        const QStringList internals{"0x", "ERROR:", "kelvox.runtime", "error: "};
        // Passes only with the sample made by the build. The one written at run time is called
        // "kelvox-play-sample-" and the process id, which does not match "source: kelvox-sample".
        QTest::newRow("sample") << none << 0
                                << QStringList{"no file given", "source: kelvox-sample", "state: playing"} << none << 0
                                << none;
        // The variable replaces the whole list of places samplePath() looks in, so naming a
        // missing file there forces it to write the WAV file even where the build made a sample.
        QTest::newRow("sample written at run time")
            << none << 0 << QStringList{"kelvox-play-sample-", "state: playing"}
            << QStringList{"KELVOX_PLAY_SAMPLE=/nonexistent/kelvox-sample.ogg"} << 0 << none;
        QTest::newRow("queue") << QStringList{"@wav", "@ogg"} << 0
                               << QStringList{"[1/2] source:", "state: playing", "[2/2] source:"} << none << 0
                               << none;
        QTest::newRow("crossfade") << QStringList{"--crossfade", "500", "@ogg", "@wav"} << 0
                                   << QStringList{"[2/2] source:"} << none << 0 << none;
        QTest::newRow("seek") << QStringList{"--seek", "1", "@wav"} << 0 << QStringList{"seek: 00:01"} << none << 0
                              << none;
        QTest::newRow("device by name") << QStringList{"--device", "Kelvox-Null-Sink", "@wav"} << 0
                                        << QStringList{"output: Kelvox-Null-Sink"} << none << 0 << none;
        QTest::newRow("quiet") << QStringList{"--quiet", "@wav"} << 0 << none << none << 0 << QStringList{"source:"};
        QTest::newRow("random bytes") << QStringList{"@random"} << 1
                                      << QStringList{"source: ", "cannot play ", "done: 1 of 1"} << none << 1
                                      << internals;
        QTest::newRow("text file") << QStringList{"@text"} << 1 << QStringList{"cannot play "} << none << 1
                                   << internals;
        QTest::newRow("empty file") << QStringList{"@empty"} << 1 << QStringList{"cannot play "} << none << 1
                                    << internals;
        QTest::newRow("missing file") << QStringList{"/nonexistent/kelvox.ogg"} << 1
                                      << QStringList{"cannot play /nonexistent/kelvox.ogg: no such file"} << none << 1
                                      << internals;
        QTest::newRow("codes with --verbose") << QStringList{"--verbose", "@random"} << 1
                                              << QStringList{"0x", "cannot play "} << none << -1 << none;
        // The variable brings out the same codes as --verbose.
        QTest::newRow("codes with KELVOX_DEBUG") << QStringList{"@random"} << 1 << QStringList{"0x", "cannot play "}
                                                 << QStringList{"KELVOX_DEBUG=1"} << -1 << none;
        // A failed entry does not stop the queue, yet one failure is enough for exit code 1.
        QTest::newRow("bad then good") << QStringList{"@random", "@wav"} << 1
                                       << QStringList{"cannot play ", "[2/2] source:", "state: playing",
                                                      "1 of 2 could not be played"}
                                       << none << 1 << internals;
        // As the texts are searched in order, the second "state: playing" must come after the
        // third source line. The tones last 0.4 seconds, so both their position and length show as
        // 00:00.
        QTest::newRow("good, bad, good")
            << QStringList{"@dir/one.wav", "@random", "@dir/two.wav"} << 1
            << QStringList{"[1/3] source: one.wav", "state: playing", "[2/3] source:", "cannot play ",
                           "[3/3] source: two.wav", "state: playing", "position: 00:00 / 00:00",
                           "done: 1 of 3 could not be played"}
            << none << 1 << internals;
        QTest::newRow("good, missing, good")
            << QStringList{"@dir/one.wav", "/nonexistent/kelvox.ogg", "@dir/two.wav"} << 1
            << QStringList{"[1/3] source: one.wav", "cannot play /nonexistent/kelvox.ogg: no such file",
                           "[3/3] source: two.wav", "done: 1 of 3 could not be played"}
            << none << 1 << internals;
        // The third entry is "album/disc 2/1.wav": files come before sub-directories, and the
        // source line shows the file name without its directory.
        QTest::newRow("directory") << QStringList{"@dir/album"} << 0
                                   << QStringList{"[1/3] source: 2.wav", "[2/3] source: 10.wav", "[3/3] source: 1.wav"}
                                   << none << 0 << QStringList{"x.wav", "album.m3u", "cover.jpg"};
        QTest::newRow("m3u with a missing entry")
            << QStringList{"@dir/lists/list.m3u"} << 1
            << QStringList{"[1/3] source: one.wav", "cannot play missing.ogg: no such file", "[3/3] source: two.wav",
                           "done: 1 of 3 could not be played"}
            << none << 1 << internals;
        QTest::newRow("pls") << QStringList{"@dir/lists/list.pls"} << 0
                             << QStringList{"[1/2] source: one.wav", "[2/2] source: two.wav"} << none << 0 << none;
        QTest::newRow("xspf") << QStringList{"@dir/lists/list.xspf"} << 0
                              << QStringList{"[1/2] source: 1.wav", "[2/2] source: one.wav"} << none << 0 << none;
        // The album adds three entries to the two files, hence 5. The skipped entry still counts
        // in the numbering, so the first line reads [2/5] and not [1/4].
        QTest::newRow("start at the second")
            << QStringList{"--start-at", "2", "@dir/one.wav", "@dir/two.wav", "@dir/album"} << 0
            << QStringList{"[2/5] source: two.wav", "[3/5] source: 2.wav", "[5/5] source: 1.wav"} << none << 0
            << QStringList{"one.wav", "[1/5]"};
        QTest::newRow("start at the last") << QStringList{"--start-at", "3", "@dir/album"} << 0
                                           << QStringList{"[3/3] source: 1.wav"} << none << 0 << QStringList{"[2/3]"};
        // Tags and names that try to recolour the terminal, set its title,
        // move the cursor or forge a line arrive as text.
        QTest::newRow("control characters in a tag")
            << QStringList{"@dir/evil.ogg"} << 0 << QStringList{"RedTone X state: forged"} << none << 0
            << QStringList{"\x1b", "\r", "\x07", "\nstate: forged"};
        // The first name exists in the fixture and plays, the second is missing and gives the exit
        // code 1. In the second the title sequence vanishes and the carriage return becomes the
        // space before "state".
        QTest::newRow("control characters in names")
            << QStringList{"@dir/name\x1b[2J\nstate: forged.wav", "/nonexistent/\x1b]0;x\x07\rstate: forged.ogg"} << 1
            << QStringList{"source: name state: forged.wav", "cannot play /nonexistent/ state: forged.ogg"} << none
            << 1 << QStringList{"\x1b", "\r", "\x07", "\nstate: forged"};
        // Usage errors: 2, with a usage line, and nothing played.
        const QStringList usage{"usage: kelvox-play"};
        QTest::newRow("unknown option") << QStringList{"--bogus", "@wav"} << 2 << usage << none << 0
                                        << QStringList{"source:"};
        QTest::newRow("option without its value") << QStringList{"@wav", "--volume"} << 2 << usage << none << 0
                                                  << QStringList{"source:"};
        QTest::newRow("bad volume") << QStringList{"--volume", "loud", "@wav"} << 2 << QStringList{"--volume", "usage:"}
                                    << none << 0 << QStringList{"source:"};
        QTest::newRow("bad crossfade") << QStringList{"--crossfade", "-5", "@wav"} << 2
                                       << QStringList{"--crossfade"} << none << 0 << none;
        // Entries are numbered from 1, so 0 is refused as a bad value.
        QTest::newRow("start at 0") << QStringList{"--start-at", "0", "@wav"} << 2 << QStringList{"--start-at", "usage:"}
                                    << none << 0 << QStringList{"source:"};
        // This can only be found out once the names are expanded, as the limit is the number of
        // entries in the queue.
        QTest::newRow("start beyond the queue") << QStringList{"--start-at", "3", "@wav", "@ogg"} << 2
                                                << QStringList{"--start-at 3: the queue has 2 entries"} << none << 0
                                                << QStringList{"source:"};
        // The command line itself is well formed here, so the code is 1 and not the 2 of a usage
        // error.
        QTest::newRow("unknown device") << QStringList{"--device", "no such device", "@wav"} << 1
                                        << QStringList{"no audio device is called"} << none << 0 << none;
    }

    // Runs the player once per row and checks the exit code first, then the expected texts, the
    // number of failures and the forbidden texts. Without the sound server all rows are skipped,
    // those for usage errors too.
    void play()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, environment);
        QFETCH(int, failures);
        QFETCH(QStringList, forbidden);
        if (!audiotest::soundServerAvailable())
            QSKIP("needs the private sound server (scripts/test-services.sh)");
        const Run r = run(kPlay, resolve(args), environment);
        QVERIFY2(r.exitCode == exitCode, qPrintable(QStringLiteral("exit %1, output:\n%2").arg(r.exitCode).arg(r.output)));
        // Each search starts behind the last match, which enforces the order and makes a text that
        // is listed twice need two separate places in the output.
        qsizetype from = 0;
        for (const QString &e : expected) {
            const qsizetype at = r.output.indexOf(e, from);
            QVERIFY2(at >= 0, qPrintable(QStringLiteral("no \"%1\" (after the previous expectation) in:\n%2").arg(e, r.output)));
            from = at + e.size();
        }
        if (failures >= 0)
            QVERIFY2(count(r.output, QStringLiteral("cannot play ")) == failures, qPrintable(r.output));
        for (const QString &f : forbidden)
            QVERIFY2(!r.output.contains(f), qPrintable(QStringLiteral("\"%1\" in:\n%2").arg(f, r.output)));
    }

    // Every entry once, in some order, numbered in the order played.
    void shuffle()
    {
        if (!audiotest::soundServerAvailable())
            QSKIP("needs the private sound server (scripts/test-services.sh)");
        const Run r = run(kPlay, resolve({"--shuffle", "@dir/one.wav", "@dir/two.wav", "@dir/album"}));
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        // The "source: " in front and the line feed behind pin down the whole name, so "1.wav"
        // cannot match inside a longer one.
        for (const char *name : {"one.wav", "two.wav", "2.wav", "10.wav", "1.wav"})
            QVERIFY2(count(r.output, QStringLiteral("source: %1\n").arg(QLatin1String(name))) == 1, qPrintable(r.output));
        qsizetype from = 0;
        for (int i = 1; i <= 5; ++i) {
            // The search goes on from the last match, so the numbers 1 to 5 must appear in rising
            // order whatever the order of the files.
            from = r.output.indexOf(QStringLiteral("[%1/5] source: ").arg(i), from);
            QVERIFY2(from >= 0, qPrintable(r.output));
        }
    }

    // --loop goes round until Ctrl-C, which ends with 130; an entry that
    // failed is said once and not tried again.
    void loopUntilInterrupted()
    {
        if (!audiotest::soundServerAvailable())
            QSKIP("needs the private sound server (scripts/test-services.sh)");
        // run() waits for the end of the program, but this player only ends when told to, so the
        // test drives the process itself.
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(kPlay, resolve({"--loop", "@dir/one.wav", "/nonexistent/kelvox.ogg", "@dir/two.wav"}));
        QVERIFY(p.waitForStarted(10000));
        QString output;
        QDeadlineTimer limit(30000);
        // Seeing one.wav a third time proves that two full rounds have passed. The loop also ends
        // at the time limit or when the player quits early, and the check after it then fails with
        // the output so far.
        while (count(output, QStringLiteral("source: one.wav")) < 3 && !limit.hasExpired()
               && p.state() == QProcess::Running) {
            p.waitForReadyRead(500);
            // readAll() hands out each byte once, so the pieces have to be collected for the
            // counts.
            output += QString::fromLocal8Bit(p.readAll());
        }
        QVERIFY2(count(output, QStringLiteral("source: one.wav")) >= 3, qPrintable(output));
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(20000));
        output += QString::fromLocal8Bit(p.readAll());
        // A process that SIGINT kills outright is reported as a crash. A normal exit with 130, the
        // shell's 128 plus signal number 2, shows that the player caught the signal and ended by
        // itself.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 130, qPrintable(QStringLiteral("exit %1:\n%2").arg(p.exitCode()).arg(output)));
        QVERIFY2(count(output, QStringLiteral("cannot play ")) == 1, qPrintable(output));
        // The rounds after the first leave the failure out of the count.
        QVERIFY2(output.contains(QLatin1String("[1/3] source: one.wav")), qPrintable(output));
        // The first round has 3 entries. Once the missing file has failed, two.wav is number 2 of
        // 2.
        QVERIFY2(output.contains(QLatin1String("[2/2] source: two.wav")), qPrintable(output));
    }

    // Help is no usage error.
    void help()
    {
        // Needs no sound server, so this test is not skipped without one.
        const Run r = run(kPlay, {QStringLiteral("--help")});
        QCOMPARE(r.exitCode, 0);
        for (const char *option : {"--loop", "--shuffle", "--start-at", "--verbose", "PLAYLIST"})
            QVERIFY2(r.output.contains(QLatin1String(option)), qPrintable(r.output));
    }

    void listDevices()
    {
        if (!audiotest::soundServerAvailable())
            QSKIP("needs the private sound server (scripts/test-services.sh)");
        const Run r = run(kPlay, {QStringLiteral("--list-devices")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.output.contains(QLatin1String("Kelvox-Null-Sink")), qPrintable(r.output));
        QVERIFY2(r.output.contains(QLatin1String("Null audio device")), qPrintable(r.output));
        QVERIFY2(!r.output.contains(QLatin1String("no sound server")), qPrintable(r.output));
    }

    // No sound server at all: the sound goes to the null device, on its
    // own clock, and the player says so.
    void withoutSoundServer()
    {
        // KELVOX_TEST_PULSE has no value here, so run() removes it from the environment; the other
        // two point at places that do not exist.
        const QStringList env{QStringLiteral("PULSE_SERVER=unix:/nonexistent/kelvox-no-server"),
                              QStringLiteral("KELVOX_TEST_PULSE="), QStringLiteral("PULSE_RUNTIME_PATH=/nonexistent")};
        const Run list = run(kPlay, {QStringLiteral("--list-devices")}, env);
        QCOMPARE(list.exitCode, 0);
        QVERIFY2(list.output.contains(QLatin1String("Null audio device")), qPrintable(list.output));
        const Run r = run(kPlay, {TestMedia::path(TestMedia::WavS16)}, env);
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        QVERIFY2(r.output.contains(QLatin1String("playing on the Null audio device")), qPrintable(r.output));
        QVERIFY2(r.output.contains(QLatin1String("state: playing")), qPrintable(r.output));
    }

    // The sound arrives at the sink, at the level the volume asks for: the
    // library sends volume^(1/0.67) to the backend, whose renderer gets
    // (1 + ln(10)/20 * ln x - 1) * 10000 hundredths of a decibel.
    void soundAndVolume_data()
    {
        QTest::addColumn<double>("volume");
        QTest::newRow("full") << 1.0;
        QTest::newRow("half") << 0.5;
        QTest::newRow("a tenth") << 0.1;
    }

    void soundAndVolume()
    {
        QFETCH(double, volume);
        if (!audiotest::soundServerAvailable())
            QSKIP("needs the private sound server (scripts/test-services.sh)");
        // The recorder has to run before the player starts, or the beginning of the tone would be
        // lost.
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        const Run r = run(kPlay, {QStringLiteral("--device"), QStringLiteral("Kelvox-Null-Sink"),
                                  QStringLiteral("--volume"), QString::number(volume),
                                  TestMedia::path(TestMedia::WavS16)});
        // Gives the last of the sound time to reach the recorder before it is stopped.
        QTest::qWait(200);
        recorder.stop();
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        const auto rec = recorder.samples();
        size_t blocks = 0;
        // `blocks` receives the number of steady blocks behind the level; the check below refuses
        // a level that rests on too little sound.
        const double level = audiotest::steadyLevel(rec, recorder.channels(), recorder.rate(), &blocks);
        // The left channel is a 440 Hz sine at 0.5: RMS 0.5/sqrt(2).
        QVERIFY2(blocks > 100, qPrintable(QStringLiteral("%1 steady blocks").arg(blocks)));
        // For volume 0.5 this gives x = 0.355, then a gain of -11.91 dB and an expected level of
        // about 0.090. For volume 1.0 the logarithm is 0, so the gain is 0 dB and the level stays
        // 0.354.
        const double x = std::pow(volume, 1.0 / 0.67);
        // Cuts the gain to whole hundredths of a decibel, toward zero: -1191.07 becomes -1191,
        // which is -11.91 dB.
        const double gainDb = std::trunc(0.11512925464970228 * std::log(x) * 10000.0) / 100.0;
        const double expected = 0.5 / std::sqrt(2.0) * std::pow(10.0, gainDb / 20.0);
        // The difference is taken in decibels so that the tolerance is the same ratio at each
        // volume, about 12 percent. Silence gives minus infinity and fails the check.
        const double deviationDb = 20.0 * std::log10(level / expected);
        QVERIFY2(std::abs(deviationDb) < 1.0,
                 qPrintable(QStringLiteral("level %1, expected %2 (%3 dB off)").arg(level).arg(expected).arg(deviationDb)));
        // The right level at a wrong sample rate would still be a fault; the pitch of the tone
        // shows that the rate is right.
        QVERIFY(std::abs(audiotest::frequency(rec, recorder.channels(), recorder.rate()) - 440.0) < 5.0);
    }

    void window_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("sample") << QStringList{} << 0;
        QTest::newRow("ogg") << QStringList{"@ogg"} << 0;
        QTest::newRow("random bytes") << QStringList{"@random"} << 1;
    }

    void window()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        if (!audiotest::soundServerAvailable())
            QSKIP("needs the private sound server (scripts/test-services.sh)");
        // --quit-at-end makes the window close itself when the queue is done; without it the
        // program would run into the time-out of run(). The offscreen platform needs no display.
        const Run r = run(kPlayer, resolve(args) << QStringLiteral("--quit-at-end"),
                          {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
        QVERIFY2(r.exitCode == exitCode, qPrintable(QStringLiteral("exit %1, output:\n%2").arg(r.exitCode).arg(r.output)));
    }

    // A player that shows no video needs no window system: with --no-video
    // it plays where Qt has no platform plug-in to load, sound and video
    // files alike.
    void noVideoWithoutPlatform_data()
    {
        // The kind of media travels as a plain int, which Qt Test can store in a column without
        // declaring the enum to it, and is cast back in the test.
        QTest::addColumn<int>("media");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wav") << int(TestMedia::WavS16) << QStringLiteral("state: playing");
        QTest::newRow("mp4") << int(TestMedia::Mp4H264Aac) << QStringLiteral("the video is not shown (--no-video)");
    }

    void noVideoWithoutPlatform()
    {
        QFETCH(int, media);
        QFETCH(QString, expected);
        if (!audiotest::soundServerAvailable())
            QSKIP("needs the private sound server (scripts/test-services.sh)");
        // The platform named here does not exist. A program that set up Qt's GUI would abort on
        // it, which run() reports as -1.
        const Run r = run(kPlay, {QStringLiteral("--no-video"), TestMedia::path(TestMedia::Kind(media))},
                          {QStringLiteral("QT_QPA_PLATFORM=kelvox-no-such-platform")});
        QVERIFY2(r.exitCode == 0, qPrintable(QStringLiteral("exit %1, output:\n%2").arg(r.exitCode).arg(r.output)));
        QVERIFY2(r.output.contains(expected), qPrintable(r.output));
    }

private:
    // The directory is created together with the test object and deleted with all its files when
    // the object goes; s_fixture only holds its path.
    QTemporaryDir m_fixture;
};

// The test only starts programs and calls code that needs no GUI, so it runs on a plain
// QCoreApplication and needs no display itself.
QTEST_GUILESS_MAIN(tst_KelvoxPlay)
#include "tst_kelvoxplay.moc"
