// The data-folder check for paths made from table names. Pure: no state, no library calls.

#include "DataPath.h"

#include <vector>

// ---- Constants ----------------------------------------------------------------------------------

static constexpr char DATA_PATH_ROOT[] = "data";

// ---- Internal functions -------------------------------------------------------------------------

static bool DataPath_IsSeparator(char c) { return c == '/' || c == '\\'; }

// Windows drops trailing dots and spaces from a path component, so ".. " or "..." can act as "..":
// any component of dots and spaces only with two or more dots is refused.
static bool DataPath_IsParentLike(const std::string &part) {
  int dots = 0;
  for (char c : part) {
    if (c != '.' && c != ' ') return false;
    dots += c == '.' ? 1 : 0;
  }
  return dots >= 2;
}

// The folder name compares as Windows compares it, without regard to ASCII case.
static bool DataPath_IsRoot(const std::string &part) {
  if (part.size() != sizeof(DATA_PATH_ROOT) - 1) return false;
  for (size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != DATA_PATH_ROOT[i]) return false;
  }
  return true;
}

static std::vector<std::string> DataPath_Split(const std::string &path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (!DataPath_IsSeparator(c)) {
      part.push_back(c);
      continue;
    }
    parts.push_back(part);
    part.clear();
  }
  parts.push_back(part);
  return parts;
}

// ---- Public functions ---------------------------------------------------------------------------

bool IsDataPath(const std::string &path) {
  if (path.empty() || DataPath_IsSeparator(path[0])) return false;
  if (path.find(':') != std::string::npos || path.find('\0') != std::string::npos) return false;
  const std::vector<std::string> parts = DataPath_Split(path);
  size_t first = 0;
  while (first < parts.size() && parts[first] == ".") ++first;
  if (first + 1 >= parts.size() || !DataPath_IsRoot(parts[first])) return false;
  bool named = false;
  for (size_t i = first + 1; i < parts.size(); ++i) {
    if (DataPath_IsParentLike(parts[i])) return false;
    if (!parts[i].empty() && parts[i] != ".") named = true;
  }
  return named;
}
