// Entry point of every test executable: GoogleTest, with Windows error reporting that never waits
// for a click (a crash or abort ends the process at once with a failure code and a report of where:
// CrashReport.h). Tests write in their working folder, so a run whose working folder is the
// checkout's root is refused. A run given UQ_TEST_END_AT_HOST=1 ends at the host once its results
// are written (see EndAtHost).

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CrashReport.h"

namespace {

// The checkout's root: the folder CTest names as the source, or one that holds the repository, the
// top-level build file and the test tree.
bool IsCheckoutRoot(const std::filesystem::path &folder) {
  std::error_code ec;
  if (const char *source = std::getenv("UQ_SOURCE_DIR"); source != nullptr && *source != 0 &&
                                                         std::filesystem::equivalent(folder, source, ec)) {
    return true;
  }
  return std::filesystem::exists(folder / ".git", ec) && std::filesystem::exists(folder / "CMakeLists.txt", ec) &&
         std::filesystem::exists(folder / "tests" / "CMakeLists.txt", ec);
}

// Under Wine on Linux: ends the process with the host's own call once the results are out. Suites
// that leave calls Wine's media stacks never answered behind them ask for it: those stacks' native
// threads are still inside them at the exit, and Wine's teardown of such threads now and then ends
// the process by a signal after every test has passed. The library's own exit past such calls is
// tested by its own entries, which do not ask for this.
void EndAtHost(int code) {
#if defined(__x86_64__)
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  typedef void(__cdecl * HOST_VERSION)(const char **, const char **);
  const HOST_VERSION hostVersion =
      ntdll != nullptr ? reinterpret_cast<HOST_VERSION>(reinterpret_cast<void *>(GetProcAddress(ntdll, "wine_get_host_version")))
                       : nullptr;
  const char *system = nullptr, *release = nullptr;
  if (hostVersion != nullptr) hostVersion(&system, &release);
  if (system == nullptr || std::strcmp(system, "Linux") != 0) return;
  std::fflush(nullptr);
  long call = 231;  // exit_group
  asm volatile("syscall" : "+a"(call) : "D"(long(code & 0xFF)) : "rcx", "r11", "memory");
#else
  (void)code;
#endif
}

}  // namespace

int main(int argc, char **argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  crashreport::Install();
  _set_error_mode(_OUT_TO_STDERR);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (!ec && IsCheckoutRoot(here)) {
    std::fprintf(stderr,
                 "refusing to run with the checkout's root as the working folder (%s): tests write files there. "
                 "Run them through scripts/test.sh or ctest, or from their folder build/tests/<suite>/run.\n",
                 here.string().c_str());
    return 2;
  }
  testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  crashreport::MainReturned();
  if (const char *end = std::getenv("UQ_TEST_END_AT_HOST"); end != nullptr && std::strcmp(end, "1") == 0) EndAtHost(result);
  return result;
}
