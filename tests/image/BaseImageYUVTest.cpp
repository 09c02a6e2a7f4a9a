// YUV frames of the six decoder layouts: a picture described pixel by pixel (a luma per pixel, one
// U,V pair per chroma block) is packed into each layout by a writer made from the layout's byte
// description here, put at the very end of a guarded buffer (a read past the frame faults), and
// converted. The colours are compared with a reference of the conversion rule written in the test in
// 64-bit arithmetic, exactly, and with the BT.601 factors in double precision within one step; the
// planes with the picture's own samples. Odd sizes leave the pixels outside whole blocks unwritten.
// The plane conversion of Theora and Media Foundation frames is compared with the studio-range
// formula in double precision.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "GuardedBuffer.h"
#include "QnBaseImage.h"

namespace {

struct Layout {
  const char *name;
  int code;
  int blockW, blockH;
  int (*toXRGB)(const void *, int, int, BASEIMAGE *);
  int (*toPlanes)(const void *, int, int, void *, void *);
};

const Layout kLayouts[] = {
    {"NV12", BASEIMAGE_YUV_NV12, 2, 2, BaseImage_NV12ToXRGB32, BaseImage_NV12ToPlanes},
    {"YV12", BASEIMAGE_YUV_YV12, 2, 2, BaseImage_YV12ToXRGB32, BaseImage_YV12ToPlanes},
    {"NV11", BASEIMAGE_YUV_NV11, 4, 1, BaseImage_NV11ToXRGB32, BaseImage_NV11ToPlanes},
    {"YUY2", BASEIMAGE_YUV_YUY2, 2, 1, BaseImage_YUY2ToXRGB32, BaseImage_YUY2ToPlanes},
    {"UYVY", BASEIMAGE_YUV_UYVY, 2, 1, BaseImage_UYVYToXRGB32, BaseImage_UYVYToPlanes},
    {"YVYU", BASEIMAGE_YUV_YVYU, 2, 1, BaseImage_YVYUToXRGB32, BaseImage_YVYUToPlanes},
};

// The picture: a luma per pixel, a U,V pair per block of the layout.
struct Picture {
  int w = 0, h = 0, blockW = 1, blockH = 1;
  std::vector<uint8_t> y, u, v;  // u, v: (w / blockW) x (h / blockH)
  uint8_t Y(int x, int yy) const { return y[size_t(yy) * w + x]; }
  uint8_t U(int bx, int by) const { return u[size_t(by) * (w / blockW) + bx]; }
  uint8_t V(int bx, int by) const { return v[size_t(by) * (w / blockW) + bx]; }
};

Picture MakePicture(const Layout &layout, int w, int h, uint32_t seed) {
  Picture p;
  p.w = w;
  p.h = h;
  p.blockW = layout.blockW;
  p.blockH = layout.blockH;
  std::mt19937 random(seed);
  p.y.resize(size_t(w) * h);
  for (auto &s : p.y) s = uint8_t(random());
  const size_t pairs = size_t(w / layout.blockW) * (h / layout.blockH);
  p.u.resize(pairs);
  p.v.resize(pairs);
  for (size_t i = 0; i < pairs; ++i) {
    p.u[i] = uint8_t(random());
    p.v[i] = uint8_t(random());
  }
  // The extremes the clamps meet.
  if (pairs > 0) {
    p.y[0] = 255;
    p.u[0] = 255;
    p.v[0] = 0;
  }
  return p;
}

// The frame bytes from the layouts' descriptions (what the decoders deliver).
std::vector<uint8_t> Pack(const Layout &layout, const Picture &p) {
  const int w = p.w, h = p.h;
  std::vector<uint8_t> f;
  auto lumaPlane = [&] { f.assign(p.y.begin(), p.y.end()); };
  const std::string name = layout.name;
  if (name == "NV12") {
    lumaPlane();
    f.resize(size_t(w) * h + size_t(h / 2) * w, 0xEE);
    for (int by = 0; by < h / 2; ++by)
      for (int bx = 0; bx < w / 2; ++bx) {
        f[size_t(w) * h + size_t(by) * w + 2 * bx] = p.U(bx, by);
        f[size_t(w) * h + size_t(by) * w + 2 * bx + 1] = p.V(bx, by);
      }
  } else if (name == "NV11") {
    lumaPlane();
    f.resize(size_t(w) * h + size_t(h) * (w / 2), 0xEE);
    for (int by = 0; by < h; ++by)
      for (int bx = 0; bx < w / 4; ++bx) {
        f[size_t(w) * h + size_t(by) * (w / 2) + 2 * bx] = p.U(bx, by);
        f[size_t(w) * h + size_t(by) * (w / 2) + 2 * bx + 1] = p.V(bx, by);
      }
  } else if (name == "YV12") {
    lumaPlane();
    const size_t luma = size_t(w) * h, vStart = luma, uStart = luma + luma / 4;
    f.resize(uStart + size_t(h / 2) * (w / 2), 0xEE);
    for (int by = 0; by < h / 2; ++by)
      for (int bx = 0; bx < w / 2; ++bx) {
        f[vStart + size_t(by) * (w / 2) + bx] = p.V(bx, by);
        f[uStart + size_t(by) * (w / 2) + bx] = p.U(bx, by);
      }
  } else {
    // Pixel pairs of four bytes: YUY2 Y0 U Y1 V, UYVY U Y0 V Y1, YVYU Y0 V Y1 U.
    f.assign(size_t(2) * w * h, 0xEE);
    for (int yy = 0; yy < h; ++yy)
      for (int bx = 0; bx < w / 2; ++bx) {
        uint8_t *q = &f[size_t(yy) * 2 * w + 4 * bx];
        const uint8_t y0 = p.Y(2 * bx, yy), y1 = p.Y(2 * bx + 1, yy), u = p.U(bx, yy), v = p.V(bx, yy);
        if (name == "YUY2") {
          q[0] = y0, q[1] = u, q[2] = y1, q[3] = v;
        } else if (name == "UYVY") {
          q[0] = u, q[1] = y0, q[2] = v, q[3] = y1;
        } else {
          q[0] = y0, q[1] = v, q[2] = y1, q[3] = u;
        }
      }
  }
  return f;
}

// The rule: 15 fraction bits, negative sums 0, sums above 255 << 15 give 255, else shifted down.
int Clamp15(int64_t s) { return s < 0 ? 0 : s > (int64_t(255) << 15) ? 255 : int(s >> 15); }

struct Bgr {
  int b, g, r;
};

Bgr YuvReference(int y, int u, int v) {
  const int64_t l = int64_t(y) * 32768, du = u - 128, dv = v - 128;
  return {Clamp15(l + 58064 * du), Clamp15(l - 11272 * du - 23396 * dv), Clamp15(l + 45940 * dv)};
}

Bgr ReferenceDouble(int y, int u, int v) {
  auto c = [](double x) { return int(std::clamp(std::floor(x), 0.0, 255.0)); };
  return {c(y + 1.772 * (u - 128)), c(y - 0.344 * (u - 128) - 0.714 * (v - 128)), c(y + 1.402 * (v - 128))};
}

constexpr uint8_t kSentinel = 0xA5;

struct Image {
  std::vector<uint8_t> pixels;
  BASEIMAGE image{};
  Image(int w, int h, int extraPitch) {
    image.width = w;
    image.height = h;
    image.pitch = 4 * w + extraPitch;
    pixels.assign(size_t(image.pitch) * std::max(h, 1), kSentinel);
    image.pixels = pixels.data();
  }
  const uint8_t *At(int x, int y) const { return &pixels[size_t(y) * image.pitch + 4 * x]; }
};

struct Size {
  int w, h;
};

const Size kSizes[] = {{16, 8}, {17, 9}, {6, 3}, {1, 1}, {2, 1}, {33, 2}, {64, 31}};

}  // namespace

TEST(BaseImageYUV, EveryLayoutConvertsBlockByBlockByTheRule) {
  for (const Layout &layout : kLayouts) {
    for (const Size &size : kSizes) {
      SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(size.w) + "x" + std::to_string(size.h));
      const Picture p = MakePicture(layout, size.w, size.h, uint32_t(size.w * 131 + size.h));
      const std::vector<uint8_t> bytes = Pack(layout, p);
      ASSERT_EQ(int64_t(bytes.size()), BaseImage_YUVFrameBytes(layout.code, size.w, size.h));
      uqtest::GuardedBuffer frame(bytes);
      Image out(size.w, size.h, 12);
      ASSERT_EQ(0, layout.toXRGB(frame.data(), size.w, size.h, &out.image));
      const int coveredW = size.w / layout.blockW * layout.blockW, coveredH = size.h / layout.blockH * layout.blockH;
      int wrong = 0;
      for (int y = 0; y < size.h; ++y) {
        for (int x = 0; x < size.w; ++x) {
          const uint8_t *px = out.At(x, y);
          if (x >= coveredW || y >= coveredH) {
            if (px[0] != kSentinel || px[1] != kSentinel || px[2] != kSentinel || px[3] != kSentinel) ++wrong;
            continue;
          }
          const int bx = x / layout.blockW, by = y / layout.blockH;
          const Bgr e = YuvReference(p.Y(x, y), p.U(bx, by), p.V(bx, by));
          const Bgr d = ReferenceDouble(p.Y(x, y), p.U(bx, by), p.V(bx, by));
          if (px[0] != e.b || px[1] != e.g || px[2] != e.r || px[3] != 255) ++wrong;
          if (std::abs(px[0] - d.b) > 1 || std::abs(px[1] - d.g) > 1 || std::abs(px[2] - d.r) > 1) ++wrong;
        }
        // The pitch's padding is never written.
        for (int i = 4 * size.w; i < out.image.pitch; ++i)
          if (out.pixels[size_t(y) * out.image.pitch + i] != kSentinel) ++wrong;
      }
      EXPECT_EQ(0, wrong);
    }
  }
}

TEST(BaseImageYUV, ClampsAtBothEnds) {
  // Y 128, U 128, V 128 is grey 128; Y 255 with U 255 saturates blue; Y 0 with V 0 leaves red at 0.
  struct Case {
    uint8_t y, u, v;
    int b, g, r;
  } cases[] = {{128, 128, 128, 128, 128, 128}, {255, 255, 128, 255, 255 - 0, 255}, {0, 128, 0, 0, 91, 0}};
  for (const Case &c : cases) {
    std::vector<uint8_t> frame = {c.y, c.u, c.y, c.v};  // YUY2, one pixel pair
    Image out(2, 1, 0);
    BaseImage_YUY2ToXRGB32(frame.data(), 2, 1, &out.image);
    const Bgr e = YuvReference(c.y, c.u, c.v);
    EXPECT_EQ(e.b, out.At(0, 0)[0]);
    EXPECT_EQ(e.g, out.At(0, 0)[1]);
    EXPECT_EQ(e.r, out.At(0, 0)[2]);
    EXPECT_EQ(c.b, out.At(0, 0)[0]);
    EXPECT_EQ(c.r, out.At(0, 0)[2]);
    if (c.y == 128) {
      EXPECT_EQ(c.g, out.At(0, 0)[1]);
    }
  }
}

TEST(BaseImageYUV, PlanesHoldTheSamplesInUVOrder) {
  for (const Layout &layout : kLayouts) {
    for (const Size &size : kSizes) {
      SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(size.w) + "x" + std::to_string(size.h));
      const Picture p = MakePicture(layout, size.w, size.h, uint32_t(size.h * 977 + size.w));
      uqtest::GuardedBuffer frame(Pack(layout, p));
      int uvW = 0, uvH = 0, uvPitch = 0;
      ASSERT_EQ(0, BaseImage_YUVPlaneSizes(layout.code, size.w, size.h, &uvW, &uvH, &uvPitch));
      EXPECT_EQ(size.w / layout.blockW, uvW);
      EXPECT_EQ(size.h / layout.blockH, uvH);
      EXPECT_EQ(layout.blockW == 4 ? size.w / 2 : size.w, uvPitch);
      // Both planes end at a guard page: the functions write within the sizes they describe.
      uqtest::GuardedBuffer yPlane(size_t(size.w) * size.h);
      uqtest::GuardedBuffer uvPlane(std::max<size_t>(size_t(uvPitch) * uvH, 1));
      std::memset(yPlane.data(), kSentinel, yPlane.size());
      std::memset(uvPlane.data(), kSentinel, uvPlane.size());
      ASSERT_EQ(0, BaseImage_YUVLayoutToPlanes(layout.code, frame.data(), size.w, size.h, yPlane.data(), uvPlane.data()));
      const int coveredW = size.w / layout.blockW * layout.blockW, coveredH = size.h / layout.blockH * layout.blockH;
      int wrong = 0;
      for (int y = 0; y < size.h; ++y)
        for (int x = 0; x < size.w; ++x) {
          const uint8_t got = yPlane.data()[size_t(y) * size.w + x];
          if (x < coveredW && y < coveredH ? got != p.Y(x, y) : got != kSentinel) ++wrong;
        }
      for (int by = 0; by < uvH; ++by)
        for (int bx = 0; bx < uvW; ++bx) {
          const uint8_t *pair = uvPlane.data() + size_t(by) * uvPitch + 2 * bx;
          if (pair[0] != p.U(bx, by) || pair[1] != p.V(bx, by)) ++wrong;
        }
      EXPECT_EQ(0, wrong);
    }
  }
}

TEST(BaseImageYUV, UnknownLayoutsAndEmptyFramesAreRefused) {
  Image out(4, 4, 0);
  EXPECT_EQ(-1, BaseImage_YUVLayoutToXRGB32(9, out.pixels.data(), 4, 4, &out.image));
  EXPECT_EQ(-1, BaseImage_YUVFrameBytes(1, 4, 4));
  EXPECT_EQ(-1, BaseImage_YUVPlaneSizes(8, 4, 4, nullptr, nullptr, nullptr));
  // Height 1 in a 4:2:0 layout has no whole block: nothing is written.
  std::vector<uint8_t> frame(64, 100);
  Image one(8, 1, 0);
  EXPECT_EQ(0, BaseImage_NV12ToXRGB32(frame.data(), 8, 1, &one.image));
  for (uint8_t b : one.pixels) EXPECT_EQ(kSentinel, b);
}

// The plane pair of Theora and Media Foundation frames: 14-bit tables for 4:2:0, the float formula
// for other subsamplings, both against the studio-range formula in double precision.
TEST(BaseImageYUV, PlanePairsFollowTheStudioRangeFormula) {
  BaseImage_InitializeYUVTables();
  auto expect = [](int y, int u, int v, double *b, double *g, double *r) {
    const double l = 1.164 * (y - 16);
    *b = std::clamp(l + 2.018 * (u - 128), 0.0, 255.0);
    *g = std::clamp(l - 0.391 * (u - 128) - 0.813 * (v - 128), 0.0, 255.0);
    *r = std::clamp(l + 1.596 * (v - 128), 0.0, 255.0);
  };
  struct Case {
    int yW, yH, uvW, uvH, yPitch, uvPitch;
  } cases[] = {{32, 16, 16, 8, 48, 40}, {30, 10, 15, 5, 30, 30}, {16, 8, 16, 8, 16, 32}, {16, 8, 8, 8, 20, 16}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.yW) + "x" + std::to_string(c.yH) + " chroma " + std::to_string(c.uvW) + "x" +
                 std::to_string(c.uvH));
    std::mt19937 random(uint32_t(c.yW * 7 + c.uvW));
    std::vector<uint8_t> yPlane(size_t(c.yPitch) * c.yH), uvPlane(size_t(c.uvPitch) * c.uvH);
    for (auto &s : yPlane) s = uint8_t(random());
    for (auto &s : uvPlane) s = uint8_t(random());
    Image out(c.yW, c.yH, 8);
    ASSERT_EQ(0, BaseImage_PlanesToXRGB32(yPlane.data(), c.yPitch, c.yW, c.yH, uvPlane.data(), c.uvPitch, c.uvW,
                                          c.uvH, &out.image));
    int wrong = 0;
    for (int y = 0; y < c.yH; ++y)
      for (int x = 0; x < c.yW; ++x) {
        const int cx = x * c.uvW / c.yW, cy = y * c.uvH / c.yH;
        double b, g, r;
        expect(yPlane[size_t(y) * c.yPitch + x], uvPlane[size_t(cy) * c.uvPitch + 2 * cx],
               uvPlane[size_t(cy) * c.uvPitch + 2 * cx + 1], &b, &g, &r);
        const uint8_t *px = out.At(x, y);
        if (std::abs(px[0] - b) > 1.01 || std::abs(px[1] - g) > 1.01 || std::abs(px[2] - r) > 1.01 || px[3] != 255)
          ++wrong;
      }
    EXPECT_EQ(0, wrong);
  }
}
