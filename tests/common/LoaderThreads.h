// The asynchronous loader around a test: started with its threads and loading on, and stopped again
// (loading off, threads closed, the loader ended, a thread limit the test set forgotten) so that the
// next test starts from a loader that was never up.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "QnASyncLoad.h"
#include "Quenra.h"
#include "WaitFor.h"

namespace testloader {

inline testing::AssertionResult Start(int threads) {
  if (ASyncLoad_Initialize(GetCurrentThreadId()) != 0) return testing::AssertionFailure() << "the loader did not start";
  if (ASyncLoad_SetupThreads(threads) != 0) return testing::AssertionFailure() << "the loader's threads did not start";
  EnableASyncLoad(1);
  return testing::AssertionSuccess();
}

// true when every queued job has finished within the wait bound.
inline bool WaitUntilIdle() {
  return testwait::WaitFor([] { return GetASyncLoadJobCount() == 0; });
}

// Safe when the loader was never started.
inline void Stop() {
  EnableASyncLoad(0);
  if (g_ASyncLoad.Initialized) {
    ASyncLoad_CloseThreads();
    ASyncLoad_Terminate();
  }
  g_ASyncLoad.LimitSet = 0;
}

}  // namespace testloader
