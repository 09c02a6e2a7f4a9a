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
