// Image loading against images nobody here wrote: every fetched file is loaded through the library's
// whole load and compared with PIL's decode (JPEG within 2 levels, all others exactly); damaged files
// must be refused or loaded cleanly; a seeded mutation run over every format must neither crash nor
// leave a block allocated. Also the dispatch itself: loader order, header-only loads, mirroring, the
// alpha image and its file name.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <random>
#include <sstream>

#include "ByteDamage.h"
#include "ImageTestSupport.h"
#include "LogFile.h"
#include "MissingSetUp.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "ScratchDir.h"
#include "StderrCapture.h"
#include "UqArchive.h"

using namespace imagetest;

namespace {

struct Case {
  std::string path, kind, channels;
  int tolerance;
};

std::vector<Case> Manifest(const std::string &dir) {
  std::vector<Case> cases;
  Bytes text;
  if (dir.empty() || !ReadBytes(dir + "/manifest.txt", &text)) return cases;
  std::istringstream in(std::string(text.begin(), text.end()));
  Case c;
  while (in >> c.path >> c.kind >> c.tolerance >> c.channels) cases.push_back(c);
  return cases;
}

// Compares a loaded image with its reference; cube maps are compared face after face.
void ExpectMatches(BASEIMAGE &image, const Case &c, const std::string &dir) {
  Reference ref;
  ASSERT_TRUE(ReadReference(dir + "/" + c.path + ".qref", &ref)) << c.path;
  ASSERT_EQ(0, DecompressBaseImage(&image, 1)) << c.path;
  const int faces = image.cubeFaceCount == 6 ? 6 : 1;
  ASSERT_EQ(ref.width, image.width) << c.path;
  ASSERT_EQ(ref.height, image.height * faces) << c.path;
  const Bytes ours = ToRGBA(image, image.height * faces);
  size_t where = 0;
  const int worst = MaxDifference(ours, ref.rgba, c.channels == "rgb", &where);
  EXPECT_LE(worst, c.tolerance) << c.path << " pixel " << where / 4 << " channel " << where % 4 << ": ours "
                                << int(ours[where]) << ", reference " << int(ref.rgba[where]);
}

class RealFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = DataDir();
    cases_ = Manifest(dir_);
    if (cases_.empty()) UQ_MISSING_SETUP("UQ_NO_IMAGE_TESTDATA", "no fetched test images (tests/image/testdata/fetch.sh)");
  }
  std::string dir_;
  std::vector<Case> cases_;
};

TEST_F(RealFiles, DecodeLikeAnIndependentDecoder) {
  int compared = 0;
  for (const Case &c : cases_) {
    Bytes bytes;
    ASSERT_TRUE(ReadBytes(dir_ + "/" + c.path, &bytes)) << c.path;
    const int live = Memory_GetAllocCount();
    BASEIMAGE image{};
    const int result = LoadMemory(bytes, &image);
    if (c.kind == "ref") {
      EXPECT_EQ(0, result) << c.path;
      if (result == 0) {
        ExpectMatches(image, c, dir_);
        ++compared;
      }
    } else if (c.kind == "refuse") {
      EXPECT_EQ(-1, result) << c.path;
    } else if (result == 0) {
      EXPECT_NE(nullptr, image.pixels) << c.path;
      EXPECT_GT(image.width, 0) << c.path;
    }
    FreeBaseImage(&image);
    EXPECT_EQ(live, Memory_GetAllocCount()) << c.path << " left a block allocated";
  }
  EXPECT_GT(compared, 150);
}

// The own PNG reader takes every non-interlaced PNG; libpng reads all of them, interlaced ones too,
// and both agree with the reference.
TEST_F(RealFiles, BothPngReadersAgreeWithTheReference) {
  int own = 0, interlaced = 0;
  for (const Case &c : cases_) {
    if (c.kind != "ref" || c.path.rfind("png/", 0) != 0) continue;
    Bytes bytes;
    ASSERT_TRUE(ReadBytes(dir_ + "/" + c.path, &bytes));
    const bool isInterlaced = bytes.size() > 28 && bytes[28] != 0;
    BASEIMAGE image{};
    const int ownResult = RunLoader(BaseImage_LoadPNGFromMemory, bytes, &image);
    if (isInterlaced) {
      EXPECT_EQ(-1, ownResult) << c.path;
      ++interlaced;
    } else if (ownResult == 0) {
      ExpectMatches(image, c, dir_);
      ++own;
    }
    FreeBaseImage(&image);
    ASSERT_EQ(0, RunLoader(BaseImage_LoadPNG, bytes, &image)) << c.path;
    ExpectMatches(image, c, dir_);
    FreeBaseImage(&image);
  }
  EXPECT_GT(own, 100);
  EXPECT_GT(interlaced, 5);
}

// Seeded corruption of one file per format: bytes flipped, runs overwritten with extreme values,
// truncations. Every load must end cleanly with nothing left allocated.
TEST_F(RealFiles, MutatedFilesNeverCrashOrLeak) {
  const char *seeds[] = {"png/basn6a08.png", "png/basi3p02.png",  "png/t-gray-2-tRNS.png",
                         "jpeg/testorig.jpg", "bmp/valid.1.bmp",   "tga/gtk-logo-cmap-rle-8bpp-top-left.tga",
                         "tga/gtk-logo-rle-24bpp-top-left.tga", "tiff/palette-1c-4b.tiff", "tiff/lzw-single-strip.tiff",
                         "dds/hand-dxt5.dds", "dds/im-none-mips.dds", "dds/hand-dxt1-cube.dds"};
  std::mt19937 rng(20240611);
  // Headers are where lengths live: half of the edits land in the first 128 bytes.
  damagedfiles::DamageSpec spec;
  spec.headerBytes = 128, spec.maxEdits = 6;
  using damagedfiles::Edit;
  spec.edits = {Edit::Bit, Edit::Byte, Edit::Extreme, Edit::Word, Edit::Erase, Edit::Fill};
  spec.cutOneIn = 4;
  // The libraries write their own messages for thousands of damaged files: into the scratch folder,
  // not the test's output.
  testscratch::ScratchDir scratch("mutated_files");
  testcapture::StderrCapture libraryMessages(scratch.path() / "stderr.txt");
  int runs = 0;
  for (const char *seed : seeds) {
    Bytes original;
    if (!ReadBytes(dir_ + "/" + seed, &original)) continue;
    const int count = original.size() > 20000 ? 60 : 300;
    for (int i = 0; i < count; ++i) {
      const Bytes bytes = damagedfiles::Damage(original, rng, spec);
      const int live = Memory_GetAllocCount();
      BASEIMAGE image{};
      if (LoadMemory(bytes, &image) == 0) {
        ASSERT_NE(nullptr, image.pixels) << seed << " mutation " << i;
        // Touch every byte the image claims to own.
        const int64_t size = GetBaseImagePixelDataSize(&image);
        ASSERT_GT(size, 0) << seed << " mutation " << i;
        volatile uint8_t sum = 0;
        for (int64_t k = 0; k < size; ++k) sum = uint8_t(sum + static_cast<uint8_t *>(image.pixels)[k]);
      }
      FreeBaseImage(&image);
      ASSERT_EQ(live, Memory_GetAllocCount()) << seed << " mutation " << i << " left a block allocated";
      ++runs;
    }
  }
  EXPECT_GT(runs, 2000);
}

// What a C library says of a file it takes or refuses: the log's lines added by one load (through the
// loader given) and what reached the standard error stream meanwhile.
struct LibraryMessages {
  int result;
  std::string log, standardError;
};

LibraryMessages LoadWithMessages(BASEIMAGE_LOADER loader, const Bytes &bytes) {
  testscratch::ScratchDir scratch("library_messages");
  Log_AddUtf16(u"-- a load with its messages --\n");  // the log file exists from here on
  const std::string before = testlog::ReadLog();
  const int live = Memory_GetAllocCount();
  LibraryMessages m;
  {
    testcapture::StderrCapture capture(scratch.path() / "stderr.txt");
    BASEIMAGE image{};
    m.result = RunLoader(loader, bytes, &image);
    FreeBaseImage(&image);
    m.standardError = capture.Text();
  }
  EXPECT_EQ(live, Memory_GetAllocCount());
  m.log = testlog::ReadLog().substr(before.size());
  return m;
}

// JPEG and PNG files that libjpeg and libpng warn about or refuse: the messages are the libraries' own
// (on the standard error stream, where they write them by themselves) and the log gets no line.
TEST_F(RealFiles, LibraryMessagesAreTheLibrariesOwn) {
  Bytes jpeg;
  ASSERT_TRUE(ReadBytes(dir_ + "/jpeg/testorig.jpg", &jpeg));
  jpeg.resize(jpeg.size() / 2);
  LibraryMessages m = LoadWithMessages(BaseImage_LoadJPEG, jpeg);
  EXPECT_EQ(0, m.result);  // the missing half reads as the end of the image
  EXPECT_EQ("", m.log);
  EXPECT_NE(std::string::npos, m.standardError.find("Premature end of JPEG file")) << m.standardError;
  jpeg.resize(40);
  m = LoadWithMessages(BaseImage_LoadJPEG, jpeg);
  EXPECT_EQ(-1, m.result);
  EXPECT_EQ("", m.log);
  EXPECT_NE("", m.standardError);

  // libpng reads the interlaced files; one with a damaged image chunk is refused.
  Bytes png;
  for (const Case &c : cases_) {
    if (c.path.rfind("png/", 0) != 0 || !ReadBytes(dir_ + "/" + c.path, &png) || png.size() <= 60 || png[28] == 0) continue;
    break;
  }
  ASSERT_GT(png.size(), 60u);
  const auto idat = std::search(png.begin(), png.end(), std::begin("IDAT"), std::end("IDAT") - 1);
  ASSERT_NE(png.end(), idat);
  idat[6] ^= 0x55;
  m = LoadWithMessages(BaseImage_LoadPNG, png);
  EXPECT_EQ(-1, m.result);
  EXPECT_EQ("", m.log);
  EXPECT_NE(std::string::npos, m.standardError.find("IDAT: ")) << m.standardError;
}

// A grey 2 x 2 TIFF of one uncompressed strip at stripOffset (past the end of the file when damaged),
// its directory at directoryOffset.
Bytes TinyTiff(uint32_t stripOffset, uint32_t directoryOffset = 8) {
  Writer w;
  w.text("II").u16(42).u32(directoryOffset);
  const uint32_t entries[][3] = {{256, 3, 2}, {257, 3, 2}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                 {273, 4, stripOffset}, {277, 3, 1}, {278, 3, 2}, {279, 4, 4}};
  w.u16(9);
  for (const auto &e : entries) w.u16(e[0]).u16(e[1]).u32(1).u32(e[2]);
  w.u32(0);
  return w.u8(0).u8(85).u8(170).u8(255).b;
}

// A damaged TIFF is refused with libtiff's own reason (written where libtiff writes it by itself, the
// standard error stream) and no line of the log.
TEST(ImageLoad, DamagedTiffIsRefusedWithLibtiffsOwnReason) {
  const Bytes good = TinyTiff(8 + 2 + 9 * 12 + 4);
  LibraryMessages m = LoadWithMessages(BaseImage_LoadTIFF, good);
  ASSERT_EQ(0, m.result);
  EXPECT_EQ("", m.log);
  for (const Bytes &damaged : {TinyTiff(100000), TinyTiff(122, 5000)}) {
    m = LoadWithMessages(BaseImage_LoadTIFF, damaged);
    EXPECT_EQ(-1, m.result);
    EXPECT_EQ("", m.log);
    EXPECT_NE("", m.standardError);
  }
  // A side of 0 is refused: no pixels to read, nothing left allocated (the live-block count).
  for (const size_t side : {size_t(18), size_t(30)}) {
    Bytes empty = good;
    empty[side] = 0;
    EXPECT_EQ(-1, LoadWithMessages(BaseImage_LoadTIFF, empty).result) << side;
  }
}

// ---- Headers that disagree with their data ---------------------------------------------------------

// A plain BMP: the file header, a 40-byte info header, then dataBytes of pixel data at offBits.
Bytes HeaderBmp(int32_t width, int32_t height, int bits, uint32_t offBits, size_t dataBytes) {
  Writer w;
  w.text("BM").u32(uint32_t(54 + dataBytes)).u32(0).u32(offBits);
  w.u32(40).u32(uint32_t(width)).u32(uint32_t(height)).u16(1).u16(uint32_t(bits)).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
  return w.zeros(dataBytes).b;
}

// A colour-mapped TGA of 2 x 2 pixels (indices 0 to 3) with a 24-bit map of mapLength entries from
// mapFirst on.
Bytes HeaderTga(int mapFirst, int mapLength) {
  Writer w;
  w.u8(0).u8(1).u8(1).u16(uint32_t(mapFirst)).u16(uint32_t(mapLength)).u8(24);
  w.u16(0).u16(0).u16(2).u16(2).u8(8).u8(0x20);
  for (int i = 0; i < mapLength; ++i) w.u8(i).u8(i).u8(i);
  return w.u8(mapFirst).u8(mapFirst + 1).u8(mapFirst + 2).u8(mapFirst + 3).b;
}

// A DDS of width x height 32-bit pixels (masks of X8R8G8B8) whose header says headerSize, with the
// pitch flag when pitch is not 0, and levels mip levels when above 1; data bytes 0, 1, 2... follow.
Bytes HeaderDds(uint32_t headerSize, uint32_t width, uint32_t height, uint32_t pitch, uint32_t levels, size_t dataBytes) {
  Writer w;
  w.text("DDS ").u32(headerSize);
  w.u32(0x1007 | (pitch != 0 ? 0x8 : 0) | (levels > 1 ? 0x20000 : 0)).u32(height).u32(width).u32(pitch).u32(0).u32(levels);
  w.zeros(44);
  w.u32(32).u32(0x40).u32(0).u32(32).u32(0xFF0000).u32(0xFF00).u32(0xFF).u32(0);
  w.u32(0x1000 | (levels > 1 ? 0x400008 : 0)).u32(0).u32(0).u32(0).u32(0);
  for (size_t i = 0; i < dataBytes; ++i) w.u8(uint32_t(i));
  return w.b;
}

// A BGRA dump of width x height 8-bit pixels, followed by dataBytes of data.
Bytes HeaderBgra(uint32_t width, uint32_t height, size_t dataBytes) {
  Writer w;
  w.text("BGRA").u32(0x08080808u).u32(width).u32(height);
  return w.zeros(dataBytes).b;
}

// A QBIM dump of 2 x 2 pixels of four 8-bit channels (the fields as given), its 16 data bytes after
// the header.
Bytes HeaderQbim(int pitch, int mips, uint64_t dataSize, int bytesPerPixel) {
  Writer w;
  w.text("QBIM").u32(2).u32(2).u32(uint32_t(pitch)).u32(uint32_t(mips)).u32(0).u32(41);
  w.u32(uint32_t(dataSize)).u32(uint32_t(dataSize >> 32));
  w.u8(0).u8(4).u8(8).u8(0).u8(uint32_t(bytesPerPixel));
  return w.zeros(16).b;
}

// A grey 8-bit PNG of 2 x 2 pixels whose rows carry the filter bytes given; the image data is one
// stored deflate block.
Bytes FilterPng(uint8_t filter0, uint8_t filter1) {
  const uint8_t raw[] = {filter0, 10, 20, filter1, 30, 40};
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
  Bytes z = {0x78, 0x01, 0x01, uint8_t(sizeof(raw)), 0, uint8_t(~sizeof(raw)), 0xFF};
  z.insert(z.end(), raw, raw + sizeof(raw));
  const uint32_t adler = b << 16 | a;
  for (int s = 24; s >= 0; s -= 8) z.push_back(uint8_t(adler >> s));
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&out](const char *type, const Bytes &data) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(data.size() >> s));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uint32_t crc = UqCodec::Crc32(out.data() + start, out.size() - start);  // PNG's chunk CRC
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
  };
  chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 0, 0, 0, 0});
  chunk("IDAT", z);
  chunk("IEND", {});
  return out;
}

// Each family's first case is sound and loads; every other one differs from it in a field that no
// longer agrees with the data, and is refused with nothing left allocated.
TEST(ImageLoad, HeadersThatDisagreeWithTheirDataAreRefused) {
  struct Case {
    const char *what;
    BASEIMAGE_LOADER loader;
    Bytes bytes;
    int expected;
  } cases[] = {
      {"bmp sound", BaseImage_LoadBMP, HeaderBmp(4, 4, 24, 54, 48), 0},
      {"bmp rows short", BaseImage_LoadBMP, HeaderBmp(4, 4, 24, 54, 47), -1},
      {"bmp data past the end", BaseImage_LoadBMP, HeaderBmp(4, 4, 24, 5000, 48), -1},
      {"bmp height INT_MIN", BaseImage_LoadBMP, HeaderBmp(4, INT32_MIN, 24, 54, 48), -1},
      {"bmp 32-bit size overflow", BaseImage_LoadBMP, HeaderBmp(0x10000, 0x10000, 32, 54, 48), -1},
      {"tga sound", BaseImage_LoadTGA, HeaderTga(252, 4), 0},
      {"tga map past 256 entries", BaseImage_LoadTGA, HeaderTga(253, 4), -1},
      {"tga map of 65535 entries", BaseImage_LoadTGA, HeaderTga(0, 65535), -1},
      {"dds sound", BaseImage_LoadDDS, HeaderDds(124, 4, 2, 16, 0, 32), 0},
      {"dds header longer than its record", BaseImage_LoadDDS, HeaderDds(200, 4, 2, 16, 0, 32 + 76), -1},
      {"dds header size 0", BaseImage_LoadDDS, HeaderDds(0, 4, 2, 16, 0, 32), -1},
      {"dds pitch below the row", BaseImage_LoadDDS, HeaderDds(124, 4, 2, 12, 0, 32), -1},
      {"bgra sound", BaseImage_LoadBGRA, HeaderBgra(2, 2, 16), 0},
      {"bgra rows short", BaseImage_LoadBGRA, HeaderBgra(2, 2, 15), -1},
      {"bgra 32-bit size overflow", BaseImage_LoadBGRA, HeaderBgra(0x8000, 0x8000, 16), -1},
      {"qbim sound", BaseImage_LoadQBIM, HeaderQbim(8, 0, 16, 4), 0},
      {"qbim pitch below the row", BaseImage_LoadQBIM, HeaderQbim(4, 0, 8, 4), -1},
      {"qbim data size short of the image", BaseImage_LoadQBIM, HeaderQbim(8, 0, 8, 4), -1},
      {"qbim more levels than the size has", BaseImage_LoadQBIM, HeaderQbim(8, 5, 16, 4), -1},
      {"qbim pixel size against its channels", BaseImage_LoadQBIM, HeaderQbim(8, 0, 16, 2), -1},
      {"png sound", BaseImage_LoadPNGFromMemory, FilterPng(0, 2), 0},
      {"png filter 5", BaseImage_LoadPNGFromMemory, FilterPng(0, 5), -1},
      {"png filter 255", BaseImage_LoadPNGFromMemory, FilterPng(255, 0), -1},
  };
  for (const Case &c : cases) {
    const int live = Memory_GetAllocCount();
    BASEIMAGE image{};
    EXPECT_EQ(c.expected, RunLoader(c.loader, c.bytes, &image)) << c.what;
    if (c.expected == 0) {
      EXPECT_NE(nullptr, image.pixels) << c.what;
    }
    FreeBaseImage(&image);
    EXPECT_EQ(live, Memory_GetAllocCount()) << c.what << " left a block allocated";
  }
}

// A plain mip chain of a narrow image: each level is as large as its own width and height say
// (1 x 8, 1 x 4, 1 x 2, 1 x 1: 60 bytes), and the block holds every byte read; a padded pitch widens
// level 0 only.
TEST(ImageLoad, PlainDdsMipChainHoldsEveryLevelRead) {
  const Bytes dds = HeaderDds(124, 1, 8, 0, 4, 60);
  BASEIMAGE image{};
  ASSERT_EQ(0, RunLoader(BaseImage_LoadDDS, dds, &image));
  EXPECT_EQ(4, image.mipCount);
  ASSERT_EQ(60, GetBaseImagePixelDataSize(&image));
  EXPECT_EQ(0, std::memcmp(image.pixels, dds.data() + 128, 60));
  EXPECT_EQ(0, Memory_CheckHeaps());
  FreeBaseImage(&image);
  // With the pitch flag, level 0 is its padded rows (8 rows of 8 bytes), the smaller levels packed:
  // 64 + 16 + 8 + 4 bytes; a chain that ends inside level 2 keeps levels 0 and 1.
  for (const auto &[dataBytes, levels, size] : {std::array<int, 3>{92, 4, 92}, std::array<int, 3>{83, 2, 80}}) {
    const Bytes padded = HeaderDds(124, 1, 8, 8, 4, size_t(dataBytes));
    ASSERT_EQ(0, RunLoader(BaseImage_LoadDDS, padded, &image)) << dataBytes;
    EXPECT_EQ(8, image.pitch);
    EXPECT_EQ(levels, image.mipCount);
    ASSERT_EQ(size, GetBaseImagePixelDataSize(&image));
    EXPECT_EQ(0, std::memcmp(image.pixels, padded.data() + 128, size_t(size)));
    FreeBaseImage(&image);
  }
}

// A plain cube map with levels stores its six faces one after the other, each with its whole chain
// (4 x 4, 2 x 2 and 1 x 1 pixels of 4 bytes: 84 bytes a face). Read whole, every face is where the
// file has it; one that ends early is refused, not cut to fewer levels, which would move faces 2-6.
TEST(ImageLoad, PlainDdsCubeWithLevelsIsReadWholeOrRefused) {
  Bytes cube = HeaderDds(124, 4, 4, 0, 3, 6 * 84);
  cube[4 + 109] = 0xFE;  // caps2: a cube map with all six faces
  BASEIMAGE image{};
  ASSERT_EQ(0, RunLoader(BaseImage_LoadDDS, cube, &image));
  EXPECT_EQ(6, image.cubeFaceCount);
  EXPECT_EQ(3, image.mipCount);
  ASSERT_EQ(6 * 84, GetBaseImagePixelDataSize(&image));
  EXPECT_EQ(0, std::memcmp(image.pixels, cube.data() + 128, 6 * 84));
  FreeBaseImage(&image);
  for (const size_t cut : {size_t(1), size_t(5 * 84)}) {
    const Bytes shorter(cube.begin(), cube.end() - ptrdiff_t(cut));
    const int live = Memory_GetAllocCount();
    EXPECT_EQ(-1, RunLoader(BaseImage_LoadDDS, shorter, &image)) << cut;
    EXPECT_EQ(nullptr, image.pixels) << cut;
    EXPECT_EQ(live, Memory_GetAllocCount()) << cut;
  }
}

// A TIFF without a rows-per-strip tag is one strip of the image's height.
TEST(ImageLoad, TiffWithoutRowsPerStripIsOneStrip) {
  Writer w;
  w.text("II").u16(42).u32(8);
  const uint32_t entries[][3] = {{256, 3, 2}, {257, 3, 2}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                 {273, 4, 8 + 2 + 8 * 12 + 4}, {277, 3, 1}, {279, 4, 4}};
  w.u16(8);
  for (const auto &e : entries) w.u16(e[0]).u16(e[1]).u32(1).u32(e[2]);
  w.u32(0).u8(0).u8(85).u8(170).u8(255);
  BASEIMAGE image{};
  ASSERT_EQ(0, RunLoader(BaseImage_LoadTIFF, w.b, &image));
  const Bytes rgba = ToRGBA(image);
  ASSERT_EQ(16u, rgba.size());
  const uint8_t grey[] = {0, 85, 170, 255};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(grey[i], rgba[4 * i]) << "pixel " << i;
  FreeBaseImage(&image);
}

// ---- The dispatch ---------------------------------------------------------------------------------

// A file reached through the load parameter's file access: its first bytes, then zeros up to the
// size it reports when `filled`, else nothing more (a file that gives less than its size said).
struct ShortFile {
  Bytes bytes;
  int64_t size = 0, position = 0;
  bool filled = false;
  int opened = 0, reads = 0;
};
ShortFile g_shortFile;

uintptr_t ShortFileOpen(const wchar_t *, int, int, int) {
  ++g_shortFile.opened;
  g_shortFile.position = 0;
  return reinterpret_cast<uintptr_t>(&g_shortFile);
}
int ShortFileClose(uintptr_t) {
  --g_shortFile.opened;
  return 0;
}
int64_t ShortFileTell(uintptr_t) { return g_shortFile.position; }
int ShortFileSeek(uintptr_t, int64_t offset, int origin) {
  ShortFile &f = g_shortFile;
  f.position = origin == FILE_SEEK_SET ? offset : origin == FILE_SEEK_END ? f.size + offset : f.position + offset;
  return 0;
}
uint64_t ShortFileRead(void *buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t) {
  ShortFile &f = g_shortFile;
  ++f.reads;
  const int64_t end = f.filled ? f.size : int64_t(f.bytes.size());
  const int64_t n = std::min<int64_t>(int64_t(itemSize * itemCount), std::max<int64_t>(0, end - f.position));
  uint8_t *out = static_cast<uint8_t *>(buffer);
  const int64_t held = std::clamp<int64_t>(int64_t(f.bytes.size()) - f.position, 0, n);
  if (held > 0) std::memcpy(out, f.bytes.data() + f.position, size_t(held));
  if (n > held) std::memset(out + held, 0, size_t(n - held));
  f.position += n;
  return uint64_t(n) / itemSize;
}

// The whole file is read before a loader sees it: a file that gives fewer bytes than the size it
// reported fails (the loaders would decode memory the file never filled), and one of 2 GiB or more is
// refused without being read; the file is closed either way and no block is left.
TEST(ImageLoad, FilesShortOfTheirSizeOrOf2GiBAreRefused) {
  const Bytes bmp = SmallBmp(4, 4, false);
  const struct {
    const char *what;
    int64_t size;
    bool filled;
    int reads;
  } cases[] = {
      {"16 bytes short", int64_t(bmp.size()) + 16, false, 1},
      {"2 GiB", int64_t(INT32_MAX) + 1, true, 0},
  };
  IMAGE_LOAD_PARAM param;
  InitImageLoadParam(&param, 0);
  param.fileAccess.Open = ShortFileOpen;
  param.fileAccess.Close = ShortFileClose;
  param.fileAccess.Tell = ShortFileTell;
  param.fileAccess.Seek = ShortFileSeek;
  param.fileAccess.Read = ShortFileRead;
  // The same file at its true size loads.
  g_shortFile = ShortFile{bmp, int64_t(bmp.size())};
  BASEIMAGE image{};
  ASSERT_EQ(0, CreateBaseImageOrDIBWithParam(&param, L"short.bmp", nullptr, 0, 0, 0, 0, 0, &image, nullptr, nullptr));
  EXPECT_EQ(4, image.width);
  FreeBaseImage(&image);
  for (const auto &c : cases) {
    g_shortFile = ShortFile{bmp, c.size, 0, c.filled};
    const int live = Memory_GetAllocCount();
    image = BASEIMAGE{};
    EXPECT_EQ(-1, CreateBaseImageOrDIBWithParam(&param, L"short.bmp", nullptr, 0, 0, 0, 0, 0, &image, nullptr, nullptr))
        << c.what;
    EXPECT_EQ(nullptr, image.pixels) << c.what;
    EXPECT_EQ(c.reads, g_shortFile.reads) << c.what;
    EXPECT_EQ(0, g_shortFile.opened) << c.what << ": left open";
    EXPECT_EQ(live, Memory_GetAllocCount()) << c.what;
  }
}

TEST(ImageLoad, EmptyInputIsRefusedByEveryLoader) {
  BASEIMAGE image{};
  const int live = Memory_GetAllocCount();
  EXPECT_EQ(-1, LoadMemory({}, &image));
  EXPECT_EQ(-1, LoadMemory(Bytes(3, 0), &image));
  EXPECT_EQ(live, Memory_GetAllocCount());
}

TEST(ImageLoad, HeaderOnlyGivesFormatAndSizeWithoutPixels) {
  const Bytes bmp = SmallBmp(5, 3, false);
  IMAGE_LOAD_PARAM param;
  InitImageLoadParam(&param, 1);
  BASEIMAGE image{};
  ASSERT_EQ(0, CreateBaseImageOrDIBWithParam(&param, nullptr, bmp.data(), int(bmp.size()), 1, 0, 1, 0, &image,
                                             nullptr, nullptr));
  EXPECT_EQ(5, image.width);
  EXPECT_EQ(3, image.height);
  EXPECT_EQ(24, image.format.bitDepth);
  EXPECT_EQ(nullptr, image.pixels);
}

TEST(ImageLoad, OnlyMirrorFlagOneMirrors) {
  const Bytes bmp = SmallBmp(4, 2, true);
  BASEIMAGE plain{}, two{}, mirrored{};
  ASSERT_EQ(0, LoadMemory(bmp, &plain, 0));
  ASSERT_EQ(0, LoadMemory(bmp, &two, 2));
  ASSERT_EQ(0, LoadMemory(bmp, &mirrored, 1));
  EXPECT_EQ(ToRGBA(plain), ToRGBA(two));
  const Bytes a = ToRGBA(plain), b = ToRGBA(mirrored);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(a[(y * 4 + x) * 4 + c], b[(y * 4 + 3 - x) * 4 + c]);
  FreeBaseImage(&plain), FreeBaseImage(&two), FreeBaseImage(&mirrored);
}

TEST(ImageLoad, BottomUpAndTopDownBmpGiveTheSamePixels) {
  BASEIMAGE a{}, b{};
  ASSERT_EQ(0, LoadMemory(SmallBmp(7, 5, false), &a));
  ASSERT_EQ(0, LoadMemory(SmallBmp(7, 5, true), &b));
  EXPECT_EQ(ToRGBA(a), ToRGBA(b));
  EXPECT_EQ(100, ToRGBA(a)[0]);          // top-left red
  EXPECT_EQ(60, ToRGBA(a)[6 * 4 + 2]);     // blue of the last pixel of the top row
  EXPECT_EQ(80, ToRGBA(a)[4 * 7 * 4 + 1]);  // green of the bottom row
  FreeBaseImage(&a), FreeBaseImage(&b);
}

TEST(ImageLoad, CallerLoadersComeFirst) {
  static int calls = 0;
  g_BaseImageState.callerLoaders[0] = [](DATA_STREAM *, BASEIMAGE *image) {
    ++calls;
    return CreateXRGB8BaseImage(2, 2, image);
  };
  g_BaseImageState.callerLoaderCount = 1;
  BASEIMAGE image{};
  const int result = LoadMemory(SmallBmp(7, 5, false), &image);
  g_BaseImageState.callerLoaderCount = 0;
  EXPECT_EQ(0, result);
  EXPECT_EQ(1, calls);
  EXPECT_EQ(2, image.width);
  FreeBaseImage(&image);
}

TEST(ImageLoad, AlphaImageFileNames) {
  struct {
    const wchar_t *path, *expected;
  } cases[] = {{L"tex/wall.png", L"tex/wall_a.png"},
               {L"img", L"img_a"},
               {L"maps.old/img", L"maps.old/img_a"},  // a point in a folder name is no extension
               {L"a\\b.c\\d.e.tga", L"a\\b.c\\d.e_a.tga"}};
  for (const auto &c : cases) {
    wchar_t out[64];
    ASSERT_EQ(0, MakeAlphaImageFileName(c.path, out, int(sizeof(out))));
    EXPECT_STREQ(c.expected, out);
  }
  wchar_t small[6];
  ASSERT_EQ(0, MakeAlphaImageFileName(L"abcdefghij.png", small, int(sizeof(small))));
  EXPECT_EQ(5u, std::wcslen(small));  // bounded by the buffer, terminated
}

TEST(ImageLoad, MissingAlphaImageStillGivesTheMainImage) {
  const Bytes bmp = SmallBmp(3, 3, false);
  IMAGE_LOAD_PARAM param;
  InitImageLoadParam(&param, 0);
  BASEIMAGE image{}, alpha{};
  const int live = Memory_GetAllocCount();
  EXPECT_EQ(1, CreateBaseImagePlusAlphaWithParam(&param, nullptr, bmp.data(), int(bmp.size()), 1, "xx", 2, 1, &image,
                                                 &alpha, 0, 0));
  EXPECT_NE(nullptr, image.pixels);
  EXPECT_EQ(nullptr, alpha.pixels);
  FreeBaseImage(&image);
  EXPECT_EQ(0, CreateBaseImagePlusAlphaWithParam(&param, nullptr, bmp.data(), int(bmp.size()), 1, bmp.data(),
                                                 int(bmp.size()), 1, &image, &alpha, 0, 0));
  EXPECT_NE(nullptr, alpha.pixels);
  FreeBaseImage(&image), FreeBaseImage(&alpha);
  EXPECT_EQ(live, Memory_GetAllocCount());
}

TEST(ImageLoad, TransparentColourBecomesTransparencyWhenAsked) {
  const Bytes bmp = SmallBmp(4, 1, true);  // pixel 0: red 100, green 0, blue 0
  g_BaseImageState.premultiplyAlpha = 1;
  g_BaseImageState.useTransColor = 1;
  g_BaseImageState.transColor = 0x640000;
  BASEIMAGE image{};
  const int result = LoadMemory(bmp, &image);
  g_BaseImageState.premultiplyAlpha = 0;
  g_BaseImageState.useTransColor = 0;
  ASSERT_EQ(0, result);
  ASSERT_TRUE(BaseImage_IsARGB8(&image.format));
  const uint32_t *p = static_cast<const uint32_t *>(image.pixels);
  EXPECT_EQ(0u, p[0]);
  EXPECT_EQ(0xFF64000Au, p[1]);
  FreeBaseImage(&image);
}

TEST(ImageLoad, DibOutputOwnsItsBlocks) {
  const Bytes bmp = SmallBmp(5, 2, false);
  IMAGE_LOAD_PARAM param;
  InitImageLoadParam(&param, 0);
  tagBITMAPINFO *info = nullptr;
  void *bits = nullptr;
  const int live = Memory_GetAllocCount();
  ASSERT_EQ(0, CreateBaseImageOrDIBWithParam(&param, nullptr, bmp.data(), int(bmp.size()), 1, 1, 0, 0, nullptr, &info,
                                             &bits));
  ASSERT_NE(nullptr, info);
  ASSERT_NE(nullptr, bits);
  EXPECT_EQ(0, std::memcmp(bits, SmallBmp(5, 2, true).data() + 54, 16));  // row 0, top-down
  Memory_Free(bits);
  Memory_Free(info);
  EXPECT_EQ(live, Memory_GetAllocCount());
}

}  // namespace
