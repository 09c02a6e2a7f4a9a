// GDI bitmaps made from image files: a BMP written here loaded into a DIB section, its bits read back
// through GDI's own description of the section (top-down: the first row in memory is the top row) and
// compared with the pixels the file was written with, plain and mirrored (every row, from bottom-up and
// top-down files alike), the target format rewritten for a 24-bit source, and files that cannot be
// loaded refused with nothing left allocated.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ImageTestSupport.h"
#include "QnMemory.h"
#include "ScratchDir.h"

using namespace imagetest;

namespace {

void WriteFile(const std::string &path, const Bytes &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  if (!bytes.empty()) {
    EXPECT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), f));
  }
  std::fclose(f);
}

TEST(BaseImageWin, FileBecomesATopDownDibSection) {
  testscratch::ScratchDir dir("dib_graph");
  constexpr int W = 5, H = 3;
  const Bytes bmp = SmallBmp(W, H, false);
  WriteFile(dir.narrow("small.bmp"), bmp);
  WriteFile(dir.narrow("topdown.bmp"), SmallBmp(W, H, true));
  WriteFile(dir.narrow("cut.bmp"), Bytes(bmp.begin(), bmp.begin() + 40));  // the header cut short
  WriteFile(dir.narrow("empty.bmp"), {});
  struct LOAD_CASE {
    const char *file;
    int mirror;
  };
  for (const LOAD_CASE &c : {LOAD_CASE{"small.bmp", 0}, LOAD_CASE{"topdown.bmp", 0}, LOAD_CASE{"small.bmp", 1},
                             LOAD_CASE{"topdown.bmp", 1}}) {
    const char *file = c.file;
    const int mirror = c.mirror;
    SCOPED_TRACE(std::string(file) + (mirror ? " mirrored" : " plain"));
    void *section = CreateDIBGraphFromFile(dir.wide(file).c_str(), mirror, nullptr);
    ASSERT_NE(nullptr, section);
    DIBSECTION ds{};
    ASSERT_EQ(int(sizeof(ds)), GetObjectW(static_cast<HBITMAP>(section), sizeof(ds), &ds));
    EXPECT_EQ(W, ds.dsBm.bmWidth);
    EXPECT_EQ(H, ds.dsBm.bmHeight);
    EXPECT_EQ(24, ds.dsBm.bmBitsPixel);
    ASSERT_NE(nullptr, ds.dsBm.bmBits);
    const uint8_t *bits = static_cast<const uint8_t *>(ds.dsBm.bmBits);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const uint8_t *p = bits + int64_t(y) * ds.dsBm.bmWidthBytes + x * 3;  // blue, green, red
        const int sx = mirror ? W - 1 - x : x;
        EXPECT_EQ(sx * 10, p[0]) << x << ", " << y;
        EXPECT_EQ(y * 20, p[1]) << x << ", " << y;
        EXPECT_EQ(100, p[2]) << x << ", " << y;
      }
    }
    EXPECT_NE(0, DeleteObject(static_cast<HBITMAP>(section)));
  }
  // A 32-bit target with a 24-bit source is rewritten to the source's 24-bit layout.
  PIXELFORMAT target{};
  SetupPixelFormatARGB8(&target);
  void *section = CreateDIBGraphFromFile(dir.wide("small.bmp").c_str(), 0, &target);
  ASSERT_NE(nullptr, section);
  EXPECT_EQ(24, target.bitDepth);
  EXPECT_EQ(0xFF0000u, target.redMask);
  EXPECT_EQ(0u, target.alphaMask);
  DeleteObject(static_cast<HBITMAP>(section));
  // A 16-bit target: a BI_BITFIELDS section with the target's masks; the top-left pixel (red 100,
  // green 0, blue 0) keeps red 12 of 31.
  PIXELFORMAT r5g6b5{};
  SetupPixelFormatR5G6B5(&r5g6b5);
  section = CreateDIBGraphFromFile(dir.wide("small.bmp").c_str(), 0, &r5g6b5);
  ASSERT_NE(nullptr, section);
  DIBSECTION ds16{};
  ASSERT_EQ(int(sizeof(ds16)), GetObjectW(static_cast<HBITMAP>(section), sizeof(ds16), &ds16));
  EXPECT_EQ(16, ds16.dsBm.bmBitsPixel);
  EXPECT_EQ(DWORD(BI_BITFIELDS), ds16.dsBmih.biCompression);
  EXPECT_EQ((std::vector<DWORD>{0xF800, 0x7E0, 0x1F}),
            (std::vector<DWORD>{ds16.dsBitfields[0], ds16.dsBitfields[1], ds16.dsBitfields[2]}));
  ASSERT_NE(nullptr, ds16.dsBm.bmBits);
  EXPECT_EQ(12u << 11, *static_cast<const uint16_t *>(ds16.dsBm.bmBits));
  DeleteObject(static_cast<HBITMAP>(section));

  const int live = Memory_GetAllocCount();
  for (const char *name : {"cut.bmp", "empty.bmp", "missing.bmp"}) {
    EXPECT_EQ(nullptr, CreateDIBGraphFromFile(dir.wide(name).c_str(), 0, nullptr)) << name;
  }
  EXPECT_EQ(live, Memory_GetAllocCount());
}

// A top-down 24-bit DIB of width 5 is adopted without a copy (pitch 16, R8G8B8, result 0, the caller's
// bits) or copied (result 1); DIBs of impossible sides are refused, leaving nothing allocated. Back to a
// DIB: an R8G8B8 image whose pitch is the DIB's (width 5 and 6) shares its pixels, an X8R8G8B8 one is
// always converted, an image without pixels is refused.
TEST(BaseImageWin, DibsAreAdoptedCopiedOrRefused) {
  BITMAPINFO info{};
  BITMAPINFOHEADER &h = info.bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER), h.biWidth = 5, h.biHeight = -2, h.biPlanes = 1, h.biBitCount = 24;
  uint8_t bits[32];
  for (int i = 0; i < 32; ++i) bits[i] = uint8_t(i);
  BASEIMAGE image{};
  ASSERT_EQ(0, CreateBaseImageFromDIB(&info, bits, &image, 0));
  EXPECT_EQ(static_cast<void *>(bits), image.pixels);
  EXPECT_EQ(16, image.pitch);
  EXPECT_EQ((std::vector<uint32_t>{24, 0xFF0000, 0xFF00, 0xFF}),
            (std::vector<uint32_t>{image.format.bitDepth, image.format.redMask, image.format.greenMask,
                                   image.format.blueMask}));
  image = BASEIMAGE{};
  ASSERT_EQ(1, CreateBaseImageFromDIB(&info, bits, &image, 1));
  ASSERT_NE(static_cast<void *>(bits), image.pixels);
  EXPECT_EQ(0, std::memcmp(bits, image.pixels, 32));
  FreeBaseImage(&image);

  // A top-down 16-bit BI_BITFIELDS DIB with the masks of R5G6B5 becomes R5G6B5 with no unused bits.
  struct {
    BITMAPINFOHEADER header;
    DWORD masks[3];
  } fields{};
  fields.header = h;
  fields.header.biBitCount = 16, fields.header.biCompression = BI_BITFIELDS;
  fields.masks[0] = 0xF800, fields.masks[1] = 0x7E0, fields.masks[2] = 0x1F;
  ASSERT_EQ(0, CreateBaseImageFromDIB(reinterpret_cast<const BITMAPINFO *>(&fields), bits, &image, 0));
  EXPECT_EQ((std::vector<uint32_t>{16, 0xF800, 0x7E0, 0x1F, 0, 0, 12}),
            (std::vector<uint32_t>{image.format.bitDepth, image.format.redMask, image.format.greenMask,
                                   image.format.blueMask, image.format.alphaMask, image.format.unusedMask,
                                   uint32_t(image.pitch)}));
  image = BASEIMAGE{};

  const int live = Memory_GetAllocCount();
  const LONG sides[][2] = {{0, -2}, {-5, -2}, {5, 0}, {5, LONG(INT32_MIN)}};
  for (const auto &side : sides) {
    h.biWidth = side[0], h.biHeight = side[1];
    image = BASEIMAGE{};
    EXPECT_EQ(-1, CreateBaseImageFromDIB(&info, bits, &image, 1)) << side[0] << " x " << side[1];
  }
  EXPECT_EQ(live, Memory_GetAllocCount());

  struct Export {
    int width;
    void (*format)(PIXELFORMAT *);
    int result;
  };
  for (const Export &e : {Export{5, SetupPixelFormatRGB8, 0}, Export{6, SetupPixelFormatRGB8, 0},
                          Export{5, SetupPixelFormatXRGB8, 1}}) {
    PIXELFORMAT format{};
    e.format(&format);
    BASEIMAGE source{};
    ASSERT_EQ(0, CreateBaseImageOfFormat(e.width, 2, &format, &source));
    std::memset(source.pixels, 0x5A, size_t(source.pitch) * 2);
    struct {
      BITMAPINFO info;
      RGBQUAD more[255];
    } dib{};
    void *out = nullptr;
    EXPECT_EQ(e.result, CreateDIBFromBaseImage(&source, &dib.info, &out, 0, 0)) << e.width;
    EXPECT_EQ(24, dib.info.bmiHeader.biBitCount);
    EXPECT_EQ(-2, dib.info.bmiHeader.biHeight);
    if (e.result == 0) {
      EXPECT_EQ(source.pixels, out);
    } else {
      ASSERT_NE(nullptr, out);
      EXPECT_NE(source.pixels, out);
      EXPECT_EQ(0x5A, static_cast<const uint8_t *>(out)[0]);
      Memory_Free(out);
    }
    void *kept = source.pixels;
    source.pixels = nullptr;
    EXPECT_EQ(-1, CreateDIBFromBaseImage(&source, &dib.info, &out, 1, 0));
    source.pixels = kept;
    FreeBaseImage(&source);
  }
}

}  // namespace
