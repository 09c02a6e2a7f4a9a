// The library's log as the tests read it: "Log.txt" in the working folder, in UTF-8, and the log's
// UTF-16 texts as that file holds them.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace testlog {

inline std::string ReadLog() {
  std::ifstream file("Log.txt", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline std::string Utf8(const std::u16string &text) {
  std::string out;
  for (const char16_t c : text) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace testlog
