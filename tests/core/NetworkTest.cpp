// Sockets: the module is never started, so every entry returns its not-started value; the framing
// (length field and payload through the rings) is driven directly over a scripted transport:
// messages arriving in pieces, several at once, lengths the ring must refuse, sends merged into one
// message and resumed after partial writes.

#include <cstring>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "LogFile.h"
#include "QnHandle.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnNetwork.h"

namespace {

// A peer's side of a TCP stream: incoming bytes that become available in steps, and an outgoing
// side that takes at most a given number of bytes per call.
struct ScriptedPeer {
  std::vector<uint8_t> incoming;
  size_t readPosition = 0;
  size_t available = 0;  // bytes of incoming the socket holds now
  std::vector<uint8_t> outgoing;
  int sendLimit = 1 << 30;
  int sendCalls = 0;

  static int Receive(void *context, void *buffer, int bytes, int peek) {
    auto *peer = static_cast<ScriptedPeer *>(context);
    size_t held = peer->available - peer->readPosition;
    if (held == 0) return -1;  // would block
    size_t n = bytes < static_cast<int>(held) ? static_cast<size_t>(bytes) : held;
    std::memcpy(buffer, peer->incoming.data() + peer->readPosition, n);
    if (!peek) peer->readPosition += n;
    return static_cast<int>(n);
  }
  static int Send(void *context, const void *buffer, int bytes) {
    auto *peer = static_cast<ScriptedPeer *>(context);
    ++peer->sendCalls;
    int n = bytes < peer->sendLimit ? bytes : peer->sendLimit;
    if (n <= 0) return -1;
    auto *b = static_cast<const uint8_t *>(buffer);
    peer->outgoing.insert(peer->outgoing.end(), b, b + n);
    return n;
  }
  NETWORK_TRANSPORT Transport() { return {Receive, Send, this}; }
  void AddMessage(const std::vector<uint8_t> &payload) {
    uint32_t n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) incoming.push_back(static_cast<uint8_t>(n >> (8 * i)));
    incoming.insert(incoming.end(), payload.begin(), payload.end());
  }
};

struct Socket {
  NETWORK_SOCKET record = {};
  Socket() {
    record.valid = 1;
    record.framed = 1;
    RingBuffer_Initialize(&record.receiveBuffer);
    RingBuffer_Initialize(&record.sendBuffer);
  }
  ~Socket() {
    RingBuffer_Terminate(&record.receiveBuffer);
    RingBuffer_Terminate(&record.sendBuffer);
  }
  std::vector<uint8_t> Received() {
    std::vector<uint8_t> out(record.receiveBuffer.dataSize);
    RingBuffer_Read(&record.receiveBuffer, out.data(), static_cast<int64_t>(out.size()), 1);
    return out;
  }
  // The owner's queueing of outgoing bytes.
  void Queue(const std::vector<uint8_t> &bytes) {
    RING_BUFFER *ring = &record.sendBuffer;
    ASSERT_EQ(RingBuffer_Reserve(ring, static_cast<int64_t>(bytes.size())), 0);
    for (uint8_t b : bytes) {
      if (ring->writePosition == ring->capacity) ring->writePosition = 0;
      ring->data[ring->writePosition++] = b;
      ++ring->dataSize;
    }
  }
};

std::vector<uint8_t> Payload(size_t n, uint8_t start) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i);
  return v;
}

}  // namespace

TEST(Network, NeverStartedEntriesReturnTheirNotStartedValues) {
  EXPECT_EQ(g_Network.initialized, 0);
  EXPECT_EQ(AcceptNetWork(), -1);
  EXPECT_EQ(RecvSocket(0x28040001), -1);
  EXPECT_EQ(SendSocket(0x28040001), -1);
  EXPECT_EQ(RecvSocket(-1), -1);
  EXPECT_EQ(Network_ProcessPending(0), 0);
  EXPECT_EQ(Network_ProcessPending(1), 0);
  EXPECT_EQ(Network_OnSocketMessage(nullptr, NETWORK_SOCKET_MESSAGE, 5, 1), 0);
  EXPECT_EQ(Network_Terminate(), 0);
}

TEST(NetworkFraming, MessageArrivingInPieces) {
  Socket socket;
  ScriptedPeer peer;
  auto payload = Payload(10, 1);
  peer.AddMessage(payload);
  NETWORK_TRANSPORT transport = peer.Transport();
  // Only half the length field: nothing is taken.
  peer.available = 2;
  EXPECT_EQ(Network_ReceiveFrames(&socket.record, &transport), 0);
  EXPECT_EQ(peer.readPosition, 0u);
  EXPECT_EQ(socket.record.receiveRemaining, 0u);
  // The length and 3 payload bytes, then 3 more per notification.
  for (size_t available = 4 + 3; available < 4 + 10; available += 3) {
    peer.available = available;
    EXPECT_EQ(Network_ReceiveFrames(&socket.record, &transport), 0);
    EXPECT_EQ(socket.record.completedBytes, 0u) << available;
    EXPECT_EQ(socket.record.receiveBuffer.dataSize, available - 4);
  }
  EXPECT_EQ(socket.record.lastMessageSize, 10u);
  peer.available = peer.incoming.size();
  EXPECT_EQ(Network_ReceiveFrames(&socket.record, &transport), 0);
  EXPECT_EQ(socket.record.completedBytes, 10u);
  EXPECT_EQ(socket.record.receiveRemaining, 0u);
  EXPECT_EQ(socket.Received(), payload);
}

TEST(NetworkFraming, SeveralMessagesAtOnceAndAcrossTheRingsEnd) {
  Socket socket;
  ScriptedPeer peer;
  std::vector<uint8_t> all;
  for (int m = 0; m < 5; ++m) {
    auto payload = Payload(300 + 400 * m, static_cast<uint8_t>(m * 40));
    peer.AddMessage(payload);
    all.insert(all.end(), payload.begin(), payload.end());
  }
  peer.AddMessage({});  // an empty message completes at once
  peer.available = peer.incoming.size();
  NETWORK_TRANSPORT transport = peer.Transport();
  EXPECT_EQ(Network_ReceiveFrames(&socket.record, &transport), 0);
  EXPECT_EQ(socket.record.completedBytes, all.size());
  EXPECT_EQ(socket.Received(), all);
  // Consume part of the ring so the next message wraps around its end.
  std::vector<uint8_t> sink(all.size() - 100);
  ASSERT_EQ(RingBuffer_Read(&socket.record.receiveBuffer, sink.data(), static_cast<int64_t>(sink.size()), 0), 0);
  auto wrapped = Payload(socket.record.receiveBuffer.capacity - 150, 9);
  peer.AddMessage(wrapped);
  peer.available = peer.incoming.size();
  EXPECT_EQ(Network_ReceiveFrames(&socket.record, &transport), 0);
  std::vector<uint8_t> expected(all.end() - 100, all.end());
  expected.insert(expected.end(), wrapped.begin(), wrapped.end());
  EXPECT_EQ(socket.Received(), expected);
}

TEST(NetworkFraming, OversizedLengthIsRefused) {
  Socket socket;
  ScriptedPeer peer;
  peer.incoming = {0xF0, 0xFF, 0xFF, 0xFF, 1, 2, 3};
  peer.available = peer.incoming.size();
  NETWORK_TRANSPORT transport = peer.Transport();
  EXPECT_EQ(Network_ReceiveFrames(&socket.record, &transport), -1);
  EXPECT_EQ(socket.record.error, 1);
  EXPECT_EQ(socket.record.lastMessageSize, 0xFFFFFFF0u);
  EXPECT_EQ(socket.record.receiveBuffer.data, nullptr);
  EXPECT_EQ(socket.record.receiveRemaining, 0u);
  Socket justOver;
  ScriptedPeer peer2;
  peer2.AddMessage({});
  uint32_t over = NETWORK_MAX_MESSAGE_BYTES + 1;
  for (int i = 0; i < 4; ++i) peer2.incoming[i] = static_cast<uint8_t>(over >> (8 * i));
  peer2.available = 4;
  transport = peer2.Transport();
  EXPECT_EQ(Network_ReceiveFrames(&justOver.record, &transport), -1);
}

// A ring that cannot grow for an announced length: the ring's line with the capacity it tried
// (100 + 0 + 1000), the socket's line with the length, the error flag and -1.
TEST(NetworkFraming, AFailedReservationSetsTheErrorFlag) {
  SetLogOutputEnabled(1);
  Log_TerminateFile();
  Log_InitializeFile();
  Socket socket;
  ScriptedPeer peer;
  peer.AddMessage(Payload(100, 1));
  peer.available = peer.incoming.size();
  NETWORK_TRANSPORT transport = peer.Transport();
  Memory_FailAllocation(0);
  EXPECT_EQ(Network_ReceiveFrames(&socket.record, &transport), -1);
  EXPECT_EQ(0, Memory_FailAllocation(-1));
  EXPECT_EQ(socket.record.error, 1);
  EXPECT_EQ(socket.record.lastMessageSize, 100u);
  EXPECT_EQ(socket.record.receiveRemaining, 0u);
  const std::string log = testlog::ReadLog();
  const std::string ring = testlog::Utf8(u"リングバッファの再確保に失敗しました(確保しようとしたサイズ 1100 byte)\r\n");
  const std::string line = testlog::Utf8(u"受信データを保存するリングバッファのリサイズに失敗しました(データサイズ 100 byte)\r\n");
  EXPECT_NE(std::string::npos, log.find(ring)) << log;
  EXPECT_NE(std::string::npos, log.find(line)) << log;
  Log_TerminateFile();
}

TEST(NetworkFraming, QueuedSendsGoOutAsOneMessage) {
  Socket socket;
  ScriptedPeer peer;
  auto first = Payload(5, 10), second = Payload(7, 50);
  socket.Queue(first);
  socket.Queue(second);
  NETWORK_TRANSPORT transport = peer.Transport();
  EXPECT_EQ(Network_SendFrames(&socket.record, &transport), 0);
  std::vector<uint8_t> expected = {12, 0, 0, 0};
  expected.insert(expected.end(), first.begin(), first.end());
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(peer.outgoing, expected);
  EXPECT_EQ(socket.record.sendBuffer.dataSize, 0u);
  EXPECT_EQ(socket.record.sendRemaining, 0u);
}

TEST(NetworkFraming, PartialWritesResume) {
  Socket socket;
  ScriptedPeer peer;
  auto payload = Payload(11, 100);
  socket.Queue(payload);
  NETWORK_TRANSPORT transport = peer.Transport();
  peer.sendLimit = 3;  // the length field goes out in two calls, the payload 3 bytes at a time
  for (int call = 0; call < 10 && (socket.record.sendBuffer.dataSize > 0 || socket.record.lengthBytesUnsent > 0); ++call)
    EXPECT_EQ(Network_SendFrames(&socket.record, &transport), 0);
  std::vector<uint8_t> expected = {11, 0, 0, 0};
  expected.insert(expected.end(), payload.begin(), payload.end());
  EXPECT_EQ(peer.outgoing, expected);
  // Bytes queued while a message is half sent wait for the next message.
  Socket busy;
  ScriptedPeer peer2;
  transport = peer2.Transport();
  busy.Queue(Payload(6, 1));
  peer2.sendLimit = 7;  // length and 3 payload bytes
  Network_SendFrames(&busy.record, &transport);
  busy.Queue(Payload(2, 200));
  peer2.sendLimit = 1 << 30;
  Network_SendFrames(&busy.record, &transport);
  Network_SendFrames(&busy.record, &transport);
  std::vector<uint8_t> expected2 = {6, 0, 0, 0, 1, 2, 3, 4, 5, 6, 2, 0, 0, 0, 200, 201};
  EXPECT_EQ(peer2.outgoing, expected2);
  // Raw sockets are not framed by this path.
  Socket raw;
  raw.record.framed = 0;
  raw.Queue(Payload(3, 0));
  ScriptedPeer peer3;
  transport = peer3.Transport();
  EXPECT_EQ(Network_SendFrames(&raw.record, &transport), 0);
  EXPECT_TRUE(peer3.outgoing.empty());
}

namespace {

// A started module for the length of a test: type 10 registered, no notification window.
struct NetworkStartedModule {
  NetworkStartedModule() {
    Log_TerminateFile();
    SetLogOutputEnabled(1);
    Log_InitializeFile();
    g_Network.initialized = 1;
    registered = Handle_InitializeType(HANDLE_TYPE_NETWORK, int(sizeof(NETWORK_SOCKET)), 16, nullptr, nullptr, L"Network") == 0;
  }
  ~NetworkStartedModule() {
    if (registered) Handle_TerminateType(HANDLE_TYPE_NETWORK);
    g_Network.initialized = 0;
    Log_TerminateFile();
  }
  bool registered = false;
};

}  // namespace

// Each refusal is one log line: the text, then a single CR LF and the next line's stamp.
TEST(Network, UnusableSocketsAreRefusedWithOneLineEach) {
  NetworkStartedModule module;
  ASSERT_TRUE(module.registered);
  struct {
    int32_t valid, error;
    const char16_t *text;
  } cases[] = {
      {0, 0, u"有効なネットワークハンドルではありません in "},
      {1, 1, u"このネットワークハンドルにはエラーが発生しています in "},
  };
  std::string expected = "^";
  for (const auto &c : cases) {
    const int handle = Handle_Create(HANDLE_TYPE_NETWORK, 0, -1);
    ASSERT_GE(handle, 0);
    NETWORK_SOCKET *record = Network_GetSocket(handle);
    ASSERT_NE(record, nullptr);
    record->valid = c.valid;
    record->error = c.error;
    record->framed = 1;
    EXPECT_EQ(RecvSocket(handle), -1);
    EXPECT_EQ(SendSocket(handle), -1);
    for (const char *where : {"RecvSocket", "SendSocket"}) expected += "\\d+:" + testlog::Utf8(c.text) + where + "\r\n";
    EXPECT_EQ(Handle_Delete(handle), 0);
  }
  const std::string log = testlog::ReadLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_TRUE(std::regex_match(log.substr(3), std::regex(expected + "$"))) << log;
}
