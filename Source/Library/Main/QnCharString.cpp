// Encoding-aware string functions: unit functions (one template per unit width), character
// functions (walking characters through QnChar's decoder), the number parsers over decoded 32-bit
// codes, and the integer-to-text conversion. No state, no lock; the number parsers take a block
// from QnMemory only for strings longer than their stack buffer.

#include "QnCharString.h"

#include "QnChar.h"
#include "QnMemory.h"

// ---- Constants ------------------------------------------------------------------------------

static constexpr int CHARSTR_INT64_DIGIT_LIMIT = 256;  // Char_StrToInt64: this many digits give -1
static constexpr int CHARSTR_CODE_PADDING = 64;       // bytes of zero codes after the decoded ones
static constexpr int CHARSTR_MAX_RADIX_DIGITS = 512;

// ---- Internal -------------------------------------------------------------------------------

// The unit functions, once per unit type.
template <typename U>
struct CharStr_Units {
  static int64_t Length(const U *s) {
    int64_t n = 0;
    while (s[n] != 0) ++n;
    return n;
  }
  static void Copy(U *d, const U *s) {
    while ((*d++ = *s++) != 0) {
    }
  }
  static void CopyBuf(U *d, int64_t bytes, const U *s) {
    int64_t room = bytes / static_cast<int64_t>(sizeof(U));
    if (room < 1) return;
    int64_t i = 0;
    for (; i < room - 1 && s[i] != 0; ++i) d[i] = s[i];
    d[i] = 0;
  }
  static void NCopy(U *d, const U *s, int64_t n) {
    int64_t i = 0;
    for (; i < n && s[i] != 0; ++i) d[i] = s[i];
    for (; i < n; ++i) d[i] = 0;
  }
  static int Compare(const U *a, const U *b, int64_t n) {
    for (int64_t i = 0; n < 0 || i < n; ++i) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
      if (a[i] == 0) break;
    }
    return 0;
  }
  static int CompareAscii(const U *s, const char *ascii) {
    for (int64_t i = 0;; ++i) {
      uint32_t x = s[i], y = static_cast<unsigned char>(ascii[i]);
      if (x != y) return x < y ? -1 : 1;
      if (x == 0) return 0;
    }
  }
  static const U *FindStr(const U *h, const U *n) {
    if (h[0] == 0) return nullptr;
    for (; *h != 0; ++h) {
      int64_t i = 0;
      while (n[i] != 0 && h[i] == n[i]) ++i;
      if (n[i] == 0) return h;
    }
    return nullptr;
  }
};

// Calls f with the string cast to its unit type; false for an unsupported encoding.
template <typename F>
static bool CharStr_WithUnits(int encoding, F &&f) {
  switch (Char_GetFormatUnitSize(encoding)) {
    case 1: f(CharStr_Units<uint8_t>{}, static_cast<uint8_t *>(nullptr)); return true;
    case 2: f(CharStr_Units<uint16_t>{}, static_cast<uint16_t *>(nullptr)); return true;
    case 4: f(CharStr_Units<uint32_t>{}, static_cast<uint32_t *>(nullptr)); return true;
    default: return false;
  }
}

template <typename U>
static const U *CharStr_As(const void *p, U *) { return static_cast<const U *>(p); }
template <typename U>
static U *CharStr_AsMutable(void *p, U *) { return static_cast<U *>(p); }

// One step of a character walk: the character at p, its code and the bytes to step. A multi-byte
// character in a one-byte-unit encoding steps two bytes (so a long UTF-8 character is crossed via
// its continuation bytes, which decode as nothing); a step never passes a zero unit.
struct CHARSTR_STEP {
  uint32_t code;
  int bytes;  // decoded length; 0 for a byte that cannot start a character
  int step;   // bytes to the next position
};

static bool CharStr_UnitNonZero(const unsigned char *p, int unit) {
  for (int k = 0; k < unit; ++k)
    if (p[k] != 0) return true;
  return false;
}

static CHARSTR_STEP CharStr_Step(const unsigned char *p, int encoding, int unit) {
  CHARSTR_STEP s;
  s.code = Char_GetCode(p, encoding, &s.bytes);
  s.step = unit;
  int wide = unit == 1 ? (s.bytes > 1 ? 2 : 1) : (unit == 2 && s.bytes == 4 ? 2 : 1);
  if (wide == 2 && CharStr_UnitNonZero(p + unit, unit)) s.step = 2 * unit;
  return s;
}

static uint32_t CharStr_FoldUpper(uint32_t code) { return code >= 'a' && code <= 'z' ? code - 32 : code; }
static uint32_t CharStr_FoldLower(uint32_t code) { return code >= 'A' && code <= 'Z' ? code + 32 : code; }

static void *CharStr_Fold(int encoding, void *string, uint32_t (*fold)(uint32_t)) {
  int unit = Char_GetFormatUnitSize(encoding);
  if (unit != 1 && unit != 2 && unit != 4) return string;
  auto *p = static_cast<unsigned char *>(string);
  while (CharStr_UnitNonZero(p, unit)) {
    CHARSTR_STEP s = CharStr_Step(p, encoding, unit);
    uint32_t folded = fold(s.code);
    if (folded != s.code) Char_PutCodeUnbounded(folded, encoding, p);
    p += s.step;
  }
  return string;
}

static void *CharStr_Find(int encoding, const void *string, uint32_t code, bool last) {
  int unit = Char_GetFormatUnitSize(encoding);
  if (unit != 1 && unit != 2 && unit != 4) return nullptr;
  auto *p = static_cast<const unsigned char *>(string);
  const unsigned char *found = nullptr;
  while (CharStr_UnitNonZero(p, unit)) {
    CHARSTR_STEP s = CharStr_Step(p, encoding, unit);
    if (s.code == code && s.bytes > 0) {
      found = p;
      if (!last) break;
    }
    p += s.step;
  }
  return const_cast<unsigned char *>(found);
}

// The integer parsers' common start: the decoded string, its sign, where its decimal digits start
// and how many there are. Returns false when the work buffer cannot be had.
struct CHARSTR_DECIMAL {
  CHAR_CODE_BUFFER buffer;
  bool negative;
  const uint32_t *digits;
  int64_t count;
};

static bool CharStr_ReadDecimal(CHARSTR_DECIMAL *d, const void *string, int encoding) {
  if (Char_DecodeToCodes(&d->buffer, string, encoding) != 0) return false;
  const uint32_t *c = d->buffer.codes;
  d->digits = c + Char_NumberStart([c](int64_t i) { return c[i]; }, &d->negative);
  d->count = 0;
  while (Char_IsDecimalDigit(d->digits[d->count])) ++d->count;
  return true;
}

// A number parser over a string decoded into codes: 0 for a null string, failed when the work buffer
// cannot be had.
template <typename T, typename Parse>
static T CharStr_ParseDecoded(int encoding, const void *string, T failed, Parse parse) {
  if (string == nullptr) return T(0);
  CHAR_CODE_BUFFER buffer;
  if (Char_DecodeToCodes(&buffer, string, encoding) != 0) return failed;
  const uint32_t *c = buffer.codes;
  const T value = parse([c](int64_t i) { return c[i]; });
  Char_ReleaseCodes(&buffer);
  return value;
}

// ---- Shared with the formatting engines --------------------------------------------------------

// Every code takes at least one unit, so the length in units bounds the codes: a string that
// surely fits the record is decoded in one pass, a longer one is measured first.
// An ASCII string in a one-byte encoding or UTF-16LE (the usual format string): every unit below 0x80
// is its own code in every supported encoding, so the units are widened in one pass. False, with
// nothing promised about the buffer, at the first other unit or when the local buffer is too short.
static bool CharStr_DecodeAscii(CHAR_CODE_BUFFER *buffer, const void *string, int encoding) {
  constexpr int64_t kPad = CHARSTR_CODE_PADDING / 4;
  constexpr int64_t kLimit = int64_t(sizeof buffer->local / 4) - 1 - kPad;
  const int unit = Char_GetFormatUnitSize(encoding);
  if (string == nullptr || !(unit == 1 || encoding == TEXT_ENCODING_UTF16LE)) return false;
  const uint8_t *p = static_cast<const uint8_t *>(string);
  int64_t n = 0;
  for (;; ++n) {
    const uint32_t c = unit == 1 ? p[n] : uint32_t(p[2 * n]) | uint32_t(p[2 * n + 1]) << 8;
    if (c == 0) break;
    if (c >= 0x80 || n >= kLimit) return false;
    buffer->local[n] = c;
  }
  for (int64_t i = n; i <= n + kPad; ++i) buffer->local[i] = 0;
  return true;
}

int Char_DecodeToCodes(CHAR_CODE_BUFFER *buffer, const void *string, int encoding) {
  buffer->block = nullptr;
  buffer->codes = buffer->local;
  if (CharStr_DecodeAscii(buffer, string, encoding)) return 0;
  int64_t bound = (static_cast<int64_t>(Char_StrLength(encoding, string)) + 1) * 4 + CHARSTR_CODE_PADDING;
  int64_t bytes = bound;
  if (bound > static_cast<int64_t>(sizeof buffer->local)) {
    bytes = static_cast<int64_t>(Char_StringToCodes(string, encoding, nullptr)) + CHARSTR_CODE_PADDING;
    if (bytes > static_cast<int64_t>(sizeof buffer->local)) {
      buffer->block = Memory_Alloc(static_cast<uint64_t>(bytes), __FILE__, __LINE__);
      if (buffer->block == nullptr) return -1;
      buffer->codes = static_cast<uint32_t *>(buffer->block);
    }
  }
  int64_t filled = Char_StringToCodes(string, encoding, buffer->codes) / 4;
  for (int64_t i = filled; i < bytes / 4; ++i) buffer->codes[i] = 0;
  return 0;
}

void Char_ReleaseCodes(CHAR_CODE_BUFFER *buffer) {
  if (buffer->block != nullptr) Memory_Free(buffer->block);
  buffer->block = nullptr;
  buffer->codes = nullptr;
}

double Char_DigitsToDouble(const uint32_t *integerDigits, int64_t integerCount, const uint32_t *fractionDigits,
                           int64_t fractionCount, bool negative, int64_t exponent) {
  // Both groups addressed from the integer digits: the fraction's offset from them.
  const int64_t fractionAt = fractionDigits - integerDigits;
  return Char_DigitsValue([integerDigits](int64_t i) { return integerDigits[i]; }, 0, integerCount, fractionAt,
                          fractionCount, negative, exponent);
}

// ---- Unit functions ---------------------------------------------------------------------------

int Char_StrLength(int encoding, const void *string) {
  int64_t n = 0;
  CharStr_WithUnits(encoding, [&](auto ops, auto tag) { n = ops.Length(CharStr_As(string, tag)); });
  return static_cast<int>(n);
}

void Char_StrCopy(int encoding, void *destination, const void *source) {
  CharStr_WithUnits(encoding, [&](auto ops, auto tag) {
    ops.Copy(CharStr_AsMutable(destination, tag), CharStr_As(source, tag));
  });
}

void Char_StrCopyBuf(int encoding, void *destination, int64_t destinationBytes, const void *source) {
  CharStr_WithUnits(encoding, [&](auto ops, auto tag) {
    ops.CopyBuf(CharStr_AsMutable(destination, tag), destinationBytes, CharStr_As(source, tag));
  });
}

void Char_StrCat(int encoding, void *destination, const void *source) {
  CharStr_WithUnits(encoding, [&](auto ops, auto tag) {
    auto *d = CharStr_AsMutable(destination, tag);
    ops.Copy(d + ops.Length(d), CharStr_As(source, tag));
  });
}

void Char_StrCatBuf(int encoding, void *destination, int64_t destinationBytes, const void *source) {
  CharStr_WithUnits(encoding, [&](auto ops, auto tag) {
    auto *d = CharStr_AsMutable(destination, tag);
    int64_t unit = static_cast<int64_t>(sizeof *d);
    int64_t used = ops.Length(d) * unit;
    if (used >= destinationBytes - unit) return;
    ops.CopyBuf(d + used / unit, destinationBytes - used, CharStr_As(source, tag));
  });
}

void Char_StrNCopy(int encoding, void *destination, const void *source, int n) {
  if (n <= 0) return;
  CharStr_WithUnits(encoding, [&](auto ops, auto tag) {
    ops.NCopy(CharStr_AsMutable(destination, tag), CharStr_As(source, tag), n);
  });
}

void Char_StrNCopyBuf(int encoding, void *destination, int64_t destinationBytes, const void *source, int n) {
  CharStr_WithUnits(encoding, [&](auto ops, auto tag) {
    int64_t room = destinationBytes / static_cast<int64_t>(sizeof *tag);
    if (room < 1 || n <= 0) return;
    ops.NCopy(CharStr_AsMutable(destination, tag), CharStr_As(source, tag), n < room ? n : room);
  });
}

int Char_StrCompare(int encoding, const void *a, const void *b) {
  int r = 0;
  CharStr_WithUnits(encoding, [&](auto ops, auto tag) { r = ops.Compare(CharStr_As(a, tag), CharStr_As(b, tag), -1); });
  return r;
}

int Char_StrNCompare(int encoding, const void *a, const void *b, int n) {
  int r = 0;
  if (n <= 0) return 0;
  CharStr_WithUnits(encoding, [&](auto ops, auto tag) { r = ops.Compare(CharStr_As(a, tag), CharStr_As(b, tag), n); });
  return r;
}

int Char_StrCompareAscii(int encoding, const void *string, const char *ascii) {
  int r = 0;
  CharStr_WithUnits(encoding, [&](auto ops, auto tag) { r = ops.CompareAscii(CharStr_As(string, tag), ascii); });
  return r;
}

void *Char_StrFindStr(int encoding, const void *haystack, const void *needle) {
  const void *r = nullptr;
  CharStr_WithUnits(encoding, [&](auto ops, auto tag) { r = ops.FindStr(CharStr_As(haystack, tag), CharStr_As(needle, tag)); });
  return const_cast<void *>(r);
}

// ---- Character functions ----------------------------------------------------------------------

void *Char_StrFindChar(int encoding, const void *string, uint32_t code) {
  return CharStr_Find(encoding, string, code, false);
}

void *Char_StrFindLastChar(int encoding, const void *string, uint32_t code) {
  return CharStr_Find(encoding, string, code, true);
}

void *Char_StrToLower(int encoding, void *string) { return CharStr_Fold(encoding, string, CharStr_FoldLower); }

void *Char_StrToUpper(int encoding, void *string) { return CharStr_Fold(encoding, string, CharStr_FoldUpper); }

int Char_StrCompareNoCase(int encoding, const void *a, const void *b) {
  int unit = Char_GetFormatUnitSize(encoding);
  if (unit != 1 && unit != 2 && unit != 4) return 0;
  auto *p = static_cast<const unsigned char *>(a);
  auto *q = static_cast<const unsigned char *>(b);
  for (;;) {
    CHARSTR_STEP x = CharStr_Step(p, encoding, unit), y = CharStr_Step(q, encoding, unit);
    uint32_t cx = CharStr_FoldUpper(x.code), cy = CharStr_FoldUpper(y.code);
    if (cx != cy || x.bytes != y.bytes) {
      if (x.bytes != y.bytes) return x.bytes < y.bytes ? -1 : 1;
      return cx < cy ? -1 : 1;
    }
    if (cx == 0) return 0;
    p += x.step;
    q += y.step;
  }
}

// ---- Numbers ----------------------------------------------------------------------------------

double Char_StrToDouble(int encoding, const void *string) {
  return CharStr_ParseDecoded(encoding, string, -1.0, [](const auto &code) { return Char_ParseDouble(code); });
}

int64_t Char_StrToInt64(int encoding, const void *string) {
  if (string == nullptr) return 0;
  CHARSTR_DECIMAL d;
  if (!CharStr_ReadDecimal(&d, string, encoding)) return -1;
  uint64_t value = 0, place = 1;
  if (d.count >= CHARSTR_INT64_DIGIT_LIMIT) {
    value = static_cast<uint64_t>(-1);
    d.negative = false;
  } else {
    for (int64_t k = d.count - 1; k >= 0; --k, place *= 10) value += (d.digits[k] - '0') * place;  // wraps
  }
  Char_ReleaseCodes(&d.buffer);
  return static_cast<int64_t>(d.negative ? 0 - value : value);
}

int Char_StrToInt(int encoding, const void *string) {
  return CharStr_ParseDecoded(encoding, string, -1, [](const auto &code) { return Char_ParseInt(code); });
}

void *Char_IntToStr(int encoding, int value, void *buffer, int radix) {
  int unit = Char_GetFormatUnitSize(encoding);
  if (unit != 1 && unit != 2 && unit != 4) return buffer;
  auto *p = static_cast<unsigned char *>(buffer);
  if (radix >= 2 && radix <= 36) {
    // The magnitude in unsigned arithmetic, so that INT_MIN has one.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    if (value < 0) p += Char_PutCodeUnbounded('-', encoding, p);
    char digits[CHARSTR_MAX_RADIX_DIGITS];
    int count = 0;
    do {
      digits[count++] = static_cast<char>(magnitude % static_cast<uint32_t>(radix));
      magnitude /= static_cast<uint32_t>(radix);
    } while (magnitude != 0 && count < CHARSTR_MAX_RADIX_DIGITS);
    while (count > 0) {
      int d = digits[--count];
      p += Char_PutCodeUnbounded(static_cast<uint32_t>(d <= 9 ? '0' + d : 'a' + d - 10), encoding, p);
    }
  }
  for (int k = 0; k < unit; ++k) p[k] = 0;
  return buffer;
}
