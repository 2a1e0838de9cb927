/*
 * The fuzz targets' input formats: a reader that takes fixed-size fields
 * off the front of the input (zero once it runs out, so every input is
 * usable), and the headers that the seed generator writes in the same
 * layout.
 */
#ifndef KELVOX_TESTS_FUZZINPUT_H
#define KELVOX_TESTS_FUZZINPUT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QtCore/QtGlobal>

namespace fuzz {

/* A property the target checks: a failure is a finding, reported with the
 * expression and aborting, so libFuzzer keeps the input. */
[[noreturn]] inline void fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}
#define FUZZ_CHECK(x) ((x) ? void(0) : fuzz::fail(#x, __FILE__, __LINE__))

/* Drops the runtime's log messages (a hostile input makes many warnings),
 * unless KELVOX_FUZZ_VERBOSE is set for looking into one input. */
inline void quietQt()
{
    if (qEnvironmentVariableIsEmpty("KELVOX_FUZZ_VERBOSE"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

class Input
{
public:
    Input(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    template<typename T>
    T take()
    {
        T value{};
        const size_t n = std::min(sizeof(T), m_size - m_pos);
        std::memcpy(&value, m_data + m_pos, n);
        m_pos += n;
        return value;
    }
    const uint8_t *rest() const { return m_data + m_pos; }
    size_t restSize() const { return m_size - m_pos; }
    void skip(size_t n) { m_pos += std::min(n, m_size - m_pos); }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

template<typename T>
void put(std::string &out, T value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof(T));
}

/* The audio chain's input: the converter's and the mixer input's format,
 * then how the samples are written, then the samples. */
#pragma pack(push, 1)
struct AudioHeader
{
    uint8_t type;        // SampleType, modulo its count
    uint32_t rate;
    uint8_t channels;
    uint64_t channelMask;
    uint32_t outRate;    // the converter's output
    uint8_t outChannels;
    uint64_t outMask;
    uint16_t chunkFrames; // frames per convert()/write() call
    uint8_t flags;        // bit 0: through the mixer too; bit 1: flush midway; bit 2: drain
    int16_t volume;       // hundredths of a decibel for the mixer input
    int8_t balance;
};

/* The video paths' input: a media type made from these fields, then the
 * frame's bytes. */
struct VideoHeader
{
    uint8_t subtype;      // index into the known subtypes (some the renderers refuse)
    uint8_t formatType;   // 0: VIDEOINFOHEADER, 1: VIDEOINFOHEADER2, 2: a short block, 3: none
    int32_t width;
    int32_t height;       // negative: top-down
    uint16_t bitCount;
    uint32_t sizeImage;
    int32_t source[4];    // rcSource left, top, right, bottom
    int32_t target[4];    // rcTarget
    uint16_t aspectX, aspectY;
    int8_t brightness, contrast, hue, saturation; // -128..127 mapped onto the controls' ranges
    uint16_t scaleWidth, scaleHeight;
};
#pragma pack(pop)

} // namespace fuzz

#endif
