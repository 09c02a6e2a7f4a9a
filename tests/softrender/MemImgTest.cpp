// MEMIMG images and the draw state: creation and its sizes and formats, views and their shared body,
// release, clear, copies in from base images (palette conversion, run encoding), the lookup tables and
// the blend-graph table.

#include <gtest/gtest.h>

#include <string>

#include "LogFile.h"
#include "QnBaseImage.h"
#include "QnLog.h"
#include "QnMemImg.h"
#include "QnMemory.h"
#include "SoftTestUtil.h"

using namespace soft;

namespace {

// The tables are a function-local static, so the first test that runs builds them and later tests
// reuse them. Putting this in SetUp lets any single test run alone. The draw state itself is
// global and is not reset between tests, so a test that depends on a setting has to make it first.
class MemImgImage : public ::testing::Test {
 protected:
  void SetUp() override { static Tables tables; }
};

// Creates one image per row of the table and compares what the body records with what was asked
// for. The requested flags are not simply stored: the type decides which of them take effect.
TEST_F(MemImgImage, SizesAndFormatsOfNewImages) {
  struct Case {
    int type, palette, alpha, width;
    int bpp, pitch, usePalette, useAlpha;
  };
  // A pitch of -1 asks for a computed one: the row's bytes rounded up to a multiple of 16. Width 3
  // at 4 bytes is 12, so 16; width 9 at 2 bytes is 18, so 32; width 100 at 4 bytes is 400 and
  // stays. A palette wins over alpha in types 0 and 1 and gives one byte per pixel, while type 2
  // drops both flags.
  const Case cases[] = {
      {1, 0, 0, 3, 4, 16, 0, 0}, {1, 0, 0, 100, 4, 400, 0, 0}, {0, 0, 0, 3, 2, 16, 0, 0}, {0, 0, 1, 3, 4, 16, 0, 1},
      {1, 1, 1, 3, 1, 16, 1, 0}, {2, 1, 1, 20, 1, 32, 0, 0},   {3, 0, 0, 9, 2, 32, 0, 0}, {0, 1, 0, 17, 1, 32, 1, 0},
      // Any non-zero flag counts as set, so that the pixel size, the palette and the drawing agree.
      {0, 2, 0, 3, 1, 16, 1, 0}, {1, 0, -1, 3, 4, 16, 0, 1},  {0, 0, 2, 3, 4, 16, 0, 1}, {1, 2, 2, 3, 1, 16, 1, 0},
  };
  for (const Case &c : cases) {
    Image m;
    // The arguments after the size are pitch, transparent colour, type, palette, alpha, run buffer
    // and the caller's pixel memory. ASSERT rather than EXPECT, because the checks below
    // dereference the body.
    ASSERT_EQ(0, MemImg_Initialize(m.get(), c.width, 2, -1, 0, c.type, c.palette, c.alpha, 0, nullptr));
    EXPECT_EQ(c.bpp, Bpp(m.get())) << c.type;
    EXPECT_EQ(c.pitch, m->Body->Pitch) << c.type << " " << c.width;
    EXPECT_EQ(c.usePalette, m->Body->UsePalette);
    EXPECT_EQ(c.useAlpha, m->Body->UseAlpha);
    // The transparent colour is switched on in every new image, while the run encoding counts as
    // invalid until a copy fills it.
    EXPECT_EQ(1, m->Body->UseTransColor);
    EXPECT_EQ(0, m->Body->RunsValid);
    EXPECT_EQ(c.usePalette != 0, m->Body->Palette != nullptr);
  }
  // With alpha, type 0 keeps its 16-bit colour in the low half of a 32-bit pixel and puts the
  // alpha byte above it, in bits 16 to 23.
  Image a;
  MemImg_Initialize(a.get(), 3, 2, -1, 0, 0, 0, 1, 0, nullptr);
  EXPECT_EQ(32, a->Body->PixelFormat->bitDepth);
  EXPECT_EQ(0xFF0000u, a->Body->PixelFormat->alphaMask);
}

TEST_F(MemImgImage, StaticPixelFormats) {
  struct Case {
    int type, alpha, palette, depth;
    uint32_t r, g, b, a, unused;
  };
  // A palette reduces the depth to 8 but leaves the masks of the colour type in place. Types 2 and
  // 3 have a single channel, so the red, green, blue and alpha masks all cover the same bits, and
  // asking for alpha or a palette changes nothing in the type 2 row.
  const Case cases[] = {
      {0, 0, 0, 16, 0xF800, 0x7E0, 0x1F, 0, 0},
      {0, 0, 1, 8, 0xF800, 0x7E0, 0x1F, 0, 0},
      {0, 1, 0, 32, 0xF800, 0x7E0, 0x1F, 0xFF0000, 0xFF000000},
      {1, 0, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000},
      {1, 1, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0},
      {1, 1, 1, 8, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0},
      {2, 1, 1, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0},
      {3, 0, 0, 16, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0},
  };
  for (const Case &c : cases) {
    // The order here is type, alpha, palette, whereas MemImg_Initialize takes palette before
    // alpha. Swapping them still compiles, since all are int.
    const PIXELFORMAT *f = MemImg_GetPixelFormat(c.type, c.alpha, c.palette);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(c.depth, f->bitDepth);
    EXPECT_EQ(c.depth / 8, f->bytesPerPixel);
    EXPECT_EQ(c.r, f->redMask);
    EXPECT_EQ(c.g, f->greenMask);
    EXPECT_EQ(c.b, f->blueMask);
    EXPECT_EQ(c.a, f->alphaMask);
    EXPECT_EQ(c.unused, f->unusedMask) << c.type << c.alpha << c.palette;
    // The same request must give the same pointer: the description is shared, so writing through
    // it would change it for everyone who asks later.
    EXPECT_EQ(f, MemImg_GetPixelFormat(c.type, c.alpha, c.palette));
  }
  const PIXELFORMAT *rgb = MemImg_GetPixelFormat(0, 0, 0);
  EXPECT_EQ(5, rgb->redWidth);
  EXPECT_EQ(11, rgb->redShift);
  EXPECT_EQ(6, rgb->greenWidth);
  EXPECT_EQ(16, MemImg_GetPixelFormat(3, 0, 0)->redWidth);
  // Types just outside 0 to 3 on either side have no format and give null, so a caller with an
  // unchecked type has to test the result.
  EXPECT_EQ(nullptr, MemImg_GetPixelFormat(4, 0, 0));
  EXPECT_EQ(nullptr, MemImg_GetPixelFormat(-1, 0, 0));
}

// Checks which types get a run buffer, then that each refused call leaves both the record and the
// allocation count as they were.
TEST_F(MemImgImage, RunBuffersAndRefusedInitialisations) {
  Image gray, gray16, m, bad;
  // Both images ask for runs with the last flag, but only type 3 gets the buffer; type 2 has none
  // even on request.
  MemImg_Initialize(gray.get(), 4, 4, -1, 0, 2, 0, 0, 1, nullptr);
  MemImg_Initialize(gray16.get(), 4, 4, -1, 0, 3, 0, 0, 1, nullptr);
  EXPECT_EQ(nullptr, gray->Body->RunBuffer);
  EXPECT_NE(nullptr, gray16->Body->RunBuffer);
  ASSERT_EQ(0, MemImg_Initialize(m.get(), 4, 4, -1, 0, 1, 0, 0, 0, nullptr));
  MEMIMG_BODY *body = m->Body;
  // Initialising a live record again is refused instead of replacing its body, which views may
  // still share.
  EXPECT_EQ(-1, MemImg_Initialize(m.get(), 8, 8, -1, 0, 1, 0, 0, 0, nullptr));
  EXPECT_EQ(body, m->Body);
  // The count is taken after the successful creations, so any difference at the end comes from the
  // refused calls alone.
  const int live = Memory_GetAllocCount();
  EXPECT_EQ(-1, MemImg_Initialize(bad.get(), -1, 4, -1, 0, 1, 0, 0, 0, nullptr));
  EXPECT_EQ(-1, MemImg_Initialize(bad.get(), 4, 4, -1, 0, 7, 0, 0, 0, nullptr));
  EXPECT_EQ(-1, MemImg_Initialize(bad.get(), 4, 4, 15, 0, 1, 0, 0, 0, nullptr));  // rows would overlap
  // Only -1 means a computed pitch; another negative value is an error.
  EXPECT_EQ(-1, MemImg_Initialize(bad.get(), 4, 4, -5, 0, 1, 0, 0, 0, nullptr));
  EXPECT_EQ(-1, MemImg_Initialize(nullptr, 4, 4, -1, 0, 1, 0, 0, 0, nullptr));
  EXPECT_EQ(live, Memory_GetAllocCount());
  EXPECT_EQ(0, MemImg_IsValid(bad.get()));
  // A caller's pixel memory is used and never freed.
  static uint8_t pixels[4 * 16];
  Image user;
  // The pitch of 16 is exactly four pixels of 4 bytes, the smallest that is accepted, and four
  // such rows fill the array. The array is static, so it outlives the image that points into it.
  ASSERT_EQ(0, MemImg_Initialize(user.get(), 4, 4, 16, 0, 1, 0, 0, 0, pixels));
  EXPECT_EQ(pixels, user->Image);
  EXPECT_EQ(1, user->Body->UserImage);
}

// Seven pixels are 14 bytes in type 0 and 28 in type 1, rounded up to pitches of 16 and 32. The
// type is read when the screen is created, so the first screen keeps type 0 after the default
// changes.
TEST_F(MemImgImage, ScreensUseTheDefaultColourType) {
  Image s16, s32;
  MemImg_SetDefaultColorType(0);
  ASSERT_EQ(0, MemImg_CreateScreen(s16.get(), 7, 3, -1));
  EXPECT_EQ(0, s16->Body->ColorType);
  EXPECT_EQ(16, s16->Body->Pitch);
  EXPECT_EQ(nullptr, s16->Body->RunBuffer);
  // This default is global and stays at 1 when the test ends.
  MemImg_SetDefaultColorType(1);
  ASSERT_EQ(0, MemImg_CreateScreen(s32.get(), 7, 3, -1));
  EXPECT_EQ(1, s32->Body->ColorType);
  EXPECT_EQ(32, s32->Body->Pitch);
}

TEST_F(MemImgImage, ViewsShareTheBodyUntilTheLastRelease) {
  const int live = Memory_GetAllocCount();
  // Three records can be released in six orders, and each order gets a fresh set, so the shared
  // body must survive whichever record goes first, the original included.
  for (int order = 0; order < 6; ++order) {
    // Plain records instead of the Image helper, because the test decides itself when each one is
    // released.
    MEMIMG image{}, v1{}, v2{};
    ASSERT_EQ(0, MemImg_Initialize(&image, 10, 6, -1, 0, 1, 0, 0, 0, nullptr));
    MemImg_CreateView(&v1, &image, 2, 1, 8, 5);  // x + w equal to the width: accepted
    MemImg_CreateView(&v2, &v1, 1, 1, 3, 2);     // a view of a view
    ASSERT_EQ(1, MemImg_IsValid(&v1));
    ASSERT_EQ(1, MemImg_IsValid(&v2));
    EXPECT_EQ(3, image.Body->RefCount);
    // Offsets of nested views add up: (2, 1) and then (1, 1) give column 3 of row 2, at 4 bytes a
    // pixel. The view of a view counts on the same body, hence three references and not a chain.
    EXPECT_EQ(image.Image + 2 * image.Body->Pitch + 3 * 4, v2.Image);
    MEMIMG *all[3] = {&image, &v1, &v2};
    const int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    MemImg_Release(all[perm[order][0]]);
    MemImg_Release(all[perm[order][1]]);
    // After two releases one reference is left, so the memory must still be held; only the third
    // release brings the count back.
    EXPECT_GT(Memory_GetAllocCount(), live);
    MemImg_Release(all[perm[order][2]]);
    EXPECT_EQ(live, Memory_GetAllocCount());
    MemImg_Release(&image);  // a released record is ignored
  }
  Image src, view;
  MemImg_Initialize(src.get(), 10, 6, -1, 0, 1, 0, 0, 0, nullptr);
  // A marker value: if a refused MemImg_CreateView wrote anything into the record before checking,
  // the width would no longer be 1234.
  view->Width = 1234;
  // Column 3 plus width 8 ends at 11 in an image 10 wide, so the view is refused, not clipped.
  MemImg_CreateView(view.get(), src.get(), 3, 0, 8, 6);  // one column too many
  EXPECT_EQ(0, MemImg_IsValid(view.get()));
  EXPECT_EQ(1234, view->Width);
  MemImg_CreateView(view.get(), src.get(), 0, 0, -1, 2);
  EXPECT_EQ(0, MemImg_IsValid(view.get()));
  // A record that is already an image is not made a view: its own body would be lost.
  Image other;
  MemImg_Initialize(other.get(), 2, 2, -1, 0, 1, 0, 0, 0, nullptr);
  MEMIMG_BODY *const otherBody = other->Body;
  MemImg_CreateView(other.get(), src.get(), 1, 0, 3, 2);
  EXPECT_EQ(otherBody, other->Body);
  EXPECT_EQ(2, other->Width);
  EXPECT_EQ(1, otherBody->RefCount);
  // The refused views above must not have raised the source's count, or its body would never be
  // freed.
  EXPECT_EQ(1, src->Body->RefCount);
}

TEST_F(MemImgImage, ClearNormalisesAndClipsToTheImage) {
  Image m;
  MemImg_Initialize(m.get(), 6, 4, -1, 0, 0, 0, 0, 0, nullptr);
  // A null rectangle means the whole image.
  MemImg_Clear(m.get(), nullptr, 0);
  // The right edge 2 lies left of the left edge 4. Such a rectangle counts as empty and its edges
  // are not swapped; with a swap, columns 2 and 3 of rows 1 and 2 would become 0xFFFF.
  const RECT_I32 reversed{4, 1, 2, 3};
  MemImg_Clear(m.get(), &reversed, 0xFFFF);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(0u, Get(m.get(), x, y));
  // The rectangle runs far past the 6 x 4 image. Only columns 4 and 5 of rows 2 and 3 are written,
  // and a 16-bit pixel takes the low half of the colour, 0x5678.
  const RECT_I32 past{4, 2, 60, 40};
  MemImg_Clear(m.get(), &past, 0x12345678);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(x >= 4 && y >= 2 ? 0x5678u : 0u, Get(m.get(), x, y));
}

// A base image of the image's own layout, filled by a writer from the given bytes.
BASEIMAGE BaseOf(const MEMIMG *m, std::vector<uint8_t> &pixels) {
  // The format is copied, so a test may fill in its palette without touching the shared
  // description. The pixel pointer is borrowed from the vector, which has to outlive the base
  // image and must not reallocate. Resizing keeps old bytes, so a reused vector still holds values
  // of the test before.
  BASEIMAGE base{};
  base.format = *m->Body->PixelFormat;
  base.width = m->Width;
  base.height = m->Height;
  base.pitch = m->Body->Pitch;
  pixels.resize(size_t(base.pitch) * size_t(base.height));
  base.pixels = pixels.data();
  return base;
}

std::vector<uint8_t> Runs(const MEMIMG *m, size_t n) {
  // The buffer must exist and hold at least n bytes; nothing here checks it.
  return std::vector<uint8_t>(m->Body->RunBuffer, m->Body->RunBuffer + n);
}

// Each code byte holds a kind in its top two bits and the run length minus one in the low six. The
// kinds are 0x00 transparent, 0x40 opaque, 0x80 partly transparent and 0xC0 end of row. One code
// therefore covers at most 64 pixels.
TEST_F(MemImgImage, RunEncodings) {
  Image pal;
  MemImg_Initialize(pal.get(), 200, 1, -1, 5, 1, 1, 0, 1, nullptr);
  std::vector<uint8_t> px;
  BASEIMAGE base = BaseOf(pal.get(), px);
  std::fill(px.begin(), px.end(), uint8_t(5));
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&base, nullptr, pal.get(), 0, 0, 200, 1, 0, 0, 1));
  // All 200 pixels have the transparent index 5: three full runs of 64 (0x3F) and one of 8 (0x07),
  // then the end of the row.
  EXPECT_EQ((std::vector<uint8_t>{0x3F, 0x3F, 0x3F, 0x07, 0xC0}), Runs(pal.get(), 5));

  Image alpha;
  MemImg_Initialize(alpha.get(), 6, 2, -1, 0, 1, 0, 1, 1, nullptr);
  base = BaseOf(alpha.get(), px);
  const uint8_t alphas[6] = {0, 0, 128, 255, 255, 255};
  // Only the alpha bytes are set, since they alone choose the kind here. Row 0 gives two
  // transparent, one partial and three opaque pixels: 0x01, 0x80, 0x42. In row 1 an alpha of 1 is
  // already partial, so five opaque and one partial: 0x44, 0x80.
  for (int x = 0; x < 6; ++x) {
    px[size_t(4 * x + 3)] = alphas[x];
    px[size_t(alpha->Body->Pitch + 4 * x + 3)] = uint8_t(x == 5 ? 1 : 255);
  }
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&base, nullptr, alpha.get(), 0, 0, 6, 2, 0, 0, 0));
  EXPECT_EQ((std::vector<uint8_t>{0x01, 0x80, 0x42, 0xC0, 0x44, 0x80, 0xC0}), Runs(alpha.get(), 7));
  EXPECT_EQ(1, alpha->Body->RunsValid);

  // 16-bit without alpha compares the word; 65 opaque pixels are 64 and 1.
  Image w16;
  MemImg_Initialize(w16.get(), 66, 1, -1, 0x1234, 0, 0, 0, 1, nullptr);
  base = BaseOf(w16.get(), px);
  for (int x = 0; x < 66; ++x) {
    const uint16_t v = x == 0 ? 0x1234 : 0x4321;
    std::memcpy(&px[size_t(2 * x)], &v, 2);
  }
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&base, nullptr, w16.get(), 0, 0, 66, 1, 0, 0, 1));
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x7F, 0x40, 0xC0}), Runs(w16.get(), 4));

  // A copy smaller than the image leaves the encoding invalid.
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&base, nullptr, w16.get(), 0, 0, 65, 1, 0, 0, 1));
  EXPECT_EQ(0, w16->Body->RunsValid);
}

TEST_F(MemImgImage, FailedAllocationsLeaveNothingAndTheRecordCanBeMadeAgain) {
  // Each allocation of a palette image with a run buffer fails in turn: the call frees what it made,
  // the record stays uninitialised, and a second call of another size gets buffers of that size.
  const int live = Memory_GetAllocCount();
  // Counts the allocations that could be made to fail, which is the number the call makes. The
  // loop's limit of 8 lies above it, so the loop ends by its break.
  int failures = 0;
  for (int64_t index = 0; index < 8; ++index) {
    Image image;
    Memory_FailAllocation(index);
    const int result = MemImg_Initialize(image.get(), 4, 4, -1, 0, 1, 1, 0, 1, nullptr);
    // Passing -1 disarms the failure and also tells whether it was met: 0 means yes. It must come
    // before the second MemImg_Initialize below, which has to succeed.
    const bool failed = Memory_FailAllocation(-1) == 0;
    if (!failed) {
      EXPECT_EQ(0, result) << index;
      break;
    }
    ++failures;
    EXPECT_EQ(-1, result) << index;
    EXPECT_EQ(0, MemImg_IsValid(image.get())) << index;
    EXPECT_EQ(live, Memory_GetAllocCount()) << index;
    // The second size is much larger than 4 x 4, so a buffer size left over from the failed call
    // would show in the encoding.
    ASSERT_EQ(0, MemImg_Initialize(image.get(), 300, 3, -1, 0, 1, 1, 0, 1, nullptr)) << index;
    std::vector<uint8_t> px;
    BASEIMAGE base = BaseOf(image.get(), px);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 300; ++x) px[size_t(y * image->Body->Pitch + x)] = uint8_t(x % 2);
    // The transparent colour is index 0 and the copy turns it on, so the even columns are
    // transparent. Runs never grow past one pixel, which makes this the longest encoding of a row:
    // 300 codes and an end, 301 bytes.
    ASSERT_EQ(0, MemImg_CopyFromBaseImage(&base, nullptr, image.get(), 0, 0, 300, 3, 0, 0, 1));
    // Alternating transparent and opaque pixels: one code each, then the row's end.
    const std::vector<uint8_t> runs = Runs(image.get(), 3 * 301);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 300; ++x) ASSERT_EQ(x % 2 == 0 ? 0x00 : 0x40, runs[size_t(y * 301 + x)]) << index;
      ASSERT_EQ(0xC0, runs[size_t(y * 301 + 300)]) << index;
    }
  }
  EXPECT_EQ(4, failures);  // the body, the palette, the pixels and the runs
  EXPECT_EQ(live, Memory_GetAllocCount());
}

// A second initialisation and each allocation that fails answer -1 with nothing in the log; the
// initialised record keeps its body.
TEST_F(MemImgImage, RefusedInitialisationsWriteNoLogLine) {
  struct CASE {
    const char *What;
    // The index of the allocation to fail, counted from 0 in the order body, palette, pixels,
    // runs.
    int64_t FailingAllocation;  // -1: none
    bool Initialised;
  };
  const CASE cases[] = {
      {"a second initialisation", -1, true},   {"no memory for the body", 0, false},
      {"no memory for the palette", 1, false}, {"no memory for the pixels", 2, false},
      {"no memory for the runs", 3, false},
  };
  Log_AddUtf16(u"-- software images refused --\n");  // the log file exists from here on
  for (const CASE &c : cases) {
    Image image;
    if (c.Initialised) {
      ASSERT_EQ(0, MemImg_Initialize(image.get(), 4, 4, -1, 0, 1, 0, 0, 0, nullptr)) << c.What;
    }
    MEMIMG_BODY *const body = image->Body;
    const int live = Memory_GetAllocCount();
    // Starts as 0, so the test also fails if the lambda is never run.
    int result = 0;
    const std::string added = testlog::Added([&] {
      // Armed immediately before the call, so that no allocation made earlier, such as one for the
      // log, uses up the count.
      if (c.FailingAllocation >= 0) Memory_FailAllocation(c.FailingAllocation);
      result = MemImg_Initialize(image.get(), 8, 8, -1, 0, 1, 1, 0, 1, nullptr);  // a palette image with runs
    });
    EXPECT_EQ(-1, result) << c.What;
    EXPECT_EQ("", added) << c.What;
    if (c.FailingAllocation >= 0) {
      EXPECT_EQ(0, Memory_FailAllocation(-1)) << c.What << ": the failure was met";
    }
    // For the initialised case the count already includes its first body, so this also shows that
    // the second call allocated nothing it kept.
    EXPECT_EQ(live, Memory_GetAllocCount()) << c.What;
    EXPECT_EQ(body, image->Body) << c.What;
    EXPECT_EQ(c.Initialised ? 1 : 0, MemImg_IsValid(image.get())) << c.What;
    if (c.Initialised) {
      EXPECT_EQ(4, image->Width) << c.What << ": nothing changes";
    }
  }
}

TEST_F(MemImgImage, PaletteConversionAndTransparentFlag) {
  Image p16, p32, d32, a32;
  MemImg_Initialize(p16.get(), 3, 1, -1, 0, 0, 1, 0, 0, nullptr);
  MemImg_Initialize(p32.get(), 3, 1, -1, 0, 1, 1, 0, 0, nullptr);
  std::vector<uint8_t> px;
  BASEIMAGE base = BaseOf(p16.get(), px);
  base.format.palette[0] = COLOR_RGBA8{0xFF, 0xFF, 0xFF, 0x80};
  // The channels are cut to 5, 6 and 5 bits: 0x08 >> 3 is 1, 0x04 >> 2 is 1, 0x08 >> 3 is 1,
  // giving 0x0800 + 0x0020 + 0x0001 = 0x0821.
  base.format.palette[1] = COLOR_RGBA8{0x08, 0x04, 0x08, 0};
  // Three bytes fit in the 16 that BaseOf made room for, so the vector keeps its storage and
  // base.pixels still points at it. A longer list could move it.
  px = {0, 1, 9};
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&base, nullptr, p16.get(), 0, 0, 3, 1, 0, 0, 0));
  EXPECT_EQ(0xFFFF, static_cast<uint16_t *>(p16->Body->Palette)[0]);
  EXPECT_EQ(0x0821, static_cast<uint16_t *>(p16->Body->Palette)[1]);
  EXPECT_EQ(10, p16->Body->PaletteCount);  // highest index copied, plus one
  EXPECT_EQ(0, p16->Body->UseTransColor);
  base = BaseOf(p32.get(), px);
  // The first member ends up in the low byte and the third in bits 16 to 23. The fourth, 0x99, is
  // dropped and the top byte of the entry is 0.
  base.format.palette[1] = COLOR_RGBA8{0x30, 0x20, 0x10, 0x99};
  px = {1, 1, 1};
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&base, nullptr, p32.get(), 0, 0, 3, 1, 0, 0, 1));
  EXPECT_EQ(0x00102030u, static_cast<uint32_t *>(p32->Body->Palette)[1]);
  EXPECT_EQ(1, p32->Body->UseTransColor);
  // Alpha images keep their flag; a rectangle outside either image is refused.
  MemImg_Initialize(a32.get(), 3, 1, -1, 0, 1, 0, 1, 0, nullptr);
  // Set by hand so that the copy's last argument of 0 would show if it reached an alpha image; in
  // the palette images above it does set the flag.
  a32->Body->UseTransColor = 1;
  base = BaseOf(a32.get(), px);
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&base, nullptr, a32.get(), 0, 0, 3, 1, 0, 0, 0));
  EXPECT_EQ(1, a32->Body->UseTransColor);
  EXPECT_EQ(-1, MemImg_CopyFromBaseImage(&base, nullptr, a32.get(), 1, 0, 3, 1, 0, 0, 0));
  EXPECT_EQ(-1, MemImg_CopyFromBaseImage(&base, nullptr, a32.get(), 0, 0, 3, 1, 1, 0, 0));
  EXPECT_EQ(-1, MemImg_CopyFromBaseImage(&base, nullptr, a32.get(), 0, 0, 0, 1, 0, 0, 0));  // empty
}

// Single-channel images receive the source's red channel.
TEST_F(MemImgImage, SingleChannelImagesTakeRed) {
  Image g8, g16;
  MemImg_Initialize(g8.get(), 2, 1, -1, 0, 2, 0, 0, 0, nullptr);
  MemImg_Initialize(g16.get(), 2, 1, -1, 0, 3, 0, 0, 0, nullptr);
  BASEIMAGE base{};
  SetupPixelFormatXRGB8(&base.format);
  // Red is bits 16 to 23, so 0xAB and 0xFF. The 16-bit image repeats the byte in both halves, 0xAB
  // x 257 = 0xABAB, which maps full red to the full 0xFFFF.
  uint32_t px[2] = {0x00AB1234, 0x00FF0000};
  base.width = 2;
  base.height = 1;
  base.pitch = 8;
  base.pixels = px;
  MemImg_CopyFromBaseImage(&base, nullptr, g8.get(), 0, 0, 2, 1, 0, 0, 0);
  MemImg_CopyFromBaseImage(&base, nullptr, g16.get(), 0, 0, 2, 1, 0, 0, 0);
  EXPECT_EQ(0xABu, Get(g8.get(), 0, 0));
  EXPECT_EQ(0xFFu, Get(g8.get(), 1, 0));
  EXPECT_EQ(0xABABu, Get(g16.get(), 0, 0));
  EXPECT_EQ(0xFFFFu, Get(g16.get(), 1, 0));
}

TEST_F(MemImgImage, CopyRectBetweenImages) {
  Rng r(11);
  Image a, b;
  MemImg_Initialize(a.get(), 6, 5, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Initialize(b.get(), 6, 5, -1, 0, 1, 0, 0, 0, nullptr);
  FillRandom(a.get(), r);
  MemImg_Clear(b.get(), nullptr, 0);
  // Right and bottom are exclusive: the rectangle is 3 x 2 pixels starting at (1, 1).
  const RECT_I32 rect{1, 1, 4, 3};
  EXPECT_EQ(0, MemImg_CopyRect(b.get(), a.get(), &rect, 2, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Get(a.get(), 1 + x, 1 + y), Get(b.get(), 2 + x, 2 + y));
  EXPECT_EQ(0u, Get(b.get(), 1, 2));
  // At (4, 4) the copy would end at column 7 and row 6 of a 6 x 5 image. It is refused, not
  // clipped.
  EXPECT_EQ(-1, MemImg_CopyRect(b.get(), a.get(), &rect, 4, 4));  // would leave the destination
}

TEST_F(MemImgImage, LookupTables) {
  const MEMIMG_RENDER_STATE &st = g_MemImgRenderState;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(i, st.MulTable[255][i]);
    EXPECT_EQ(0, st.MulTable[0][i]);
    // The second index is the difference plus 256, so differences from -255 to 255 use entries 1
    // to 511. Entry 0 belongs to no difference and holds 0.
    EXPECT_EQ(i - 255, st.BlendDiffTable[255][256 + i - 255]);
    EXPECT_EQ(0, st.BlendDiffTable[i][0]);
  }
  EXPECT_EQ(128, st.MulTable[128][255]);
  EXPECT_EQ(0, st.MulTable[254][1]);
  EXPECT_EQ(-128, st.BlendDiffTable[128][256 - 255]);
  // 128 x -1 / 255 is cut toward zero, not down to -1, so small differences of either sign give 0.
  // A difference of 2 is the first to count here: 256 / 255 is 1.
  EXPECT_EQ(0, st.BlendDiffTable[128][256 - 1]);
  EXPECT_EQ(0, st.BlendDiffTable[128][256 + 1]);
  EXPECT_EQ(1, st.BlendDiffTable[128][256 + 2]);
  // Every entry by its defining inequalities rather than by the division: MulTable[n][i] = m with
  // 255 m <= i n < 255 (m + 1); a BlendDiffTable entry e has the sign of d (or is 0) and
  // 255 |e| <= p |d| < 255 (|e| + 1).
  int wrong = 0;
  // Misses are counted and checked once at the end, so a broken table gives one failure instead of
  // thousands.
  for (int n = 0; n < 256; ++n)
    for (int i = 0; i < 256; ++i) {
      const int m = st.MulTable[n][i];
      wrong += (255 * m <= i * n && i * n < 255 * (m + 1)) ? 0 : 1;
    }
  for (int p = 0; p < 256; ++p)
    for (int d = -255; d <= 255; ++d) {
      const int e = st.BlendDiffTable[p][256 + d];
      const int ae = e < 0 ? -e : e, apd = p * (d < 0 ? -d : d);
      const bool sign = e == 0 || (e < 0) == (d < 0);
      wrong += (sign && 255 * ae <= apd && apd < 255 * (ae + 1)) ? 0 : 1;
    }
  EXPECT_EQ(0, wrong);
}

TEST_F(MemImgImage, BlendGraphTable) {
  MemImg_SetBlendGraphParam(0, 77);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(255, g_MemImgRenderState.BlendGraphTable[i]);
  // By the formula in the comment below, A is 128 x 257 = 32896. Entry 127 is 32768 - 32896, below
  // 0 and held at 0; entry 128 is 33024 - 32896 = 128; entry 129 is 384, held at 255.
  MemImg_SetBlendGraphParam(128, 0);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(i < 128 ? 0 : i == 128 ? 128 : 255, g_MemImgRenderState.BlendGraphTable[i]) << i;
  MemImg_SetBlendGraphParam(255, 255);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(i < 255 ? 0 : 1, g_MemImgRenderState.BlendGraphTable[i]) << i;
  // Kept in range (no division by zero): the table of position 255 and range 0, where A = 255 x 257
  // and entry i is 256 i + 256 - 65535, so 0 up to entry 254 and 1 at entry 255.
  MemImg_SetBlendGraphParam(300, -1);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(i < 255 ? 0 : 1, g_MemImgRenderState.BlendGraphTable[i]) << i;
  MemImg_SetBlendGraphParam(0, 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(255, g_MemImgRenderState.BlendGraphTable[i]) << i;
}

TEST_F(MemImgImage, SettersCopyAndClamp) {
  RECT_I32 area{1, 2, 3, 4};
  EXPECT_EQ(0, MemImg_SetDrawArea(&area));
  // Changing the caller's rectangle after the call shows that the state holds a copy and not the
  // pointer.
  area.left = 99;
  EXPECT_EQ(1, g_MemImgRenderState.DrawArea.left);
  EXPECT_EQ(-1, MemImg_SetDrawArea(nullptr));
  // The parameter is clamped to 0 to 255, the range of the first index of the lookup tables.
  MemImg_SetBlendMode(3, 300);
  EXPECT_EQ(255, g_MemImgRenderState.BlendParam);
  MemImg_SetBlendMode(3, -4);
  EXPECT_EQ(0, g_MemImgRenderState.BlendParam);
  EXPECT_EQ(3, g_MemImgRenderState.BlendMode);
  // All 32 bits are stored, the top byte included, although SoftRef.h reads only the lower three.
  // The values set in this test stay in the global state afterwards.
  MemImg_SetDrawBright(0x12345678);
  EXPECT_EQ(0x12345678u, g_MemImgRenderState.DrawBright);
}

}  // namespace
