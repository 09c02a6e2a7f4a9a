// The byte ring: the growth rule's capacities, reads and peeks across the wrap, growth keeping the
// held bytes in order, and a long random run against a std::deque model; refusing sizes whose
// growth would not fit 32 bits, and leaving a ring that has the room as it is.

#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "QnRingBuffer.h"

namespace {

// The owner's write, as the ring's users do it: reserve, then copy in up to two pieces.
int Write(RING_BUFFER *ring, const uint8_t *bytes, uint32_t n) {
  if (RingBuffer_Reserve(ring, n) != 0) return -1;
  if (ring->writePosition == ring->capacity) ring->writePosition = 0;
  uint32_t first = ring->capacity - ring->writePosition;
  if (first > n) first = n;
  std::memcpy(ring->data + ring->writePosition, bytes, first);
  std::memcpy(ring->data, bytes + first, n - first);
  ring->writePosition = (ring->writePosition + n) % ring->capacity;
  ring->dataSize += n;
  return 0;
}

std::vector<uint8_t> CountingBytes(uint32_t n, uint8_t start) {
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i);
  return v;
}

}  // namespace

TEST(RingBuffer, GrowthRule) {
  RING_BUFFER ring;
  ASSERT_EQ(RingBuffer_Initialize(&ring), 0);
  EXPECT_EQ(ring.data, nullptr);
  ASSERT_EQ(RingBuffer_Reserve(&ring, 100), 0);
  EXPECT_EQ(ring.capacity, 1100u);
  auto bytes = CountingBytes(1000, 0);
  ASSERT_EQ(Write(&ring, bytes.data(), 1000), 0);
  uint8_t *block = ring.data;
  ASSERT_EQ(RingBuffer_Reserve(&ring, 100), 0);  // 1100 suffices
  EXPECT_EQ(ring.data, block);
  EXPECT_EQ(ring.capacity, 1100u);
  ASSERT_EQ(RingBuffer_Reserve(&ring, 200), 0);
  EXPECT_EQ(ring.capacity, 200u + 1500 + 1000);
  std::vector<uint8_t> out(1000);
  ASSERT_EQ(RingBuffer_Read(&ring, out.data(), 1000, 0), 0);
  EXPECT_EQ(out, bytes);
  EXPECT_EQ(ring.dataSize, 0u);
  EXPECT_EQ(RingBuffer_Read(&ring, out.data(), 1, 0), -1);
  EXPECT_EQ(RingBuffer_Terminate(&ring), 0);
  EXPECT_EQ(ring.data, nullptr);
  EXPECT_EQ(ring.capacity, 0u);
}

TEST(RingBuffer, WrappedPeekReadAndGrowth) {
  RING_BUFFER ring;
  RingBuffer_Initialize(&ring);
  auto first = CountingBytes(900, 1);
  ASSERT_EQ(Write(&ring, first.data(), 900), 0);  // capacity 1900
  std::vector<uint8_t> sink(900);
  ASSERT_EQ(RingBuffer_Read(&ring, sink.data(), 800, 0), 0);  // read position 800, 100 held
  auto second = CountingBytes(1500, 77);
  ASSERT_EQ(Write(&ring, second.data(), 1500), 0);            // wraps: 100 + 1500 held in 1900
  ASSERT_EQ(ring.capacity, 1900u);
  EXPECT_LT(ring.writePosition, ring.readPosition);
  std::vector<uint8_t> expected(first.begin() + 800, first.end());
  expected.insert(expected.end(), second.begin(), second.end());
  std::vector<uint8_t> peeked(1600);
  uint32_t readBefore = ring.readPosition, writeBefore = ring.writePosition;
  ASSERT_EQ(RingBuffer_Read(&ring, peeked.data(), 1600, 1), 0);
  EXPECT_EQ(peeked, expected);
  EXPECT_EQ(ring.readPosition, readBefore);
  EXPECT_EQ(ring.writePosition, writeBefore);
  EXPECT_EQ(ring.dataSize, 1600u);
  // One byte more than held: -1 and nothing copied.
  std::vector<uint8_t> untouched(1601, 0xEE);
  EXPECT_EQ(RingBuffer_Read(&ring, untouched.data(), 1601, 1), -1);
  EXPECT_EQ(untouched[0], 0xEE);
  // Growing a wrapped ring puts the held bytes at position 0 in order.
  ASSERT_EQ(RingBuffer_Reserve(&ring, 1000), 0);
  EXPECT_EQ(ring.readPosition, 0u);
  EXPECT_EQ(ring.writePosition, 1600u);
  EXPECT_EQ(std::memcmp(ring.data, expected.data(), 1600), 0);
  RingBuffer_Terminate(&ring);
}

TEST(RingBuffer, RandomRunAgainstAModel) {
  RING_BUFFER ring;
  RingBuffer_Initialize(&ring);
  std::deque<uint8_t> model;
  std::mt19937 rng(1);
  uint8_t next = 0;
  for (int step = 0; step < 5000; ++step) {
    if (rng() % 2) {
      uint32_t n = rng() % 700;
      std::vector<uint8_t> bytes(n);
      for (auto &b : bytes) b = next++;
      ASSERT_EQ(Write(&ring, bytes.data(), n), 0);
      model.insert(model.end(), bytes.begin(), bytes.end());
    } else {
      uint32_t n = rng() % 900;
      std::vector<uint8_t> out(n + 1);
      int peek = rng() % 4 == 0;
      int r = RingBuffer_Read(&ring, out.data(), n, peek);
      if (n > model.size()) {
        ASSERT_EQ(r, -1);
        continue;
      }
      ASSERT_EQ(r, 0);
      ASSERT_TRUE(std::equal(out.begin(), out.begin() + n, model.begin()));
      if (!peek) model.erase(model.begin(), model.begin() + n);
    }
    ASSERT_EQ(ring.dataSize, model.size());
  }
  RingBuffer_Terminate(&ring);
}

TEST(RingBuffer, RefusesGrowthBeyondThirtyTwoBits) {
  RING_BUFFER ring;
  RingBuffer_Initialize(&ring);
  auto bytes = CountingBytes(10, 0);
  ASSERT_EQ(Write(&ring, bytes.data(), 10), 0);
  // A peer's 0xFFFFFFF0 would wrap a 32-bit capacity into a small block: refused, ring cleared.
  EXPECT_EQ(RingBuffer_Reserve(&ring, 0xFFFFFFF0LL), -1);
  EXPECT_EQ(ring.data, nullptr);
  EXPECT_EQ(ring.dataSize, 0u);
  EXPECT_EQ(ring.capacity, 0u);
  EXPECT_EQ(RingBuffer_Reserve(&ring, 0), 0);
  RingBuffer_Terminate(&ring);
}

// A ring whose capacity already covers the held bytes plus n is left as it is: a negative n, or 0,
// changes nothing and loses no byte.
TEST(RingBuffer, ReservingNoMoreRoomChangesNothing) {
  RING_BUFFER ring;
  RingBuffer_Initialize(&ring);
  EXPECT_EQ(RingBuffer_Reserve(&ring, -1), 0);
  EXPECT_EQ(ring.data, nullptr);
  EXPECT_EQ(ring.capacity, 0u);
  auto bytes = CountingBytes(30, 7);
  ASSERT_EQ(Write(&ring, bytes.data(), 30), 0);  // capacity 30 + 0 + 1000
  for (int64_t n : {int64_t(0), int64_t(-1), int64_t(-30), int64_t(-1000000), INT64_MIN}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(RingBuffer_Reserve(&ring, n), 0);
    EXPECT_EQ(ring.capacity, 1030u);
    EXPECT_EQ(ring.dataSize, 30u);
  }
  std::vector<uint8_t> out(30);
  ASSERT_EQ(RingBuffer_Read(&ring, out.data(), 30, 0), 0);
  EXPECT_EQ(out, bytes);
  RingBuffer_Terminate(&ring);
}
