// Output devices as the sound server has them: the list, stable ids, and
// notifications when sinks come and go.
#include "audiotest.h"

#include "sounddevices.h"

#include <QtTest/QtTest>

#include <atomic>

using namespace kxds::audio;

namespace {

bool hasDevice(const std::vector<SoundDevice> &devices, const std::u16string &id)
{
    for (const SoundDevice &d : devices)
        if (d.id == id)
            return true;
    return false;
}

int pactl(const QStringList &args, QByteArray *out = nullptr)
{
    return audiotest::runProgram(QStringList{QStringLiteral("pactl")} + args, {}, out);
}

} // namespace

class tst_AudioDevices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!audiotest::soundServerAvailable())
            QSKIP("no private sound server (run through scripts/test.sh)");
    }

    // Default first, then every sink by its description, then the null
    // device; a second enumeration gives the same ids in the same order.
    void list()
    {
        const auto devices = enumerateSoundDevices();
        QVERIFY(devices.size() >= 3);
        QCOMPARE(devices.front().kind, SoundDevice::Kind::Default);
        QCOMPARE(devices.back().id, std::u16string(u"null"));
        QCOMPARE(QString::fromStdU16String(devices.back().name), QStringLiteral("Null audio device"));
        bool found = false;
        for (const SoundDevice &d : devices) {
            if (d.id == u"sink:kelvox_null") {
                found = true;
                QCOMPARE(d.kind, SoundDevice::Kind::Sink);
                QCOMPARE(QString::fromStdU16String(d.name), QStringLiteral("Kelvox-Null-Sink"));
                QCOMPARE(d.sinkName, std::string("kelvox_null"));
            }
        }
        QVERIFY(found);
        QVERIFY(enumerateSoundDevices() == devices);
        SoundDevice again;
        QVERIFY(findSoundDevice(u"sink:kelvox_null", &again));
        QCOMPARE(QString::fromStdU16String(again.name), QStringLiteral("Kelvox-Null-Sink"));
        QVERIFY(!findSoundDevice(u"sink:no_such_sink", &again));
    }

    // A sink that appears is listed (and notified), one that goes is not.
    void changes()
    {
        std::atomic<int> notified{0};
        const int id = addSoundDeviceListener([&notified] { ++notified; });
        QVERIFY(id != 0);
        QByteArray module;
        QCOMPARE(pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                        QStringLiteral("sink_name=kelvox_extra"),
                        QStringLiteral("sink_properties=device.description=Extra-Sink")},
                       &module),
                 0);
        QTRY_VERIFY(notified > 0);
        QVERIFY(hasDevice(enumerateSoundDevices(), u"sink:kelvox_extra"));
        notified = 0;
        QCOMPARE(pactl({QStringLiteral("unload-module"), QString::fromUtf8(module)}), 0);
        QTRY_VERIFY(notified > 0);
        QVERIFY(!hasDevice(enumerateSoundDevices(), u"sink:kelvox_extra"));
        removeSoundDeviceListener(id);
        notified = 0;
        QCOMPARE(pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                        QStringLiteral("sink_name=kelvox_extra2")},
                       &module),
                 0);
        QTest::qWait(200);
        QCOMPARE(notified.load(), 0);
        QCOMPARE(pactl({QStringLiteral("unload-module"), QString::fromUtf8(module)}), 0);
    }

    // An address with no server behind it gives the null device alone, and
    // no listener.
    void missingServer()
    {
        const std::string nowhere = "unix:/nonexistent/kelvox-no-server";
        const auto devices = enumerateSoundDevices(nowhere);
        QCOMPARE(devices.size(), size_t(1));
        QCOMPARE(devices.front().kind, SoundDevice::Kind::Null);
        QCOMPARE(addSoundDeviceListener([] {}, nowhere), 0);
    }
};

QTEST_GUILESS_MAIN(tst_AudioDevices)
#include "tst_audio_devices.moc"
