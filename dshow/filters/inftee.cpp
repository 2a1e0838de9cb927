// The Infinite Pin Tee (CLSID_InfTee): one input, outputs that grow by one
// whenever all are connected; every sample goes to every connected output.
//
// Each output delivers from a queue of its own on a thread of its own, so a
// downstream renderer holding a sample while paused (pre-roll) does not
// keep the other outputs from pre-rolling. The queues are short: a full
// queue blocks the upstream streaming thread in Receive, which keeps the
// source's pace.
#include <windows.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <QLoggingCategory>

#include <condition_variable>
#include <deque>
#include <cstring>
#include <string>
#include <thread>

#include "../com/classtable.h"
#include "../graph/filterregistry.h"
#include "base/filter.h"

Q_LOGGING_CATEGORY(lcTee, "kelvox.runtime.tee", QtWarningMsg)

namespace kxds {

namespace {

constexpr size_t kQueueLength = 2;

const FilterDescription kInfTee = {
    u"Infinite Pin Tee Filter",
    CLSID_InfTee,
    MERIT_DO_NOT_USE,
    /*isRenderer=*/false,
    {
        {u"Input", PINDIR_INPUT, {}},
        {u"Output", PINDIR_OUTPUT, {}},
    },
};

// One output's delivery queue and thread.
// Thread: push/flush on the upstream streaming thread (flushes on any
// thread); run() on the queue's own thread.
class OutputQueue
{
public:
    explicit OutputQueue(OutputPin *pin)
        : m_pin(pin)
    {
    }
    ~OutputQueue() { stop(); }

    void start()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_thread.joinable())
            return;
        m_quit = false;
        m_thread = std::thread([this] { run(); });
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_quit = true;
            m_items.clear();
            m_changed.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
    }
    // Blocks while the queue is full. Returns S_FALSE while flushing or
    // stopping.
    HRESULT push(IMediaSample *sample)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_quit || m_flushing || m_items.size() < kQueueLength; });
        if (m_quit || m_flushing)
            return S_FALSE;
        m_items.push_back(Item{Item::Sample, Ref<IMediaSample>(sample), 0, 0, 0});
        m_changed.notify_all();
        return S_OK;
    }
    void pushEndOfStream()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_quit || m_flushing)
            return;
        m_items.push_back(Item{Item::EndOfStream, {}, 0, 0, 0});
        m_changed.notify_all();
    }
    void pushNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_quit)
            return;
        m_items.push_back(Item{Item::NewSegment, {}, start, stop, rate});
        m_changed.notify_all();
    }
    void beginFlush()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_flushing = true;
            m_items.clear();
            m_changed.notify_all();
        }
        // Releases the queue thread if it waits in a downstream Receive.
        m_pin->deliverBeginFlush();
    }
    void endFlush()
    {
        // Let the queue thread finish its current (refused) delivery first.
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_changed.wait(lock, [this] { return !m_busy || m_quit; });
        }
        m_pin->deliverEndFlush();
        std::lock_guard<std::mutex> lock(m_lock);
        m_flushing = false;
        m_changed.notify_all();
    }

private:
    struct Item {
        enum Kind { Sample, EndOfStream, NewSegment } kind;
        Ref<IMediaSample> sample;
        REFERENCE_TIME start, stop;
        double rate;
    };

    void run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [this] { return m_quit || !m_items.empty(); });
            if (m_quit)
                return;
            Item item = std::move(m_items.front());
            m_items.pop_front();
            m_busy = true;
            m_changed.notify_all();
            lock.unlock();
            switch (item.kind) {
            case Item::Sample:
                m_pin->deliver(item.sample.get());
                break;
            case Item::EndOfStream:
                m_pin->deliverEndOfStream();
                break;
            case Item::NewSegment:
                m_pin->deliverNewSegment(item.start, item.stop, item.rate);
                break;
            }
            item.sample.reset();
            lock.lock();
            m_busy = false;
            m_changed.notify_all();
        }
    }

    OutputPin *const m_pin; // owned by the filter, outlives the queue
    std::mutex m_lock;
    std::condition_variable m_changed;
    // guarded by m_lock:
    std::deque<Item> m_items;
    bool m_quit = false;
    bool m_flushing = false;
    bool m_busy = false;
    std::thread m_thread;
};

class TeeOutputPin final : public OutputPin
{
public:
    TeeOutputPin(BaseFilter *filter, const char16_t *name)
        : OutputPin(filter, name, 1)
        , m_queue(this)
    {
    }
    ~TeeOutputPin() override { m_queue.stop(); }

    HRESULT active() override
    {
        HRESULT hr = OutputPin::active();
        if (SUCCEEDED(hr) && isConnected())
            m_queue.start();
        return hr;
    }
    HRESULT inactive() override
    {
        m_queue.stop();
        return OutputPin::inactive();
    }
    OutputQueue &queue() { return m_queue; }

private:
    OutputQueue m_queue;
};

class InfTee final : public BaseFilter
{
public:
    InfTee()
        : BaseFilter(kInfTee)
    {
        m_input = new InputPin(this, u"Input", 0);
        addPin(m_input);
        addOutput();
    }

    STDMETHODIMP Stop() override
    {
        // Stop the input first (a Receive blocked on a full queue returns),
        // then the queues.
        return BaseFilter::Stop();
    }

    HRESULT checkMediaType(BasePin *pin, const AM_MEDIA_TYPE *mt) override
    {
        if (!mt)
            return E_POINTER;
        if (pin == m_input)
            return S_OK;
        if (!m_input->isConnected())
            return VFW_E_NOT_CONNECTED;
        MediaType in = m_input->connectionType();
        const AM_MEDIA_TYPE &t = in.get();
        // Outputs carry exactly the input's stream.
        if (mt->majortype != t.majortype || mt->subtype != t.subtype || mt->formattype != t.formattype)
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (mt->cbFormat != t.cbFormat || (t.cbFormat && std::memcmp(mt->pbFormat, t.pbFormat, t.cbFormat) != 0))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT getMediaType(BasePin *pin, int index, AM_MEDIA_TYPE *mt) override
    {
        if (pin == m_input || index != 0 || !m_input->isConnected())
            return VFW_S_NO_MORE_ITEMS;
        MediaType in = m_input->connectionType();
        return copyMediaType(mt, in.ptr());
    }
    HRESULT decideBufferSize(OutputPin *, IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override
    {
        // The tee passes its input's samples on; its own buffers are never
        // filled, the allocator only completes the connection.
        request->cBuffers = 1;
        request->cbBuffer = 1;
        ALLOCATOR_PROPERTIES actual;
        return allocator->SetProperties(request, &actual);
    }
    void pinConnected(BasePin *pin) override
    {
        if (pin == m_input) {
            // The outputs' types follow the input's.
            for (BasePin *p : pins())
                p->bumpTypeVersion();
            return;
        }
        bool allConnected = true;
        for (BasePin *p : pins())
            if (p->direction() == PINDIR_OUTPUT && !p->isConnected())
                allConnected = false;
        if (allConnected)
            addOutput();
    }
    void pinDisconnected(BasePin *pin) override
    {
        if (pin == m_input)
            for (BasePin *p : pins())
                p->bumpTypeVersion();
    }

    HRESULT receive(InputPin *, IMediaSample *sample) override
    {
        for (TeeOutputPin *out : outputs()) {
            if (out->isConnected() && out->queue().push(sample) != S_OK && m_input->isFlushing())
                return S_FALSE;
        }
        return S_OK;
    }
    HRESULT endOfStream(InputPin *) override
    {
        for (TeeOutputPin *out : outputs())
            if (out->isConnected())
                out->queue().pushEndOfStream();
        return S_OK;
    }
    HRESULT beginFlush(InputPin *) override
    {
        for (TeeOutputPin *out : outputs())
            if (out->isConnected())
                out->queue().beginFlush();
        return S_OK;
    }
    HRESULT endFlush(InputPin *) override
    {
        for (TeeOutputPin *out : outputs())
            if (out->isConnected())
                out->queue().endFlush();
        return S_OK;
    }
    HRESULT newSegment(InputPin *, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        for (TeeOutputPin *out : outputs())
            if (out->isConnected())
                out->queue().pushNewSegment(start, stop, rate);
        return S_OK;
    }

private:
    std::vector<TeeOutputPin *> outputs() const
    {
        std::vector<TeeOutputPin *> result;
        for (BasePin *p : pins())
            if (p->direction() == PINDIR_OUTPUT)
                result.push_back(static_cast<TeeOutputPin *>(p));
        return result;
    }
    void addOutput()
    {
        std::u16string name = u"Output" + QString::number(++m_outputCount).toStdU16String();
        addPin(new TeeOutputPin(this, name.c_str()));
    }

    InputPin *m_input; // owned by the filter
    int m_outputCount = 0; // changed while stopped, under the graph's lock
};

HRESULT createInstance(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    auto *f = new InfTee;
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

} // namespace

} // namespace kxds

KXDS_REGISTER_CLASS(CLSID_InfTee, "Infinite Pin Tee Filter", kxds::createInstance);
