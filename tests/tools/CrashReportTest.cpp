// The test programs' crash report (tests/common/CrashReport.h): a child of this program faults on
// purpose, in this program, in a system DLL on a thread of its own, or after main has returned, and
// its report must name the faulting module with the right offset, the thread and the stack.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "CrashReport.h"

namespace {

// Zero, read at run time: the compiler cannot see the faulting store coming.
volatile uintptr_t g_badAddress = 0;

__attribute__((noinline)) void WriteThroughBadPointer() { *reinterpret_cast<volatile int *>(g_badAddress + 16) = 1; }

using FillFn = void(WINAPI *)(void *, SIZE_T, BYTE);

FillFn NtdllFill() {
  return reinterpret_cast<FillFn>(reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlFillMemory")));
}

DWORD WINAPI FillNothingThread(void *) {
  NtdllFill()(reinterpret_cast<void *>(g_badAddress + 32), 64, 0);
  return 0;
}

void FaultAtExit() { WriteThroughBadPointer(); }

std::string ExeName() {
  const std::wstring path = childprocess::ExecutablePath();
  const std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
  return std::string(name.begin(), name.end());
}

uintptr_t OffsetInExe(const void *address) {
  return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
}

// The offset that the report's first line gives after "(module+0x".
bool ReportedOffset(const std::string &output, const std::string &module, uintptr_t *offset) {
  const std::string key = "(" + module + "+0x";
  const size_t line = output.find("test process crashed");
  if (line == std::string::npos) return false;
  const size_t at = output.find(key, line);
  if (at == std::string::npos || at > output.find('\n', line)) return false;
  *offset = std::strtoull(output.c_str() + at + key.size(), nullptr, 16);
  return true;
}

}  // namespace

// The children: each ends in its fault (the report ends the process with code 3).
TEST(DISABLED_CrashReportChild, FaultInThisProgram) { WriteThroughBadPointer(); }

TEST(DISABLED_CrashReportChild, FaultInNtdllOnAThreadOfItsOwn) {
  HANDLE thread = CreateThread(nullptr, 0, FillNothingThread, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, 60000);
  CloseHandle(thread);
}

TEST(DISABLED_CrashReportChild, FaultAfterMainReturned) { std::atexit(FaultAtExit); }

TEST(CrashReport, DescribesAddressesInImagesAndOutside) {
  char text[160];
  crashreport::DescribeAddress(reinterpret_cast<const void *>(&WriteThroughBadPointer), text, sizeof text);
  char expected[160];
  std::snprintf(expected, sizeof expected, "%s+0x%llx", ExeName().c_str(),
                static_cast<unsigned long long>(OffsetInExe(reinterpret_cast<const void *>(&WriteThroughBadPointer))));
  EXPECT_STREQ(text, expected);

  const auto *fill = reinterpret_cast<const uint8_t *>(NtdllFill());
  ASSERT_NE(fill, nullptr);
  crashreport::DescribeAddress(fill, text, sizeof text);
  std::snprintf(expected, sizeof expected, "ntdll.dll+0x%llx",
                static_cast<unsigned long long>(fill - reinterpret_cast<const uint8_t *>(GetModuleHandleW(L"ntdll.dll"))));
  EXPECT_STREQ(text, expected);

  // Heap memory is in no image; a short buffer is cut, never overrun.
  auto heap = std::make_unique<int>(0);
  crashreport::DescribeAddress(heap.get(), text, sizeof text);
  EXPECT_NE(std::string(text).find("(no module)"), std::string::npos) << text;
  char small[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(crashreport::DescribeAddress(fill, small, 6), 5u);
  EXPECT_EQ(small[5], 0);
  EXPECT_EQ(small[6], 1);
}

TEST(CrashReport, NamesTheModuleOffsetAndThreadOfAFault) {
  const std::string exe = ExeName();
  const uintptr_t writer = OffsetInExe(reinterpret_cast<const void *>(&WriteThroughBadPointer));
  char threadStart[64];
  std::snprintf(threadStart, sizeof threadStart, "started at %s+0x%llx)", exe.c_str(),
                static_cast<unsigned long long>(OffsetInExe(reinterpret_cast<const void *>(&FillNothingThread))));
  struct Case {
    const char *child;
    const char *module;  // of the faulting instruction; nullptr: this program, inside WriteThroughBadPointer
    std::string thread, when;
    const char *access;
  };
  const Case cases[] = {
      {"FaultInThisProgram", nullptr, "the main thread", "while main runs", "writing address 0x"},
      {"FaultInNtdllOnAThreadOfItsOwn", "ntdll.dll", std::string("not the main thread, ") + threadStart,
       "while main runs", "writing address 0x"},
      {"FaultAfterMainReturned", nullptr, "the main thread", "after main returned (process exit)", "writing address 0x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.child);
    const childprocess::Result result = childprocess::Run(std::string("DISABLED_CrashReportChild.") + c.child, c.child);
    ASSERT_FALSE(result.TimedOut) << result.Output;
    EXPECT_EQ(result.ExitCode, 3u) << result.Output;
    EXPECT_NE(result.Output.find("exception 0xc0000005 (access violation)"), std::string::npos) << result.Output;
    uintptr_t offset = 0;
    if (c.module == nullptr) {
      ASSERT_TRUE(ReportedOffset(result.Output, exe, &offset)) << result.Output;
      // The store is one of the function's first instructions.
      EXPECT_GE(offset, writer) << result.Output;
      EXPECT_LT(offset, writer + 32) << result.Output;
    } else {
      ASSERT_TRUE(ReportedOffset(result.Output, c.module, &offset)) << result.Output;
    }
    EXPECT_NE(result.Output.find(c.access), std::string::npos) << result.Output;
    EXPECT_NE(result.Output.find("(" + c.thread), std::string::npos) << result.Output;
    EXPECT_NE(result.Output.find(c.when), std::string::npos) << result.Output;
    // The stack goes back from the fault into this program's callers.
    const size_t caller = result.Output.find("  #1  ");
    ASSERT_NE(caller, std::string::npos) << result.Output;
    EXPECT_NE(result.Output.find(exe + "+0x", caller), std::string::npos) << result.Output;
  }
}
