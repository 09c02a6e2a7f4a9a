// Sockets, Windows part: Winsock as the framing's transport, accepting, the receive and send
// operations of a socket handle, the dispatcher of the window's socket notifications, the pending
// message pass and termination. Every entry first tests the module's initialised flag, which this
// library never sets, so none of them touches a lock, a socket or a window here.

#include <cstdarg>

#include "QnChar.h"
#include "QnCharFormat.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnNetwork.h"
#include "QnWinAPI.h"

// ---- Constants ------------------------------------------------------------------------------

static constexpr int NETWORKWIN_LOG_UNITS = 512;
// An accepted socket is already connected and never listens, so the accept and connect events are
// left out of its mask.
static constexpr long NETWORKWIN_SELECT_EVENTS = FD_READ | FD_WRITE | FD_CLOSE;  // 35
// These equal the sizes of sockaddr_in6 and sockaddr_in; accept takes the size as the room it may
// fill.
static constexpr int NETWORKWIN_ADDRESS_BYTES_V6 = 28;
static constexpr int NETWORKWIN_ADDRESS_BYTES_V4 = 16;
// The values match Winsock's FD_ constants, so the event word of a notification can be compared
// with them directly.
enum { NETWORKWIN_EVENT_READ = 1, NETWORKWIN_EVENT_WRITE = 2, NETWORKWIN_EVENT_ACCEPT = 8,
       NETWORKWIN_EVENT_CONNECT = 16, NETWORKWIN_EVENT_CLOSE = 32 };

// ---- Internal -------------------------------------------------------------------------------

static int NetworkWin_Receive(void *context, void *buffer, int bytes, int peek) {
  // The context is the socket value itself, packed into the pointer by NetworkWin_Transport; it is
  // not to be dereferenced or freed.
  SOCKET s = static_cast<SOCKET>(reinterpret_cast<uintptr_t>(context));
  int r = g_WinAPI.recv(s, static_cast<char *>(buffer), bytes, peek ? MSG_PEEK : 0);
  // A result of 0 passes through and means the peer has closed its side; -1 also covers a
  // non-blocking socket with nothing to read yet.
  return r == SOCKET_ERROR ? -1 : r;
}

static int NetworkWin_Send(void *context, const void *buffer, int bytes) {
  SOCKET s = static_cast<SOCKET>(reinterpret_cast<uintptr_t>(context));
  int r = g_WinAPI.send(s, static_cast<const char *>(buffer), bytes, 0);
  // The count may be smaller than the bytes offered, so the caller has to keep the rest for a
  // later send.
  return r == SOCKET_ERROR ? -1 : r;
}

static NETWORK_TRANSPORT NetworkWin_Transport(const NETWORK_SOCKET *record) {
  return {NetworkWin_Receive, NetworkWin_Send, reinterpret_cast<void *>(static_cast<uintptr_t>(record->socket))};
}

static TRACKED_CRITICAL_SECTION *NetworkWin_Lock() { return &HandleManagerTable[HANDLE_TYPE_NETWORK].Lock; }

// The socket of a handle that may be worked on, or null after a line saying why; a handle still
// loading is completed first (outside the lock, which the loader's callbacks take).
static NETWORK_SOCKET *NetworkWin_UsableSocket(int handle, const char16_t *where) {
  if (Network_GetSocket(handle) == nullptr) return nullptr;
  if (Handle_IsASyncLoading(handle) && Handle_WaitASyncLoad(handle) != 0) return nullptr;
  // Looked up a second time because the wait runs without the lock, and the record may have gone
  // meanwhile.
  NETWORK_SOCKET *record = Network_GetSocket(handle);
  if (record == nullptr) return nullptr;
  if (!record->valid) {
    Log_PrintfUtf16(u"有効なネットワークハンドルではありません in %s", where);
    return nullptr;
  }
  if (record->error) {
    Log_PrintfUtf16(u"このネットワークハンドルにはエラーが発生しています in %s", where);
    return nullptr;
  }
  return record;
}

// RecvSocket and SendSocket: the same tests, the in-progress flag, the framing under the lock.
static int NetworkWin_Transfer(int handle, bool receiving) {
  if (!g_Network.initialized) return -1;
  // The flags belong to the module, not to a socket: a receive under way on one handle makes a
  // receive on any other return 0, while sending stays possible.
  int32_t *inProgress = receiving ? &g_Network.receiving : &g_Network.sending;
  if (*inProgress) return 0;
  NETWORK_SOCKET *record = NetworkWin_UsableSocket(handle, receiving ? u"RecvSocket" : u"SendSocket");
  if (record == nullptr) return -1;
  CRITSEC_LOCK(NetworkWin_Lock());
  int r = 0;
  // An unframed socket is left alone here: the result is 0 and no bytes move.
  if (record->framed) {
    *inProgress = 1;
    NETWORK_TRANSPORT transport = NetworkWin_Transport(record);
    r = receiving ? Network_ReceiveFrames(record, &transport) : Network_SendFrames(record, &transport);
    *inProgress = 0;
  }
  CritSec_Unlock(NetworkWin_Lock());
  return r;
}

static int NetworkWin_DeleteFilter(HANDLE_HEADER *header) {
  // The cast holds only while the header is the first member of NETWORK_SOCKET.
  auto *record = reinterpret_cast<NETWORK_SOCKET *>(header);
  if (!record->valid) return 1;
  // A lost connection alone is not enough; both permissions must be set on the record as well.
  bool closed = !record->connected && record->closeDeletable && record->deleteWhenClosed;
  return record->error || closed ? 0 : 1;
}

static NETWORK_SOCKET *NetworkWin_FindBySocket(uint64_t socket) {
  HANDLE_TYPE_MANAGER &manager = HandleManagerTable[HANDLE_TYPE_NETWORK];
  // The walk ends at the tail sentinel, which is no record. The caller must hold the type's lock
  // so that the list stays still.
  for (HANDLE_LIST_NODE *node = manager.ListHead.Next; node != nullptr && node != &manager.ListTail; node = node->Next) {
    auto *record = static_cast<NETWORK_SOCKET *>(node->Data);
    if (record != nullptr && record->socket == socket) return record;
  }
  return nullptr;
}

// ---- Public -------------------------------------------------------------------------------------

int Network_Log(const char16_t *format, ...) {
  char16_t text[NETWORKWIN_LOG_UNITS];
  va_list arguments;
  va_start(arguments, format);
  Char_FormatV(TEXT_ENCODING_UTF16LE, 1, Char_GetNarrowFormat(), TEXT_ENCODING_UTF16LE, text, NETWORKWIN_LOG_UNITS,
               format, arguments);
  va_end(arguments);
  // The entry may be null while Winsock is not loaded; the line then shows 0. With error 10035 a
  // text "x" is logged as "x[10035]" after the prefix.
  int socketError = g_WinAPI.WSAGetLastError != nullptr ? g_WinAPI.WSAGetLastError() : 0;
  Log_PrintfUtf16(u"ネットワークログ。%s[%d]", text, socketError);
  // The constant -1 lets a failing caller log and set its result in one statement, as
  // AcceptNetWork does.
  return -1;
}

// Creates and fills the new handle first, then accepts into it, and deletes it again if a later
// step fails. Returns 1 for an accepted connection and -1 otherwise.
int AcceptNetWork(void) {
  if (!g_Network.initialized) return -1;
  int listenHandle = g_Network.listenHandle;
  if (Handle_IsASyncLoading(listenHandle) && Handle_WaitASyncLoad(listenHandle) != 0) return -1;
  CRITSEC_LOCK(NetworkWin_Lock());
  Network_ProcessPending(0);
  // Fetched after the pending messages have run, since their handlers may change the records.
  NETWORK_SOCKET *listener = Network_GetSocket(listenHandle);
  int handle = listener != nullptr ? Handle_Create(HANDLE_TYPE_NETWORK, 0, -1) : -1;
  NETWORK_SOCKET *record = handle != -1 ? Network_GetSocket(handle) : nullptr;
  if (listener == nullptr || record == nullptr) {
    if (listener != nullptr) Log_AddUtf16(u"accept 用のハンドル作成に失敗しました \n");
    CritSec_Unlock(NetworkWin_Lock());
    return -1;
  }
  record->deferred = 0;
  record->ipv6 = listener->ipv6;
  record->error = 0;
  record->valid = 1;
  record->connected = 1;
  record->acceptFlagCleared = 0;
  record->acceptFlagSet = 1;
  record->framed = g_Network.rawSockets ? 0 : 1;
  // Copied per socket, so a later change of the global setting does not reach connections already
  // accepted.
  record->deleteWhenClosed = g_Network.deleteClosedSockets;
  if (record->framed) {
    RingBuffer_Initialize(&record->receiveBuffer);
    RingBuffer_Initialize(&record->sendBuffer);
    record->receiveRemaining = record->sendRemaining = record->lengthBytesUnsent = 0;
    record->lastMessageSize = 0;
    record->completedBytes = 0;
  }
  sockaddr_storage address = {};
  int addressBytes = record->ipv6 ? NETWORKWIN_ADDRESS_BYTES_V6 : NETWORKWIN_ADDRESS_BYTES_V4;
  SOCKET s = g_WinAPI.accept(static_cast<SOCKET>(listener->socket), reinterpret_cast<sockaddr *>(&address), &addressBytes);
  int r = 1;
  if (s == INVALID_SOCKET) {
    r = Network_Log(u"acceptに失敗しました");
  } else {
    // Stored before notifications are requested, because Network_OnSocketMessage finds the record
    // by this value.
    record->socket = s;
    if (record->ipv6) {
      auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
      for (int i = 0; i < 16; ++i) record->peerAddress[i] = v6->sin6_addr.s6_addr[i];
      record->peerPort = g_WinAPI.ntohs(v6->sin6_port);
    } else {
      auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
      const auto *bytes = reinterpret_cast<const uint8_t *>(&v4->sin_addr);
      for (int i = 0; i < 4; ++i) record->peerAddress[i] = bytes[i];
      record->peerPort = g_WinAPI.ntohs(v4->sin_port);
    }
    // An accepted socket inherits the listener's event selection, so it needs its own. The call
    // also makes the socket non-blocking.
    if (g_WinAPI.WSAAsyncSelect(s, static_cast<HWND>(g_Network.window), NETWORK_SOCKET_MESSAGE,
                                NETWORKWIN_SELECT_EVENTS) == SOCKET_ERROR) {
      r = Network_Log(u"WSAAsyncSelectのエラー in AcceptNetWork");
      g_WinAPI.closesocket(s);
    }
  }
  if (r != 1) Handle_Delete(handle);
  CritSec_Unlock(NetworkWin_Lock());
  return r;
}

int RecvSocket(int handle) { return NetworkWin_Transfer(handle, true); }

int SendSocket(int handle) { return NetworkWin_Transfer(handle, false); }

int Network_ProcessPending(int deleteClosed) {
  if (!g_Network.initialized || g_Network.window == nullptr) return 0;
  CRITSEC_LOCK(NetworkWin_Lock());
  // The sweep precedes the pump: a socket whose close notification is dispatched below stays until
  // a later call with 1.
  if (deleteClosed == 1) Handle_DeleteAll(HANDLE_TYPE_NETWORK, NetworkWin_DeleteFilter);
  MSG message;
  // Only this window's messages are taken. Dispatching happens with the lock held, and the socket
  // handler locks again on the same thread, so the lock must be re-entrant.
  while (g_WinAPI.PeekMessageW(&message, static_cast<HWND>(g_Network.window), 0, 0, PM_REMOVE)) {
    g_WinAPI.TranslateMessage(&message);
    g_WinAPI.DispatchMessageW(&message);
  }
  CritSec_Unlock(NetworkWin_Lock());
  return 0;
}

int64_t Network_OnSocketMessage(void *window, unsigned message, uint64_t socket, uint64_t eventWord) {
  (void)window;
  (void)message;
  if (!g_Network.initialized) return 0;
  CRITSEC_LOCK(NetworkWin_Lock());
  NETWORK_SOCKET *record = NetworkWin_FindBySocket(socket);
  // A notification can still be queued after its socket was closed, so an unknown socket is logged
  // and dropped.
  if (record == nullptr) {
    Log_AddUtf16(u"通信エラー No.1\n");
    CritSec_Unlock(NetworkWin_Lock());
    return 0;
  }
  // The low word is the event, the high word the error: 0x274D0010 gives event 16 (connect) and
  // error 10061 (refused).
  unsigned event = static_cast<unsigned>(eventWord & 0xFFFF), error = static_cast<unsigned>((eventWord >> 16) & 0xFFFF);
  int handle = record->header.Handle;
  int64_t result = 1;
  // For a deferred record, readiness is only noted in flags and no transfer starts.
  if (record->deferred) {
    if (event == NETWORKWIN_EVENT_READ) record->readReady = 1;
    if (event == NETWORKWIN_EVENT_WRITE) record->writeReady = 1;
  } else {
    switch (event) {
      case NETWORKWIN_EVENT_READ: RecvSocket(handle); break;
      case NETWORKWIN_EVENT_WRITE: SendSocket(handle); break;
      case NETWORKWIN_EVENT_ACCEPT: result = AcceptNetWork(); break;
      case NETWORKWIN_EVENT_CONNECT:
        if (error == 0) record->connected = 1, record->connecting = 0;
        break;
      // Only the flag changes; the record and its buffers remain until NetworkWin_DeleteFilter
      // lets a sweep take them.
      case NETWORKWIN_EVENT_CLOSE: record->connected = 0; break;
      default: break;
    }
  }
  CritSec_Unlock(NetworkWin_Lock());
  return result;
}

int Network_Terminate(void) {
  if (!g_Network.initialized) return 0;
  Log_AddUtf16(u"ネットワーク関連の終了処理を行います \n");
  // The thread must have ended before the handles and buffers below are released. The wait has no
  // time limit.
  if (g_Network.thread != nullptr) {
    g_Network.threadStop = 1;
    while (!g_Network.threadFinished) g_WinAPI.Sleep(1);
    g_WinAPI.CloseHandle(static_cast<HANDLE>(g_Network.thread));
  }
  Handle_TerminateType(HANDLE_TYPE_NETWORK);
  // Taken by reference so that the stored pointer itself is cleared.
  for (void *&buffer : g_Network.buffers) {
    Memory_Free(buffer);
    buffer = nullptr;
  }
  if (g_Network.window != nullptr) {
    HWND window = static_cast<HWND>(g_Network.window);
    // Posting only queues the close; the loop below dispatches it before the window pointer is
    // wiped.
    g_WinAPI.PostMessageW(window, WM_CLOSE, 0, 0);
    MSG message;
    while (g_WinAPI.PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
      g_WinAPI.TranslateMessage(&message);
      g_WinAPI.DispatchMessageW(&message);
    }
  }
  // This also clears the initialised flag, so a second call returns at once.
  g_Network = {};
  // Comes after the handles are terminated, as sockets cannot be used once Winsock is shut down.
  g_WinAPI.WSACleanup();
  Log_AddUtf16(u"ネットワーク関連の終了処理は完了しました\n");
  return 0;
}
