// Quenra's handle manager: every resource handed to callers is a record of a registered handle type,
// known outside only by a 32-bit handle (type, check value, index). A check value that cycles per
// type makes a deleted or recycled handle invalid. Also counts pending asynchronous loads per handle.
#pragma once

#include "QnThread.h"

#include <cstdint>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr uint32_t HANDLE_TYPE_MASK = 0x7C000000;
static constexpr uint32_t HANDLE_CHECK_MASK = 0x03FC0000;
static constexpr uint32_t HANDLE_INDEX_MASK = 0x0003FFFF;
static constexpr int HANDLE_TYPE_SHIFT = 26;
static constexpr int HANDLE_CHECK_SHIFT = 18;
static constexpr int HANDLE_TYPE_COUNT = 32;
static constexpr int HANDLE_NAME_BYTES = 128;

enum HANDLE_TYPE_ID : int {
  HANDLE_TYPE_GRAPH = 1,
  HANDLE_TYPE_SOFTIMAGE = 2,
  HANDLE_TYPE_SOUND = 3,
  HANDLE_TYPE_SOFTSOUND = 4,
  HANDLE_TYPE_MUSIC = 5,
  HANDLE_TYPE_MOVIE = 6,
  HANDLE_TYPE_MASK_SCREEN = 7,
  HANDLE_TYPE_FONT = 8,
  HANDLE_TYPE_NETWORK = 10,  // never registered
  HANDLE_TYPE_SHADER = 12,
  HANDLE_TYPE_MODEL_BASE = 13,
  HANDLE_TYPE_MODEL = 14,
  HANDLE_TYPE_VERTEX_BUFFER = 15,
  HANDLE_TYPE_INDEX_BUFFER = 16,
  HANDLE_TYPE_FILE = 17,
  HANDLE_TYPE_SHADOWMAP = 18,
  HANDLE_TYPE_SHADER_CONSTANT_BUFFER = 19,
  HANDLE_TYPE_LIVE2D_MODEL = 20,
};

// ---- Records -------------------------------------------------------------------------------------

struct HANDLE_LIST_NODE {
  int32_t Handle;
  void *Data;
  HANDLE_LIST_NODE *Prev;
  HANDLE_LIST_NODE *Next;
};

struct SIMPLE_LIST_NODE {
  void *Data;
  SIMPLE_LIST_NODE *Prev;
  SIMPLE_LIST_NODE *Next;
};

typedef void (*HANDLE_COMPLETION_CALLBACK)(int handle, void *userData);

// The first fields of every handle record; the module's own fields follow.
struct HANDLE_HEADER {
  int32_t CheckValue;
  int32_t Handle;
  int32_t RecordSize;
  int32_t *DeleteFlag;           // set to -1 when the handle is deleted
  int32_t ASyncLoadCount;        // loads still pending
  int32_t ASyncResult;           // written by the job before it lowers the count
  int32_t ASyncJobIndex;         // -1 when none was recorded
  int32_t DeleteRequest;         // delete as soon as the count reaches 0
  HANDLE_COMPLETION_CALLBACK CompletionCallback;
  void *CompletionUserData;
  HANDLE_LIST_NODE ListNode;
};

typedef int (*HANDLE_RECORD_CALLBACK)(HANDLE_HEADER *record);
// Returns non-zero to keep the record.
typedef int (*HANDLE_DELETE_FILTER)(HANDLE_HEADER *record);

struct HANDLE_TYPE_MANAGER {
  int32_t Initialized;
  HANDLE_HEADER **Records;
  HANDLE_LIST_NODE ListHead;
  HANDLE_LIST_NODE ListTail;
  uint32_t TypeBits;
  int32_t RecordSize;
  int32_t MaxNum;
  int32_t Num;
  int32_t LowestIndex;
  int32_t HighestIndex;
  int32_t CheckCounter;          // survives termination
  TRACKED_CRITICAL_SECTION Lock;
  HANDLE_RECORD_CALLBACK InitializeCallback;
  HANDLE_RECORD_CALLBACK TerminateCallback;
  const wchar_t *Name;
  char16_t NameUtf16[HANDLE_NAME_BYTES / 2];
};

extern HANDLE_TYPE_MANAGER HandleManagerTable[HANDLE_TYPE_COUNT];

// What the asynchronous loader lends the handle manager (installed by its start-up): removing a job
// that has not started (0 when removed) and serving the main-thread requests while waiting.
struct HANDLE_ASYNC_SERVICES {
  int (*DeleteJobIfNotStarted)(int jobIndex);
  void (*ProcessMainThreadRequests)(void);
};

// ---- Functions -----------------------------------------------------------------------------------

int Handle_InitializeType(int typeId, int recordSize, int maxNum, HANDLE_RECORD_CALLBACK initialize,
                          HANDLE_RECORD_CALLBACK terminate, const wchar_t *name);
int Handle_TerminateType(int typeId);
// asyncFlag: the record is created for a load job (count 1). wantedHandle: -1, or a value whose
// index is taken when free and whose check value is used.
int Handle_Create(int typeId, int asyncFlag, int wantedHandle);
HANDLE_HEADER *Handle_GetRecord(int handle);
int Handle_Delete(int handle);
int Handle_DeleteAll(int typeId, HANDLE_DELETE_FILTER filter);
int Handle_ResizeRecord(int handle, int newSize);
int Handle_SetDeleteFlagAddress(int handle, int32_t *flag);
int Handle_IncASyncLoadCount(int handle, int jobIndex);
int Handle_DecASyncLoadCount(int handle);
int Handle_IsASyncLoading(int handle);
int Handle_WaitASyncLoad(int handle);
void Handle_SetASyncServices(const HANDLE_ASYNC_SERVICES *services);

int HandleList_Initialize(HANDLE_LIST_NODE *head, HANDLE_LIST_NODE *tail);
int HandleList_Add(HANDLE_LIST_NODE *head, HANDLE_LIST_NODE *node, int handle, void *data);
int HandleList_Remove(HANDLE_LIST_NODE *node);
int SimpleList_Initialize(SIMPLE_LIST_NODE *head, SIMPLE_LIST_NODE *tail);
int SimpleList_Add(SIMPLE_LIST_NODE *head, SIMPLE_LIST_NODE *node, void *data);
int SimpleList_Remove(SIMPLE_LIST_NODE *node);

// The validity test, inline for hot paths: also requires the handle to be of the expected type.
inline HANDLE_HEADER *Handle_GetTypedRecord(int handle, int typeId) {
  if (handle < 0 || typeId <= 0 || typeId >= HANDLE_TYPE_COUNT) return nullptr;
  const HANDLE_TYPE_MANAGER &manager = HandleManagerTable[typeId];
  if (!manager.Initialized || (uint32_t(handle) & HANDLE_TYPE_MASK) != manager.TypeBits) return nullptr;
  uint32_t index = uint32_t(handle) & HANDLE_INDEX_MASK;
  if (index >= uint32_t(manager.MaxNum)) return nullptr;
  HANDLE_HEADER *record = manager.Records[index];
  if (record == nullptr || (uint32_t(record->CheckValue) << HANDLE_CHECK_SHIFT) != (uint32_t(handle) & HANDLE_CHECK_MASK)) {
    return nullptr;
  }
  return record;
}

// Typed access for a module's own record type (which begins with a HANDLE_HEADER).
template <typename RECORD> inline RECORD *Handle_Get(int handle, int typeId) {
  return reinterpret_cast<RECORD *>(Handle_GetTypedRecord(handle, typeId));
}
