// The audio and video decoders: transform filters on the engine's
// AudioDecoder and VideoDecoder. They take the compressed types the
// demultiplexer offers (mediafilters.h) and put out 16-bit PCM (audio) or
// YV12 / YUY2 / RGB32 in a VIDEOINFOHEADER (video, in that order of
// preference).
//
// One input sample may give any number of output samples (a packet with
// several audio frames, a video decoder's delay), so these derive from the
// base filter rather than the one-in-one-out transform.
//
// Segments: NewSegment(start) flushes the engine decoder with `start` as
// the segment start, so samples before it are dropped (audio to the exact
// sample) and output times count from the segment start.
//
// Thread: receive/endOfStream/newSegment on the upstream streaming thread,
// under m_decodeLock; beginFlush only passes downstream (so a delivery
// blocked there returns); endFlush takes the lock and drops what is
// buffered.
#include <windows.h>
#include <dshow.h>
#include <mmreg.h>
#include <ksmedia.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "../com/classtable.h"
#include "../ffmpeg/audiodecoder.h"
#include "../ffmpeg/videodecoder.h"
#include "../filters/base/filter.h"
#include "../graph/filterregistry.h"
#include "mediafilters.h"

namespace kxds {

namespace {

// DecoderFilter takes its pin names from this table by position, so the input has to stay at index
// 0 and the output at index 1. The GUID_NULL subtype leaves the compressed format open here;
// checkMediaType decides which formats are accepted.
const FilterDescription kAudioDecoder = {
    u"Audio Decoder",
    CLSID_KxdsAudioDecoder,
    MERIT_NORMAL,
    false,
    {{u"Input", PINDIR_INPUT, {{MEDIATYPE_Audio, GUID_NULL}}},
     {u"Output", PINDIR_OUTPUT, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}}},
};

// The three output subtypes stand in the same order as the formats array in
// VideoDecoderFilter::outputType, which is what the pin enumerates. Change both together.
const FilterDescription kVideoDecoder = {
    u"Video Decoder",
    CLSID_KxdsVideoDecoder,
    MERIT_NORMAL,
    false,
    {{u"Input", PINDIR_INPUT, {{MEDIATYPE_Video, GUID_NULL}}},
     {u"Output", PINDIR_OUTPUT,
      {{MEDIATYPE_Video, MEDIASUBTYPE_YV12}, {MEDIATYPE_Video, MEDIASUBTYPE_YUY2}, {MEDIATYPE_Video, MEDIASUBTYPE_RGB32}}}},
};

// Builds an engine packet from a media sample: times in 100 ns from the
// segment start become absolute media times.
bool packetFromSample(IMediaSample *sample, REFERENCE_TIME segmentStart, Packet *out)
{
    // Both early returns mean that no packet was built. receive() turns them into E_OUTOFMEMORY
    // whichever step failed.
    BYTE *data = nullptr;
    if (FAILED(sample->GetPointer(&data)))
        return false;
    // The actual length counts, not the buffer's capacity: the allocator's buffers are usually
    // larger than the packet in them. An empty sample still gives a packet, just without a copy.
    const LONG size = sample->GetActualDataLength();
    AvPacketPtr pkt = makePacket();
    if (!pkt || av_new_packet(pkt.get(), size) < 0)
        return false;
    if (size > 0)
        std::memcpy(pkt->data, data, size_t(size));
    // GetTime has three outcomes: S_OK with both times, a success code with a start only, or a
    // failure when the sample carries no time. On failure pts and out->start keep their initial
    // values, so the decoder sees an untimed packet.
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (SUCCEEDED(hr)) {
        // With a segment start of 50,000,000 (5 s), a sample at 400,000 becomes 50,400,000.
        // Samples read before the seek target carry negative times: -2,000,000 becomes 48,000,000,
        // which lies before the segment start and can be recognised as preroll.
        pkt->pts = start + segmentStart;
        // `stop` means something only with plain S_OK, so a start-only sample must not yield a
        // duration.
        if (hr == S_OK && stop > start)
            pkt->duration = stop - start;
        out->start = pkt->pts;
    }
    // The flag is for FFmpeg, which reads it from the packet; keyFrame below carries the same fact
    // in the engine's own structure.
    if (sample->IsSyncPoint() == S_OK)
        pkt->flags |= AV_PKT_FLAG_KEY;
    out->keyFrame = sample->IsSyncPoint() == S_OK;
    out->discontinuity = sample->IsDiscontinuity() == S_OK;
    out->packet = std::move(pkt);
    // The input pin carries a single elementary stream, so the index it had in the container is of
    // no use here.
    out->stream = 0;
    return true;
}

// The half that both decoders share: pins, locking, segment times and the sequence "send one
// packet, then drain". Subclasses supply the engine decoder through the protected virtuals, which
// are called with m_decodeLock held and so must not take it again.
class DecoderFilter : public BaseFilter
{
public:
    // The description needs at least two pins, input first. Both descriptions used here are
    // namespace constants, so they outlive the filter.
    explicit DecoderFilter(const FilterDescription &d, StreamKind kind)
        : BaseFilter(d)
        , m_kind(kind)
    {
        m_in = new InputPin(this, d.pins[0].name, 0);
        addPin(m_in);
        m_out = new OutputPin(this, d.pins[1].name, 1);
        addPin(m_out);
    }

    // An input type is accepted if the engine can turn it into a decoder input. An output type has
    // to match one of those outputType() enumerates, so nothing is accepted on the output before
    // the input is connected and the decoder open.
    HRESULT checkMediaType(BasePin *pin, const AM_MEDIA_TYPE *mt) override
    {
        if (pin == m_in) {
            // A scratch result: only the verdict matters here. pinConnected() parses the agreed
            // type again and keeps that one.
            DecoderInput input;
            return decoderInputFromMediaType(*mt, m_kind, &input) ? S_OK : S_FALSE;
        }
        std::lock_guard<std::mutex> lock(m_decodeLock);
        // The loop has no bound of its own and ends through outputType(), so an implementation
        // must return something other than S_OK from some index on. The contents of the format
        // block are not compared: a renderer may ask for a negative height or a larger width,
        // which outputConnected() then reads.
        for (int i = 0;; ++i) {
            MediaType t;
            if (outputType(i, &t) != S_OK)
                return S_FALSE;
            // A type without its format block would leave the downstream
            // pin without a frame size or sample layout.
            if (mt->majortype == t.get().majortype && mt->subtype == t.get().subtype
                && mt->formattype == t.get().formattype && mt->pbFormat && mt->cbFormat >= t.get().cbFormat)
                return S_OK;
        }
    }
    HRESULT getMediaType(BasePin *pin, int index, AM_MEDIA_TYPE *mt) override
    {
        // The input has no preferred types; upstream proposes and checkMediaType() judges.
        if (pin == m_in)
            return VFW_S_NO_MORE_ITEMS;
        std::lock_guard<std::mutex> lock(m_decodeLock);
        MediaType t;
        HRESULT hr = outputType(index, &t);
        if (hr != S_OK)
            return hr;
        t.detachTo(mt);
        return S_OK;
    }
    // Connecting the input opens the decoder, and that is what makes output types available. So
    // the input has to be connected before the output. A decoder that refuses the stream does not
    // undo the connection: m_open stays false, no output type is offered and receive() discards
    // the data.
    void pinConnected(BasePin *pin) override
    {
        std::lock_guard<std::mutex> lock(m_decodeLock);
        if (pin == m_in) {
            MediaType t = m_in->connectionType();
            // Start from an empty description so that nothing of an earlier connection's stream
            // remains in fields the new type does not set.
            m_input = DecoderInput();
            if (decoderInputFromMediaType(t.get(), m_kind, &m_input)) {
                MediaError e = openDecoder(m_input.stream);
                if (e != MediaError::None)
                    qCDebug(lcMediaFilters) << "decoder refused the stream:" << mediaErrorName(e);
                m_open = e == MediaError::None;
            }
        } else if (pin == m_out) {
            outputConnected(m_out->connectionType());
        }
    }
    // Clears the gate and leaves the decoder object alone; the next input connection opens it
    // again. Losing the output needs no action, since receive() checks that connection for each
    // sample.
    void pinDisconnected(BasePin *pin) override
    {
        if (pin == m_in) {
            std::lock_guard<std::mutex> lock(m_decodeLock);
            m_open = false;
        }
    }

    HRESULT receive(InputPin *, IMediaSample *sample) override
    {
        std::lock_guard<std::mutex> lock(m_decodeLock);
        // Data without a decoder or a receiver is swallowed with S_OK. An error would make the
        // upstream filter stop its stream.
        if (!m_open || !m_out->isConnected())
            return S_OK;
        Packet packet;
        if (!packetFromSample(sample, m_segmentStart, &packet))
            return E_OUTOFMEMORY;
        // One packet goes in and everything ready comes out before the next one is sent, so the
        // decoder is not left holding finished output that could keep it from taking more input.
        MediaError e = sendPacket(packet);
        if (e != MediaError::None)
            return hresultFromMediaError(e);
        // The result of the delivery goes back upstream unchanged. DemuxFilter's delivery thread
        // gives up a pin on anything but S_OK, so an S_FALSE from a stopping renderer ends that
        // stream's thread as well.
        return drain();
    }
    // The decoder still holds delayed frames when the input ends. They are pushed out before the
    // end of stream is passed on, or downstream would finish without the last pictures or samples.
    // The result of drain() is not used: the end must be announced even if a delivery failed.
    HRESULT endOfStream(InputPin *) override
    {
        {
            std::lock_guard<std::mutex> lock(m_decodeLock);
            if (m_open) {
                sendEndOfStream();
                drain();
            }
        }
        return m_out->isConnected() ? m_out->deliverEndOfStream() : S_OK;
    }
    HRESULT beginFlush(InputPin *) override { return m_out->isConnected() ? m_out->deliverBeginFlush() : S_OK; }
    // The old data is dropped before downstream leaves its flushing state, so nothing decoded
    // before the flush can follow it. No segment start is known yet, hence kNoMediaTime; the
    // NewSegment after the flush brings it.
    HRESULT endFlush(InputPin *) override
    {
        {
            std::lock_guard<std::mutex> lock(m_decodeLock);
            if (m_open)
                flush(kNoMediaTime);
        }
        return m_out->isConnected() ? m_out->deliverEndFlush() : S_OK;
    }
    HRESULT newSegment(InputPin *, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        {
            std::lock_guard<std::mutex> lock(m_decodeLock);
            // Set before the flush and before the next sample: packetFromSample() adds this value
            // and drain() subtracts it again. Both have to use the same start, or the output times
            // shift by the difference.
            m_segmentStart = start;
            m_segmentStop = stop;
            if (m_open)
                flush(start);
        }
        // Passed on after the lock is released. Samples come on this same thread, so none can get
        // in between.
        return m_out->isConnected() ? m_out->deliverNewSegment(start, stop, rate) : S_OK;
    }

protected:
    // All with m_decodeLock held.
    virtual HRESULT outputType(int index, MediaType *out) = 0;
    // Called once the output type is agreed. Empty by default, because the audio decoder offers
    // one type and has nothing to choose.
    virtual void outputConnected(const MediaType &) {}
    virtual MediaError openDecoder(const StreamInfo &stream) = 0;
    virtual MediaError sendPacket(const Packet &packet) = 0;
    virtual void sendEndOfStream() = 0;
    // kNoMediaTime stands for "no start known".
    virtual void flush(MediaTime segmentStart) = 0;
    /* Delivers everything the decoder has ready. */
    virtual HRESULT drain() = 0;

    HRESULT deliverSample(IMediaSample *sample) { return m_out->deliver(sample); }

    // Decides which kind of stream decoderInputFromMediaType() looks for.
    const StreamKind m_kind;
    InputPin *m_in;   // owned by the filter
    OutputPin *m_out; // owned by the filter
    std::mutex m_decodeLock;
    // guarded by m_decodeLock:
    DecoderInput m_input;
    // True from a successful open until the input is disconnected. outputType(), receive(),
    // endOfStream() and both flushes depend on it before they touch the decoder.
    bool m_open = false;
    REFERENCE_TIME m_segmentStart = 0;
    // The largest value means that the segment has no end.
    REFERENCE_TIME m_segmentStop = 0x7fffffffffffffffLL;
};

// Offers exactly one output type, 16-bit PCM in the channel count and rate the opened decoder
// reports. Nothing is resampled or mixed here.
class AudioDecoderFilter final : public DecoderFilter
{
public:
    AudioDecoderFilter()
        : DecoderFilter(kAudioDecoder, StreamKind::Audio)
    {
    }

    // At least 16 buffers of 65,536 bytes. For 48 kHz stereo (4 bytes a frame) one buffer holds
    // 16,384 frames, about 341 ms. The size need not be a multiple of the frame size, as drain()
    // rounds down to whole frames.
    HRESULT decideBufferSize(OutputPin *pin, IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override
    {
        request->cBuffers = std::max<LONG>(request->cBuffers, 16);
        request->cbBuffer = std::max<LONG>(request->cbBuffer, 1 << 16);
        return BaseFilter::decideBufferSize(pin, allocator, request);
    }

protected:
    HRESULT outputType(int index, MediaType *out) override
    {
        if (!m_open || index > 0)
            return VFW_S_NO_MORE_ITEMS;
        // The format is the decoder's, so it is valid only while m_open holds; the check above
        // guards that.
        const AudioFormat &f = m_decoder.format();
        WAVEFORMATEXTENSIBLE wfx;
        std::memset(&wfx, 0, sizeof wfx);
        wfx.Format.nChannels = WORD(f.channels);
        wfx.Format.nSamplesPerSec = DWORD(f.sampleRate);
        wfx.Format.wBitsPerSample = 16;
        // The derived fields have to agree with each other. 48 kHz stereo gives a block of 4 bytes
        // and 192,000 bytes a second; 5.1 at the same rate gives 12 and 576,000.
        wfx.Format.nBlockAlign = WORD(f.bytesPerFrame());
        wfx.Format.nAvgBytesPerSec = wfx.Format.nSamplesPerSec * wfx.Format.nBlockAlign;
        ULONG size = sizeof(WAVEFORMATEX);
        // More than two channels need the speaker mask, which only the extensible form carries.
        // Its cbSize is 22, the 40-byte structure less the 18-byte base. Mono and stereo use the
        // plain 18-byte form with cbSize 0, which older renderers understand too.
        if (f.channels > 2) {
            wfx.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
            wfx.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
            wfx.Samples.wValidBitsPerSample = 16;
            wfx.dwChannelMask = DWORD(f.channelMask);
            wfx.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
            size = sizeof(WAVEFORMATEXTENSIBLE);
        } else {
            wfx.Format.wFormatTag = WAVE_FORMAT_PCM;
        }
        *out = MediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, &wfx, size);
        out->ptr()->bFixedSizeSamples = TRUE;
        // The sample size in the type is one audio frame, not the size of a media sample's buffer.
        out->ptr()->lSampleSize = wfx.Format.nBlockAlign;
        return S_OK;
    }
    MediaError openDecoder(const StreamInfo &stream) override { return m_decoder.open(stream); }
    MediaError sendPacket(const Packet &packet) override { return m_decoder.sendPacket(packet); }
    void sendEndOfStream() override { m_decoder.sendEndOfStream(); }
    void flush(MediaTime segmentStart) override { m_decoder.flush(segmentStart); }

    // Takes blocks until the decoder has no more, cuts each at the segment's end and spreads the
    // rest over as many media samples as it needs. A refused or failed delivery drops the
    // remainder of the block.
    HRESULT drain() override
    {
        const int frameBytes = m_decoder.format().bytesPerFrame();
        const int rate = m_decoder.format().sampleRate;
        for (;;) {
            AudioBlock block;
            AudioDecoder::Status st = m_decoder.receive(&block);
            if (st == AudioDecoder::Status::Failed)
                return hresultFromMediaError(m_decoder.error());
            // Anything that is neither a block nor a failure means that nothing is ready now,
            // which is the normal way out.
            if (st != AudioDecoder::Status::Block)
                return S_OK;
            // Nothing at or after the segment's end (the encoder's padding).
            size_t length = block.data.size();
            // Stop times of 2^60 and above count as "no end", which covers the largest value a
            // segment starts with. A block without a time cannot be placed and is kept whole.
            if (block.start != kNoMediaTime && m_segmentStop < (int64_t(1) << 60)) {
                // Both times are turned into frame numbers and rounded to the nearest, so the cut
                // falls on an exact frame. At 44,100 Hz a stop of 10,000,000 is frame 44,100 and a
                // block starting at 9,900,000 is frame 43,659: 441 frames stay, 1,764 bytes in
                // stereo. A block past the end keeps 0 frames and the loop below is skipped.
                const int64_t endFrame = av_rescale_rnd(m_segmentStop, rate, kMediaTimePerSecond, AV_ROUND_NEAR_INF);
                const int64_t firstFrame = av_rescale_rnd(block.start, rate, kMediaTimePerSecond, AV_ROUND_NEAR_INF);
                const int64_t keep = std::max<int64_t>(0, endFrame - firstFrame);
                length = std::min(length, size_t(keep) * size_t(frameBytes));
            }
            size_t offset = 0;
            while (offset < length) {
                IMediaSample *raw = nullptr;
                if (FAILED(m_out->getDeliveryBuffer(&raw)))
                    return S_FALSE; // stopping
                // adopt() takes over the reference that getDeliveryBuffer() returned, so the
                // buffer goes back to its allocator on every way out of this pass.
                Ref<IMediaSample> s = Ref<IMediaSample>::adopt(raw);
                BYTE *buffer = nullptr;
                s->GetPointer(&buffer);
                size_t n = std::min(length - offset, size_t(s->GetSize()));
                // A sample must not split a frame. With 12-byte frames a buffer of 65,536 bytes
                // takes 65,532. If not even one frame fits, n is 0 and the function fails, because
                // the loop would otherwise never advance.
                n -= n % size_t(frameBytes);
                if (n == 0)
                    return E_FAIL;
                std::memcpy(buffer, block.data.data() + offset, n);
                s->SetActualDataLength(LONG(n));
                // Times are computed from the offset within the block, not by adding up earlier
                // pieces, so rounding errors do not pile up. At 48 kHz stereo the piece at offset
                // 65,536 starts 16,384 frames in, that is 3,413,333 after the block.
                if (block.start != kNoMediaTime) {
                    REFERENCE_TIME t0 = block.start - m_segmentStart
                                        + av_rescale(int64_t(offset / size_t(frameBytes)), kMediaTimePerSecond, rate);
                    REFERENCE_TIME t1 = t0 + av_rescale(int64_t(n / size_t(frameBytes)), kMediaTimePerSecond, rate);
                    s->SetTime(&t0, &t1);
                }
                // PCM can be started at any frame, so each sample is a sync point.
                s->SetSyncPoint(TRUE);
                // A gap lies before the block; its later pieces follow without a break and must
                // not be marked.
                s->SetDiscontinuity(offset == 0 && block.discontinuity);
                HRESULT hr = deliverSample(s.get());
                if (hr != S_OK)
                    return hr;
                offset += n;
            }
        }
    }

private:
    AudioDecoder m_decoder; // guarded by m_decodeLock
};

class VideoDecoderFilter final : public DecoderFilter
{
public:
    VideoDecoderFilter()
        : DecoderFilter(kVideoDecoder, StreamKind::Video)
    {
    }

    HRESULT decideBufferSize(OutputPin *pin, IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override
    {
        // Sized for the type being connected (the decoder is reopened in
        // that format only afterwards): the largest of its image size and
        // four bytes a pixel covers every output format and stride.
        const MediaType mt = pin->connectionType();
        LONG bytes = 0;
        // The length is checked before the copy because pbFormat is a raw block of whatever size
        // the other side supplied.
        if (mt.get().formattype == FORMAT_VideoInfo && mt.get().cbFormat >= sizeof(VIDEOINFOHEADER)) {
            VIDEOINFOHEADER vih;
            std::memcpy(&vih, mt.get().pbFormat, sizeof vih);
            // abs() because a negative height marks a top-down image. For 1920x1080 four bytes a
            // pixel come to 8,294,400.
            bytes = std::max<LONG>(LONG(vih.bmiHeader.biSizeImage),
                                   LONG(int64_t(vih.bmiHeader.biWidth) * std::abs(vih.bmiHeader.biHeight) * 4));
        }
        std::lock_guard<std::mutex> lock(m_decodeLock);
        request->cBuffers = std::max<LONG>(request->cBuffers, 4);
        // The decoder exists once an input has been connected. Its own frame size is a second
        // lower bound, for a type that names a smaller image than the decoder produces.
        if (m_decoder)
            bytes = std::max<LONG>(bytes, LONG(int64_t(m_decoder->width()) * m_decoder->height() * 4));
        request->cbBuffer = std::max<LONG>(request->cbBuffer, bytes);
        return BaseFilter::decideBufferSize(pin, allocator, request);
    }

protected:
    static const GUID &subtypeOf(VideoFormat f)
    {
        return f == VideoFormat::YV12 ? MEDIASUBTYPE_YV12 : f == VideoFormat::YUY2 ? MEDIASUBTYPE_YUY2 : MEDIASUBTYPE_RGB32;
    }

    HRESULT outputType(int index, MediaType *out) override
    {
        if (!m_open || index < 0 || index > 2)
            return VFW_S_NO_MORE_ITEMS;
        const VideoFormat formats[] = {VideoFormat::YV12, VideoFormat::YUY2, VideoFormat::RGB32};
        *out = typeFor(formats[index], m_decoder->width(), m_decoder->height(), false);
        return S_OK;
    }
    MediaType typeFor(VideoFormat f, int w, int h, bool topDown) const
    {
        VIDEOINFOHEADER vih;
        std::memset(&vih, 0, sizeof vih);
        vih.rcSource = {0, 0, LONG(w), LONG(h)};
        vih.rcTarget = vih.rcSource;
        if (m_input.stream.frameRate.num > 0)
            vih.AvgTimePerFrame = av_rescale(m_input.stream.frameRate.den, kMediaTimePerSecond, m_input.stream.frameRate.num);
        vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih.bmiHeader.biWidth = w;
        vih.bmiHeader.biHeight = topDown ? -h : h;
        vih.bmiHeader.biPlanes = f == VideoFormat::YV12 ? 3 : 1;
        vih.bmiHeader.biBitCount = WORD(f == VideoFormat::YV12 ? 12 : f == VideoFormat::YUY2 ? 16 : 32);
        vih.bmiHeader.biCompression = f == VideoFormat::RGB32 ? 0 /* BI_RGB */ : subtypeOf(f).Data1;
        vih.bmiHeader.biSizeImage = DWORD(int64_t(w) * h * vih.bmiHeader.biBitCount / 8);
        MediaType t(MEDIATYPE_Video, subtypeOf(f), FORMAT_VideoInfo, &vih, sizeof vih);
        t.ptr()->bFixedSizeSamples = TRUE;
        t.ptr()->lSampleSize = vih.bmiHeader.biSizeImage;
        return t;
    }
    void outputConnected(const MediaType &mt) override
    {
        // Reopen in the format the renderer chose.
        VideoDecoder::Options o;
        o.format = mt.get().subtype == MEDIASUBTYPE_YUY2 ? VideoFormat::YUY2
                   : mt.get().subtype == MEDIASUBTYPE_RGB32 ? VideoFormat::RGB32
                                                            : VideoFormat::YV12;
        m_stride = 0;
        if (mt.get().formattype == FORMAT_VideoInfo && mt.get().cbFormat >= sizeof(VIDEOINFOHEADER)) {
            VIDEOINFOHEADER vih;
            std::memcpy(&vih, mt.get().pbFormat, sizeof vih);
            o.topDown = vih.bmiHeader.biHeight < 0;
            const int bpp = o.format == VideoFormat::RGB32 ? 4 : o.format == VideoFormat::YUY2 ? 2 : 1;
            if (vih.bmiHeader.biWidth > m_decoder->width())
                m_stride = vih.bmiHeader.biWidth * bpp; // a renderer asking for a wider stride
        }
        if (o.format != m_decoder->format() || o.topDown) {
            m_options = o;
            openDecoder(m_input.stream);
        }
    }
    MediaError openDecoder(const StreamInfo &stream) override
    {
        m_decoder = std::make_unique<VideoDecoder>();
        m_pendingType.reset();
        m_refusedWidth = m_refusedHeight = 0;
        return m_decoder->open(stream, m_options);
    }
    MediaError sendPacket(const Packet &packet) override { return m_decoder->sendPacket(packet); }
    void sendEndOfStream() override { m_decoder->sendEndOfStream(); }
    void flush(MediaTime segmentStart) override { m_decoder->flush(segmentStart); }

    HRESULT drain() override
    {
        for (;;) {
            VideoFrame frame;
            VideoDecoder::Status st = m_decoder->receive(&frame);
            if (st == VideoDecoder::Status::Failed)
                return hresultFromMediaError(m_decoder->error());
            if (st != VideoDecoder::Status::Frame)
                return S_OK;
            int w = 0, h = 0;
            if (m_decoder->naturalSize(frame, &w, &h) && (w != m_decoder->width() || h != m_decoder->height())
                && (w != m_refusedWidth || h != m_refusedHeight))
                switchOutputSize(w, h);
            IMediaSample *raw = nullptr;
            if (FAILED(m_out->getDeliveryBuffer(&raw)))
                return S_FALSE;
            Ref<IMediaSample> s = Ref<IMediaSample>::adopt(raw);
            BYTE *buffer = nullptr;
            s->GetPointer(&buffer);
            const int64_t bytes = m_decoder->frameBytes(m_stride);
            if (bytes > s->GetSize() || !m_decoder->convert(frame, buffer, s->GetSize(), m_stride))
                continue;
            s->SetActualDataLength(LONG(bytes));
            if (m_pendingType) {
                // The first sample of the new size says so; the renderer
                // takes its layout from here on.
                s->SetMediaType(m_pendingType->ptr());
                m_pendingType.reset();
            }
            if (frame.start != kNoMediaTime) {
                REFERENCE_TIME t0 = frame.start - m_segmentStart;
                if (frame.duration != kNoMediaTime && frame.duration > 0) {
                    REFERENCE_TIME t1 = t0 + frame.duration;
                    s->SetTime(&t0, &t1);
                } else {
                    s->SetTime(&t0, nullptr);
                }
            }
            s->SetSyncPoint(TRUE);
            s->SetDiscontinuity(frame.discontinuity);
            HRESULT hr = deliverSample(s.get());
            if (hr != S_OK)
                return hr;
        }
    }

private:
    // A picture of another size than the output's: the output switches to
    // it when the downstream pin accepts the type and the buffers can hold
    // it (a dynamic format change: the type travels on the first sample of
    // the new size). Otherwise the pictures are scaled to the current size,
    // and this size is not asked for again. Streaming thread, with
    // m_decodeLock held; no sample of ours is held meanwhile.
    void switchOutputSize(int w, int h)
    {
        MediaType t = typeFor(m_decoder->format(), w, h, m_options.topDown);
        Ref<IPin> peer = m_out->peer();
        if (!peer || peer->QueryAccept(t.ptr()) != S_OK || !ensureBufferSize(t.get().lSampleSize)
            || !m_decoder->setOutputSize(w, h)) {
            qCDebug(lcMediaFilters) << "video stays at" << m_decoder->width() << "x" << m_decoder->height()
                                    << "for pictures of" << w << "x" << h;
            m_refusedWidth = w;
            m_refusedHeight = h;
            return;
        }
        qCDebug(lcMediaFilters) << "video output switches to" << w << "x" << h;
        m_stride = 0; // the new type has the natural row length
        m_refusedWidth = m_refusedHeight = 0;
        m_pendingType = std::move(t);
    }

    // Makes the output's buffers hold `bytes`: they can only be re-set
    // while the allocator is decommitted and every sample is back, so this
    // waits for the samples downstream still holds (a renderer returns its
    // last one when it is done with it), for a bounded time. The allocator
    // is committed again whatever happened, unless the filter stopped
    // meanwhile. Takes the filter lock after m_decodeLock (nothing takes
    // them the other way round).
    bool ensureBufferSize(ULONG bytes)
    {
        IMemAllocator *allocator = m_out->allocator();
        if (!allocator)
            return false;
        ALLOCATOR_PROPERTIES props{};
        if (FAILED(allocator->GetProperties(&props)))
            return false;
        if (props.cbBuffer >= 0 && ULONG(props.cbBuffer) >= bytes)
            return true;
        ALLOCATOR_PROPERTIES want = props;
        want.cbBuffer = LONG(bytes);
        ALLOCATOR_PROPERTIES actual{};
        allocator->Decommit();
        HRESULT hr = E_FAIL;
        const auto deadline = std::chrono::steady_clock::now() + kBufferReturnTimeout;
        for (;;) {
            hr = allocator->SetProperties(&want, &actual);
            if (hr != VFW_E_BUFFERS_OUTSTANDING || state() == State_Stopped || m_in->isFlushing()
                || std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - (deadline - kBufferReturnTimeout));
        // On failure the old buffers still serve the old size.
        qCDebug(lcMediaFilters) << "video buffers" << (SUCCEEDED(hr) ? "resized" : "not resized") << "to" << bytes
                                << "bytes after" << waited.count() << "ms; result" << Qt::hex << ulong(hr);
        {
            // Under the filter lock: a Stop either sees this commit (and
            // its decommit undoes it) or has already set Stopped here.
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_state != State_Stopped)
                allocator->Commit();
        }
        return SUCCEEDED(hr) && actual.cbBuffer >= LONG(bytes);
    }

    static constexpr std::chrono::milliseconds kBufferReturnTimeout{500};

    std::unique_ptr<VideoDecoder> m_decoder; // guarded by m_decodeLock
    // guarded by m_decodeLock:
    VideoDecoder::Options m_options;
    int m_stride = 0;
    std::optional<MediaType> m_pendingType; // for the next sample delivered
    int m_refusedWidth = 0, m_refusedHeight = 0;
};

// The object starts with one reference. QueryInterface adds the caller's and Release gives up the
// first, so a refused interface destroys the filter here and no separate cleanup is needed.
template<class F>
HRESULT create(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    auto *f = new F;
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

HRESULT createAudioDecoder(REFIID riid, void **ppv)
{
    return create<AudioDecoderFilter>(riid, ppv);
}
HRESULT createVideoDecoder(REFIID riid, void **ppv)
{
    return create<VideoDecoderFilter>(riid, ppv);
}

} // namespace

} // namespace kxds

// Name, merit and types in the registrations repeat those in kAudioDecoder and kVideoDecoder. A
// change to one has to be made in the other as well.
KXDS_REGISTER_CLASS(CLSID_KxdsAudioDecoder, "Audio Decoder", kxds::createAudioDecoder);
KXDS_REGISTER_CLASS(CLSID_KxdsVideoDecoder, "Video Decoder", kxds::createVideoDecoder);
KXDS_REGISTER_FILTER((kxds::FilterRegistration{CLSID_KxdsAudioDecoder, u"Audio Decoder", MERIT_NORMAL,
                                               {{MEDIATYPE_Audio, GUID_NULL}},
                                               {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}, false}));
KXDS_REGISTER_FILTER((kxds::FilterRegistration{CLSID_KxdsVideoDecoder, u"Video Decoder", MERIT_NORMAL,
                                               {{MEDIATYPE_Video, GUID_NULL}},
                                               {{MEDIATYPE_Video, MEDIASUBTYPE_YV12},
                                                {MEDIATYPE_Video, MEDIASUBTYPE_YUY2},
                                                {MEDIATYPE_Video, MEDIASUBTYPE_RGB32}},
                                               false}));
