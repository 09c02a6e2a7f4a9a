// Model textures: a colour image file and an optional alpha image file named by a model become one
// Graph (the file images are kept in the texture record so the Graph can be rebuilt); a missing colour
// image is replaced by a built-in white placeholder; a height map can become a normal map; sizes are
// brought to powers of two. Also the module's built-in textures (placeholders, gradation ramps) and
// the rule by which texture paths read from model files are resolved.
// Calls: QnModelRead (file images), QnBaseImage (decoding, scaling, pixels), QnGraphicsLoad and
// QnGraphicsCreate (Graphs), QnFile (paths), QnMemory, QnLog.
// State: the built-in texture handles in g_MV1Module.

#include "QnModel.h"

#include "QnBase.h"
#include "QnBaseImageLoad.h"
#include "QnChar.h"
#include "QnFile.h"
#include "QnGraphics.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int MV1TEX_PATH_CHARS = 1024;
// The highest dot position, plus one, at which "_a" may be slipped in before the extension: the
// buffer has 1024 characters, and the dot moves up by two with a terminator after it.
static constexpr int MV1TEX_ALPHA_DOT_LIMIT = 1021;
// Keeps the scale in MV1Tex_BumpToNormalMap above zero. With a scale of 0 the whole normal would
// be 0 and its normalisation would divide 0 by 0.
static constexpr float MV1TEX_MIN_BUMP_SCALE = 1e-6f;

// The built-in images: run-length true-colour TGA files (type 10), one packet per row or band, with the
// standard footer.
template <size_t N> struct MV1_TGA_IMAGE {
  std::array<uint8_t, N> Bytes{};
};

// Writes the header, then for each row one run-length packet per band, then the footer. N must be
// the exact file size: 18 header bytes, height * bands * (1 + bits / 8) packet bytes, 8 offset
// bytes and 18 footer bytes. A smaller N fails to compile in a constexpr constant, and a larger
// one leaves zeros after the footer, which has to end the file. The width must divide evenly by
// bands.
template <size_t N>
static constexpr MV1_TGA_IMAGE<N> MV1_BuildTga(int width, int height, int bits, const uint8_t (*bandGrey)[4], int bands) {
  // The array starts zero-filled, so the fields skipped below by advancing p hold zeros.
  MV1_TGA_IMAGE<N> image;
  auto &b = image.Bytes;
  size_t p = 0;
  b[p++] = 0;   // no image id
  b[p++] = 0;   // no colour map
  b[p++] = 10;  // run-length true colour
  p += 5;       // colour map specification
  p += 4;       // origin
  // Sizes are stored low byte first: a width of 256 becomes 0, 1.
  b[p++] = uint8_t(width);
  b[p++] = uint8_t(width >> 8);
  b[p++] = uint8_t(height);
  b[p++] = uint8_t(height >> 8);
  b[p++] = uint8_t(bits);
  b[p++] = bits == 32 ? 8 : 0;  // alpha bits
  const int bandWidth = width / bands;
  for (int y = 0; y < height; ++y) {
    for (int band = 0; band < bands; ++band) {
      // The top bit marks a run packet and the low seven bits hold the run length minus one, so a
      // band can be at most 128 pixels wide. The ramp's bands of 256 / 4 = 64 pixels give 0xBF.
      b[p++] = uint8_t(0x80 | (bandWidth - 1));
      // The blue, green and red bytes all take the band's own entry, which makes the pixel grey; a
      // fourth byte, present only at 32 bits, takes entry 3 as alpha.
      for (int c = 0; c < bits / 8; ++c) b[p++] = (*bandGrey)[band < 4 ? (c < 3 ? band : 3) : 0];
    }
  }
  p += 8;  // extension and developer area offsets
  const char footer[] = "TRUEVISION-XFILE.";
  // sizeof counts the terminating zero, which belongs to the 18-byte TGA signature.
  for (size_t i = 0; i < sizeof(footer); ++i) b[p++] = uint8_t(footer[i]);
  return image;
}

static constexpr uint8_t MV1TEX_WHITE[4] = {255, 255, 255, 255};
static constexpr uint8_t MV1TEX_BLACK[4] = {0, 0, 0, 0};
// Bands of grey 0, 85, 170 and 255; the fourth entry is only read for the white placeholder's alpha.
static constexpr uint8_t MV1TEX_RAMP[4] = {0, 0x55, 0xAA, 0xFF};

// 18 + 8 * 1 * 5 + 8 + 18 = 84 bytes; the same sum gives 76 for the black image (8 packets of 4
// bytes) and 172 for the ramp (32 packets of 4 bytes). Changing a size, depth or band count means
// working out N again.
static constexpr auto MV1TEX_WHITE_TGA = MV1_BuildTga<84>(8, 8, 32, &MV1TEX_WHITE, 1);
static constexpr auto MV1TEX_BLACK_TGA = MV1_BuildTga<76>(8, 8, 24, &MV1TEX_BLACK, 1);
static constexpr auto MV1TEX_RAMP_TGA = MV1_BuildTga<172>(256, 8, 24, &MV1TEX_RAMP, 4);

// ---- Internal functions --------------------------------------------------------------------------


static wchar_t MV1Tex_Fold(wchar_t c) {
  // Folds ASCII letters only, so the result doesn't depend on the locale.
  if (c == L'/') return L'\\';
  return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c;
}

// Reads a file through the load's file reader (its data copied at once) or the file layer.
static int MV1Tex_ReadFile(const wchar_t *path, const MV1_FILE_READER *reader, void **data, int *size,
                           const char16_t *copyFailureFormat, const wchar_t *reportName) {
  *data = nullptr;
  *size = 0;
  // On success the caller owns *data and releases it with Memory_Free, whichever way the file was
  // read.
  if (reader == nullptr) return MV1Read_LoadFileImage(path, data, size);
  char narrow[MV1TEX_PATH_CHARS * 2];
  // The reader callback takes a narrow path, so a path that can't be converted counts as a failed
  // read.
  if (Char_ConvertString(path, -1, Char_GetWideFormat(), narrow, sizeof(narrow), Char_GetNarrowFormat()) <= 0) return -1;
  void *userData = nullptr;
  int userSize = 0;
  if (reader->Read(narrow, &userData, &userSize, reader->UserData) < 0 || userSize < 0) return -1;
  void *copy = MEMORY_ALLOC(uint64_t(userSize));
  if (copy != nullptr) std::memcpy(copy, userData, size_t(userSize));
  // The reader's buffer goes back before the copy is checked, so it is also released when the
  // allocation failed. Release is optional; Read is not.
  if (reader->Release != nullptr) reader->Release(userData, reader->UserData);
  if (copy == nullptr) {
    Log_PrintfUtf16(copyFailureFormat, reinterpret_cast<const char16_t *>(reportName));
    return -1;
  }
  *data = copy;
  *size = userSize;
  return 0;
}

// The placeholder has to be a heap copy because it takes the place of a file image in the texture
// record, and those are released with Memory_Free. Returns null when the allocation fails.
static void *MV1Tex_CopyPlaceholder(void) {
  void *copy = MEMORY_ALLOC(MV1TEX_WHITE_TGA.Bytes.size());
  if (copy != nullptr) std::memcpy(copy, MV1TEX_WHITE_TGA.Bytes.data(), MV1TEX_WHITE_TGA.Bytes.size());
  return copy;
}

// Doubles p until it reaches value: 100 gives 128, 128 stays 128, and 0 or less gives 1. The bound
// of 1 << 30 stops the shift before it overflows an int.
static int MV1Tex_NextPow2(int value) {
  int p = 1;
  while (p < value && p < (1 << 30)) p <<= 1;
  return p;
}

// A power of two has a single bit set, so clearing its lowest bit leaves 0: 64 & 63 is 0, but 96 &
// 95 is 64.
static bool MV1Tex_IsPow2(int value) { return value > 0 && (value & (value - 1)) == 0; }

// Replaces image by a bilinear copy of the given size in the same pixel format; 0 or -1.
static int MV1Tex_Rescale(BASEIMAGE *image, int width, int height) {
  // An equal size costs nothing, so callers needn't compare sizes first.
  if (image->width == width && image->height == height) return 0;
  BASEIMAGE scaled = {};
  // The copy is built aside and swapped in only once it is complete; on failure image is untouched
  // and still belongs to the caller.
  if (CreateBaseImageOfFormat(width, height, &image->format, &scaled) < 0) return -1;
  if (StretchBltBaseImage(0, 0, image->width, image->height, image, 0, 0, width, height, &scaled, 1) < 0) {
    FreeBaseImage(&scaled);
    return -1;
  }
  FreeBaseImage(image);
  *image = scaled;
  return 0;
}

// Powers of two (not above half the device's largest texture), then the turn by 180 degrees.
static int MV1Tex_Normalize(BASEIMAGE *image, int reverseFlag) {
  // Only an image with a side that isn't a power of two is resized. With a largest texture of 4096
  // the limit is 2048, so 300 x 200 becomes 512 x 256, while 3000 x 200 rounds up to 4096 x 256
  // and is cut to 2048 x 256. An image with two power-of-two sides keeps its size whatever the
  // limit.
  if (!MV1Tex_IsPow2(image->width) || !MV1Tex_IsPow2(image->height)) {
    int width = MV1Tex_NextPow2(image->width);
    int height = MV1Tex_NextPow2(image->height);
    const int limit = g_GraphicsSystem.Caps.MaxTextureSize / 2;
    // A limit of 0 means the device maximum isn't known, and the sizes are then left unclamped.
    if (limit > 0) {
      if (width > limit) width = limit;
      if (height > limit) height = limit;
    }
    if (MV1Tex_Rescale(image, width, height) < 0) return -1;
  }
  if (reverseFlag) FlipBaseImageXY(image);
  return 0;
}

static bool MV1Tex_HasColourChannels(const PIXELFORMAT &f) {
  // Tells whether comparing red, green and blue says anything about the picture. Integer formats
  // of 8 bits or fewer answer false, so they are taken as height maps without the grey check.
  return f.channelFloat ? f.channelCount > 2 : (f.bitDepth > 8 && f.greenWidth != 0 && f.blueWidth != 0);
}

// The height map in the red channel as a normal map; the image stays as it is when a pixel is not grey.
static int MV1Tex_BumpToNormalMap(BASEIMAGE *color, float bumpScale) {
  const float f = bumpScale < MV1TEX_MIN_BUMP_SCALE ? MV1TEX_MIN_BUMP_SCALE : bumpScale;
  BASEIMAGE normal = {};
  // The normals go to a separate image because each pixel also needs the unchanged heights of its
  // right and lower neighbours.
  if (CreateXRGB8BaseImage(color->width, color->height, &normal) < 0) return -1;
  const bool checkGrey = MV1Tex_HasColourChannels(color->format);
  for (int y = 0; y < color->height; ++y) {
    for (int x = 0; x < color->width; ++x) {
      int h = 0, g = 0, b = 0, hr = 0, hd = 0;
      ReadBaseImagePixel(color, x, y, &h, &g, &b, nullptr);
      // One coloured pixel shows that the image isn't a height map. The half-built result is
      // dropped and 0 returned, so the caller carries on with the original colours.
      if (checkGrey && (h != g || g != b)) {
        FreeBaseImage(&normal);
        return 0;
      }
      // At the right and bottom edges the neighbour wraps to column or row 0, so the normals stay
      // continuous when the texture is tiled.
      ReadBaseImagePixel(color, x + 1 < color->width ? x + 1 : 0, y, &hr, nullptr, nullptr, nullptr);
      ReadBaseImagePixel(color, x, y + 1 < color->height ? y + 1 : 0, &hd, nullptr, nullptr, nullptr);
      const float u = float(hr - h) / 255.0f, v = float(hd - h) / 255.0f;
      // The direction is (-u, -v, f) multiplied by f, so a smaller scale gives steeper normals.
      // With h = 100, hr = 151, hd = 100 and f = 0.2, u is 0.2 and the unit normal is about
      // (-0.707, 0, 0.707).
      float nx = -u * f, ny = -v * f, nz = f * f;
      const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
      nx /= length;
      ny /= length;
      nz /= length;
      // Maps -1..1 to 0..255, cutting off the fraction: the normal (-0.707, 0, 0.707) is stored as
      // 37, 127, 217, and a flat area as 127, 127, 255.
      WriteBaseImagePixel(&normal, x, y, int((nx + 1.0f) * 127.5f), int((ny + 1.0f) * 127.5f), int((nz + 1.0f) * 127.5f),
                          255);
    }
  }
  FreeBaseImage(color);
  *color = normal;
  return 0;
}

// Makes a Graph from one of the built-in images and stores its handle in *global. On failure
// *global is left as it was, so a caller that tests it for a negative value tries again next time.
static int MV1Tex_CreateFromTga(const uint8_t *tga, int size, int32_t *global) {
  GRAPH_LOAD_PARAM param;
  InitGraphLoadParam(&param);
  param.NotUseTransColor = 1;
  InitGraphCreateParamFormat(&param.Create, 32, 1, 0);
  const int graph = Graphics_Graph_CreateFromMemoryImageParam(&param, 0, -1, tga, size, nullptr, 0, 1, 0, 0);
  if (graph < 0) return -1;
  *global = graph;
  // The address registered here must outlive the Graph, so global has to point to module state and
  // not to a local variable.
  Handle_SetDeleteFlagAddress(graph, global);
  SetGraphDeleteOnDeviceLost(graph, 1);
  return graph;
}

// ---- Public functions ----------------------------------------------------------------------------

const uint8_t *MV1_BuiltinTga(int which, int *size) {
  // 0 selects the white image, 1 the black one and any other value the ramp. The bytes are static,
  // so the caller must not free them.
  const uint8_t *data = which == 0 ? MV1TEX_WHITE_TGA.Bytes.data() : which == 1 ? MV1TEX_BLACK_TGA.Bytes.data() : MV1TEX_RAMP_TGA.Bytes.data();
  *size = which == 0 ? int(MV1TEX_WHITE_TGA.Bytes.size()) : which == 1 ? int(MV1TEX_BLACK_TGA.Bytes.size()) : int(MV1TEX_RAMP_TGA.Bytes.size());
  return data;
}

// The result is one of three pointers: null for a missing or empty name, stored itself when there
// is no folder or the full path can't be built, otherwise out. Callers must use the returned
// pointer rather than out, and keep both buffers alive meanwhile. outBytes counts bytes, not
// characters.
const wchar_t *MV1ResolveTexturePath(const wchar_t *stored, const wchar_t *folder, wchar_t *out, int outBytes) {
  if (stored == nullptr || stored[0] == 0) return nullptr;
  if (folder == nullptr || BuildFullPath(stored, out, size_t(outBytes), folder) < 0) return stored;
  return out;
}

// Decodes both file images, turns a height map into normals, brings sizes to powers of two and
// then matches colour and alpha in size. Either file may be null but not both. On success the
// caller frees both images; alphaOut has no pixels when there was no alpha file.
int MV1CreateTextureColorBaseImage(BASEIMAGE *colorOut, BASEIMAGE *alphaOut, const void *colorFile,
                                   int colorFileSize, const void *alphaFile, int alphaFileSize, int bumpFlag,
                                   float bumpScale, int reverseFlag) {
  *colorOut = BASEIMAGE{};
  *alphaOut = BASEIMAGE{};
  // Each failure ends here, whichever images exist by then. Resetting the outputs after freeing
  // matters because MV1LoadTexture frees the same two images again on its own error path.
  auto fail = [&](const char16_t *text) {
    Log_AddUtf16(text);
    FreeBaseImage(colorOut);
    FreeBaseImage(alphaOut);
    *colorOut = BASEIMAGE{};
    *alphaOut = BASEIMAGE{};
    return -1;
  };
  if (colorFile != nullptr && CreateBaseImageFromFileOrMemory(nullptr, colorFile, colorFileSize, 1, colorOut, 0) < 0) {
    return fail(u"MV1CreateTextureColorBaseImage : Error 1\n");
  }
  if (alphaFile != nullptr && CreateBaseImageFromFileOrMemory(nullptr, alphaFile, alphaFileSize, 1, alphaOut, 0) < 0) {
    return fail(u"MV1CreateTextureColorBaseImage : Error 2\n");
  }
  // With an alpha file alone the colour is plain white at the alpha image's decoded size; as a
  // height map this gives flat normals.
  if (colorFile == nullptr) {
    if (alphaOut->pixels == nullptr || CreateXRGB8BaseImage(alphaOut->width, alphaOut->height, colorOut) < 0) {
      return fail(u"MV1CreateTextureColorBaseImage : Error 3\n");
    }
    std::memset(colorOut->pixels, 255, size_t(colorOut->pitch) * size_t(colorOut->height));
  }
  // The conversion comes before the resize, so the slopes are measured between the file's own
  // pixels and not between interpolated ones.
  if (bumpFlag && MV1Tex_BumpToNormalMap(colorOut, bumpScale) < 0) {
    return fail(u"MV1CreateTextureColorBaseImage : Error 4\n");
  }
  if (colorFile != nullptr && MV1Tex_Normalize(colorOut, reverseFlag) < 0) {
    return fail(u"MV1CreateTextureColorBaseImage : Error 5\n");
  }
  if (alphaOut->pixels == nullptr) return 0;
  if (MV1Tex_Normalize(alphaOut, reverseFlag) < 0) return fail(u"MV1CreateTextureColorBaseImage : Error 6\n");
  if (colorFile == nullptr) return 0;
  // An alpha image smaller in either direction is brought to the colour size; otherwise the colour
  // image is brought to the alpha size. Colour 256 x 256 with alpha 128 x 512 makes both 256 x
  // 256, and colour 128 x 128 with alpha 256 x 128 makes both 256 x 128.
  if (alphaOut->width < colorOut->width || alphaOut->height < colorOut->height) {
    if (MV1Tex_Rescale(alphaOut, colorOut->width, colorOut->height) < 0) {
      return fail(u"MV1CreateTextureColorBaseImage : Error 7\n");
    }
  } else if (MV1Tex_Rescale(colorOut, alphaOut->width, alphaOut->height) < 0) {
    return fail(u"MV1CreateTextureColorBaseImage : Error 8\n");
  }
  return 0;
}

// Works in three modes. Normally it stores the relative paths, reads the files and builds the
// Graph. With imagesInMemory the file images passed in are used again, and neither they nor the
// path outputs are changed. With namesOnly it returns before any Graph is made. On success the
// file images and path strings belong to the caller.
int MV1LoadTexture(void **colorImage, int32_t *colorImageSize, void **alphaImage, int32_t *alphaImageSize,
                   int32_t *graphHandle, int32_t *semiTransparent, int32_t *isDefault, char **colorPathOut,
                   char **alphaPathOut, wchar_t **colorPathOutW, wchar_t **alphaPathOutW, const wchar_t *colorPath,
                   const wchar_t *alphaPath, const wchar_t *folder, int bumpFlag, float bumpScale, int reverseFlag,
                   int zeroAlphaAsOpaque, const MV1_FILE_READER *fileReader, int imagesInMemory, int createSwitch,
                   int namesOnly, int asyncFlag) {
  // The outputs are cleared before anything can fail, because fail() frees whatever they point to.
  if (!imagesInMemory) {
    if (colorPathOut != nullptr) *colorPathOut = nullptr;
    if (alphaPathOut != nullptr) *alphaPathOut = nullptr;
    if (colorPathOutW != nullptr) *colorPathOutW = nullptr;
    if (alphaPathOutW != nullptr) *alphaPathOutW = nullptr;
    *colorImage = nullptr;
    *alphaImage = nullptr;
  }
  *graphHandle = -1;
  *isDefault = 0;
  BASEIMAGE color = {}, alpha = {};
  auto fail = [&]() {
    // Images passed in with imagesInMemory belong to the caller and must survive a failed rebuild,
    // so only what this call allocated is released.
    if (!imagesInMemory) {
      for (char **p : {colorPathOut, alphaPathOut}) {
        if (p != nullptr) {
          Memory_Free(*p);
          *p = nullptr;
        }
      }
      for (wchar_t **p : {colorPathOutW, alphaPathOutW}) {
        if (p != nullptr) {
          Memory_Free(*p);
          *p = nullptr;
        }
      }
      Memory_Free(*colorImage);
      Memory_Free(*alphaImage);
      *colorImage = nullptr;
      *alphaImage = nullptr;
    }
    if (*graphHandle > 0) DeleteAnyHandle(*graphHandle);
    *graphHandle = -1;
    FreeBaseImage(&color);
    FreeBaseImage(&alpha);
    return -1;
  };
  if (!imagesInMemory) {
    // The optional relative path outputs, narrow and wide.
    auto storeRelative = [&](const wchar_t *path, char **narrowOut, wchar_t **wideOut) -> int {
      // Without a path, a folder or a wide output there is nothing to store, and that counts as
      // success; the outputs stay null.
      if (path == nullptr || wideOut == nullptr || folder == nullptr) return 0;
      wchar_t relative[MV1TEX_PATH_CHARS];
      // When no relative path can be formed, the path is stored as given.
      if (BuildRelativePath(path, folder, relative, sizeof(relative)) < 0) Base_WStrCopyBuf(relative, sizeof(relative), path);
      int64_t chars = 0;
      while (relative[chars] != 0) ++chars;
      *wideOut = static_cast<wchar_t *>(MEMORY_ALLOC(uint64_t(chars + 1) * sizeof(wchar_t)));
      // The first conversion has no buffer and only yields the byte count; the second one below
      // fills the buffer.
      const int narrowBytes = Char_ConvertString(relative, -1, Char_GetWideFormat(), nullptr, 0, Char_GetNarrowFormat());
      char *narrow = narrowBytes > 0 ? static_cast<char *>(MEMORY_ALLOC(uint64_t(narrowBytes))) : nullptr;
      // Only narrow is freed here. *wideOut is already in the caller's output, where fail()
      // releases it.
      if (*wideOut == nullptr || narrow == nullptr) {
        Memory_Free(narrow);
        return -1;
      }
      std::memcpy(*wideOut, relative, size_t(chars + 1) * sizeof(wchar_t));
      Char_ConvertString(relative, -1, Char_GetWideFormat(), narrow, narrowBytes, Char_GetNarrowFormat());
      if (narrowOut != nullptr) *narrowOut = narrow;
      else Memory_Free(narrow);
      return 0;
    };
    if (storeRelative(colorPath, colorPathOut, colorPathOutW) < 0) {
      Log_AddUtf16(u"Load Texture Error : テクスチャ用のカラー画像ファイルパスを保存するメモリ領域の確保に失敗しました\n");
      return fail();
    }
    if (storeRelative(alphaPath, alphaPathOut, alphaPathOutW) < 0) return fail();

    if (colorPath != nullptr) {
      *colorImageSize = 0;
      void *data = nullptr;
      int size = 0;
      int read = -1;
      if (!namesOnly) {
        read = MV1Tex_ReadFile(colorPath, fileReader, &data, &size,
                               u"Load Texture Error : Color Channel Image File : Memory Alloc Error : %s", colorPath);
        int64_t length = 0;
        while (colorPath[length] != 0) ++length;
        // A .bmp that can't be read, in upper or lower case, is tried again as .bin: "skin.bmp"
        // becomes "skin.bin". The stored path outputs keep the original name.
        if (read < 0 && length >= 4 && colorPath[length - 4] == L'.' && MV1Tex_Fold(colorPath[length - 3]) == L'B' &&
            MV1Tex_Fold(colorPath[length - 2]) == L'M' && MV1Tex_Fold(colorPath[length - 1]) == L'P') {
          wchar_t binPath[MV1TEX_PATH_CHARS];
          Base_WStrCopyBuf(binPath, sizeof(binPath), colorPath);
          // A longer path wouldn't fit in binPath, and the three writes below would miss the
          // extension or fall outside the buffer.
          if (length + 1 <= MV1TEX_PATH_CHARS) {
            binPath[length - 3] = L'b';
            binPath[length - 2] = L'i';
            binPath[length - 1] = L'n';
            read = MV1Tex_ReadFile(binPath, fileReader, &data, &size,
                                   u"Load Texture Error : Color Channel Image File : Memory Alloc Error : %s", binPath);
          }
        }
      }
      if (read == 0) {
        *colorImage = data;
        *colorImageSize = size;
      }
    }
    // A missing or unreadable colour file doesn't fail the load. The white image stands in and
    // *isDefault tells the caller so; only a failed allocation is an error.
    if (*colorImage == nullptr && !namesOnly) {
      *colorImage = MV1Tex_CopyPlaceholder();
      if (*colorImage == nullptr) {
        Log_PrintfUtf16(u"Load Texture Error : エラー回避用テクスチャを格納する領域の確保に失敗しました");
        return fail();
      }
      *colorImageSize = int32_t(MV1TEX_WHITE_TGA.Bytes.size());
      *isDefault = 1;
    }

    *alphaImageSize = 0;
    if (alphaPath == nullptr) {
      if (namesOnly) {
        *graphHandle = 0;
        *semiTransparent = 0;
        return 0;
      }
      if (colorPath != nullptr) {
        // The default alpha name: "_a" before the extension, or appended without one.
        wchar_t defaultAlpha[MV1TEX_PATH_CHARS];
        // The size passed is two characters short of the buffer, which leaves room for "_a".
        Base_WStrCopyBuf(defaultAlpha, sizeof(defaultAlpha) - 2 * sizeof(wchar_t), colorPath);
        int64_t length = 0;
        while (defaultAlpha[length] != 0) ++length;
        int64_t found = length - 1;
        // Looks backwards for the extension's dot and stops at a backslash or colon, so the dot in
        // "C:\v1.2\skin" isn't taken for one and the name becomes "C:\v1.2\skin_a".
        while (found >= 0 && defaultAlpha[found] != L'.' && defaultAlpha[found] != L':' && defaultAlpha[found] != L'\\') {
          --found;
        }
        if (found >= 0 && defaultAlpha[found] == L'.') {
          if (found < MV1TEX_ALPHA_DOT_LIMIT) {
            // Moves the extension and its terminator up by two. For "skin.bmp", found is 4 and
            // length 8, so five characters move from 4 to 6 and the result is "skin_a.bmp". The
            // ranges overlap, hence memmove.
            std::memmove(&defaultAlpha[found + 2], &defaultAlpha[found], size_t(length - found + 1) * sizeof(wchar_t));
            defaultAlpha[found] = L'_';
            defaultAlpha[found + 1] = L'a';
          }
        } else {
          defaultAlpha[length] = L'_';
          defaultAlpha[length + 1] = L'a';
          defaultAlpha[length + 2] = 0;
        }
        void *data = nullptr;
        int size = 0;
        // This name is only a guess, so a failed read simply leaves the texture without an alpha
        // image.
        if (MV1Tex_ReadFile(defaultAlpha, fileReader, &data, &size,
                            u"Load Texture Error : Alpha Channel Image File : Memory Alloc Error : %s",
                            defaultAlpha) == 0) {
          *alphaImage = data;
          *alphaImageSize = size;
        }
      }
    } else {
      void *data = nullptr;
      int size = 0;
      if (!namesOnly && MV1Tex_ReadFile(alphaPath, fileReader, &data, &size,
                                        u"Load Texture Error : Alpha Channel Image : Memory Alloc Error : %s",
                                        alphaPath) == 0) {
        *alphaImage = data;
        *alphaImageSize = size;
      } else {
        Log_PrintfUtf16(u"Load Texture Error : Alpha Channel Image : Read Error : %s",
                        reinterpret_cast<const char16_t *>(alphaPath));
        *alphaImage = MV1Tex_CopyPlaceholder();
        if (*alphaImage == nullptr) {
          Log_PrintfUtf16(u"Load Texture Error : エラー回避用テクスチャを格納する領域の確保に失敗しました");
          return fail();
        }
        *alphaImageSize = int32_t(MV1TEX_WHITE_TGA.Bytes.size());
      }
    }
  }
  if (namesOnly) {
    *graphHandle = 0;
    *semiTransparent = 0;
    return 0;
  }
  // The setting lies outside this call's arguments and affects decoding, so it is put back to 0
  // right after the images are built, before the result is tested; otherwise a failed load would
  // leave it on for later ones.
  TreatZeroAlphaBmpAsOpaque(zeroAlphaAsOpaque);
  const int built = MV1CreateTextureColorBaseImage(&color, &alpha, *colorImage, *colorImageSize, *alphaImage,
                                                   *alphaImageSize, bumpFlag, bumpScale, reverseFlag);
  TreatZeroAlphaBmpAsOpaque(0);
  if (built < 0) {
    Log_AddUtf16(u"Load Texture Error : テクスチャ用の BASEIMAGE の作成に失敗しました\n");
    return fail();
  }
  GRAPH_LOAD_PARAM param;
  InitGraphLoadParam(&param);
  param.Image.premultiplyAlpha = 0;
  // A block-compressed image brings its own mip count; other formats pass -1.
  param.Create.MipLevels = color.format.blockFormat != PIXELFORMAT_BLOCK_NONE ? color.mipCount : -1;
  param.NotUseTransColor = 1;
  *graphHandle = Graphics_Graph_CreateFromBaseImageParam(&param, 0, -1, &color, alpha.pixels != nullptr ? &alpha : nullptr,
                                                         createSwitch, 0, 0, asyncFlag);
  if (*graphHandle < 0) return fail();
  // Any separate alpha image makes the texture semi-transparent, even a plain white one. Without
  // it, DXT1 counts as opaque and other block formats as semi-transparent by format alone; the
  // remaining formats are judged by their pixels. This has to run before the images are freed.
  if (alpha.pixels != nullptr) {
    *semiTransparent = 1;
  } else if (color.format.blockFormat != PIXELFORMAT_BLOCK_NONE) {
    *semiTransparent = color.format.blockFormat == PIXELFORMAT_BLOCK_DXT1 ? 0 : 1;
  } else {
    *semiTransparent = ClassifyBaseImageAlpha(&color) >= 2 ? 1 : 0;
  }
  FreeBaseImage(&color);
  FreeBaseImage(&alpha);
  return 0;
}

// Builds a 256 x 8 grey ramp in which column x has the value x, in contrast to the four flat bands
// of the built-in ramp image. The returned Graph belongs to the caller; MV1GetBuiltinGradTexture
// registers the one it keeps.
int MV1CreateLinearGradTexture(void) {
  BASEIMAGE image = {};
  if (CreateXRGB8BaseImage(256, 8, &image) < 0) return -1;
  for (int y = 0; y < 8; ++y) {
    uint8_t *row = static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch;
    // Sets all four bytes of the pixel at once, so column 200 holds 200 in each. Rows are found
    // through pitch, since they may be longer than 256 * 4 bytes.
    for (int x = 0; x < 256; ++x) std::memset(row + x * 4, x, 4);
  }
  GRAPH_LOAD_PARAM param;
  InitGraphLoadParam(&param);
  param.NotUseTransColor = 1;
  InitGraphCreateParamFormat(&param.Create, 32, 1, 0);
  const int graph = Graphics_Graph_CreateFromBaseImageParam(&param, 0, -1, &image, nullptr, 1, 0, 0, 0);
  FreeBaseImage(&image);
  return graph < 0 ? -1 : graph;
}

// Code -1 gives the banded ramp and -2 the smooth one; any other code returns -1. Each Graph is
// created on first use and shared afterwards, so callers must not delete it. If creation fails the
// stored handle stays negative and the next call tries again.
int MV1GetBuiltinGradTexture(int code) {
  if (code == -1) {
    if (g_MV1Module.ToonRampTextureHandle < 0) {
      MV1Tex_CreateFromTga(MV1TEX_RAMP_TGA.Bytes.data(), int(MV1TEX_RAMP_TGA.Bytes.size()), &g_MV1Module.ToonRampTextureHandle);
    }
    return g_MV1Module.ToonRampTextureHandle;
  }
  if (code == -2) {
    if (g_MV1Module.LinearRampTextureHandle < 0) {
      const int graph = MV1CreateLinearGradTexture();
      if (graph < 0) return -1;
      g_MV1Module.LinearRampTextureHandle = graph;
      Handle_SetDeleteFlagAddress(graph, &g_MV1Module.LinearRampTextureHandle);
      SetGraphDeleteOnDeviceLost(graph, 1);
    }
    return g_MV1Module.LinearRampTextureHandle;
  }
  return -1;
}

// Stores both handles without looking at or deleting earlier ones, so call it only while neither
// holds a live Graph.
void MV1CreatePlaceholderTextures(void) {
  const struct {
    const uint8_t *Data;
    int Size;
    int32_t *Global;
  } placeholders[2] = {{MV1TEX_WHITE_TGA.Bytes.data(), int(MV1TEX_WHITE_TGA.Bytes.size()), &g_MV1Module.WhiteTextureHandle},
                       {MV1TEX_BLACK_TGA.Bytes.data(), int(MV1TEX_BLACK_TGA.Bytes.size()), &g_MV1Module.BlackTextureHandle}};
  for (const auto &p : placeholders) {
    GRAPH_LOAD_PARAM param;
    InitGraphLoadParam(&param);
    InitGraphCreateParamFormat(&param.Create, 32, 1, 0);
    // Here the transparent-colour handling stays on, whereas MV1Tex_CreateFromTga turns it off, so
    // that helper can't replace this loop without changing the settings.
    param.NotUseTransColor = 0;
    param.TransColorFromTopLeft = 0;
    const int graph = Graphics_Graph_CreateFromMemoryImageParam(&param, 0, -1, p.Data, p.Size, nullptr, 0, 1, 0, 0);
    // A failure skips only this placeholder and isn't reported; its handle keeps its former value.
    if (graph < 0) continue;
    *p.Global = graph;
    Handle_SetDeleteFlagAddress(graph, p.Global);
    SetGraphDeleteOnDeviceLost(graph, 1);
  }
}
