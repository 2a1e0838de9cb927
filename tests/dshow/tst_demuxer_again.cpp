// A demuxer that answers "try again" (EAGAIN) without end, as a network
// demuxer does while its source sends nothing: the read ends when the wait
// hook gives it up (a Stop) or after the read time-out, and the demuxer
// reads on after a seek.
//
// The media is a real file opened with real FFmpeg; only the answer of
// av_read_frame is replaced for a while, by a definition of the function
// here that the engine's objects, linked into this program, call instead of
// FFmpeg's (which it calls otherwise).
#include <dlfcn.h>

#include <QtTest/QTest>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bytereader.h"
#include "demuxer.h"
#include "testmedia.h"

using namespace kxds;

Q_DECLARE_METATYPE(kxds::MediaError)

namespace {

using Clock = std::chrono::steady_clock;

// Until when av_read_frame answers EAGAIN (the epoch: not at all).
std::atomic<Clock::time_point> g_againUntil{Clock::time_point()};

void answerAgainFor(std::chrono::milliseconds span)
{
    g_againUntil.store(span.count() < 0 ? Clock::time_point::max() : Clock::now() + span);
}

} // namespace

extern "C" int av_read_frame(AVFormatContext *s, AVPacket *pkt)
{
    using Fn = int (*)(AVFormatContext *, AVPacket *);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "av_read_frame"));
    if (Clock::now() < g_againUntil.load())
        return AVERROR(EAGAIN);
    return real(s, pkt);
}

namespace QTest {
template<>
char *toString(const MediaError &e)
{
    return qstrdup(mediaErrorName(e));
}
} // namespace QTest

class TestDemuxerAgain : public QObject
{
    Q_OBJECT

private slots:
    void againEndsTheRead_data();
    void againEndsTheRead();
};

void TestDemuxerAgain::againEndsTheRead_data()
{
    QTest::addColumn<int>("againMs");  // how long the demuxer answers EAGAIN; -1: without end
    QTest::addColumn<int>("stopAtMs"); // when the wait hook gives the read up; -1: never
    QTest::addColumn<bool>("packet");  // the read returns a packet
    QTest::addColumn<MediaError>("error");
    QTest::newRow("stop while it answers again") << -1 << 300 << false << MediaError::Aborted;
    QTest::newRow("no packet within the read time-out") << -1 << -1 << false << MediaError::ReadFailed;
    QTest::newRow("a pause shorter than the time-out") << 300 << -1 << true << MediaError::None;
}

void TestDemuxerAgain::againEndsTheRead()
{
    QFETCH(int, againMs);
    QFETCH(int, stopAtMs);
    QFETCH(bool, packet);
    QFETCH(MediaError, error);

    Demuxer::Options options;
    options.readTimeoutMs = 3000;
    Demuxer demuxer(options);
    auto reader = std::make_unique<FileByteReader>();
    const QString path = TestMedia::path(TestMedia::WavS16);
    QCOMPARE(reader->open(path), MediaError::None);
    QCOMPARE(demuxer.open(std::move(reader), path), MediaError::None);

    const auto started = Clock::now();
    std::atomic<bool> stop{false};
    demuxer.setWaitHook([&](int64_t) {
        if (stopAtMs >= 0 && Clock::now() - started >= std::chrono::milliseconds(stopAtMs))
            stop = true;
        return stop.load();
    });

    std::mutex lock;
    std::condition_variable changed;
    bool finished = false; // guarded by lock
    Demuxer::ReadStatus status = Demuxer::ReadStatus::Packet;
    answerAgainFor(std::chrono::milliseconds(againMs));
    std::thread reading([&] {
        Packet p;
        const Demuxer::ReadStatus r = demuxer.readPacket(&p);
        std::lock_guard<std::mutex> locker(lock);
        status = r;
        finished = true;
        changed.notify_all();
    });
    bool ended;
    {
        // The read's own bound is 3 s; 20 s tells it from none.
        std::unique_lock<std::mutex> locker(lock);
        ended = changed.wait_for(locker, std::chrono::seconds(20), [&] { return finished; });
    }
    answerAgainFor(std::chrono::milliseconds(0));
    if (!ended)
        demuxer.abort(); // ends the loop, so that the thread can be joined
    reading.join();
    QVERIFY2(ended, "the read still waits after 20 s");
    QCOMPARE(status == Demuxer::ReadStatus::Packet, packet);
    if (!packet)
        QCOMPARE(demuxer.error(), error);

    // The source answers again: after a seek the demuxer reads on.
    stop = false;
    demuxer.setWaitHook({});
    QCOMPARE(demuxer.seek(0), MediaError::None);
    Packet p;
    QCOMPARE(demuxer.readPacket(&p), Demuxer::ReadStatus::Packet);
}

QTEST_GUILESS_MAIN(TestDemuxerAgain)
#include "tst_demuxer_again.moc"
