// Standard function replacements: every module calls these instead of the C library. Memory
// functions are the library's own loops; string and formatting functions bind the encoding-aware
// functions of QnChar to the current narrow or wide encoding (set up on first use); mathematics
// forwards to the platform's double routines; two functions do the 128-bit arithmetic of the
// clock conversions. No state of its own.

#include "QnBase.h"

#include <cmath>
#include <cstring>

#include "QnChar.h"
#include "QnCharFormat.h"
#include "QnCharString.h"

// ---- Constants ------------------------------------------------------------------------------

static constexpr uint64_t BASE_DOUBLE_EXPONENT_MASK = 0x7FF0000000000000ull;
// With the sign and exponent masks this covers all 64 bits of a double once: 1 sign bit, 11
// exponent bits, 52 mantissa bits.
static constexpr uint64_t BASE_DOUBLE_MANTISSA_MASK = 0x000FFFFFFFFFFFFFull;
// Top bit of the mantissa (bit 51). It is part of BASE_DOUBLE_MANTISSA_MASK, so it can be tested
// on the masked mantissa.
static constexpr uint64_t BASE_DOUBLE_QUIET_BIT = 0x0008000000000000ull;
static constexpr uint64_t BASE_DOUBLE_SIGN_BIT = 0x8000000000000000ull;

// ---- Internal -------------------------------------------------------------------------------

static uint64_t Base_Join64(const uint32_t *words) { return words[0] | static_cast<uint64_t>(words[1]) << 32; }

// Inverse of Base_Join64, low word first: 0x0000000100000002 becomes {2, 1}. The first cast drops
// the high half on purpose.
static void Base_Split64(uint64_t value, uint32_t *words) {
  words[0] = static_cast<uint32_t>(value);
  words[1] = static_cast<uint32_t>(value >> 32);
}

// GCC's 128-bit integers give the exact product and the exact quotient (the shift-and-subtract
// result, high quotient bits dropped).
using BASE_U128 = unsigned __int128;

// Words 2 and 3 form the high half. The widening cast has to come before the shift, because
// shifting a 64-bit value by 64 is undefined.
static BASE_U128 Base_Join128(const uint32_t *words) {
  return static_cast<BASE_U128>(Base_Join64(words + 2)) << 64 | Base_Join64(words);
}

// Truncation toward zero with the processor's out-of-range value, never undefined behaviour.
static int32_t Base_TruncateToInt32(double value) {
  // Both bounds are exclusive and lie just outside the int range, so fractions that truncate into
  // range still pass: -2147483648.9 gives -2147483648 and 2147483647.5 gives 2147483647. The test
  // is written as a negated "inside" check because NaN fails both comparisons and so takes the
  // INT32_MIN branch too.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// ---- Memory -----------------------------------------------------------------------------------

void Base_MemCopy(void *destination, const void *source, uint64_t n) {
  auto *d = static_cast<unsigned char *>(destination);
  auto *s = static_cast<const unsigned char *>(source);
  // Copies upward, so a destination that starts inside the source range would re-read bytes
  // already overwritten; overlapping ranges need Base_MemMove.
  for (uint64_t i = 0; i < n; ++i) d[i] = s[i];
}

void Base_MemMove(void *destination, const void *source, uint64_t n) {
  auto *d = static_cast<unsigned char *>(destination);
  auto *s = static_cast<const unsigned char *>(source);
  // The direction is chosen so that every source byte is read before it is overwritten. Moving 3
  // bytes up by one place runs downward: byte 2 to 3, 1 to 2, 0 to 1. Upward, byte 0 would be
  // smeared over all three.
  if (d < s) {
    for (uint64_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    // The index runs from n to 1 and is used as i - 1, because an unsigned counter tested with >=
    // 0 would never end.
    for (uint64_t i = n; i > 0; --i) d[i - 1] = s[i - 1];
  }
}

void Base_MemSet(void *destination, int value, uint64_t n) {
  auto *d = static_cast<unsigned char *>(destination);
  // Only the low 8 bits of value are stored: 0x1FF fills with 0xFF.
  for (uint64_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(value);
}

// The count is in 32-bit elements, not bytes: a count of 3 writes 12 bytes.
void Base_MemSet32(int32_t *destination, int32_t value, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) destination[i] = value;
}

int Base_MemCompare(const void *a, const void *b, int32_t n) {
  auto *p = static_cast<const unsigned char *>(a);
  auto *q = static_cast<const unsigned char *>(b);
  // The length is signed: zero or a negative n compares nothing and the result is 0, "equal".
  for (int32_t i = 0; i < n; ++i) {
    // Bytes compare as unsigned, so 0x80 counts as greater than 0x7F.
    if (p[i] != q[i]) return p[i] > q[i] ? -1 : 1;
  }
  return 0;
}

// ---- Narrow strings ---------------------------------------------------------------------------

int Base_StrLength(const char *string) { return Char_StrLength(Char_GetNarrowFormat(), string); }
void Base_StrCopy(char *destination, const char *source) { Char_StrCopy(Char_GetNarrowFormat(), destination, source); }
// The size is handed on unchanged, in bytes as the parameter says; the formatting functions below
// take a count instead.
void Base_StrCopyBuf(char *destination, int64_t bufferBytes, const char *source) {
  Char_StrCopyBuf(Char_GetNarrowFormat(), destination, bufferBytes, source);
}
void Base_StrNCopyBuf(char *destination, int64_t bufferBytes, const char *source, int n) {
  Char_StrNCopyBuf(Char_GetNarrowFormat(), destination, bufferBytes, source, n);
}
void Base_StrCatBuf(char *destination, int64_t bufferBytes, const char *source) {
  Char_StrCatBuf(Char_GetNarrowFormat(), destination, bufferBytes, source);
}
int Base_StrCompare(const char *a, const char *b) { return Char_StrCompare(Char_GetNarrowFormat(), a, b); }
int Base_StrCompareNoCase(const char *a, const char *b) { return Char_StrCompareNoCase(Char_GetNarrowFormat(), a, b); }
int Base_StrNCompare(const char *a, const char *b, int n) { return Char_StrNCompare(Char_GetNarrowFormat(), a, b, n); }
// The result drops the input's const, so a caller may write through it only when the string itself
// is writable.
char *Base_StrFindChar(const char *string, uint32_t code) {
  return static_cast<char *>(Char_StrFindChar(Char_GetNarrowFormat(), string, code));
}
int Base_StrFormatBuf(char *destination, int count, const char *format, ...) {
  int narrow = Char_GetNarrowFormat();
  va_list arguments;
  va_start(arguments, format);
  // Both encodings are passed, whichever one the output uses. The 0 goes with the narrow forms;
  // the wide forms pass 1 in its place. The result is kept in r so that va_end runs before the
  // return.
  int r = Char_FormatV(narrow, 0, narrow, Char_GetWideFormat(), destination, count, format, arguments);
  va_end(arguments);
  return r;
}
double Base_Atof(const char *string) { return Char_StrToDouble(Char_GetNarrowFormat(), string); }
int Base_Atoi(const char *string) { return Char_StrToInt(Char_GetNarrowFormat(), string); }

// ---- Wide strings -----------------------------------------------------------------------------

void Base_WStrCopy(wchar_t *destination, const wchar_t *source) { Char_StrCopy(Char_GetWideFormat(), destination, source); }
void Base_WStrCopyBuf(wchar_t *destination, int64_t bufferBytes, const wchar_t *source) {
  Char_StrCopyBuf(Char_GetWideFormat(), destination, bufferBytes, source);
}
void Base_WStrNCopyBuf(wchar_t *destination, int64_t bufferBytes, const wchar_t *source, int n) {
  Char_StrNCopyBuf(Char_GetWideFormat(), destination, bufferBytes, source, n);
}
void Base_WStrCat(wchar_t *destination, const wchar_t *source) { Char_StrCat(Char_GetWideFormat(), destination, source); }
void Base_WStrCatBuf(wchar_t *destination, int64_t bufferBytes, const wchar_t *source) {
  Char_StrCatBuf(Char_GetWideFormat(), destination, bufferBytes, source);
}
int Base_WStrCompare(const wchar_t *a, const wchar_t *b) { return Char_StrCompare(Char_GetWideFormat(), a, b); }
int Base_WStrCompareNoCase(const wchar_t *a, const wchar_t *b) {
  return Char_StrCompareNoCase(Char_GetWideFormat(), a, b);
}
// The code is one 16-bit unit, so a character that needs a surrogate pair cannot be searched for
// here; the narrow counterpart takes 32 bits.
wchar_t *Base_WStrFindChar(const wchar_t *string, uint16_t code) {
  return static_cast<wchar_t *>(Char_StrFindChar(Char_GetWideFormat(), string, code));
}
wchar_t *Base_WStrFindLastChar(const wchar_t *string, uint16_t code) {
  return static_cast<wchar_t *>(Char_StrFindLastChar(Char_GetWideFormat(), string, code));
}
wchar_t *Base_WStrFindStr(const wchar_t *string, const wchar_t *substring) {
  return static_cast<wchar_t *>(Char_StrFindStr(Char_GetWideFormat(), string, substring));
}
wchar_t *Base_WStrUpper(wchar_t *string) { return static_cast<wchar_t *>(Char_StrToUpper(Char_GetWideFormat(), string)); }
// No buffer size is passed, so the caller must provide the room: -2147483648 in radix 10 needs 12
// units with its terminator.
wchar_t *Base_WIntToStr(int value, wchar_t *destination, int radix) {
  return static_cast<wchar_t *>(Char_IntToStr(Char_GetWideFormat(), value, destination, radix));
}
// No limit is given to the formatter; the destination must hold the whole result.
// Base_WStrFormatBuf is the form that takes a count.
int Base_WStrFormat(wchar_t *destination, const wchar_t *format, ...) {
  int wide = Char_GetWideFormat();
  va_list arguments;
  va_start(arguments, format);
  int r = Char_FormatUnbounded(wide, 1, Char_GetNarrowFormat(), wide, destination, format, arguments);
  va_end(arguments);
  return r;
}
int Base_WStrFormatBuf(wchar_t *destination, int count, const wchar_t *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int r = Base_WStrFormatBufV(destination, count, format, arguments);
  va_end(arguments);
  return r;
}
// Shared by Base_WStrFormatBuf and by callers with their own variadic list. The list is consumed:
// the caller still owes the va_end and must va_copy beforehand to use the arguments twice.
int Base_WStrFormatBufV(wchar_t *destination, int count, const wchar_t *format, va_list arguments) {
  int wide = Char_GetWideFormat();
  return Char_FormatV(wide, 1, Char_GetNarrowFormat(), wide, destination, count, format, arguments);
}

// ---- Mathematics ------------------------------------------------------------------------------

float Base_Acos(float x) { return static_cast<float>(std::acos(static_cast<double>(x))); }
float Base_Asin(float x) { return static_cast<float>(std::asin(static_cast<double>(x))); }
// The y argument comes first. The signs of both select the quadrant, giving radians from -pi to
// pi.
float Base_Atan2(float y, float x) { return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x))); }
double Base_Atan2D(double y, double x) { return std::atan2(y, x); }
// The double result can exceed float's range: exp(89) is about 4.5e38, which becomes infinity when
// narrowed.
float Base_Exp(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
double Base_Log10(double x) { return std::log10(x); }
// A negative base with a non-integer exponent gives NaN.
float Base_Pow(float base, float exponent) {
  return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}
float Base_Sqrt(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }
double Base_SqrtD(double x) { return std::sqrt(x); }

void Base_SinCos(float angle, float *sine, float *cosine) {
  double s, c;
  // The angle, in radians, widens to double here; each result is rounded to float just once, when
  // it is stored.
  Base_SinCosD(angle, &s, &c);
  *sine = static_cast<float>(s);
  *cosine = static_cast<float>(c);
}

// The angle is taken by value, so either output may point at the variable that held it.
void Base_SinCosD(double angle, double *sine, double *cosine) {
  *sine = std::sin(angle);
  *cosine = std::cos(angle);
}

// Holds zeros until Base_InitSinTable has run, so a reader must call that first.
float FAST_SIN_TABLE[FAST_SIN_TABLE_ENTRIES];

// Filled once, by the first caller of any thread (the others wait for it): the model module reads it
// before any start-up of the library's when it is started on its own.
void Base_InitSinTable(void) {
  // The language runs a local static's initialiser exactly once and makes concurrent callers wait.
  // The lambda's return value exists only to tie the filling loop to that guarantee.
  static const bool filled = [] {
    for (int i = 0; i < FAST_SIN_TABLE_ENTRIES; ++i) {
      // Evaluated in float from left to right, with the float overload of sin; switching to double
      // could change the last bits of entries. Entry 16384 is the sine of about 1.5708, a quarter
      // turn, which is 1.
      FAST_SIN_TABLE[i] = std::sin(float(i) * 3.1415927f * 2.0f / float(FAST_SIN_TABLE_ENTRIES));
    }
    return true;
  }();
  (void)filled;
}

// Each class is a separate bit, so a caller can test several at once with a mask.
int Base_FloatClass(double value) {
  uint64_t bits;
  // Copying the bytes reads the bit pattern without breaking the aliasing rules.
  std::memcpy(&bits, &value, sizeof bits);
  // The sign is taken from the bits because -0.0 < 0 is false and would lose the negative zero.
  bool negative = (bits & BASE_DOUBLE_SIGN_BIT) != 0;
  uint64_t exponent = bits & BASE_DOUBLE_EXPONENT_MASK;
  uint64_t mantissa = bits & BASE_DOUBLE_MANTISSA_MASK;
  // An all-ones exponent means infinity when the mantissa is 0 and NaN otherwise; the sign of a
  // NaN is ignored.
  if (exponent == BASE_DOUBLE_EXPONENT_MASK) {
    if (mantissa != 0) return (mantissa & BASE_DOUBLE_QUIET_BIT) ? BASE_FLOAT_QNAN : BASE_FLOAT_SNAN;
    return negative ? BASE_FLOAT_NEG_INF : BASE_FLOAT_POS_INF;
  }
  // A zero exponent field leaves zero or a denormal: 1e-310 gives BASE_FLOAT_POS_DENORMAL. A float
  // denormal such as 1e-40f is a normal number once widened to double.
  if (exponent == 0) {
    if (mantissa == 0) return negative ? BASE_FLOAT_NEG_ZERO : BASE_FLOAT_POS_ZERO;
    return negative ? BASE_FLOAT_NEG_DENORMAL : BASE_FLOAT_POS_DENORMAL;
  }
  return negative ? BASE_FLOAT_NEG_NORMAL : BASE_FLOAT_POS_NORMAL;
}

// ---- Conversions ------------------------------------------------------------------------------

void Base_DoubleToInt4(const double *in, int32_t *out) {
  // Elements convert independently: {1.9, -1.9, NaN, 3e9} gives {1, -1, INT32_MIN, INT32_MIN}.
  for (int i = 0; i < 4; ++i) out[i] = Base_TruncateToInt32(in[i]);
}

void Base_FloatToInt4(const float *in, int32_t *out) {
  // Float to double is exact, so the double bounds of Base_TruncateToInt32 hold unchanged.
  for (int i = 0; i < 4; ++i) out[i] = Base_TruncateToInt32(in[i]);
}

int64_t Base_DoubleToInt64(double value) {
  // Doubles near -2^63 are spaced 2048 apart below it, so the lower bound is the next double under
  // INT64_MIN, and INT64_MIN itself passes. As above, NaN fails the test.
  if (!(value > -9223372036854777856.0 && value < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// ---- 128-bit arithmetic ---------------------------------------------------------------------

void Base_Mul64To128(const uint32_t *a, const uint32_t *b, uint32_t *product) {
  // One operand is widened first, so the multiplication is done in 128 bits and cannot overflow.
  // 0xFFFFFFFFFFFFFFFF x 2 gives the words {0xFFFFFFFE, 0xFFFFFFFF, 1, 0}. Both inputs are read
  // before anything is written, so product may share their storage.
  BASE_U128 p = static_cast<BASE_U128>(Base_Join64(a)) * Base_Join64(b);
  Base_Split64(static_cast<uint64_t>(p), product);
  Base_Split64(static_cast<uint64_t>(p >> 64), product + 2);
}

void Base_Div128By64(const uint32_t *dividend, const uint32_t *divisor, uint32_t *quotient) {
  uint64_t d = Base_Join64(divisor);
  // The zero test comes first because an integer division by 0 is undefined. The remainder is
  // discarded. Words {0, 0, 1, 0} are 2^64: divided by 2 they give {0, 0x80000000}, while divided
  // by 1 the quotient no longer fits and its low 64 bits are 0.
  uint64_t q = d == 0 ? 0 : static_cast<uint64_t>(Base_Join128(dividend) / d);
  Base_Split64(q, quotient);
}
