// A fresh folder below the working directory for one test, removed again when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace testscratch {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string &name) : path_(std::filesystem::absolute(std::filesystem::path("scratch_" + name))) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path &path() const { return path_; }
  // The folder itself for an empty relative path.
  std::wstring wide(const std::wstring &relative = L"") const {
    return relative.empty() ? path_.wstring() : (path_ / relative).wstring();
  }
  std::wstring wide(const std::string &name) const { return (path_ / name).wstring(); }
  std::string narrow(const std::string &name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace testscratch
