// The third-party test images fetched by the build and their reference decodes (.qref: "QREF", width,
// height, then R, G, B, A bytes, written by tests/image/testdata/reference.py), for every suite that
// loads images.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FileBytes.h"

namespace imagecases {

// The folder of the fetched images' cases, or empty when the build fetched none.
inline std::string CasesDir() {
  const char *binary = std::getenv("UQ_BINARY_DIR");
  std::vector<uint8_t> text;
  if (binary == nullptr || !filebytes::ReadBytes(std::string(binary) + "/tests/image/imagedata.txt", &text)) return {};
  std::string dir(text.begin(), text.end());
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
  const size_t lastLine = dir.rfind('\n');
  if (lastLine != std::string::npos) dir = dir.substr(lastLine + 1);
  return dir + "/cases";
}

struct Reference {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

inline bool ReadReference(const std::string &path, Reference *ref) {
  std::vector<uint8_t> b;
  if (!filebytes::ReadBytes(path, &b) || b.size() < 12 || std::memcmp(b.data(), "QREF", 4) != 0) return false;
  std::memcpy(&ref->width, &b[4], 4);
  std::memcpy(&ref->height, &b[8], 4);
  ref->rgba.assign(b.begin() + 12, b.end());
  return ref->rgba.size() == size_t(ref->width) * ref->height * 4;
}

}  // namespace imagecases
