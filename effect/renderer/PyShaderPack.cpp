// Decodes the back ends' built-in shader packs (Base64 text of an LZ-packed table of code objects,
// written at build time) with the graphics library's decoder of built-in packs.

#include "PyShaderPack.h"

#include "Quenra.h"

namespace PyrelithRenderer {

std::vector<std::vector<uint8_t>> DecodeShaderPack(const char *text, int slots) {
  std::vector<std::vector<uint8_t>> objects;
  const int64_t imageSize = DecodeBuiltInPackText(text, nullptr, 0);
  if (imageSize < 2 * int64_t(slots)) return objects;
  std::vector<uint8_t> image(static_cast<size_t>(imageSize), 0);
  if (DecodeBuiltInPackText(text, image.data(), imageSize) != imageSize) return objects;
  size_t offset = 2 * size_t(slots);
  for (int slot = 0; slot < slots; ++slot) {
    const size_t size = image[2 * size_t(slot)] | size_t(image[2 * size_t(slot) + 1]) << 8;
    if (offset + size > image.size()) return {};
    objects.emplace_back(image.begin() + long(offset), image.begin() + long(offset + size));
    offset += size;
  }
  return objects;
}

}  // namespace PyrelithRenderer
