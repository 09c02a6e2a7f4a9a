// Raw dump loaders: the "BGRA" pixel dump (8 or 16 bits per channel) and the library's own "QBIM" dump
// of a base image with its pixel format. Every field is checked against the others and against the
// bytes present, so that no consumer of the image reads past its block.
// Calls: QnBaseImageLoad (bounded reader), QnBaseImage, QnMemory. State: none.

#include <cstring>

#include "QnBaseImageLoad.h"
#include "QnMemory.h"

// ---- Constants ------------------------------------------------------------------------------------

static constexpr int BGRA_HEADER_BYTES = 16;
static constexpr uint32_t BGRA_BITS_8 = 0x08080808u, BGRA_BITS_16 = 0x10101010u;
// The magic and eight 32-bit values: width, height, pitch, mip count, face count, data offset and
// the two halves of the data size.
static constexpr int QBIM_FIELDS_BYTES = 36;
static constexpr int QBIM_FORMAT_HEAD_BYTES = 5;
// Eleven single bytes followed by five 32-bit masks: 11 + 5 * 4 = 31.
static constexpr int QBIM_FORMAT_MASK_BYTES = 31;

// ---- Internal functions ---------------------------------------------------------------------------

// A damaged file is refused without a log line (see QnBaseImageLoad.h); reason names the check.
static int Dump_Refuse(const char16_t * /*format*/, const char16_t * /*reason*/, void *block = nullptr) {
  // Callers pass the pixel block here once they own one, so a refusal after allocation also
  // releases it.
  Memory_Free(block);
  return -1;
}

// The parts of a QBIM pixel format that consumers index or shift with must agree with each other.
static bool Dump_FormatIsSound(const PIXELFORMAT &f) {
  // This must come first, because the later tests take any non-zero blockFormat for a known code.
  if (f.blockFormat > PIXELFORMAT_BLOCK_BC7_SRGB) return false;
  if (f.blockFormat != 0) return f.bytesPerPixel == 4;
  // A channel layout is judged by count and bits alone; its masks are not looked at. Three
  // channels of 16 bits must state 6 bytes per pixel.
  if (f.channelCount != 0 && f.channelBits != 0) {
    if (f.channelCount > 4 || (f.channelBits != 8 && f.channelBits != 16 && f.channelBits != 32)) return false;
    return f.bytesPerPixel == f.channelCount * f.channelBits / 8;
  }
  if (f.bitDepth != 8 && f.bitDepth != 16 && f.bitDepth != 24 && f.bitDepth != 32) return false;
  if (f.bytesPerPixel != f.bitDepth / 8) return false;
  const uint32_t masks[5] = {f.redMask, f.greenMask, f.blueMask, f.alphaMask, f.unusedMask};
  const uint8_t widths[4] = {f.redWidth, f.greenWidth, f.blueWidth, f.alphaWidth};
  const uint8_t shifts[4] = {f.redShift, f.greenShift, f.blueShift, f.alphaShift};
  // The masks of a palette format describe a 32-bit palette entry, not the index.
  const uint64_t depthBits = (uint64_t(1) << (f.bitDepth == 8 ? 32 : f.bitDepth)) - 1;
  for (int c = 0; c < 5; ++c) {
    // No mask may have bits above the pixel: at 16 bits per pixel, 0xF800 passes and 0x1F0000 is
    // refused. The limit is computed in 64 bits, since shifting a 32-bit value by 32 is undefined.
    if (masks[c] & ~depthBits) return false;
    // The unused mask is checked against the depth only; the width and shift arrays have four
    // entries, so the loop must leave before indexing them with 4.
    if (c == 4) break;
    uint8_t w, s;
    // Width and shift are derived again from the mask and must equal the stored ones, because the
    // file carries both and they could contradict each other.
    BaseImage_MaskWidthShift(masks[c], &w, &s);
    if (w != widths[c] || s != shifts[c]) return false;
  }
  // The palette has 256 entries, so 255 is the highest index. Formats without a palette keep the 0
  // from the cleared image and pass.
  return f.maxPaletteIndex >= 0 && f.maxPaletteIndex <= 255;
}

// ---- Public functions -----------------------------------------------------------------------------

int BaseImage_LoadBGRA(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly) {
  if (stream == nullptr || image == nullptr) return -1;
  IMAGE_READER r;
  uint8_t h[BGRA_HEADER_BYTES];
  if (ImageReader_Open(&r, stream) != 0 || ImageReader_Read(&r, h, BGRA_HEADER_BYTES) != 0 ||
      std::memcmp(h, "BGRA", 4) != 0)
    return -1;
  const uint32_t bits = Image_U32LE(h + 4);
  if (bits != BGRA_BITS_8 && bits != BGRA_BITS_16) return -1;
  // The cast to a signed value turns sizes of 2^31 and above into negative numbers, which the next
  // test refuses.
  const int64_t width = int32_t(Image_U32LE(h + 8)), height = int32_t(Image_U32LE(h + 12));
  const int64_t fileBytesPerPixel = bits == BGRA_BITS_8 ? 4 : 8;
  if (width <= 0 || height <= 0 || width * height * 4 > IMAGE_LOAD_SIZE_MAX)
    return Dump_Refuse(u"BGRA", u"画像サイズが不正です");
  // The file needs 8 bytes per pixel in the 16-bit form, while the image in memory takes 4.
  // Checking here means that a short file is refused before anything is allocated, also when only
  // the header is wanted.
  if (width * height * fileBytesPerPixel > ImageReader_Remaining(&r))
    return Dump_Refuse(u"BGRA", u"画像データが足りません");
  BASEIMAGE out{};
  SetupPixelFormatARGB8(&out.format);
  out.width = int32_t(width);
  out.height = int32_t(height);
  out.pitch = int32_t(width * 4);
  if (headerOnly != 0) {
    *image = out;
    return 0;
  }
  uint8_t *pixels = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(width * height * 4)));
  if (pixels == nullptr) return Dump_Refuse(u"BGRA", u"メモリが足りません");
  if (bits == BGRA_BITS_8) {
    if (ImageReader_Read(&r, pixels, width * height * 4) != 0) return Dump_Refuse(u"BGRA", u"画像データが足りません", pixels);
  } else {
    // The 16-bit form is read through a buffer of one source row, so the wide data is never held
    // whole beside the result.
    uint8_t *row = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(width * 8)));
    if (row == nullptr) return Dump_Refuse(u"BGRA", u"メモリが足りません", pixels);
    for (int64_t y = 0; y < height; ++y) {
      if (ImageReader_Read(&r, row, width * 8) != 0) {
        Memory_Free(row);
        return Dump_Refuse(u"BGRA", u"画像データが足りません", pixels);
      }
      // Keeps the second byte of each little-endian 16-bit sample, which is its high byte: 0xABCD
      // is stored as CD AB and becomes AB. The low byte is dropped without rounding.
      for (int64_t i = 0; i < width * 4; ++i) pixels[y * width * 4 + i] = row[2 * i + 1];
    }
    Memory_Free(row);
  }
  out.pixels = pixels;
  *image = out;
  return 0;
}

int BaseImage_LoadQBIM(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly) {
  if (stream == nullptr || image == nullptr) return -1;
  IMAGE_READER r;
  uint8_t h[QBIM_FIELDS_BYTES + QBIM_FORMAT_HEAD_BYTES];
  // Only the magic is read first, so a file of another format leaves before the longer header is
  // demanded.
  if (ImageReader_Open(&r, stream) != 0 || ImageReader_Read(&r, h, 4) != 0 || std::memcmp(h, "QBIM", 4) != 0)
    return -1;
  if (ImageReader_Read(&r, h + 4, sizeof(h) - 4) != 0) return Dump_Refuse(u"QBIM", u"ヘッダが足りません");
  BASEIMAGE out{};
  out.width = int32_t(Image_U32LE(h + 4));
  out.height = int32_t(Image_U32LE(h + 8));
  out.pitch = int32_t(Image_U32LE(h + 12));
  out.mipCount = int32_t(Image_U32LE(h + 16));
  out.cubeFaceCount = int32_t(Image_U32LE(h + 20));
  const int64_t dataOffset = Image_U32LE(h + 24);
  const uint64_t dataSize = uint64_t(Image_U32LE(h + 28)) | uint64_t(Image_U32LE(h + 32)) << 32;
  PIXELFORMAT &f = out.format;
  // The five bytes are copied over the start of PIXELFORMAT, so the order of its first fields is
  // part of the file format. The test below already depends on them.
  std::memcpy(&f, h + QBIM_FIELDS_BYTES, QBIM_FORMAT_HEAD_BYTES);
  // Block and channel formats end after these five bytes. Only mask formats carry the further 31
  // bytes and, at 8 bits, a palette.
  if (f.blockFormat == 0 && (f.channelCount == 0 || f.channelBits == 0)) {
    uint8_t m[QBIM_FORMAT_MASK_BYTES];
    if (ImageReader_Read(&r, m, QBIM_FORMAT_MASK_BYTES) != 0) return Dump_Refuse(u"QBIM", u"フォーマットが足りません");
    // One copy fills eleven neighbouring byte fields starting at bitDepth. Moving or inserting a
    // field there would break the reading of existing files.
    std::memcpy(&f.bitDepth, m, 11);  // depth, unused shift and width, four widths, four shifts
    f.redMask = Image_U32LE(m + 11);
    f.greenMask = Image_U32LE(m + 15);
    f.blueMask = Image_U32LE(m + 19);
    f.alphaMask = Image_U32LE(m + 23);
    f.unusedMask = Image_U32LE(m + 27);
    if (f.bitDepth <= 8) {
      uint8_t count[4];
      if (ImageReader_Read(&r, count, 4) != 0) return Dump_Refuse(u"QBIM", u"パレットが足りません");
      f.maxPaletteIndex = int32_t(Image_U32LE(count));
      // This has to precede the palette read, whose size is computed from the depth: 4 << 8 is
      // 1024 bytes, or 256 entries.
      if (f.bitDepth != 8) return Dump_Refuse(u"QBIM", u"ビット数が不正です");
      if (ImageReader_Read(&r, f.palette, 4 << f.bitDepth) != 0) return Dump_Refuse(u"QBIM", u"パレットが足りません");
    }
  }
  // The header's fields must describe exactly the block that follows.
  int maxLevels = 1;
  while (maxLevels < 32 && ((out.width >> maxLevels) != 0 || (out.height >> maxLevels) != 0)) ++maxLevels;
  const int64_t rowBytes = int64_t(out.width) * f.bytesPerPixel;
  if (!Dump_FormatIsSound(f) || out.width <= 0 || out.height <= 0 || out.mipCount < 0 || out.mipCount > maxLevels ||
      (out.cubeFaceCount != 0 && out.cubeFaceCount != 6) || (f.blockFormat == 0 && out.pitch < rowBytes) ||
      (f.blockFormat != 0 && out.pitch != 0))
    return Dump_Refuse(u"QBIM", u"ヘッダの値が不正です");
  const int64_t needed = GetBaseImagePixelDataSize(&out);
  // The stated size must match exactly. After this test dataSize is known to be positive and
  // within the limit, so the signed casts below keep its value.
  if (needed <= 0 || needed > IMAGE_LOAD_SIZE_MAX || dataSize != uint64_t(needed))
    return Dump_Refuse(u"QBIM", u"データサイズが画像と合いません");
  // Compares by subtraction, after the offset is known to lie within the stream. The offset counts
  // from the start of the stream, not from the end of the header.
  if (dataOffset > r.size || int64_t(dataSize) > r.size - dataOffset) return Dump_Refuse(u"QBIM", u"画像データが足りません");
  if (headerOnly != 0) {
    *image = out;
    return 0;
  }
  if (ImageReader_Seek(&r, dataOffset, FILE_SEEK_SET) != 0) return Dump_Refuse(u"QBIM", u"画像データが足りません");
  uint8_t *pixels = static_cast<uint8_t *>(MEMORY_ALLOC(dataSize));
  if (pixels == nullptr) return Dump_Refuse(u"QBIM", u"メモリが足りません");
  if (ImageReader_Read(&r, pixels, int64_t(dataSize)) != 0) return Dump_Refuse(u"QBIM", u"画像データが足りません", pixels);
  out.pixels = pixels;
  *image = out;
  return 0;
}
