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
  // The text goes in as an argument, so a percent sign in a path or message is not read as a
  // format.
  Log_PrintfSjis("%s", text.c_str());
  if (g_DataErrorObserver != nullptr) g_DataErrorObserver(text);
}

// One observer is held at a time: a new one replaces the last, and nullptr leaves only the log.
void SetDataErrorObserver(DataErrorObserver observer) { g_DataErrorObserver = observer; }

bool ParseIntText(const std::string &text, int *value) {
  const char *begin = text.c_str();
  char *end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  const long long parsed = std::strtoll(begin, &end, 10);
  // Text after the digits is accepted: "12abc" gives 12. On failure *value keeps its old content.
  if (end == begin || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  *value = int(parsed);
  return true;
}

// Counts the characters of the leading number, including white space and sign: " -1.5e3x" gives 7
// with fraction, 3 without.
size_t DecimalNumberLength(const std::string &text, bool fraction) {
  auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  for (; digit(i); ++i) ++digits;
  if (fraction && i < text.size() && text[i] == '.') {
    ++i;
    for (; digit(i); ++i) ++digits;
  }
  // Digits on either side of the point suffice, so "5." and ".5" pass while "-" and "." give 0.
  if (digits == 0) return 0;
  if (fraction && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t exponent = i + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    // An exponent without digits is left out: "2e+" has length 1.
    if (digit(exponent)) {
      for (i = exponent; digit(i); ++i) {
      }
    }
  }
  return i;
}

// The C library also reads hexadecimal, "nan" and "inf": it is given the decimal part alone.
bool ParseFloatText(const std::string &text, float *value) {
  const size_t length = DecimalNumberLength(text, true);
  if (length == 0) return false;
  const std::string number = text.substr(0, length);
  errno = 0;
  const float parsed = std::strtof(number.c_str(), nullptr);
  if (errno == ERANGE || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

std::string FormatFloatText(float value) {
  // The largest float prints 39 digits, a point and six decimals, so it fits here even with a
  // sign.
  char text[64];
  const int n = std::snprintf(text, sizeof(text), "%f", double(value));
  if (n >= 0 && size_t(n) < sizeof(text)) return std::string(text, size_t(n));
  std::string big(size_t(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%f", double(value));
  big.resize(size_t(n));
  return big;
}
