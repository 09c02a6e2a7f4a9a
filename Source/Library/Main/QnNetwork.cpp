// Sockets, portable part: the module state, the framing of incoming and outgoing messages over a
// transport, and the validity tests of a socket handle. Winsock, the notification window and the
// handle operations live in Windows/QnNetworkWin.cpp. The state belongs to the main thread; every
// operation on a socket runs under the type-10 lock.

#include "QnNetwork.h"

#include "QnLog.h"

// ---- Constants ------------------------------------------------------------------------------

static constexpr int NETWORK_LENGTH_BYTES = 4;
// Winsock moves at most this many bytes per call (its lengths are ints).
static constexpr uint32_t NETWORK_MAX_CALL_BYTES = 0x40000000;

// ---- State ----------------------------------------------------------------------------------

NETWORK_STATE g_Network;

// ---- Internal -------------------------------------------------------------------------------

static uint32_t Network_ReadLength(const uint8_t *bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

static void Network_WriteLength(uint8_t *bytes, uint32_t length) {
  for (int i = 0; i < NETWORK_LENGTH_BYTES; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
}

static uint32_t Network_Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Receives what is there of the current message into the ring, in two pieces across its end.
static uint32_t Network_ReceivePayload(NETWORK_SOCKET *record, const NETWORK_TRANSPORT *transport) {
  RING_BUFFER *ring = &record->receiveBuffer;
  uint32_t arrived = 0;
  while (record->receiveRemaining > 0) {
    if (ring->writePosition == ring->capacity) ring->writePosition = 0;
    uint32_t piece = Network_Min(Network_Min(record->receiveRemaining, ring->capacity - ring->writePosition),
                                 NETWORK_MAX_CALL_BYTES);
    int got = transport->receive(transport->context, ring->data + ring->writePosition, static_cast<int>(piece), 0);
    if (got <= 0) break;
    uint32_t n = Network_Min(static_cast<uint32_t>(got), piece);
    ring->writePosition += n;
    ring->dataSize += n;
    record->receiveRemaining -= n;
    arrived += n;
    if (n < piece) break;
  }
  return arrived;
}

// Sends queued payload of the current message from the ring's read position.
static uint32_t Network_SendPayload(NETWORK_SOCKET *record, const NETWORK_TRANSPORT *transport) {
  RING_BUFFER *ring = &record->sendBuffer;
  uint32_t sent = 0;
  while (record->sendRemaining > 0 && ring->dataSize > 0) {
    if (ring->readPosition == ring->capacity) ring->readPosition = 0;
    uint32_t piece = Network_Min(Network_Min(record->sendRemaining, ring->dataSize), ring->capacity - ring->readPosition);
    piece = Network_Min(piece, NETWORK_MAX_CALL_BYTES);
    int put = transport->send(transport->context, ring->data + ring->readPosition, static_cast<int>(piece));
    if (put <= 0) break;
    uint32_t n = Network_Min(static_cast<uint32_t>(put), piece);
    ring->readPosition += n;
    ring->dataSize -= n;
    record->sendRemaining -= n;
    sent += n;
    if (n < piece) break;
  }
  return sent;
}

// ---- Public -------------------------------------------------------------------------------------

NETWORK_SOCKET *Network_GetSocket(int handle) {
  return reinterpret_cast<NETWORK_SOCKET *>(Handle_GetTypedRecord(handle, HANDLE_TYPE_NETWORK));
}

int Network_ReceiveFrames(NETWORK_SOCKET *record, const NETWORK_TRANSPORT *transport) {
  for (;;) {
    if (record->receiveRemaining == 0) {
      uint8_t length[NETWORK_LENGTH_BYTES];
      if (transport->receive(transport->context, length, NETWORK_LENGTH_BYTES, 1) < NETWORK_LENGTH_BYTES) return 0;
      if (transport->receive(transport->context, length, NETWORK_LENGTH_BYTES, 0) != NETWORK_LENGTH_BYTES) return 0;
      uint32_t size = Network_ReadLength(length);
      record->lastMessageSize = size;
      // A length beyond the cap is the peer's, not memory's, fault; it fails the same way.
      if (size > NETWORK_MAX_MESSAGE_BYTES || RingBuffer_Reserve(&record->receiveBuffer, size) != 0) {
        Log_PrintfUtf16(u"受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %u byte)", size);
        record->error = 1;
        return -1;
      }
      record->receiveRemaining = size;
    }
    uint32_t arrived = Network_ReceivePayload(record, transport);
    bool complete = record->receiveRemaining == 0;
    if (complete) record->completedBytes += record->lastMessageSize;
    if (!(Network_ProcessPending(0) == 0 && arrived > 0 && complete)) return 0;
  }
}

int Network_SendFrames(NETWORK_SOCKET *record, const NETWORK_TRANSPORT *transport) {
  RING_BUFFER *ring = &record->sendBuffer;
  while (record->framed && ring->dataSize > 0) {
    if (record->lengthBytesUnsent > 0) {
      uint32_t offset = NETWORK_LENGTH_BYTES - record->lengthBytesUnsent;
      int put = transport->send(transport->context, record->sendLength + offset, static_cast<int>(record->lengthBytesUnsent));
      if (put <= 0) return 0;
      record->lengthBytesUnsent -= Network_Min(static_cast<uint32_t>(put), record->lengthBytesUnsent);
      if (record->lengthBytesUnsent > 0) return 0;
    } else if (record->sendRemaining == 0) {
      record->sendRemaining = ring->dataSize;
      Network_WriteLength(record->sendLength, ring->dataSize);
      int put = transport->send(transport->context, record->sendLength, NETWORK_LENGTH_BYTES);
      if (put <= 0) {
        record->sendRemaining = 0;
        return 0;
      }
      if (put < NETWORK_LENGTH_BYTES) {
        record->lengthBytesUnsent = static_cast<uint32_t>(NETWORK_LENGTH_BYTES - put);
        return 0;
      }
    }
    uint32_t sent = Network_SendPayload(record, transport);
    if (!(Network_ProcessPending(0) == 0 && sent > 0 && record->sendRemaining == 0 && ring->dataSize > 0)) return 0;
  }
  return 0;
}
