// The library's own PNG reader: walks the chunks of a PNG held in a memory stream in place, inflates the
// joined image data with zlib into one block, undoes the row filters and reduces every colour type to
// 8 bits per channel. Interlaced images and anything it cannot read go on to the next loader (libpng).
// Calls: zlib, QnFile (memory streams), QnBaseImage, QnMemory. State: none.

#include <zlib.h>

#include <cstring>

#include "QnBaseImageLoad.h"
#include "QnMemory.h"

// ---- Constants ------------------------------------------------------------------------------------

static constexpr uint32_t PNG_CHUNK_IHDR = 0x49484452u;
// Types are compared as the big-endian number of their four letters, the way Png_NextChunk reads
// them.
static constexpr uint32_t PNG_CHUNK_PLTE = 0x504C5445u;
static constexpr uint32_t PNG_CHUNK_TRNS = 0x74524E53u;
static constexpr uint32_t PNG_CHUNK_IDAT = 0x49444154u;
static constexpr uint32_t PNG_CHUNK_IEND = 0x49454E44u;
// Covers the header up to its last byte at offset 12, the interlace method, so the loader may read
// bytes 0 to 12 once Png_Walk has accepted the chunk.
static constexpr int PNG_IHDR_BYTES = 13;

// These are the values stored in the file; others, such as 1 and 5, end in the default case of
// Png_SetupFormat.
enum { PNG_GREY = 0, PNG_RGB = 2, PNG_PALETTE = 3, PNG_GREY_ALPHA = 4, PNG_RGB_ALPHA = 6 };

// ---- Records --------------------------------------------------------------------------------------

struct PNG_CHUNK {
  uint32_t type;
  // Points into the file's bytes, not at a copy.
  const uint8_t *data;
  uint32_t length;
};

// The state of one load, filled in stages: Png_Walk sets the chunk pointers, the loader then reads
// depth and colour type, Png_SetupFormat adds channels and key, and the sizes come last. All
// pointers refer to the stream's memory and own nothing.
struct PNG_READ {
  const uint8_t *file;
  uint64_t size;
  const uint8_t *ihdr;
  const uint8_t *plte;
  uint32_t plteLength;
  const uint8_t *trns;
  uint32_t trnsLength;
  // Records only that image data exists; Png_Inflate walks the chunks again to read it.
  int hasData;
  int width, height, depth, colorType, channels;
  // Packed bytes of one row, without the filter byte in front of it.
  int64_t rowBytes;
  // Set when one colour is marked transparent. The output then has four bytes per pixel, which
  // Png_ConvertRow relies on.
  int hasKey;
  uint8_t key[3];  // grey, or red, green, blue, reduced to the byte that samples are compared with
};

// ---- Internal functions ---------------------------------------------------------------------------

// The chunk at *position; false at the end of the data or for a chunk that runs past it.
static bool Png_NextChunk(const PNG_READ &png, uint64_t *position, PNG_CHUNK *chunk) {
  // Twelve bytes surround the data of each chunk: length, type and a trailing checksum. The
  // subtraction cannot wrap, because position starts at 8 in a file of at least 8 bytes and moves
  // only past chunks that fit.
  if (png.size - *position < 12) return false;
  const uint8_t *p = png.file + *position;
  chunk->length = Image_U32BE(p);
  chunk->type = Image_U32BE(p + 4);
  // Compared by subtraction from what is left, so a huge length cannot wrap a sum: 20 data bytes
  // need 32 bytes remaining.
  if (uint64_t(chunk->length) > png.size - *position - 12) return false;
  // The data starts after length and type. The checksum behind it is stepped over without being
  // compared.
  chunk->data = p + 8;
  *position += 12 + uint64_t(chunk->length);
  return true;
}

// First walk: remembers the chunks the reader uses; -1 for a damaged or incomplete chunk list.
static int Png_Walk(PNG_READ *png) {
  // Starts behind the signature, which the loader has already matched.
  uint64_t position = 8;
  PNG_CHUNK chunk;
  while (Png_NextChunk(*png, &position, &chunk)) {
    switch (chunk.type) {
      case PNG_CHUNK_IHDR:
        // A second header or a short one is refused, so later code can read its fields without
        // testing the length.
        if (png->ihdr != nullptr || chunk.length < PNG_IHDR_BYTES) return -1;
        png->ihdr = chunk.data;
        break;
      case PNG_CHUNK_PLTE:
        if (png->plte != nullptr) return -1;
        png->plte = chunk.data;
        png->plteLength = chunk.length;
        break;
      case PNG_CHUNK_TRNS:
        // Unlike the header and the palette, a repeated chunk of this type replaces the earlier
        // one.
        png->trns = chunk.data;
        png->trnsLength = chunk.length;
        break;
      case PNG_CHUNK_IDAT: png->hasData = 1; break;
      // Success is possible only at the end chunk, with a header and image data seen before it. A
      // file cut off earlier leaves the loop and fails.
      case PNG_CHUNK_IEND: return png->ihdr != nullptr && png->hasData ? 0 : -1;
      default: break;
    }
  }
  return -1;
}

// Chooses the format from the colour type and depth; -1 for a combination PNG does not define.
static int Png_SetupFormat(PNG_READ *png, BASEIMAGE *image) {
  const int depth = png->depth;
  PIXELFORMAT &f = image->format;
  const bool smallDepth = depth == 1 || depth == 2 || depth == 4;
  const bool wideDepth = depth == 8 || depth == 16;
  switch (png->colorType) {
    case PNG_GREY:
      if (!smallDepth && !wideDepth) return -1;
      png->channels = 1;
      if (png->trns != nullptr && png->trnsLength >= 2) {
        png->hasKey = 1;
        // The key is cut down the way Png_ConvertRow cuts samples: bytes 0x12 0x34 give 0x12 at
        // depth 16, where high bytes are compared, and 0x34 at lower depths, where the value sits
        // in the low byte.
        png->key[0] = depth == 16 ? png->trns[0] : png->trns[1];
        // Transparency needs an alpha channel, so a keyed grey image takes four bytes per pixel
        // instead of one.
        SetupPixelFormatARGB8(&f);
      } else {
        SetupPixelFormatGray8(&f);
      }
      return 0;
    case PNG_RGB:
      if (!wideDepth) return -1;
      png->channels = 3;
      if (png->trns != nullptr && png->trnsLength >= 6) {
        png->hasKey = 1;
        // Each colour's key takes two bytes, hence the 2 * c; the high or low one is chosen as for
        // grey.
        for (int c = 0; c < 3; ++c) png->key[c] = png->trns[2 * c + (depth == 16 ? 0 : 1)];
        SetupPixelFormatARGB8(&f);
      } else {
        SetupPixelFormatRGB8(&f);
      }
      return 0;
    case PNG_PALETTE: {
      if (!smallDepth && depth != 8) return -1;
      if (png->plte == nullptr) return -1;
      png->channels = 1;
      SetupPixelFormatPal8(&f, png->trns != nullptr ? 1 : 0);
      const uint32_t entries = 1u << depth;
      // Three bytes make an entry and an incomplete one at the end is dropped. The cap below keeps
      // a long palette within the entries the depth can address, at most 256.
      uint32_t count = png->plteLength / 3;
      if (count > entries) count = entries;
      for (uint32_t i = 0; i < count; ++i) {
        f.palette[i].r = png->plte[3 * i];
        f.palette[i].g = png->plte[3 * i + 1];
        f.palette[i].b = png->plte[3 * i + 2];
      }
      if (png->trns != nullptr) {
        const uint32_t alphas = png->trnsLength < 256 ? png->trnsLength : 256;
        // Entries beyond the listed alphas are opaque: with three alphas given, entries 3 to 255
        // get 255.
        for (uint32_t i = 0; i < 256; ++i) f.palette[i].a = i < alphas ? png->trns[i] : 255;
      }
      // The highest index the depth can express, for example 15 at depth 4, even if the file lists
      // fewer colours.
      f.maxPaletteIndex = int32_t(entries - 1);
      return 0;
    }
    case PNG_GREY_ALPHA:
    case PNG_RGB_ALPHA:
      if (!wideDepth) return -1;
      png->channels = png->colorType == PNG_GREY_ALPHA ? 2 : 4;
      SetupPixelFormatARGB8(&f);
      return 0;
    default: return -1;
  }
}

// Inflates every IDAT in file order into out; -1 unless the stream ends with exactly outBytes bytes.
static int Png_Inflate(const PNG_READ &png, uint8_t *out, uint64_t outBytes) {
  // Zeroed allocator fields make zlib use its default memory functions.
  z_stream z{};
  if (inflateInit_(&z, ZLIB_VERSION, int(sizeof(z))) != Z_OK) return -1;
  // The whole output is offered at once and inflate stops when it is full, so excess data cannot
  // run past out.
  z.next_out = out;
  z.avail_out = uInt(outBytes);
  uint64_t position = 8;
  PNG_CHUNK chunk;
  int result = -1;
  while (Png_NextChunk(png, &position, &chunk) && chunk.type != PNG_CHUNK_IEND) {
    if (chunk.type != PNG_CHUNK_IDAT) continue;
    z.next_in = const_cast<Bytef *>(chunk.data);
    // The chunks are pieces of one compressed stream cut at arbitrary places, so the same z_stream
    // carries on from chunk to chunk without a reset.
    z.avail_in = chunk.length;
    const int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      // A stream that ends early would leave rows unset, so the total must match exactly.
      result = z.total_out == outBytes ? 0 : -1;
      break;
    }
    if (status != Z_OK) break;
  }
  // Every way out of the loop comes through here, so zlib's state is released on failure as well.
  inflateEnd(&z);
  return result;
}

// Predicts from left (a), above (b) and upper left (c) by taking the one closest to a + b - c;
// ties prefer a, then b. For a = 10, b = 20, c = 15 the estimate is 15, so c is chosen.
static inline uint8_t Png_Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

// Undoes one row's filter in place; prior is the reconstructed row above (null on the first row).
// BPP is the distance to the left neighbour in bytes.
template <int BPP>
static void Png_UnfilterRow(int filter, uint8_t *row, const uint8_t *prior, int64_t n) {
  switch (filter) {
    case 1:
      // Starts at BPP because the first pixel has no left neighbour and counts it as zero. Sums
      // wrap at 256 by design of the format: 200 + 100 gives 44.
      for (int64_t i = BPP; i < n; ++i) row[i] = uint8_t(row[i] + row[i - BPP]);
      break;
    case 2:
      // Above the first row everything counts as zero, so there is nothing to add.
      if (prior != nullptr)
        for (int64_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] + prior[i]);
      break;
    case 3:
      if (prior == nullptr) {
        for (int64_t i = BPP; i < n; ++i) row[i] = uint8_t(row[i] + (row[i - BPP] >> 1));
      } else {
        for (int64_t i = 0; i < BPP && i < n; ++i) row[i] = uint8_t(row[i] + (prior[i] >> 1));
        // The sum is formed in int before halving, so it is not cut to eight bits: 200 and 100
        // average to 150.
        for (int64_t i = BPP; i < n; ++i) row[i] = uint8_t(row[i] + ((row[i - BPP] + prior[i]) >> 1));
      }
      break;
    case 4:
      if (prior == nullptr) {  // Paeth with the row above at zero is Sub
        for (int64_t i = BPP; i < n; ++i) row[i] = uint8_t(row[i] + row[i - BPP]);
      } else {
        // With left and upper left at zero the prediction is always the byte above, so the first
        // pixel needs no call.
        for (int64_t i = 0; i < BPP && i < n; ++i) row[i] = uint8_t(row[i] + prior[i]);
        for (int64_t i = BPP; i < n; ++i)
          row[i] = uint8_t(row[i] + Png_Paeth(row[i - BPP], prior[i], prior[i - BPP]));
      }
      break;
    // Type 0 means the row is stored as it is; the loader has refused types above 4 before
    // calling.
    default: break;
  }
}

// Picks the distance once per row, so each inner loop works with a constant. The default serves 8
// bytes, which is four channels of 16 bits.
static void Png_Unfilter(int bpp, int filter, uint8_t *row, const uint8_t *prior, int64_t n) {
  switch (bpp) {
    case 1: Png_UnfilterRow<1>(filter, row, prior, n); break;
    case 2: Png_UnfilterRow<2>(filter, row, prior, n); break;
    case 3: Png_UnfilterRow<3>(filter, row, prior, n); break;
    case 4: Png_UnfilterRow<4>(filter, row, prior, n); break;
    case 6: Png_UnfilterRow<6>(filter, row, prior, n); break;
    default: Png_UnfilterRow<8>(filter, row, prior, n); break;
  }
}

// Converts one reconstructed row into the output layout.
static void Png_ConvertRow(const PNG_READ &png, const uint8_t *in, uint8_t *out) {
  const int w = png.width, depth = png.depth;
  const int step = depth == 16 ? 2 : 1;  // high bytes only
  if (depth < 8) {
    const int perByte = 8 / depth, mask = (1 << depth) - 1;
    // Stretches small grey samples to the full range: depth 2 has mask 3 and scale 85, giving 0,
    // 85, 170 and 255. Palette samples are indices and must keep their value.
    const int scale = png.colorType == PNG_GREY ? 255 / mask : 1;
    for (int x = 0; x < w; ++x) {
      // The leftmost pixel sits in the highest bits: at depth 2, pixel 1 is shifted down by 8 - 2
      // * 2 = 4.
      const int sample = (in[x / perByte] >> (8 - depth * (x % perByte + 1))) & mask;
      if (png.hasKey) {
        const uint8_t g = uint8_t(sample * scale);
        out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = g;
        // Compares the unscaled sample, since the key is stored at the image's own depth.
        out[4 * x + 3] = sample == png.key[0] ? 0 : 255;
      } else {
        out[x] = uint8_t(sample * scale);
      }
    }
    return;
  }
  switch (png.colorType) {
    case PNG_GREY:
    case PNG_PALETTE:
      if (png.hasKey) {
        for (int x = 0; x < w; ++x) {
          const uint8_t g = in[x * step];
          out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = g;
          out[4 * x + 3] = g == png.key[0] ? 0 : 255;
        }
      } else if (step == 1) {
        // One byte per pixel on both sides, so the row is copied as it stands.
        std::memcpy(out, in, size_t(w));
      } else {
        for (int x = 0; x < w; ++x) out[x] = in[2 * x];
      }
      break;
    case PNG_RGB:
      for (int x = 0; x < w; ++x) {
        const uint8_t *s = in + 3 * step * x;
        const uint8_t r = s[0], g = s[step], b = s[2 * step];
        if (png.hasKey) {
          uint8_t *d = out + 4 * x;
          // The file stores red first, the output blue first.
          d[0] = b, d[1] = g, d[2] = r;
          d[3] = r == png.key[0] && g == png.key[1] && b == png.key[2] ? 0 : 255;
        } else {
          uint8_t *d = out + 3 * x;
          d[0] = b, d[1] = g, d[2] = r;
        }
      }
      break;
    case PNG_GREY_ALPHA:
      for (int x = 0; x < w; ++x) {
        const uint8_t *s = in + 2 * step * x;
        uint8_t *d = out + 4 * x;
        d[0] = d[1] = d[2] = s[0];
        d[3] = s[step];
      }
      break;
    default:  // RGB and alpha
      for (int x = 0; x < w; ++x) {
        const uint8_t *s = in + 4 * step * x;
        uint8_t *d = out + 4 * x;
        // Offsets are multiples of step, so at depth 16 each channel's high byte is taken and its
        // low byte skipped.
        d[0] = s[2 * step], d[1] = s[step], d[2] = s[0], d[3] = s[3 * step];
      }
      break;
  }
}

// ---- Public functions -----------------------------------------------------------------------------

int BaseImage_LoadPNGFromMemory(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly) {
  // Comparing the Read function identifies a memory stream; only then does the handle point to a
  // MEMORY_STREAM, as the cast below assumes. Other streams are declined.
  if (stream == nullptr || image == nullptr || stream->functions.Read != GetMemStreamFunctions()->Read ||
      stream->stream == 0)
    return -1;
  const MEMORY_STREAM *memory = reinterpret_cast<const MEMORY_STREAM *>(stream->stream);
  PNG_READ png{};
  png.file = memory->data;
  png.size = memory->size;
  // The length is tested first so that the comparison stays within the data.
  if (png.size < IMAGE_PNG_SIGNATURE_BYTES || std::memcmp(png.file, IMAGE_PNG_SIGNATURE, IMAGE_PNG_SIGNATURE_BYTES) != 0)
    return -1;
  if (Png_Walk(&png) != 0) return -1;
  const uint32_t width = Image_U32BE(png.ihdr), height = Image_U32BE(png.ihdr + 4);
  png.depth = png.ihdr[8];
  png.colorType = png.ihdr[9];
  // Compression, filter and interlace methods must all be 0, the only ones handled here.
  if (png.ihdr[10] != 0 || png.ihdr[11] != 0 || png.ihdr[12] != 0) return -1;
  if (width == 0 || height == 0 || width > uint32_t(IMAGE_LOAD_SIZE_MAX) || height > uint32_t(IMAGE_LOAD_SIZE_MAX))
    return -1;
  BASEIMAGE out{};
  // Must follow the walk and the reading of depth and colour type, and come before the sizes,
  // which need channels and bytesPerPixel.
  if (Png_SetupFormat(&png, &out) != 0) return -1;
  png.width = int(width);
  png.height = int(height);
  const int bitsPerPixel = png.depth * png.channels;
  // Rows are padded to whole bytes: ten pixels at 1 bit give (10 + 7) / 8 = 2 bytes.
  png.rowBytes = (int64_t(bitsPerPixel) * width + 7) / 8;
  const int64_t pitch = int64_t(out.format.bytesPerPixel) * width;
  // Each row in the inflated data is preceded by one filter byte.
  const int64_t filteredBytes = int64_t(height) * (png.rowBytes + 1);
  if (pitch * height > IMAGE_LOAD_SIZE_MAX || filteredBytes > IMAGE_LOAD_SIZE_MAX) return -1;
  out.width = png.width;
  out.height = png.height;
  out.pitch = int32_t(pitch);
  // A header-only load returns format, size and pitch with pixels null, before any image data is
  // inflated.
  if (headerOnly != 0) {
    *image = out;
    return 0;
  }
  uint8_t *pixels = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(pitch * height)));
  uint8_t *filtered = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(filteredBytes)));
  // If either allocation fails the result is -1, which skips the row loop and falls through to the
  // common clean-up.
  int result = pixels != nullptr && filtered != nullptr ? Png_Inflate(png, filtered, uint64_t(filteredBytes)) : -1;
  // Filters work on whole bytes, so depths below 8 use the preceding byte, even though it holds
  // several pixels.
  const int leftDistance = bitsPerPixel < 8 ? 1 : bitsPerPixel / 8;
  const uint8_t *prior = nullptr;
  for (int y = 0; result == 0 && y < png.height; ++y) {
    uint8_t *row = filtered + int64_t(y) * (png.rowBytes + 1);
    // Filter types above 4 do not exist; such a row is damage, not data.
    if (row[0] > 4) {
      result = -1;
      break;
    }
    // Rows must be handled top to bottom, and unfiltered before conversion, because the next row's
    // filter refers to this row's restored bytes and not to the converted pixels.
    Png_Unfilter(leftDistance, row[0], row + 1, prior, png.rowBytes);
    Png_ConvertRow(png, row + 1, pixels + int64_t(y) * pitch);
    prior = row + 1;
  }
  Memory_Free(filtered);
  if (result != 0) {
    Memory_Free(pixels);
    return -1;
  }
  // The block now belongs to the image. The caller's record is written only on success, so a
  // refused file leaves it unchanged for the next loader.
  out.pixels = pixels;
  *image = out;
  return 0;
}
