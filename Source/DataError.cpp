// Data error reports and exception-free number conversions. Calls: the library's log, the C runtime's
// strtol and strtof. State: the observer pointer.

#include "DataError.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Quenra.h"

// ---- Globals ------------------------------------------------------------------------------------

static DataErrorObserver g_DataErrorObserver = nullptr;

// ---- Public functions ---------------------------------------------------------------------------

std::string DataErrorWhere(const std::string &path, int line, int column) {
  return path + ": line " + std::to_string(line) + ", column " + std::to_string(column);
}

void ReportDataError(const std::string &text) {
  Log_PrintfSjis("%s", text.c_str());
  if (g_DataErrorObserver != nullptr) g_DataErrorObserver(text);
}

void SetDataErrorObserver(DataErrorObserver observer) { g_DataErrorObserver = observer; }

bool ParseIntText(const std::string &text, int *value) {
  const char *begin = text.c_str();
  char *end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  *value = int(parsed);
  return true;
}

bool ParseFloatText(const std::string &text, float *value) {
  const char *begin = text.c_str();
  char *end = nullptr;
  errno = 0;
  const float parsed = std::strtof(begin, &end);
  if (end == begin || errno == ERANGE || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

std::string FormatFloatText(float value) {
  char text[64];
  const int n = std::snprintf(text, sizeof(text), "%f", double(value));
  if (n >= 0 && size_t(n) < sizeof(text)) return std::string(text, size_t(n));
  std::string big(size_t(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%f", double(value));
  big.resize(size_t(n));
  return big;
}
