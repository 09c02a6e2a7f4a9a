// Standard function replacements: the library's own memory loops, narrow and wide string and
// formatting functions bound to the current narrow and wide encodings, mathematics forwarding to
// the platform's double routines, and the 128-bit arithmetic of the clock conversions.
#pragma once

#include <cstdarg>
#include <cstdint>

// Memory
void Base_MemCopy(void *destination, const void *source, uint64_t n);
void Base_MemMove(void *destination, const void *source, uint64_t n);
void Base_MemSet(void *destination, int value, uint64_t n);
void Base_MemSet32(int32_t *destination, int32_t value, uint32_t count);
// 0 when equal; at the first difference -1 when a's byte is the greater, +1 when it is the
// smaller (the reverse of memcmp: callers test only for 0).
int Base_MemCompare(const void *a, const void *b, int32_t n);

// Mathematics: float forms widen to double and round the result to float.
float Base_Acos(float x);
float Base_Asin(float x);
float Base_Atan2(float y, float x);
double Base_Atan2D(double y, double x);
float Base_Exp(float x);
double Base_Log10(double x);
float Base_Pow(float base, float exponent);
float Base_Sqrt(float x);
double Base_SqrtD(double x);
void Base_SinCos(float angle, float *sine, float *cosine);
void Base_SinCosD(double angle, double *sine, double *cosine);
// The sine of 65536 steps of a turn (entry i: sin(i x 2pi / 65536) in single precision), filled once
// by the library's start-up or by its first reader, whichever comes first (Base_InitSinTable, safe
// from any thread); cosine i is entry (i + 16384) mod 65536.
static constexpr int FAST_SIN_TABLE_ENTRIES = 65536;
extern float FAST_SIN_TABLE[FAST_SIN_TABLE_ENTRIES];
void Base_InitSinTable(void);

enum {
  BASE_FLOAT_SNAN = 1,
  BASE_FLOAT_QNAN = 2,
  BASE_FLOAT_NEG_INF = 4,
  BASE_FLOAT_NEG_NORMAL = 8,
  BASE_FLOAT_NEG_DENORMAL = 16,
  BASE_FLOAT_NEG_ZERO = 32,
  BASE_FLOAT_POS_ZERO = 64,
  BASE_FLOAT_POS_DENORMAL = 128,
  BASE_FLOAT_POS_NORMAL = 256,
  BASE_FLOAT_POS_INF = 512,
};
int Base_FloatClass(double value);

// Truncation toward zero; a value outside the int range (or NaN) gives INT32_MIN / INT64_MIN,
// the processor's "integer indefinite".
void Base_DoubleToInt4(const double *in, int32_t *out);
void Base_FloatToInt4(const float *in, int32_t *out);
int64_t Base_DoubleToInt64(double value);

// 128-bit values are four 32-bit words, 64-bit values two, least significant first.
void Base_Mul64To128(const uint32_t *a, const uint32_t *b, uint32_t *product);
// The quotient's low 64 bits; a divisor of 0 gives 0.
void Base_Div128By64(const uint32_t *dividend, const uint32_t *divisor, uint32_t *quotient);
// Narrow strings (the library's narrow encoding).
int Base_StrLength(const char *string);
void Base_StrCopy(char *destination, const char *source);
void Base_StrCopyBuf(char *destination, int64_t bufferBytes, const char *source);
void Base_StrNCopyBuf(char *destination, int64_t bufferBytes, const char *source, int n);
void Base_StrCatBuf(char *destination, int64_t bufferBytes, const char *source);
int Base_StrCompare(const char *a, const char *b);
int Base_StrCompareNoCase(const char *a, const char *b);
int Base_StrNCompare(const char *a, const char *b, int n);
char *Base_StrFindChar(const char *string, uint32_t code);
int Base_StrFormatBuf(char *destination, int count, const char *format, ...);
double Base_Atof(const char *string);
int Base_Atoi(const char *string);

// Wide strings (the library's wide encoding, 16-bit units).
void Base_WStrCopy(wchar_t *destination, const wchar_t *source);
void Base_WStrCopyBuf(wchar_t *destination, int64_t bufferBytes, const wchar_t *source);
void Base_WStrNCopyBuf(wchar_t *destination, int64_t bufferBytes, const wchar_t *source, int n);
void Base_WStrCat(wchar_t *destination, const wchar_t *source);
void Base_WStrCatBuf(wchar_t *destination, int64_t bufferBytes, const wchar_t *source);
int Base_WStrCompare(const wchar_t *a, const wchar_t *b);
int Base_WStrCompareNoCase(const wchar_t *a, const wchar_t *b);
wchar_t *Base_WStrFindChar(const wchar_t *string, uint16_t code);
wchar_t *Base_WStrFindLastChar(const wchar_t *string, uint16_t code);
wchar_t *Base_WStrFindStr(const wchar_t *string, const wchar_t *substring);
wchar_t *Base_WStrUpper(wchar_t *string);
wchar_t *Base_WIntToStr(int value, wchar_t *destination, int radix);
int Base_WStrFormat(wchar_t *destination, const wchar_t *format, ...);
int Base_WStrFormatBuf(wchar_t *destination, int count, const wchar_t *format, ...);
int Base_WStrFormatBufV(wchar_t *destination, int count, const wchar_t *format, va_list arguments);

// Current directory (Windows back end).
int Base_WChangeDir(const wchar_t *path);
wchar_t *Base_WGetCurrentDir(wchar_t *destination, int64_t bufferBytes);
