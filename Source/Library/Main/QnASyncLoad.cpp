// Asynchronous loading: the job table (32768 slots, oldest job first), 33 threads that park
// themselves when idle (32 workers, at most the running limit of them at a time, and one reserved
// thread for the job the main thread forces), and the queue of main-thread requests that a job's
// Direct3D and COM calls go through. One re-entrant lock guards everything; job callbacks run
// outside it, request callbacks inside it on the main thread. Also the one handshake between a
// handle and its load job (queue for a handle, finish, wait), which every loading module goes
// through. Calls QnThread for threads and the lock, QnMemory for job blocks, QnHandle for the
// pending counts, QnPlatform for the pump and the main-thread call service. Owns g_ASyncLoad.

#include "QnASyncLoad.h"
#include "QnHandle.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnPlatform.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <cwchar>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int64_t ASYNCLOAD_REQUEST_BUDGET_MICROSECONDS = 2000;
static constexpr int ASYNCLOAD_RESUME_ATTEMPTS = 3;
static constexpr int ASYNCLOAD_SETUP_SETTLE_MILLISECONDS = 16;
static constexpr int ASYNCLOAD_PRIORITY_WORKER = 1;    // below normal
static constexpr int ASYNCLOAD_PRIORITY_RESERVED = 2;  // normal

static_assert(sizeof(ASYNC_LOAD_JOB) == 32, "the job header is 32 bytes");

// ---- State ---------------------------------------------------------------------------------------

ASYNC_LOAD_STATE g_ASyncLoad;

// A plain function run on the main thread for the Windows function table (COM creation).
struct ASYNCLOAD_CALL_REQUEST {
  MAIN_THREAD_REQUEST Request;
  int (*Function)(void *arguments);
  void *Arguments;
};

// ---- Internal functions --------------------------------------------------------------------------

static void ASyncLoad_Lock(int line) { CritSec_Lock(&g_ASyncLoad.Lock, __FILE__, line); }
static void ASyncLoad_Unlock(void) { CritSec_Unlock(&g_ASyncLoad.Lock); }

static int32_t ASyncLoad_Now(void) { return int32_t(GetMillisecondCounter(0)); }

// The millisecond counter wraps at 31 bits: compare by difference.
static bool ASyncLoad_Earlier(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)) < 0; }

static int ASyncLoad_FindThread(uint32_t threadId) {
  for (int i = 0; i < ASYNCLOAD_THREADS; ++i) {
    const ASYNC_LOAD_THREAD &thread = g_ASyncLoad.Threads[i];
    if (OSThread_IsValid(&thread.Thread) && thread.Thread.ThreadId == threadId) return i;
  }
  return -1;
}

static bool ASyncLoad_CanResume(const ASYNC_LOAD_THREAD &thread) {
  return OSThread_IsValid(&thread.Thread) && !thread.Exited && thread.Suspended;
}

// A thread counts as running again once its resume succeeded; a thread that had been served its
// main-thread request stops counting as waiting for it.
static void ASyncLoad_MarkResumed(ASYNC_LOAD_THREAD *thread) {
  if (thread->WaitingForMain) {
    thread->WaitingForMain = 0;
    g_ASyncLoad.WaitingCount -= 1;
  }
  thread->Suspended = 0;
  g_ASyncLoad.RunningCount += 1;
}

// The worker to wake: one holding a job it was served for, oldest job first; else the one parked
// longest. -1 when none can be woken.
static int ASyncLoad_PickWorker(void) {
  int best = -1;
  for (int i = 0; i < ASYNCLOAD_WORKERS; ++i) {
    const ASYNC_LOAD_THREAD &thread = g_ASyncLoad.Threads[i];
    if (!ASyncLoad_CanResume(thread) || !thread.Busy || thread.RequestPending || thread.CurrentJob == nullptr) continue;
    if (best < 0 || ASyncLoad_Earlier(thread.CurrentJob->TimeStamp, g_ASyncLoad.Threads[best].CurrentJob->TimeStamp)) best = i;
  }
  if (best >= 0) return best;
  for (int i = 0; i < ASYNCLOAD_WORKERS; ++i) {
    const ASYNC_LOAD_THREAD &thread = g_ASyncLoad.Threads[i];
    if (!ASyncLoad_CanResume(thread) || thread.RequestPending) continue;
    if (best < 0 || ASyncLoad_Earlier(thread.SuspendTime, g_ASyncLoad.Threads[best].SuspendTime)) best = i;
  }
  return best;
}

// The oldest job not yet started; the higher slot among equal stamps. Called under the lock.
static ASYNC_LOAD_JOB *ASyncLoad_PickJob(void) {
  ASYNC_LOAD_JOB *best = nullptr;
  for (int i = 0; i < g_ASyncLoad.HighWater; ++i) {
    ASYNC_LOAD_JOB *job = g_ASyncLoad.Jobs[i];
    if (job == nullptr || job->Started) continue;
    if (best == nullptr || !ASyncLoad_Earlier(best->TimeStamp, job->TimeStamp)) best = job;
  }
  return best;
}

// Marks the calling loading thread parked and parks it; the scheduler wakes it.
static void ASyncLoad_Park(ASYNC_LOAD_THREAD *self) {
  ASyncLoad_Lock(__LINE__);
  self->Suspended = 1;
  self->SuspendTime = ASyncLoad_Now();
  g_ASyncLoad.RunningCount -= 1;
  ASyncLoad_Unlock();
  OSThread_SuspendCurrent();
}

// Runs a taken job outside the lock and removes it afterwards.
static void ASyncLoad_RunJob(ASYNC_LOAD_THREAD *self, ASYNC_LOAD_JOB *job) {
  job->Started = 1;
  self->Busy = 1;
  self->CurrentJob = job;
  ASyncLoad_Unlock();
  job->Callback(job);
  ASyncLoad_Lock(__LINE__);
  ASyncLoad_DeleteJob(job->Index, 0);
  self->Busy = 0;
  self->CurrentJob = nullptr;
}

static void ASyncLoad_ThreadMain(THREAD_RECORD *record, void *argument) {
  (void)record;
  ASYNC_LOAD_THREAD *self = static_cast<ASYNC_LOAD_THREAD *>(argument);
  bool reserved = self == &g_ASyncLoad.Threads[ASYNCLOAD_RESERVED];
  while (!g_ASyncLoad.Stop) {
    bool look = reserved ? g_ASyncLoad.ForcedPending != 0 : g_ASyncLoad.HighWater > 0;
    if (look) {
      ASyncLoad_Lock(__LINE__);
      ASYNC_LOAD_JOB *job = nullptr;
      if (reserved) {
        if (g_ASyncLoad.ForcedPending) job = g_ASyncLoad.Jobs[g_ASyncLoad.ForcedIndex];
      } else {
        job = ASyncLoad_PickJob();
      }
      if (job != nullptr) {
        ASyncLoad_RunJob(self, job);
        if (reserved) g_ASyncLoad.ForcedPending = 0;
        ASyncLoad_Unlock();
        continue;
      }
      if (reserved) g_ASyncLoad.ForcedPending = 0;  // the forced job was removed meanwhile
      ASyncLoad_Unlock();
      // Nothing to take: hand this thread's place to another one.
      if (!reserved) ASyncLoad_ResumeThread(1);
    }
    ASyncLoad_Park(self);
  }
  ASyncLoad_Lock(__LINE__);
  self->Exited = 1;
  g_ASyncLoad.RunningCount -= 1;
  ASyncLoad_Unlock();
}

static int ASyncLoad_RunCall(MAIN_THREAD_REQUEST *request) {
  ASYNCLOAD_CALL_REQUEST *call = reinterpret_cast<ASYNCLOAD_CALL_REQUEST *>(request);
  return call->Function(call->Arguments);
}

// The main-thread service of the Windows function table.
static int ASyncLoad_MainThreadCall(int (*function)(void *arguments), void *arguments) {
  if (function == nullptr) return -1;
  if (ASyncLoad_IsMainThread()) return function(arguments);
  ASYNCLOAD_CALL_REQUEST call = {{ASyncLoad_RunCall, 0, 0}, function, arguments};
  return ASyncLoad_RequestMainThread(&call.Request);
}

static int ASyncLoad_DeleteJobIfNotStarted(int index) { return ASyncLoad_DeleteJob(index, 1) == 0 ? 0 : -1; }
static void ASyncLoad_ServeRequests(void) { ASyncLoad_ProcessMainThreadRequests(); }

// The loader's one wait: until done() holds, serving the main thread's requests between looks (what
// is waited for may itself wait for the main thread).
template <class DONE> static void ASyncLoad_ServeUntil(DONE done, void (*serve)(void), int sleepMilliseconds) {
  while (!done()) {
    serve();
    OSThread_Sleep(sleepMilliseconds);
  }
}

// Room for a value of bytes at *offset, or the overflow mark.
static bool ASyncLoad_Reserve(int *offset, int64_t bytes) {
  if (offset == nullptr || *offset < 0) return false;
  if (int64_t(*offset) + bytes > INT_MAX) {
    *offset = ASYNCLOAD_PACK_OVERFLOW;
    return false;
  }
  return true;
}

// A string or byte block: 16-bit length (counting itself), then the bytes.
static int ASyncLoad_PackCounted(void *block, int *offset, const void *data, int64_t bytes) {
  if (bytes > ASYNCLOAD_MAX_PACKED_BYTES) {
    Log_PrintfUtf16(u"非同期読み込みデータに格納する文字列又はデータが長すぎます( %lldByte )", static_cast<long long>(bytes));
    if (offset != nullptr) *offset = ASYNCLOAD_PACK_OVERFLOW;
    return -1;
  }
  if (!ASyncLoad_Reserve(offset, bytes + 2)) return -1;
  if (block != nullptr) {
    uint8_t *out = static_cast<uint8_t *>(block) + *offset;
    uint16_t length = uint16_t(bytes + 2);
    std::memcpy(out, &length, 2);
    if (bytes > 0) std::memcpy(out + 2, data, size_t(bytes));
  }
  *offset += int(bytes + 2);
  return 0;
}

static const uint8_t *ASyncLoad_UnpackCounted(const void *block, int *offset, int *bytes) {
  const uint8_t *in = static_cast<const uint8_t *>(block) + *offset;
  uint16_t length;
  std::memcpy(&length, in, 2);
  if (length < 2) length = 2;
  *offset += length;
  if (bytes != nullptr) *bytes = length - 2;
  return in + 2;
}

// ---- Packing -------------------------------------------------------------------------------------

int ASyncLoad_PackInt(void *block, int *offset, int32_t value) {
  if (!ASyncLoad_Reserve(offset, 4)) return -1;
  if (block != nullptr) std::memcpy(static_cast<uint8_t *>(block) + *offset, &value, 4);
  *offset += 4;
  return 0;
}

int ASyncLoad_PackPointer(void *block, int *offset, uint64_t value) {
  if (!ASyncLoad_Reserve(offset, 8)) return -1;
  if (block != nullptr) std::memcpy(static_cast<uint8_t *>(block) + *offset, &value, 8);
  *offset += 8;
  return 0;
}

int ASyncLoad_PackString(void *block, int *offset, const wchar_t *text) {
  int64_t bytes = text != nullptr ? int64_t(std::wcslen(text) + 1) * int64_t(sizeof(wchar_t)) : 0;
  return ASyncLoad_PackCounted(block, offset, text, bytes);
}

int ASyncLoad_PackBytes(void *block, int *offset, const void *data, int bytes) {
  if (bytes < 0 || (data == nullptr && bytes > 0)) {
    if (offset != nullptr) *offset = ASYNCLOAD_PACK_OVERFLOW;
    return -1;
  }
  return ASyncLoad_PackCounted(block, offset, data, bytes);
}

int32_t ASyncLoad_UnpackInt(const void *block, int *offset) {
  int32_t value;
  std::memcpy(&value, static_cast<const uint8_t *>(block) + *offset, 4);
  *offset += 4;
  return value;
}

uint64_t ASyncLoad_UnpackPointer(const void *block, int *offset) {
  uint64_t value;
  std::memcpy(&value, static_cast<const uint8_t *>(block) + *offset, 8);
  *offset += 8;
  return value;
}

const wchar_t *ASyncLoad_UnpackString(const void *block, int *offset) {
  int bytes = 0;
  const uint8_t *text = ASyncLoad_UnpackCounted(block, offset, &bytes);
  return bytes > 0 ? reinterpret_cast<const wchar_t *>(text) : nullptr;
}

const void *ASyncLoad_UnpackBytes(const void *block, int *offset, int *bytes) {
  return ASyncLoad_UnpackCounted(block, offset, bytes);
}

// ---- Jobs ----------------------------------------------------------------------------------------

ASYNC_LOAD_JOB *ASyncLoad_AllocJob(int argumentBytes) {
  if (argumentBytes < 0) return nullptr;  // a pack overflow, already logged
  int64_t size = int64_t(sizeof(ASYNC_LOAD_JOB)) + argumentBytes;
  ASYNC_LOAD_JOB *job = static_cast<ASYNC_LOAD_JOB *>(MEMORY_ALLOC(uint64_t(size)));
  if (job == nullptr) {
    Log_PrintfUtf16(u"非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました", int(size));
    return nullptr;
  }
  std::memset(job, 0, sizeof(*job));
  job->Index = -1;
  return job;
}

uint8_t *ASyncLoad_JobArguments(ASYNC_LOAD_JOB *job) { return reinterpret_cast<uint8_t *>(job + 1); }

int ASyncLoad_AddJob(ASYNC_LOAD_JOB *job) {
  if (job == nullptr || job->Callback == nullptr || !g_ASyncLoad.Initialized) return -1;
  ASyncLoad_Lock(__LINE__);
  if (g_ASyncLoad.JobCount >= ASYNCLOAD_MAX_JOBS) {
    ASyncLoad_Unlock();
    Log_PrintfUtf16(u"非同期読み込みデータの数が許容量を越えました終了します");
    return -1;
  }
  int slot = g_ASyncLoad.HighWater;
  if (slot >= ASYNCLOAD_MAX_JOBS) {
    slot = 0;
    while (g_ASyncLoad.Jobs[slot] != nullptr) ++slot;
  }
  job->Index = slot;
  job->Started = 0;
  job->CompletionFlag = nullptr;
  job->TimeStamp = ASyncLoad_Now();
  if (slot == g_ASyncLoad.HighWater) g_ASyncLoad.HighWater += 1;
  g_ASyncLoad.Jobs[slot] = job;
  g_ASyncLoad.JobCount += 1;
  ASyncLoad_ResumeThread(0);
  ASyncLoad_Unlock();
  return 0;
}

int ASyncLoad_QueueJob(ASYNC_LOAD_JOB *job) {
  if (job == nullptr) return -1;  // a job that could not be made
  CRITSEC_LOCK(&g_ASyncLoad.Lock);
  const int index = ASyncLoad_AddJob(job) == 0 ? job->Index : -1;
  CritSec_Unlock(&g_ASyncLoad.Lock);
  if (index < 0) Memory_Free(job);
  return index;
}

int ASyncLoad_DeleteJob(int index, int notStartedOnly) {
  if (!g_ASyncLoad.Initialized || index < 0 || index >= ASYNCLOAD_MAX_JOBS) return -1;
  ASyncLoad_Lock(__LINE__);
  ASYNC_LOAD_JOB *job = g_ASyncLoad.Jobs[index];
  if (job == nullptr) {
    ASyncLoad_Unlock();
    return -1;
  }
  if (notStartedOnly && job->Started) {
    ASyncLoad_Unlock();
    return -2;
  }
  if (job->CompletionFlag != nullptr) *job->CompletionFlag = 1;
  g_ASyncLoad.JobCount -= 1;
  g_ASyncLoad.Jobs[index] = nullptr;
  if (index == g_ASyncLoad.HighWater - 1) {
    while (g_ASyncLoad.HighWater > 0 && g_ASyncLoad.Jobs[g_ASyncLoad.HighWater - 1] == nullptr) g_ASyncLoad.HighWater -= 1;
  }
  Memory_Free(job);
  ASyncLoad_Unlock();
  return 0;
}

int ASyncLoad_CompleteJobNow(int index) {
  if (!ASyncLoad_IsMainThread() || index < 0 || index >= ASYNCLOAD_MAX_JOBS) return -1;
  ASyncLoad_Lock(__LINE__);
  ASYNC_LOAD_JOB *job = g_ASyncLoad.Jobs[index];
  if (job == nullptr) {
    ASyncLoad_Unlock();
    return -1;
  }
  if (job->Started) {
    // A worker runs it: wait for its removal, serving the requests it may be waiting for.
    volatile int32_t done = 0;
    job->CompletionFlag = &done;
    ASyncLoad_Unlock();
    ASyncLoad_ServeUntil([&] { return done != 0; }, ASyncLoad_ServeRequests, 0);
    return 0;
  }
  ASYNC_LOAD_THREAD *reserved = &g_ASyncLoad.Threads[ASYNCLOAD_RESERVED];
  if (!OSThread_IsValid(&reserved->Thread)) {
    // No loading threads exist: the job can only run here.
    job->Started = 1;
    ASyncLoad_Unlock();
    job->Callback(job);
    ASyncLoad_DeleteJob(index, 0);
    return 0;
  }
  job->Started = 1;
  g_ASyncLoad.ForcedIndex = index;
  g_ASyncLoad.ForcedPending = 1;
  reserved->Suspended = 0;
  g_ASyncLoad.RunningCount += 1;
  ASyncLoad_Unlock();
  // The reserved thread may still be on its way to parking after its previous job.
  while (OSThread_Resume(&reserved->Thread) != 1) OSThread_Sleep(0);
  // A quit message ends the wait: the job then finishes during shut-down.
  ASyncLoad_ServeUntil(
      [&] {
        const bool finished = !g_ASyncLoad.ForcedPending && *static_cast<volatile int32_t *>(&reserved->Suspended);
        return finished || System_PumpMessages() != 0;
      },
      ASyncLoad_ServeRequests, 1);
  return 0;
}

int ASyncLoad_CompleteHandle(int handle) { return ASyncLoad_WaitHandle(handle, 1); }

// ---- Handle jobs ---------------------------------------------------------------------------------

int ASyncLoad_ShouldQueue(int asyncFlag, int onWorker) {
  return asyncFlag != 0 && onWorker == 0 && g_ASyncLoad.Initialized != 0 ? 1 : 0;
}

int ASyncLoad_QueueHandleJob(int handle, ASYNC_LOAD_JOB *job) {
  const int index = ASyncLoad_QueueJob(job);
  if (index < 0) {
    Handle_DecASyncLoadCount(handle);
    return -1;
  }
  ASyncLoad_RecordHandleJob(handle, index);
  return 0;
}

void ASyncLoad_RecordHandleJob(int handle, int jobIndex) {
  Handle_IncASyncLoadCount(handle, jobIndex);
  Handle_DecASyncLoadCount(handle);
}

int ASyncLoad_FinishHandleJob(int handle, int result, int deleteOnFailure) {
  HANDLE_HEADER *header = Handle_GetRecord(handle);
  if (header != nullptr) header->ASyncResult = result;
  // The count first: deleting a handle waits for its pending loads, this one included.
  Handle_DecASyncLoadCount(handle);
  if (deleteOnFailure && result != 0) Handle_Delete(handle);
  return result;
}

int ASyncLoad_WaitHandle(int handle, int finishJob, void (*serve)(void), int sleepMilliseconds) {
  int status = 0;
  ASyncLoad_ServeUntil(
      [&] {
        for (;;) {
          HANDLE_HEADER *record = Handle_GetRecord(handle);
          if (record == nullptr) status = -1;
          if (record == nullptr || record->ASyncLoadCount <= 0) return true;
          const int jobIndex = record->ASyncJobIndex;
          // Otherwise the job already left the table and is lowering the count, or this is not the
          // main thread.
          if (!finishJob || !ASyncLoad_IsMainThread() || jobIndex < 0 || ASyncLoad_CompleteJobNow(jobIndex) != 0) {
            return false;
          }
        }
      },
      serve != nullptr ? serve : ASyncLoad_ServeRequests, sleepMilliseconds);
  return status;
}

HANDLE_HEADER *ASyncLoad_GetSettledRecord(int handle, int typeId) {
  HANDLE_HEADER *record = Handle_GetTypedRecord(handle, typeId);
  if (record == nullptr || record->ASyncLoadCount <= 0) return record;
  return ASyncLoad_CompleteHandle(handle) == 0 ? Handle_GetTypedRecord(handle, typeId) : nullptr;
}

int GetASyncLoadJobCount(void) {
  if (!g_ASyncLoad.Initialized) return 0;
  ASyncLoad_Lock(__LINE__);
  int count = g_ASyncLoad.JobCount;
  ASyncLoad_Unlock();
  return count;
}

// ---- Main thread ---------------------------------------------------------------------------------

int ASyncLoad_RequestMainThread(MAIN_THREAD_REQUEST *request) {
  if (request == nullptr || request->Callback == nullptr || !g_ASyncLoad.Initialized) return -1;
  ASyncLoad_Lock(__LINE__);
  int index = ASyncLoad_FindThread(OSThread_GetCurrentId());
  if (index < 0) {
    ASyncLoad_Unlock();
    Log_PrintfUtf16(u"非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました");
    return -1;
  }
  ASYNC_LOAD_THREAD *self = &g_ASyncLoad.Threads[index];
  request->Result = 0;
  request->WorkerIndex = index;
  g_ASyncLoad.Requests[g_ASyncLoad.RequestCount] = request;
  g_ASyncLoad.RequestCount += 1;
  self->RequestPending = 1;
  ASyncLoad_ResumeThread(1);
  self->Suspended = 1;
  self->SuspendTime = ASyncLoad_Now();
  g_ASyncLoad.RunningCount -= 1;
  self->WaitingForMain = 1;
  g_ASyncLoad.WaitingCount += 1;
  ASyncLoad_Unlock();
  OSThread_SuspendCurrent();
  return request->Result;
}

int ASyncLoad_ProcessMainThreadRequests(void) {
  if (!ASyncLoad_IsMainThread()) return -1;
  ASyncLoad_Lock(__LINE__);
  if (g_ASyncLoad.RequestCount > 0) {
    int64_t start = GetMicrosecondCounter();
    int served = 0;
    while (served < g_ASyncLoad.RequestCount) {
      if (served > 0 && GetMicrosecondCounter() - start > ASYNCLOAD_REQUEST_BUDGET_MICROSECONDS) break;
      MAIN_THREAD_REQUEST *request = g_ASyncLoad.Requests[served];
      request->Result = request->Callback(request);
      g_ASyncLoad.Threads[request->WorkerIndex].RequestPending = 0;
      ASyncLoad_ResumeThread(0);
      served += 1;
    }
    g_ASyncLoad.RequestCount -= served;
    std::memmove(&g_ASyncLoad.Requests[0], &g_ASyncLoad.Requests[served],
                 size_t(g_ASyncLoad.RequestCount) * sizeof(g_ASyncLoad.Requests[0]));
  }
  if (g_ASyncLoad.JobCount > 0) {
    int limit = g_ASyncLoad.RunningLimit == 1 ? 1 : g_ASyncLoad.RunningLimit - 1;
    int target = g_ASyncLoad.JobCount < limit ? g_ASyncLoad.JobCount : limit;
    for (int n = target - g_ASyncLoad.RunningCount; n > 0; --n) ASyncLoad_ResumeThread(0);
  }
  ASyncLoad_Unlock();
  return 0;
}

int ASyncLoad_IsMainThread(void) {
  return g_ASyncLoad.Initialized && uint64_t(OSThread_GetCurrentId()) == g_ASyncLoad.MainThreadId ? 1 : 0;
}

// ---- Set-up and shut-down ------------------------------------------------------------------------

int ASyncLoad_Initialize(uint32_t mainThreadId) {
  if (g_ASyncLoad.Initialized) return -1;
  Log_AddUtf16(u"非同期読み込み処理の初期化...");
  g_ASyncLoad.MainThreadId = mainThreadId;
  g_ASyncLoad.Stop = 0;
  g_ASyncLoad.RunningCount = 0;
  g_ASyncLoad.RequestCount = 0;
  g_ASyncLoad.WaitingCount = 0;
  g_ASyncLoad.JobCount = 0;
  g_ASyncLoad.HighWater = 0;
  g_ASyncLoad.ForcedPending = 0;
  CritSec_Initialize(&g_ASyncLoad.Lock);
  Log_AddUtf16(u"成功\n");
  g_ASyncLoad.Initialized = 1;
  HANDLE_ASYNC_SERVICES services = {ASyncLoad_DeleteJobIfNotStarted, ASyncLoad_ServeRequests};
  Handle_SetASyncServices(&services);
  Platform_SetMainThreadCall(ASyncLoad_MainThreadCall);
  return 0;
}

int ASyncLoad_SetupThreads(int logicalProcessors) {
  if (!g_ASyncLoad.Initialized) return -1;
  g_ASyncLoad.WorkerCount = ASYNCLOAD_WORKERS;
  if (g_ASyncLoad.LimitSet) {
    SetASyncLoadThreadLimit(g_ASyncLoad.LimitValue);
  } else {
    g_ASyncLoad.RunningLimit = logicalProcessors < 2 ? 1 : logicalProcessors - 1;
  }
  for (int i = 0; i < ASYNCLOAD_THREADS; ++i) {
    ASYNC_LOAD_THREAD *thread = &g_ASyncLoad.Threads[i];
    bool keep = i == ASYNCLOAD_RESERVED && OSThread_IsValid(&thread->Thread);
    if (keep) {
      // The reserved thread outlives a shut-down, parked: a new start-up takes it over.
      THREAD_RECORD record = thread->Thread;
      std::memset(thread, 0, sizeof(*thread));
      thread->Thread = record;
    } else {
      std::memset(thread, 0, sizeof(*thread));
      if (OSThread_Create(&thread->Thread, ASyncLoad_ThreadMain, thread) != 0) return -1;
      OSThread_SetPriority(&thread->Thread, i == ASYNCLOAD_RESERVED ? ASYNCLOAD_PRIORITY_RESERVED : ASYNCLOAD_PRIORITY_WORKER);
    }
    thread->Suspended = 1;
    thread->SuspendTime = ASyncLoad_Now();
  }
  OSThread_Sleep(ASYNCLOAD_SETUP_SETTLE_MILLISECONDS);
  return 0;
}

int SetASyncLoadThreadLimit(int count) {
  // Kept for the thread set-up of a later start-up as well.
  g_ASyncLoad.LimitSet = 1;
  g_ASyncLoad.LimitValue = count;
  if (!g_ASyncLoad.Initialized || g_ASyncLoad.WorkerCount == 0) return 0;
  ASyncLoad_Lock(__LINE__);
  if (count <= 0) count = 1;
  g_ASyncLoad.RunningLimit = count < ASYNCLOAD_WORKERS ? count : ASYNCLOAD_WORKERS;
  ASyncLoad_Unlock();
  return 0;
}

int ASyncLoad_ResumeThread(int extra) {
  if (!g_ASyncLoad.Initialized) return -1;
  ASyncLoad_Lock(__LINE__);
  // First a thread whose main-thread request was served.
  for (int i = 0; i < ASYNCLOAD_THREADS; ++i) {
    ASYNC_LOAD_THREAD *thread = &g_ASyncLoad.Threads[i];
    if (!ASyncLoad_CanResume(*thread) || !thread->Busy || !thread->WaitingForMain || thread->RequestPending) continue;
    if (OSThread_Resume(&thread->Thread) == 1) {
      ASyncLoad_MarkResumed(thread);
      break;
    }
  }
  // Then one more worker while fewer than the limit run. A resume fails while the chosen thread is
  // still on its way to parking: give it a moment, and give up after three tries on the same one.
  if (g_ASyncLoad.RunningCount < g_ASyncLoad.RunningLimit + extra) {
    int last = -1;
    int failures = 0;
    for (;;) {
      int pick = ASyncLoad_PickWorker();
      if (pick < 0) break;
      ASYNC_LOAD_THREAD *thread = &g_ASyncLoad.Threads[pick];
      if (OSThread_Resume(&thread->Thread) == 1) {
        ASyncLoad_MarkResumed(thread);
        break;
      }
      failures = pick == last ? failures + 1 : 1;
      last = pick;
      if (failures >= ASYNCLOAD_RESUME_ATTEMPTS) break;
      OSThread_Sleep(0);
    }
  }
  ASyncLoad_Unlock();
  return 0;
}

int ASyncLoad_CloseThreads(void) {
  if (!g_ASyncLoad.Initialized) return -1;
  g_ASyncLoad.Stop = 1;
  for (int i = 0; i < ASYNCLOAD_WORKERS; ++i) {
    ASYNC_LOAD_THREAD *thread = &g_ASyncLoad.Threads[i];
    if (!OSThread_IsValid(&thread->Thread)) continue;
    while (!thread->Exited) {
      ASyncLoad_ProcessMainThreadRequests();
      if (g_ASyncLoad.RunningCount <= 0) ASyncLoad_ResumeThread(0);
      OSThread_Sleep(1);
    }
    OSThread_Delete(&thread->Thread);
  }
  g_ASyncLoad.Stop = 0;
  g_ASyncLoad.WorkerCount = 0;
  return 0;
}

int ASyncLoad_Terminate(void) {
  if (!g_ASyncLoad.Initialized) return -1;
  Platform_SetMainThreadCall(nullptr);
  Handle_SetASyncServices(nullptr);
  // Jobs that no thread took before the close are dropped with their blocks.
  for (int i = 0; i < g_ASyncLoad.HighWater; ++i) {
    if (g_ASyncLoad.Jobs[i] != nullptr) ASyncLoad_DeleteJob(i, 0);
  }
  CritSec_Delete(&g_ASyncLoad.Lock);
  g_ASyncLoad.Initialized = 0;
  g_ASyncLoad.RequestCount = 0;
  g_ASyncLoad.RunningCount = 0;
  return 0;
}
