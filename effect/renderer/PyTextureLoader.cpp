// The texture loader and its three readers. Calls stb_image (PNG), the runtime's file interface and the
// graphics device's texture creation. Each loader owns its readers' buffers, which the next load reuses.

#include "PyTextureLoader.h"

#include <cstring>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
// The largest Direct3D 11 texture side: larger images are refused before their pixels are allocated.
#define STBI_MAX_DIMENSIONS 16384
#include "stb_image.h"

namespace PyrelithRenderer {

using Pyrelith::CountedPtr;
namespace Backend = Pyrelith::Backend;

// ---- Constants --------------------------------------------------------------------------------------------

static constexpr int64_t PY_DDS_HEADER_SIZE = 128;
// The 128 bytes of the plain header, magic included, plus the 20 bytes of the extended one.
static constexpr int64_t PY_DDS_DX10_HEADER_SIZE = 148;
static constexpr int64_t PY_TGA_HEADER_SIZE = 18;
static constexpr uint8_t PY_TGA_TYPE_TRUE_COLOR = 2;
static constexpr uint8_t PY_TGA_TYPE_GREY = 3;
// A flag bit on top of the base type: 10 is run-length coded true colour and 11 run-length coded
// grey.
static constexpr uint8_t PY_TGA_TYPE_RLE = 8;
// The largest side a Direct3D 11 texture may have: larger sizes from a file are refused before
// anything is allocated.
static constexpr int64_t PY_TEXTURE_MAX_SIZE = 16384;
// Both origin values are bits of the descriptor byte. With neither set, the first pixel in the
// file is the bottom left one.
static constexpr uint8_t PY_TGA_ORIGIN_RIGHT = 0x10;
static constexpr uint8_t PY_TGA_ORIGIN_TOP = 0x20;

// Links a format number from a DDS file to the back end's format. Kind 0 is uncompressed; kinds 1
// to 3 are block compressed, and for them blockBytes is the size of one 4 by 4 block.
struct DdsFormatRow {
  uint32_t source;  // DXGI format (extended header) or FourCC
  int32_t kind, format, blockBytes;
};

// The first character goes into the lowest byte, as in the file: 'DXT1' gives 0x31545844.
static constexpr uint32_t DDS_FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

static const DdsFormatRow PY_DDS_DXGI_FORMATS[] = {
    {28, 0, Backend::TEXTURE_FORMAT_R8G8B8A8_UNORM, 4}, {29, 0, Backend::TEXTURE_FORMAT_R8G8B8A8_UNORM_SRGB, 4},
    {71, 1, Backend::TEXTURE_FORMAT_BC1, 8},            {72, 1, Backend::TEXTURE_FORMAT_BC1_SRGB, 8},
    {74, 2, Backend::TEXTURE_FORMAT_BC2, 16},           {75, 2, Backend::TEXTURE_FORMAT_BC2_SRGB, 16},
    {77, 3, Backend::TEXTURE_FORMAT_BC3, 16},           {78, 3, Backend::TEXTURE_FORMAT_BC3_SRGB, 16},
};

// These codes carry no sRGB information, so files without the extended header get the plain
// formats.
static const DdsFormatRow PY_DDS_FOURCC_FORMATS[] = {
    {DDS_FourCC('D', 'X', 'T', '1'), 1, Backend::TEXTURE_FORMAT_BC1, 8},
    {DDS_FourCC('D', 'X', 'T', '3'), 2, Backend::TEXTURE_FORMAT_BC2, 16},
    {DDS_FourCC('D', 'X', 'T', '5'), 3, Backend::TEXTURE_FORMAT_BC3, 16},
};

// ---- Internal functions -------------------------------------------------------------------------------------

static uint32_t Texture_U32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Reads little-endian bytes one by one, so p needs no alignment. The caller must have checked that
// the bytes exist.
static uint32_t Texture_U16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// Returns null for a format outside the table, which DdsReader::Read turns into a refusal.
template <size_t N> static const DdsFormatRow *DDS_Find(const DdsFormatRow (&table)[N], uint32_t source) {
  for (const DdsFormatRow &row : table) {
    if (row.source == source) return &row;
  }
  return nullptr;
}

// ---- Readers ----------------------------------------------------------------------------------------------

bool PngReader::Read(const uint8_t *data, int32_t size) {
  int w = 0, h = 0, channels = 0;
  // The final 0 keeps the file's own channel count, so the loop below does the expansion to four
  // channels.
  stbi_uc *image = stbi_load_from_memory(data, size, &w, &h, &channels, 0);
  if (image == nullptr || w <= 0 || h <= 0 || channels < 1 || channels > 4) {
    stbi_image_free(image);
    return false;
  }
  width = w;
  height = h;
  const size_t n = size_t(w) * size_t(h);
  // The output has four bytes per pixel whatever the file holds. Grey is copied to red, green and
  // blue, and a missing alpha becomes 255.
  pixels.resize(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const stbi_uc *s = image + i * size_t(channels);
    uint8_t *d = pixels.data() + i * 4;
    switch (channels) {
      case 4: d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[3]; break;
      case 3: d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255; break;
      case 2: d[0] = d[1] = d[2] = s[0], d[3] = s[1]; break;
      default: d[0] = d[1] = d[2] = s[0], d[3] = 255; break;
    }
  }
  stbi_image_free(image);
  return true;
}

// Picks the pixel format from the header, then copies the mip levels that follow it one after
// another. The size fields are set at the end, so after a failure they still describe an earlier
// file and must not be used.
bool DdsReader::Read(const uint8_t *data, int32_t size) {
  // Cleared first so that a refused file does not leave the levels of the one before.
  levels.clear();
  if (size < PY_DDS_HEADER_SIZE || std::memcmp(data, "DDS ", 4) != 0) return false;
  // The height comes before the width in this header. Both are widened to 64 bits so that large
  // values stay positive and the byte counts below cannot overflow.
  const int64_t h = Texture_U32(data + 12), w = Texture_U32(data + 16);
  int64_t levelCount = Texture_U32(data + 28);
  const uint32_t fourCC = Texture_U32(data + 84);
  const DdsFormatRow *row = nullptr;
  int64_t position = PY_DDS_HEADER_SIZE;
  static const DdsFormatRow rgba8 = {0, 0, Backend::TEXTURE_FORMAT_R8G8B8A8_UNORM, 4};
  if (fourCC == DDS_FourCC('D', 'X', '1', '0')) {
    // The extended header is longer, so the size is checked again before its format field is read.
    if (size < PY_DDS_DX10_HEADER_SIZE) return false;
    row = DDS_Find(PY_DDS_DXGI_FORMATS, Texture_U32(data + 128));
    position = PY_DDS_DX10_HEADER_SIZE;
  } else if (Texture_U32(data + 88) == 32 && Texture_U32(data + 92) == 0xFFu && Texture_U32(data + 96) == 0xFF00u &&
             Texture_U32(data + 100) == 0xFF0000u && Texture_U32(data + 104) == 0xFF000000u) {
    // The masks demand 32 bits with red in the lowest byte, which is already the byte order of the
    // back end's format. Other uncompressed layouts find no row and are refused.
    row = &rgba8;
  } else {
    row = DDS_Find(PY_DDS_FOURCC_FORMATS, fourCC);
  }
  if (row == nullptr || w <= 0 || h <= 0 || w > PY_TEXTURE_MAX_SIZE || h > PY_TEXTURE_MAX_SIZE) return false;
  // A level count of 0 means one level (the header's count is optional in the format).
  if (levelCount == 0) levelCount = 1;
  int64_t lw = w, lh = h;
  for (int64_t i = 0; i < levelCount; ++i) {
    // Blocks are rounded up: a 6 by 6 image takes 2 by 2 blocks, so 32 bytes at 8 bytes per block.
    // Uncompressed it takes 6 * 6 * 4 = 144.
    const int64_t bytes = row->kind == 0 ? lw * lh * 4 : ((lw + 3) / 4) * ((lh + 3) / 4) * row->blockBytes;
    // A level takes at least 4 bytes, so this check also ends the loop for an absurd level count
    // as soon as the data runs out.
    if (bytes > size - position) {
      levels.clear();
      return false;
    }
    DdsLevel level;
    level.width = int32_t(lw);
    level.height = int32_t(lh);
    level.data.assign(data + position, data + position + bytes);
    levels.push_back(std::move(level));
    position += bytes;
    // Sides are halved, rounded down and kept at 1 or more: 5, 2, 1, 1.
    lw = lw / 2 > 0 ? lw / 2 : 1;
    lh = lh / 2 > 0 ? lh / 2 : 1;
  }
  width = int32_t(w);
  height = int32_t(h);
  kind = row->kind;
  format = row->format;
  return true;
}

// Checks the header, unpacks run-length data into a buffer when needed, then writes the pixels as
// RGBA from the top left, whatever order the file uses.
bool TgaReader::Read(const uint8_t *data, int32_t size) {
  if (size < PY_TGA_HEADER_SIZE) return false;
  const int64_t idLength = data[0];
  const uint8_t colorMapType = data[1], imageType = data[2];
  const int64_t mapLength = Texture_U16(data + 5), mapEntryBits = data[7];
  const int64_t w = Texture_U16(data + 12), h = Texture_U16(data + 14);
  const int64_t bits = data[16];
  const uint8_t descriptor = data[17];
  const bool rle = (imageType & PY_TGA_TYPE_RLE) != 0;
  // Without the flag bit, types 2 and 10 are handled alike, as are 3 and 11. Grey is accepted with
  // 16 bits, which is one grey and one alpha byte.
  const uint8_t baseType = imageType & uint8_t(~PY_TGA_TYPE_RLE);
  const bool supported = (baseType == PY_TGA_TYPE_TRUE_COLOR && (bits == 24 || bits == 32)) ||
                         (baseType == PY_TGA_TYPE_GREY && bits == 16);
  if (!supported || colorMapType > 1 || w == 0 || h == 0 || w > PY_TEXTURE_MAX_SIZE || h > PY_TEXTURE_MAX_SIZE) {
    return false;
  }
  // A colour map beside true-colour pixels is unused but still occupies bytes before them.
  const int64_t mapBytes = colorMapType == 1 ? mapLength * ((mapEntryBits + 7) / 8) : 0;
  const int64_t bpp = bits / 8;
  const int64_t offset = PY_TGA_HEADER_SIZE + idLength + mapBytes;
  const int64_t count = w * h;
  // Tested before the pointer is formed, since the id and map lengths come from the file.
  if (offset > size) return false;
  const uint8_t *source = data + offset;
  const int64_t available = size - offset;
  std::vector<uint8_t> expanded;
  if (rle) {
    // A packet of 1 + bpp bytes gives at most 128 pixels: anything claiming more is refused before
    // the buffer is made.
    if (count > available / (1 + bpp) * 128 + 128) return false;
    // For 3 bytes per pixel, 1000 available bytes allow up to 250 * 128 + 128 = 32128 pixels; the
    // extra 128 makes up for the division rounding down.
    expanded.resize(size_t(count * bpp));
    int64_t pos = 0, done = 0;
    while (done < count) {
      if (pos >= available) return false;
      const uint8_t header = source[pos++];
      // The low seven bits hold the run length less one, so 0x83 means 4 pixels.
      const int64_t run = (header & 0x7F) + 1;
      // A packet may run over the end of a row but not past the last pixel, which would write
      // outside the buffer.
      if (run > count - done) return false;
      // With the top bit set, one stored pixel is repeated for the whole run. Otherwise the run's
      // pixels follow one by one.
      if ((header & 0x80) != 0) {
        if (bpp > available - pos) return false;
        for (int64_t i = 0; i < run; ++i) std::memcpy(&expanded[size_t((done + i) * bpp)], source + pos, size_t(bpp));
        pos += bpp;
      } else {
        if (run * bpp > available - pos) return false;
        std::memcpy(&expanded[size_t(done * bpp)], source + pos, size_t(run * bpp));
        pos += run * bpp;
      }
      done += run;
    }
    // From here both forms are read alike. The buffer is declared outside this branch because
    // source points into it until the copy is done.
    source = expanded.data();
  } else if (count * bpp > available) {
    return false;
  }
  width = int32_t(w);
  height = int32_t(h);
  pixels.resize(size_t(count * 4));
  const bool top = (descriptor & PY_TGA_ORIGIN_TOP) != 0, right = (descriptor & PY_TGA_ORIGIN_RIGHT) != 0;
  for (int64_t y = 0; y < h; ++y) {
    // Rows are flipped unless the file starts at the top: in an image of 4 rows, output row 0
    // comes from stored row 3.
    const int64_t sy = top ? y : h - 1 - y;
    for (int64_t x = 0; x < w; ++x) {
      const int64_t sx = right ? w - 1 - x : x;
      const uint8_t *s = source + (sy * w + sx) * bpp;
      uint8_t *d = pixels.data() + (y * w + x) * 4;
      if (bpp == 2) {
        d[0] = d[1] = d[2] = s[0], d[3] = s[1];
      } else {
        // The file stores blue, green, red, so the first and third bytes change places. Pixels of
        // 24 bits become opaque.
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = bpp == 4 ? s[3] : 255;
      }
    }
  }
  return true;
}

// ---- Loader ------------------------------------------------------------------------------------------------

TextureLoader::TextureLoader(CountedPtr<Backend::GraphicsDevice> device, CountedPtr<Pyrelith::FileInterface> fileInterface,
                             int32_t colorSetting)
    : graphicsDevice_(std::move(device)), fileInterface_(std::move(fileInterface)), colorSetting_(colorSetting) {
  // A null file interface is replaced here, so LoadFromPath has one to open files with.
  if (!fileInterface_) fileInterface_ = CountedPtr<Pyrelith::FileInterface>(new Pyrelith::DefaultFileInterface());
}

// Chooses a reader by the first bytes, then makes the texture from the reader's buffer. The
// readers are shared by all loads of this object, so two loads must not run at the same time.
CountedPtr<Pyrelith::Texture> TextureLoader::LoadFromData(const void *data, int32_t size, int32_t textureType,
                                                          bool mipMapEnabled) {
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  // The signature tests below read the first four bytes.
  if (bytes == nullptr || size < 4) return nullptr;
  Backend::TextureParameter parameter;
  const uint8_t *initial = nullptr;
  size_t initialSize = 0;
  const std::vector<uint8_t> *pixels = nullptr;
  int32_t w = 0, h = 0;
  if (bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') {
    if (!pngReader_.Read(bytes, size)) return nullptr;
    pixels = &pngReader_.pixels, w = pngReader_.width, h = pngReader_.height;
  } else if (std::memcmp(bytes, "DDS ", 4) == 0) {
    if (!ddsReader_.Read(bytes, size)) return nullptr;
    // A DDS file decides its own format, so the colour setting and texture type have no influence
    // here. Just the first level is handed on, and mipMapEnabled is not consulted.
    parameter.format = ddsReader_.format;
    parameter.size[0] = ddsReader_.levels[0].width;
    parameter.size[1] = ddsReader_.levels[0].height;
    parameter.mipCount = 1;
    initial = ddsReader_.levels[0].data.data();
    initialSize = ddsReader_.levels[0].data.size();
  } else {
    // TGA has no signature at its start, so whatever is neither PNG nor DDS is tried as TGA and
    // refused by its header checks.
    if (!tgaReader_.Read(bytes, size)) return nullptr;
    pixels = &tgaReader_.pixels, w = tgaReader_.width, h = tgaReader_.height;
  }
  if (pixels != nullptr) {
    // The sRGB format is for colour textures under colour setting 1; other texture types keep
    // their stored values.
    parameter.format = colorSetting_ == 1 && textureType == Pyrelith::TEXTURE_COLOR ? Backend::TEXTURE_FORMAT_R8G8B8A8_UNORM_SRGB
                                                                                   : Backend::TEXTURE_FORMAT_R8G8B8A8_UNORM;
    parameter.size[0] = w;
    parameter.size[1] = h;
    parameter.mipCount = mipMapEnabled ? 0 : 1;
    initial = pixels->data();
    initialSize = pixels->size();
  }
  CountedPtr<Pyrelith::Texture> texture(new Pyrelith::Texture());
  // Without a device the texture is still returned, with no backend texture made for it, so a
  // result that is not null does not prove that one exists.
  if (graphicsDevice_) texture->backendTexture = graphicsDevice_->MakeTexture(parameter, initial, initialSize);
  return texture;
}

CountedPtr<Pyrelith::Texture> TextureLoader::LoadFromPath(const char16_t *path, int32_t textureType) {
  if (path == nullptr || !fileInterface_) return nullptr;
  CountedPtr<Pyrelith::FileReader> reader = fileInterface_->OpenRead(path);
  if (!reader) return nullptr;
  const std::u16string_view text(path);
  // The marker is looked for in the whole path, so a folder name containing it counts too. The
  // match is case sensitive.
  const bool mipMapEnabled = text.find(u"_NoMip") == std::u16string_view::npos;
  std::vector<uint8_t> bytes;
  // The size limit protects the narrowing to int32_t in the call below. An empty file passes here
  // and is refused there by its size.
  if (!Pyrelith::ReadWholeFile(*reader, bytes) || bytes.size() > size_t(INT32_MAX)) return nullptr;
  return LoadFromData(bytes.data(), int32_t(bytes.size()), textureType, mipMapEnabled);
}

CountedPtr<TextureLoader> MakeTextureLoader(CountedPtr<Backend::GraphicsDevice> device,
                                            CountedPtr<Pyrelith::FileInterface> fileInterface, int32_t colorSetting) {
  return CountedPtr<TextureLoader>(new TextureLoader(std::move(device), std::move(fileInterface), colorSetting));
}

}  // namespace PyrelithRenderer
