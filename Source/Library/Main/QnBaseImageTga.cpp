// TGA loader: colour-mapped and true-colour images of 16, 24 and 32 bits, plain or run-length encoded,
// in any of the four orientations, into a top-down left-to-right base image.
// Calls: QnBaseImageLoad (bounded reader), QnBaseImage, QnMemory. State: none.

#include <cstring>

#include "QnBaseImageLoad.h"
#include "QnMemory.h"

// ---- Constants ------------------------------------------------------------------------------------

static constexpr int TGA_HEADER_BYTES = 18;
// The 26 bytes are two 4-byte file offsets followed by the 18-byte signature, which is why the
// loader compares the signature at footer + 8.
static constexpr int TGA_FOOTER_BYTES = 26;
// Seventeen characters and the terminating zero, which is part of the comparison because sizeof
// counts it.
static constexpr char TGA_SIGNATURE[18] = "TRUEVISION-XFILE.";
static constexpr int TGA_SIZE_MAX = 32768;
// An index is one byte, so 256 entries cover every value that a pixel can name.
static constexpr int TGA_COLOR_MAP_ENTRIES = 256;
enum { TGA_MAPPED = 1, TGA_TRUE_COLOR = 2, TGA_RLE_MAPPED = 9, TGA_RLE_TRUE_COLOR = 10 };

// ---- Internal functions ---------------------------------------------------------------------------

// A damaged file is refused without a log line (see QnBaseImageLoad.h); reason names the check.
static int Tga_Refuse(const char16_t * /*reason*/, void *a = nullptr, void *b = nullptr) {
  // Both pointers default to null, so checks made before any allocation pass only a reason; later
  // checks must hand over every buffer still held.
  Memory_Free(a);
  Memory_Free(b);
  return -1;
}

// Run-length packets of bytes-sized values into count values; false when the data runs out first.
static bool Tga_DecodeRle(const uint8_t *data, int64_t size, int bytes, uint8_t *out, int64_t count) {
  // p counts bytes consumed from data, while produced counts whole values written, so output
  // offsets are multiplied by bytes.
  int64_t p = 0, produced = 0;
  while (produced < count) {
    if (p >= size) return false;
    const uint8_t header = data[p++];
    // The low seven bits hold the run length less one, giving 1 to 128 values. With bytes = 3,
    // header 0x82 repeats one 3-byte value three times and consumes 4 bytes in all, while 0x02
    // copies three separate values and consumes 10.
    int64_t run = (header & 0x7F) + 1;
    if (run > count - produced) run = count - produced;  // packets never write past the image
    if (header & 0x80) {
      if (p + bytes > size) return false;
      for (int64_t i = 0; i < run; ++i) std::memcpy(out + (produced + i) * bytes, data + p, size_t(bytes));
      p += bytes;
    } else {
      // The run has already been cut to the image, so a final raw packet needs to supply only the
      // values that are still wanted.
      if (p + run * bytes > size) return false;
      std::memcpy(out + produced * bytes, data + p, size_t(run * bytes));
      p += run * bytes;
    }
    produced += run;
  }
  // Input left over after the last value is ignored, so data that follows the pixels does no harm.
  return true;
}

// ---- Public functions -----------------------------------------------------------------------------

int BaseImage_LoadTGA(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly) {
  // *image is written only on success, and from then on it holds the pixel buffer; every failure
  // returns -1 and leaves it as it was.
  if (stream == nullptr || image == nullptr) return -1;
  IMAGE_READER r;
  if (ImageReader_Open(&r, stream) != 0 || r.size < TGA_HEADER_BYTES) return -1;
  bool bareFooter = false;
  // A file shorter than the footer can still be a valid image, so it skips this probe instead of
  // failing.
  if (r.size >= TGA_FOOTER_BYTES) {
    uint8_t footer[TGA_FOOTER_BYTES];
    if (ImageReader_Seek(&r, -TGA_FOOTER_BYTES, FILE_SEEK_END) != 0 || ImageReader_Read(&r, footer, TGA_FOOTER_BYTES) != 0)
      return -1;
    // True only when the signature matches and the first offset is zero. The run-length branches
    // then leave these 26 bytes out of the data they hand to the decoder.
    bareFooter = std::memcmp(footer + 8, TGA_SIGNATURE, sizeof(TGA_SIGNATURE)) == 0 && Image_U32LE(footer) == 0;
  }
  uint8_t h[TGA_HEADER_BYTES];
  // The footer probe left the reader at the end of the file, so it must go back to the start
  // before the header is read.
  if (ImageReader_Seek(&r, 0, FILE_SEEK_SET) != 0 || ImageReader_Read(&r, h, TGA_HEADER_BYTES) != 0) return -1;
  const int type = h[2];
  const int mapFirst = Image_U16LE(h + 3), mapLength = Image_U16LE(h + 5), mapEntryBits = h[7];
  const int width = Image_U16LE(h + 12), height = Image_U16LE(h + 14);
  const bool mapped = type == TGA_MAPPED || type == TGA_RLE_MAPPED;
  // A mapped image is expanded to its map's colours, so the depth of the map entries decides the
  // output format, not the size of an index.
  const int bits = mapped ? mapEntryBits : h[16];
  if (type != TGA_MAPPED && type != TGA_TRUE_COLOR && type != TGA_RLE_MAPPED && type != TGA_RLE_TRUE_COLOR) return -1;
  if (Image_U16LE(h + 8) != 0 || Image_U16LE(h + 10) != 0) return -1;
  if (width == 0 || height == 0 || width > TGA_SIZE_MAX || height > TGA_SIZE_MAX) return -1;
  if (bits != 16 && bits != 24 && bits != 32) return -1;
  // h[0] is the length of the ID field between the header and the colour map; after this step the
  // reader stands at the map, or at the pixels if there is none.
  if (ImageReader_Seek(&r, h[0], FILE_SEEK_CUR) != 0) return Tga_Refuse(u"ID が足りません");

  BASEIMAGE out{};
  if (bits == 16) SetupPixelFormatX1R5G5B5(&out.format);
  if (bits == 24) SetupPixelFormatRGB8(&out.format);
  if (bits == 32) SetupPixelFormatARGB8(&out.format);
  const int bpp = bits / 8;
  // Computed in 64 bits because the largest accepted size, 32768 x 32768 at 4 bytes, is 4294967296
  // bytes and would overflow an int.
  const int64_t pixelCount = int64_t(width) * height, bytes = pixelCount * bpp;
  if (bytes > IMAGE_LOAD_SIZE_MAX) return Tga_Refuse(u"画像が大きすぎます");
  out.width = width;
  out.height = height;
  // Rows are packed without padding, matching the file: 100 pixels of 24 bits give a pitch of 300.
  out.pitch = width * bpp;
  // A header query stops before any pixel memory is allocated or pixel data is read, so its
  // success says nothing about whether the pixel data is complete.
  if (headerOnly != 0) {
    *image = out;
    return 0;
  }

  uint8_t *pixels = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(bytes)));
  if (pixels == nullptr) return Tga_Refuse(u"メモリが足りません");
  if (mapped) {
    // The map holds 256 entries; a file whose map reaches past them is damaged. A map of no entries
    // leaves every index at the zeroed colour.
    if (mapFirst + mapLength > TGA_COLOR_MAP_ENTRIES)
      return Tga_Refuse(u"カラーマップが不正です", pixels);
    // Four bytes per entry is enough for the deepest format; the entries actually lie bpp bytes
    // apart.
    uint8_t map[TGA_COLOR_MAP_ENTRIES * 4] = {};
    // Entries are stored from mapFirst on, so pixel indices need no adjustment later: with
    // mapFirst 16 and 3 bytes per entry, loading starts at byte 48.
    if (ImageReader_Read(&r, map + mapFirst * bpp, int64_t(mapLength) * bpp) != 0)
      return Tga_Refuse(u"カラーマップが足りません", pixels);
    uint8_t *indices = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(pixelCount)));
    if (indices == nullptr) return Tga_Refuse(u"メモリが足りません", pixels);
    bool complete;
    if (type == TGA_MAPPED) {
      complete = ImageReader_Read(&r, indices, pixelCount) == 0;
    } else {
      // The header does not give the packed length, so everything up to the end, less a bare
      // footer, is taken as input. The result can be zero or negative, which leaves data null and
      // the image incomplete.
      const int64_t end = ImageReader_Remaining(&r) - (bareFooter ? TGA_FOOTER_BYTES : 0);
      uint8_t *data = end > 0 ? static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(end))) : nullptr;
      complete = data != nullptr && ImageReader_Read(&r, data, end) == 0 && Tga_DecodeRle(data, end, 1, indices, pixelCount);
      // The packed data is released here whether or not decoding worked, so the refusal below has
      // only two buffers to free.
      Memory_Free(data);
    }
    if (!complete) return Tga_Refuse(u"画像データが足りません", pixels, indices);
    for (int64_t i = 0; i < pixelCount; ++i) std::memcpy(pixels + i * bpp, map + indices[i] * bpp, size_t(bpp));
    Memory_Free(indices);
  } else {
    // A colour map in a true-colour file precedes the pixels and is skipped.
    if (h[1] == 1 && ImageReader_Seek(&r, int64_t(mapLength) * ((mapEntryBits + 7) / 8), FILE_SEEK_CUR) != 0)
      return Tga_Refuse(u"カラーマップが足りません", pixels);
    bool complete;
    if (type == TGA_TRUE_COLOR) {
      complete = ImageReader_Read(&r, pixels, bytes) == 0;
    } else {
      const int64_t end = ImageReader_Remaining(&r) - (bareFooter ? TGA_FOOTER_BYTES : 0);
      uint8_t *data = end > 0 ? static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(end))) : nullptr;
      // The unit here is a whole pixel of bpp bytes, so packet lengths count pixels, not bytes.
      complete = data != nullptr && ImageReader_Read(&r, data, end) == 0 && Tga_DecodeRle(data, end, bpp, pixels, pixelCount);
      Memory_Free(data);
    }
    if (!complete) return Tga_Refuse(u"画像データが足りません", pixels);
  }

  // With both bits clear the file runs from the bottom row up, left to right.
  const bool rightToLeft = (h[17] & 0x10) != 0, topDown = (h[17] & 0x20) != 0;
  // Rows that are already top-down and left-to-right stay in place; the other three orientations
  // are copied to a second buffer of the same size.
  if (rightToLeft || !topDown) {
    uint8_t *turned = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(bytes)));
    if (turned == nullptr) return Tga_Refuse(u"メモリが足りません", pixels);
    const int64_t pitch = out.pitch;
    for (int64_t y = 0; y < height; ++y) {
      // For a bottom-up image of height 4, output row 0 comes from stored row 3 and output row 3
      // from stored row 0.
      const uint8_t *src = pixels + (topDown ? y : height - 1 - y) * pitch;
      uint8_t *dst = turned + y * pitch;
      if (!rightToLeft) {
        std::memcpy(dst, src, size_t(pitch));
      } else {
        // Whole pixels are mirrored, which keeps the byte order within each one: at width 4,
        // output pixel 0 is stored pixel 3.
        for (int64_t x = 0; x < width; ++x) std::memcpy(dst + x * bpp, src + (width - 1 - x) * bpp, size_t(bpp));
      }
    }
    Memory_Free(pixels);
    pixels = turned;
  }
  out.pixels = pixels;
  *image = out;
  return 0;
}
