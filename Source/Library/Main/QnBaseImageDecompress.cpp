// Conversions that change what a base image holds: DXT1 to DXT5 block decompression into A8R8G8B8 (level
// 0 of every face), and premultiplication of the colour by alpha through the module's table.
// Calls: QnBaseImage (creation, copy, alpha tables), QnMemory. State: none.

#include <cstring>

#include "QnBaseImage.h"
#include "QnMemory.h"

// ---- Constants ------------------------------------------------------------------------------------

static constexpr int DECOMPRESS_CUBE_FACES = 6;

// ---- Internal functions ---------------------------------------------------------------------------

static void Decompress_Color565(uint16_t c, uint32_t *r, uint32_t *g, uint32_t *b) {
  *r = ((c >> 11) & 31) * 255 / 31;
  *g = ((c >> 5) & 63) * 255 / 63;
  *b = (c & 31) * 255 / 31;
}

static uint32_t Decompress_ARGB(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return a << 24 | r << 16 | g << 8 | b; }

// The four colours of a colour block; DXT1 picks the three-colour rule when c0 <= c1.
static void Decompress_ColorTable(const uint8_t *block, bool dxt1, uint32_t colors[4]) {
  // Both endpoints are little-endian 16-bit values. Their raw order, not their brightness, selects
  // the colour rule below.
  const uint16_t c0 = uint16_t(block[0] | block[1] << 8), c1 = uint16_t(block[2] | block[3] << 8);
  uint32_t r0, g0, b0, r1, g1, b1;
  Decompress_Color565(c0, &r0, &g0, &b0);
  Decompress_Color565(c1, &r1, &g1, &b1);
  colors[0] = Decompress_ARGB(r0, g0, b0, 255);
  colors[1] = Decompress_ARGB(r1, g1, b1, 255);
  if (!dxt1 || c0 > c1) {
    // Thirds are taken per channel with truncation: reds of 255 and 0 give 170 for index 2 and 85
    // for index 3.
    colors[2] = Decompress_ARGB((2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3, 255);
    colors[3] = Decompress_ARGB((r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3, 255);
  } else {
    colors[2] = Decompress_ARGB((r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2, 255);
    // Alpha 0 survives only for DXT1. For the other codes Decompress_Block overwrites the alpha of
    // every table entry.
    colors[3] = colors[2] & 0x00FFFFFFu;
  }
}

// The sixteen alphas of an interpolated (DXT4/5) alpha block.
static void Decompress_AlphaTable(const uint8_t *block, uint8_t alphas[16]) {
  const uint32_t a0 = block[0], a1 = block[1];
  uint32_t values[8] = {a0, a1};
  if (a0 > a1) {
    // Six steps lie between the endpoints: a0 = 255 and a1 = 0 give values[2] = 6 * 255 / 7 = 218.
    // With a0 <= a1 there are four steps, and the last two entries are fixed at 0 and 255.
    for (int i = 1; i <= 6; ++i) values[1 + i] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (int i = 1; i <= 4; ++i) values[1 + i] = ((5 - i) * a0 + i * a1) / 5;
    values[6] = 0;
    values[7] = 255;
  }
  // The 3-bit indices cross byte borders (pixel 2 uses bits 6 to 8), so the six bytes are first
  // joined into one 48-bit little-endian number.
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) alphas[i] = uint8_t(values[(bits >> (3 * i)) & 7]);
}

// One 4x4 block into four output rows.
static void Decompress_Block(int code, const uint8_t *block, uint8_t *out, int64_t pitch) {
  const bool dxt1 = code == PIXELFORMAT_BLOCK_DXT1;
  // A DXT1 block is 8 bytes of colour. The other codes put 8 bytes of alpha in front of it.
  const uint8_t *colorBlock = dxt1 ? block : block + 8;
  uint32_t colors[4];
  Decompress_ColorTable(colorBlock, dxt1, colors);
  uint8_t alphas[16];
  if (code == PIXELFORMAT_BLOCK_DXT2 || code == PIXELFORMAT_BLOCK_DXT3) {
    // Two pixels share a byte, low nibble first. The factor 17 spreads 0 to 15 over 0 to 255, so 8
    // becomes 136 and 15 becomes 255.
    for (int i = 0; i < 16; ++i) alphas[i] = uint8_t(((block[i / 2] >> (4 * (i & 1))) & 15) * 17);
  } else if (code == PIXELFORMAT_BLOCK_DXT4 || code == PIXELFORMAT_BLOCK_DXT5) {
    Decompress_AlphaTable(block, alphas);
  }
  const uint32_t indices = uint32_t(colorBlock[4]) | uint32_t(colorBlock[5]) << 8 | uint32_t(colorBlock[6]) << 16 |
                           uint32_t(colorBlock[7]) << 24;
  const bool premultiplied = code == PIXELFORMAT_BLOCK_DXT2 || code == PIXELFORMAT_BLOCK_DXT4;
  for (int i = 0; i < 16; ++i) {
    uint32_t p = colors[(indices >> (2 * i)) & 3];
    // For DXT1 the alphas array is never filled, so it must not be read; the alpha already sits in
    // the colour table.
    if (!dxt1) {
      const uint32_t a = alphas[i];
      p = (p & 0x00FFFFFFu) | a << 24;
      // DXT2 and DXT4 colours are stored multiplied by alpha and are divided back here, so that a
      // later PremultiplyBaseImageAlpha applies alpha once. Colour 64 at alpha 128 becomes 127;
      // 200 at alpha 128 would be 398 and is held at 255. Alpha 0 is skipped because it would
      // divide by zero.
      if (premultiplied && a != 0) {
        uint32_t c[3] = {(p >> 16) & 255, (p >> 8) & 255, p & 255};
        for (uint32_t &v : c) v = v * 255 / a > 255 ? 255 : v * 255 / a;
        p = Decompress_ARGB(c[0], c[1], c[2], a);
      }
    }
    // Pixel 6 goes to row 1, column 2, that is out + pitch + 8. All four rows are written in full,
    // so the target must have room for whole blocks.
    std::memcpy(out + (i / 4) * pitch + (i % 4) * 4, &p, 4);
  }
}

// ---- Public functions -----------------------------------------------------------------------------

bool BaseImage_IsARGB8(const PIXELFORMAT *f) {
  // Callers use this test before they touch pixels as four bytes or one 32-bit word. A 32-bit
  // format without an alpha mask fails it and gets converted.
  return f->blockFormat == 0 && f->channelCount == 0 && f->bitDepth == 32 && f->bytesPerPixel == 4 &&
         f->channelFloat == 0 && f->unusedMask == 0 && f->alphaMask == 0xFF000000u && f->redMask == 0xFF0000u &&
         f->greenMask == 0xFF00u && f->blueMask == 0xFFu;
}

// Returns 0 and leaves the image alone when it is not block-compressed, so callers can call it
// unconditionally. On -1 the image still holds its old block and format.
int DecompressBaseImage(BASEIMAGE *image, int release) {
  if (image == nullptr) return -1;
  const int code = image->format.blockFormat;
  if (code == PIXELFORMAT_BLOCK_NONE) return 0;
  if (code > PIXELFORMAT_BLOCK_DXT5 || image->pixels == nullptr || image->width <= 0 || image->height <= 0) return -1;
  const int64_t blocksX = (int64_t(image->width) + 3) / 4, blocksY = (int64_t(image->height) + 3) / 4;
  // Sizes are rounded up to whole blocks: a 5 x 5 image has 2 x 2 blocks, a pitch of 32 bytes and
  // 8 rows. Width and height keep their real values, so consumers must step by pitch.
  const int64_t pitch = blocksX * 16, rows = blocksY * 4;
  const int faces = image->cubeFaceCount != 0 ? DECOMPRESS_CUBE_FACES : 1;
  if (pitch > INT32_MAX || pitch * rows * faces > INT32_MAX) return -1;
  // Each face's data begins after the whole mip chains of the faces before it.
  BASEIMAGE oneFace = *image;
  oneFace.cubeFaceCount = 0;
  const int64_t faceBytes = GetBaseImagePixelDataSize(&oneFace);
  uint8_t *out = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(pitch * rows * faces)));
  if (out == nullptr || faceBytes <= 0) {
    Memory_Free(out);
    return -1;
  }
  const int blockBytes = code == PIXELFORMAT_BLOCK_DXT1 ? 8 : 16;
  const uint8_t *source = static_cast<const uint8_t *>(image->pixels);
  for (int face = 0; face < faces; ++face) {
    const uint8_t *blocks = source + face * faceBytes;
    uint8_t *faceOut = out + face * pitch * rows;
    for (int64_t by = 0; by < blocksY; ++by)
      for (int64_t bx = 0; bx < blocksX; ++bx)
        Decompress_Block(code, blocks + (by * blocksX + bx) * blockBytes, faceOut + by * 4 * pitch + bx * 16, pitch);
  }
  // With release 0 the old block is not freed, yet image->pixels is replaced below. The caller
  // must hold its own pointer to the old block.
  if (release != 0) Memory_Free(image->pixels);
  const PIXELFORMAT old = image->format;
  SetupPixelFormatARGB8(&image->format);
  std::memcpy(image->format.palette, old.palette, sizeof(old.palette));
  image->pixels = out;
  image->pitch = int32_t(pitch);
  // Only level 0 was decoded, so the chain must no longer be announced.
  image->mipCount = 0;
  return 0;
}

int PremultiplyBaseImageAlpha(BASEIMAGE *image) {
  if (image == nullptr) return -1;
  // Images without alpha are left as they are. A layout of four channels counts as having alpha
  // even when its alphaWidth is 0.
  if (image->format.alphaWidth == 0 && !(image->format.channelCount >= 4)) return 0;
  if (DecompressBaseImage(image, 1) != 0) return -1;
  if (!BaseImage_IsARGB8(&image->format)) {
    BASEIMAGE old = *image;
    if (CreateARGB8BaseImage(old.width, old.height, image) != 0) {
      Memory_Free(image->pixels);
      *image = old;
      return -1;
    }
    if (CopyBaseImageRect(0, 0, old.width, old.height, 0, 0, &old, image) != 0) {
      Memory_Free(image->pixels);
      *image = old;
      return -1;
    }
    // The old block is the source of the copy and the way back on failure, so it is freed only
    // once the copy has succeeded.
    Memory_Free(old.pixels);
  }
  const auto &table = g_BaseImageState.AlphaMultiplyTable;
  for (int y = 0; y < image->height; ++y) {
    uint8_t *p = static_cast<uint8_t *>(image->pixels) + int64_t(y) * image->pitch;
    for (int x = 0; x < image->width; ++x, p += 4) {
      // The table is indexed by colour, then alpha. Alpha itself stays unchanged in p[3].
      const uint8_t a = p[3];
      p[0] = table[p[0]][a], p[1] = table[p[1]][a], p[2] = table[p[2]][a];
    }
  }
  return 0;
}
