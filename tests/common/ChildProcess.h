// Runs this test executable again as a child process: for cases that need a process of their own
// (the library's whole start-up and shut-down, a second instance). The child runs the named tests,
// which are disabled in the parent's own run, in a working folder of its own (inside the parent's
// scratch folder, removed when the parent ends) with extra environment variables; its output is kept
// for the parent's failure message.
#pragma once

#include <windows.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FileBytes.h"
#include "ScratchDir.h"

namespace childprocess {

struct Result {
  DWORD ExitCode = 0xFFFFFFFF;
  bool TimedOut = false;
  std::string Output;
};

inline std::wstring ExecutablePath() {
  std::wstring path(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
  path.resize(length);
  return path;
}

// This process's scratch folder for its children's folders.
inline const std::filesystem::path &Root() {
  static const testscratch::ScratchDir children("children");
  return children.path();
}

// The folder where a child runs (created fresh).
inline std::filesystem::path Folder(const std::string &name) {
  std::filesystem::path folder = Root() / ("child_" + name);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder);
  return folder;
}

class Child {
 public:
  // filter: the gtest filter of the child's tests (their suite name starts with DISABLED_).
  // executable: a copy of this program to run instead of itself (empty: this program).
  Child(const std::string &filter, const std::filesystem::path &folder,
        const std::vector<std::pair<std::wstring, std::wstring>> &environment = {}, const std::wstring &executable = {}) {
    output_ = folder / "child_output.txt";
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE log = CreateFileW(output_.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring command = L"\"" + (executable.empty() ? ExecutablePath() : executable) + L"\" --gtest_also_run_disabled_tests --gtest_color=no --gtest_filter=" +
                           std::wstring(filter.begin(), filter.end());
    std::vector<wchar_t> block = EnvironmentBlock(environment);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = log;
    startup.hStdError = log;
    std::wstring folderText = folder.wstring();
    if (log == INVALID_HANDLE_VALUE) {
      startError_ = "its output file could not be made (error " + std::to_string(GetLastError()) + ")";
      return;
    }
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                              folderText.c_str(), &startup, &info_) != FALSE;
    if (!started_) startError_ = "CreateProcessW failed (error " + std::to_string(GetLastError()) + ")";
    CloseHandle(log);
  }

  ~Child() {
    if (!started_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 99);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }

  bool Started() const { return started_; }
  // Why the child could not be started.
  const std::string &StartError() const { return startError_; }
  HANDLE Process() const { return info_.hProcess; }

  Result Wait(DWORD milliseconds = 120000) {
    Result result;
    if (!started_) {
      result.Output = "the child process could not be started: " + startError_;
      return result;
    }
    if (WaitForSingleObject(info_.hProcess, milliseconds) == WAIT_TIMEOUT) {
      result.TimedOut = true;
      TerminateProcess(info_.hProcess, 98);
      WaitForSingleObject(info_.hProcess, 10000);
    }
    GetExitCodeProcess(info_.hProcess, &result.ExitCode);
    result.Output = filebytes::ReadText(output_);
    return result;
  }

 private:
  static std::vector<wchar_t> EnvironmentBlock(const std::vector<std::pair<std::wstring, std::wstring>> &extra) {
    std::vector<wchar_t> block;
    wchar_t *current = GetEnvironmentStringsW();
    // A variable given in extra replaces the inherited one of the same name.
    auto replaced = [&](const wchar_t *entry) {
      for (const auto &pair : extra) {
        const std::wstring prefix = pair.first + L"=";
        if (_wcsnicmp(entry, prefix.c_str(), prefix.size()) == 0) return true;
      }
      return false;
    };
    for (const wchar_t *p = current; *p != 0; p += wcslen(p) + 1) {
      if (!replaced(p)) block.insert(block.end(), p, p + wcslen(p) + 1);
    }
    FreeEnvironmentStringsW(current);
    for (const auto &[name, value] : extra) {
      std::wstring entry = name + L"=" + value;
      block.insert(block.end(), entry.begin(), entry.end());
      block.push_back(0);
    }
    block.push_back(0);
    return block;
  }

  std::filesystem::path output_;
  PROCESS_INFORMATION info_ = {};
  bool started_ = false;
  std::string startError_;
};

// A child that runs beside others and is looked at without blocking, for runs that keep several going
// at once. Its exit, once its tests are done, gets a bound of its own: Wine's exit may wait in the
// threads of a platform call that was given up.
class WatchedChild {
 public:
  WatchedChild(const std::string &filter, const std::filesystem::path &folder,
               const std::vector<std::pair<std::wstring, std::wstring>> &environment, DWORD limitMs, DWORD exitLimitMs)
      : folder_(folder), child_(filter, folder, environment), limit_(limitMs), exitLimit_(exitLimitMs),
        start_(GetTickCount()) {}
  bool Started() const { return child_.Started(); }
  const std::string &StartError() const { return child_.StartError(); }
  bool ExitHung() const { return exitHung_; }
  // What the child has written so far.
  std::string Output() const { return filebytes::ReadText(folder_ / "child_output.txt"); }
  // True once the process has ended, or is to be ended (past its limit, or its exit past its bound).
  bool Ended() {
    if (!child_.Started() || WaitForSingleObject(child_.Process(), 0) != WAIT_TIMEOUT) return true;
    if (GetTickCount() - start_ > limit_) return true;
    if (!done_) {
      done_ = Output().find(" ran. (") != std::string::npos;
      if (done_) doneAt_ = GetTickCount();
    } else if (GetTickCount() - doneAt_ > exitLimit_) {
      exitHung_ = true;
      return true;
    }
    return false;
  }
  // Its exit code and output (a process still running is ended).
  Result Finish() { return child_.Wait(0); }

 private:
  std::filesystem::path folder_;
  Child child_;
  DWORD limit_, exitLimit_, start_, doneAt_ = 0;
  bool done_ = false, exitHung_ = false;
};

// Runs the tests of filter in a child in the fresh folder Folder(name) and waits for it.
inline Result Run(const std::string &filter, const std::string &name,
                  const std::vector<std::pair<std::wstring, std::wstring>> &environment = {}) {
  Child child(filter, Folder(name), environment);
  return child.Wait();
}

// Runs the tests of filter in a copy of this program in the fresh folder Folder(name), beside DLLs of
// the names given that are no such libraries (copies of the system's usp10.dll): a library looked for
// beside the program would be one of them. No other process of the suite meets the planted files.
// environment: extra variables of the child.
inline Result RunBesidePlantedDlls(const std::string &filter, const std::string &name,
                                   std::initializer_list<const wchar_t *> dlls,
                                   const std::vector<std::pair<std::wstring, std::wstring>> &environment = {}) {
  const std::filesystem::path folder = Folder(name);
  const std::filesystem::path program = folder / "program_copy.exe";
  Result failed;
  wchar_t system[MAX_PATH];
  if (GetSystemDirectoryW(system, MAX_PATH) == 0 ||
      !CopyFileW(ExecutablePath().c_str(), program.wstring().c_str(), FALSE)) {
    failed.Output = "the program could not be copied";
    return failed;
  }
  const std::wstring donor = std::wstring(system) + L"\\usp10.dll";
  for (const wchar_t *dll : dlls) {
    if (!CopyFileW(donor.c_str(), (folder / dll).wstring().c_str(), FALSE)) {
      failed.Output = "a DLL could not be planted";
      return failed;
    }
  }
  Child child(filter, folder, environment, program.wstring());
  return child.Wait();
}

// The child ended by itself within its bound, with exit code 0, and its tests passed; its output
// otherwise.
inline testing::AssertionResult Passed(const Result &result) {
  if (result.TimedOut) return testing::AssertionFailure() << "the child timed out:\n" << result.Output;
  if (result.ExitCode != 0)
    return testing::AssertionFailure() << "the child exited with " << result.ExitCode << ":\n" << result.Output;
  if (result.Output.find("[  PASSED  ] ") == std::string::npos)
    return testing::AssertionFailure() << "the child's tests did not pass:\n" << result.Output;
  return testing::AssertionSuccess();
}

// The value of an environment variable set for a child, empty when unset.
inline std::wstring Variable(const wchar_t *name) {
  wchar_t value[512];
  DWORD length = GetEnvironmentVariableW(name, value, 512);
  return length > 0 && length < 512 ? std::wstring(value, length) : std::wstring();
}

}  // namespace childprocess
