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
