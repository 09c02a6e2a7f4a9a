// EffectBinaryReader: the bounded little-endian reader of every effect-library format. A read that
// does not fit, or a count outside its limit, puts the reader into its failed state for good; later
// reads then yield 0 and copy nothing, so a parser checks once at its end.
#pragma once

#include <cstdint>
#include <cstring>

namespace Pyrelith {

class EffectBinaryReader {
 public:
  // Counts of lists and string lengths in the effect binary.
  static constexpr int32_t COUNT_LIMIT = 1024;
  // Byte size of one dynamic equation's code.
  static constexpr int32_t EQUATION_SIZE_LIMIT = 102400;

  EffectBinaryReader(const void *data, int64_t size)
      : data_(static_cast<const uint8_t *>(data)), size_(data != nullptr && size > 0 ? size : 0) {}

  bool Failed() const { return state_ != 0; }
  void Fail() { state_ = 2; }
  int64_t Position() const { return position_; }
  int64_t Size() const { return size_; }
  int64_t Remaining() const { return size_ - position_; }
  const uint8_t *Current() const { return data_ + position_; }

  bool Fits(int64_t n) const { return state_ == 0 && n >= 0 && n <= size_ - position_; }

  // Copies n bytes, or fails and copies nothing.
  bool ReadBytes(void *out, int64_t n) {
    if (!Fits(n)) {
      state_ = 2;
      return false;
    }
    if (n != 0) std::memcpy(out, data_ + position_, size_t(n));
    position_ += n;
    return true;
  }
  bool Skip(int64_t n) {
    if (!Fits(n)) {
      state_ = 2;
      return false;
    }
    position_ += n;
    return true;
  }
  // Moves to an absolute position inside the data (the end included).
  bool SeekTo(int64_t position) {
    if (state_ != 0 || position < 0 || position > size_) {
      state_ = 2;
      return false;
    }
    position_ = position;
    return true;
  }

  int32_t ReadInt32() {
    uint8_t b[4];
    if (!ReadBytes(b, 4)) return 0;
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  }
  uint32_t ReadUInt32() { return uint32_t(ReadInt32()); }
  int16_t ReadInt16() {
    uint8_t b[2];
    if (!ReadBytes(b, 2)) return 0;
    return int16_t(uint16_t(b[0] | b[1] << 8));
  }
  uint8_t ReadUInt8() {
    uint8_t b = 0;
    ReadBytes(&b, 1);
    return b;
  }
  float ReadFloat() {
    const uint32_t bits = ReadUInt32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  // A count of 0 .. limit; anything else fails the reader and yields 0.
  int32_t ReadCount(int32_t limit = COUNT_LIMIT) {
    const int32_t value = ReadInt32();
    if (value < 0 || value > limit) {
      state_ = 2;
      return 0;
    }
    return value;
  }

  // Reads into out only when the read succeeds, so a short stream keeps the prior values.
  void ReadInto(int32_t &out) {
    const int32_t v = ReadInt32();
    if (state_ == 0) out = v;
  }
  void ReadInto(float &out) {
    const float v = ReadFloat();
    if (state_ == 0) out = v;
  }
  void ReadInto(float *out, int count) {
    for (int i = 0; i < count; ++i) ReadInto(out[i]);
  }

  template <class T> bool ReadRecord(T &out) { return ReadBytes(&out, int64_t(sizeof(T))); }

 private:
  const uint8_t *data_;
  int64_t size_;
  int64_t position_ = 0;
  int state_ = 0;
};

}  // namespace Pyrelith
