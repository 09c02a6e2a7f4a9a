// Clocks, tick conversions, random numbers against std::mt19937, clipboard text bounded by the
// caller's buffer, tracked critical sections and parked threads.

#include <windows.h>

#include <atomic>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "QnSystemWin.h"
#include "QnThread.h"
#include "QnUseCLib.h"

namespace {

// ---- Random numbers ------------------------------------------------------------------------------

// The 1998 seeding fills the state with two steps of the 69069 generator per word; std::mt19937 is
// then loaded with that state through operator>> (624 words, index 624).
std::mt19937 ReferenceSeeded1998(uint32_t s) {
  std::ostringstream state;
  for (int i = 0; i < 624; ++i) {
    uint32_t word = (s & 0xFFFF0000u) | ((69069u * s + 1u) >> 16);
    s = 475559465u * s + 69070u;
    state << word << ' ';
  }
  state << 624;
  std::mt19937 reference;
  std::istringstream in(state.str());
  in >> reference;
  return reference;
}

TEST(Random, MatchesStdMt19937WithTheSameState) {
  for (uint32_t seed : {4357u, 1u, 0xDEADBEEFu}) {
    MT_Seed(int(seed));
    std::mt19937 reference = ReferenceSeeded1998(seed);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(reference(), MT_Next()) << "seed " << seed << " output " << i;
  }
}

TEST(Random, GetRandomIntRange) {
  MT_Seed(99);
  int counts[3] = {};
  for (int i = 0; i < 30000; ++i) {
    ASSERT_EQ(0, GetRandomInt(0));
    int v = GetRandomInt(2);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 2);
    ++counts[v];
  }
  for (int c : counts) EXPECT_NEAR(c, 10000, 600);
  EXPECT_LE(GetRandomInt(0x7FFFFFFF), 0x7FFFFFFF);
}

// ---- Clocks --------------------------------------------------------------------------------------

TEST(Clocks, CountersAndConversions) {
  System_SetupClocks();
  int ms = GetMillisecondCounter(0);
  EXPECT_GE(ms, 0);
  int64_t us = GetMicrosecondCounter();
  Sleep(30);
  EXPECT_GE(GetMicrosecondCounter() - us, 20000);
  int64_t saved = System_GetPerfFrequency();
  System_SetPerfFrequency(10000000);
  EXPECT_EQ(109951162777ull, PerfCountToMicroseconds(1ull << 40));
  EXPECT_EQ(uint64_t((unsigned __int128)(1ull << 40) * 1000000000 / 10000000), PerfCountToNanoseconds(1ull << 40));
  EXPECT_EQ(1000000000ull * 100, PerfCountToNanoseconds(1000000000ull));
  EXPECT_EQ(uint64_t((unsigned __int128)0xFFFFFFFFFFFFull * 10000000 / 1000), MillisecondsToPerfCount(0xFFFFFFFFFFFFull));
  System_SetPerfFrequency(saved);
  LOCAL_DATE_TIME now;
  EXPECT_EQ(0, System_GetLocalDateTime(&now));
  EXPECT_GE(now.Year, 2000);
  EXPECT_GE(now.Month, 1);
  EXPECT_LE(now.Month, 12);
}

TEST(ASyncSwitch, OnAndOff) {
  EnableASyncLoad(5);
  EXPECT_EQ(1, IsASyncLoadEnabled());
  EnableASyncLoad(0);
  EXPECT_EQ(0, IsASyncLoadEnabled());
}

// ---- Clipboard -----------------------------------------------------------------------------------

TEST(Clipboard, SizeQueryAndBoundedCopy) {
  ASSERT_EQ(0, Clipboard_SetText(L"abc"));
  int size = Clipboard_GetText(nullptr, 0);
  ASSERT_GE(size, 9) << "clipboard block size plus 1";
  wchar_t buffer[16];
  EXPECT_EQ(0, Clipboard_GetText(buffer, sizeof(buffer)));
  EXPECT_STREQ(L"abc", buffer);
  // A buffer smaller than the text (the clipboard changed after the size query): cut and terminated.
  wchar_t small[3] = {L'x', L'x', L'x'};
  EXPECT_EQ(0, Clipboard_GetText(small, sizeof(small)));
  EXPECT_STREQ(L"ab", small);
  EXPECT_EQ(-1, Clipboard_GetText(small, 1));
}

// ---- Locks and threads ---------------------------------------------------------------------------

TEST(CritSec, RecordsTheLastLockerAndIsRecursive) {
  TRACKED_CRITICAL_SECTION section;
  CritSec_Initialize(&section);
  std::string longName(600, 'f');
  CritSec_Lock(&section, longName.c_str(), 12);
  CritSec_Lock(&section, "inner.cpp", 34);
  EXPECT_EQ(std::string("inner.cpp"), section.File);
  EXPECT_EQ(34, section.Line);
  EXPECT_EQ(GetCurrentThreadId(), section.ThreadId);
  CritSec_Lock(&section, longName.c_str(), 56);
  EXPECT_EQ(511u, std::string(section.File).size());
  CritSec_Unlock(&section);
  CritSec_Unlock(&section);
  CritSec_Unlock(&section);
  // Left three times: another thread gets it at once.
  HANDLE other = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
    auto *s = static_cast<TRACKED_CRITICAL_SECTION *>(p);
    CRITSEC_LOCK(s);
    CritSec_Unlock(s);
    return 0;
  }, &section, 0, nullptr);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(other, 5000));
  CloseHandle(other);
  EXPECT_NE(GetCurrentThreadId(), section.ThreadId);
  CritSec_Delete(&section);
}

struct ParkProbe {
  std::atomic<int> stage{0};
};

void ParkingEntry(THREAD_RECORD *, void *argument) {
  auto *probe = static_cast<ParkProbe *>(argument);
  probe->stage = 1;
  OSThread_SuspendCurrent();
  probe->stage = 2;
}

// A resume issued at once after creation is never lost, however the new thread is scheduled.
TEST(Threads, ResumeRightAfterCreateAlwaysStartsTheThread) {
  for (int i = 0; i < 200; ++i) {
    THREAD_RECORD record;
    ParkProbe probe;
    ASSERT_EQ(0, OSThread_Create(&record, ParkingEntry, &probe));
    EXPECT_EQ(1, OSThread_IsValid(&record));
    ASSERT_EQ(1, OSThread_Resume(&record)) << "round " << i;
    while (probe.stage.load() != 1) Sleep(0);
    // Parked again by itself: a resume that finds it running returns 0 and changes nothing.
    while (OSThread_Resume(&record) == 0) Sleep(0);
    WaitForSingleObject(record.Thread, INFINITE);
    EXPECT_EQ(2, probe.stage.load());
    EXPECT_EQ(0, OSThread_Resume(&record));
    OSThread_Delete(&record);
    EXPECT_EQ(0, OSThread_IsValid(&record));
  }
}

TEST(Threads, PriorityLevels) {
  THREAD_RECORD record;
  ParkProbe probe;
  ASSERT_EQ(0, OSThread_Create(&record, ParkingEntry, &probe));
  OSThread_SetPriority(&record, 0);
  EXPECT_EQ(THREAD_PRIORITY_LOWEST, GetThreadPriority(record.Thread));
  OSThread_SetPriority(&record, 4);
  EXPECT_EQ(THREAD_PRIORITY_LOWEST, GetThreadPriority(record.Thread)) << "level 4 is ignored";
  OSThread_SetPriority(&record, 3);
  EXPECT_EQ(THREAD_PRIORITY_HIGHEST, GetThreadPriority(record.Thread));
  OSThread_Resume(&record);
  while (probe.stage.load() != 1) Sleep(0);
  while (OSThread_Resume(&record) == 0) Sleep(0);
  WaitForSingleObject(record.Thread, INFINITE);
  OSThread_Delete(&record);
}

}  // namespace
