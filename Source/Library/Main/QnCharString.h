// Encoding-aware string functions for terminated strings in any TEXT_ENCODING (QnChar.h): the
// encoding comes first. Unit functions work on code units (1, 2 or 4 bytes) without decoding;
// character functions decode with Char_GetCode, so a byte inside a two-byte character or half of
// a surrogate pair is never taken for a character. An unsupported encoding makes every function
// do nothing (lengths and comparisons 0, searches null, strings returned unchanged).
// Destination sizes are in bytes, counts and lengths in code units.
#pragma once

#include <cstdint>

// ---- Unit functions ---------------------------------------------------------------------------

int Char_StrLength(int encoding, const void *string);
void Char_StrCopy(int encoding, void *destination, const void *source);
// Copies at most destinationBytes / unit - 1 units and always terminates; nothing when the
// destination cannot hold one unit.
void Char_StrCopyBuf(int encoding, void *destination, int64_t destinationBytes, const void *source);
void Char_StrCat(int encoding, void *destination, const void *source);
void Char_StrCatBuf(int encoding, void *destination, int64_t destinationBytes, const void *source);
// Up to n units, the rest of the n units filled with zero units; no terminator when the source has
// n units or more.
void Char_StrNCopy(int encoding, void *destination, const void *source, int n);
// n is first cut to destinationBytes / unit (a source that fills the buffer leaves it unterminated).
void Char_StrNCopyBuf(int encoding, void *destination, int64_t destinationBytes, const void *source, int n);
int Char_StrCompare(int encoding, const void *a, const void *b);            // -1, 0, 1
int Char_StrNCompare(int encoding, const void *a, const void *b, int n);
int Char_StrCompareAscii(int encoding, const void *string, const char *ascii);
// Matches units, so in a two-byte code page a needle can match on a character's second byte.
void *Char_StrFindStr(int encoding, const void *haystack, const void *needle);

// ---- Character functions ----------------------------------------------------------------------

void *Char_StrFindChar(int encoding, const void *string, uint32_t code);
void *Char_StrFindLastChar(int encoding, const void *string, uint32_t code);
// Only the 26 ASCII letters change; returns the string.
void *Char_StrToLower(int encoding, void *string);
void *Char_StrToUpper(int encoding, void *string);
int Char_StrCompareNoCase(int encoding, const void *a, const void *b);

// ---- Numbers ----------------------------------------------------------------------------------

// Null string or no digits: 0. Allocation failure of the work buffer: -1.
double Char_StrToDouble(int encoding, const void *string);
int64_t Char_StrToInt64(int encoding, const void *string);  // -1 for 256 digits or more
int Char_StrToInt(int encoding, const void *string);        // clamped to the int range
// Radix 2 to 36; any other radix writes an empty string.
void *Char_IntToStr(int encoding, int value, void *buffer, int radix);

// ---- Shared with the formatting engines --------------------------------------------------------

// A string decoded into 32-bit codes (Char_StringToCodes) ending in at least 16 zero codes: in
// the record up to 4096 bytes, else in a block from Memory_Alloc.
struct CHAR_CODE_BUFFER {
  uint32_t *codes;
  void *block;
  uint32_t local[1024];
};
// 0, or -1 when the block cannot be allocated.
int Char_DecodeToCodes(CHAR_CODE_BUFFER *buffer, const void *string, int encoding);
void Char_ReleaseCodes(CHAR_CODE_BUFFER *buffer);

// The value of decimal digit codes: (sum of integer digit x 10^k + sum of fraction digit x 10^-k)
// in double, negated, then multiplied or divided by 10 once per unit of the exponent (stopping
// once the value is 0 or infinite, where further steps change nothing).
double Char_DigitsToDouble(const uint32_t *integerDigits, int64_t integerCount, const uint32_t *fractionDigits,
                           int64_t fractionCount, bool negative, int64_t exponent);

// ---- Number parsers over any source of codes ---------------------------------------------------
// Char_StrToDouble and Char_StrToInt over code(i), the i-th code of the string (0 at its end), so a
// reader can parse a token in place and get the values the string functions give, bit for bit.

static constexpr int CHAR_NUMBER_GROUP_DIGITS = 255;  // digits kept per group of a number
static constexpr int CHAR_NUMBER_EXPONENT_CAP = 100000;  // beyond the reach of any double

// The places 10^k as repeated multiplication by 10 makes them, and the fraction places 10^-k as
// repeated division of 0.1 by 10 makes them (each step rounded, as the parser defines them).
struct CHAR_DECIMAL_PLACES {
  double Integer[CHAR_NUMBER_GROUP_DIGITS];
  double Fraction[CHAR_NUMBER_GROUP_DIGITS];
  constexpr CHAR_DECIMAL_PLACES() : Integer(), Fraction() {
    double place = 1.0, fraction = 0.1;
    for (int k = 0; k < CHAR_NUMBER_GROUP_DIGITS; ++k, place *= 10.0, fraction /= 10.0) {
      Integer[k] = place;
      Fraction[k] = fraction;
    }
  }
};
inline constexpr CHAR_DECIMAL_PLACES CharDecimalPlaces{};

inline bool Char_IsNumberSpace(uint32_t c) { return c == 32 || (c >= 9 && c <= 13); }
inline bool Char_IsDecimalDigit(uint32_t c) { return c >= '0' && c <= '9'; }

// Leading white space and an optional sign: the index of the first code after them.
template <typename CodeAt>
int64_t Char_NumberStart(const CodeAt &code, bool *negative) {
  int64_t i = 0;
  while (Char_IsNumberSpace(code(i))) ++i;
  *negative = code(i) == '-';
  if (code(i) == '-' || code(i) == '+') ++i;
  return i;
}

// Char_DigitsToDouble over codes [integerAt, + integerCount) and [fractionAt, + fractionCount).
template <typename CodeAt>
double Char_DigitsValue(const CodeAt &code, int64_t integerAt, int64_t integerCount, int64_t fractionAt,
                        int64_t fractionCount, bool negative, int64_t exponent) {
  double value = 0.0;
  if (integerCount <= 15) {
    // Every partial sum is an integer below 2^53: the sum is exact whatever its order.
    uint64_t whole = 0;
    for (int64_t k = 0; k < integerCount; ++k) whole = whole * 10 + (code(integerAt + k) - '0');
    value = double(whole);
  } else {
    for (int64_t k = integerCount - 1, j = 0; k >= 0; --k, ++j)
      value += double(code(integerAt + k) - '0') * CharDecimalPlaces.Integer[j];
  }
  for (int64_t k = 0; k < fractionCount; ++k) value += double(code(fractionAt + k) - '0') * CharDecimalPlaces.Fraction[k];
  if (negative) value = -value;
  const int64_t steps = exponent < 0 ? -exponent : exponent;
  for (int64_t k = 0; k < steps && value != 0.0 && value - value == 0.0; ++k) value = exponent < 0 ? value / 10.0 : value * 10.0;
  return value;
}

// Char_StrToDouble: leading white space, a sign, digits with at most one point and at most one e or
// E (a sign only right after it); each digit group keeps its first 255 digits. No digits: 0.
template <typename CodeAt>
double Char_ParseDouble(const CodeAt &code) {
  bool negative;
  int64_t i = Char_NumberStart(code, &negative);
  int64_t intStart = i, intKept = 0, fracStart = 0, fracKept = 0, expKept = 0;
  bool point = false, exponent = false, expNegative = false;
  int expValue = 0;
  for (;; ++i) {
    const uint32_t ch = code(i);
    if (Char_IsDecimalDigit(ch)) {
      if (exponent) {
        if (expKept < CHAR_NUMBER_GROUP_DIGITS && expValue < CHAR_NUMBER_EXPONENT_CAP) expValue = expValue * 10 + int(ch - '0');
        ++expKept;
      } else if (point) {
        if (fracKept < CHAR_NUMBER_GROUP_DIGITS) ++fracKept;
      } else if (intKept < CHAR_NUMBER_GROUP_DIGITS) {
        ++intKept;
      }
    } else if (ch == '.' && !point && !exponent) {
      point = true;
      fracStart = i + 1;
    } else if ((ch == 'e' || ch == 'E') && !exponent) {
      exponent = true;
      if (code(i + 1) == '+' || code(i + 1) == '-') expNegative = code(++i) == '-';
    } else {
      break;
    }
  }
  if (intKept + fracKept == 0) return 0.0;
  return Char_DigitsValue(code, intStart, intKept, fracStart, fracKept, negative, expNegative ? -expValue : expValue);
}

// Char_StrToInt: leading white space, a sign, then decimal digits (none: 0); clamped to the int range.
template <typename CodeAt>
int Char_ParseInt(const CodeAt &code) {
  bool negative;
  int64_t i = Char_NumberStart(code, &negative);
  while (code(i) == '0') ++i;  // leading zeros never clamp
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t sum = 0;
  for (int digits = 0; Char_IsDecimalDigit(code(i)); ++i) {
    // Past ten significant digits the value is above the range whatever they are.
    if (++digits > 10) return negative ? int(-limit) : int(limit);
    sum = sum * 10 + (code(i) - '0');
  }
  if (sum > limit) sum = limit;
  return int(negative ? -sum : sum);
}
