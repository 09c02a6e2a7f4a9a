// The API lock: recursive for its owner, and first come first served between threads, also for a
// thread that arrives just as the lock becomes free while others wait.

#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "QnSystemWin.h"
#include "QnWindow.h"

namespace {

struct Arrival {
  int Name;
  std::vector<int> *Order;
  std::mutex *Guard;
};

DWORD WINAPI TakeLock(LPVOID parameter) {
  Arrival *arrival = static_cast<Arrival *>(parameter);
  ApiLock_Enter();
  {
    std::lock_guard<std::mutex> lock(*arrival->Guard);
    arrival->Order->push_back(arrival->Name);
  }
  ApiLock_Leave();
  return 0;
}

bool WaitForWaiters(int count) {
  for (int i = 0; i < 5000; ++i) {
    ApiLock_Enter();  // the owner re-enters freely
    int waiting = g_WindowState.ApiLock.WaiterCount;
    ApiLock_Leave();
    if (waiting >= count) return true;
    Sleep(1);
  }
  return false;
}

TEST(ApiLock, NestsForItsOwnerAndServesThreadsInArrivalOrder) {
  std::vector<int> order;
  std::mutex guard;
  Arrival arrivals[3] = {{1, &order, &guard}, {2, &order, &guard}, {3, &order, &guard}};
  HANDLE threads[3];

  ApiLock_Enter();
  ApiLock_Enter();
  EXPECT_EQ(2, g_WindowState.ApiLock.Depth);
  EXPECT_EQ(GetCurrentThreadId(), g_WindowState.ApiLock.Owner);
  for (int i = 0; i < 3; ++i) {
    threads[i] = CreateThread(nullptr, 0, TakeLock, &arrivals[i], 0, nullptr);
    ASSERT_TRUE(WaitForWaiters(i + 1)) << "thread " << i + 1 << " never queued";
  }
  ApiLock_Leave();
  EXPECT_EQ(1, g_WindowState.ApiLock.Locked);  // one leave of two: still held
  EXPECT_EQ(3, g_WindowState.ApiLock.WaiterCount);
  ApiLock_Leave();
  // Arriving as the lock becomes free, with three threads queued: this thread comes fourth.
  ApiLock_Enter();
  {
    std::lock_guard<std::mutex> lock(guard);
    order.push_back(4);
  }
  ApiLock_Leave();
  WaitForMultipleObjects(3, threads, TRUE, 10000);
  for (HANDLE thread : threads) CloseHandle(thread);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), order);
  EXPECT_EQ(0, g_WindowState.ApiLock.Depth);
  EXPECT_EQ(0, g_WindowState.ApiLock.Locked);
  EXPECT_EQ(0xFFFFFFFFu, g_WindowState.ApiLock.Owner);

  ApiLock_Destroy();
  EXPECT_EQ(0, g_WindowState.ApiLock.Created);
  EXPECT_EQ(nullptr, g_WindowState.ApiLock.Waiters[0].Event);
  // A later entry creates it again.
  ApiLock_Enter();
  EXPECT_EQ(1, g_WindowState.ApiLock.Created);
  ApiLock_Leave();
  ApiLock_Destroy();
}

}  // namespace
