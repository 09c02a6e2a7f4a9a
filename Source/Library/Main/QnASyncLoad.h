// Quenra's asynchronous loading: load functions pack their arguments into a job that one of 32
// worker threads runs later (a 33rd, reserved thread runs the job that the main thread needs at
// once); work that must run on the main thread is posted back as a main-thread request, which the
// message pump serves every frame within about 2 ms.
//
// How a module loads a handle's resource through a job (files, graphs and shaders do it so):
//  1. Queue only when ASyncLoad_ShouldQueue(asyncFlag, onWorker): the loader runs and the call is not
//     itself inside a job (a call from a job does its work at once).
//  2. Hold the handle: create it with its pending count at 1 (Handle_Create(type, 1, -1)), or raise a
//     live handle's count with Handle_IncASyncLoadCount(handle, -1). The held count keeps a job that
//     ends at once from settling (or deleting) the handle before the job is recorded on it.
//  3. job = ASyncLoad_MakeJob(callback, pack): pack(args, &offset) packs the arguments with the
//     ASyncLoad_Pack* calls; it runs twice, with null args to count and then into the job.
//  4. ASyncLoad_QueueHandleJob(handle, job) queues the job, records it on the handle and lets go of
//     the held count, whether it succeeds or not; on -1 the caller deletes a handle it made. A job
//     for several handles: index = ASyncLoad_QueueJob(job), then ASyncLoad_RecordHandleJob per
//     handle (each held beforehand).
//  5. The job unpacks its arguments in the same order (a whole record packed as bytes comes back
//     through ASyncLoad_UnpackRecord) and ends with ASyncLoad_FinishHandleJob(handle, result,
//     deleteOnFailure).
//  6. A use that needs the loaded resource takes its record through ASyncLoad_GetSettled (on the
//     main thread the pending job runs at once), or waits with ASyncLoad_WaitHandle.
#pragma once

#include "QnThread.h"

#include <cstdint>
#include <cstring>

#include "Quenra.h"  // the module's public functions

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int ASYNCLOAD_WORKERS = 32;
static constexpr int ASYNCLOAD_THREADS = ASYNCLOAD_WORKERS + 1;  // the last one is the reserved thread
static constexpr int ASYNCLOAD_RESERVED = ASYNCLOAD_WORKERS;
static constexpr int ASYNCLOAD_MAX_JOBS = 32768;
// A packed string or byte block carries a 16-bit length that counts its own two bytes.
static constexpr int ASYNCLOAD_MAX_PACKED_BYTES = 65535 - 2;
// The offset a pack call leaves behind after a value too long to pack: later packs keep it and
// ASyncLoad_AllocJob refuses it, so the load fails instead of unpacking garbage.
static constexpr int ASYNCLOAD_PACK_OVERFLOW = -1;

// ---- Records -------------------------------------------------------------------------------------

struct ASYNC_LOAD_JOB;
struct HANDLE_HEADER;
typedef int (*ASYNC_LOAD_CALLBACK)(ASYNC_LOAD_JOB *job);

// The 32-byte header; the packed argument area follows it (ASyncLoad_JobArguments).
struct ASYNC_LOAD_JOB {
  int32_t Index;
  int32_t Started;
  volatile int32_t *CompletionFlag;  // set to 1 when the job leaves the table
  int32_t TimeStamp;                 // millisecond counter when queued
  ASYNC_LOAD_CALLBACK Callback;
};

struct MAIN_THREAD_REQUEST;
typedef int (*MAIN_THREAD_REQUEST_CALLBACK)(MAIN_THREAD_REQUEST *request);

// The first member of a caller's request record; the call's own arguments follow it. It lives on the
// requesting thread's stack, which waits until it has been served.
struct MAIN_THREAD_REQUEST {
  MAIN_THREAD_REQUEST_CALLBACK Callback;
  int32_t WorkerIndex;
  int32_t Result;
};

struct ASYNC_LOAD_THREAD {
  THREAD_RECORD Thread;
  volatile int32_t Exited;
  int32_t Busy;
  volatile int32_t RequestPending;
  int32_t WaitingForMain;
  int32_t Suspended;
  int32_t SuspendTime;
  ASYNC_LOAD_JOB *CurrentJob;
};

struct ASYNC_LOAD_STATE {
  int32_t Initialized;
  uint64_t MainThreadId;
  volatile int32_t Stop;
  int32_t WorkerCount;
  int32_t RunningLimit;
  int32_t LimitSet;    // a limit was asked for before the threads existed
  int32_t LimitValue;
  ASYNC_LOAD_THREAD Threads[ASYNCLOAD_THREADS];
  int32_t RunningCount;
  TRACKED_CRITICAL_SECTION Lock;
  MAIN_THREAD_REQUEST *Requests[ASYNCLOAD_THREADS];
  int32_t RequestCount;
  int32_t WaitingCount;
  ASYNC_LOAD_JOB *Jobs[ASYNCLOAD_MAX_JOBS];
  int32_t JobCount;
  int32_t HighWater;  // one above the highest slot in use
  volatile int32_t ForcedPending;
  int32_t ForcedIndex;
};

extern ASYNC_LOAD_STATE g_ASyncLoad;

// ---- Functions -----------------------------------------------------------------------------------

// Packing: block null only counts. Each call advances *offset by what it writes; a string or block
// over ASYNCLOAD_MAX_PACKED_BYTES returns -1 and leaves ASYNCLOAD_PACK_OVERFLOW in *offset.
int ASyncLoad_PackInt(void *block, int *offset, int32_t value);
int ASyncLoad_PackPointer(void *block, int *offset, uint64_t value);
int ASyncLoad_PackString(void *block, int *offset, const wchar_t *text);
int ASyncLoad_PackBytes(void *block, int *offset, const void *data, int bytes);
int32_t ASyncLoad_UnpackInt(const void *block, int *offset);
uint64_t ASyncLoad_UnpackPointer(const void *block, int *offset);
const wchar_t *ASyncLoad_UnpackString(const void *block, int *offset);  // null for a null string
const void *ASyncLoad_UnpackBytes(const void *block, int *offset, int *bytes);
// A record packed whole as a byte block: copied into *record when the block has its size (else false
// and *record untouched; the offset moves on either way).
template <typename RECORD> bool ASyncLoad_UnpackRecord(const void *block, int *offset, RECORD *record) {
  int bytes = 0;
  const void *packed = ASyncLoad_UnpackBytes(block, offset, &bytes);
  if (packed == nullptr || bytes != int(sizeof(RECORD))) return false;
  std::memcpy(record, packed, sizeof(RECORD));
  return true;
}

// Jobs.
ASYNC_LOAD_JOB *ASyncLoad_AllocJob(int argumentBytes);
uint8_t *ASyncLoad_JobArguments(ASYNC_LOAD_JOB *job);
int ASyncLoad_AddJob(ASYNC_LOAD_JOB *job);
// Queues a job and gives its index, read under the loader's lock (a worker may run and free the job
// as soon as it is queued); a job that cannot be queued is freed and -1 returned, as for a null one.
int ASyncLoad_QueueJob(ASYNC_LOAD_JOB *job);
int ASyncLoad_DeleteJob(int index, int notStartedOnly);
int ASyncLoad_CompleteJobNow(int index);
// The handle-side form of a use that needs the record complete: finishes the handle's pending job
// on the main thread (or waits for it elsewhere). 0, or -1 for an invalid handle.
int ASyncLoad_CompleteHandle(int handle);

// The handshake of a handle's load job (the steps at the top of this file).
int ASyncLoad_ShouldQueue(int asyncFlag, int onWorker);
// Packs the arguments once to count them and once into the job; null when the job cannot be made.
template <class PACK> ASYNC_LOAD_JOB *ASyncLoad_MakeJob(ASYNC_LOAD_CALLBACK callback, PACK pack) {
  int bytes = 0;
  pack(static_cast<uint8_t *>(nullptr), &bytes);
  ASYNC_LOAD_JOB *job = ASyncLoad_AllocJob(bytes);
  if (job == nullptr) return nullptr;
  job->Callback = callback;
  int offset = 0;
  pack(ASyncLoad_JobArguments(job), &offset);
  return job;
}
// Queues job (null: it could not be made) for a held handle and records it there; the held count is
// let go in every case. 0, or -1 when the job could not be made or queued.
int ASyncLoad_QueueHandleJob(int handle, ASYNC_LOAD_JOB *job);
// Records a queued job's index on a held handle and lets go of the held count.
void ASyncLoad_RecordHandleJob(int handle, int jobIndex);
// The end of a handle's job: the result goes on the handle, its pending count is lowered, and with
// deleteOnFailure a non-zero result deletes it. Returns result.
int ASyncLoad_FinishHandleJob(int handle, int result, int deleteOnFailure);
// Waits until the handle has no load pending: 0, or -1 when it is invalid or was deleted meanwhile.
// With finishJob, on the main thread the handle's recorded job runs at once instead of waiting for a
// worker. Between looks serve runs (null: the loader's own main-thread requests), since the job
// waited for may itself wait for the main thread, and then the thread sleeps sleepMilliseconds.
int ASyncLoad_WaitHandle(int handle, int finishJob, void (*serve)(void) = nullptr, int sleepMilliseconds = 1);
// A handle's record of typeId with its pending loads finished first; null when invalid or gone.
HANDLE_HEADER *ASyncLoad_GetSettledRecord(int handle, int typeId);
template <typename RECORD> RECORD *ASyncLoad_GetSettled(int handle, int typeId) {
  return reinterpret_cast<RECORD *>(ASyncLoad_GetSettledRecord(handle, typeId));
}

// Main thread.
int ASyncLoad_RequestMainThread(MAIN_THREAD_REQUEST *request);
int ASyncLoad_ProcessMainThreadRequests(void);
int ASyncLoad_IsMainThread(void);

// Set-up and shut-down.
int ASyncLoad_Initialize(uint32_t mainThreadId);
int ASyncLoad_SetupThreads(int logicalProcessors);
int ASyncLoad_ResumeThread(int extra);
int ASyncLoad_CloseThreads(void);
int ASyncLoad_Terminate(void);
