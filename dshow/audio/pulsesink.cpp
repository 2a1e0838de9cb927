/*
 * The sink on a PulseAudio device.
 *
 * One playback stream per device, in the sink's own rate and channels (so
 * the server does not resample or remix behind the clock's back), in 16-bit
 * when the sink is not a float sink (so 16-bit sound reaches it unchanged).
 * The stream asks for SinkTargetLatencyMs of buffering with latency
 * adjustment, which also bounds the start latency: the server starts
 * playing once that much is queued, or at kick().
 *
 * After an underrun the server waits until the buffer is full again before it
 * plays on, so no written frame is skipped.
 *
 * The server's stream time is "frames played" only while the server plays
 * the stream. The client library interpolates it with the system clock from
 * the last timing update whenever the stream is not corked, also while the
 * stream holds nothing (from its connection to the first write, and after
 * an underrun) until the next update, which may be seconds away; and, unless
 * told otherwise, it never lets the time go back. Trusted then, the time runs
 * ahead of every frame written, and "clamped to what was written" reports
 * the whole device buffer as played the moment it is written, until the real
 * play position catches up with the time that ran ahead. So the played count
 * follows the server's time only between the server's "started" and its
 * underflow, and only once a timing update asked for at the start has come
 * back; the time may go back (PA_STREAM_NOT_MONOTONIC), and the sink keeps
 * its own count monotonic instead.
 *
 * A named sink's stream may not be moved: when the sink disappears the server
 * kills the stream and the inputs fail with DeviceLost. The default device's
 * stream follows the user's default sink.
 */
#include "soundsink.h"

#include "pcmconverter.h"
#include "pulseconnection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

namespace kxds::audio {

namespace {

struct PositionBit {
    pa_channel_position_t position;
    uint64_t bit;
};

constexpr PositionBit PositionBits[] = {
    {PA_CHANNEL_POSITION_FRONT_LEFT, 0x1},
    {PA_CHANNEL_POSITION_FRONT_RIGHT, 0x2},
    {PA_CHANNEL_POSITION_FRONT_CENTER, 0x4},
    {PA_CHANNEL_POSITION_MONO, 0x4},
    {PA_CHANNEL_POSITION_LFE, 0x8},
    {PA_CHANNEL_POSITION_REAR_LEFT, 0x10},
    {PA_CHANNEL_POSITION_REAR_RIGHT, 0x20},
    {PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER, 0x40},
    {PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER, 0x80},
    {PA_CHANNEL_POSITION_REAR_CENTER, 0x100},
    {PA_CHANNEL_POSITION_SIDE_LEFT, 0x200},
    {PA_CHANNEL_POSITION_SIDE_RIGHT, 0x400},
    {PA_CHANNEL_POSITION_TOP_CENTER, 0x800},
    {PA_CHANNEL_POSITION_TOP_FRONT_LEFT, 0x1000},
    {PA_CHANNEL_POSITION_TOP_FRONT_CENTER, 0x2000},
    {PA_CHANNEL_POSITION_TOP_FRONT_RIGHT, 0x4000},
    {PA_CHANNEL_POSITION_TOP_REAR_LEFT, 0x8000},
    {PA_CHANNEL_POSITION_TOP_REAR_CENTER, 0x10000},
    {PA_CHANNEL_POSITION_TOP_REAR_RIGHT, 0x20000},
};

uint64_t bitOf(pa_channel_position_t p)
{
    for (const PositionBit &pb : PositionBits)
        if (pb.position == p)
            return pb.bit;
    return 0;
}

pa_channel_position_t positionOf(uint64_t bit)
{
    for (const PositionBit &pb : PositionBits)
        if (pb.bit == bit && pb.position != PA_CHANNEL_POSITION_MONO)
            return pb.position;
    return PA_CHANNEL_POSITION_INVALID;
}

// The speaker mask of a sink's channel map; the usual mask for its channel
// count when the map has positions (or duplicates) a mask cannot express.
uint64_t maskOf(const pa_channel_map &map)
{
    uint64_t mask = 0;
    for (unsigned i = 0; i < map.channels; ++i) {
        const uint64_t bit = bitOf(map.map[i]);
        if (!bit || (mask & bit))
            return defaultChannelMask(map.channels);
        mask |= bit;
    }
    return mask;
}

struct SinkInfoQuery {
    PulseConnection *connection = nullptr;
    bool found = false;
    pa_sample_spec sampleSpec{};
    pa_channel_map map{};
    std::string defaultSink;
};

class PulseSink final : public SoundSink
{
public:
    explicit PulseSink(SoundDevice device) : m_device(std::move(device)) {}
    ~PulseSink() override { close(); }

    SoundError open() override;
    SinkFormat format() const override { return m_format; }
    size_t writableFrames() override;
    SoundError write(const float *data, size_t frames) override;
    int64_t writtenFrames() const override { return m_written.load(); }
    int64_t playedFrames() override;
    void kick() override;
    void drain(int timeoutMs) override;
    void close() override;
    SoundError error() const override { return m_error.load(); }
    size_t targetFrames() const override { return size_t(m_format.rate) * SinkTargetLatencyMs / 1000; }
    int64_t dropouts() const override { return m_dropouts.load(); }

private:
    static void streamStateCallback(pa_stream *s, void *self);
    static void writeCallback(pa_stream *s, size_t bytes, void *self);
    static void underflowCallback(pa_stream *s, void *self);
    static void startedCallback(pa_stream *s, void *self);
    void fail(SoundError e);

    const SoundDevice m_device;
    SinkFormat m_format;                        // set by open(), immutable afterwards
    std::shared_ptr<PulseConnection> m_connection; // set by open()
    PaStreamHandle m_stream;                    // lock of the connection's loop for every use
    std::atomic<SoundError> m_error{SoundError::None};
    std::atomic<int64_t> m_written{0};
    std::atomic<int64_t> m_dropouts{0}; // underflows the server reported
    std::vector<int16_t> m_s16; // mixer thread only: conversion scratch
    std::mutex m_playedLock;    // guards the fields below (callers from any thread)
    int64_t m_lastPlayed = 0;
    // The server plays the stream (it started and has not run dry since).
    bool m_playing = false;
    // A timing update asked for at the start has not come back yet: until
    // it does, the server's time is interpolated from before the start.
    bool m_timingStale = true;
    // Where the stream ran dry: from here the device plays out what it
    // holds, which the server's time no longer shows (it stops at the last
    // frame handed to the device, minus the device's latency).
    int64_t m_dryFrames = 0;
    // The frames written when the stream ran dry: only they play out from
    // the device; frames written later wait for the server to start again.
    int64_t m_dryWritten = 0;
    std::chrono::steady_clock::time_point m_dryAt;
};

SoundError PulseSink::open()
{
    SoundError error = SoundError::None;
    m_connection = PulseConnection::connect(m_device.server, &error);
    if (!m_connection)
        return error;
    PulseLock lock(m_connection->mainloop());
    SinkInfoQuery query;
    query.connection = m_connection.get();

    std::string sinkName = m_device.sinkName;
    if (m_device.kind == SoundDevice::Kind::Default) {
        pa_operation *op = pa_context_get_server_info(
            m_connection->context(),
            [](pa_context *, const pa_server_info *info, void *userdata) {
                auto *q = static_cast<SinkInfoQuery *>(userdata);
                if (info && info->default_sink_name)
                    q->defaultSink = info->default_sink_name;
                q->connection->signal();
            },
            &query);
        if (!m_connection->waitForOperation(op))
            return m_connection->isReady() ? SoundError::StreamFailed : SoundError::ServerLost;
        sinkName = query.defaultSink;
    }
    if (!sinkName.empty()) {
        pa_operation *op = pa_context_get_sink_info_by_name(
            m_connection->context(), sinkName.c_str(),
            [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
                auto *q = static_cast<SinkInfoQuery *>(userdata);
                if (eol == 0 && info) {
                    q->found = true;
                    q->sampleSpec = info->sample_spec;
                    q->map = info->channel_map;
                }
                q->connection->signal();
            },
            &query);
        m_connection->waitForOperation(op);
    }
    if (!query.found) {
        if (!m_connection->isReady())
            return SoundError::ServerLost;
        if (m_device.kind == SoundDevice::Kind::Sink)
            return SoundError::DeviceNotFound;
        // No default sink (a server without outputs): a plain stereo stream,
        // which the server parks until a sink appears.
        query.sampleSpec = pa_sample_spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
        pa_channel_map_init_stereo(&query.map);
    }

    m_format.float32 = query.sampleSpec.format == PA_SAMPLE_FLOAT32LE || query.sampleSpec.format == PA_SAMPLE_FLOAT32BE;
    m_format.rate = int(query.sampleSpec.rate);
    m_format.channels = int(query.sampleSpec.channels);
    m_format.channelMask = maskOf(query.map);
    // Channels in speaker-bit order: the order the mixer interleaves them.
    pa_channel_map map;
    pa_channel_map_init(&map);
    map.channels = uint8_t(m_format.channels);
    unsigned i = 0;
    for (uint64_t bit = 1; bit && i < map.channels; bit <<= 1)
        if (m_format.channelMask & bit)
            map.map[i++] = positionOf(bit);
    const pa_sample_spec sampleSpec{m_format.float32 ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE, uint32_t(m_format.rate),
                              uint8_t(m_format.channels)};
    if (!pa_sample_spec_valid(&sampleSpec) || !pa_channel_map_valid(&map))
        return SoundError::StreamFailed;

    PaPropListHandle props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_MEDIA_NAME, "Kelvox playback");
    pa_proplist_sets(props.get(), PA_PROP_MEDIA_ROLE, "music");
    m_stream.reset(pa_stream_new_with_proplist(m_connection->context(), "Kelvox playback", &sampleSpec, &map, props.get()));
    if (!m_stream)
        return SoundError::StreamFailed;
    pa_stream_set_state_callback(m_stream.get(), &PulseSink::streamStateCallback, this);
    pa_stream_set_write_callback(m_stream.get(), &PulseSink::writeCallback, this);
    pa_stream_set_started_callback(m_stream.get(), &PulseSink::startedCallback, this);
    pa_stream_set_underflow_callback(m_stream.get(), &PulseSink::underflowCallback, this);

    const size_t frameBytes = pa_frame_size(&sampleSpec);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(targetFrames() * frameBytes);
    attr.prebuf = uint32_t(-1); // the whole target: plays once the buffer is full
    attr.minreq = uint32_t(targetFrames() / 4 * frameBytes);
    attr.fragsize = uint32_t(-1);
    int flags = PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY
        | PA_STREAM_NOT_MONOTONIC;
    if (m_device.kind == SoundDevice::Kind::Sink)
        flags |= PA_STREAM_DONT_MOVE;
    const char *dev = m_device.kind == SoundDevice::Kind::Sink ? m_device.sinkName.c_str() : nullptr;
    if (pa_stream_connect_playback(m_stream.get(), dev, &attr, pa_stream_flags_t(flags), nullptr, nullptr) < 0)
        return SoundError::StreamFailed;
    pa_stream *s = m_stream.get();
    const bool ready = m_connection->waitUntil(
        [s] {
            const pa_stream_state_t st = pa_stream_get_state(s);
            return st == PA_STREAM_READY || st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED;
        },
        PulseConnection::RequestTimeoutMs);
    if (!ready || pa_stream_get_state(s) != PA_STREAM_READY) {
        const SoundError e = !m_connection->isReady() ? SoundError::ServerLost
            : m_device.kind == SoundDevice::Kind::Sink ? SoundError::DeviceNotFound
                                                       : SoundError::StreamFailed;
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        m_stream.reset();
        return e;
    }
    m_error = SoundError::None;
    qCDebug(lcSound) << "playback stream open on" << (dev ? dev : "the default sink") << m_format.rate << "Hz"
                     << m_format.channels << "channels" << (m_format.float32 ? "float" : "s16");
    return SoundError::None;
}

void PulseSink::fail(SoundError e)
{
    SoundError expected = SoundError::None;
    m_error.compare_exchange_strong(expected, e);
}

void PulseSink::streamStateCallback(pa_stream *s, void *userdata)
{
    auto *self = static_cast<PulseSink *>(userdata);
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
        // The context fails with the server; a stream alone fails when the
        // server killed it (its sink went away).
        const bool serverGone = !self->m_connection->isReady();
        self->fail(serverGone ? SoundError::ServerLost : SoundError::DeviceLost);
        self->wake();
    }
    self->m_connection->signal();
}

void PulseSink::underflowCallback(pa_stream *s, void *userdata)
{
    auto *self = static_cast<PulseSink *>(userdata);
    self->m_dropouts.fetch_add(1);
    pa_usec_t usec = 0;
    const int64_t frames = pa_stream_get_time(s, &usec) == 0
        ? int64_t(usec * pa_usec_t(self->m_format.rate) / PA_USEC_PER_SEC)
        : 0;
    std::lock_guard<std::mutex> guard(self->m_playedLock);
    self->m_playing = false;
    // The time may have run ahead of the sound (see the top of the file);
    // the device cannot be further than the last frame written.
    self->m_dryWritten = self->m_written.load();
    self->m_dryFrames = std::clamp(frames, self->m_lastPlayed, self->m_dryWritten);
    self->m_dryAt = std::chrono::steady_clock::now();
}

// Main-loop thread. The server plays the stream from now on; its time
// becomes the play position once a fresh timing update has come.
void PulseSink::startedCallback(pa_stream *s, void *userdata)
{
    auto *self = static_cast<PulseSink *>(userdata);
    {
        std::lock_guard<std::mutex> guard(self->m_playedLock);
        self->m_playing = true;
        self->m_timingStale = true;
    }
    // Cancelled without a call when the stream is disconnected (close()).
    pa_operation *op = pa_stream_update_timing_info(
        s,
        [](pa_stream *, int success, void *userdata) {
            auto *sink = static_cast<PulseSink *>(userdata);
            std::lock_guard<std::mutex> guard(sink->m_playedLock);
            if (success)
                sink->m_timingStale = false;
        },
        self);
    if (op) {
        pa_operation_unref(op);
    } else {
        std::lock_guard<std::mutex> guard(self->m_playedLock);
        self->m_timingStale = false; // nothing better will come
    }
}

void PulseSink::writeCallback(pa_stream *, size_t, void *userdata)
{
    static_cast<PulseSink *>(userdata)->wake();
}

size_t PulseSink::writableFrames()
{
    if (!m_stream)
        return 0;
    PulseLock lock(m_connection->mainloop());
    if (pa_stream_get_state(m_stream.get()) != PA_STREAM_READY) {
        fail(m_connection->isReady() ? SoundError::DeviceLost : SoundError::ServerLost);
        return 0;
    }
    const size_t bytes = pa_stream_writable_size(m_stream.get());
    if (bytes == size_t(-1))
        return 0;
    return bytes / pa_frame_size(pa_stream_get_sample_spec(m_stream.get()));
}

SoundError PulseSink::write(const float *data, size_t frames)
{
    if (!m_stream)
        return SoundError::StreamFailed;
    if (m_error != SoundError::None)
        return m_error;
    const size_t samples = frames * size_t(m_format.channels);
    const void *bytes = data;
    size_t length = samples * sizeof(float);
    std::vector<float> clipped;
    if (m_format.float32) {
        // Clip-safe sums: the server may pass floats above full scale on.
        clipped.assign(data, data + samples);
        for (float &v : clipped)
            v = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;
        bytes = clipped.data();
    } else {
        m_s16.resize(samples);
        for (size_t i = 0; i < samples; ++i) {
            const float v = std::nearbyint(data[i] * 32768.0f);
            m_s16[i] = int16_t(v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v);
        }
        bytes = m_s16.data();
        length = samples * sizeof(int16_t);
    }
    PulseLock lock(m_connection->mainloop());
    if (pa_stream_write(m_stream.get(), bytes, length, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        fail(m_connection->isReady() ? SoundError::DeviceLost : SoundError::ServerLost);
        return m_error;
    }
    m_written += int64_t(frames);
    return SoundError::None;
}

int64_t PulseSink::playedFrames()
{
    int64_t frames = 0;
    if (m_stream) {
        PulseLock lock(m_connection->mainloop());
        pa_usec_t usec = 0;
        if (pa_stream_get_time(m_stream.get(), &usec) == 0)
            frames = int64_t(usec * pa_usec_t(m_format.rate) / PA_USEC_PER_SEC);
    }
    std::lock_guard<std::mutex> guard(m_playedLock);
    if (!m_playing) {
        // Not started yet, or run dry: the server's time means nothing
        // now. What the device still held when the stream ran dry plays
        // out at the nominal rate; nothing written later plays yet.
        frames = m_lastPlayed;
        if (m_dryAt.time_since_epoch().count() != 0) {
            const auto since =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_dryAt);
            frames = std::max(frames, std::min(m_dryWritten, m_dryFrames + since.count() * m_format.rate / 1000000));
        }
    } else if (m_timingStale) {
        frames = m_lastPlayed;
    }
    const int64_t written = m_written.load();
    if (frames > written)
        frames = written;
    if (frames < m_lastPlayed)
        frames = m_lastPlayed;
    m_lastPlayed = frames;
    return frames;
}

void PulseSink::kick()
{
    // Triggering a stream that plays would make the server rewind and
    // re-render the device buffer for nothing.
    if (!m_stream)
        return;
    {
        std::lock_guard<std::mutex> guard(m_playedLock);
        if (m_playing)
            return;
        // What is buffered plays from now on. The server does not always
        // report a start (or the underflow after it) for a stream that a
        // trigger started below its threshold, so it is counted out at the
        // nominal rate, as after running dry.
        m_dryWritten = m_written.load();
        m_dryFrames = m_lastPlayed;
        m_dryAt = std::chrono::steady_clock::now();
    }
    PulseLock lock(m_connection->mainloop());
    if (pa_operation *op = pa_stream_trigger(m_stream.get(), nullptr, nullptr))
        pa_operation_unref(op);
}

void PulseSink::drain(int timeoutMs)
{
    if (!m_stream || m_error != SoundError::None)
        return;
    PulseLock lock(m_connection->mainloop());
    m_connection->waitForOperation(pa_stream_drain(m_stream.get(), [](pa_stream *, int, void *userdata) {
        static_cast<PulseConnection *>(userdata)->signal();
    }, m_connection.get()), timeoutMs);
}

void PulseSink::close()
{
    if (!m_stream)
        return;
    {
        PulseLock lock(m_connection->mainloop());
        pa_stream_set_state_callback(m_stream.get(), nullptr, nullptr);
        pa_stream_set_write_callback(m_stream.get(), nullptr, nullptr);
        pa_stream_set_started_callback(m_stream.get(), nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream.get(), nullptr, nullptr);
        pa_stream_disconnect(m_stream.get());
        m_stream.reset();
    }
    m_connection.reset();
}

} // namespace

std::unique_ptr<SoundSink> createPulseSink(const SoundDevice &device)
{
    return std::make_unique<PulseSink>(device);
}

} // namespace kxds::audio
