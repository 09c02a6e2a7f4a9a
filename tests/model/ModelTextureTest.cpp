// Model textures: the built-in TGA images decoded by a decoder written here, the names tried for a
// colour image and for its default alpha image (seen through a file reader that records them), sizes
// brought to powers of two, colour and alpha brought to one size, height maps turned into normal maps
// against the formula worked here, the placeholder, names-only loads and semi-transparency.

#include <windows.h>

#include <array>
#include <map>

#include "ModelTestSupport.h"

namespace {

// Decodes a run-length true-colour TGA (type 10) into rows of RGBA, top row first.
std::vector<std::array<uint8_t, 4>> DecodeRleTga(const uint8_t *data, int size, int *width, int *height) {
  // Non-fatal, like the footer check below: a wrong type byte is reported and decoding goes on, so
  // the caller's ASSERTs on size and pixel count are what stop a bad image.
  EXPECT_EQ(10, data[2]);
  *width = data[12] | (data[13] << 8);
  *height = data[14] | (data[15] << 8);
  const int bytes = data[16] / 8;
  std::vector<std::array<uint8_t, 4>> pixels;
  // Pixel data starts after the fixed 18-byte header and the image ID, whose length is byte 0.
  int at = 18 + data[0];
  while (int(pixels.size()) < *width * *height && at < size) {
    const uint8_t packet = data[at++];
    // The low seven bits hold the count minus one and the top bit marks a run: 0x87 is a run of 8
    // pixels, 0x07 is 8 pixels stored one by one.
    const int count = (packet & 0x7F) + 1;
    for (int i = 0; i < count; ++i) {
      // A run reads its single stored pixel again for each repeat, while a raw packet steps on by
      // one pixel each time.
      const int from = (packet & 0x80) ? at : at + i * bytes;
      // Pixels are stored blue, green, red and then alpha if there is one, so the order is turned
      // round here; 24-bit images count as opaque.
      pixels.push_back({data[from + 2], data[from + 1], data[from], bytes == 4 ? data[from + 3] : uint8_t(255)});
    }
    at += (packet & 0x80) ? bytes : count * bytes;
  }
  // The footer text has 17 characters, and its closing zero makes the 18 bytes compared.
  EXPECT_EQ(0, std::memcmp(data + size - 18, "TRUEVISION-XFILE.", 18));
  // Bit 0x20 of the descriptor means the top row comes first. Without it the rows are swapped in
  // pairs from the outside in, so that index y * width + x counts from the top either way.
  if ((data[17] & 0x20) == 0) {  // stored bottom row first
    for (int y = 0; y < *height / 2; ++y)
      for (int x = 0; x < *width; ++x) std::swap(pixels[size_t(y * *width + x)], pixels[size_t((*height - 1 - y) * *width + x)]);
  }
  return pixels;
}

class ModelTextureTest : public ModelTest {};

TEST_F(ModelTextureTest, BuiltInImagesHoldWhatTheyShould) {
  struct Case {
    int which, size, width, height;
    // Takes only x because all rows of a built-in image are expected to be the same.
    std::array<uint8_t, 4> (*expected)(int x);
  } cases[] = {{0, 84, 8, 8, [](int) { return std::array<uint8_t, 4>{255, 255, 255, 255}; }},
               {1, 76, 8, 8, [](int) { return std::array<uint8_t, 4>{0, 0, 0, 255}; }},
               {2, 172, 256, 8, [](int x) {
                  // Four grey steps of 64 pixels each: x = 63 is still 0, x = 64 is 0x55 and x =
                  // 192 is the first at 0xFF.
                  const uint8_t g = x < 64 ? 0 : x < 128 ? 0x55 : x < 192 ? 0xAA : 0xFF;
                  return std::array<uint8_t, 4>{g, g, g, 255};
                }}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.which);
    int size = 0, width = 0, height = 0;
    const uint8_t *data = MV1_BuiltinTga(c.which, &size);
    ASSERT_EQ(c.size, size);
    const auto pixels = DecodeRleTga(data, size, &width, &height);
    ASSERT_EQ(c.width, width);
    ASSERT_EQ(c.height, height);
    // Fatal on purpose: the loops below index width * height pixels, and a stream that ends early
    // would give fewer.
    ASSERT_EQ(size_t(width * height), pixels.size());
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) ASSERT_EQ(c.expected(x), pixels[size_t(y * width + x)]) << x << "," << y;
    // And the library's own loader takes them.
    BASEIMAGE image = {};
    ASSERT_EQ(0, CreateBaseImageFromFileOrMemory(nullptr, data, size, 1, &image, 0));
    EXPECT_EQ(c.width, image.width);
    FreeBaseImage(&image);
  }
  // -1 and -2 ask for the two built-in ramps. The first handle is kept in g_MV1Module, so a second
  // call must return the same Graph; 0 names no ramp and gives -1.
  const int ramp = MV1GetBuiltinGradTexture(-1);
  ASSERT_GT(ramp, 0);
  EXPECT_EQ(ramp, MV1GetBuiltinGradTexture(-1)) << "made once";
  const int linear = MV1GetBuiltinGradTexture(-2);
  ASSERT_GT(linear, 0);
  int w = 0, h = 0;
  GetGraphDimensions(linear, &w, &h);
  EXPECT_EQ(256, w);
  EXPECT_EQ(8, h);
  EXPECT_EQ(-1, MV1GetBuiltinGradTexture(0));
  DeleteAnyHandle(ramp);
  EXPECT_EQ(-1, g_MV1Module.ToonRampTextureHandle) << "the handle goes back to -1 with its Graph";
  MV1CreatePlaceholderTextures();
  EXPECT_GT(g_MV1Module.WhiteTextureHandle, 0);
  EXPECT_GT(g_MV1Module.BlackTextureHandle, 0);
}

// A file reader that serves files from a table and records every name it is asked for.
struct RecordingReader {
  // Owns the bytes that Read hands out by pointer, so an entry must stay unchanged while a load is
  // using it. Keys match exactly, case and slashes included.
  std::map<std::string, Bytes> files;
  std::vector<std::string> asked;
  static int Read(const char *path, void **data, int *size, void *user) {
    RecordingReader *self = static_cast<RecordingReader *>(user);
    // Recorded before the lookup, so names that are not found show up too, in the order they were
    // tried.
    self->asked.push_back(path);
    auto found = self->files.find(path);
    if (found == self->files.end()) return -1;
    *data = found->second.data();
    *size = int(found->second.size());
    return 0;
  }
  // Frees nothing, as the bytes belong to the table; it only counts the calls.
  static void Release(void *, void *user) { static_cast<RecordingReader *>(user)->released += 1; }
  int released = 0;
};

// Receives everything MV1LoadTexture puts out. The flags and the Graph start at -1, so an output
// that was never written cannot pass for a 0 or a 1.
struct TextureResult {
  void *color = nullptr, *alpha = nullptr;
  int32_t colorSize = 0, alphaSize = 0, graph = -1, semi = -1, isDefault = -1;
  // Must be called by hand once per load, since there is no destructor and the members are not
  // reset. The Graph is deleted only above 0, because a names-only load leaves it at 0.
  void Free() {
    Memory_Free(color);
    Memory_Free(alpha);
    if (graph > 0) DeleteAnyHandle(graph);
  }
};

// Loads with the arguments these tests don't vary held fixed. A null alpha makes the loader try
// the default alpha name, and a null reader makes it read from disk.
int LoadWith(TextureResult *t, const wchar_t *color, const wchar_t *alpha, const MV1_FILE_READER *reader, int namesOnly = 0,
             int bump = 0) {
  return MV1LoadTexture(&t->color, &t->colorSize, &t->alpha, &t->alphaSize, &t->graph, &t->semi, &t->isDefault, nullptr,
                        nullptr, nullptr, nullptr, color, alpha, L"", bump, 1.0f, 0, 0, reader, 0, 1, namesOnly, 0);
}

TEST_F(ModelTextureTest, DefaultAlphaNamesAndTheBinFallback) {
  RecordingReader files;
  MV1_FILE_READER reader = {RecordingReader::Read, RecordingReader::Release, &files};
  // The only name the reader serves. The other cases miss their colour image, yet the load still
  // returns 0 with the placeholder and goes on to ask for the alpha name. For face.BMP that name
  // is built from the original extension, not from the .bin that was tried in between.
  files.files["c:\\tex\\face.png"] = FlatTga(4, 4, 1, 2, 3);
  struct Case {
    const wchar_t *color;
    std::vector<std::string> asked;
  } cases[] = {{L"c:\\tex\\face.png", {"c:\\tex\\face.png", "c:\\tex\\face_a.png"}},
               {L"dir.x\\face", {"dir.x\\face", "dir.x\\face_a"}},
               {L"a/b.c/face", {"a/b.c/face", "a/b_a.c/face"}},  // '/' does not end the scan for the dot
               {L"tex.png", {"tex.png", "tex_a.png"}},
               {L"face.BMP", {"face.BMP", "face.bin", "face_a.BMP"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.color);
    files.asked.clear();
    TextureResult t;
    ASSERT_EQ(0, LoadWith(&t, c.color, nullptr, &reader));
    EXPECT_EQ(c.asked, files.asked);
    t.Free();
  }
  EXPECT_GT(files.released, 0) << "the reader's data is released once copied";
  // The .bin fallback on disk: face.BMP is missing, face.bin holds the image.
  WriteBytes("face.bin", FlatTga(4, 4, 9, 9, 9));
  TextureResult t;
  ASSERT_EQ(0, LoadWith(&t, L"face.BMP", nullptr, nullptr));
  EXPECT_EQ(0, t.isDefault);
  int w = 0, h = 0;
  GetGraphDimensions(t.graph, &w, &h);
  // The placeholder is 8 pixels wide, so a width of 4 shows that the image came from face.bin.
  EXPECT_EQ(4, w);
  t.Free();
}

TEST_F(ModelTextureTest, AMissingColourImageGivesThePlaceholderAndAMissingAlphaImageIsLogged) {
  TextureResult t;
  ASSERT_EQ(0, LoadWith(&t, L"nothing_here.png", nullptr, nullptr));
  EXPECT_EQ(1, t.isDefault);
  // 84 bytes is the size of built-in image 0, the white one.
  EXPECT_EQ(84, t.colorSize);
  EXPECT_EQ(0, t.semi);
  t.Free();
  WriteBytes("colour.tga", FlatTga(8, 8, 200, 0, 0));
  // Counted before the load, so that only lines this load adds are compared: one for the missing
  // alpha image and none for the colour image.
  const int lines = CountLines(ReadLog());
  TextureResult u;
  ASSERT_EQ(0, LoadWith(&u, L"colour.tga", L"no_alpha.tga", nullptr));
  EXPECT_EQ(1, CountLines(ReadLog()) - lines);
  EXPECT_NE(std::string::npos, ReadLog().find("Load Texture Error : Alpha Channel Image : Read Error : no_alpha.tga"));
  EXPECT_EQ(84, u.alphaSize) << "the placeholder stands in for the alpha image";
  EXPECT_EQ(1, u.semi) << "an alpha image makes a texture semi-transparent";
  u.Free();
  // Names only: nothing is read, the Graph is 0, the alpha path still logs.
  TextureResult v;
  ASSERT_EQ(0, LoadWith(&v, L"colour.tga", L"no_alpha.tga", nullptr, 1));
  EXPECT_EQ(0, v.graph);
  EXPECT_EQ(nullptr, v.color);
  // Unlike the load above, the alpha path alone does not make the texture semi-transparent, as no
  // image is brought in for it.
  EXPECT_EQ(0, v.semi);
  v.Free();
}

// Each side goes up to the next power of two and is then held to half of MaxTextureSize: 300 x 200
// becomes 512 x 256 under 4096, but 128 x 128 under 256. 64 x 32 already fits and keeps its size.
TEST_F(ModelTextureTest, SizesBecomePowersOfTwoUpToHalfTheLargestTexture) {
  struct Case {
    int width, height, maxTexture, expectedWidth, expectedHeight;
  } cases[] = {{300, 200, 4096, 512, 256}, {300, 200, 256, 128, 128}, {64, 32, 4096, 64, 32}, {5, 3, 4096, 8, 4}};
  // The limit is global state shared with other tests, so it is put back after the loop.
  const int saved = g_GraphicsSystem.Caps.MaxTextureSize;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " on " << c.maxTexture);
    g_GraphicsSystem.Caps.MaxTextureSize = c.maxTexture;
    const Bytes file = FlatTga(c.width, c.height, 10, 20, 30);
    BASEIMAGE color = {}, alpha = {};
    ASSERT_EQ(0, MV1CreateTextureColorBaseImage(&color, &alpha, file.data(), int(file.size()), nullptr, 0, 0, 1.0f, 0));
    EXPECT_EQ(c.expectedWidth, color.width);
    EXPECT_EQ(c.expectedHeight, color.height);
    int r = 0, g = 0, b = 0;
    ReadBaseImagePixel(&color, color.width / 2, color.height / 2, &r, &g, &b, nullptr);
    EXPECT_NEAR(10, r, 1) << "the bilinear filter may round a flat colour down";
    EXPECT_NEAR(30, b, 1);
    FreeBaseImage(&color);
    FreeBaseImage(&alpha);
  }
  g_GraphicsSystem.Caps.MaxTextureSize = saved;
}

// The larger image decides: against a 64-pixel colour image, a 128-pixel alpha image brings both
// to 128, while a 32-pixel one is itself brought up to 64.
TEST_F(ModelTextureTest, ColourAndAlphaComeToOneSize) {
  const Bytes color = FlatTga(64, 64, 10, 20, 30);
  struct Case {
    int alphaSize, expected;
  } cases[] = {{128, 128}, {32, 64}, {64, 64}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.alphaSize);
    const Bytes alphaFile = FlatTga(c.alphaSize, c.alphaSize, 128, 128, 128);
    BASEIMAGE image = {}, alpha = {};
    ASSERT_EQ(0, MV1CreateTextureColorBaseImage(&image, &alpha, color.data(), int(color.size()), alphaFile.data(),
                                                int(alphaFile.size()), 0, 1.0f, 0));
    EXPECT_EQ(c.expected, image.width);
    EXPECT_EQ(c.expected, alpha.width);
    FreeBaseImage(&image);
    FreeBaseImage(&alpha);
  }
  // Without a colour image: a white image of the alpha image's size.
  const Bytes alphaFile = FlatTga(16, 8, 50, 50, 50);
  BASEIMAGE image = {}, alpha = {};
  ASSERT_EQ(0, MV1CreateTextureColorBaseImage(&image, &alpha, nullptr, 0, alphaFile.data(), int(alphaFile.size()), 0, 1.0f, 0));
  EXPECT_EQ(16, image.width);
  int r = 0, g = 0, b = 0;
  ReadBaseImagePixel(&image, 3, 3, &r, &g, &b, nullptr);
  EXPECT_EQ(255, r);
  EXPECT_EQ(255, g);
  EXPECT_EQ(255, b);
  FreeBaseImage(&image);
  FreeBaseImage(&alpha);
}

TEST_F(ModelTextureTest, HeightMapsBecomeNormalMapsButColouredImagesStay) {
  // Heights rise by 51 to the right; the bottom row wraps to the top.
  const Bytes heights = Tga(4, 4, 24, [](int x, int y) {
    // The highest value is 51 * 3 + 10 * 3 = 183, so nothing wraps in the byte. Equal channels are
    // what mark the image as a height map.
    const uint8_t h = uint8_t(51 * x + 10 * y);
    return std::array<uint8_t, 4>{h, h, h, 255};
  });
  const float f = 2.0f;
  BASEIMAGE image = {}, alpha = {};
  ASSERT_EQ(0, MV1CreateTextureColorBaseImage(&image, &alpha, heights.data(), int(heights.size()), nullptr, 0, 1, f, 0));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Right and lower neighbours wrap at the edges: at x = 3 the right neighbour is column 0, a
      // drop of 153 instead of a rise of 51.
      const double h = 51 * x + 10 * y, hr = 51 * ((x + 1) % 4) + 10 * y, hd = 51 * x + 10 * ((y + 1) % 4);
      const double u = (hr - h) / 255.0, v = (hd - h) / 255.0;
      // The normal leans against the slope, with f scaling x and y and f * f as z. At (0, 0), u =
      // 0.2 and v = 0.039 give (-0.4, -0.078, 4), which after normalising is stored as about (115,
      // 125, 254).
      double n[3] = {-u * f, -v * f, f * f};
      const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      int rgb[3];
      ReadBaseImagePixel(&image, x, y, &rgb[0], &rgb[1], &rgb[2], nullptr);
      // Maps -1..1 to 0..255; the tolerance of 1 allows for rounding either way.
      for (int k = 0; k < 3; ++k) EXPECT_NEAR((n[k] / length + 1.0) * 127.5, rgb[k], 1.0) << x << "," << y << " channel " << k;
    }
  FreeBaseImage(&image);
  // Red differs from green and blue in every column (0, 60, 120, 180 against 5), so the image is
  // no height map and must come through unchanged even though the conversion is asked for.
  const Bytes coloured = Tga(4, 4, 24, [](int x, int) { return std::array<uint8_t, 4>{uint8_t(x * 60), 5, 5, 255}; });
  ASSERT_EQ(0, MV1CreateTextureColorBaseImage(&image, &alpha, coloured.data(), int(coloured.size()), nullptr, 0, 1, f, 0));
  int r = 0, g = 0, b = 0;
  ReadBaseImagePixel(&image, 2, 1, &r, &g, &b, nullptr);
  EXPECT_EQ(120, r);
  EXPECT_EQ(5, g);
  FreeBaseImage(&image);
}

TEST_F(ModelTextureTest, SemiTransparencyFollowsTheAlphaOfTheImage) {
  WriteBytes("opaque32.tga", Tga(4, 4, 32, [](int, int) { return std::array<uint8_t, 4>{1, 2, 3, 255}; }));
  // The left half is fully clear and the right half fully opaque: alpha of only 0 and 255 already
  // counts as semi-transparent, not just values in between.
  WriteBytes("cutout32.tga", Tga(4, 4, 32, [](int x, int) { return std::array<uint8_t, 4>{1, 2, 3, uint8_t(x < 2 ? 0 : 255)}; }));
  WriteBytes("partial32.tga", Tga(4, 4, 32, [](int, int) { return std::array<uint8_t, 4>{1, 2, 3, 100}; }));
  struct Case {
    const wchar_t *name;
    int semi;
  } cases[] = {{L"opaque32.tga", 0}, {L"cutout32.tga", 1}, {L"partial32.tga", 1}};
  // No alpha image exists beside these files, so the flag can come only from the colour image's
  // own alpha channel.
  for (const Case &c : cases) {
    TextureResult t;
    ASSERT_EQ(0, LoadWith(&t, c.name, nullptr, nullptr));
    EXPECT_EQ(c.semi, t.semi) << c.name;
    t.Free();
  }
}

}  // namespace
