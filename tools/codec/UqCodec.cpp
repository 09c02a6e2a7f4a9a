// Greedy hash-chain LZ encoder, Huffman encoder and Base64 encoder for the library's packed formats.

#include "UqCodec.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace UqCodec {
namespace {

constexpr size_t kMinMatch = 4;
constexpr size_t kMaxMatch = 8195;
constexpr size_t kMaxDistance = 1u << 24;
constexpr int kHashBits = 17;

void PutU32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Hash4(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - kHashBits);
}

// The escape byte costs two bytes per literal occurrence, so take the rarest byte value.
uint8_t ChooseEscape(const uint8_t *data, size_t size) {
  size_t counts[256] = {};
  for (size_t i = 0; i < size; ++i) ++counts[data[i]];
  return static_cast<uint8_t>(std::min_element(counts, counts + 256) - counts);
}

void EmitMatch(std::vector<uint8_t> &out, uint8_t escape, size_t length, size_t distance) {
  const size_t len = length - kMinMatch;
  const size_t field = distance - 1;
  // Distance kind 3 (previous distance plus one) is never emitted: plain fields decode the same anywhere.
  const unsigned kind = field < 0x100 ? 0 : field < 0x10000 ? 1 : 2;
  const bool extended = len >= 32;
  const unsigned code = static_cast<unsigned>(((len & 31) << 3) | (extended ? 4u : 0u) | kind);
  out.push_back(escape);
  out.push_back(static_cast<uint8_t>(code >= escape ? code + 1 : code));
  if (extended) out.push_back(static_cast<uint8_t>(len >> 5));
  for (unsigned i = 0; i <= kind; ++i) out.push_back(static_cast<uint8_t>(field >> (8 * i)));
}

// Big-endian bit writer of the Huffman header.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint64_t bitCount = 0;
  void Put(uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      if ((bitCount & 7) == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bitCount & 7));
      ++bitCount;
    }
  }
};

unsigned BitWidth(uint64_t v) {
  unsigned n = 0;
  while (v) ++n, v >>= 1;
  return n;
}

// A field of (c + 1) * 2 bits, c in 3 bits, wide enough for v (at most 16 bits).
unsigned WeightFieldCode(uint64_t v) {
  const unsigned bits = BitWidth(v);
  return bits <= 2 ? 0 : (bits + 1) / 2 - 1;
}

}  // namespace

std::vector<uint8_t> EncodeHuffman(const uint8_t *data, size_t size, const uint16_t *givenWeights) {
  constexpr int kLeaves = 256, kNodes = 511;
  uint64_t weight[kNodes] = {};
  if (givenWeights) {
    for (int i = 0; i < kLeaves; ++i) weight[i] = givenWeights[i];
  } else {
    uint64_t counts[kLeaves] = {};
    for (size_t i = 0; i < size; ++i) ++counts[data[i]];
    const uint64_t most = *std::max_element(counts, counts + kLeaves);
    for (int i = 0; i < kLeaves; ++i)
      weight[i] = most <= 0xFFFF ? counts[i] : counts[i] ? std::max<uint64_t>(1, counts[i] * 0xFFFF / most) : 0;
  }

  // The tree as the format defines it: each new node takes the lightest parentless node as child 0
  // and the next lightest as child 1, the lower number winning ties.
  int parent[kNodes], child[kNodes][2];
  std::fill(parent, parent + kNodes, -1);
  for (int n = kLeaves; n < kNodes; ++n) {
    for (int side = 0; side < 2; ++side) {
      int best = -1;
      for (int i = 0; i < n; ++i)
        if (parent[i] < 0 && (best < 0 || weight[i] < weight[best])) best = i;
      parent[best] = n;
      child[n][side] = best;
    }
    weight[n] = weight[child[n][0]] + weight[child[n][1]];
  }
  std::vector<uint8_t> code[kLeaves];  // child numbers from the root down
  for (int leaf = 0; leaf < kLeaves; ++leaf) {
    for (int node = leaf; parent[node] >= 0; node = parent[node])
      code[leaf].push_back(child[parent[node]][1] == node ? 1 : 0);
    std::reverse(code[leaf].begin(), code[leaf].end());
  }

  uint64_t codeBits = 0;
  for (size_t i = 0; i < size; ++i) codeBits += code[data[i]].size();
  const uint64_t codeBytes = (codeBits + 7) / 8;

  BitWriter header;
  const unsigned sizeWidth = std::max(1u, BitWidth(size));
  header.Put(sizeWidth - 1, 6);
  header.Put(size, sizeWidth);
  const unsigned codedWidth = std::max(1u, BitWidth(codeBytes));
  header.Put(codedWidth - 1, 6);
  header.Put(codeBytes, codedWidth);
  unsigned c = WeightFieldCode(weight[0]);
  header.Put(c, 3);
  header.Put(weight[0], (c + 1) * 2);
  for (int i = 1; i < kLeaves; ++i) {
    const int64_t delta = int64_t(weight[i]) - int64_t(weight[i - 1]);
    const uint64_t magnitude = uint64_t(delta < 0 ? -delta : delta);
    c = WeightFieldCode(magnitude);
    header.Put(c, 3);
    header.Put(delta < 0 ? 1 : 0, 1);
    header.Put(magnitude, (c + 1) * 2);
  }

  std::vector<uint8_t> out = std::move(header.bytes);
  const size_t codeStart = out.size();
  out.resize(codeStart + codeBytes, 0);
  uint64_t bit = 0;
  for (size_t i = 0; i < size; ++i)
    for (uint8_t b : code[data[i]]) {
      if (b) out[codeStart + (bit >> 3)] |= uint8_t(1u << (bit & 7));
      ++bit;
    }
  return out;
}

std::vector<uint8_t> EncodeLZ(const uint8_t *data, size_t size, int maxChain) {
  if (size > 0xFFFFFFFFu) throw std::length_error("LZ input over 4 GiB");
  const uint8_t escape = ChooseEscape(data, size);
  std::vector<uint8_t> out(9, 0);
  out.reserve(size / 2 + 16);
  // Positions fit 32 bits (the size is checked above); kNone is past every position that is inserted.
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  std::vector<uint32_t> head(size_t(1) << kHashBits, kNone);
  // The chain links of the last kPrevWindow positions only: a walk stops at the first candidate
  // farther than kMaxDistance, and the link of every nearer candidate is still its own in a ring
  // longer than kMaxDistance. A shader pack's image is near a gigabyte; links for all of it took
  // eight times that.
  constexpr size_t kPrevWindow = size_t(1) << 25;
  static_assert(kPrevWindow > kMaxDistance + 1, "a link in reach must not be overwritten");
  size_t ring = 1;
  while (ring < size && ring < kPrevWindow) ring <<= 1;
  const size_t mask = ring - 1;
  std::vector<uint32_t> prev(ring, kNone);

  auto insert = [&](size_t pos) {
    if (pos + kMinMatch > size) return;
    const uint32_t h = Hash4(data + pos);
    prev[pos & mask] = head[h];
    head[h] = static_cast<uint32_t>(pos);
  };

  size_t pos = 0;
  while (pos < size) {
    size_t bestLen = 0, bestDist = 0;
    if (pos + kMinMatch <= size) {
      const size_t limit = std::min(kMaxMatch, size - pos);
      uint32_t cand = head[Hash4(data + pos)];
      for (int chain = 0; cand != kNone && chain < maxChain; ++chain, cand = prev[cand & mask]) {
        const size_t dist = pos - static_cast<size_t>(cand);
        if (dist > kMaxDistance) break;
        size_t len = 0;
        while (len < limit && data[cand + len] == data[pos + len]) ++len;
        if (len > bestLen) {
          bestLen = len;
          bestDist = dist;
          if (len == limit) break;
        }
      }
    }
    if (bestLen >= kMinMatch) {
      EmitMatch(out, escape, bestLen, bestDist);
      for (size_t i = 0; i < bestLen; ++i) insert(pos + i);
      pos += bestLen;
    } else {
      out.push_back(data[pos]);
      if (data[pos] == escape) out.push_back(escape);
      insert(pos);
      ++pos;
    }
  }
  if (out.size() > 0xFFFFFFFFu) throw std::length_error("LZ stream over 4 GiB");
  PutU32(out, 0, static_cast<uint32_t>(size));
  PutU32(out, 4, static_cast<uint32_t>(out.size()));
  out[8] = escape;
  return out;
}

std::string EncodeBase64(const uint8_t *data, size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (size > 0xFFFFFFFFu) throw std::length_error("Base64 input over 4 GiB");
  std::string text;
  text.reserve(6 + (size + 2) / 3 * 4);
  // Emits the groups for 1 to 3 bytes: 2, 3 or 4 characters.
  auto group = [&](const uint8_t *p, size_t n) {
    const uint32_t v = (uint32_t(p[0]) << 16) | (n > 1 ? uint32_t(p[1]) << 8 : 0) | (n > 2 ? p[2] : 0);
    for (size_t i = 0; i <= n; ++i) text.push_back(kAlphabet[(v >> (18 - 6 * i)) & 63]);
  };
  const uint8_t sizeBytes[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
  group(sizeBytes, 3);
  group(sizeBytes + 3, 1);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) group(data + i, 3);
  if (i < size) group(data + i, size - i);
  return text;
}

}  // namespace UqCodec
