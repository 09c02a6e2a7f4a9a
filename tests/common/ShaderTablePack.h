// The code objects of a table shader pack made by the build (Base64, then LZ, then a 16-bit size per
// slot), decoded into copies so that the pack's text stays as built. Shared by the back ends' tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "QnArchive_.h"

namespace testpack {

// Empty when the pack does not hold exactly that many objects.
inline std::vector<std::vector<uint8_t>> DecodeShaderTablePack(const char *text, int slots) {
  std::vector<std::vector<uint8_t>> objects;
  const size_t length = std::strlen(text);
  std::vector<uint8_t> lz(length);
  const int64_t lzSize = Archive_DecodeBase64(text, length, lz.data(), lz.size());
  if (lzSize <= 0) return objects;
  const int64_t imageSize = Archive_DecodeLZ(lz.data(), size_t(lzSize), nullptr, 0);
  if (slots <= 0 || imageSize < 2 * int64_t(slots)) return objects;
  std::vector<uint8_t> image(static_cast<size_t>(imageSize));
  Archive_DecodeLZ(lz.data(), size_t(lzSize), image.data(), image.size());
  size_t offset = 2 * size_t(slots);
  for (int slot = 0; slot < slots; ++slot) {
    const size_t size = image[2 * size_t(slot)] | size_t(image[2 * size_t(slot) + 1]) << 8;
    if (offset + size > image.size()) return {};
    objects.emplace_back(image.begin() + long(offset), image.begin() + long(offset + size));
    offset += size;
  }
  if (offset != image.size()) return {};
  return objects;
}

}  // namespace testpack
