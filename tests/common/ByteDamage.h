// The seeded byte damage of the tests' mutation runs: a few edits a file (bytes overwritten, bits
// flipped, telling values written, runs erased, zeroed or filled, the file cut), chosen from the
// kinds a run names, with a share of them aimed at the header where loaders read sizes and counts.
// One definition for every suite, so that a stronger edit reaches all of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

namespace damagedfiles {

enum class Edit {
  Byte,     // one byte overwritten with a random value
  Bit,      // one bit flipped
  Cut,      // the file cut at the edit (never below keep bytes, nor empty)
  Erase,    // a run of 1..eraseMax bytes taken out
  Zero,     // runBytes bytes zeroed
  Extreme,  // one byte set to 0x00, 0xFF, 0x7F, 0x80 or 0x01
  Word,     // a little-endian 32-bit field set to a telling value (0, -1, a sign bit, the file's size...)
  Fill,     // a run of 1..runBytes bytes set to one value
};

// The kinds a run draws from, a kind repeated to weigh it. Held in place, so that a run that counts
// the heap's blocks around its loads sees none of the mutator's.
class EditKinds {
 public:
  EditKinds(std::initializer_list<Edit> kinds) {
    for (const Edit kind : kinds)
      if (count_ < kMost) kinds_[count_++] = kind;
  }
  size_t size() const { return count_; }
  Edit operator[](size_t i) const { return kinds_[i]; }

 private:
  static constexpr size_t kMost = 16;
  Edit kinds_[kMost] = {};
  size_t count_ = 0;
};

struct DamageSpec {
  size_t headerBytes = 0;             // the header's size; 0: the edits land anywhere
  unsigned headerIn = 1, headerOf = 2;  // headerIn edits in headerOf land in the header
  size_t keep = 0;                    // leading bytes no edit touches (a magic checked before all else)
  int maxEdits = 4;                   // 1..maxEdits edits a file
  EditKinds edits = {Edit::Byte, Edit::Bit, Edit::Cut, Edit::Erase, Edit::Zero};
  size_t eraseMax = 200;
  size_t runBytes = 32;
  unsigned cutOneIn = 0;  // besides the edits, one file in cutOneIn is cut short (0: none)
};

// A copy of bytes with 1..spec.maxEdits edits of spec's kinds.
inline std::vector<uint8_t> Damage(std::vector<uint8_t> bytes, std::mt19937 &rng, const DamageSpec &spec) {
  const size_t keep = spec.keep, least = std::max<size_t>(keep, 1);
  const int edits = 1 + int(rng() % unsigned(spec.maxEdits));
  for (int e = 0; e < edits && bytes.size() > keep; ++e) {
    size_t span = bytes.size();
    if (spec.headerBytes > 0 && rng() % spec.headerOf >= spec.headerOf - spec.headerIn)
      span = std::min(span, keep + spec.headerBytes);
    const size_t at = keep + rng() % (span - keep);
    switch (spec.edits[rng() % spec.edits.size()]) {
      case Edit::Byte: bytes[at] = uint8_t(rng()); break;
      case Edit::Bit: bytes[at] ^= uint8_t(1u << (rng() % 8)); break;
      case Edit::Cut: bytes.resize(std::max(at, least)); break;
      case Edit::Erase:
        bytes.erase(bytes.begin() + long(at), bytes.begin() + long(std::min(bytes.size(), at + 1 + rng() % spec.eraseMax)));
        break;
      case Edit::Zero:
        for (size_t k = at; k < std::min(bytes.size(), at + spec.runBytes); ++k) bytes[k] = 0;
        break;
      case Edit::Extreme: {
        static const uint8_t extremes[] = {0x00, 0xFF, 0x7F, 0x80, 0x01};
        bytes[at] = extremes[rng() % 5];
        break;
      }
      case Edit::Word: {
        const uint32_t values[] = {0,           1,           20,          0xFF,       0x100,
                                   1024,        1025,        0xFFFF,      0x10000,    102401,
                                   0x7FFFFFFF,  0x80000000u, 0xFFFFFFFFu, uint32_t(bytes.size()),
                                   uint32_t(rng() % 512),    uint32_t(rng())};
        const uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
        const size_t field = std::min(at, bytes.size() - std::min<size_t>(bytes.size(), 4));
        if (field < keep || field + 4 > bytes.size()) break;
        for (size_t k = 0; k < 4; ++k) bytes[field + k] = uint8_t(v >> (8 * k));
        break;
      }
      case Edit::Fill: {
        const unsigned pick = rng() % 3;
        const uint8_t value = pick == 0 ? 0x00 : pick == 1 ? 0xFF : uint8_t(rng());
        const size_t length = 1 + rng() % spec.runBytes;
        for (size_t k = at; k < std::min(bytes.size(), at + length); ++k) bytes[k] = value;
        break;
      }
    }
  }
  if (spec.cutOneIn > 0 && bytes.size() > least && rng() % spec.cutOneIn == 0)
    bytes.resize(least + rng() % (bytes.size() - least));
  return bytes;
}

// One to four edits: a byte overwritten or flipped, the file cut, a run erased or zeroed. Headers are
// where loaders decide: half the edits land in the first headerBytes.
inline std::vector<uint8_t> Damage(std::vector<uint8_t> bytes, std::mt19937 &rng, size_t headerBytes) {
  DamageSpec spec;
  spec.headerBytes = headerBytes;
  return Damage(std::move(bytes), rng, spec);
}

}  // namespace damagedfiles
