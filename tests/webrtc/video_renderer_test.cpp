// The renderer's RGB frames: the decoder's I420 planes turned into BGRX as
// BT.601 with the video range, chroma interpolated as a GPU filters it.
#include "webrtc/video_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace velmora;

namespace {
// A picture with rows padded past its width, as decoders hand them out.
struct Picture {
    int width, height, yStride, cStride;
    std::vector<uchar> y, u, v;
    Picture(int w, int h) : width(w), height(h), yStride(w + 13), cStride((w + 1) / 2 + 7) {
        y.assign(size_t(yStride) * size_t(h), 0);
        u.assign(size_t(cStride) * size_t((h + 1) / 2), 128);
        v.assign(u.size(), 128);
    }
    webrtc::I420Planes planes() const {
        return {y.data(), u.data(), v.data(), yStride, cStride, cStride, width, height};
    }
    void fill(uchar l, uchar cu, uchar cv) {
        std::fill(y.begin(), y.end(), l);
        std::fill(u.begin(), u.end(), cu);
        std::fill(v.begin(), v.end(), cv);
    }
};

// Rows of BGRX pixels, with a stride of their own.
struct Pixels {
    int width, height;
    qsizetype stride;
    std::vector<uchar> bytes;
    Pixels(int w, int h)
        : width(w), height(h), stride(qsizetype(w) * 4 + 24), bytes(size_t(stride) * size_t(h), 0xAB) {}
    const uchar* at(int x, int y) const { return bytes.data() + qsizetype(y) * stride + qsizetype(x) * 4; }
};

// The exact levels, in the order B, G, R.
std::array<double, 3> bt601(double l, double cu, double cv) {
    const double y = 255.0 / 219.0 * (l - 16), u = cu - 128, v = cv - 128;
    return {y + 2.017232 * u, y - 0.391762 * u - 0.812968 * v, y + 1.596027 * v};
}

int worst(const uchar* pixel, const std::array<double, 3>& expected) {
    int worst = 0;
    for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int(pixel[c]) - std::clamp(int(std::lround(expected[c])), 0, 255)));
    return worst;
}
} // namespace

// Flat colours over the whole range, out-of-gamut ones clamped, odd sizes and padded rows.
TEST(RgbFrames, FlatColoursAreWithinALevelOfTheFormula) {
    for (const auto& [w, h] : {std::pair{7, 5}, std::pair{16, 9}, std::pair{1, 1}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        Picture picture(w, h);
        Pixels out(w, h);
        int error = 0;
        for (int l = 0; l < 256; l += 5)
            for (int cu = 0; cu < 256; cu += 15)
                for (int cv = 0; cv < 256; cv += 15) {
                    picture.fill(uchar(l), uchar(cu), uchar(cv));
                    webrtc::i420ToBgrx(picture.planes(), out.bytes.data(), out.stride, 0, h);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            error = std::max(error, worst(out.at(x, y), bt601(l, cu, cv)));
                            ASSERT_EQ(out.at(x, y)[3], 255);
                        }
                }
        EXPECT_LE(error, 1);
        // Nothing is written past a row's last pixel.
        EXPECT_EQ(out.bytes[size_t(w) * 4], 0xAB);
    }
}

// A chroma edge: each pixel takes 3/4 of its own sample and 1/4 of the
// neighbour on its side, across and down, as linear filtering of the
// half-size plane gives; the edges of the picture repeat their sample.
// Bands of rows made apart are the same as the whole picture.
TEST(RgbFrames, ChromaIsInterpolatedBetweenSampleCentresAndBandsJoin) {
    const int w = 8, h = 8;
    Picture picture(w, h);
    picture.fill(126, 128, 128);
    // One chroma sample (pixels 2..3 × 2..3) strongly blue.
    picture.u[size_t(1) * size_t(picture.cStride) + 1] = 240;
    Pixels whole(w, h), bands(w, h);
    webrtc::i420ToBgrx(picture.planes(), whole.bytes.data(), whole.stride, 0, h);
    const double blue = 240;
    const auto expectU = [&](int x, int y) {
        const auto weight = [](int p) {
            // Along one axis: the weight of chroma sample 1 for pixel p.
            return p == 2 || p == 3 ? 0.75 : p == 1 || p == 4 ? 0.25 : 0.0;
        };
        return 128 + (blue - 128) * weight(x) * weight(y);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_LE(worst(whole.at(x, y), bt601(126, expectU(x, y), 128)), 1) << x << "," << y;

    for (const int cut : {2, 4, 6}) {
        webrtc::i420ToBgrx(picture.planes(), bands.bytes.data(), bands.stride, 0, cut);
        webrtc::i420ToBgrx(picture.planes(), bands.bytes.data(), bands.stride, cut, h);
        EXPECT_EQ(bands.bytes, whole.bytes) << cut;
    }
}
