// Handle manager: one table of record pointers per registered handle type, with a check value per
// record that a stale handle no longer matches, a list of the type's live records, a lock per type,
// and the counts of asynchronous loads pending on each handle. Records come from QnMemory; messages
// go to QnLog; waits for pending loads go through the asynchronous loader's handle wait, serving
// with the services the loader lends.

#include "QnHandle.h"
#include "QnASyncLoad.h"
#include "QnChar.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int HANDLE_CHECK_CYCLE = 255;  // check values 1..254, then 0
// The index field is 18 bits wide, so a type can hold at most 0x3FFFF + 1 = 262144 records.
static constexpr int HANDLE_MAX_COUNT = int(HANDLE_INDEX_MASK) + 1;

// ---- State ---------------------------------------------------------------------------------------

HANDLE_TYPE_MANAGER HandleManagerTable[HANDLE_TYPE_COUNT];
// Zero until Handle_SetASyncServices fills it, so Handle_Delete tests the job-removal pointer
// before it calls it.
static HANDLE_ASYNC_SERVICES g_HandleASync;

// ---- Internal functions --------------------------------------------------------------------------

static HANDLE_TYPE_MANAGER *Handle_Manager(int typeId) {
  // Type 0 is refused, so a handle value of 0 never finds a manager.
  if (typeId <= 0 || typeId >= HANDLE_TYPE_COUNT || !HandleManagerTable[typeId].Initialized) return nullptr;
  return &HandleManagerTable[typeId];
}

// The type field is bits 26 to 30. The sign bit is outside it, which keeps real handles
// non-negative and leaves negative values free for errors.
static int Handle_TypeOf(int handle) { return int((uint32_t(handle) & HANDLE_TYPE_MASK) >> HANDLE_TYPE_SHIFT); }

// The line comes from the caller, because __LINE__ written here would name this helper for every
// lock.
static void Handle_Lock(HANDLE_TYPE_MANAGER *manager, int line) { CritSec_Lock(&manager->Lock, __FILE__, line); }
static void Handle_Unlock(HANDLE_TYPE_MANAGER *manager) { CritSec_Unlock(&manager->Lock); }

// Picks a free slot, or -1 when none is left; called under the type lock. The cheap choices come
// first: the wanted slot, one past the highest, one below the lowest. With 4 slots and records at
// 2 and 3, the result is 1; once 1 is taken too, only the scan finds 0.
static int Handle_ChooseIndex(HANDLE_TYPE_MANAGER *manager, int wantedHandle) {
  if (wantedHandle >= 0) {
    int wanted = int(uint32_t(wantedHandle) & HANDLE_INDEX_MASK);
    // A wanted slot that is out of range or taken is no error: the search goes on and the new
    // handle gets another index.
    if (wanted < manager->MaxNum && manager->Records[wanted] == nullptr) return wanted;
  }
  // An empty table keeps both bounds at 0, so without this test the next line would skip slot 0.
  if (manager->Num == 0) return 0;
  if (manager->HighestIndex + 1 < manager->MaxNum) return manager->HighestIndex + 1;
  if (manager->LowestIndex >= 2) return manager->LowestIndex - 1;
  for (int i = 0; i < manager->MaxNum; ++i) {
    if (manager->Records[i] == nullptr) return i;
  }
  return -1;
}

// Removes a record whose pending loads are settled; called under the type lock.
static int Handle_Remove(HANDLE_TYPE_MANAGER *manager, HANDLE_HEADER *record) {
  // The callback runs while the record is still in the table and the list. A return of 1 stops the
  // removal: the record stays and its handle remains valid.
  if (manager->TerminateCallback != nullptr && manager->TerminateCallback(record) == 1) return 0;
  int index = int(uint32_t(record->Handle) & HANDLE_INDEX_MASK);
  // The flag lies in the caller's memory, so that address must stay valid until the handle is
  // deleted.
  if (record->DeleteFlag != nullptr) *record->DeleteFlag = -1;
  HandleList_Remove(&record->ListNode);
  manager->Records[index] = nullptr;
  Memory_Free(record);
  manager->Num -= 1;
  // The bounds must enclose every live record, since Handle_DeleteAll looks only between them.
  // With records at 2, 5 and 9, removing 9 lowers the top to 5 and removing 2 raises the bottom to
  // 5; removing 5 changes neither.
  if (manager->Num == 0) {
    manager->LowestIndex = 0;
    manager->HighestIndex = 0;
  } else if (index == manager->HighestIndex) {
    while (manager->HighestIndex > 0 && manager->Records[manager->HighestIndex] == nullptr) manager->HighestIndex -= 1;
  } else if (index == manager->LowestIndex) {
    while (manager->LowestIndex < manager->HighestIndex && manager->Records[manager->LowestIndex] == nullptr) {
      manager->LowestIndex += 1;
    }
  }
  return 0;
}

// ---- Types ---------------------------------------------------------------------------------------

int Handle_InitializeType(int typeId, int recordSize, int maxNum, HANDLE_RECORD_CALLBACK initialize,
                          HANDLE_RECORD_CALLBACK terminate, const wchar_t *name) {
  if (typeId <= 0 || typeId >= HANDLE_TYPE_COUNT || HandleManagerTable[typeId].Initialized) return -1;
  // Each record begins with a HANDLE_HEADER, so a smaller size would let the header fields run
  // past the allocation.
  if (recordSize < int(sizeof(HANDLE_HEADER)) || maxNum <= 0 || maxNum > HANDLE_MAX_COUNT) return -1;
  HANDLE_TYPE_MANAGER *manager = &HandleManagerTable[typeId];
  // The check counter is carried over the clearing, so a type registered again does not restart
  // with the check values of its earlier handles.
  int checkCounter = manager->CheckCounter;
  std::memset(manager, 0, sizeof(*manager));
  manager->CheckCounter = checkCounter;
  manager->TypeBits = uint32_t(typeId) << HANDLE_TYPE_SHIFT;
  manager->RecordSize = recordSize;
  manager->MaxNum = maxNum;
  manager->InitializeCallback = initialize;
  manager->TerminateCallback = terminate;
  manager->Name = name;
  if (name != nullptr) {
    Char_ConvertString(name, -1, Char_GetWideFormat(), manager->NameUtf16, sizeof(manager->NameUtf16), TEXT_ENCODING_UTF16LE);
  }
  // Zeroed memory matters here, because a null entry is what marks a slot as free.
  manager->Records = static_cast<HANDLE_HEADER **>(MEMORY_CALLOC(uint64_t(maxNum) * sizeof(HANDLE_HEADER *)));
  if (manager->Records == nullptr) return -1;
  HandleList_Initialize(&manager->ListHead, &manager->ListTail);
  CritSec_Initialize(&manager->Lock);
  // Set last: until then Handle_Manager refuses the type, and a failed table allocation leaves it
  // open to another registration.
  manager->Initialized = 1;
  return 0;
}

int Handle_TerminateType(int typeId) {
  HANDLE_TYPE_MANAGER *manager = Handle_Manager(typeId);
  if (manager == nullptr) return -1;
  // The records go first, while the table, the lock and the terminate callback they need still
  // exist.
  Handle_DeleteAll(typeId, nullptr);
  Memory_Free(manager->Records);
  CritSec_Delete(&manager->Lock);
  int checkCounter = manager->CheckCounter;
  std::memset(manager, 0, sizeof(*manager));
  manager->CheckCounter = checkCounter;
  return 0;
}

// ---- Handles -------------------------------------------------------------------------------------

int Handle_Create(int typeId, int asyncFlag, int wantedHandle) {
  HANDLE_TYPE_MANAGER *manager = Handle_Manager(typeId);
  if (manager == nullptr) return -1;
  Handle_Lock(manager, __LINE__);
  if (manager->Num >= manager->MaxNum) {
    Handle_Unlock(manager);
    Log_PrintfUtf16(u"%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", manager->NameUtf16, manager->MaxNum);
    return -1;
  }
  int index = Handle_ChooseIndex(manager, wantedHandle);
  // The record arrives zeroed, so a plain creation starts with no pending loads and no delete
  // flag. A missing slot and a failed allocation share the exit below.
  HANDLE_HEADER *record = index >= 0 ? static_cast<HANDLE_HEADER *>(MEMORY_CALLOC(uint64_t(manager->RecordSize))) : nullptr;
  if (record == nullptr) {
    Handle_Unlock(manager);
    Log_PrintfUtf16(u"%sハンドルのデータを格納するメモリ領域の確保に失敗しました", manager->NameUtf16);
    return -1;
  }
  int check;
  // A wanted handle supplies its own check value and leaves the counter alone. Otherwise the
  // counter steps on, from 253 to 254 and then to 0.
  if (wantedHandle >= 0) {
    check = int((uint32_t(wantedHandle) & HANDLE_CHECK_MASK) >> HANDLE_CHECK_SHIFT);
  } else {
    check = manager->CheckCounter + 1;
    if (check >= HANDLE_CHECK_CYCLE) check = 0;
    manager->CheckCounter = check;
  }
  record->CheckValue = check;
  record->RecordSize = manager->RecordSize;
  record->DeleteRequest = 0;
  record->CompletionCallback = nullptr;
  if (asyncFlag) {
    record->ASyncLoadCount = 1;
    // With -1, Handle_Delete does not try to withdraw a job before Handle_IncASyncLoadCount has
    // recorded one.
    record->ASyncJobIndex = -1;
  }
  // Type 1, check 1 and index 3 give 0x04000000 | 0x00040000 | 3 = 0x04040003.
  record->Handle = int(manager->TypeBits | (uint32_t(check) << HANDLE_CHECK_SHIFT) | uint32_t(index));
  manager->Records[index] = record;
  // The first record sets both bounds. At wanted index 7, comparing with the empty table's 0 would
  // leave the lowest bound at 0.
  if (manager->Num == 0) {
    manager->LowestIndex = manager->HighestIndex = index;
  } else {
    if (index < manager->LowestIndex) manager->LowestIndex = index;
    if (index > manager->HighestIndex) manager->HighestIndex = index;
  }
  manager->Num += 1;
  HandleList_Add(&manager->ListHead, &record->ListNode, record->Handle, record);
  // Runs under the type lock with the record already reachable by its handle; the return value is
  // ignored.
  if (manager->InitializeCallback != nullptr) manager->InitializeCallback(record);
  Handle_Unlock(manager);
  return record->Handle;
}

// Accepts a handle of any registered type, since the type is read from the handle itself. No lock
// is taken, so the pointer holds only while nothing deletes or resizes the record.
HANDLE_HEADER *Handle_GetRecord(int handle) {
  if (handle < 0) return nullptr;
  return Handle_GetTypedRecord(handle, Handle_TypeOf(handle));
}

int Handle_Delete(int handle) {
  if (handle < 0) return -1;
  HANDLE_TYPE_MANAGER *manager = Handle_Manager(Handle_TypeOf(handle));
  if (manager == nullptr) return -1;
  Handle_Lock(manager, __LINE__);
  HANDLE_HEADER *record = Handle_GetRecord(handle);
  if (record == nullptr) {
    Handle_Unlock(manager);
    return -1;
  }
  if (record->ASyncLoadCount > 0) {
    // A job that has not started is withdrawn, and the record can go at once although its count is
    // still above 0.
    bool removed = record->ASyncJobIndex >= 0 && g_HandleASync.DeleteJobIfNotStarted != nullptr &&
                   g_HandleASync.DeleteJobIfNotStarted(record->ASyncJobIndex) == 0;
    if (!removed) {
      // The lock is released for the wait because the job's end takes it in
      // Handle_DecASyncLoadCount; holding it here would block both sides.
      Handle_Unlock(manager);
      // The delete's wait only yields between looks; Handle_WaitASyncLoad sleeps 1 ms.
      ASyncLoad_WaitHandle(handle, 0, g_HandleASync.ProcessMainThreadRequests, 0);
      Handle_Lock(manager, __LINE__);
      // Looked up again, since the record may have been freed or moved while the lock was open.
      record = Handle_GetRecord(handle);
      if (record == nullptr) {  // the job's end deleted it
        Handle_Unlock(manager);
        return 0;
      }
    }
  }
  Handle_Remove(manager, record);
  Handle_Unlock(manager);
  return 0;
}

int Handle_DeleteAll(int typeId, HANDLE_DELETE_FILTER filter) {
  HANDLE_TYPE_MANAGER *manager = Handle_Manager(typeId);
  if (manager == nullptr) return -1;
  // Each pass finds one record under the lock and deletes it after unlocking, as the delete may
  // wait for a load. The search then restarts, because the table can change in between.
  for (;;) {
    Handle_Lock(manager, __LINE__);
    int found = -1;
    if (manager->Num > 0) {
      for (int i = manager->LowestIndex; i <= manager->HighestIndex; ++i) {
        HANDLE_HEADER *record = manager->Records[i];
        if (record != nullptr && (filter == nullptr || filter(record) == 0)) {
          found = record->Handle;
          break;
        }
      }
    }
    Handle_Unlock(manager);
    if (found < 0) return 0;
    Handle_Delete(found);
  }
}

int Handle_ResizeRecord(int handle, int newSize) {
  HANDLE_HEADER *record = Handle_GetRecord(handle);
  if (record == nullptr || newSize < int(sizeof(HANDLE_HEADER))) return -1;
  if (newSize == record->RecordSize) return 0;
  HANDLE_TYPE_MANAGER *manager = Handle_Manager(Handle_TypeOf(handle));
  Handle_Lock(manager, __LINE__);
  // The first lookup ran without the lock, so only this one decides whether the record still
  // exists.
  record = Handle_GetRecord(handle);
  if (record == nullptr) {
    Handle_Unlock(manager);
    return -1;
  }
  HANDLE_HEADER *moved = static_cast<HANDLE_HEADER *>(MEMORY_REALLOC(record, uint64_t(newSize)));
  if (moved == nullptr) {
    Handle_Unlock(manager);
    return -1;
  }
  // The list node is embedded in the record, so a moved block leaves the table slot, the node's
  // own data pointer and both neighbours naming the old address. The sentinels guarantee that both
  // neighbours exist. Pointers callers kept from before are stale too.
  if (moved != record) {
    manager->Records[uint32_t(handle) & HANDLE_INDEX_MASK] = moved;
    moved->ListNode.Data = moved;
    moved->ListNode.Prev->Next = &moved->ListNode;
    moved->ListNode.Next->Prev = &moved->ListNode;
  }
  Handle_Unlock(manager);
  return 0;
}

int Handle_SetDeleteFlagAddress(int handle, int32_t *flag) {
  HANDLE_HEADER *record = Handle_GetRecord(handle);
  if (record == nullptr) return -1;
  // A record holds one address: a later call replaces it, and null turns the notice off.
  record->DeleteFlag = flag;
  return 0;
}

// ---- Asynchronous-load counts --------------------------------------------------------------------

int Handle_IncASyncLoadCount(int handle, int jobIndex) {
  // This early test ensures that the type has a manager to lock; the lookup under the lock is the
  // one that counts.
  if (Handle_GetRecord(handle) == nullptr) return -1;
  HANDLE_TYPE_MANAGER *manager = Handle_Manager(Handle_TypeOf(handle));
  Handle_Lock(manager, __LINE__);
  HANDLE_HEADER *record = Handle_GetRecord(handle);
  if (record != nullptr) {
    record->ASyncLoadCount += 1;
    // Only the latest job is remembered, so that is the one Handle_Delete can withdraw.
    record->ASyncJobIndex = jobIndex;
  }
  Handle_Unlock(manager);
  return record != nullptr ? 0 : -1;
}

int Handle_DecASyncLoadCount(int handle) {
  if (Handle_GetRecord(handle) == nullptr) return -1;
  HANDLE_TYPE_MANAGER *manager = Handle_Manager(Handle_TypeOf(handle));
  Handle_Lock(manager, __LINE__);
  HANDLE_HEADER *record = Handle_GetRecord(handle);
  if (record == nullptr) {
    Handle_Unlock(manager);
    return -1;
  }
  record->ASyncLoadCount -= 1;
  // Only the step to 0 triggers anything, and a requested delete takes precedence over the
  // completion callback.
  if (record->ASyncLoadCount == 0) {
    if (record->DeleteRequest) {
      // Handle_Delete takes the same lock again on this thread, so the lock must be re-entrant.
      // The count is already 0, so it does not wait.
      Handle_Delete(handle);
    } else if (record->CompletionCallback != nullptr) {
      // Called with the type lock held, so a slow callback holds up other threads that create or
      // delete handles of this type.
      record->CompletionCallback(handle, record->CompletionUserData);
    }
  }
  Handle_Unlock(manager);
  return 0;
}

int Handle_IsASyncLoading(int handle) {
  HANDLE_HEADER *record = Handle_GetRecord(handle);
  // An invalid handle gives -1, which is also non-zero, so callers should compare with 1.
  if (record == nullptr) return -1;
  return record->ASyncLoadCount > 0 ? 1 : 0;
}

// Not to be called while holding the type lock, which the job's end needs to lower the count.
int Handle_WaitASyncLoad(int handle) { return ASyncLoad_WaitHandle(handle, 0, g_HandleASync.ProcessMainThreadRequests); }

void Handle_SetASyncServices(const HANDLE_ASYNC_SERVICES *services) {
  // The structure is copied, so the caller's may be temporary. Null clears both services, and
  // deletes then go straight to the wait.
  if (services != nullptr) g_HandleASync = *services;
  else std::memset(&g_HandleASync, 0, sizeof(g_HandleASync));
}

// ---- Lists ---------------------------------------------------------------------------------------

// Both list kinds link the same way: sentinels head and tail, new nodes right after the head.
template <typename NODE> static void Handle_ListInitialize(NODE *head, NODE *tail) {
  head->Data = nullptr;
  head->Prev = nullptr;
  head->Next = tail;
  tail->Data = nullptr;
  tail->Prev = head;
  tail->Next = nullptr;
}

// Adding B to head, A, tail gives head, B, A, tail, so a walk from the head meets the newest node
// first. The old first node must be linked back before head->Next is overwritten.
template <typename NODE> static void Handle_ListAdd(NODE *head, NODE *node, void *data) {
  node->Data = data;
  node->Prev = head;
  node->Next = head->Next;
  head->Next->Prev = node;
  head->Next = node;
}

template <typename NODE> static void Handle_ListRemove(NODE *node) {
  if (node->Prev != nullptr) node->Prev->Next = node->Next;
  if (node->Next != nullptr) node->Next->Prev = node->Prev;
  // Clearing the links makes a second removal of the same node do nothing.
  node->Prev = node->Next = nullptr;
}

int HandleList_Initialize(HANDLE_LIST_NODE *head, HANDLE_LIST_NODE *tail) {
  Handle_ListInitialize(head, tail);
  // No real handle is negative, so -1 tells the sentinels from records.
  head->Handle = -1;
  tail->Handle = -1;
  return 0;
}

int HandleList_Add(HANDLE_LIST_NODE *head, HANDLE_LIST_NODE *node, int handle, void *data) {
  Handle_ListAdd(head, node, data);
  node->Handle = handle;
  return 0;
}

// Needs no list argument, as the node's own links suffice. For a record's node it must run before
// the record is freed.
int HandleList_Remove(HANDLE_LIST_NODE *node) {
  Handle_ListRemove(node);
  return 0;
}

// Nodes keep pointers to the sentinels, so head and tail must stay at the same address while the
// list is in use.
int SimpleList_Initialize(SIMPLE_LIST_NODE *head, SIMPLE_LIST_NODE *tail) {
  Handle_ListInitialize(head, tail);
  return 0;
}

int SimpleList_Add(SIMPLE_LIST_NODE *head, SIMPLE_LIST_NODE *node, void *data) {
  Handle_ListAdd(head, node, data);
  return 0;
}

int SimpleList_Remove(SIMPLE_LIST_NODE *node) {
  Handle_ListRemove(node);
  return 0;
}
