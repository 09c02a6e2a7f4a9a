// The library's scanf engine. Input and format are decoded once into 32-bit codes (QnCharString's
// code buffer); numbers are converted here, characters converted with QnChar on the way out. The
// scan never stops at a mismatching literal, only when a conversion finds nothing, the format ends
// inside a directive or the input ends. No state, no lock.

#include "QnCharScan.h"

#include <cstdint>

#include "QnChar.h"
#include "QnCharFormat.h"
#include "QnCharString.h"

// ---- Constants ------------------------------------------------------------------------------

static constexpr int CHARSCAN_GROUP_DIGITS = 255;           // digits kept per number group
static constexpr int64_t CHARSCAN_EXPONENT_CAP = 100000;    // beyond the reach of any double
static constexpr int CHARSCAN_WIDE_MEMBERS = 1023;          // scanset members of 256 and above
static constexpr int64_t CHARSCAN_NO_WIDTH = INT64_MAX;

enum CHARSCAN_SIZE { CHARSCAN_SIZE_DEFAULT, CHARSCAN_SIZE_16, CHARSCAN_SIZE_LONG, CHARSCAN_SIZE_64 };

// ---- Records ------------------------------------------------------------------------------------

struct CHARSCAN_STATE {
  const uint32_t *in;
  int64_t ip;
  int encoding;
  int ownEncoding;    // target of c and s
  int otherEncoding;  // target of C and S
  va_list list;
};

struct CHARSCAN_DIRECTIVE {
  bool suppress;
  int64_t width;      // code budget; CHARSCAN_NO_WIDTH when none
  bool widthGiven;
  CHARSCAN_SIZE size;
  bool modifier;
};

// A scanset: byte values in a bitmap (ranges only ever add bytes), wider codes in a bounded list.
struct CHARSCAN_SET {
  bool negated;
  uint32_t bytes[8];
  uint32_t wide[CHARSCAN_WIDE_MEMBERS];
  int wideCount;
};

// ---- Internal ---------------------------------------------------------------------------------------

static bool CharScan_IsSpace(uint32_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

static void CharScan_SkipSpace(CHARSCAN_STATE *s) {
  while (CharScan_IsSpace(s->in[s->ip])) ++s->ip;
}

static int CharScan_DigitValue(uint32_t c, unsigned base) {
  int d = c >= '0' && c <= '9' ? static_cast<int>(c - '0')
          : c >= 'a' && c <= 'f' ? static_cast<int>(c - 'a' + 10)
          : c >= 'A' && c <= 'F' ? static_cast<int>(c - 'A' + 10)
                                 : -1;
  return d >= 0 && d < static_cast<int>(base) ? d : -1;
}

// Digits of base within the code budget, at most 255; the value wraps in 64 bits.
static int CharScan_Digits(CHARSCAN_STATE *s, int64_t *budget, unsigned base, uint64_t *value) {
  int n = 0;
  for (; *budget > 0 && n < CHARSCAN_GROUP_DIGITS; ++n, --*budget, ++s->ip) {
    int d = CharScan_DigitValue(s->in[s->ip], base);
    if (d < 0) break;
    *value = *value * base + static_cast<unsigned>(d);
  }
  return n;
}

static bool CharScan_TakeIf(CHARSCAN_STATE *s, int64_t *budget, uint32_t code) {
  if (*budget <= 0 || s->in[s->ip] != code) return false;
  ++s->ip;
  --*budget;
  return true;
}

static void CharScan_StoreInteger(CHARSCAN_STATE *s, const CHARSCAN_DIRECTIVE &d, uint64_t value) {
  if (d.suppress) return;
  switch (d.size) {
    case CHARSCAN_SIZE_64: *va_arg(s->list, int64_t *) = static_cast<int64_t>(value); break;
    case CHARSCAN_SIZE_16: *va_arg(s->list, int16_t *) = static_cast<int16_t>(value); break;
    default: *va_arg(s->list, int32_t *) = static_cast<int32_t>(value); break;
  }
}

// d, u, x, o and i. Returns false when no digit was found.
static bool CharScan_Integer(CHARSCAN_STATE *s, const CHARSCAN_DIRECTIVE &d, uint32_t conversion) {
  int64_t budget = d.width;
  bool negative = CharScan_TakeIf(s, &budget, '-');
  uint64_t value = 0;
  int digits;
  unsigned base = conversion == 'x' || conversion == 'X' ? 16 : conversion == 'o' || conversion == 'O' ? 8 : 10;
  if ((conversion == 'i' || conversion == 'I') && CharScan_TakeIf(s, &budget, '0')) {
    base = CharScan_TakeIf(s, &budget, 'x') ? 16 : 8;
  }
  digits = CharScan_Digits(s, &budget, base, &value);
  if (digits == 0) return false;
  CharScan_StoreInteger(s, d, negative ? 0 - value : value);
  return true;
}

// e, f and g: an optional '-', digits with at most one point, an optional exponent.
static bool CharScan_Float(CHARSCAN_STATE *s, const CHARSCAN_DIRECTIVE &d) {
  int64_t budget = d.width;
  bool negative = CharScan_TakeIf(s, &budget, '-');
  auto group = [&](int64_t *kept) {
    int64_t start = s->ip;
    *kept = 0;
    while (budget > 0 && s->in[s->ip] >= '0' && s->in[s->ip] <= '9') {
      if (*kept < CHARSCAN_GROUP_DIGITS) ++*kept;
      ++s->ip;
      --budget;
    }
    return start;
  };
  int64_t intKept, fracKept = 0, expKept;
  int64_t intStart = group(&intKept), fracStart = s->ip;
  if (CharScan_TakeIf(s, &budget, '.')) fracStart = group(&fracKept);
  if (intKept + fracKept == 0) return false;
  int64_t exponent = 0;
  if (CharScan_TakeIf(s, &budget, 'e') || CharScan_TakeIf(s, &budget, 'E')) {
    bool expNegative = CharScan_TakeIf(s, &budget, '-');
    if (!expNegative) CharScan_TakeIf(s, &budget, '+');
    int64_t expStart = group(&expKept);
    for (int64_t k = 0; k < expKept && exponent < CHARSCAN_EXPONENT_CAP; ++k) exponent = exponent * 10 + (s->in[expStart + k] - '0');
    if (expNegative) exponent = -exponent;
  }
  double value = Char_DigitsToDouble(s->in + intStart, intKept, s->in + fracStart, fracKept, negative, exponent);
  if (!d.suppress) {
    if (d.size == CHARSCAN_SIZE_LONG)
      *va_arg(s->list, double *) = value;
    else
      *va_arg(s->list, float *) = static_cast<float>(value);
  }
  return true;
}

// c and s: codes converted into the target encoding; width counts target code units, and a
// character that would pass it is not taken (the width is the caller's buffer). A string stops at
// whitespace and gets a terminator. False, with nothing written, when not even the first character
// fits: the conversion then fails rather than count a value it did not read.
static bool CharScan_Text(CHARSCAN_STATE *s, const CHARSCAN_DIRECTIVE &d, int target, bool isString) {
  auto *p = d.suppress ? nullptr : static_cast<unsigned char *>(va_arg(s->list, void *));
  int unit = Char_GetFormatUnitSize(target);
  if (unit < 1) unit = 1;
  int64_t limit = isString ? d.width : (d.widthGiven ? d.width : 1);
  int64_t units = 0;
  while (units < limit && s->in[s->ip] != 0 && !(isString && CharScan_IsSpace(s->in[s->ip]))) {
    uint32_t code = Char_ConvertCode(s->in[s->ip], s->encoding, target);
    int bytes = Char_PutCode(code, target, nullptr, INT64_MAX);
    if (units + bytes / unit > limit) break;
    if (p != nullptr) p += Char_PutCodeUnbounded(code, target, p);
    units += bytes / unit;
    ++s->ip;
  }
  if (units == 0) return false;
  if (isString && p != nullptr) Char_PutCodeUnbounded(0, target, p);
  return true;
}

static void CharScan_SetAdd(CHARSCAN_SET *set, uint32_t code) {
  if (code < 256) {
    set->bytes[code >> 5] |= 1u << (code & 31);
  } else if (set->wideCount < CHARSCAN_WIDE_MEMBERS) {
    set->wide[set->wideCount++] = code;
  }
}

static bool CharScan_SetHas(const CHARSCAN_SET *set, uint32_t code) {
  bool member = false;
  if (code < 256) {
    member = (set->bytes[code >> 5] >> (code & 31)) & 1u;
  } else {
    for (int i = 0; i < set->wideCount && !member; ++i) member = set->wide[i] == code;
  }
  return member != set->negated;
}

// Reads the set after '['; *fp ends after the closing ']'. False when the format has none.
static bool CharScan_ParseSet(const uint32_t *fmt, int64_t *fp, CHARSCAN_SET *set) {
  *set = {};
  set->negated = fmt[*fp] == '^';
  if (set->negated) ++*fp;
  if (fmt[*fp] == ']') {  // right after '[' or '^' it ends the set: the set is empty
    ++*fp;
    return true;
  }
  bool first = true;
  uint32_t previous = 0;
  for (;;) {
    uint32_t c = fmt[*fp];
    if (c == 0) return false;
    if (c == ']') {
      ++*fp;
      return true;
    }
    if (c == '-' && !first && fmt[*fp + 1] != ']' && fmt[*fp + 1] != 0) {
      uint32_t low = previous & 0xFF, high = fmt[*fp + 1] & 0xFF;
      if (low > high) low ^= high, high ^= low, low ^= high;
      for (uint32_t v = low; v <= high; ++v) CharScan_SetAdd(set, v);
      previous = fmt[*fp + 1];
      *fp += 2;
    } else {
      CharScan_SetAdd(set, c);
      previous = c;
      ++*fp;
    }
    first = false;
  }
}

static void CharScan_Scanset(CHARSCAN_STATE *s, const CHARSCAN_DIRECTIVE &d, const CHARSCAN_SET &set) {
  auto *p = d.suppress ? nullptr : static_cast<unsigned char *>(va_arg(s->list, void *));
  for (int64_t n = 0; n < d.width && s->in[s->ip] != 0 && CharScan_SetHas(&set, s->in[s->ip]); ++n, ++s->ip) {
    if (p != nullptr) p += Char_PutCodeUnbounded(s->in[s->ip], s->encoding, p);
  }
  if (p != nullptr) Char_PutCodeUnbounded(0, s->encoding, p);
}

// A run of literal format codes up to whitespace or '%' against the input. A mismatch consumes
// the input code and skips the rest of the run.
static void CharScan_Literal(CHARSCAN_STATE *s, const uint32_t *fmt, int64_t *fp, int64_t runEnd) {
  for (; *fp < runEnd; ++*fp) {
    uint32_t c = s->in[s->ip];
    if (c == 0) break;
    ++s->ip;
    if (c != fmt[*fp]) break;
  }
  *fp = runEnd;
}

// One directive after '%'. Returns false when the scan ends; *stored tells whether it counts.
static bool CharScan_Directive(CHARSCAN_STATE *s, const uint32_t *fmt, int64_t *fp, bool *stored) {
  CHARSCAN_DIRECTIVE d = {false, CHARSCAN_NO_WIDTH, false, CHARSCAN_SIZE_DEFAULT, false};
  *stored = false;
  if (fmt[*fp] == '*') d.suppress = true, ++*fp;
  if (fmt[*fp] >= '0' && fmt[*fp] <= '9') {
    int width;
    *fp += Char_ParseDecimalCodes(fmt + *fp, &width);
    if (width == 0) return false;
    d.width = width;
    d.widthGiven = true;
  }
  uint32_t c = fmt[*fp];
  if (c == 'h' || c == 'H') d.size = CHARSCAN_SIZE_16, d.modifier = true, ++*fp;
  else if (c == 'l' || c == 'L') d.size = CHARSCAN_SIZE_LONG, d.modifier = true, ++*fp;
  else if (c == 'I' && fmt[*fp + 1] == '6' && fmt[*fp + 2] == '4') d.size = CHARSCAN_SIZE_64, d.modifier = true, *fp += 3;
  c = fmt[*fp];
  if (c == 0) return false;
  bool ok = true;
  switch (c) {
    case 'c': case 'C':
      if (s->in[s->ip] == 0) return false;
      ok = CharScan_Text(s, d, c == 'c' ? s->ownEncoding : s->otherEncoding, false);
      break;
    case 's': case 'S':
      CharScan_SkipSpace(s);
      if (s->in[s->ip] == 0) return false;
      ok = CharScan_Text(s, d, c == 's' ? s->ownEncoding : s->otherEncoding, true);
      break;
    case '[': {
      ++*fp;
      CHARSCAN_SET set;
      if (d.modifier || !CharScan_ParseSet(fmt, fp, &set)) return false;
      CharScan_SkipSpace(s);
      if (s->in[s->ip] == 0) return false;
      CharScan_Scanset(s, d, set);
      *stored = !d.suppress;
      return true;
    }
    case 'd': case 'D': case 'u': case 'U': case 'x': case 'X': case 'o': case 'O': case 'i': case 'I':
    case 'e': case 'f': case 'g': case 'E': case 'F': case 'G':
      CharScan_SkipSpace(s);
      if (s->in[s->ip] == 0) return false;
      ok = (c == 'e' || c == 'f' || c == 'g' || c == 'E' || c == 'F' || c == 'G') ? CharScan_Float(s, d)
                                                                                : CharScan_Integer(s, d, c);
      break;
    default:
      // Counts as stored, takes nothing; the letter is then matched as format text.
      *stored = !d.suppress;
      return true;
  }
  ++*fp;
  *stored = ok && !d.suppress;
  return ok;
}

// ---- Public ------------------------------------------------------------------------------------------

int Char_ScanV(int encoding, int wideFlag, int narrowEncoding, int wideEncoding, const void *input,
               const void *format, va_list arguments) {
  if (input == nullptr || format == nullptr) return 0;
  CHAR_CODE_BUFFER inCodes, fmtCodes;
  if (Char_DecodeToCodes(&inCodes, input, encoding) != 0) return 0;
  if (Char_DecodeToCodes(&fmtCodes, format, encoding) != 0) {
    Char_ReleaseCodes(&inCodes);
    return 0;
  }
  CHARSCAN_STATE s;
  s.in = inCodes.codes;
  s.ip = 0;
  s.encoding = encoding;
  s.ownEncoding = wideFlag ? wideEncoding : narrowEncoding;
  s.otherEncoding = wideFlag ? narrowEncoding : wideEncoding;
  va_copy(s.list, arguments);
  const uint32_t *fmt = fmtCodes.codes;
  int64_t fp = 0;
  int count = 0;
  while (fmt[fp] != 0) {
    if (CharScan_IsSpace(fmt[fp])) {
      while (CharScan_IsSpace(fmt[fp])) ++fp;
      CharScan_SkipSpace(&s);
      if (s.in[s.ip] == 0) break;
      continue;
    }
    if (fmt[fp] == '%' && fmt[fp + 1] != '%') {
      ++fp;
      bool stored;
      bool going = CharScan_Directive(&s, fmt, &fp, &stored);
      if (stored) ++count;
      if (!going) break;
      continue;
    }
    // A literal run; "%%" is a run of one '%'.
    int64_t runEnd = fp;
    if (fmt[fp] == '%') {
      ++fp;
      runEnd = fp + 1;
    } else {
      while (fmt[runEnd] != 0 && !CharScan_IsSpace(fmt[runEnd]) && fmt[runEnd] != '%') ++runEnd;
    }
    CharScan_Literal(&s, fmt, &fp, runEnd);
  }
  va_end(s.list);
  Char_ReleaseCodes(&fmtCodes);
  Char_ReleaseCodes(&inCodes);
  return count;
}

int Char_Scan(int encoding, int wideFlag, int narrowEncoding, int wideEncoding, const void *input,
              const void *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int r = Char_ScanV(encoding, wideFlag, narrowEncoding, wideEncoding, input, format, arguments);
  va_end(arguments);
  return r;
}
