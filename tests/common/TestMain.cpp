// Entry point of every test executable: GoogleTest, with Windows error reporting that never waits
// for a click (a crash or abort ends the process at once with a failure code).

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

LONG WINAPI ReportCrash(EXCEPTION_POINTERS *info) {
  std::fprintf(stderr, "test process crashed: exception 0x%08lx at %p\n",
               static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
               info->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char **argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(ReportCrash);
  _set_error_mode(_OUT_TO_STDERR);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
