// Handle manager: handle layout, check values that reject deleted and recycled handles, index
// choice, resizing, callbacks, delete flags, deferred deletion and the asynchronous-load counts.

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "QnHandle.h"
#include "QnMemory.h"
#include "QnWinAPI.h"

namespace {

struct TEST_RECORD {
  HANDLE_HEADER Header;
  int Value;
  uint8_t Payload[100];
};

int g_Initialized = 0;
int g_Terminated = 0;
int g_KeepOnce = 0;
int InitCount(HANDLE_HEADER *) { return ++g_Initialized, 0; }
int TermCount(HANDLE_HEADER *) {
  ++g_Terminated;
  if (g_KeepOnce > 0) {
    --g_KeepOnce;
    return 1;
  }
  return 0;
}

class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Initialized = g_Terminated = g_KeepOnce = 0;
    blocks = Memory_GetAllocCount();
  }
  void TearDown() override {
    for (int type = 1; type < HANDLE_TYPE_COUNT; ++type) Handle_TerminateType(type);
    EXPECT_EQ(blocks, Memory_GetAllocCount()) << "nothing left allocated";
  }
  int blocks = 0;
};

// Every registered type: create, find, resize, delete; the stale handle is rejected.
TEST_F(HandleTest, EveryTypeCreatesFindsResizesAndDeletes) {
  const int types[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  for (int type : types) {
    ASSERT_EQ(0, Handle_InitializeType(type, sizeof(TEST_RECORD), 100, InitCount, TermCount, L"Test"));
    EXPECT_EQ(-1, Handle_InitializeType(type, sizeof(TEST_RECORD), 100, nullptr, nullptr, L"Again"));
    int h = Handle_Create(type, 0, -1);
    ASSERT_GE(h, 0);
    EXPECT_EQ(uint32_t(type) << 26, uint32_t(h) & HANDLE_TYPE_MASK);
    TEST_RECORD *record = Handle_Get<TEST_RECORD>(h, type);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(h, record->Header.Handle);
    record->Value = type * 7;
    for (int other : types) {
      if (other != type) {
        EXPECT_EQ(nullptr, Handle_GetTypedRecord(h, other));
      }
    }
    ASSERT_EQ(0, Handle_ResizeRecord(h, 200000));
    TEST_RECORD *moved = Handle_Get<TEST_RECORD>(h, type);
    EXPECT_EQ(type * 7, moved->Value);
    EXPECT_EQ(int(sizeof(TEST_RECORD)), moved->Header.RecordSize) << "the creation size stays";
    EXPECT_EQ(moved, HandleManagerTable[type].ListHead.Next->Data) << "the list follows the moved record";
    EXPECT_EQ(0, Handle_Delete(h));
    EXPECT_EQ(nullptr, Handle_GetRecord(h));
    EXPECT_EQ(-1, Handle_Delete(h));
  }
  EXPECT_EQ(17, g_Initialized);
  EXPECT_EQ(17, g_Terminated);
}

TEST_F(HandleTest, FirstHandlesAndCheckValueCycle) {
  ASSERT_EQ(0, Handle_InitializeType(HANDLE_TYPE_GRAPH, sizeof(TEST_RECORD), 262144, nullptr, nullptr, L"Graph"));
  HandleManagerTable[HANDLE_TYPE_GRAPH].CheckCounter = 0;
  int first = Handle_Create(HANDLE_TYPE_GRAPH, 0, -1);
  int second = Handle_Create(HANDLE_TYPE_GRAPH, 0, -1);
  EXPECT_EQ(0x04040000, first);
  EXPECT_EQ(0x04080001, second);
  Handle_Delete(first);
  Handle_Delete(second);
  // Recreated at the same index with the next check value: the old value no longer matches.
  int recycled = Handle_Create(HANDLE_TYPE_GRAPH, 0, -1);
  EXPECT_EQ(uint32_t(first) & HANDLE_INDEX_MASK, uint32_t(recycled) & HANDLE_INDEX_MASK);
  EXPECT_NE(first, recycled);
  EXPECT_EQ(nullptr, Handle_GetRecord(first));
  Handle_Delete(recycled);
  // Check values run ... 253, 254, 0, 1.
  HandleManagerTable[HANDLE_TYPE_GRAPH].CheckCounter = 253;
  int checks[3];
  for (int &c : checks) {
    int h = Handle_Create(HANDLE_TYPE_GRAPH, 0, -1);
    c = int((uint32_t(h) & HANDLE_CHECK_MASK) >> HANDLE_CHECK_SHIFT);
    Handle_Delete(h);
  }
  EXPECT_EQ(254, checks[0]);
  EXPECT_EQ(0, checks[1]);
  EXPECT_EQ(1, checks[2]);
  // The counter survives termination: a re-initialised type does not revive an old handle.
  int before = Handle_Create(HANDLE_TYPE_GRAPH, 0, -1);
  Handle_TerminateType(HANDLE_TYPE_GRAPH);
  ASSERT_EQ(0, Handle_InitializeType(HANDLE_TYPE_GRAPH, sizeof(TEST_RECORD), 262144, nullptr, nullptr, L"Graph"));
  int after = Handle_Create(HANDLE_TYPE_GRAPH, 0, -1);
  EXPECT_EQ(nullptr, Handle_GetRecord(before));
  EXPECT_NE(before, after);
}

TEST_F(HandleTest, InvalidHandlesAndTheUnregisteredSocketType) {
  ASSERT_EQ(0, Handle_InitializeType(HANDLE_TYPE_SOUND, sizeof(TEST_RECORD), 10, nullptr, nullptr, L"Sound"));
  int h = Handle_Create(HANDLE_TYPE_SOUND, 0, -1);
  EXPECT_EQ(nullptr, Handle_GetRecord(-1));
  EXPECT_EQ(nullptr, Handle_GetRecord(int((uint32_t(h) & ~HANDLE_TYPE_MASK) | (4u << 26))));
  EXPECT_EQ(nullptr, Handle_GetRecord(int((uint32_t(h) & ~HANDLE_INDEX_MASK) | 10)));
  EXPECT_EQ(nullptr, Handle_GetRecord(int(uint32_t(h) ^ (1u << 18))));
  int socket = int((10u << 26) | (1u << 18));
  EXPECT_EQ(-1, Handle_Create(HANDLE_TYPE_NETWORK, 0, -1));
  EXPECT_EQ(-1, Handle_Delete(socket));
  EXPECT_EQ(-1, Handle_IsASyncLoading(socket));
  EXPECT_EQ(-1, Handle_ResizeRecord(socket, 200));
  EXPECT_EQ(-1, Handle_DeleteAll(HANDLE_TYPE_NETWORK, nullptr));
  EXPECT_EQ(-1, Handle_TerminateType(HANDLE_TYPE_NETWORK));
  EXPECT_EQ(-1, Handle_SetDeleteFlagAddress(socket, nullptr));
}

TEST_F(HandleTest, LimitWantedHandlesAndIndexChoice) {
  ASSERT_EQ(0, Handle_InitializeType(HANDLE_TYPE_MOVIE, sizeof(TEST_RECORD), 100, nullptr, nullptr, L"Movie"));
  std::vector<int> handles;
  for (int i = 0; i < 100; ++i) handles.push_back(Handle_Create(HANDLE_TYPE_MOVIE, 0, -1));
  EXPECT_EQ(-1, Handle_Create(HANDLE_TYPE_MOVIE, 0, -1)) << "the 101st movie";
  // Freed low slots are reused below the lowest index.
  Handle_Delete(handles[0]);
  Handle_Delete(handles[1]);
  Handle_Delete(handles[2]);
  int h = Handle_Create(HANDLE_TYPE_MOVIE, 0, -1);
  EXPECT_EQ(2u, uint32_t(h) & HANDLE_INDEX_MASK) << "just below the lowest used index";
  // A wanted handle gets its free index and its check value.
  int wanted = int((6u << 26) | (77u << 18) | 0u);
  EXPECT_EQ(wanted, Handle_Create(HANDLE_TYPE_MOVIE, 0, wanted));
  // A wanted index beyond the type's table is chosen as without a wish.
  int beyond = Handle_Create(HANDLE_TYPE_MOVIE, 0, int((6u << 26) | (77u << 18) | 5000u));
  ASSERT_GE(beyond, 0);
  EXPECT_LT(uint32_t(beyond) & HANDLE_INDEX_MASK, 100u);
  EXPECT_NE(nullptr, Handle_GetRecord(beyond));
  EXPECT_EQ(0, Handle_DeleteAll(HANDLE_TYPE_MOVIE, nullptr));
  EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_MOVIE].Num);
}

TEST_F(HandleTest, DeleteFlagsFiltersAndKeptRecords) {
  ASSERT_EQ(0, Handle_InitializeType(HANDLE_TYPE_FONT, sizeof(TEST_RECORD), 256, nullptr, TermCount, L"Font"));
  int32_t flags[4] = {};
  int handles[4];
  for (int i = 0; i < 4; ++i) {
    handles[i] = Handle_Create(HANDLE_TYPE_FONT, 0, -1);
    Handle_Get<TEST_RECORD>(handles[i], HANDLE_TYPE_FONT)->Value = i;
    Handle_SetDeleteFlagAddress(handles[i], &flags[i]);
  }
  // Keep the odd ones.
  Handle_DeleteAll(HANDLE_TYPE_FONT, [](HANDLE_HEADER *r) { return reinterpret_cast<TEST_RECORD *>(r)->Value % 2; });
  EXPECT_EQ(-1, flags[0]);
  EXPECT_EQ(0, flags[1]);
  EXPECT_EQ(-1, flags[2]);
  EXPECT_EQ(2, HandleManagerTable[HANDLE_TYPE_FONT].Num);
  // A terminate callback that keeps a record once: deletion returns 0 and the record stays.
  g_KeepOnce = 1;
  EXPECT_EQ(0, Handle_Delete(handles[1]));
  EXPECT_NE(nullptr, Handle_GetRecord(handles[1]));
  EXPECT_EQ(0, flags[1]);
  g_KeepOnce = 1;
  EXPECT_EQ(0, Handle_TerminateType(HANDLE_TYPE_FONT));
  EXPECT_EQ(-1, flags[1]);
  EXPECT_EQ(-1, flags[3]);
}

TEST_F(HandleTest, ASyncCountsCompletionAndDeferredDelete) {
  ASSERT_EQ(0, Handle_InitializeType(HANDLE_TYPE_MODEL, sizeof(TEST_RECORD), 100, nullptr, nullptr, L"Model"));
  int h = Handle_Create(HANDLE_TYPE_MODEL, 1, -1);
  HANDLE_HEADER *record = Handle_GetRecord(h);
  EXPECT_EQ(1, record->ASyncLoadCount);
  EXPECT_EQ(-1, record->ASyncJobIndex);
  EXPECT_EQ(1, Handle_IsASyncLoading(h));
  static int completed = 0;
  record->CompletionCallback = [](int, void *data) { completed = *static_cast<int *>(data); };
  static int data = 42;
  record->CompletionUserData = &data;
  EXPECT_EQ(0, Handle_IncASyncLoadCount(h, 5));
  EXPECT_EQ(5, record->ASyncJobIndex);
  EXPECT_EQ(0, Handle_DecASyncLoadCount(h));
  EXPECT_EQ(0, completed);
  EXPECT_EQ(0, Handle_DecASyncLoadCount(h));
  EXPECT_EQ(42, completed);
  EXPECT_EQ(0, Handle_IsASyncLoading(h));
  EXPECT_EQ(0, Handle_WaitASyncLoad(h));
  // Deletion requested while a load is pending happens when the count reaches 0.
  int deferred = Handle_Create(HANDLE_TYPE_MODEL, 1, -1);
  Handle_GetRecord(deferred)->DeleteRequest = 1;
  EXPECT_EQ(0, Handle_DecASyncLoadCount(deferred));
  EXPECT_EQ(nullptr, Handle_GetRecord(deferred));
}

// The sleeps this thread asks for between the looks of a wait.
struct SleepLog {
  static inline DWORD thread = 0;
  static inline std::vector<DWORD> asked;
  static inline decltype(&::Sleep) original = nullptr;
  static VOID WINAPI Record(DWORD milliseconds) {
    if (GetCurrentThreadId() == thread) asked.push_back(milliseconds);
    original(milliseconds);
  }
  SleepLog() {
    WinAPI_Setup();
    thread = GetCurrentThreadId();
    asked.clear();
    original = g_WinAPI.Sleep;
    g_WinAPI.Sleep = &Record;
  }
  ~SleepLog() { g_WinAPI.Sleep = original; }
};

// Deleting a handle whose job has not started removes the job; one that has started is waited for
// while the main-thread requests are served, yielding (a 0 ms sleep) between the looks, where a
// caller's own wait for the load sleeps 1 ms. A job whose end deletes the handle ends the wait too.
TEST_F(HandleTest, DeleteCancelsOrWaitsForThePendingJob) {
  ASSERT_EQ(0, Handle_InitializeType(HANDLE_TYPE_FILE, sizeof(TEST_RECORD), 100, nullptr, nullptr, L"File"));
  static int cancelled = -1, served = 0, pendingHandle = -1;
  HANDLE_ASYNC_SERVICES services = {
      [](int job) { cancelled = job; return job == 1 ? 0 : -1; },
      [] {
        // The "job" finishes after a few rounds of requests.
        if (++served == 3) Handle_DecASyncLoadCount(pendingHandle);
      }};
  Handle_SetASyncServices(&services);
  int notStarted = Handle_Create(HANDLE_TYPE_FILE, 0, -1);
  Handle_IncASyncLoadCount(notStarted, 1);
  EXPECT_EQ(0, Handle_Delete(notStarted));
  EXPECT_EQ(1, cancelled);
  {
    SleepLog sleeps;
    pendingHandle = Handle_Create(HANDLE_TYPE_FILE, 0, -1);
    Handle_IncASyncLoadCount(pendingHandle, 2);
    EXPECT_EQ(0, Handle_Delete(pendingHandle));
    EXPECT_EQ(2, cancelled);
    EXPECT_EQ(3, served);
    EXPECT_EQ(nullptr, Handle_GetRecord(pendingHandle));
    EXPECT_EQ(std::vector<DWORD>({0, 0, 0}), SleepLog::asked);

    SleepLog::asked.clear();
    served = 0;
    pendingHandle = Handle_Create(HANDLE_TYPE_FILE, 0, -1);
    Handle_IncASyncLoadCount(pendingHandle, 2);
    EXPECT_EQ(0, Handle_WaitASyncLoad(pendingHandle));
    EXPECT_EQ(std::vector<DWORD>({1, 1, 1}), SleepLog::asked);
    EXPECT_EQ(0, Handle_Delete(pendingHandle));

    // The job's end deletes the handle (its deletion was requested) while the delete waits.
    served = 0;
    pendingHandle = Handle_Create(HANDLE_TYPE_FILE, 0, -1);
    Handle_IncASyncLoadCount(pendingHandle, 2);
    Handle_GetRecord(pendingHandle)->DeleteRequest = 1;
    EXPECT_EQ(0, Handle_Delete(pendingHandle));
    EXPECT_EQ(3, served);
    EXPECT_EQ(nullptr, Handle_GetRecord(pendingHandle));
  }
  Handle_SetASyncServices(nullptr);
}

TEST(HandleLists, AddAndRemove) {
  SIMPLE_LIST_NODE head, tail, a, b;
  SimpleList_Initialize(&head, &tail);
  int x = 1, y = 2;
  SimpleList_Add(&head, &a, &x);
  SimpleList_Add(&head, &b, &y);
  EXPECT_EQ(&b, head.Next);
  EXPECT_EQ(&a, b.Next);
  SimpleList_Remove(&b);
  EXPECT_EQ(&a, head.Next);
  EXPECT_EQ(&tail, a.Next);
  EXPECT_EQ(&a, tail.Prev);
}

}  // namespace
