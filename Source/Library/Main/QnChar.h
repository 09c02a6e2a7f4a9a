// Quenra's character encodings: the library's narrow and wide encodings, single characters in any
// encoding, the code-page tables and whole-string conversion (the TEXT_ENCODING values and the
// conversion itself are public: Quenra.h).
// Sizes of destinations are in bytes; source counts are in code units of the source encoding.
#pragma once

#include <cstdint>

#include "Quenra.h"

// ---- Constants -----------------------------------------------------------------------------------

// TEXT_CHARSET values kept beside the narrow encoding (0: not set up).
enum TEXT_CHARSET : int {
  TEXT_CHARSET_DEFAULT = 0,
  TEXT_CHARSET_SHFTJIS = 1,
  TEXT_CHARSET_HANGEUL = 2,
  TEXT_CHARSET_BIG5 = 3,
  TEXT_CHARSET_GB2312 = 4,
  TEXT_CHARSET_WINDOWS_1252 = 5,
  TEXT_CHARSET_ISO_IEC_8859_15 = 6,
  TEXT_CHARSET_UTF8 = 7,
};

static constexpr int CHAR_TABLE_ENTRIES = 65536;

// ---- Records -------------------------------------------------------------------------------------

struct CHAR_CODE_TABLE_SET {
  int32_t Built;  // atomic: set once every entry is written
  uint16_t Forward[CHAR_TABLE_ENTRIES];  // character code -> UTF-16 unit, 0 = no character
  uint16_t Reverse[CHAR_TABLE_ENTRIES];  // UTF-16 unit -> character code, 0 = none
};

// ---- Functions -----------------------------------------------------------------------------------

// Format settings.
int Char_Initialize(void);
int Char_SetupDefaultFormats(void);
int Char_SetNarrowFormat(int encoding);
void Char_SetWideFormat(int encoding);
void Char_SetCharset(int charset);
int Char_GetCharset(void);
// The current encodings, set up on first need.
int Char_GetNarrowFormat(void);
int Char_GetWideFormat(void);
// Testing the start-up mapping: the narrow encoding and charset chosen for an OEM code page.
int Char_NarrowFormatForCodePage(int codePage, int *charset);

// Single characters. A character cut short by a terminator inside it, or by the end of a counted
// source, is never read past: it reads as the end of the string (code 0, bytes 0).
int Char_GetFormatUnitSize(int encoding);
int Char_GetCharBytes(const void *string, int encoding);
uint32_t Char_GetCode(const void *string, int encoding, int *bytes);
// The counting form: unitsLeft is the number of code units that may still be read (negative: up to
// the terminator); *units receives the units consumed.
uint32_t Char_GetCodeCounted(const void *string, int encoding, int64_t unitsLeft, int *bytes, int *units);
int Char_PutCode(uint32_t code, int encoding, void *destination, int64_t destinationBytes);
int Char_PutCodeUnbounded(uint32_t code, int encoding, void *destination);
const void *Char_GetStringCharAddress(const void *string, int encoding, int index);
int Char_GetStringCharCount(const void *string, int encoding);
int Char_StringToCodes(const void *string, int encoding, uint32_t *codes);
uint32_t Char_ConvertCode(uint32_t code, int sourceEncoding, int destinationEncoding);

// Whole strings: Char_ConvertString, with the TEXT_ENCODING values, is public (Quenra.h).

// The table set of a table encoding (932, 936, 949, 950, 1252, 32764), built on first use.
const CHAR_CODE_TABLE_SET *Char_GetCodeTables(int encoding);

// Platform part (QnCharWin): one character of a code page decoded by the system (its first UTF-16
// unit in *unit; 0 when the code page has no such character), and the console's code page.
int Char_Platform_DecodeCodePageChar(int codePage, const char *bytes, uint16_t *unit);
int Char_Platform_GetOEMCodePage(void);
