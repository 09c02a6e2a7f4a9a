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
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  // The folder itself for an empty relative path.
  std::wstring wide(const std::wstring &relative = {}) const {
    return relative.empty() ? path_.wstring() : (path_ / relative).wstring();
  }
  std::wstring wide(const std::string &name) const { return (path_ / name).wstring(); }
  std::string narrow(const std::string &name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A scratch folder that is the working directory while it lives: for code that reads and writes
// relative paths (the game's data/ tables, fixtures beside the test). The old working directory
// comes back before the folder goes.
class ScratchCwd {
 public:
  explicit ScratchCwd(const std::string &name) : previous_(std::filesystem::current_path()), dir_(name) {
    std::filesystem::current_path(dir_.path());
  }
  ~ScratchCwd() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  const std::filesystem::path &path() const { return dir_.path(); }

 private:
  std::filesystem::path previous_;
  ScratchDir dir_;
};

}  // namespace testscratch
