// Entry point of every test executable: GoogleTest, with Windows error reporting that never waits
// for a click (a crash or abort ends the process at once with a failure code and a report of where:
// CrashReport.h). Tests write in their working folder, so a run whose working folder is the
// checkout's root is refused.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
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
  return result;
}
