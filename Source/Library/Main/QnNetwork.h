// TCP sockets as handles of type 10, driven by the window's socket notifications (message 0x505):
// accepting, receiving into a per-socket ring and sending from another. Framed sockets carry every
// message as a 4-byte length (native byte order, little-endian here) and its payload.
//
// The library never starts this module: nothing sets its initialised flag and nothing registers
// handle type 10, so AcceptNetWork, RecvSocket and SendSocket return -1 and Network_ProcessPending
// and Network_Terminate return 0 at their first test. Starting it (listening socket, notification
// window) is left to a builder who enables it; incoming lengths are then capped.
#pragma once

#include <cstdint>

#include "QnHandle.h"
#include "QnRingBuffer.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr unsigned NETWORK_SOCKET_MESSAGE = 0x505;
// The largest incoming message a peer may announce; a larger length fails like a failed growth.
static constexpr uint32_t NETWORK_MAX_MESSAGE_BYTES = 16u << 20;

// ---- Records -------------------------------------------------------------------------------------

// Handle type 10.
struct NETWORK_SOCKET {
  HANDLE_HEADER header;
  int32_t deferred;          // notifications only recorded (readReady, writeReady)
  int32_t valid;             // set at accept
  int32_t ipv6;
  int32_t error;             // set when receiving fails to grow its ring
  int32_t connecting;
  int32_t connected;
  int32_t closeDeletable;    // tested with deleteWhenClosed by the closed-socket deletion
  int32_t acceptFlagCleared; // set to 0 at accept
  int32_t acceptFlagSet;     // set to 1 at accept
  int32_t framed;            // 1 unless raw sockets are chosen
  int32_t deleteWhenClosed;
  uint64_t socket;
  uint32_t receiveRemaining; // payload bytes of the current incoming message still to come
  RING_BUFFER receiveBuffer;
  uint32_t lastMessageSize;
  uint64_t completedBytes;   // total of completed incoming messages
  RING_BUFFER sendBuffer;
  uint32_t sendRemaining;    // payload bytes of the outgoing message still to send
  uint32_t lengthBytesUnsent;
  uint8_t sendLength[4];     // the length field of the outgoing message
  uint8_t peerAddress[16];   // 4 bytes (IPv4) or 8 16-bit values (IPv6)
  uint16_t peerPort;
  int32_t readReady;
  int32_t writeReady;
};

// How the framing reaches the wire: bytes moved, or 0 or -1 when nothing moves now (closed, would
// block or failed). peek leaves received bytes in place.
struct NETWORK_TRANSPORT {
  int (*receive)(void *context, void *buffer, int bytes, int peek);
  int (*send)(void *context, const void *buffer, int bytes);
  void *context;
};

// ---- Functions -----------------------------------------------------------------------------------

int AcceptNetWork(void);
int RecvSocket(int handle);
int SendSocket(int handle);
int Network_ProcessPending(int deleteClosed);
// The window procedure's handler of NETWORK_SOCKET_MESSAGE; window is an HWND.
int64_t Network_OnSocketMessage(void *window, unsigned message, uint64_t socket, uint64_t eventWord);
int Network_Terminate(void);
// Formats with the library's printf engine and logs it with the socket error; returns -1.
int Network_Log(const char16_t *format, ...);

// The framing of one socket (RecvSocket and SendSocket run them under the type's lock).
// Receiving reads the 4-byte length when whole, then the payload into the ring; -1 after a length
// the ring cannot take (error flag set). Sending frames all queued bytes as one message.
int Network_ReceiveFrames(NETWORK_SOCKET *record, const NETWORK_TRANSPORT *transport);
int Network_SendFrames(NETWORK_SOCKET *record, const NETWORK_TRANSPORT *transport);

// Internal, shared with the Windows part.
struct NETWORK_STATE {
  int32_t listenHandle;
  int32_t initialized;      // never set in this library
  void *window;             // receives the socket notifications
  void *buffers[2];         // freed at termination
  int32_t rawSockets;
  int32_t deleteClosedSockets;
  void *thread;             // a network thread created outside the library, stopped at termination
  volatile int32_t threadStop;
  volatile int32_t threadFinished;
  int32_t receiving;        // in-progress flags: a notification dispatched from inside
  int32_t sending;          // Network_ProcessPending does not re-enter the operation
};
extern NETWORK_STATE g_Network;
NETWORK_SOCKET *Network_GetSocket(int handle);
