// The library's growable byte ring: the socket module receives into one and sends from another,
// the soft-sound player reads PCM out of one. The held bytes start at the read position and run,
// wrapping at the end of the block, for data size bytes; the next byte goes to the write position.
//
// Writing is done by the owner: after RingBuffer_Reserve(n), copy up to (capacity - write position)
// bytes at the write position and the rest at the start of the block, then move the write position
// past the last byte (wrapping) and add the count to the data size.
#pragma once

#include <cstdint>

struct RING_BUFFER {
  uint8_t *data;           // from Memory_Alloc; null while empty
  uint32_t readPosition;   // a position equal to the capacity means 0
  uint32_t writePosition;
  uint32_t dataSize;       // bytes held
  uint32_t capacity;       // bytes of the block
};

// Capacities are kept below 2^31: a request beyond it fails like an allocation.
static constexpr int64_t RING_BUFFER_MAX_CAPACITY = 0x7FFFFFFF;

int RingBuffer_Initialize(RING_BUFFER *buffer);
// Room for n more bytes: 0 (nothing changes when the ring already has the room, as for n <= 0), or
// -1 when memory runs out (or n is too large), which leaves an empty, cleared ring (the held bytes
// are lost) after a log line.
int RingBuffer_Reserve(RING_BUFFER *buffer, int64_t n);
// Copies n bytes out, consuming them unless peek is set; -1 (nothing copied) when fewer are held.
int RingBuffer_Read(RING_BUFFER *buffer, void *destination, int64_t n, int peek);
// Reserves room and appends n bytes: 0, or -1 as RingBuffer_Reserve.
int RingBuffer_Write(RING_BUFFER *buffer, const void *source, int64_t n);
int RingBuffer_Terminate(RING_BUFFER *buffer);
