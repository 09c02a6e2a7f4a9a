// The library's log as the tests read it: "Log.txt" in the working folder (or in a child's folder),
// in UTF-8, and the log's UTF-16 texts as that file holds them.
#pragma once

#include <filesystem>
#include <string>

#include "FileBytes.h"

namespace testlog {

// The whole log; empty when there is none yet.
inline std::string ReadLog(const std::filesystem::path &folder = {}) { return filebytes::ReadText(folder / "Log.txt"); }

// What `call` adds to the log. The log must already be started (a line written) in this process:
// the first line of a process starts the file afresh.
template <class CALL>
std::string Added(CALL &&call) {
  const std::string before = ReadLog();
  call();
  const std::string after = ReadLog();
  return after.compare(0, before.size(), before) == 0 ? after.substr(before.size()) : after;
}

inline std::string Utf8(const std::u16string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      const char32_t point = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[++i]) - 0xDC00);
      out += char(0xF0 | (point >> 18));
      out += char(0x80 | ((point >> 12) & 0x3F));
      out += char(0x80 | ((point >> 6) & 0x3F));
      out += char(0x80 | (point & 0x3F));
    } else if (c < 0x80) {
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
