// The growable byte ring. Its block comes from QnMemory; a failed growth is logged through QnLog.
// The owner of each ring serialises its use; the module keeps no state of its own.

#include "QnRingBuffer.h"

#include "QnBase.h"
#include "QnLog.h"
#include "QnMemory.h"

// ---- Constants ------------------------------------------------------------------------------

static constexpr int64_t RINGBUFFER_GROWTH_SLACK = 1000;  // new capacity: n + size * 3 / 2 + 1000

// ---- Internal -------------------------------------------------------------------------------

static void RingBuffer_WrapPositions(RING_BUFFER *buffer) {
  // Code that fills or drains the ring directly, as the socket framing does, may leave a position
  // standing at the capacity. Folding it to 0 here keeps the distance from a position to the
  // block's end above zero in any allocated ring; a cleared ring, with capacity 0, stays at 0.
  if (buffer->readPosition == buffer->capacity) buffer->readPosition = 0;
  if (buffer->writePosition == buffer->capacity) buffer->writePosition = 0;
}

static void RingBuffer_Clear(RING_BUFFER *buffer) { *buffer = {nullptr, 0, 0, 0, 0}; }

// ---- Public -------------------------------------------------------------------------------------

int RingBuffer_Initialize(RING_BUFFER *buffer) {
  if (buffer == nullptr) return -1;
  RingBuffer_Clear(buffer);
  return 0;
}

// The growth is computed in 64 bits: n may come from a peer, and a 32-bit sum could wrap into a
// small block.
int RingBuffer_Reserve(RING_BUFFER *buffer, int64_t n) {
  if (buffer == nullptr) return -1;
  RingBuffer_WrapPositions(buffer);
  int64_t size = buffer->dataSize;
  // A ring of 1000 bytes holding 600 has 400 free, so a request for 500 goes on to a new block of
  // 500 + 900 + 1000 = 2400 bytes.
  if (n <= static_cast<int64_t>(buffer->capacity) - size) return 0;
  // A size near 2^63 is refused as it stands: the sum would pass 64 bits.
  int64_t capacity = n > INT64_MAX / 2 ? n : n + size * 3 / 2 + RINGBUFFER_GROWTH_SLACK;
  uint8_t *data = nullptr;
  // Refusing larger sizes here leaves data null, so they share the failure path below, and it
  // keeps the later narrowing of the capacity to 32 bits lossless.
  if (capacity <= RING_BUFFER_MAX_CAPACITY)
    data = static_cast<uint8_t *>(Memory_Alloc(static_cast<uint64_t>(capacity), __FILE__, __LINE__));
  if (data == nullptr) {
    Memory_Free(buffer->data);
    RingBuffer_Clear(buffer);
    Log_PrintfUtf16(u"リングバッファの再確保に失敗しました(確保しようとしたサイズ %lld byte)",
                    static_cast<long long>(capacity));
    return -1;
  }
  // The held bytes are laid out from offset 0 of the new block. With capacity 1000, read position
  // 900 and 300 bytes held, bytes 900 to 999 go first and bytes 0 to 199 follow at offset 100.
  if (size > 0) {
    uint32_t first = buffer->capacity - buffer->readPosition;
    if (first >= size) {
      Base_MemCopy(data, buffer->data + buffer->readPosition, static_cast<uint64_t>(size));
    } else {
      Base_MemCopy(data, buffer->data + buffer->readPosition, first);
      Base_MemCopy(data + first, buffer->data, static_cast<uint64_t>(size - first));
    }
  }
  Memory_Free(buffer->data);
  buffer->data = data;
  buffer->capacity = static_cast<uint32_t>(capacity);
  buffer->readPosition = 0;
  buffer->writePosition = static_cast<uint32_t>(size);
  return 0;
}

int RingBuffer_Read(RING_BUFFER *buffer, void *destination, int64_t n, int peek) {
  if (buffer == nullptr || n < 0 || static_cast<int64_t>(buffer->dataSize) < n) return -1;
  // This return must precede the modulo below, since a ring that never grew has capacity 0.
  if (n == 0) return 0;
  RingBuffer_WrapPositions(buffer);
  auto *out = static_cast<uint8_t *>(destination);
  uint32_t count = static_cast<uint32_t>(n);
  uint32_t first = buffer->capacity - buffer->readPosition;
  if (count > first) {
    Base_MemCopy(out, buffer->data + buffer->readPosition, first);
    Base_MemCopy(out + first, buffer->data, count - first);
  } else {
    Base_MemCopy(out, buffer->data + buffer->readPosition, count);
  }
  if (!peek) {
    buffer->readPosition = static_cast<uint32_t>((static_cast<uint64_t>(buffer->readPosition) + count) % buffer->capacity);
    buffer->dataSize -= count;
  }
  return 0;
}

int RingBuffer_Write(RING_BUFFER *buffer, const void *source, int64_t n) {
  // Reserving also folds the positions and guarantees room for n bytes, so the part that wraps to
  // the start of the block cannot reach unread data.
  if (buffer == nullptr || n < 0 || RingBuffer_Reserve(buffer, n) != 0) return -1;
  if (n == 0) return 0;
  const auto *in = static_cast<const uint8_t *>(source);
  const uint32_t count = static_cast<uint32_t>(n);
  const uint32_t first = buffer->capacity - buffer->writePosition;
  if (count > first) {
    Base_MemCopy(buffer->data + buffer->writePosition, in, first);
    Base_MemCopy(buffer->data, in + first, count - first);
  } else {
    Base_MemCopy(buffer->data + buffer->writePosition, in, count);
  }
  // With capacity 1000, a write of 300 bytes at position 900 ends at position 200.
  buffer->writePosition = static_cast<uint32_t>((static_cast<uint64_t>(buffer->writePosition) + count) % buffer->capacity);
  buffer->dataSize += count;
  return 0;
}

int RingBuffer_Terminate(RING_BUFFER *buffer) {
  if (buffer == nullptr) return -1;
  Memory_Free(buffer->data);
  // Clearing drops the freed pointer, so a later reserve or write starts again from an empty ring.
  RingBuffer_Clear(buffer);
  return 0;
}
