// Whole files in and out for the tests: a file read into bytes or a string, bytes or text written as
// a file (its folders made first). Paths are std::filesystem paths, so wide names reach the system
// as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace filebytes {

// false, with out emptied, when the file cannot be opened.
inline bool ReadBytes(const std::filesystem::path &path, std::vector<uint8_t> *out) {
  out->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path &path) {
  std::vector<uint8_t> bytes;
  ReadBytes(path, &bytes);
  return bytes;
}

// The whole file as bytes in a string (a log, a table, a child's output); empty when it cannot be read.
inline std::string ReadText(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file with size bytes; false when it could not be written whole.
inline bool WriteBytes(const std::filesystem::path &path, const void *data, size_t size) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char *>(data), std::streamsize(size));
  out.close();
  return !out.fail();
}

inline bool WriteBytes(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
  return WriteBytes(path, bytes.data(), bytes.size());
}

inline bool WriteBytes(const std::filesystem::path &path, std::string_view text) {
  return WriteBytes(path, text.data(), text.size());
}

}  // namespace filebytes
