// What the process writes to the standard error stream while a capture lives: the C runtime's
// descriptor 2 goes to a file (in a scratch folder) and comes back when the capture ends.
#pragma once

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "FileBytes.h"

namespace testcapture {

class StderrCapture {
 public:
  explicit StderrCapture(const std::filesystem::path &file) : file_(file) {
    std::fflush(stderr);
    saved_ = _dup(2);
    const int fd = _wopen(file.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
    if (fd >= 0) {
      _dup2(fd, 2);
      _close(fd);
    }
  }
  ~StderrCapture() { Restore(); }
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;

  // Ends the capture and returns what was written.
  std::string Text() {
    Restore();
    return filebytes::ReadText(file_);
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    _dup2(saved_, 2);
    _close(saved_);
    saved_ = -1;
  }

  std::filesystem::path file_;
  int saved_ = -1;
};

}  // namespace testcapture
