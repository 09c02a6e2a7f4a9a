// Archive format (QNA) and the library's own decoders (LZ, Huffman, Base64).
// The decoders are pure; they read the library's archives, model files, fonts and built-in shader packs.

#include "QnArchive_.h"

#include <cstring>

// ---- Constants ----------------------------------------------------------------------------------

static constexpr size_t ARCHIVE_LZ_HEADER_SIZE = 9;
static constexpr size_t ARCHIVE_BASE64_SIZE_CHARS = 6;

// ---- Internal functions -------------------------------------------------------------------------

static uint32_t Archive_ReadU32(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

static int Archive_Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;  // any other character counts as 0
}

// Decodes n (2 to 4) characters into n - 1 bytes; the characters are read before any byte is written,
// which keeps decoding in place safe.
static void Archive_Base64Group(const char *text, size_t n, uint8_t *out) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 6) | (i < n ? uint32_t(Archive_Base64Value(text[i])) : 0u);
  for (size_t i = 0; i + 1 < n; ++i) out[i] = uint8_t(v >> (16 - 8 * i));
}

// ---- Decoders -----------------------------------------------------------------------------------

int64_t Archive_DecodeLZ(const void *source, size_t sourceSize, void *destination, size_t destinationSize) {
  const uint8_t *src = static_cast<const uint8_t *>(source);
  if (src == nullptr || sourceSize < ARCHIVE_LZ_HEADER_SIZE) return -1;
  const uint32_t decodedSize = Archive_ReadU32(src);
  const uint32_t streamSize = Archive_ReadU32(src + 4);
  if (streamSize < ARCHIVE_LZ_HEADER_SIZE || streamSize > sourceSize) return -1;
  if (destination == nullptr) return decodedSize;
  if (decodedSize > destinationSize) return -1;

  const uint8_t escape = src[8];
  const uint8_t *in = src + ARCHIVE_LZ_HEADER_SIZE;
  const uint8_t *const inEnd = src + streamSize;
  uint8_t *const outStart = static_cast<uint8_t *>(destination);
  uint8_t *out = outStart;
  uint8_t *const outEnd = outStart + decodedSize;
  size_t previousDistance = 0;

  while (in < inEnd) {
    const uint8_t token = *in++;
    if (token != escape) {
      if (out == outEnd) return -1;
      *out++ = token;
      continue;
    }
    if (in == inEnd) return -1;
    const uint8_t c = *in++;
    if (c == escape) {
      if (out == outEnd) return -1;
      *out++ = escape;
      continue;
    }
    const unsigned code = c > escape ? c - 1u : c;
    size_t length = code >> 3;
    if (code & 4) {
      if (in == inEnd) return -1;
      length |= size_t(*in++) << 5;
    }
    length += 4;
    size_t distance;
    const unsigned kind = code & 3;
    if (kind == 3) {
      distance = previousDistance + 1;
    } else {
      if (size_t(inEnd - in) < kind + 1) return -1;
      size_t field = 0;
      for (unsigned i = 0; i <= kind; ++i) field |= size_t(in[i]) << (8 * i);
      in += kind + 1;
      distance = field + 1;
    }
    previousDistance = distance;
    if (distance > size_t(out - outStart) || length > size_t(outEnd - out)) return -1;

    const uint8_t *from = out - distance;
    if (distance >= length) {
      std::memcpy(out, from, length);
      out += length;
    } else {
      // Overlapping copy in doubling blocks: the same bytes as a byte-by-byte copy.
      size_t block = distance;
      size_t left = length;
      while (left > block) {
        std::memcpy(out, from, block);
        out += block;
        left -= block;
        block *= 2;
      }
      std::memcpy(out, from, left);
      out += left;
    }
  }
  if (out != outEnd) return -1;
  return decodedSize;
}

int64_t Archive_DecodeBase64(const char *text, size_t textLength, void *destination, size_t destinationSize) {
  if (text == nullptr || textLength < ARCHIVE_BASE64_SIZE_CHARS) return -1;
  uint8_t sizeBytes[4];
  Archive_Base64Group(text, 4, sizeBytes);
  Archive_Base64Group(text + 4, 2, sizeBytes + 3);
  const uint32_t decodedSize = Archive_ReadU32(sizeBytes);
  if (destination == nullptr) return decodedSize;

  const size_t groups = decodedSize / 3;
  const size_t rest = decodedSize % 3;
  const size_t needed = ARCHIVE_BASE64_SIZE_CHARS + groups * 4 + (rest ? rest + 1 : 0);
  if (decodedSize > destinationSize || needed > textLength) return -1;

  uint8_t *out = static_cast<uint8_t *>(destination);
  const char *in = text + ARCHIVE_BASE64_SIZE_CHARS;
  for (size_t g = 0; g < groups; ++g, in += 4, out += 3) Archive_Base64Group(in, 4, out);
  if (rest) Archive_Base64Group(in, rest + 1, out);
  return decodedSize;
}
