// A font data file written from the file format: header, LZ-packed header body with the character
// records and kerning pairs, and one-bit, four-bit or eight-bit glyph images, packed or not.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "UqCodec.h"

namespace fonttest {

// One character to write. The code, draw offsets, advance and size go into a 32-byte record, while
// the picture is computed from Level, so a test can recompute each expected pixel without storing
// an image. packed selects LZ for this glyph's image alone.
struct Glyph {
  uint32_t code;
  int width, height, drawX, drawY, advance;
  bool packed;
};

// Level of pixel (x, y) of a glyph in 0..15: a pattern that differs per code.
inline int Level(uint32_t code, int x, int y) { return int((code * 7 + x * 3 + y * 5) % 16); }

// Overwrites four bytes in place, lowest byte first; v must already reach at + 4, as nothing is
// grown here.
inline void Put32(std::vector<uint8_t> &v, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(value >> (8 * i));
}

// format 0 one bit, 1 four bits, 2 eight bits.
inline std::vector<uint8_t> WriteFontData(const std::vector<Glyph> &glyphs, int format, int version,
                                   const std::vector<std::array<uint32_t, 3>> &kerning = {}, int cellSize = 16) {
  std::vector<uint8_t> images;
  std::vector<uint8_t> records;
  uint32_t decodeSize = 0;
  for (const Glyph &g : glyphs) {
    const int bits = format == 0 ? 1 : format == 1 ? 4 : 8;
    // Rows are padded to whole bytes: width 10 gives 2 bytes at one bit, 5 at four bits and 10 at
    // eight. Width 0 gives pitch 0 and an empty image.
    const uint32_t pitch = uint32_t((g.width * bits + 7) / 8);
    std::vector<uint8_t> image(size_t(pitch) * g.height, 0);
    for (int y = 0; y < g.height; ++y) {
      for (int x = 0; x < g.width; ++x) {
        const int v = Level(g.code, x, y);
        uint8_t &b = image[size_t(y) * pitch + x * bits / 8];
        // The leftmost pixel is the top bit, and levels 8 to 15 set it.
        if (format == 0) b |= uint8_t((v >= 8) << (7 - x % 8));
        else if (format == 1) b |= uint8_t(v << (x % 2 == 0 ? 4 : 0));
        else b = uint8_t(v * 17);
      }
    }
    std::vector<uint8_t> stored = g.packed ? UqCodec::EncodeLZ(image.data(), image.size()) : image;
    // Ends as the largest unpacked size among the packed glyphs, 0 when none is packed.
    if (g.packed) decodeSize = std::max<uint32_t>(decodeSize, uint32_t(image.size()));
    std::vector<uint8_t> record(32, 0);
    Put32(record, 0, g.code);
    record[4] = g.packed;
    const int16_t fields[3] = {int16_t(g.drawX), int16_t(g.drawY), int16_t(g.advance)};
    std::memcpy(&record[6], fields, 6);
    const uint16_t size[2] = {uint16_t(g.width), uint16_t(g.height)};
    std::memcpy(&record[12], size, 4);
    // The offset counts from the start of the image block, so it must be taken before this glyph's
    // bytes are appended.
    Put32(record, 16, uint32_t(images.size()));
    Put32(record, 20, pitch);
    records.insert(records.end(), record.begin(), record.end());
    images.insert(images.end(), stored.begin(), stored.end());
  }
  std::vector<uint8_t> body(256, 0);
  const char16_t face[] = u"Writer Face";
  std::memcpy(body.data(), face, sizeof(face));
  std::vector<uint8_t> base(64, 0);
  base[0] = 6, base[2] = 16, base[4] = 16, base[14] = 0xFF, base[15] = 0xFF;
  base[10] = uint8_t(cellSize), base[11] = uint8_t(cellSize >> 8);
  Put32(base, 20, uint32_t(kerning.size()));
  // Version 0 keeps only the first 20 bytes, which drops the kerning count at offset 20. The cut
  // comes after Put32, which needs the longer buffer.
  if (version == 0) base.resize(20);
  body.insert(body.end(), base.begin(), base.end());
  std::vector<uint8_t> tail(68, 0);
  tail[0] = uint8_t(format);
  body.insert(body.end(), tail.begin(), tail.end());
  body.insert(body.end(), records.begin(), records.end());
  for (const auto &k : kerning) {
    std::vector<uint8_t> pair(16, 0);
    Put32(pair, 0, k[0]), Put32(pair, 4, k[1]), Put32(pair, 8, k[2]);
    body.insert(body.end(), pair.begin(), pair.end());
  }
  const std::vector<uint8_t> packedBody = UqCodec::EncodeLZ(body.data(), body.size());
  std::vector<uint8_t> file(24, 0);
  std::memcpy(file.data(), "FNTF", 4);
  file[4] = uint8_t(version);
  file.insert(file.end(), packedBody.begin(), packedBody.end());
  // At this point the file holds just the header and packed body, so its size is the offset where
  // the images begin; appending them earlier would break that.
  Put32(file, 8, uint32_t(file.size()));
  Put32(file, 12, decodeSize);
  Put32(file, 16, uint32_t(glyphs.size()));
  uint32_t above = 0;
  for (const Glyph &g : glyphs) above += g.code > 0xFFFF;
  Put32(file, 20, above);
  file.insert(file.end(), images.begin(), images.end());
  return file;
}

}  // namespace fonttest
