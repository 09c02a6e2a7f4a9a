// BMP loader: palette images of 1, 4 and 8 bits (plain or run-length encoded) and 16-, 24- and 32-bit
// images (plain or with the usual bit-field masks) straight into a base image, bottom-up files turned
// top-down; every other bitmap is drawn by GDI into a 24-bit section (QnBaseImageWin).
// Calls: QnBaseImageLoad (bounded reader), QnBaseImage, QnMemory. State: reads the zero-alpha setting.

#include <cstring>

#include "QnBaseImageLoad.h"
#include "QnMemory.h"

// ---- Constants ------------------------------------------------------------------------------------

static constexpr int BMP_FILE_HEADER_BYTES = 14;
static constexpr int BMP_INFO_HEADER_BYTES = 40;
static constexpr int BMP_INFO_HEADER_MAX_BYTES = 124;
static constexpr uint32_t BMP_RGB = 0, BMP_RLE8 = 1, BMP_RLE4 = 2, BMP_BITFIELDS = 3, BMP_JPEG = 4, BMP_PNG = 5;

// ---- Records --------------------------------------------------------------------------------------

// A 40-byte BITMAPINFOHEADER followed by up to 256 palette entries (or three masks): what GDI is given.
struct BMP_INFO {
  uint8_t header[BMP_INFO_HEADER_BYTES];
  uint8_t colors[256 * 4];
};

struct BMP_FILE {
  int64_t dataOffset;
  int64_t width, height;  // height as stored: positive for bottom-up rows
  int bitCount;
  uint32_t compression;
  uint32_t sizeImage;
  uint32_t masks[3];
  int64_t rows, stride;
};

// ---- Internal functions ---------------------------------------------------------------------------

// A damaged file is refused without a log line (see QnBaseImageLoad.h); reason names the check.
static int Bmp_Refuse(const char16_t * /*reason*/, void *a = nullptr, void *b = nullptr) {
  Memory_Free(a);
  Memory_Free(b);
  return -1;
}

static void Bmp_SetMaskFormat(PIXELFORMAT *f, int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t unused) {
  SetupPixelFormat(f, depth, r, g, b, 0, 0, 0, 0);
  f->unusedMask = unused;
}

// The format of the files read directly, or false for the GDI path.
static bool Bmp_DirectFormat(const BMP_FILE &bmp, PIXELFORMAT *f) {
  const uint32_t *m = bmp.masks;
  if (bmp.compression == BMP_RGB) {
    switch (bmp.bitCount) {
      case 16: SetupPixelFormatX1R5G5B5(f); return true;
      case 24: SetupPixelFormatRGB8(f); return true;
      case 32: SetupPixelFormatARGB8(f); return true;
      default: return false;
    }
  }
  if (bmp.compression != BMP_BITFIELDS) return false;
  if (bmp.bitCount == 16 && m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F) {
    SetupPixelFormatR5G6B5(f);
    return true;
  }
  if (bmp.bitCount == 16 && m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F) {
    SetupPixelFormatX1R5G5B5(f);
    return true;
  }
  if (bmp.bitCount == 32 && m[0] == 0x00FF0000 && m[1] == 0x0000FF00 && m[2] == 0x000000FF) {
    Bmp_SetMaskFormat(f, 32, m[0], m[1], m[2], 0xFF000000u);
    return true;
  }
  if (bmp.bitCount == 32 && m[0] == 0xFF000000u && m[1] == 0x00FF0000 && m[2] == 0x0000FF00) {
    Bmp_SetMaskFormat(f, 32, m[0], m[1], m[2], 0x000000FFu);
    return true;
  }
  return false;
}

// Run-length data into a zeroed w x h image of pitch bytes per row. Writes are clipped to the image.
// False for data that ends inside a packet or before the end-of-bitmap pair while rows remain.
static bool Bmp_DecodeRle(const uint8_t *data, int64_t size, bool fourBit, bool bottomUp, int64_t w, int64_t h,
                          int64_t pitch, uint8_t *out) {
  int64_t x = 0, line = 0, p = 0;
  auto put = [&](uint8_t index) {
    if (x < w && line < h) out[(bottomUp ? h - 1 - line : line) * pitch + x] = index;
    ++x;
  };
  while (line < h) {
    if (p + 2 > size) return false;
    const uint8_t n = data[p], value = data[p + 1];
    p += 2;
    if (n > 0) {
      for (int i = 0; i < n; ++i) put(fourBit ? uint8_t((i & 1) == 0 ? value >> 4 : value & 15) : value);
      continue;
    }
    if (value == 0) {
      x = 0;
      ++line;
    } else if (value == 1) {
      return true;
    } else if (value == 2) {
      if (p + 2 > size) return false;
      x += data[p];
      line += data[p + 1];
      p += 2;
    } else {
      const int64_t bytes = fourBit ? (value + 1) / 2 : value;
      if (p + bytes > size) return false;
      for (int i = 0; i < value; ++i) {
        const uint8_t b = data[p + (fourBit ? i / 2 : i)];
        put(fourBit ? uint8_t((i & 1) == 0 ? b >> 4 : b & 15) : b);
      }
      p += (bytes + 1) & ~int64_t(1);  // literal runs end on an even offset
    }
  }
  return true;  // every row ended: an omitted end-of-bitmap pair loses nothing
}

// ---- Public functions -----------------------------------------------------------------------------

int BaseImage_LoadBMP(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly) {
  if (stream == nullptr || image == nullptr) return -1;
  IMAGE_READER r;
  if (ImageReader_Open(&r, stream) != 0) return -1;
  uint8_t fileHeader[BMP_FILE_HEADER_BYTES];
  if (ImageReader_Read(&r, fileHeader, BMP_FILE_HEADER_BYTES) != 0 || fileHeader[0] != 'B' || fileHeader[1] != 'M')
    return -1;
  BMP_INFO info{};
  uint8_t after[4];
  if (ImageReader_Read(&r, info.header, BMP_INFO_HEADER_BYTES) != 0 || ImageReader_Read(&r, after, 4) != 0)
    return Bmp_Refuse(u"ヘッダが足りません");
  const uint8_t *h = info.header;
  BMP_FILE bmp{};
  const uint32_t headerSize = Image_U32LE(h);
  bmp.dataOffset = Image_U32LE(fileHeader + 10);
  bmp.width = int32_t(Image_U32LE(h + 4));
  bmp.height = int32_t(Image_U32LE(h + 8));
  bmp.bitCount = Image_U16LE(h + 14);
  bmp.compression = Image_U32LE(h + 16);
  bmp.sizeImage = Image_U32LE(h + 20);
  // A core header (12 bytes) lays its fields out differently; headers past 124 bytes do not exist.
  if (headerSize < BMP_INFO_HEADER_BYTES || headerSize > BMP_INFO_HEADER_MAX_BYTES)
    return Bmp_Refuse(u"情報ヘッダのサイズが不正です");
  const int64_t absHeight = bmp.height < 0 ? -bmp.height : bmp.height;
  if (bmp.width <= 0 || absHeight == 0 || bmp.width > IMAGE_LOAD_SIZE_MAX || absHeight > IMAGE_LOAD_SIZE_MAX ||
      bmp.bitCount == 0 || bmp.bitCount > 32)
    return Bmp_Refuse(u"画像サイズかビット数が不正です");
  bmp.rows = absHeight;
  bmp.stride = ((int64_t(bmp.bitCount) * bmp.width + 7) / 8 + 3) / 4 * 4;
  if (bmp.stride * bmp.rows > IMAGE_LOAD_SIZE_MAX) return Bmp_Refuse(u"画像が大きすぎます");

  // Palette or masks. The palette follows the whole info header; the masks are the three words after
  // its first 40 bytes (where the longer headers keep them too).
  const bool paletted = bmp.bitCount <= 8;
  if (paletted) {
    const int entries = 1 << bmp.bitCount;
    if (ImageReader_Seek(&r, BMP_FILE_HEADER_BYTES + int64_t(headerSize), FILE_SEEK_SET) != 0 ||
        ImageReader_Read(&r, info.colors, int64_t(entries) * 4) != 0)
      return Bmp_Refuse(u"パレットが足りません");
  } else if (bmp.compression == BMP_BITFIELDS) {
    std::memcpy(info.colors, after, 4);
    if (ImageReader_Read(&r, info.colors + 4, 8) != 0) return Bmp_Refuse(u"マスクが足りません");
    for (int i = 0; i < 3; ++i) bmp.masks[i] = Image_U32LE(info.colors + 4 * i);
  }
  // GDI reads exactly what this header says: 40 bytes, then the palette or masks held here.
  info.header[0] = BMP_INFO_HEADER_BYTES, info.header[1] = info.header[2] = info.header[3] = 0;
  std::memset(info.header + 32, 0, 8);  // colours used and important: all of the palette read

  if (ImageReader_Seek(&r, bmp.dataOffset, FILE_SEEK_SET) != 0) return Bmp_Refuse(u"データの位置が不正です");
  const int64_t dataBytes = ImageReader_Remaining(&r);
  const bool rle = bmp.compression == BMP_RLE8 || bmp.compression == BMP_RLE4;
  if (rle && bmp.bitCount != (bmp.compression == BMP_RLE8 ? 8 : 4)) return Bmp_Refuse(u"圧縮形式とビット数が合いません");
  const bool plain = bmp.compression == BMP_RGB || bmp.compression == BMP_BITFIELDS;
  if (plain && dataBytes < bmp.stride * bmp.rows) return Bmp_Refuse(u"画像データが足りません");
  if (!plain && !rle && ((bmp.compression != BMP_JPEG && bmp.compression != BMP_PNG) || bmp.sizeImage == 0 ||
                         bmp.sizeImage > dataBytes))
    return Bmp_Refuse(u"対応していない圧縮形式です");

  PIXELFORMAT format{};
  const bool smallPalette = bmp.compression == BMP_RGB && (bmp.bitCount == 1 || bmp.bitCount == 4);
  const bool direct8 = bmp.compression == BMP_RGB && bmp.bitCount == 8;
  const bool direct = !paletted && Bmp_DirectFormat(bmp, &format);
  const int64_t palettePitch = (bmp.width + 3) / 4 * 4;
  if (rle || smallPalette || direct8) {
    SetupPixelFormatPalette(&format);
    std::memset(format.palette, 0, sizeof(format.palette));
    for (int i = 0; i < (1 << bmp.bitCount); ++i) {
      format.palette[i] = COLOR_RGBA8{info.colors[4 * i], info.colors[4 * i + 1], info.colors[4 * i + 2], 0};
    }
    format.maxPaletteIndex = smallPalette ? 15 : 255;
  } else if (!direct) {
    SetupPixelFormatRGB8(&format);
  }
  const int64_t pitch = rle && bmp.compression == BMP_RLE8 ? bmp.stride
                        : rle || smallPalette              ? palettePitch
                        : direct || direct8                ? bmp.stride
                                                           : 0;
  if (headerOnly != 0) {
    image->format = format;
    image->width = int32_t(bmp.width);
    image->height = int32_t(bmp.rows);
    image->pitch = int32_t(pitch);
    return 0;
  }

  uint8_t *data = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(dataBytes)));
  if (data == nullptr) return Bmp_Refuse(u"メモリが足りません");
  if (ImageReader_Read(&r, data, dataBytes) != 0) return Bmp_Refuse(u"画像データを読めません", data);
  const bool bottomUp = bmp.height > 0;
  uint8_t *pixels = nullptr;
  if (rle) {
    pixels = static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(pitch * bmp.rows)));
    if (pixels == nullptr) return Bmp_Refuse(u"メモリが足りません", data);
    const bool complete =
        Bmp_DecodeRle(data, dataBytes, bmp.compression == BMP_RLE4, bottomUp, bmp.width, bmp.rows, pitch, pixels);
    Memory_Free(data);
    if (!complete) return Bmp_Refuse(u"ランレングスデータが途中で終わっています", pixels);
  } else if (smallPalette) {
    pixels = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(pitch * bmp.rows)));
    if (pixels == nullptr) return Bmp_Refuse(u"メモリが足りません", data);
    const int bits = bmp.bitCount, perByte = 8 / bits, mask = (1 << bits) - 1;
    for (int64_t y = 0; y < bmp.rows; ++y) {
      const uint8_t *src = data + (bottomUp ? bmp.rows - 1 - y : y) * bmp.stride;
      uint8_t *dst = pixels + y * pitch;
      for (int64_t x = 0; x < bmp.width; ++x)
        dst[x] = uint8_t((src[x / perByte] >> (8 - bits * (x % perByte + 1))) & mask);
    }
    Memory_Free(data);
  } else if (direct || direct8) {
    if (bottomUp) {
      pixels = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(pitch * bmp.rows)));
      if (pixels == nullptr) return Bmp_Refuse(u"メモリが足りません", data);
      for (int64_t y = 0; y < bmp.rows; ++y)
        std::memcpy(pixels + y * pitch, data + (bmp.rows - 1 - y) * bmp.stride, size_t(pitch));
      Memory_Free(data);
    } else {
      pixels = data;
    }
    if (bmp.bitCount == 32 && bmp.compression == BMP_RGB && g_BaseImageState.zeroAlphaBmpAsOpaque != 0) {
      bool anyAlpha = false;
      for (int64_t y = 0; y < bmp.rows && !anyAlpha; ++y)
        for (int64_t x = 0; x < bmp.width; ++x)
          if (pixels[y * pitch + 4 * x + 3] != 0) {
            anyAlpha = true;
            break;
          }
      if (!anyAlpha) SetupPixelFormatXRGB8(&format);
    }
  } else {
    BASEIMAGE drawn{};
    const int result = BaseImage_Platform_DrawBitmapAs24Bit(reinterpret_cast<const tagBITMAPINFO *>(&info), data,
                                                            int(bmp.width), int(bmp.height), &drawn);
    Memory_Free(data);
    if (result != 0) return -1;
    *image = drawn;
    return 0;
  }
  image->format = format;
  image->width = int32_t(bmp.width);
  image->height = int32_t(bmp.rows);
  image->pitch = int32_t(pitch);
  image->pixels = pixels;
  return 0;
}
