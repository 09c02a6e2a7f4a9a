// The texture loader against outside decodes: PngSuite, libpng's and gdk-pixbuf's test images decoded by
// PIL (the image tests' fetched data), DDS files written by ImageMagick and by a header writer decoded by
// a block decoder written here from the format, small files written here from the format for the
// documented edge cases, damaged and truncated files (refused cleanly, no heap block left), and the
// Direct3D 11 textures made from the loads read back from the device.

#include <gtest/gtest.h>

#include <d3d11.h>

#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "EffectD3D11Support.h"
#include "EffectTestSupport.h"
#include "FileBytes.h"
#include "ImageCases.h"
#include "PyDX11GraphicsDevice.h"
#include "PyTextureLoader.h"

using namespace Pyrelith;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- Fixtures ----------------------------------------------------------------------------------------

// A device that keeps what it was asked to make.
class RecordingDevice final : public Backend::GraphicsDevice {
 public:
  // These tests make textures only, so the buffer calls just complete the interface and return
  // null.
  CountedPtr<Backend::VertexBuffer> MakeVertexBuffer(int32_t, const void *, bool) override { return nullptr; }
  CountedPtr<Backend::IndexBuffer> MakeIndexBuffer(int32_t, const void *, int32_t) override { return nullptr; }
  std::string GetBackendName() override { return "Recording"; }
  // Accepts whatever it is given and copies the bytes, so they can be examined after the loader
  // has released its own buffer. The returned texture holds only its parameter, which is enough
  // for the loader to have something to attach.
  CountedPtr<Backend::Texture> MakeTexture(const Backend::TextureParameter &p, const uint8_t *data, size_t size) override {
    ++calls;
    last = p;
    bytes.assign(data, data + size);
    CountedPtr<Backend::Texture> t(new Backend::Texture());
    t->parameter = p;
    return t;
  }
  int calls = 0;
  // Holds the latest request only; a test must read it before the next load on the same device
  // overwrites it.
  Backend::TextureParameter last;
  Bytes bytes;
};

// Files served from memory by path.
class MemoryReader final : public FileReader {
 public:
  // Each reader owns its bytes, so several readers of one path keep separate positions.
  explicit MemoryReader(Bytes b) : b_(std::move(b)) {}
  size_t Read(void *out, size_t n) override {
    // The subtraction cannot wrap because both Read and Seek keep pos_ within the size. At
    // position 8 of a 10-byte file a request for 4 bytes copies and returns 2; at the end it
    // returns 0.
    const size_t k = std::min(n, b_.size() - pos_);
    std::memcpy(out, b_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  // Negative positions become 0 and positions past the end become the end, which keeps the rule
  // that Read relies on.
  void Seek(int32_t p) override { pos_ = std::min(size_t(p < 0 ? 0 : p), b_.size()); }
  int32_t GetPosition() override { return int32_t(pos_); }
  size_t GetLength() override { return b_.size(); }

 private:
  Bytes b_;
  size_t pos_ = 0;
};

class MemoryFiles final : public FileInterface {
 public:
  // Each call makes a new reader at position 0 over a copy of the stored bytes; an unknown path
  // gives null, which is how a missing file is played.
  CountedPtr<FileReader> OpenRead(const char16_t *path) override {
    auto it = files.find(path);
    if (it == files.end()) return nullptr;
    return CountedPtr<FileReader>(new MemoryReader(it->second));
  }
  CountedPtr<FileWriter> OpenWrite(const char16_t *) override { return nullptr; }
  // Keys are compared exactly, including case, so smoke_NoMip.tga and smoke_nomip.tga are two
  // files.
  std::map<std::u16string, Bytes> files;
};

using filebytes::ReadBytes;
using imagecases::CasesDir;

// Returns bare names, not paths. A directory that cannot be opened gives an empty list, so callers
// check the count before trusting a loop over it. An empty suffix matches every entry, "." and
// ".." included.
std::vector<std::string> ListDir(const std::string &dir, const std::string &suffix) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      // The name must be longer than the suffix, so a file called just ".png" is left out, and
      // "a.png.qref" does not match ".png".
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order; sorting keeps the order of the cases the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

using Picture = imagecases::Reference;
using imagecases::ReadReference;

int MaxDiff(const Bytes &a, const Bytes &b) {
  // 256 is more than two bytes can differ by, so a size mismatch fails whatever tolerance the
  // caller compares with.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// Block decoding written from the format (BC1 with its 3-colour mode, BC2 explicit alpha, BC3
// interpolated alpha); rounding as integer thirds, fifths and sevenths.
void Expand565(uint32_t c, int out[3]) {
  // Repeats the top bits in the low ones so that full scale reaches 255: a 5-bit 31 gives 248 + 7
  // = 255 and 16 gives 128 + 4 = 132, while a 6-bit 32 gives 128 + 2 = 130.
  const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  out[0] = r << 3 | r >> 2, out[1] = g << 2 | g >> 4, out[2] = b << 3 | b >> 2;
}

// Kinds 1, 2 and 3 select BC1, BC2 and BC3. The data must hold every block of the level, and the
// result is tightly packed RGBA with the first row first.
Bytes DecodeBlocks(int kind, const uint8_t *data, int w, int h) {
  Bytes out(size_t(w) * h * 4);
  // Partial blocks count as whole ones: 37 x 21 texels take 10 x 6 blocks, which is 480 bytes for
  // BC1 and 960 for the other two kinds.
  const int bx = (w + 3) / 4, by = (h + 3) / 4, bytes = kind == 1 ? 8 : 16;
  for (int j = 0; j < by; ++j) {
    for (int i = 0; i < bx; ++i) {
      const uint8_t *blk = data + (j * bx + i) * bytes;
      // BC2 and BC3 blocks begin with eight alpha bytes; their colour half has the same layout as
      // a whole BC1 block.
      const uint8_t *cb = kind == 1 ? blk : blk + 8;
      const uint32_t c0 = cb[0] | cb[1] << 8, c1 = cb[2] | cb[3] << 8;
      int p[4][4];
      Expand565(c0, p[0]), Expand565(c1, p[1]);
      p[0][3] = p[1][3] = 255;
      for (int k = 0; k < 3; ++k) {
        // Only BC1 lets the order of the two endpoints choose the mode; the other kinds use four
        // colours whatever the order. With endpoints 255 and 0 the two blends are 510 / 3 = 170
        // and 255 / 3 = 85.
        if (kind != 1 || c0 > c1) {
          p[2][k] = (2 * p[0][k] + p[1][k]) / 3, p[3][k] = (p[0][k] + 2 * p[1][k]) / 3;
        } else {
          p[2][k] = p[3][k] = (p[0][k] + p[1][k]) / 2;
        }
      }
      p[2][3] = 255, p[3][3] = (kind == 1 && c0 <= c1) ? 0 : 255;
      int alpha[16];
      if (kind == 2) {
        // Two texels share a byte, low half first. Multiplying by 17 spreads four bits over eight:
        // 8 becomes 136 and 15 becomes 255.
        for (int k = 0; k < 16; ++k) alpha[k] = (blk[k / 2] >> (4 * (k & 1)) & 15) * 17;
      } else if (kind == 3) {
        const int a0 = blk[0], a1 = blk[1];
        int v[8] = {a0, a1};
        // Fills entries 2 to 7. With a0 > a1 all six are blends: 255 and 0 give 1530 / 7 = 218 for
        // entry 2. Otherwise there are four blends followed by fixed 0 and 255: 0 and 255 give 255
        // / 5 = 51 for entry 2.
        for (int k = 1; k < 7; ++k) v[k + 1] = a0 > a1 ? ((7 - k) * a0 + k * a1) / 7 : (k < 5 ? ((5 - k) * a0 + k * a1) / 5 : (k == 5 ? 0 : 255));
        uint64_t bits = 0;
        // The sixteen 3-bit indices fill 48 bits and may straddle bytes, as texel 5 does with bits
        // 15 to 17, so they are gathered into one 64-bit value first.
        for (int k = 0; k < 6; ++k) bits |= uint64_t(blk[2 + k]) << (8 * k);
        for (int k = 0; k < 16; ++k) alpha[k] = v[bits >> (3 * k) & 7];
      }
      // The top byte is made unsigned before the shift, since 0x80 or more shifted by 24 does not
      // fit a signed int.
      const uint32_t idx = cb[4] | cb[5] << 8 | cb[6] << 16 | uint32_t(cb[7]) << 24;
      for (int k = 0; k < 16; ++k) {
        const int x = 4 * i + k % 4, y = 4 * j + k / 4;
        // Blocks reach past the picture when a side is not a multiple of 4: a 10 x 6 picture is
        // covered by 12 x 8 texels. Writing the surplus would spill into the next row or past the
        // end of the buffer.
        if (x >= w || y >= h) continue;
        const int *c = p[idx >> (2 * k) & 3];
        uint8_t *d = &out[(size_t(y) * w + x) * 4];
        d[0] = uint8_t(c[0]), d[1] = uint8_t(c[1]), d[2] = uint8_t(c[2]);
        // BC1 carries alpha in the colour palette, while the other kinds take it from their
        // separate alpha half.
        d[3] = uint8_t(kind == 1 ? c[3] : alpha[k]);
      }
    }
  }
  return out;
}

// Both writers store the low byte first, as TGA and DDS headers do, and overwrite in place: the
// buffer must already reach past the last byte written.
void Put16(Bytes &b, size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void Put32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Fields not set here stay 0, meaning no image ID and no colour map, so the caller appends pixels
// straight after these 18 bytes. A descriptor of 0 means the bottom-left origin.
Bytes TgaHeader(int type, int w, int h, int bits, int descriptor) {
  Bytes b(18, 0);
  b[2] = uint8_t(type);
  Put16(b, 12, uint32_t(w)), Put16(b, 14, uint32_t(h));
  b[16] = uint8_t(bits), b[17] = uint8_t(descriptor);
  return b;
}

// Builds the 4-byte magic and the 124-byte header; the caller appends the block or pixel data.
// "DX10" lengthens it to 148 bytes, and `dxgi` is used only then.
Bytes DdsHeader(int w, int h, int levels, const char *fourCC, uint32_t dxgi = 0) {
  Bytes b(128, 0);
  std::memcpy(b.data(), "DDS ", 4);
  Put32(b, 4, 124);
  Put32(b, 12, uint32_t(h)), Put32(b, 16, uint32_t(w)), Put32(b, 28, uint32_t(levels));
  Put32(b, 76, 32), Put32(b, 80, 4);
  // Copies exactly four bytes without a terminator, so fourCC must point to at least four.
  std::memcpy(&b[84], fourCC, 4);
  if (std::strcmp(fourCC, "DX10") == 0) {
    b.resize(148, 0);
    // The extension holds the format, the dimension (3 is a two-dimensional texture) and an array
    // size of 1.
    Put32(b, 128, dxgi), Put32(b, 132, 3), Put32(b, 140, 1);
  }
  return b;
}

// The parameter and bytes mean something only when ok is true; after a refused load they keep
// their defaults.
struct Loaded {
  bool ok = false;
  Backend::TextureParameter parameter;
  Bytes bytes;
};

// Makes a new device and loader for each file, so no result can come from an earlier load. The
// file interface may be null because the data is already in memory. What the device recorded is
// copied out, as the device goes away on return.
Loaded Load(const Bytes &file, bool mips = true) {
  CountedPtr<RecordingDevice> device(new RecordingDevice());
  auto loader = PyrelithRenderer::MakeTextureLoader(ShareCounted<Backend::GraphicsDevice>(device.Get()), nullptr, 0);
  CountedPtr<Texture> t = loader->LoadFromData(file.data(), int32_t(file.size()), TEXTURE_COLOR, mips);
  Loaded r;
  r.ok = bool(t);
  if (r.ok) {
    EXPECT_TRUE(t->backendTexture);
    r.parameter = device->last;
    r.bytes = device->bytes;
  }
  return r;
}

// ---- Outside decodes ----------------------------------------------------------------------------------

TEST(TextureLoader, PngFilesMatchPilDecodes) {
  const std::string dir = CasesDir() + "/png/";
  const auto names = ListDir(dir, ".png");
  // Without this check an empty folder would let the loop run zero times and the test pass.
  ASSERT_GT(names.size(), 100u) << "no fetched PNG test images under " << dir;
  int compared = 0;
  for (const std::string &name : names) {
    Picture ref;
    // Pictures without a readable reference are skipped, which is why the number really compared
    // is checked again after the loop.
    if (!ReadReference(dir + name + ".qref", &ref)) continue;
    Bytes file;
    ASSERT_TRUE(ReadBytes(dir + name, &file));
    const Loaded r = Load(file);
    ASSERT_TRUE(r.ok) << name;
    EXPECT_EQ(r.parameter.size[0], ref.width) << name;
    EXPECT_EQ(r.parameter.size[1], ref.height) << name;
    EXPECT_EQ(r.parameter.format, Backend::TEXTURE_FORMAT_R8G8B8A8_UNORM) << name;
    // Loading with mips asks the device for the whole chain, and 0 is how that request is written;
    // 1 would mean a single level.
    EXPECT_EQ(r.parameter.mipCount, 0) << name;
    // PNG is lossless, so no difference is allowed.
    EXPECT_EQ(MaxDiff(r.bytes, ref.rgba), 0) << name;
    ++compared;
  }
  EXPECT_GT(compared, 100);
}

// Every gtk-logo TGA shows one picture; the bottom-left true-colour files' PIL decodes are the oracle
// for all origins and for the run-length coded forms, which the loader must read alike. The grey-alpha
// files carry the true-colour picture's alpha; their grey levels (no decode of those files is kept)
// must agree across the eight forms and fill all three channels.
TEST(TextureLoader, TgaFilesOfEveryOriginMatchPilDecodes) {
  const std::string dir = CasesDir() + "/tga/";
  Picture rgb, rgba, grey;
  ASSERT_TRUE(ReadReference(dir + "gtk-logo-24bpp-bottom-left.tga.qref", &rgb)) << dir;
  ASSERT_TRUE(ReadReference(dir + "gtk-logo-32bpp-bottom-left.tga.qref", &rgba));
  ASSERT_TRUE(ReadReference(dir + "gtk-logo-gray-8bpp-bottom-left.tga.qref", &grey));
  Picture greyAlpha;  // filled from the first grey-alpha file, checked against the others
  struct Case {
    const char *stem;
    // &greyAlpha is a special mark: that picture is still empty when the table is built and is
    // filled inside the loop.
    const Picture *ref;  // null: refused
  } cases[] = {
      {"gtk-logo-24bpp", &rgb},          {"gtk-logo-rle-24bpp", &rgb},   {"gtk-logo-32bpp", &rgba},
      {"gtk-logo-rle-32bpp", &rgba},     {"gtk-logo-gray-8bpp", &grey},  {"gtk-logo-gray-rle-8bpp", &grey},
      {"gtk-logo-gray-16bpp", &greyAlpha}, {"gtk-logo-gray-rle-16bpp", &greyAlpha},
      {"gtk-logo-16bpp", nullptr},       {"gtk-logo-cmap-8bpp", nullptr}, {"gtk-logo-cmap-rle-8bpp", nullptr},
  };
  for (const Case &c : cases) {
    for (const char *origin : {"bottom-left", "bottom-right", "top-left", "top-right"}) {
      const std::string name = std::string(c.stem) + "-" + origin + ".tga";
      Bytes file;
      // Files that the loader has to refuse must still be readable, or a missing file would look
      // like a correct refusal.
      ASSERT_TRUE(ReadBytes(dir + name, &file)) << name;
      const Loaded r = Load(file);
      if (c.ref == nullptr) {
        EXPECT_FALSE(r.ok) << name;
        continue;
      }
      ASSERT_TRUE(r.ok) << name;
      // Runs for the first grey-alpha file only. Its own comparison below then holds trivially,
      // but the seven files after it are measured against it.
      if (c.ref == &greyAlpha && greyAlpha.rgba.empty()) {
        greyAlpha.width = r.parameter.size[0], greyAlpha.height = r.parameter.size[1], greyAlpha.rgba = r.bytes;
        // The sizes must match before the loop below indexes both pictures with the same i.
        ASSERT_EQ(r.bytes.size(), rgba.rgba.size()) << name;
        for (size_t i = 0; i < r.bytes.size(); i += 4) {
          ASSERT_EQ(r.bytes[i + 3], rgba.rgba[i + 3]) << name << " alpha at " << i / 4;
          ASSERT_TRUE(r.bytes[i] == r.bytes[i + 1] && r.bytes[i] == r.bytes[i + 2]) << name << " at " << i / 4;
        }
      }
      EXPECT_EQ(r.parameter.size[0], c.ref->width) << name;
      EXPECT_EQ(r.parameter.size[1], c.ref->height) << name;
      EXPECT_EQ(MaxDiff(r.bytes, c.ref->rgba), 0) << name;
    }
  }
}

TEST(TextureLoader, DdsFilesOfRealEncodersMatchReferenceDecodes) {
  const std::string dir = CasesDir() + "/dds/";
  struct Case {
    const char *name;
    // Otherwise the kind that DecodeBlocks takes, which also sets the block size expected below.
    int kind;  // -1: refused
    int format;
  } cases[] = {
      {"im-dxt1-mips.dds", 1, 8},  {"im-dxt1-37x21.dds", 1, 8}, {"im-dxt5-mips.dds", 3, 10},
      {"im-dxt5-37x21.dds", 3, 10}, {"hand-dxt1.dds", 1, 8},     {"hand-dxt3.dds", 2, 9},
      {"hand-dxt5.dds", 3, 10},     {"hand-dxt1-cube.dds", 1, 8}, {"hand-dxt5-cube.dds", 3, 10},
      // Premultiplied blocks and the blue-first 32-bit layout are not among the formats read.
      {"hand-dxt2.dds", -1, 0},     {"hand-dxt4.dds", -1, 0},    {"im-none-mips.dds", -1, 0},
      {"im-none-37x21.dds", -1, 0}, {"im-none-rgb.dds", -1, 0},
  };
  for (const Case &c : cases) {
    Bytes file;
    ASSERT_TRUE(ReadBytes(dir + c.name, &file)) << c.name;
    const Loaded r = Load(file);
    if (c.kind < 0) {
      EXPECT_FALSE(r.ok) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok) << c.name;
    Picture ref;
    ASSERT_TRUE(ReadReference(dir + std::string(c.name) + ".qref", &ref));
    const int w = r.parameter.size[0], h = r.parameter.size[1];
    EXPECT_EQ(r.parameter.format, c.format) << c.name;
    // One level is asked for even where the file stores several, because only level 0 is handed to
    // the device.
    EXPECT_EQ(r.parameter.mipCount, 1) << c.name;
    ASSERT_EQ(w, ref.width) << c.name;
    ASSERT_LE(h, ref.height) << c.name;  // cube maps: the reference stacks the faces, the loader reads the first
    // Checked before decoding, since DecodeBlocks reads by width and height and does not know how
    // many bytes there are.
    ASSERT_EQ(r.bytes.size(), size_t((w + 3) / 4) * ((h + 3) / 4) * (c.kind == 1 ? 8 : 16)) << c.name;
    const Bytes decoded = DecodeBlocks(c.kind, r.bytes.data(), w, h);
    // Keeps the first h rows of the reference, which for a cube map is the first stacked face.
    const Bytes expected(ref.rgba.begin(), ref.rgba.begin() + size_t(w) * h * 4);
    // One step of tolerance leaves room for decoders that round the blended colours differently.
    EXPECT_LE(MaxDiff(decoded, expected), 1) << c.name;
  }
}

// ---- Documented cases, written here from the formats ----------------------------------------------------

TEST(TextureLoader, SmallFilesGiveTheDocumentedPixelsAndLevels) {
  {  // 2 x 2, 24 bits, bottom row first: file row 0 becomes output row 1.
    Bytes f = TgaHeader(2, 2, 2, 24, 0);
    const uint8_t px[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // B G R
    f.insert(f.end(), px, px + sizeof(px));
    const Loaded r = Load(f);
    ASSERT_TRUE(r.ok);
    // File bytes 7, 8, 9 open the second file row and come out first as 9, 8, 7: blue and red swap
    // places, and the missing alpha becomes 255.
    EXPECT_EQ(r.bytes, (Bytes{9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}));
  }
  {  // 16 bits grey-alpha: (0x40, 0x80) -> 40 40 40 80.
    Bytes f = TgaHeader(3, 1, 1, 16, 0);
    f.push_back(0x40), f.push_back(0x80);
    const Loaded r = Load(f);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, (Bytes{0x40, 0x40, 0x40, 0x80}));
  }
  {  // An image ID and an unused colour map shift the pixels; a top-right origin mirrors both ways.
    Bytes f = TgaHeader(2, 2, 1, 32, 0x30);
    f[0] = 3;
    // Two map entries of 24 bits take 6 bytes, so the pixels begin at 18 + 3 + 6 = 27. Forgetting
    // either block would read the ID or map bytes as colour.
    f[1] = 1, Put16(f, 5, 2), f[7] = 24;
    const uint8_t tail[] = {'i', 'd', '!', 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    f.insert(f.end(), tail, tail + sizeof(tail));
    const Loaded r = Load(f);
    ASSERT_TRUE(r.ok);
    // With a single row only the horizontal mirroring shows: the second file pixel 5, 6, 7, 8
    // comes out first as 7, 6, 5, 8.
    EXPECT_EQ(r.bytes, (Bytes{7, 6, 5, 8, 3, 2, 1, 4}));
  }
  {  // DXT1 10 x 6 with three levels: 48 + 16 + 8 bytes; only level 0 is made, one mip.
    Bytes f = DdsHeader(10, 6, 3, "DXT1");
    // Level 0 is 3 x 2 blocks, level 1 (5 x 3) is 2 x 1 and level 2 (2 x 1) is a single block, at
    // 8 bytes each.
    for (int i = 0; i < 72; ++i) f.push_back(uint8_t(i));
    const Loaded r = Load(f);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.parameter.format, 8);
    EXPECT_EQ(r.parameter.mipCount, 1);
    EXPECT_EQ(r.parameter.size[0], 10);
    EXPECT_EQ(r.parameter.size[1], 6);
    EXPECT_EQ(r.bytes.size(), 48u);
    f.pop_back();  // one byte short of the last declared level
    // Level 0 is still complete here, yet the file is refused: every declared level has to be
    // present, not just the one used.
    EXPECT_FALSE(Load(f).ok);
  }
  {  // Extended header, sRGB BC3; a level count of 0 reads one level.
    Bytes f = DdsHeader(4, 4, 0, "DX10", 78);
    // One 4 x 4 BC3 block is 16 bytes, exactly one level's worth.
    f.resize(f.size() + 16, 0x11);
    const Loaded r = Load(f);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.parameter.format, 15);
    EXPECT_EQ(r.bytes, Bytes(16, 0x11));
  }
  {  // RGBA8 masks read as is.
    Bytes f = DdsHeader(1, 1, 1, "\0\0\0\0");
    // The bit count comes first, then the red, green, blue and alpha masks. Red in the lowest byte
    // means that the file bytes are already in output order.
    Put32(f, 88, 32), Put32(f, 92, 0xFF), Put32(f, 96, 0xFF00), Put32(f, 100, 0xFF0000), Put32(f, 104, 0xFF000000u);
    f.insert(f.end(), {1, 2, 3, 4});
    const Loaded r = Load(f);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.parameter.format, 0);
    EXPECT_EQ(r.bytes, (Bytes{1, 2, 3, 4}));
  }
  {  // Unknown extended format, short headers, under 4 bytes.
    Bytes f = DdsHeader(4, 4, 1, "DX10", 87);
    // 64 bytes are enough for 4 x 4 texels of 32 bits, so the refusal comes from the format and
    // not from a lack of data.
    f.resize(f.size() + 64, 0);
    EXPECT_FALSE(Load(f).ok);
    const Bytes header = DdsHeader(4, 4, 1, "DXT1");
    // One byte short of the 128-byte header.
    EXPECT_FALSE(Load(Bytes(header.begin(), header.begin() + 127)).ok);
    EXPECT_FALSE(Load(Bytes{'D', 'D', 'S'}).ok);
  }
}

TEST(TextureLoader, PathsAskForAMipChainUnlessTheyCarryNoMip) {
  CountedPtr<RecordingDevice> device(new RecordingDevice());
  CountedPtr<MemoryFiles> files(new MemoryFiles());
  Bytes tga = TgaHeader(2, 1, 1, 24, 0);
  tga.insert(tga.end(), {1, 2, 3});
  // The marker is matched with its case: "_NoMip" gives one level, while "_nomip" counts as an
  // ordinary name and gets the whole chain.
  const struct {
    const char16_t *path;
    int mipCount;
  } cases[] = {{u"effects/smoke_NoMip.tga", 1}, {u"effects/smoke_nomip.tga", 0}, {u"effects/smoke.tga", 0}};
  for (const auto &c : cases) files->files[c.path] = tga;
  auto loader = PyrelithRenderer::MakeTextureLoader(ShareCounted<Backend::GraphicsDevice>(device.Get()),
                                                    ShareCounted<FileInterface>(files.Get()), 0);
  for (const auto &c : cases) {
    ASSERT_TRUE(loader->LoadFromPath(c.path, TEXTURE_COLOR));
    EXPECT_EQ(device->last.mipCount, c.mipCount);
  }
  EXPECT_FALSE(loader->LoadFromPath(u"effects/missing.png", TEXTURE_COLOR));
  // The colour setting makes colour textures sRGB and leaves normal maps alone.
  auto srgb = PyrelithRenderer::MakeTextureLoader(ShareCounted<Backend::GraphicsDevice>(device.Get()),
                                                  ShareCounted<FileInterface>(files.Get()), 1);
  // Both loaders share one device, so its last request now comes from this loader. The same file
  // gives format 11 as a colour texture and 0 as a normal map.
  ASSERT_TRUE(srgb->LoadFromPath(u"effects/smoke.tga", TEXTURE_COLOR));
  EXPECT_EQ(device->last.format, 11);
  ASSERT_TRUE(srgb->LoadFromPath(u"effects/smoke.tga", TEXTURE_NORMAL));
  EXPECT_EQ(device->last.format, 0);
}

// ---- Damaged input ----------------------------------------------------------------------------------------

TEST(TextureLoader, DamagedAndTruncatedFilesAreRefusedCleanly) {
  const std::string cases = CasesDir();
  std::vector<Bytes> files;
  for (const std::string &name : ListDir(cases + "/fail/", "")) {
    Bytes b;
    // The empty suffix also lists the two directory entries, which are not files to load.
    if (name != "." && name != ".." && ReadBytes(cases + "/fail/" + name, &b)) files.push_back(b);
  }
  ASSERT_GT(files.size(), 20u);
  // Truncations and header mutations of valid files of each reader.
  std::vector<Bytes> valid;
  for (const char *name : {"/tga/gtk-logo-rle-32bpp-top-left.tga", "/tga/gtk-logo-24bpp-bottom-left.tga",
                           "/dds/im-dxt5-mips.dds", "/png/basn6a08.png"}) {
    Bytes b;
    ASSERT_TRUE(ReadBytes(cases + name, &b)) << name;
    valid.push_back(b);
  }
  for (const Bytes &v : valid) {
    // The step grows with the file, so each gives at most 97 prefixes whatever its size: 1000
    // bytes are cut every 11. The first prefix is empty and the whole file is not among them.
    for (size_t cut = 0; cut < v.size(); cut += 1 + v.size() / 97) files.emplace_back(v.begin(), v.begin() + cut);
    // These bytes fall on different fields in each format: 12 to 14 and 16 are size and depth
    // bytes in TGA, 12 and 16 start the height and width in DDS, and 28 is the DDS level count or
    // the PNG interlace byte.
    for (size_t at : {size_t(12), size_t(13), size_t(14), size_t(16), size_t(28), size_t(128)}) {
      // Zero and large values probe both ends: 0x7F in the high byte of a TGA width asks for at
      // least 32512 columns.
      for (uint8_t value : {0x00, 0x7F, 0xFF}) {
        Bytes m = v;
        if (at < m.size()) m[at] = value;
        files.push_back(m);
      }
    }
  }
  // Taken after all inputs are built and compared after the inner scope has released the device
  // and loader, so the difference can come only from the loads. Allocating something here that
  // outlives that scope would break the balance.
  const long long before = fxtest::LiveAllocations();
  {
    CountedPtr<RecordingDevice> device(new RecordingDevice());
    // One loader takes all the inputs in turn, so a refused file must not disturb the loads after
    // it.
    auto loader = PyrelithRenderer::MakeTextureLoader(ShareCounted<Backend::GraphicsDevice>(device.Get()), nullptr, 0);
    for (const Bytes &f : files) {
      CountedPtr<Texture> t = loader->LoadFromData(f.data(), int32_t(f.size()), TEXTURE_COLOR, true);
      // A damaged file may still load, as when a changed byte is only pixel data.
      if (t) {  // whatever loads was made with bytes enough for its size
        int32_t pitch = 0, rows = 0;
        Backend::GetTextureRowPitch(device->last.format, device->last.size[0], device->last.size[1], pitch, rows);
        EXPECT_EQ(device->bytes.size(), size_t(pitch) * size_t(rows));
      }
    }
  }
  EXPECT_EQ(fxtest::LiveAllocations(), before);
}

TEST(TextureLoader, RowPitchByFormat) {
  // Worked rows: format 8 at 5 x 5 is 2 blocks of 8 bytes by 2 block rows; format 10 at 5 x 9 is 2
  // blocks of 16 by 3. Formats 6 and 7 use 8 and 16 bytes a texel, so 3 texels give 24 and 48.
  const struct {
    int format, w, h, pitch, rows;
  } cases[] = {{8, 5, 5, 16, 2}, {3, 5, 5, 0, 0}, {0, 3, 2, 12, 2}, {11, 3, 2, 12, 2}, {2, 3, 2, 3, 2},
               {6, 3, 2, 24, 2}, {7, 3, 2, 48, 2}, {10, 5, 9, 32, 3}, {13, 1, 1, 8, 1}, {99, 4, 4, 0, 0}};
  for (const auto &c : cases) {
    // Starting from -1 shows that the function writes both outputs, including the zeros for
    // formats it has no pitch for.
    int32_t pitch = -1, rows = -1;
    Backend::GetTextureRowPitch(c.format, c.w, c.h, pitch, rows);
    EXPECT_EQ(pitch, c.pitch) << c.format;
    EXPECT_EQ(rows, c.rows) << c.format;
  }
}

// ---- Direct3D 11 textures ----------------------------------------------------------------------------------

TEST(TextureLoaderD3D11, LoadsBecomeDeviceTexturesWithTheirPixelsAndMips) {
  fxtest::D3D11Device d3d;
  ASSERT_NE(d3d.device, nullptr);
  const std::string dir = CasesDir();
  Picture ref;
  ASSERT_TRUE(ReadReference(dir + "/tga/gtk-logo-32bpp-bottom-left.tga.qref", &ref));
  Bytes file;
  // Run-length coded with the opposite origin, but the same picture as the reference, so the
  // device must end up with the same pixels.
  ASSERT_TRUE(ReadBytes(dir + "/tga/gtk-logo-rle-32bpp-top-right.tga", &file));
  std::vector<std::pair<int, std::string>> logs;
  // The hook writes into the local `logs`, so it has to be removed before that vector goes away.
  SetLogHook([&](int32_t level, const std::string &m) { logs.emplace_back(level, m); });
  {
    auto device = PyrelithRendererDX11::MakeGraphicsDevice(d3d.device, d3d.context);
    auto loader = PyrelithRenderer::MakeTextureLoader(device, nullptr, 0);
    for (bool mips : {true, false}) {
      CountedPtr<Texture> t = loader->LoadFromData(file.data(), int32_t(file.size()), TEXTURE_COLOR, mips);
      ASSERT_TRUE(t && t->backendTexture);
      // The cast holds because the loader was given a Direct3D 11 device, whose textures are of
      // this class.
      auto *dx = static_cast<PyrelithRendererDX11::Backend::Texture *>(t->backendTexture.Get());
      ASSERT_NE(dx->GetTexture2D(), nullptr);
      ASSERT_NE(dx->GetSRV(), nullptr);
      D3D11_TEXTURE2D_DESC desc = {};
      dx->GetTexture2D()->GetDesc(&desc);
      EXPECT_EQ(desc.Width, UINT(ref.width));
      EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
      int levels = 1;
      // The chain halves the longer side down to 1, rounding down: 64 needs six halvings and so
      // seven levels.
      for (int s = std::max(ref.width, ref.height); s > 1; s /= 2) ++levels;
      EXPECT_EQ(int(desc.MipLevels), mips ? levels : 1);
      EXPECT_EQ(MaxDiff(fxtest::ReadBack(d3d.device, d3d.context, dx->GetTexture2D(), 0), ref.rgba), 0);
      if (mips) {
        // The last level is a single texel, hence the four bytes expected next.
        const Bytes last = fxtest::ReadBack(d3d.device, d3d.context, dx->GetTexture2D(), desc.MipLevels - 1);
        ASSERT_EQ(last.size(), 4u);
        // The generated level 1 of the even-sized picture: each texel the mean of its 2 x 2 block of
        // the reference decode (within rounding).
        ASSERT_EQ(ref.width % 2, 0);
        // With an odd side the texels of level 1 would not line up with whole 2 x 2 blocks, and
        // the plain mean below would be the wrong thing to expect.
        ASSERT_EQ(ref.height % 2, 0);
        const Bytes half = fxtest::ReadBack(d3d.device, d3d.context, dx->GetTexture2D(), 1);
        const int w = ref.width / 2, h = ref.height / 2;
        ASSERT_EQ(half.size(), size_t(w * h * 4));
        int worst = 0;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
              // Reads channel c of the reference texel at (2x + dx2, 2y + dy2), one of the four
              // beneath half-size texel (x, y).
              auto at = [&](int dx2, int dy2) { return int(ref.rgba[size_t(((2 * y + dy2) * ref.width + 2 * x + dx2) * 4 + c)]); };
              const double mean = (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1)) / 4.0;
              // The distance is itself rounded, so a limit of 1 accepts anything under 1.5 steps
              // from the exact mean.
              worst = std::max(worst, int(std::lround(std::fabs(half[size_t((y * w + x) * 4 + c)] - mean))));
            }
          }
        }
        EXPECT_LE(worst, 1);
      }
    }
    // Block-compressed files become block-compressed textures.
    Bytes dds;
    ASSERT_TRUE(ReadBytes(dir + "/dds/im-dxt1-mips.dds", &dds));
    // Mips are asked for here, but a block-compressed file still gives a single level.
    CountedPtr<Texture> bc = loader->LoadFromData(dds.data(), int32_t(dds.size()), TEXTURE_COLOR, true);
    ASSERT_TRUE(bc && bc->backendTexture);
    D3D11_TEXTURE2D_DESC desc = {};
    static_cast<PyrelithRendererDX11::Backend::Texture *>(bc->backendTexture.Get())->GetTexture2D()->GetDesc(&desc);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_BC1_UNORM);
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.MipLevels, 1u);
    // Formats 1 and 12 are refused quietly, depth formats with a message.
    Backend::TextureParameter p;
    for (int format : {1, 12, 16}) {
      p.format = format;
      // Cleared for each format so that the messages counted belong to this request alone.
      logs.clear();
      EXPECT_FALSE(device->MakeTexture(p, nullptr, 0)) << format;
      if (format == 16) {
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].first, 2);
        EXPECT_EQ(logs[0].second, "The format is not supported.(16)");
      } else {
        EXPECT_TRUE(logs.empty()) << format;
      }
    }
    // Data shorter than the size it describes is refused.
    p.format = 0, p.size[0] = 4, p.size[1] = 4;
    // 4 x 4 texels of 4 bytes need 64, so this is one byte short.
    const Bytes shortData(63, 0);
    EXPECT_FALSE(device->MakeTexture(p, shortData.data(), shortData.size()));
  }
  SetLogHook(nullptr);
}

// Textures to draw into and depth textures on the device, and copies of boxes between textures: a
// render texture cleared through its view reads back as the colour, depth textures have the views of
// their format (two-dimensional with one sample), a copied box lands texel for texel, and copies whose
// layers or depths do not suit the textures are refused with their reasons.
TEST(TextureLoaderD3D11, RenderAndDepthTexturesAndRegionCopies) {
  fxtest::D3D11Device d3d;
  ASSERT_NE(d3d.device, nullptr);
  std::vector<std::pair<int, std::string>> logs;
  SetLogHook([&](int32_t level, const std::string &m) { logs.emplace_back(level, m); });
  {
    auto device = PyrelithRendererDX11::MakeGraphicsDevice(d3d.device, d3d.context);
    // Render textures, depth textures and region copies are called on the Direct3D 11 class, so
    // the handle is cast to it. `device` keeps the ownership; `dx` must not outlive it.
    auto *dx = static_cast<PyrelithRendererDX11::Backend::GraphicsDevice *>(device.Get());
    Backend::RenderTextureParameter rp;
    rp.size[0] = 4, rp.size[1] = 4;
    CountedPtr<Backend::Texture> target = dx->MakeRenderTexture(rp);
    ASSERT_TRUE(target);
    auto *t = static_cast<PyrelithRendererDX11::Backend::Texture *>(target.Get());
    ASSERT_NE(t->GetRTV(), nullptr);
    ASSERT_NE(t->GetSRV(), nullptr);
    EXPECT_EQ(target->parameter.usage, Backend::TEXTURE_USAGE_RENDER_TARGET);
    const float grey[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    d3d.context->ClearRenderTargetView(t->GetRTV(), grey);
    Bytes cleared = fxtest::ReadBack(d3d.device, d3d.context, t->GetTexture2D());
    ASSERT_EQ(cleared.size(), 64u);
    // Channels are rounded to the nearest step: 0.5 * 255 = 127.5 gives 128 and 0.25 * 255 = 63.75
    // gives 64.
    EXPECT_EQ((std::vector<int>{cleared[0], cleared[1], cleared[2], cleared[3]}), (std::vector<int>{128, 64, 255, 255}));

    // Direct3D 11 cannot read a depth format through a shader view, so each row pairs the depth
    // view's format with the colour-type format that shaders see for the same bits.
    const struct {
      int32_t format;
      DXGI_FORMAT depth, shader;
    } depths[] = {{16, DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_FLOAT},
                  {17, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_R24_UNORM_X8_TYPELESS},
                  {18, DXGI_FORMAT_D32_FLOAT_S8X24_UINT, DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS}};
    for (const auto &c : depths) {
      Backend::DepthTextureParameter dp;
      dp.format = c.format, dp.size[0] = 16, dp.size[1] = 8;
      CountedPtr<Backend::Texture> depth = dx->MakeDepthTexture(dp);
      ASSERT_TRUE(depth) << c.format;
      auto *d = static_cast<PyrelithRendererDX11::Backend::Texture *>(depth.Get());
      ASSERT_TRUE(d->GetDSV() != nullptr && d->GetSRV() != nullptr) << c.format;
      D3D11_DEPTH_STENCIL_VIEW_DESC dv = {};
      d->GetDSV()->GetDesc(&dv);
      D3D11_SHADER_RESOURCE_VIEW_DESC sv = {};
      d->GetSRV()->GetDesc(&sv);
      EXPECT_EQ(dv.Format, c.depth) << c.format;
      EXPECT_EQ(dv.ViewDimension, D3D11_DSV_DIMENSION_TEXTURE2D) << c.format;
      EXPECT_EQ(sv.Format, c.shader) << c.format;
      EXPECT_EQ(sv.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2D) << c.format;
      EXPECT_EQ(depth->parameter.size[0], 16);
      // Nothing is read back; the clear only puts the depth view to use on the context.
      d3d.context->ClearDepthStencilView(d->GetDSV(), D3D11_CLEAR_DEPTH, 0.5f, 0);
    }
    logs.clear();
    // 15 and 19 lie just outside the accepted 16 to 18. Unlike a depth format given to
    // MakeTexture, these are refused without a message.
    for (int32_t format : {0, 15, 19, -1}) {
      Backend::DepthTextureParameter dp;
      dp.format = format;
      EXPECT_FALSE(dx->MakeDepthTexture(dp)) << format;
    }
    EXPECT_TRUE(logs.empty());

    // A 4 x 4 texture of distinct texels; its box (1, 1)-(3, 3) copied to (2, 0) of the cleared target.
    Backend::TextureParameter sp;
    sp.size[0] = 4, sp.size[1] = 4;
    Bytes texels(64);
    // The largest value is 63 * 3 + 1 = 190, so nothing wraps and all 64 bytes differ; a texel
    // copied from the wrong place cannot match by chance.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 3 + 1);
    CountedPtr<Backend::Texture> source = dx->MakeTexture(sp, texels.data(), texels.size());
    ASSERT_TRUE(source);
    const int32_t to[3] = {2, 0, 0}, from[3] = {1, 1, 0}, size[3] = {2, 2, 1};
    ASSERT_TRUE(dx->CopyTextureRegion(target.Get(), source.Get(), to, from, size, 0, 0));
    const Bytes copied = fxtest::ReadBack(d3d.device, d3d.context, t->GetTexture2D());
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const bool inBox = x >= 2 && y < 2;
        for (int c = 0; c < 4; ++c) {
          // Undoes the move: target (2, 0) comes from source (1, 1), whose first byte has index (4
          // + 1) * 4 = 20 and value 61. Outside the box the clear colour must remain.
          const int expected = inBox ? texels[size_t(((y + 1) * 4 + (x - 2 + 1)) * 4 + c)] : cleared[size_t((y * 4 + x) * 4 + c)];
          EXPECT_EQ(copied[size_t((y * 4 + x) * 4 + c)], expected) << x << ", " << y << " channel " << c;
        }
      }
    }
    const int32_t deep[3] = {0, 0, 1}, origin[3] = {0, 0, 0};
    // Each row breaks one rule only and leaves the other arguments valid, so exactly one message
    // is expected and it names its cause.
    const struct {
      const int32_t *to, *from;
      int32_t toLayer, fromLayer;
      const char *text;
    } refused[] = {{origin, origin, 0, 1, "srcLayer must be 0 when an usage contains Array"},
                   {origin, origin, 1, 0, "dstLayer must be 0 when an usage contains Array"},
                   {origin, deep, 0, 0, "srcPos[2] must be 0 when a dimention is 2"},
                   {deep, origin, 0, 0, "dstPos[2] must be 0 when a dimention is 2"}};
    for (const auto &r : refused) {
      logs.clear();
      EXPECT_FALSE(dx->CopyTextureRegion(target.Get(), source.Get(), r.to, r.from, size, r.toLayer, r.fromLayer)) << r.text;
      ASSERT_EQ(logs.size(), 1u) << r.text;
      EXPECT_EQ(logs[0].first, 2);
      EXPECT_EQ(logs[0].second, r.text);
    }
    // The refused copies must not have touched the target, so it still equals what was read after
    // the good copy.
    EXPECT_EQ(fxtest::ReadBack(d3d.device, d3d.context, t->GetTexture2D()), copied);
  }
  SetLogHook(nullptr);
}

}  // namespace
