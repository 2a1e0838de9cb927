// The software renderer's CPU conversions: the pixel formula with the
// mixer's defaults and extremes (values worked out by hand from the
// formula), the layout of each frame format, and frames that are too
// short or oddly sized.
#include "tst_video_fixtures.h"
#include "videorenderer_soft.h"

#include <QtTest/QTest>

using namespace Kelvox::DS9;
using namespace VideoTest;

// Checks the SoftConversion functions in two stages. The pixel test pins SoftConversion::pixel to
// fixed colours, and the layout, wide-frame and odd-size tests then use that same function as the
// reference for whole converted frames, so their results mean little while the pixel test fails.
// The remaining tests cover the scaling of the mixer settings, RGB frames, refused input and reuse
// of the output image. Qt Test calls each slot ending in _data first and then runs the matching
// slot once per row. Every test builds its own buffers and images, so no state passes between
// them.
class tst_VideoConversion : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pixel_data();
    void pixel();
    void mixerScaling();
    void layout_data();
    void layout();
    void wideFrames_data();
    void wideFrames();
    void rgb32();
    void oddSizes_data();
    void oddSizes();
    void shortBuffers_data();
    void shortBuffers();
    void imageReuse();
};

// Column names and types must match the QFETCH calls in pixel(), which is why the expected colours
// carry a u suffix. The greys follow (Y - 16) * contrast + brightness, using the scaled settings
// that mixerScaling() checks, stretched by 255 / 219 and clamped to 0..255.
void tst_VideoConversion::pixel_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("u");
    QTest::addColumn<int>("v");
    QTest::addColumn<qreal>("brightness");
    QTest::addColumn<qreal>("contrast");
    QTest::addColumn<qreal>("hue");
    QTest::addColumn<qreal>("saturation");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<uint>("expected");

    // Defaults: studio black and white reach 0 and 255 exactly, grey chroma stays grey.
    QTest::newRow("black") << 16 << 128 << 128 << 0.0 << 0.0 << 0.0 << 0.0 << 1.0 << 0xFF000000u;
    QTest::newRow("white") << 235 << 128 << 128 << 0.0 << 0.0 << 0.0 << 0.0 << 1.0 << 0xFFFFFFFFu;
    // Luma 126 lies 110 steps above black, and 110 * 255 / 219 is about 128, or 0x80.
    QTest::newRow("grey") << 126 << 128 << 128 << 0.0 << 0.0 << 0.0 << 0.0 << 1.0 << 0xFF808080u;
    // This row and the next exercise the clamp at both ends: unclamped, luma 0 would come to about
    // -19 and luma 255 to about 278.
    QTest::newRow("below black") << 0 << 128 << 128 << 0.0 << 0.0 << 0.0 << 0.0 << 1.0 << 0xFF000000u;
    QTest::newRow("above white") << 255 << 128 << 128 << 0.0 << 0.0 << 0.0 << 0.0 << 1.0 << 0xFFFFFFFFu;
    QTest::newRow("red") << 81 << 90 << 240 << 0.0 << 0.0 << 0.0 << 0.0 << 1.0 << 0xFFFF0000u;
    // The trailing 01 is intended: these coded values leave blue just under one step above zero,
    // not exactly on it.
    QTest::newRow("green") << 145 << 54 << 34 << 0.0 << 0.0 << 0.0 << 0.0 << 1.0 << 0xFF00FF01u;
    QTest::newRow("blue") << 41 << 240 << 110 << 0.0 << 0.0 << 0.0 << 0.0 << 1.0 << 0xFF0000FFu;
    // Contrast -1: the luma is the brightness alone and the chroma vanishes.
    QTest::newRow("contrast -1") << 81 << 90 << 240 << 0.0 << -1.0 << 0.0 << 0.0 << 1.0 << 0xFF000000u;
    // Brightness is added after the contrast factor, so it survives a contrast of zero: 0.5
    // becomes 64, and 64 * 255 / 219 is about 74.5, giving 0x4B.
    QTest::newRow("contrast -1, brightness 0.5") << 81 << 90 << 240 << 0.5 << -1.0 << 0.0 << 0.0 << 1.0
                                                 << 0xFF4B4B4Bu;
    QTest::newRow("contrast +1 grey") << 126 << 128 << 128 << 0.0 << 1.0 << 0.0 << 0.0 << 1.0 << 0xFFFFFFFFu;
    // Contrast +1 doubles the distance from black: (70 - 16) * 2 = 108, which stretches to about
    // 126, or 0x7E. The grey row above doubles 110 to 220, just past white, and is clamped.
    QTest::newRow("contrast +1 dark") << 70 << 128 << 128 << 0.0 << 1.0 << 0.0 << 0.0 << 1.0 << 0xFF7E7E7Eu;
    QTest::newRow("brightness +1") << 16 << 128 << 128 << 1.0 << 0.0 << 0.0 << 0.0 << 1.0 << 0xFF959595u;
    // White is 219 steps above black; taking 128 away leaves 91, which stretches to about 106, or
    // 0x6A.
    QTest::newRow("brightness -1 white") << 235 << 128 << 128 << -1.0 << 0.0 << 0.0 << 0.0 << 1.0 << 0xFF6A6A6Au;
    QTest::newRow("brightness -1 black") << 16 << 128 << 128 << -1.0 << 0.0 << 0.0 << 0.0 << 1.0 << 0xFF000000u;
    // Without chroma only the luma is left: 81 - 16 = 65 stretches to about 76, or 0x4C, in all
    // three channels.
    QTest::newRow("saturation -1") << 81 << 90 << 240 << 0.0 << 0.0 << 0.0 << -1.0 << 1.0 << 0xFF4C4C4Cu;
    QTest::newRow("saturation +1") << 81 << 90 << 240 << 0.0 << 0.0 << 0.0 << 1.0 << 1.0 << 0xFFFF0000u;
    // Hue: half a turn either way gives the opposite colour; a quarter
    // turn turns red towards violet; an eighth of a turn keeps the
    // colourfulness of a colour whose u and v are opposite (no collapse
    // to grey).
    QTest::newRow("hue +1") << 81 << 90 << 240 << 0.0 << 0.0 << 1.0 << 0.0 << 1.0 << 0xFF009898u;
    QTest::newRow("hue -1") << 81 << 90 << 240 << 0.0 << 0.0 << -1.0 << 0.0 << 1.0 << 0xFF009898u;
    // The chroma offsets of this red are u = -38 and v = 112. A quarter turn makes them u = 112
    // and v = 38, so blue saturates while red falls to 0x88.
    QTest::newRow("hue 0.5") << 81 << 90 << 240 << 0.0 << 0.0 << 0.5 << 0.0 << 1.0 << 0xFF8801FFu;
    // Offsets of -50 and 50 turn by 45 degrees to u = 0 and v of about 70. Blue therefore stays at
    // the luma's 0x80 while red rises. The next row starts from 50 and 50 and turns the other way,
    // so it must reach the same colour.
    QTest::newRow("hue 0.25, u = -v") << 126 << 78 << 178 << 0.0 << 0.0 << 0.25 << 0.0 << 1.0 << 0xFFF04780u;
    QTest::newRow("hue -0.25, u = v") << 126 << 178 << 178 << 0.0 << 0.0 << -0.25 << 0.0 << 1.0 << 0xFFF04780u;
    // Alpha is the opacity times 255, truncated.
    QTest::newRow("opacity 0.5") << 16 << 128 << 128 << 0.0 << 0.0 << 0.0 << 0.0 << 0.5 << 0x7F000000u;
    // Colour stays at full strength under zero alpha, so the output is not premultiplied.
    QTest::newRow("opacity 0") << 235 << 128 << 128 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0x00FFFFFFu;
}

// Checks the formula itself first, then the same colour through both YUV converters, so a row that
// fails only in the later comparisons points at a converter and not at the arithmetic.
void tst_VideoConversion::pixel()
{
    QFETCH(int, y);
    QFETCH(int, u);
    QFETCH(int, v);
    QFETCH(qreal, brightness);
    QFETCH(qreal, contrast);
    QFETCH(qreal, hue);
    QFETCH(qreal, saturation);
    QFETCH(double, opacity);
    QFETCH(uint, expected);

    const SoftMixer mixer = SoftMixer::fromSettings(brightness, contrast, hue, saturation);
    QCOMPARE(uint(SoftConversion::pixel(y, u, v, mixer, opacity)), expected);

    // Every layout computes the same pixel: a 2 x 2 frame of that colour.
    const YuvPattern same = [&](int, int) { return Yuv{y, u, v}; };
    QImage image;
    // Six bytes are four luma samples plus one V and one U. The temporary array from makeYV12
    // lives until the end of the full expression, so the pointer stays valid during the call but
    // must not be kept after it.
    QVERIFY(SoftConversion::convertYV12(reinterpret_cast<const uchar *>(makeYV12(2, 2, same).constData()), 6, 2, 2,
                                        mixer, opacity, image));
    QCOMPARE(image.format(), QImage::Format_ARGB32);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(uint(image.pixel(i % 2, i / 2)), expected);
    QImage packed;
    // Packed 4:2:2 takes two bytes per pixel, so the same 2 x 2 frame needs eight.
    QVERIFY(SoftConversion::convertYUY2(reinterpret_cast<const uchar *>(makeYUY2(2, 2, same).constData()), 8, 2, 2,
                                        mixer, opacity, packed));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(uint(packed.pixel(i % 2, i / 2)), expected);
}

void tst_VideoConversion::mixerScaling()
{
    // The renderer's filter keeps the settings scaled for the conversion.
    const SoftMixer defaults = SoftMixer::fromSettings(0, 0, 0, 0);
    QCOMPARE(defaults.brightness, 0.0);
    QCOMPARE(defaults.contrast, 1.0);
    QCOMPARE(defaults.hue, 0.0);
    QCOMPARE(defaults.saturation, 1.0);
    // Each setting gets a different value so that swapped arguments would show: brightness is
    // multiplied by 128, hue by pi, and contrast and saturation are shifted by one so that 0 means
    // unchanged.
    const SoftMixer m = SoftMixer::fromSettings(-1, 0.5, 1, -0.25);
    QCOMPARE(m.brightness, -128.0);
    QCOMPARE(m.contrast, 1.5);
    QCOMPARE(m.hue, M_PI);
    QCOMPARE(m.saturation, 0.75);
}

void tst_VideoConversion::layout_data()
{
    QTest::addColumn<QByteArray>("subtype");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("yv12") << QByteArray("YV12") << 16 << 8;
    QTest::newRow("yuy2") << QByteArray("YUY2") << 16 << 8;
    QTest::newRow("yv12 wide") << QByteArray("YV12") << 64 << 2;
}

// Distinct luma per pixel and distinct chroma per chroma sample: each
// output pixel must come from its own Y and the U, V of its block.
void tst_VideoConversion::layout()
{
    QFETCH(QByteArray, subtype);
    QFETCH(int, width);
    QFETCH(int, height);
    const bool planar = subtype == "YV12";
    // Chroma is shared by 2 x 2 blocks in YV12 but only by horizontal pairs in YUY2, hence the two
    // forms of cy. The remainders keep every sample within a byte: Y in 16..235, U in 40..209, V
    // in 41..200.
    const YuvPattern pattern = [&](int x, int y) {
        const int cx = x / 2, cy = planar ? y / 2 : y;
        return Yuv{16 + (x * 7 + y * 13) % 220, 40 + (cx * 11 + cy * 5) % 170, 200 - (cx * 3 + cy * 17) % 160};
    };
    const QByteArray data = planar ? makeYV12(width, height, pattern) : makeYUY2(width, height, pattern);
    const SoftMixer mixer;
    QImage image;
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    QVERIFY(planar ? SoftConversion::convertYV12(bytes, data.size(), width, height, mixer, 1.0, image)
                   : SoftConversion::convertYUY2(bytes, data.size(), width, height, mixer, 1.0, image));
    QCOMPARE(image.size(), QSize(width, height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Yuv luma = pattern(x, y);
            // Clearing the low bit finds the first pixel of the chroma block. For pixel (5, 3),
            // YV12 takes chroma from (4, 2), giving U 67 and V 177, while YUY2 takes it from (4,
            // 3), giving U 77 and V 143.
            const Yuv chroma = pattern(x & ~1, planar ? y & ~1 : y);
            QCOMPARE(uint(image.pixel(x, y)), uint(SoftConversion::pixel(luma.y, chroma.u, chroma.v, mixer, 1.0)));
        }
    }
}

void tst_VideoConversion::wideFrames_data()
{
    QTest::addColumn<QVector<qreal>>("settings"); // brightness, contrast, hue, saturation
    QTest::newRow("defaults") << QVector<qreal>{0, 0, 0, 0};
    QTest::newRow("minimums") << QVector<qreal>{-1, -1, -1, -1};
    QTest::newRow("maximums") << QVector<qreal>{1, 1, 1, 1};
    QTest::newRow("mixed") << QVector<qreal>{0.37, -0.21, 0.66, 0.83};
    // Brightness becomes -127 and contrast 1.78125, so luma 96, for example, gives 80 * 1.78125 -
    // 127 = 15.5, exactly between two integers.
    QTest::newRow("hue -0.3") << QVector<qreal>{-0.5, 0.5, -0.3, 0.2};
    // Luma values on rounding ties, which no straight line reproduces.
    QTest::newRow("rounding ties") << QVector<qreal>{-0.9921875, 0.78125, 0, 0};
    // Far outside the range (the settings are not clamped): factors too
    // large for 16-bit arithmetic.
    QTest::newRow("huge") << QVector<qreal>{3, 40, 0.2, 30};
}

// Frames wide enough for the eight-pixel runs, every byte value in random
// order: each pixel equals the formula's.
void tst_VideoConversion::wideFrames()
{
    QFETCH(QVector<qreal>, settings);
    const SoftMixer mixer = SoftMixer::fromSettings(settings[0], settings[1], settings[2], settings[3]);
    // 74 is four runs of sixteen, one of eight and two single pixels, so one row passes through
    // each of those cases.
    const int width = 74, height = 6; // runs of sixteen and of eight, and a remainder
    quint32 seed = 12345;
    // A fixed seed makes every run see the same bytes, so a failure can be repeated. The unsigned
    // multiplication wraps by definition, and the byte comes from the higher bits because the low
    // bits of such a generator repeat quickly.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) & 0xFF);
    };
    QByteArray planar(width * height + 2 * (width / 2) * (height / 2), '\0');
    for (char &c : planar)
        c = char(next());
    QByteArray packed(width * height * 2, '\0');
    for (char &c : packed)
        c = char(next());
    QImage image;
    QVERIFY(SoftConversion::convertYV12(reinterpret_cast<const uchar *>(planar.constData()), planar.size(), width,
                                        height, mixer, 0.8, image));
    const auto *y = reinterpret_cast<const uchar *>(planar.constData());
    // YV12 stores the V plane before the U plane; swapping these two pointers would exchange red
    // and blue differences.
    const uchar *v = y + width * height;
    const uchar *u = v + (width / 2) * (height / 2);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            // Two rows and two columns share one sample. The last pixel, row 5 and x 73, gives 2 *
            // 37 + 36 = 110, the final index of the 111 samples in each plane.
            const int c = (row / 2) * (width / 2) + x / 2;
            QCOMPARE(uint(image.pixel(x, row)), uint(SoftConversion::pixel(y[row * width + x], u[c], v[c], mixer, 0.8)));
        }
    QVERIFY(SoftConversion::convertYUY2(reinterpret_cast<const uchar *>(packed.constData()), packed.size(), width,
                                        height, mixer, 0.8, image));
    const auto *g = reinterpret_cast<const uchar *>(packed.constData());
    for (int p = 0; p < width * height; ++p) {
        // Four bytes hold Y0, U, Y1, V for two pixels. Pixel 5 belongs to the group at byte 8,
        // with its luma at byte 10, U at 9 and V at 11.
        const uchar *group = g + (p / 2) * 4;
        QCOMPARE(uint(image.pixel(p % width, p / width)),
                 uint(SoftConversion::pixel(group[(p % 2) * 2], group[1], group[3], mixer, 0.8)));
    }
}

void tst_VideoConversion::rgb32()
{
    // Bottom-up rows become top-down; alpha comes from the opacity; the
    // mixer does not apply.
    const QImage picture = quadrantImage(8, 4);
    // The source picture is the reference: makeRGB32 lays it out as a frame, and converting that
    // frame must give the picture back with alpha forced to full.
    const QByteArray data = makeRGB32(picture);
    QImage image;
    QVERIFY(SoftConversion::convertRGB32(reinterpret_cast<const uchar *>(data.constData()), data.size(), 8, 4, 1.0,
                                         image));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            QCOMPARE(uint(image.pixel(x, y)), uint(picture.pixel(x, y)) | 0xFF000000u);
    QVERIFY(SoftConversion::convertRGB32(reinterpret_cast<const uchar *>(data.constData()), data.size(), 8, 4, 0.5,
                                         image));
    QCOMPARE(qAlpha(image.pixel(0, 0)), 127);
    // Halving the opacity changes alpha alone, so the colour bits are compared with alpha masked
    // off.
    QCOMPARE(uint(image.pixel(7, 3)) & 0xFFFFFF, uint(picture.pixel(7, 3)) & 0xFFFFFF);
}

void tst_VideoConversion::oddSizes_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("odd width") << 5 << 4;
    QTest::newRow("odd height") << 4 << 5;
    QTest::newRow("both odd") << 7 << 3;
}

// Decoders deliver even sizes, but a damaged stream may claim any: the
// last column or row reuses the chroma before it, and nothing is read
// outside the planes (the sanitizer build checks that).
void tst_VideoConversion::oddSizes()
{
    QFETCH(int, width);
    QFETCH(int, height);
    const YuvPattern grey = [](int x, int y) { return Yuv{16 + (x + y) * 10, 128, 128}; };
    // Chroma dimensions round down, which leaves the last column or row without a sample of its
    // own. At 7 x 3 each plane has 3 x 1 samples, and the corner pixel would compute index 1 * 3 +
    // 3 = 6, past the end of the 27-byte buffer if read from V.
    const int cw = width / 2, ch = height / 2;
    QByteArray planar(width * height + 2 * cw * ch, '\x80');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            planar[y * width + x] = char(grey(x, y).y);
    QImage image;
    QVERIFY(SoftConversion::convertYV12(reinterpret_cast<const uchar *>(planar.constData()), planar.size(), width,
                                        height, SoftMixer(), 1.0, image));
    QCOMPARE(image.size(), QSize(width, height));
    const int last = grey(width - 1, height - 1).y;
    QCOMPARE(uint(image.pixel(width - 1, height - 1)), uint(SoftConversion::pixel(last, 128, 128, SoftMixer(), 1.0)));

    // Packed groups run across row ends, as the bytes lie.
    QByteArray packed(width * height / 2 * 4, '\x80');
    for (int i = 0; i < packed.size(); i += 2)
        packed[i] = char(16 + (i / 2) % 200);
    // The converter must accept this buffer although 7 * 3 * 2 would be 42 bytes, because only
    // whole groups count.
    QVERIFY(SoftConversion::convertYUY2(reinterpret_cast<const uchar *>(packed.constData()), packed.size(), width,
                                        height, SoftMixer(), 1.0, image));
    // Compares only pixels that a group covers. At 7 x 3 that is 20 of 21, and pixels 6 and 7
    // share a group although one ends the first row and the other begins the second.
    for (int p = 0; p < (width * height / 2) * 2; ++p)
        QCOMPARE(uint(image.pixel(p % width, p / width)),
                 uint(SoftConversion::pixel(16 + p % 200, 128, 128, SoftMixer(), 1.0)));
}

void tst_VideoConversion::shortBuffers_data()
{
    QTest::addColumn<QByteArray>("subtype");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bytes");
    // The exact sizes are 192, 256 and 512 bytes, so each of these rows misses by a single byte.
    QTest::newRow("yv12 one byte short") << QByteArray("YV12") << 16 << 8 << 16 * 8 * 3 / 2 - 1;
    QTest::newRow("yuy2 one byte short") << QByteArray("YUY2") << 16 << 8 << 16 * 8 * 2 - 1;
    QTest::newRow("rgb32 one byte short") << QByteArray("RGB32") << 16 << 8 << 16 * 8 * 4 - 1;
    // The buffers from here on are ample, so only the dimensions can cause the refusal. A negative
    // dimension makes the computed size negative, which a plain comparison with the buffer length
    // would let through.
    QTest::newRow("yv12 zero width") << QByteArray("YV12") << 0 << 8 << 1024;
    QTest::newRow("yuy2 negative height") << QByteArray("YUY2") << 16 << -8 << 1024;
    QTest::newRow("rgb32 negative width") << QByteArray("RGB32") << -4 << 8 << 1024;
    // Half of one is zero, so there is no chroma sample at all, not even an earlier one to reuse
    // as the other odd sizes do.
    QTest::newRow("yv12 one pixel") << QByteArray("YV12") << 1 << 1 << 1024;
}

void tst_VideoConversion::shortBuffers()
{
    QFETCH(QByteArray, subtype);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bytes);
    const QByteArray data(bytes, '\x10');
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    // A small image with a marker colour reveals whether a refused call resized or wrote to the
    // output; the converter has to check its input before touching it.
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(0xFF123456);
    bool ok = true;
    if (subtype == "YV12")
        ok = SoftConversion::convertYV12(p, bytes, width, height, SoftMixer(), 1.0, image);
    else if (subtype == "YUY2")
        ok = SoftConversion::convertYUY2(p, bytes, width, height, SoftMixer(), 1.0, image);
    else
        ok = SoftConversion::convertRGB32(p, bytes, width, height, 1.0, image);
    QVERIFY(!ok);
    // The previous picture stays.
    QCOMPARE(image.size(), QSize(2, 2));
    QCOMPARE(uint(image.pixel(1, 1)), 0xFF123456u);
}

void tst_VideoConversion::imageReuse()
{
    const QByteArray small = makeYV12(16, 8, quadrantPattern(16, 8));
    const QByteArray large = makeYV12(32, 16, quadrantPattern(32, 16));
    QImage image;
    QVERIFY(SoftConversion::convertYV12(reinterpret_cast<const uchar *>(small.constData()), small.size(), 16, 8,
                                        SoftMixer(), 1.0, image));
    // constBits returns the address without detaching, so taking it cannot itself move the pixels.
    const uchar *bits = image.constBits();
    QVERIFY(SoftConversion::convertYV12(reinterpret_cast<const uchar *>(small.constData()), small.size(), 16, 8,
                                        SoftMixer::fromSettings(0.5, 0, 0, 0), 1.0, image));
    QCOMPARE(image.constBits(), bits); // overwritten in place
    // After a change of size only the new dimensions are checked, since the allocator is free to
    // return any address.
    QVERIFY(SoftConversion::convertYV12(reinterpret_cast<const uchar *>(large.constData()), large.size(), 32, 16,
                                        SoftMixer(), 1.0, image));
    QCOMPARE(image.size(), QSize(32, 16));
}

// A QCoreApplication is enough here because QImage works without a GUI application. The moc output
// is included below since the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_VideoConversion)
#include "tst_video_conversion.moc"
