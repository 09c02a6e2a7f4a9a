// GDI bitmaps made from image files: a BMP written here loaded into a DIB section, its bits read back
// through GDI's own description of the section (top-down: the first row in memory is the top row) and
// compared with the pixels the file was written with, plain and mirrored (every row, from bottom-up and
// top-down files alike), the target format rewritten for a 24-bit source, and files that cannot be
// loaded refused with nothing left allocated.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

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

  const int live = Memory_GetAllocCount();
  for (const char *name : {"cut.bmp", "empty.bmp", "missing.bmp"}) {
    EXPECT_EQ(nullptr, CreateDIBGraphFromFile(dir.wide(name).c_str(), 0, nullptr)) << name;
  }
  EXPECT_EQ(live, Memory_GetAllocCount());
}

}  // namespace
