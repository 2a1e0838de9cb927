// What the framework says while it plays: nothing below warnings in a
// normal run, its warnings through its own categories (kelvox.*), and its
// debug lines only when KELVOX_DEBUG or a logging rule asks for them.
// Played for real: the build tree's plug-in, FFmpeg on generated media and
// the private sound server, in this process and through kelvox-play.
#include "playbacktest.h"
#include "testmedia.h"

#include <kelvox/audiooutput.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>
#include <kelvox/path.h>

#include <QtCore/QMutex>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Kelvox;
using PlaybackTest::describe;

namespace
{
constexpr int kLoadTimeout = 20000;

struct Message
{
    QtMsgType type;
    QString category;
    QString text;
};

// Every message Qt hands to the handler while the object lives; the
// handler runs on whichever thread logs.
class MessageRecorder
{
public:
    MessageRecorder()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(handler);
    }
    ~MessageRecorder()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QList<Message> messages() const
    {
        QMutexLocker lock(&m_lock);
        return m_messages;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        MessageRecorder *self = s_current;
        if (!self)
            return;
        {
            QMutexLocker lock(&self->m_lock);
            self->m_messages.append({type, QString::fromLatin1(context.category ? context.category : ""), text});
        }
        if (self->m_previous && type >= QtWarningMsg)
            self->m_previous(type, context, text);
    }
    static inline MessageRecorder *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_lock;
    QList<Message> m_messages; // guarded by m_lock
};

bool belowWarning(QtMsgType type)
{
    return type == QtDebugMsg || type == QtInfoMsg;
}

QString show(const Message &m)
{
    static const char *const names[] = {"debug", "warning", "critical", "fatal", "info"};
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(names[m.type]), m.category, m.text);
}
} // namespace

class tst_Logging : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void normalRunIsQuiet();
    void switches_data();
    void switches();

private:
    bool m_ready = false;
    QString m_why;
};

void tst_Logging::initTestCase()
{
    if (!qEnvironmentVariableIsEmpty("KELVOX_DEBUG") || qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        QSKIP("the test decides the logging switches itself");
    PlaybackTest::useBuildTreePlugins();
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    for (TestMedia::Kind kind : {TestMedia::WavS16, TestMedia::RandomBytes})
        QVERIFY2(!TestMedia::path(kind).isEmpty(), TestMedia::name(kind));
}

// A file played to its end, a file that cannot be played, and an invalid
// source: the library's warning about the last comes through its own
// category as a warning, and nothing below warnings is said at all.
void tst_Logging::normalRunIsQuiet()
{
    MessageRecorder recorder;
    {
        AudioOutput output(MusicCategory);
        MediaObject media;
        Path path = createPath(&media, &output);
        QVERIFY(path.isValid());
        QSignalSpy finished(&media, &MediaObject::finished);
        media.setCurrentSource(MediaSource(TestMedia::path(TestMedia::WavS16)));
        media.play();
        QTRY_VERIFY2_WITH_TIMEOUT(finished.count() > 0 || media.state() == ErrorState, qPrintable(describe(media)),
                                  kLoadTimeout + 3 * TestMedia::kDurationMs);
        QCOMPARE(media.state() == ErrorState ? describe(media) : QString(), QString());

        media.setCurrentSource(MediaSource(TestMedia::path(TestMedia::RandomBytes)));
        media.play();
        QTRY_COMPARE_WITH_TIMEOUT(media.state(), ErrorState, kLoadTimeout);

        media.setCurrentSource(MediaSource());
    }

    const QList<Message> messages = recorder.messages();
    QStringList below;
    for (const Message &m : messages) {
        if (belowWarning(m.type))
            below << show(m);
    }
    QVERIFY2(below.isEmpty(), qPrintable(below.join(QLatin1Char('\n'))));
    bool invalidSourceWarned = false;
    for (const Message &m : messages) {
        if (m.text.contains(QLatin1String("requested invalid MediaSource"))) {
            QCOMPARE(show(m), QStringLiteral("warning kelvox.core: WARNING: requested invalid MediaSource for the "
                                             "current source of MediaObject"));
            invalidSourceWarned = true;
        }
    }
    QVERIFY(invalidSourceWarned);
}

void tst_Logging::switches_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("mustLog");   // categories that must write debug lines
    QTest::addColumn<QString>("mayLog");        // the prefix of every category allowed to; empty: none

    QTest::newRow("nothing set") << QStringList() << QStringList() << QString();
    QTest::newRow("KELVOX_DEBUG")
        << QStringList{"KELVOX_DEBUG=1"}
        << QStringList{"kelvox.core", "kelvox.factory", "kelvox.ds9.mediaobject", "kelvox.ds9.mediagraph"}
        << QStringLiteral("kelvox.");
    QTest::newRow("a rule for the plug-in only")
        << QStringList{"QT_LOGGING_RULES=kelvox.ds9.*.debug=true"}
        << QStringList{"kelvox.ds9.mediaobject", "kelvox.ds9.mediagraph"} << QStringLiteral("kelvox.ds9.");
    QTest::newRow("KELVOX_DEBUG overruled by a rule")
        << QStringList{"KELVOX_DEBUG=1", "QT_LOGGING_RULES=kelvox.*.debug=false"} << QStringList() << QString();
}

// kelvox-play with --verbose shows every line that Qt's logging lets
// through, marked with its type and category by the message pattern (and
// asks for the framework's info lines, the error codes, itself).
void tst_Logging::switches()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, mustLog);
    QFETCH(QString, mayLog);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("kxlog %{type} %{category}: %{message}"));
    for (const QString &e : std::as_const(environment))
        env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
    QProcess play;
    play.setProcessEnvironment(env);
    play.setProcessChannelMode(QProcess::MergedChannels);
    play.start(QStringLiteral(KELVOX_PLAY_PROGRAM),
               {QStringLiteral("--verbose"), TestMedia::path(TestMedia::WavS16), TestMedia::path(TestMedia::RandomBytes)});
    QVERIFY(play.waitForStarted(10000));
    if (!play.waitForFinished(kLoadTimeout * 3)) {
        play.kill();
        play.waitForFinished(5000);
        QFAIL("kelvox-play did not end");
    }
    const QString output = QString::fromLocal8Bit(play.readAll());
    QCOMPARE(play.exitStatus(), QProcess::NormalExit);
    QVERIFY2(play.exitCode() == 1 && output.contains(QLatin1String("cannot play ")), qPrintable(output));

    static const QRegularExpression line(QStringLiteral("^kxlog (debug) ([^:]*):"),
                                         QRegularExpression::MultilineOption);
    QStringList logged;
    QStringList stray;
    for (auto it = line.globalMatch(output); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString category = m.captured(2);
        if (!logged.contains(category))
            logged << category;
        if (mayLog.isEmpty() || !category.startsWith(mayLog))
            stray << m.captured(0);
    }
    QVERIFY2(stray.isEmpty(), qPrintable(stray.join(QLatin1Char('\n')) + QStringLiteral("\n--\n") + output));
    for (const QString &category : std::as_const(mustLog))
        QVERIFY2(logged.contains(category), qPrintable(category + QStringLiteral(" wrote nothing; logged: ")
                                                       + logged.join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(tst_Logging)
#include "tst_logging.moc"
