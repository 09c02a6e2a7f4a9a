// Asynchronous-load jobs of the core tests: a job whose arguments start with one pointer, and that
// pointer read back inside the job.
#pragma once

#include <cstdint>

#include "QnASyncLoad.h"

namespace jobtest {

// A job carrying only `pointer`; nullptr when the job could not be allocated.
inline ASYNC_LOAD_JOB *MakePointerJob(ASYNC_LOAD_CALLBACK callback, void *pointer) {
  return ASyncLoad_MakeJob(callback, [&](uint8_t *args, int *offset) {
    ASyncLoad_PackPointer(args, offset, reinterpret_cast<uint64_t>(pointer));
  });
}

// The pointer a job carries as its first argument; *offset is left after it.
template <typename T> T *FirstPointer(ASYNC_LOAD_JOB *job, int *offset) {
  *offset = 0;
  return reinterpret_cast<T *>(ASyncLoad_UnpackPointer(ASyncLoad_JobArguments(job), offset));
}

}  // namespace jobtest
