// The texture loader both graphics back ends hand to the effect runtime: PNG (stb_image), DDS (legacy
// and extended headers; 8-bit RGBA and BC1-3) and uncompressed TGA, recognised by their first bytes,
// decoded into level-0 bytes and created through the graphics device. Files are outside input: every
// size, count and offset is checked against the bytes read, unsupported variants are refused.
#pragma once

#include <cstdint>
#include <vector>

#include "PyBackend.h"
#include "PyFile.h"
#include "PyReference.h"
#include "PyResource.h"

namespace PyrelithRenderer {

// ---- Records ---------------------------------------------------------------------------------------------

struct PngReader {
  std::vector<uint8_t> pixels;  // width x height x 4, RGBA
  int32_t width = 0, height = 0;
  bool Read(const uint8_t *data, int32_t size);
};

struct DdsLevel {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> data;
};

struct DdsReader {
  Pyrelith::HookedAlignedVector<DdsLevel> levels;  // through the library's aligned hooks
  int32_t width = 0, height = 0;
  int32_t kind = 0;    // 0 RGBA8, 1 BC1, 2 BC2, 3 BC3
  int32_t format = 0;  // Backend::TextureFormatType
  bool Read(const uint8_t *data, int32_t size);
};

// True-colour (24 and 32 bits, blue-green-red order) and grey-alpha (16 bits) images, plain or
// run-length coded, any origin; colour-mapped and 16-bit colour images are refused.
struct TgaReader {
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
  bool Read(const uint8_t *data, int32_t size);
};

class TextureLoader final : public Pyrelith::TextureLoader {
 public:
  TextureLoader(Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> device,
                Pyrelith::CountedPtr<Pyrelith::FileInterface> fileInterface, int32_t colorSetting);
  Pyrelith::CountedPtr<Pyrelith::Texture> LoadFromData(const void *data, int32_t size, int32_t textureType,
                                                      bool mipMapEnabled) override;
  Pyrelith::CountedPtr<Pyrelith::Texture> LoadFromPath(const char16_t *path, int32_t textureType) override;
  void Unload(Pyrelith::CountedPtr<Pyrelith::Texture> texture) override { texture.Reset(); }

 private:
  Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> graphicsDevice_;
  Pyrelith::CountedPtr<Pyrelith::FileInterface> fileInterface_;
  int32_t colorSetting_;
  PngReader pngReader_;
  DdsReader ddsReader_;
  TgaReader tgaReader_;
};

// ---- Functions -------------------------------------------------------------------------------------------

// A file interface that is empty gets the library's default one.
Pyrelith::CountedPtr<TextureLoader> MakeTextureLoader(Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> device,
                                                      Pyrelith::CountedPtr<Pyrelith::FileInterface> fileInterface,
                                                      int32_t colorSetting);

}  // namespace PyrelithRenderer
