// Asynchronous loading: the packed argument layout (against bytes written by hand from the format),
// the refusal of a string or block too long for its 16-bit length, jobs run on the worker threads,
// main-thread requests served within the per-call budget, forced jobs on the reserved thread, and
// waits on unfinished handles that serve the requests meanwhile.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "QnASyncLoad.h"
#include "QnHandle.h"
#include "QnMemory.h"
#include "QnSystemWin.h"
#include "WaitFor.h"

namespace {

using jobtest::FirstPointer;

// ---- Packing -------------------------------------------------------------------------------------

TEST(ASyncLoadPack, LayoutMatchesTheFormat) {
  // int 0x11223344, pointer 0x0102030405060708, null string, empty string, "ab", 3 bytes.
  const uint8_t expected[] = {0x44, 0x33, 0x22, 0x11,                          // int
                              0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // pointer
                              0x02, 0x00,                                      // null string: L = 2
                              0x04, 0x00, 0x00, 0x00,                          // empty string: L = 4, terminator
                              0x08, 0x00, 'a', 0x00, 'b', 0x00, 0x00, 0x00,    // "ab"
                              0x05, 0x00, 0xAA, 0xBB, 0xCC};                   // byte block
  const uint8_t bytes[3] = {0xAA, 0xBB, 0xCC};
  auto pack = [&](void *block, int *offset) {
    EXPECT_EQ(0, ASyncLoad_PackInt(block, offset, 0x11223344));
    EXPECT_EQ(0, ASyncLoad_PackPointer(block, offset, 0x0102030405060708ull));
    EXPECT_EQ(0, ASyncLoad_PackString(block, offset, nullptr));
    EXPECT_EQ(0, ASyncLoad_PackString(block, offset, L""));
    EXPECT_EQ(0, ASyncLoad_PackString(block, offset, L"ab"));
    EXPECT_EQ(0, ASyncLoad_PackBytes(block, offset, bytes, 3));
  };
  int size = 0;
  pack(nullptr, &size);
  ASSERT_EQ(int(sizeof(expected)), size);
  std::vector<uint8_t> block(size);
  int offset = 0;
  pack(block.data(), &offset);
  EXPECT_EQ(size, offset);
  EXPECT_EQ(0, std::memcmp(expected, block.data(), sizeof(expected)));

  offset = 0;
  EXPECT_EQ(0x11223344, ASyncLoad_UnpackInt(block.data(), &offset));
  EXPECT_EQ(0x0102030405060708ull, ASyncLoad_UnpackPointer(block.data(), &offset));
  EXPECT_EQ(nullptr, ASyncLoad_UnpackString(block.data(), &offset));
  const wchar_t *empty = ASyncLoad_UnpackString(block.data(), &offset);
  ASSERT_NE(nullptr, empty);
  EXPECT_STREQ(L"", empty);
  EXPECT_STREQ(L"ab", ASyncLoad_UnpackString(block.data(), &offset));
  int count = 0;
  const uint8_t *unpacked = static_cast<const uint8_t *>(ASyncLoad_UnpackBytes(block.data(), &offset, &count));
  EXPECT_EQ(3, count);
  EXPECT_EQ(0, std::memcmp(bytes, unpacked, 3));
  EXPECT_EQ(size, offset);
}

// A 16-bit length holds at most 65533 bytes after itself: one more must fail the load, never wrap
// and shift every argument that follows.
TEST(ASyncLoadPack, TooLongValuesFailTheLoad) {
  std::vector<uint8_t> data(65534, 0x5A);
  int offset = 0;
  EXPECT_EQ(0, ASyncLoad_PackBytes(nullptr, &offset, data.data(), 65533));
  EXPECT_EQ(65535, offset);

  offset = 0;
  EXPECT_EQ(-1, ASyncLoad_PackBytes(nullptr, &offset, data.data(), 65534));
  EXPECT_EQ(ASYNCLOAD_PACK_OVERFLOW, offset);
  EXPECT_EQ(-1, ASyncLoad_PackInt(nullptr, &offset, 7));  // the mark stays
  EXPECT_EQ(ASYNCLOAD_PACK_OVERFLOW, offset);
  EXPECT_EQ(nullptr, ASyncLoad_AllocJob(offset));

  // 32766 characters and the terminator fill 65534 bytes: too many; 32765 fit.
  std::wstring text(32766, L'x');
  offset = 0;
  EXPECT_EQ(-1, ASyncLoad_PackString(nullptr, &offset, text.c_str()));
  EXPECT_EQ(ASYNCLOAD_PACK_OVERFLOW, offset);
  text.pop_back();
  offset = 0;
  EXPECT_EQ(0, ASyncLoad_PackString(nullptr, &offset, text.c_str()));
  EXPECT_EQ(2 + 65532, offset);

  // A full-size block followed by an int round-trips.
  offset = 0;
  ASyncLoad_PackBytes(nullptr, &offset, data.data(), 65533);
  ASyncLoad_PackInt(nullptr, &offset, 0x7EADBEEF);
  std::vector<uint8_t> block(offset);
  int write = 0;
  ASyncLoad_PackBytes(block.data(), &write, data.data(), 65533);
  ASyncLoad_PackInt(block.data(), &write, 0x7EADBEEF);
  int read = 0;
  int count = 0;
  ASyncLoad_UnpackBytes(block.data(), &read, &count);
  EXPECT_EQ(65533, count);
  EXPECT_EQ(0x7EADBEEF, ASyncLoad_UnpackInt(block.data(), &read));
}

// ---- Threads -------------------------------------------------------------------------------------

class ASyncLoadThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    System_SetupClocks();
    ASSERT_EQ(0, ASyncLoad_Initialize(GetCurrentThreadId()));
  }
  void Start(int processors) { ASSERT_EQ(0, ASyncLoad_SetupThreads(processors)); }
  void TearDown() override {
    ASyncLoad_CloseThreads();
    for (int i = 0; i < ASYNCLOAD_WORKERS; ++i) {
      EXPECT_TRUE(g_ASyncLoad.Threads[i].Exited || !OSThread_IsValid(&g_ASyncLoad.Threads[i].Thread)) << i;
      EXPECT_FALSE(OSThread_IsValid(&g_ASyncLoad.Threads[i].Thread)) << i;
    }
    EXPECT_TRUE(OSThread_IsValid(&g_ASyncLoad.Threads[ASYNCLOAD_RESERVED].Thread));
    ASyncLoad_Terminate();
    g_ASyncLoad.LimitSet = 0;
  }

  // Serves requests until no job is left or the time runs out.
  static bool Drain(int milliseconds = 30000) {
    return testwait::WaitForWith([] { ASyncLoad_ProcessMainThreadRequests(); }, [] { return GetASyncLoadJobCount() == 0; },
                                 DWORD(milliseconds));
  }

  static int ThreadIndexOf(DWORD id) {
    for (int i = 0; i < ASYNCLOAD_THREADS; ++i) {
      if (g_ASyncLoad.Threads[i].Thread.ThreadId == id) return i;
    }
    return -1;
  }
};

struct JobRecord {
  std::atomic<int> runs{0};
  std::atomic<DWORD> thread{0};
  std::atomic<int> value{0};
};

// A job whose arguments are a record pointer and a value it stores.
int RecordJob(ASYNC_LOAD_JOB *job) {
  int offset;
  JobRecord *record = FirstPointer<JobRecord>(job, &offset);
  record->value = ASyncLoad_UnpackInt(ASyncLoad_JobArguments(job), &offset);
  record->thread = GetCurrentThreadId();
  record->runs += 1;
  return 0;
}

ASYNC_LOAD_JOB *MakeJob(ASYNC_LOAD_CALLBACK callback, void *record, int value) {
  return ASyncLoad_MakeJob(callback, [&](uint8_t *args, int *offset) {
    ASyncLoad_PackPointer(args, offset, reinterpret_cast<uint64_t>(record));
    ASyncLoad_PackInt(args, offset, value);
  });
}

TEST_F(ASyncLoadThreads, TwoHundredJobsRunOnTheWorkers) {
  Start(4);
  std::vector<JobRecord> records(200);
  for (int i = 0; i < 200; ++i) {
    ASYNC_LOAD_JOB *job = MakeJob(RecordJob, &records[i], i * 3);
    ASSERT_NE(nullptr, job);
    ASSERT_EQ(0, ASyncLoad_AddJob(job));
  }
  ASSERT_TRUE(Drain());
  std::set<int> workers;
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(1, records[i].runs.load()) << i;
    EXPECT_EQ(i * 3, records[i].value.load()) << i;
    int index = ThreadIndexOf(records[i].thread);
    EXPECT_TRUE(index >= 0 && index < ASYNCLOAD_WORKERS) << i << " ran on thread " << index;
    workers.insert(index);
  }
  EXPECT_GE(workers.size(), 1u);
  EXPECT_EQ(0, g_ASyncLoad.HighWater);
}

// A request that takes 1 ms of busy time on the main thread.
struct SlowRequest {
  MAIN_THREAD_REQUEST Request;
  DWORD MainThread;
  std::atomic<int> *Served;
  std::atomic<int> *OnMain;
};

int SlowRequestCall(MAIN_THREAD_REQUEST *request) {
  SlowRequest *slow = reinterpret_cast<SlowRequest *>(request);
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  do {
    QueryPerformanceCounter(&now);
  } while ((now.QuadPart - start.QuadPart) * 1000 < frequency.QuadPart);
  if (GetCurrentThreadId() == slow->MainThread) *slow->OnMain += 1;
  *slow->Served += 1;
  return 41;
}

struct RequestJobArgs {
  DWORD MainThread;
  std::atomic<int> Served{0};
  std::atomic<int> OnMain{0};
  std::atomic<int> Results{0};
  std::atomic<int> Finished{0};
};

int RequestingJob(ASYNC_LOAD_JOB *job) {
  int offset;
  RequestJobArgs *args = FirstPointer<RequestJobArgs>(job, &offset);
  SlowRequest request = {{SlowRequestCall, 0, 0}, args->MainThread, &args->Served, &args->OnMain};
  if (ASyncLoad_RequestMainThread(&request.Request) == 41) args->Results += 1;
  args->Finished += 1;
  return 0;
}

TEST_F(ASyncLoadThreads, MainThreadRequestsAreServedWithinTheBudget) {
  SetASyncLoadThreadLimit(16);
  Start(4);
  RequestJobArgs args;
  args.MainThread = GetCurrentThreadId();
  const int jobs = 24;
  for (int i = 0; i < jobs; ++i) ASSERT_EQ(0, ASyncLoad_AddJob(MakeJob(RequestingJob, &args, i)));
  // Let the workers queue their requests before the first call serves them.
  DWORD start = GetTickCount();
  while (g_ASyncLoad.RequestCount < 8 && GetTickCount() - start < 10000) Sleep(1);
  int largest = 0;
  int calls = 0;
  while (args.Finished < jobs && GetTickCount() - start < 30000) {
    int before = args.Served;
    ASyncLoad_ProcessMainThreadRequests();
    largest = std::max(largest, args.Served - before);
    calls += 1;
    Sleep(1);
  }
  EXPECT_EQ(jobs, args.Finished.load());
  EXPECT_EQ(jobs, args.Results.load());
  EXPECT_EQ(jobs, args.OnMain.load());
  // Each request takes 1 ms: requests started after 2 ms wait for the next call.
  EXPECT_GE(largest, 1);
  EXPECT_LE(largest, 3);
  EXPECT_GT(calls, jobs / 3 - 1);
  EXPECT_TRUE(Drain());
}

TEST_F(ASyncLoadThreads, RequestsFromOtherThreadsAreRefused) {
  Start(2);
  SlowRequest request = {{SlowRequestCall, 0, 0}, 0, nullptr, nullptr};
  std::atomic<int> result{0};
  HANDLE thread = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
    auto *r = static_cast<SlowRequest *>(p);
    return DWORD(ASyncLoad_RequestMainThread(&r->Request));
  }, &request, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(DWORD(-1), code);
  EXPECT_EQ(0, g_ASyncLoad.RequestCount);
  (void)result;
}

// A job that blocks its worker until released: keeps the only running place taken.
struct GateArgs {
  HANDLE Release;
  std::atomic<int> Entered{0};
};

int GateJob(ASYNC_LOAD_JOB *job) {
  int offset;
  GateArgs *gate = FirstPointer<GateArgs>(job, &offset);
  gate->Entered += 1;
  WaitForSingleObject(gate->Release, INFINITE);
  return 0;
}

TEST_F(ASyncLoadThreads, ForcedJobRunsOnTheReservedThreadAndAStartedOneIsAwaited) {
  SetASyncLoadThreadLimit(1);
  Start(8);
  GateArgs gate;
  gate.Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(0, ASyncLoad_AddJob(MakeJob(GateJob, &gate, 0)));
  DWORD start = GetTickCount();
  while (gate.Entered == 0 && GetTickCount() - start < 10000) {
    ASyncLoad_ProcessMainThreadRequests();
    Sleep(1);
  }
  ASSERT_EQ(1, gate.Entered.load());
  // With the one running place taken, a new job stays queued; forcing it runs it at once.
  JobRecord forced;
  ASYNC_LOAD_JOB *job = MakeJob(RecordJob, &forced, 5);
  ASSERT_EQ(0, ASyncLoad_AddJob(job));
  int index = job->Index;
  EXPECT_EQ(0, ASyncLoad_CompleteJobNow(index));
  EXPECT_EQ(1, forced.runs.load());
  EXPECT_EQ(ASYNCLOAD_RESERVED, ThreadIndexOf(forced.thread));
  EXPECT_EQ(-1, ASyncLoad_CompleteJobNow(index));  // its slot is empty again

  // Forcing the job a worker already runs waits for that worker instead of running it twice.
  int gateIndex = -1;
  for (int i = 0; i < g_ASyncLoad.HighWater; ++i) {
    if (g_ASyncLoad.Jobs[i] != nullptr) gateIndex = i;
  }
  ASSERT_GE(gateIndex, 0);
  HANDLE releaser = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
    Sleep(100);
    SetEvent(static_cast<HANDLE>(p));
    return 0;
  }, gate.Release, 0, nullptr);
  EXPECT_EQ(0, ASyncLoad_CompleteJobNow(gateIndex));
  EXPECT_EQ(1, gate.Entered.load());
  EXPECT_EQ(0, GetASyncLoadJobCount());
  WaitForSingleObject(releaser, INFINITE);
  CloseHandle(releaser);
  CloseHandle(gate.Release);
  EXPECT_EQ(-1, ASyncLoad_CompleteJobNow(0));
}

// ---- Handles -------------------------------------------------------------------------------------

constexpr int TEST_HANDLE_TYPE = 30;

struct LOAD_TEST_RECORD {
  HANDLE_HEADER Header;
  int32_t Loaded;
};

// The pattern of every asynchronous load: the job fills the record, through the main thread.
struct LoadRequest {
  MAIN_THREAD_REQUEST Request;
  int Handle;
};

int LoadOnMain(MAIN_THREAD_REQUEST *request) {
  LoadRequest *load = reinterpret_cast<LoadRequest *>(request);
  LOAD_TEST_RECORD *record = Handle_Get<LOAD_TEST_RECORD>(load->Handle, TEST_HANDLE_TYPE);
  if (record == nullptr) return -1;
  record->Loaded = 1234;
  return 0;
}

int LoadJob(ASYNC_LOAD_JOB *job) {
  int offset = 0;
  int handle = ASyncLoad_UnpackInt(ASyncLoad_JobArguments(job), &offset);
  Sleep(20);
  LoadRequest request = {{LoadOnMain, 0, 0}, handle};
  ASyncLoad_FinishHandleJob(handle, ASyncLoad_RequestMainThread(&request.Request), 0);
  return 0;
}

// Queued through the loader's handshake, as every module queues its loads: the handle is created
// held, and queueing records the job on it.
int QueueLoad(void) {
  int handle = Handle_Create(TEST_HANDLE_TYPE, 1, -1);
  if (handle < 0) return -1;
  ASYNC_LOAD_JOB *job = ASyncLoad_MakeJob(LoadJob, [&](uint8_t *args, int *offset) { ASyncLoad_PackInt(args, offset, handle); });
  if (ASyncLoad_QueueHandleJob(handle, job) != 0) {
    Handle_Delete(handle);
    return -1;
  }
  return handle;
}

TEST_F(ASyncLoadThreads, UsingAnUnfinishedHandleFinishesItsJobFirst) {
  ASSERT_EQ(0, Handle_InitializeType(TEST_HANDLE_TYPE, sizeof(LOAD_TEST_RECORD), 64, nullptr, nullptr, L"ASyncTest"));
  SetASyncLoadThreadLimit(1);
  Start(2);
  std::vector<int> handles;
  for (int i = 0; i < 8; ++i) {
    int handle = QueueLoad();
    ASSERT_GE(handle, 0);
    handles.push_back(handle);
  }
  // The last one is still queued behind the others: using it forces it, serving its request.
  int last = handles.back();
  EXPECT_EQ(1, Handle_IsASyncLoading(last));
  EXPECT_EQ(0, ASyncLoad_CompleteHandle(last));
  EXPECT_EQ(0, Handle_IsASyncLoading(last));
  EXPECT_EQ(1234, Handle_Get<LOAD_TEST_RECORD>(last, TEST_HANDLE_TYPE)->Loaded);
  EXPECT_EQ(0, Handle_Get<LOAD_TEST_RECORD>(last, TEST_HANDLE_TYPE)->Header.ASyncResult);
  // The handle manager's own wait serves the requests too.
  EXPECT_EQ(0, Handle_WaitASyncLoad(handles[0]));
  for (int handle : handles) {
    EXPECT_EQ(0, ASyncLoad_CompleteHandle(handle));
    EXPECT_EQ(1234, Handle_Get<LOAD_TEST_RECORD>(handle, TEST_HANDLE_TYPE)->Loaded);
  }
  EXPECT_EQ(-1, ASyncLoad_CompleteHandle(-5));
  EXPECT_EQ(0, Handle_TerminateType(TEST_HANDLE_TYPE));
}

TEST_F(ASyncLoadThreads, DeletingAHandleWhoseJobHasNotStartedRemovesTheJob) {
  ASSERT_EQ(0, Handle_InitializeType(TEST_HANDLE_TYPE, sizeof(LOAD_TEST_RECORD), 64, nullptr, nullptr, L"ASyncTest"));
  SetASyncLoadThreadLimit(1);
  Start(2);
  GateArgs gate;
  gate.Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(0, ASyncLoad_AddJob(MakeJob(GateJob, &gate, 0)));
  DWORD start = GetTickCount();
  while (gate.Entered == 0 && GetTickCount() - start < 10000) Sleep(1);
  int handle = QueueLoad();
  ASSERT_GE(handle, 0);
  EXPECT_EQ(2, GetASyncLoadJobCount());
  EXPECT_EQ(0, Handle_Delete(handle));
  EXPECT_EQ(1, GetASyncLoadJobCount());
  SetEvent(gate.Release);
  EXPECT_TRUE(Drain());
  CloseHandle(gate.Release);
  EXPECT_EQ(0, Handle_TerminateType(TEST_HANDLE_TYPE));
}

// A job made through the handshake: finishes its handle with the packed result, deleting it on failure.
int FinishWithPackedResult(ASYNC_LOAD_JOB *job) {
  int offset = 0;
  const int handle = ASyncLoad_UnpackInt(ASyncLoad_JobArguments(job), &offset);
  const int result = ASyncLoad_UnpackInt(ASyncLoad_JobArguments(job), &offset);
  return ASyncLoad_FinishHandleJob(handle, result, 1);
}

TEST_F(ASyncLoadThreads, HandleJobHandshake) {
  ASSERT_EQ(0, Handle_InitializeType(TEST_HANDLE_TYPE, sizeof(LOAD_TEST_RECORD), 64, nullptr, nullptr, L"ASyncTest"));
  Start(2);
  EXPECT_EQ(1, ASyncLoad_ShouldQueue(1, 0));
  EXPECT_EQ(0, ASyncLoad_ShouldQueue(0, 0));
  EXPECT_EQ(0, ASyncLoad_ShouldQueue(1, 1));  // a call from inside a job works at once
  // A job that could not be made lets go of the held count.
  const int unmade = Handle_Create(TEST_HANDLE_TYPE, 1, -1);
  EXPECT_EQ(-1, ASyncLoad_QueueHandleJob(unmade, nullptr));
  EXPECT_EQ(0, Handle_IsASyncLoading(unmade));
  // Two jobs packed by the handshake: the one that fails deletes its handle, the other leaves its result.
  const int kept = Handle_Create(TEST_HANDLE_TYPE, 1, -1);
  const int failed = Handle_Create(TEST_HANDLE_TYPE, 1, -1);
  for (int handle : {kept, failed}) {
    const int result = handle == kept ? 0 : 7;
    ASYNC_LOAD_JOB *job = ASyncLoad_MakeJob(FinishWithPackedResult, [&](uint8_t *args, int *offset) {
      ASyncLoad_PackInt(args, offset, handle);
      ASyncLoad_PackInt(args, offset, result);
    });
    ASSERT_NE(nullptr, job);
    EXPECT_EQ(FinishWithPackedResult, job->Callback);
    EXPECT_EQ(0, ASyncLoad_QueueHandleJob(handle, job));
  }
  EXPECT_EQ(0, ASyncLoad_WaitHandle(kept, 0));
  EXPECT_EQ(0, Handle_IsASyncLoading(kept));
  EXPECT_EQ(0, Handle_GetRecord(kept)->ASyncResult);
  ASSERT_TRUE(Drain());
  EXPECT_EQ(nullptr, Handle_GetRecord(failed));
  EXPECT_EQ(-1, ASyncLoad_WaitHandle(failed, 1));
  EXPECT_EQ(nullptr, ASyncLoad_GetSettledRecord(failed, TEST_HANDLE_TYPE));
  EXPECT_EQ(Handle_GetRecord(kept), ASyncLoad_GetSettledRecord(kept, TEST_HANDLE_TYPE));
  EXPECT_EQ(nullptr, ASyncLoad_GetSettledRecord(kept, TEST_HANDLE_TYPE + 1));  // another type's handle
  EXPECT_EQ(0, Handle_TerminateType(TEST_HANDLE_TYPE));
}

TEST(ASyncLoadHandshake, NothingQueuesWhileTheLoaderIsDown) { EXPECT_EQ(0, ASyncLoad_ShouldQueue(1, 0)); }

// While the loader is down (before its start-up, after its shut-down) jobs and requests are refused,
// with no lock entered.
TEST(ASyncLoadHandshake, JobsAndRequestsAreRefusedWhileTheLoaderIsDown) {
  ASSERT_EQ(0, g_ASyncLoad.Initialized);
  ASYNC_LOAD_JOB *job = MakeJob(RecordJob, nullptr, 0);
  ASSERT_NE(nullptr, job);
  EXPECT_EQ(-1, ASyncLoad_AddJob(job));
  Memory_Free(job);
  EXPECT_EQ(-1, ASyncLoad_DeleteJob(0, 0));
  MAIN_THREAD_REQUEST request = {[](MAIN_THREAD_REQUEST *) { return 0; }, 0, 0};
  EXPECT_EQ(-1, ASyncLoad_RequestMainThread(&request));
}

TEST(ASyncLoadLimit, DefaultsAndRequestedLimits) {
  struct Case {
    int requested;  // 1000: none
    int processors;
    int limit;
  } cases[] = {{1000, 64, 63}, {1000, 1, 1}, {1000, 2, 1}, {0, 8, 1}, {-3, 8, 1}, {5, 8, 5}, {40, 8, 32}};
  for (const Case &c : cases) {
    ASSERT_EQ(0, ASyncLoad_Initialize(GetCurrentThreadId()));
    if (c.requested != 1000) SetASyncLoadThreadLimit(c.requested);
    ASSERT_EQ(0, ASyncLoad_SetupThreads(c.processors));
    EXPECT_EQ(c.limit, g_ASyncLoad.RunningLimit) << c.requested << " " << c.processors;
    ASyncLoad_CloseThreads();
    ASyncLoad_Terminate();
    g_ASyncLoad.LimitSet = 0;
  }
}

}  // namespace
