// The terminate handler: an error no one catches shows its text in the game's box (standard error in
// a headless run, so nothing waits for a click) and the program ends there, with the C runtime's
// abort code. Each error is thrown in a child process of its own.

#include <gtest/gtest.h>

#include <windows.h>

#include <stdexcept>
#include <string>

#include "ChildProcess.h"
#include "FatalError.h"

namespace {

// GoogleTest catches what a test body throws: the error leaves through a call that may not throw,
// which ends in the terminate handler with the error current, as one leaving main does.
[[noreturn]] void FatalErrorThrow(int kind) {
  if (kind == 0) throw std::runtime_error("\x83\x65\x83\x58\x83\x67 data/csv/stage.csv");  // テスト, code page 932
  throw 7;
}
void FatalErrorLeave(int kind) noexcept { FatalErrorThrow(kind); }

void FatalErrorChild(int kind) {
  FatalError_Install();
  std::printf("started\n");
  std::fflush(stdout);
  FatalErrorLeave(kind);
  std::printf("went on\n");
}

TEST(DISABLED_FatalErrorChild, StandardError) { FatalErrorChild(0); }
TEST(DISABLED_FatalErrorChild, OtherError) { FatalErrorChild(1); }

TEST(FatalError, AnUncaughtErrorShowsItsTextThenEndsTheProgram) {
  struct Case {
    const char *child, *folder;
    std::string shown;  // the box as a headless run writes it: "[caption] text", in UTF-8
  };
  const Case cases[] = {
      {"DISABLED_FatalErrorChild.StandardError", "fatal_standard",
       "[Umbraquill] \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 data/csv/stage.csv"},
      {"DISABLED_FatalErrorChild.OtherError", "fatal_other", "[Umbraquill] uncaught error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.child);
    const childprocess::Result result = childprocess::Run(c.child, c.folder, {{L"UMBRAQUILL_HEADLESS", L"1"}});
    EXPECT_FALSE(result.TimedOut) << result.Output;
    EXPECT_EQ(3u, result.ExitCode) << result.Output;  // abort's exit code
    const size_t started = result.Output.find("started");
    ASSERT_NE(std::string::npos, started) << result.Output;
    EXPECT_NE(std::string::npos, result.Output.find(c.shown, started)) << result.Output;
    EXPECT_EQ(std::string::npos, result.Output.find("went on")) << result.Output;
    EXPECT_EQ(std::string::npos, result.Output.find("test process crashed")) << result.Output;
  }
}

}  // namespace
