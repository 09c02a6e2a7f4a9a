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

// Before any seed the first draw seeds with 4357, which makes a block, and then makes the next one:
// the outputs start with the 625th of the 4357 sequence.
TEST(Random, AnUnseededGeneratorStartsWithTheSecondBlockOf4357) {
  const MT_STATE saved = g_MT;
  g_MT.Seeded = 0;
  g_MT.Position = MT_N;
  std::mt19937 reference = ReferenceSeeded1998(4357);
  reference.discard(624);
  for (int i = 0; i < 700; ++i) ASSERT_EQ(reference(), MT_Next()) << "output " << i;
  EXPECT_EQ(1, g_MT.Seeded);
  g_MT = saved;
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
}

// Each draw is the next output times (n + 1), shifted right by 32 in signed 64-bit arithmetic.
TEST(Random, GetRandomIntScalesTheNextOutput) {
  const int limits[] = {0, 1, 2, 99, 1000000, 0x7FFFFFFF, -1, -5};
  MT_Seed(4357);
  std::mt19937 reference = ReferenceSeeded1998(4357);
  for (int round = 0; round < 200; ++round) {
    for (int n : limits) {
      const int64_t expected = (int64_t(reference()) * (int64_t(n) + 1)) >> 32;
      ASSERT_EQ(expected, GetRandomInt(n)) << "n " << n << " round " << round;
    }
  }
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
  // Worked by hand: at 10 MHz a tick is 100 ns and a millisecond 10000 ticks.
  EXPECT_EQ(109951162777600ull, PerfCountToNanoseconds(1ull << 40));
  EXPECT_EQ(1000000000ull * 100, PerfCountToNanoseconds(1000000000ull));
  EXPECT_EQ(2814749767106550000ull, MillisecondsToPerfCount(0xFFFFFFFFFFFFull));
  // Either side of the 64-bit forms' limits (2^32 ticks for nanoseconds, 2^40 for microseconds), at 3 Hz.
  System_SetPerfFrequency(3);
  EXPECT_EQ(1431655765000000000ull, PerfCountToNanoseconds(0xFFFFFFFFull));
  EXPECT_EQ(1431655765333333333ull, PerfCountToNanoseconds(0x100000000ull));
  EXPECT_EQ(11453246122666666666ull, PerfCountToNanoseconds(0x800000000ull));  // 2^35 x 10^9 passes 64 bits
  EXPECT_EQ(366503875925000000ull, PerfCountToMicroseconds(0xFFFFFFFFFFull));
  EXPECT_EQ(366503875925333333ull, PerfCountToMicroseconds(0x10000000000ull));
  // Without a performance counter (frequency 0) the conversions give 0 rather than divide by it.
  System_SetPerfFrequency(0);
  EXPECT_EQ(0u, PerfCountToMicroseconds(12345));
  EXPECT_EQ(0u, PerfCountToNanoseconds(12345));
  System_SetPerfFrequency(saved);
  EXPECT_EQ(-1, System_GetLocalDateTime(nullptr));
  LOCAL_DATE_TIME now;
  EXPECT_EQ(0, System_GetLocalDateTime(&now));
  EXPECT_GE(now.Year, 2000);
  EXPECT_GE(now.Month, 1);
  EXPECT_LE(now.Month, 12);
}

// File times (100 ns units since 1601, UTC) against dates worked out here: the zone's current bias,
// then days to a civil date.
TEST(Clocks, FileTimesBecomeLocalDatesAndTimes) {
  TIME_ZONE_INFORMATION zone;
  const DWORD which = GetTimeZoneInformation(&zone);
  const int64_t biasMinutes = zone.Bias + (which == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : zone.StandardBias);
  const auto expected = [&](uint64_t fileTime) {
    const int64_t seconds = int64_t(fileTime / 10000000) - biasMinutes * 60;
    // Days since 1601-01-01 to a date: 400-year eras from 1600-03-01.
    const int64_t days = seconds / 86400 + 306;
    const int64_t era = days / 146097, dayOfEra = days % 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    LOCAL_DATE_TIME t;
    t.Day = int32_t(dayOfYear - (153 * mp + 2) / 5 + 1);
    t.Month = int32_t(mp < 10 ? mp + 3 : mp - 9);
    t.Year = int32_t(1600 + era * 400 + yearOfEra + (t.Month <= 2));
    t.Hour = int32_t(seconds % 86400 / 3600);
    t.Minute = int32_t(seconds % 3600 / 60);
    t.Second = int32_t(seconds % 60);
    return t;
  };
  // 2022-01-01 00:00:00, 2024-02-29 23:59:59.9999999, 2000-03-01 12:34:56, 1980-12-31 06:07:08 (UTC).
  for (uint64_t fileTime : {132854688000000000ull, 133537247999999999ull, 125963876960000000ull, 119915644280000000ull}) {
    LOCAL_DATE_TIME got = {}, want = expected(fileTime);
    ASSERT_EQ(System_FileTimeToDateTime(fileTime, &got), 0) << fileTime;
    EXPECT_EQ(got.Year, want.Year) << fileTime;
    EXPECT_EQ(got.Month, want.Month) << fileTime;
    EXPECT_EQ(got.Day, want.Day) << fileTime;
    EXPECT_EQ(got.Hour, want.Hour) << fileTime;
    EXPECT_EQ(got.Minute, want.Minute) << fileTime;
    EXPECT_EQ(got.Second, want.Second) << fileTime;
  }
  if (biasMinutes == 0) {
    LOCAL_DATE_TIME t = {};
    ASSERT_EQ(System_FileTimeToDateTime(133537247999999999ull, &t), 0);
    EXPECT_EQ(t.Year * 10000 + t.Month * 100 + t.Day, 20240229);
  }
  // No record, or a time beyond what the system converts.
  EXPECT_EQ(System_FileTimeToDateTime(132854688000000000ull, nullptr), -1);
  LOCAL_DATE_TIME t = {};
  EXPECT_EQ(System_FileTimeToDateTime(0x8000000000000000ull, &t), -1);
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
  EXPECT_EQ(-1, Clipboard_SetText(nullptr));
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
