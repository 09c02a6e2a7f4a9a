// DDS loader: block-compressed (DXT1 to DXT5, BC7), plain mask, channel and float images, with mip
// chains and cube maps, read in file order (face after face, each with its levels).
// Calls: QnBaseImageLoad (bounded reader), QnBaseImage, QnMemory. State: none.

#include <cstring>

#include "QnBaseImageLoad.h"
#include "QnMemory.h"

// ---- Constants ------------------------------------------------------------------------------------

static constexpr int DDS_HEADER_BYTES = 124;
static constexpr int DDS_DX10_BYTES = 20;
static constexpr uint32_t DDSD_PITCH = 0x8, DDSD_MIPMAPCOUNT = 0x20000;
static constexpr uint32_t DDPF_FOURCC = 0x4, DDPF_RGB = 0x40;
static constexpr uint32_t DDSCAPS_COMPLEX = 0x8, DDSCAPS_MIPMAP = 0x400000;
static constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_ALL_FACES = 0xFC00;
static constexpr uint32_t DXGI_BC7_UNORM = 98, DXGI_BC7_UNORM_SRGB = 99;
static constexpr int DDS_CUBE_FACES = 6;

static constexpr uint32_t Dds_FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// ---- Records --------------------------------------------------------------------------------------

// A D3DFORMAT number in the FourCC field: a mask layout, or a channel layout when channels is non-zero.
struct DDS_D3DFORMAT {
  uint32_t number;
  int depth;
  uint32_t red, green, blue, alpha;
  int channels, channelBits, channelFloat;
};

static const DDS_D3DFORMAT DDS_D3DFORMATS[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {23, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0},
    {24, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0},
    {25, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0},
    {26, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0},
    {27, 8, 0xE0, 0x1C, 0x03, 0, 0, 0, 0},
    {29, 16, 0xE0, 0x1C, 0x03, 0xFF00, 0, 0, 0},
    {30, 16, 0x0F00, 0x00F0, 0x000F, 0, 0, 0, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 0, 0},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
    {34, 0, 0, 0, 0, 0, 2, 16, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0, 0},
    {36, 0, 0, 0, 0, 0, 4, 16, 0},
    {81, 0, 0, 0, 0, 0, 1, 16, 0},
    {111, 0, 0, 0, 0, 0, 1, 16, 1},
    {112, 0, 0, 0, 0, 0, 2, 16, 1},
    {113, 0, 0, 0, 0, 0, 4, 16, 1},
    {114, 0, 0, 0, 0, 0, 1, 32, 1},
    {115, 0, 0, 0, 0, 0, 2, 32, 1},
    {116, 0, 0, 0, 0, 0, 4, 32, 1},
};

// ---- Internal functions ---------------------------------------------------------------------------

// A damaged file is refused without a log line (see QnBaseImageLoad.h); reason names the check.
static int Dds_Refuse(const char16_t * /*reason*/, void *block = nullptr) {
  Memory_Free(block);
  return -1;
}

// The format from the pixel-format part of the header (and the extended header); -1 to refuse.
static int Dds_ChooseFormat(IMAGE_READER *r, const uint8_t *h, PIXELFORMAT *f) {
  const uint32_t flags = Image_U32LE(h + 76), fourCC = Image_U32LE(h + 80), bitCount = Image_U32LE(h + 84);
  if (flags == DDPF_FOURCC) {
    for (const DDS_D3DFORMAT &d : DDS_D3DFORMATS) {
      if (d.number != fourCC) continue;
      SetupPixelFormat(f, d.depth, d.red, d.green, d.blue, d.alpha, d.channels, d.channelBits, d.channelFloat);
      return 0;
    }
  }
  if (flags & DDPF_FOURCC) {
    int code = 0;
    if (fourCC >= Dds_FourCC("DXT1") && fourCC <= Dds_FourCC("DXT5") && (fourCC & 0x00FFFFFFu) == 0x545844u)
      code = int((fourCC >> 24) - '0');
    if (fourCC == Dds_FourCC("DX10")) {
      uint8_t dx10[DDS_DX10_BYTES];
      if (ImageReader_Read(r, dx10, DDS_DX10_BYTES) != 0) return -1;
      const uint32_t dxgi = Image_U32LE(dx10);
      code = dxgi == DXGI_BC7_UNORM ? PIXELFORMAT_BLOCK_BC7 : dxgi == DXGI_BC7_UNORM_SRGB ? PIXELFORMAT_BLOCK_BC7_SRGB : 0;
    }
    if (code != 0) {
      SetupPixelFormatARGB8(f);
      f->blockFormat = uint8_t(code);
      f->bitDepth = code == PIXELFORMAT_BLOCK_DXT1 ? 4 : 8;
      return 0;
    }
    if ((flags & DDPF_RGB) == 0) return -1;
  }
  if ((flags & DDPF_RGB) == 0) return -1;
  const uint32_t red = Image_U32LE(h + 88), green = Image_U32LE(h + 92), blue = Image_U32LE(h + 96),
                 alpha = Image_U32LE(h + 100);
  if (bitCount == 8 && red == 0xFF) return SetupPixelFormat(f, 0, 0, 0, 0, 0, 1, 8, 0);
  if (bitCount == 16 && red == 0xFF00 && green == 0x00FF) return SetupPixelFormat(f, 0, 0, 0, 0, 0, 2, 8, 0);
  if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) return -1;
  return SetupPixelFormat(f, int(bitCount), red, green, blue, alpha, 0, 0, 0);
}

// ---- Public functions -----------------------------------------------------------------------------

int BaseImage_LoadDDS(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly) {
  if (stream == nullptr || image == nullptr) return -1;
  IMAGE_READER r;
  uint8_t magic[4], h[DDS_HEADER_BYTES];
  if (ImageReader_Open(&r, stream) != 0 || ImageReader_Read(&r, magic, 4) != 0 || std::memcmp(magic, "DDS", 3) != 0)
    return -1;
  // 124 is the only header size there is; anything else would be read past or short of the record.
  if (ImageReader_Read(&r, h, 4) != 0 || Image_U32LE(h) != DDS_HEADER_BYTES) return Dds_Refuse(u"ヘッダのサイズが不正です");
  if (ImageReader_Read(&r, h + 4, DDS_HEADER_BYTES - 4) != 0) return Dds_Refuse(u"ヘッダが足りません");
  BASEIMAGE out{};
  if (Dds_ChooseFormat(&r, h, &out.format) != 0) return Dds_Refuse(u"対応していない形式です");
  const uint32_t flags = Image_U32LE(h + 4), caps = Image_U32LE(h + 104), caps2 = Image_U32LE(h + 108);
  const uint32_t height = Image_U32LE(h + 8), width = Image_U32LE(h + 12), mips = Image_U32LE(h + 24);
  if (width == 0 || height == 0 || width > uint32_t(IMAGE_LOAD_SIZE_MAX) || height > uint32_t(IMAGE_LOAD_SIZE_MAX))
    return Dds_Refuse(u"画像サイズが不正です");
  out.width = int32_t(width);
  out.height = int32_t(height);
  const bool hasMips = (flags & DDSD_MIPMAPCOUNT) && (caps & DDSCAPS_COMPLEX) && (caps & DDSCAPS_MIPMAP);
  int maxLevels = 1;
  while ((width >> maxLevels) != 0 || (height >> maxLevels) != 0) ++maxLevels;
  if (hasMips && mips > uint32_t(maxLevels)) return Dds_Refuse(u"ミップマップの数が不正です");
  out.mipCount = hasMips ? int32_t(mips) : 0;
  out.cubeFaceCount = (caps2 & DDSCAPS2_CUBEMAP) && (caps2 & DDSCAPS2_ALL_FACES) == DDSCAPS2_ALL_FACES ? DDS_CUBE_FACES : 0;
  const bool compressed = out.format.blockFormat != 0;
  const int64_t rowBytes = int64_t(out.format.bytesPerPixel) * width;
  int64_t pitch = rowBytes;
  if (!compressed && (flags & DDSD_PITCH)) {
    pitch = Image_U32LE(h + 16);
    if (pitch < rowBytes) return Dds_Refuse(u"ピッチが幅より小さいです");
  }
  if (pitch * height > IMAGE_LOAD_SIZE_MAX) return Dds_Refuse(u"画像が大きすぎます");
  out.pitch = compressed ? 0 : int32_t(pitch);
  if (headerOnly != 0) {
    out.pitch = 0;
    *image = out;
    return 0;
  }
  // The level sizes are those of GetBaseImagePixelDataSize, so every consumer finds the levels where
  // this loader put them.
  const int64_t total = GetBaseImagePixelDataSize(&out);
  if (total <= 0 || total > IMAGE_LOAD_SIZE_MAX) return Dds_Refuse(u"画像が大きすぎます");
  uint8_t *pixels = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(total)));
  if (pixels == nullptr) return Dds_Refuse(u"メモリが足りません");
  // A cube map stores each face with its whole chain, so a fewer level count would place faces 2-6
  // wrongly: a cube that ends early is refused, not cut.
  if (compressed || out.mipCount < 2 || out.cubeFaceCount != 0) {
    if (ImageReader_Read(&r, pixels, total) != 0) return Dds_Refuse(u"画像データが足りません", pixels);
  } else {
    // A plain single-face chain that ends early keeps the levels read whole.
    int64_t offset = 0;
    int levels = 0;
    for (; levels < out.mipCount; ++levels) {
      const int64_t w = width >> levels ? width >> levels : 1, hh = height >> levels ? height >> levels : 1;
      const int64_t bytes = levels == 0 ? pitch * height : w * hh * out.format.bytesPerPixel;
      if (ImageReader_Read(&r, pixels + offset, bytes) != 0) break;
      offset += bytes;
    }
    if (levels == 0) return Dds_Refuse(u"画像データが足りません", pixels);
    out.mipCount = levels;
  }
  out.pixels = pixels;
  *image = out;
  return 0;
}
