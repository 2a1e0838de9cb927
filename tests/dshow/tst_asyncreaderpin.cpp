// The output pin that the pull-mode sources share (the file source and the
// DVD navigator): a request still queued when the source goes gives its
// sample back, so the allocator's buffers do not outlive the graph.
#include <windows.h>
#include <dshow.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "dvdfixture.h"
#include "filters/base/comref.h"
#include "testmedia.h"

using kxds::Ref;

namespace {

Ref<IBaseFilter> loadedSource(const QString &which, const QString &disc)
{
    Ref<IBaseFilter> f;
    const bool dvd = which == QLatin1String("dvd");
    CoCreateInstance(dvd ? CLSID_DVDNavigator : CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void **>(f.out()));
    if (!f)
        return f;
    HRESULT hr;
    if (dvd) {
        const std::u16string p = disc.toStdU16String();
        hr = f.query<IDvdControl2>(IID_IDvdControl2)->SetDVDDirectory(reinterpret_cast<LPCWSTR>(p.c_str()));
    } else {
        const std::u16string p = TestMedia::path(TestMedia::WavS16).toStdU16String();
        hr = f.query<IFileSourceFilter>(IID_IFileSourceFilter)->Load(reinterpret_cast<LPCOLESTR>(p.c_str()), nullptr);
    }
    return SUCCEEDED(hr) ? f : Ref<IBaseFilter>();
}

Ref<IAsyncReader> readerOf(IBaseFilter *f)
{
    Ref<IEnumPins> pins;
    f->EnumPins(pins.out());
    Ref<IPin> pin;
    if (!pins || pins->Next(1, pin.out(), nullptr) != S_OK)
        return Ref<IAsyncReader>();
    return pin.query<IAsyncReader>(IID_IAsyncReader);
}

} // namespace

class TestAsyncReaderPin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void queuedRequestIsGivenBackWhenTheSourceGoes_data();
    void queuedRequestIsGivenBackWhenTheSourceGoes();

private:
    QTemporaryDir m_dir;
    QString m_disc;
};

void TestAsyncReaderPin::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString why;
    m_disc = DvdFixture::makeDisc(m_dir.path(), &why);
    QVERIFY2(!m_disc.isEmpty(), qPrintable(why));
}

void TestAsyncReaderPin::queuedRequestIsGivenBackWhenTheSourceGoes_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("file source") << QStringLiteral("file");
    QTest::newRow("DVD navigator") << QStringLiteral("dvd");
}

void TestAsyncReaderPin::queuedRequestIsGivenBackWhenTheSourceGoes()
{
    QFETCH(QString, source);
    Ref<IMemAllocator> allocator;
    IMediaSample *sample = nullptr;
    {
        Ref<IBaseFilter> f = loadedSource(source, m_disc);
        QVERIFY(f);
        Ref<IAsyncReader> reader = readerOf(f.get());
        QVERIFY(reader);
        ALLOCATOR_PROPERTIES want{1, 4096, 1, 0};
        QCOMPARE(reader->RequestAllocator(nullptr, &want, allocator.out()), S_OK);
        QCOMPARE(allocator->Commit(), S_OK);
        QCOMPARE(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        REFERENCE_TIME t0 = 0, t1 = 4096 * REFERENCE_TIME(10000000);
        QCOMPARE(sample->SetTime(&t0, &t1), S_OK);
        QCOMPARE(reader->Request(sample, 1), S_OK);
        // Nobody waits for it: the source goes with the request queued.
    }
    // The queue's reference went with the pin; this one is the last.
    QCOMPARE(sample->Release(), ULONG(0));
    // With its one buffer back, the allocator hands it out again.
    IMediaSample *again = nullptr;
    QCOMPARE(allocator->GetBuffer(&again, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    again->Release();
    allocator->Decommit();
}

QTEST_GUILESS_MAIN(TestAsyncReaderPin)
#include "tst_asyncreaderpin.moc"
