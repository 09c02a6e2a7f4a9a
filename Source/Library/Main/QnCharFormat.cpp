// The library's printf engine. The format is decoded once into 32-bit codes (QnCharString's code
// buffer); directives are parsed on the codes and each conversion writes one piece through the
// output writer, which knows the room left and keeps the terminator's bytes free. Characters and
// strings are converted with QnChar; numbers and floating point are formatted here, floats digit
// by digit in double precision. No state, no lock: any thread may format at any time.

#include "QnCharFormat.h"

#include <cmath>

#include "QnBase.h"
#include "QnChar.h"
#include "QnCharString.h"
#include "QnMemory.h"

// ---- Constants ------------------------------------------------------------------------------

static constexpr int CHARFMT_MAX_WIDTH_DIGITS = 1024;
static constexpr int CHARFMT_DEFAULT_PRECISION = 6;
static constexpr int CHARFMT_POINTER_DIGITS = 16;
static constexpr int64_t CHARFMT_UNBOUNDED_COUNT = 2147483647;
static constexpr int CHARFMT_STRING_SCRATCH_BYTES = 512;
static constexpr int CHARFMT_STRING_SCRATCH_FACTOR = 8;  // scratch bytes per source unit and output unit
// Float text: the longest integer part (a double below 2^1024 has at most 309 digits, one more
// after a rounding carry) plus sign, point, exponent and slack; the precision adds its digits.
static constexpr int64_t CHARFMT_FLOAT_FIXED_CHARS = 340;
static constexpr int CHARFMT_FLOAT_STACK_BYTES = 2048;
static constexpr int CHARFMT_FLOAT_FALLBACK_PRECISION = 1024;  // when a larger buffer cannot be had
// Beyond this many digits the engine's fraction digits of a normalised mantissa are all zero, so
// %g without '#' prints the same with any larger precision.
static constexpr int CHARFMT_G_PRECISION_CAP = 1200;

static const char CHARFMT_DIGITS[] = "0123456789abcdef0123456789ABCDEF";

// FLOAT_SPECIAL_TEXT: indexed by the text length n (1 to 7).
static const char *const CHARFMT_NAN_TEXT[8] = {"", "1", "1.", "1.$", "1.#R", "1.#QO", "1.#QNB", "1.#QNAN"};
static const char *const CHARFMT_INF_TEXT[7] = {"", "1", "1.", "1.$", "1.#J", "1.#IO", "1.#INF"};

enum CHARFMT_LENGTH { CHARFMT_LEN_NONE, CHARFMT_LEN_H, CHARFMT_LEN_L, CHARFMT_LEN_LL, CHARFMT_LEN_W,
                      CHARFMT_LEN_I, CHARFMT_LEN_I32, CHARFMT_LEN_I64 };

// ---- Records ------------------------------------------------------------------------------------

struct CHARFMT_SPEC {
  bool left, plus, space, alt, zero;
  int width;      // -1: none
  int precision;  // -1: none
  CHARFMT_LENGTH length;
  uint32_t conversion;
};

// The destination as the formatters see it: every write is checked against avail, the bytes left
// before the terminator's room.
struct CHARFMT_OUT {
  unsigned char *p;
  int64_t avail;
  int encoding;
  int unit;
  bool stopped;  // a piece did not fit: nothing more is written
};

struct CHARFMT_ARGS {
  va_list list;
};

// ---- Internal: output ---------------------------------------------------------------------------

// ASCII text is one code unit per character in every supported encoding.
static void CharFmt_PutAsciiUnit(CHARFMT_OUT *o, char c) {
  unsigned char b = static_cast<unsigned char>(c);
  switch (o->encoding) {
    case 1200: o->p[0] = b, o->p[1] = 0; break;
    case 1201: o->p[0] = 0, o->p[1] = b; break;
    case 32766: o->p[0] = b, o->p[1] = o->p[2] = o->p[3] = 0; break;
    case 32767: o->p[0] = o->p[1] = o->p[2] = 0, o->p[3] = b; break;
    default: o->p[0] = b; break;
  }
  o->p += o->unit;
  o->avail -= o->unit;
}

static void CharFmt_PutAscii(CHARFMT_OUT *o, const char *s, int64_t n) {
  for (int64_t i = 0; i < n; ++i) CharFmt_PutAsciiUnit(o, s[i]);
}

static void CharFmt_Fill(CHARFMT_OUT *o, char c, int64_t n) {
  for (int64_t i = 0; i < n; ++i) CharFmt_PutAsciiUnit(o, c);
}

// Whether a piece of n ASCII characters fits; marks the output stopped when it does not.
static bool CharFmt_Fits(CHARFMT_OUT *o, int64_t chars) {
  if (chars < 0 || chars > o->avail / o->unit) {
    o->stopped = true;
    return false;
  }
  return true;
}

// An ordinary code of the format (also the % of "%%" and a code that ended a directive).
static void CharFmt_PutOrdinary(CHARFMT_OUT *o, uint32_t code) {
  if (code < 0x80) {
    if (!CharFmt_Fits(o, 1)) return;
    CharFmt_PutAsciiUnit(o, static_cast<char>(code));
    return;
  }
  int size = Char_PutCode(code, o->encoding, nullptr, o->avail);
  if (size == 0 || size > o->avail) {
    o->stopped = true;
    return;
  }
  Char_PutCodeUnbounded(code, o->encoding, o->p);
  o->p += size;
  o->avail -= size;
}

// Sign, then the text (head, fill zeros, tail) padded to the width: left-justified, zero-padded
// or right-justified.
static void CharFmt_PutPaddedParts(CHARFMT_OUT *o, const CHARFMT_SPEC &spec, char sign, const char *head,
                                   int64_t headChars, int64_t fillZeros, const char *tail, int64_t tailChars) {
  int64_t signChars = sign != 0 ? 1 : 0;
  int64_t body = signChars + headChars + fillZeros + tailChars;
  int64_t padding = spec.width > body ? spec.width - body : 0;
  if (!CharFmt_Fits(o, body + padding)) return;
  bool zeroPad = spec.zero && !spec.left;
  if (!spec.left && !zeroPad) CharFmt_Fill(o, ' ', padding);
  if (sign) CharFmt_PutAsciiUnit(o, sign);
  if (zeroPad) CharFmt_Fill(o, '0', padding);
  CharFmt_PutAscii(o, head, headChars);
  CharFmt_Fill(o, '0', fillZeros);
  CharFmt_PutAscii(o, tail, tailChars);
  if (spec.left) CharFmt_Fill(o, ' ', padding);
}

static void CharFmt_PutPadded(CHARFMT_OUT *o, const CHARFMT_SPEC &spec, char sign, const char *text, int64_t n) {
  CharFmt_PutPaddedParts(o, spec, sign, text, n, 0, "", 0);
}

// ---- Internal: integers -----------------------------------------------------------------------

// The digits of v in base Base, least significant first. The base is a constant so that the division
// is a multiplication; values that fit 32 bits are divided in 32 bits.
template <unsigned Base>
static int CharFmt_Digits(uint64_t v, const char *table, char *digits) {
  int count = 0;
  for (; v > 0xFFFFFFFFu; v /= Base) digits[count++] = table[v % Base];
  for (uint32_t w = uint32_t(v); w != 0; w /= Base) digits[count++] = table[w % Base];
  return count;
}

static void CharFmt_Integer(CHARFMT_OUT *o, const CHARFMT_SPEC &spec, uint64_t magnitude, bool negative,
                            bool isSigned, unsigned base, bool upper) {
  char digits[24];
  const char *table = CHARFMT_DIGITS + (upper ? 16 : 0);
  int count = base == 10 ? CharFmt_Digits<10>(magnitude, table, digits)
              : base == 16 ? CharFmt_Digits<16>(magnitude, table, digits)
                           : CharFmt_Digits<8>(magnitude, table, digits);
  bool zeroPad = spec.zero && !spec.left && spec.precision < 0;
  char sign = 0;
  if (isSigned) sign = negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
  const char *prefix = "";
  if (spec.alt) prefix = base == 8 ? "0" : base == 16 ? (upper ? "0X" : "0x") : "";
  int64_t prefixChars = prefix[0] == 0 ? 0 : prefix[1] == 0 ? 1 : 2;
  int64_t zeros = (spec.precision < 0 ? 1 : spec.precision) - count;
  if (zeros < 0) zeros = 0;
  if (count == 0 && zeros == 0) zeros = 1;  // the value 0 with precision 0 still prints "0"
  int64_t body = (sign ? 1 : 0) + prefixChars + zeros + count;
  int64_t padding = spec.width > body ? spec.width - body : 0;
  if (!CharFmt_Fits(o, body + padding)) return;
  if (!spec.left && !zeroPad) CharFmt_Fill(o, ' ', padding);
  if (sign) CharFmt_PutAsciiUnit(o, sign);
  CharFmt_PutAscii(o, prefix, prefixChars);
  if (zeroPad) CharFmt_Fill(o, '0', padding);
  CharFmt_Fill(o, '0', zeros);
  while (count > 0) CharFmt_PutAsciiUnit(o, digits[--count]);
  if (spec.left) CharFmt_Fill(o, ' ', padding);
}

// ---- Internal: floating point -------------------------------------------------------------------

// The engine's remainder: x - y * trunc(x / y), in double.
static double CharFmt_Fmod(double x, double y) { return x - y * std::trunc(x / y); }

static double CharFmt_Pow10(int e) {
  static const double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (e >= 0) {
    double v = 1;
    for (; e > 22; e -= 22) v *= 1e22;
    return v * exact[e];
  }
  if (e >= -22) return 1 / exact[-e];
  double v = 1e-22;
  for (e += 22; e < 0 && v != 0; ++e) v /= 10;
  return v;
}

static bool CharFmt_Finite(double v) { return v - v == 0; }

// The decimal digits of an integer-valued double >= 1, most significant first. Exact: below 2^52
// this is the engine's remainder-and-divide loop; above it that loop's double steps no longer yield
// digits, so a big integer takes over.
static int CharFmt_IntegerDigits(double ip, char *out) {
  char reversed[320];
  int n = 0;
  if (ip < 18446744073709551616.0) {
    for (uint64_t v = static_cast<uint64_t>(ip); v != 0; v /= 10) reversed[n++] = static_cast<char>('0' + v % 10);
  } else {
    int exponent;
    double mantissa = std::frexp(ip, &exponent);  // ip = mantissa * 2^exponent, 0.5 <= mantissa < 1
    uint64_t m = static_cast<uint64_t>(std::ldexp(mantissa, 53));
    int shift = exponent - 53;
    // m * 2^shift with m below 2^53: three limbs from bit shift on (ip < 2^1024, so at most 33).
    uint32_t limbs[36] = {};
    int base = shift / 32;
    unsigned s = static_cast<unsigned>(shift % 32);
    uint64_t low = m << s;
    uint64_t high = s == 0 ? 0 : m >> (64 - s);
    limbs[base] = static_cast<uint32_t>(low);
    limbs[base + 1] = static_cast<uint32_t>(low >> 32);
    limbs[base + 2] = static_cast<uint32_t>(high);
    int limbCount = base + 3;
    while (limbCount > 0 && limbs[limbCount - 1] == 0) --limbCount;
    while (limbCount > 0) {
      uint64_t remainder = 0;
      for (int i = limbCount - 1; i >= 0; --i) {
        uint64_t cur = remainder << 32 | limbs[i];
        limbs[i] = static_cast<uint32_t>(cur / 1000000000u);
        remainder = cur % 1000000000u;
      }
      while (limbCount > 0 && limbs[limbCount - 1] == 0) --limbCount;
      for (int k = 0; k < 9 && (limbCount > 0 || remainder != 0); ++k, remainder /= 10)
        reversed[n++] = static_cast<char>('0' + remainder % 10);
    }
  }
  for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

// count fraction digits of f (0 <= f < 1): each the integer part of fmod(f * 10, 10), f becoming
// f * 10 - digit. Returns the remainder that decides the rounding.
static double CharFmt_FractionDigits(double f, int64_t count, char *out) {
  for (int64_t k = 0; k < count; ++k) {
    if (f == 0) {
      for (; k < count; ++k) out[k] = '0';
      return 0;
    }
    double t = f * 10;
    int d = static_cast<int>(CharFmt_Fmod(t, 10));
    if (d > 9) d = 9;
    out[k] = static_cast<char>('0' + d);
    f = t - d;
  }
  return CharFmt_Fmod(f * 10, 10);
}

// f form of v >= 0 with p decimals; returns the text length.
static int64_t CharFmt_FixedText(double v, int64_t p, bool alt, char *out) {
  for (int pass = 0;; ++pass) {
    double ip = v - CharFmt_Fmod(v, 1);
    int64_t n = v < 1 ? (out[0] = '0', 1) : CharFmt_IntegerDigits(ip, out);
    if (p > 0 || alt) out[n++] = '.';
    double r = CharFmt_FractionDigits(CharFmt_Fmod(v, 1), p, out + n);
    n += p;
    if (pass == 1 || !(r > 5)) return n;
    v += CharFmt_Pow10(static_cast<int>(-p < -400 ? -400 : -p));
  }
}

// v normalised to 1 <= w < 10 by repeated multiplication or division, counting the exponent.
static double CharFmt_Normalize10(double v, int *x) {
  *x = 0;
  if (v == 0) return 0;
  while (v < 1) v *= 10, --*x;
  while (v >= 10) v /= 10, ++*x;
  return v;
}

// The e-form digits of v: the leading digit, p fraction digits (rounded once at 10^(x - p)) and
// the exponent x. A rounding that would carry v past the largest double carries the normalised
// mantissa instead.
static void CharFmt_ExponentDigits(double v, int64_t p, char *lead, char *fraction, int *x) {
  double w = CharFmt_Normalize10(v, x);
  for (int pass = 0;; ++pass) {
    double ip = w - CharFmt_Fmod(w, 1);
    *lead = static_cast<char>('0' + static_cast<int>(ip));
    double r = CharFmt_FractionDigits(CharFmt_Fmod(w, 1), p, fraction);
    if (pass == 1 || !(r > 5)) return;
    int unitExponent = static_cast<int>(*x - p < -400 ? -400 : *x - p);
    double rounded = v + CharFmt_Pow10(unitExponent);
    if (CharFmt_Finite(rounded)) {
      w = CharFmt_Normalize10(rounded, x);
    } else {
      w += CharFmt_Pow10(static_cast<int>(-p < -400 ? -400 : -p));
      if (w >= 10) w /= 10, ++*x;
    }
  }
}

static int64_t CharFmt_PutExponent(char *out, char letter, int x) {
  int a = x < 0 ? -x : x;
  out[0] = letter;
  out[1] = x < 0 ? '-' : '+';
  out[2] = static_cast<char>('0' + a / 100 % 10);
  out[3] = static_cast<char>('0' + a / 10 % 10);
  out[4] = static_cast<char>('0' + a % 10);
  return 5;
}

static int64_t CharFmt_ExponentText(double v, int64_t p, bool alt, bool upper, char *out) {
  int x;
  CharFmt_ExponentDigits(v, p, &out[0], out + 2, &x);
  int64_t n = 1;
  if (p > 0 || alt) {
    out[1] = '.';
    n = 2 + p;
  } else {
    n = 1;
  }
  return n + CharFmt_PutExponent(out + n, upper ? 'E' : 'e', x);
}

static int64_t CharFmt_GeneralText(double v, int64_t p, bool alt, bool upper, char *out) {
  int64_t P = p < 0 ? CHARFMT_DEFAULT_PRECISION : p == 0 ? 1 : p;
  if (!alt && P > CHARFMT_G_PRECISION_CAP) P = CHARFMT_G_PRECISION_CAP;
  char lead;
  int x;
  CharFmt_ExponentDigits(v, P - 1, &lead, out + 2, &x);
  int64_t b = P - 2;
  while (b >= 0 && out[2 + b] == '0') --b;
  if (x >= -4 && x < P) {
    int64_t d = P - 1 - x;
    if (!alt) d = x < 0 ? (b - x + 1 < d ? b - x + 1 : d) : b - x + 1;
    if (d < 0) d = 0;
    return CharFmt_FixedText(v, d, alt, out);
  }
  int64_t digits = alt ? P - 1 : b + 1;
  out[0] = lead;
  int64_t n = 1;
  if (digits > 0 || alt) {
    out[1] = '.';
    n = 2 + digits;
  }
  return n + CharFmt_PutExponent(out + n, upper ? 'E' : 'e', x);
}

// v normalised to 1 <= w < 2 by repeated doubling or halving, counting the exponent.
static double CharFmt_Normalize2(double v, int *x) {
  *x = 0;
  if (v == 0) return 0;
  while (v < 1) v *= 2, --*x;
  while (v >= 2) v /= 2, ++*x;
  return v;
}

static int64_t CharFmt_HexText(double v, int64_t p, bool alt, bool upper, char *out) {
  const char *table = CHARFMT_DIGITS + (upper ? 16 : 0);
  int x;
  double w = CharFmt_Normalize2(v, &x);
  for (int pass = 0;; ++pass) {
    int lead = static_cast<int>(w);
    double f = w - lead;
    out[0] = '0', out[1] = 'x', out[2] = static_cast<char>('0' + lead);
    int64_t n = 3;
    if (p > 0 || alt) out[n++] = '.';
    for (int64_t k = 0; k < p; ++k) {
      double t = f * 16;
      int d = static_cast<int>(CharFmt_Fmod(t, 16));
      out[n++] = table[d & 15];
      f = t - d;
    }
    if (pass == 0 && CharFmt_Fmod(f * 16, 16) > 8) {
      // 2^x * 16^-p added; past the largest double the mantissa carries instead.
      double unit = std::ldexp(1.0, static_cast<int>(-4 * (p > 300 ? 300 : p)));
      double rounded = v + std::ldexp(unit, x);
      if (CharFmt_Finite(rounded)) {
        w = CharFmt_Normalize2(rounded, &x);
      } else {
        w += unit;
        if (w >= 2) w /= 2, ++x;
      }
      continue;
    }
    out[n++] = upper ? 'P' : 'p';
    out[n++] = x < 0 ? '-' : '+';
    char e[8];
    int ec = 0;
    for (int a = x < 0 ? -x : x; ec == 0 || a != 0; a /= 10) e[ec++] = static_cast<char>('0' + a % 10);
    while (ec > 0) out[n++] = e[--ec];
    return n;
  }
}

// NaN and infinity from FLOAT_SPECIAL_TEXT; q is the precision the conversion passes (p, or p - 1
// for g and G). f, e and a forms fill the text with zeros to q + 2 characters.
static void CharFmt_Special(CHARFMT_OUT *o, const CHARFMT_SPEC &spec, char sign, bool nan) {
  uint32_t c = spec.conversion;
  bool general = c == 'g' || c == 'G', hex = c == 'a' || c == 'A', exponent = c == 'e' || c == 'E';
  int64_t q = spec.precision < 0 ? CHARFMT_DEFAULT_PRECISION : spec.precision;
  if (general) q = spec.precision < 0 ? CHARFMT_DEFAULT_PRECISION - 1 : (q == 0 ? 0 : q - 1);
  char head[16];
  int64_t n = 0;
  auto put = [&](const char *s) {
    while (*s) head[n++] = *s++;
  };
  if (hex) put("0x");
  int64_t fill = 0;
  if (q == 0) {
    put(spec.alt ? "1." : "1");
  } else {
    int64_t longest = nan ? 5 : 4;
    int64_t row = (q < longest ? q : longest) + 2;
    int64_t length = row;
    put(nan ? CHARFMT_NAN_TEXT[row] : CHARFMT_INF_TEXT[row]);
    if (!general && q + 2 > length) fill = q + 2 - length;
  }
  const char *tail = exponent ? (c == 'e' ? "e+000" : "E+000") : hex ? (c == 'a' ? "p+0" : "P+0") : "";
  int64_t tailChars = exponent ? 5 : hex ? 3 : 0;
  CharFmt_PutPaddedParts(o, spec, sign, head, n, fill, tail, tailChars);
}

static void CharFmt_Float(CHARFMT_OUT *o, const CHARFMT_SPEC &spec, double value) {
  int cls = Base_FloatClass(value);
  bool nan = (cls & (BASE_FLOAT_SNAN | BASE_FLOAT_QNAN)) != 0;
  bool inf = (cls & (BASE_FLOAT_NEG_INF | BASE_FLOAT_POS_INF)) != 0;
  bool negative = cls == BASE_FLOAT_NEG_INF || (!nan && !inf && value < 0);
  char sign = negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
  uint32_t c = spec.conversion;
  bool upper = c == 'E' || c == 'G' || c == 'A';
  if (nan || inf) {
    CharFmt_Special(o, spec, sign, nan);
    return;
  }
  double v = negative ? -value : value;
  int64_t p = spec.precision < 0 ? CHARFMT_DEFAULT_PRECISION : spec.precision;
  // The shortest text the conversion can give: a piece that cannot fit is not made at all.
  int64_t shortest = (c == 'f') ? p + 1 : (c == 'g' || c == 'G') ? (spec.alt ? p : 1) : p + 6;
  if (!CharFmt_Fits(o, shortest + (sign ? 1 : 0))) return;
  char local[CHARFMT_FLOAT_STACK_BYTES];
  char *text = local;
  void *block = nullptr;
  if (p + CHARFMT_FLOAT_FIXED_CHARS > static_cast<int64_t>(sizeof local)) {
    block = Memory_Alloc(static_cast<uint64_t>(p + CHARFMT_FLOAT_FIXED_CHARS), __FILE__, __LINE__);
    if (block != nullptr)
      text = static_cast<char *>(block);
    else
      p = CHARFMT_FLOAT_FALLBACK_PRECISION;
  }
  int64_t n;
  if (c == 'f')
    n = CharFmt_FixedText(v, p, spec.alt, text);
  else if (c == 'e' || c == 'E')
    n = CharFmt_ExponentText(v, p, spec.alt, upper, text);
  else if (c == 'g' || c == 'G')
    n = CharFmt_GeneralText(v, spec.precision < 0 ? -1 : p, spec.alt, upper, text);
  else
    n = CharFmt_HexText(v, p, spec.alt, upper, text);
  CharFmt_PutPadded(o, spec, sign, text, n);
  if (block != nullptr) Memory_Free(block);
}

// ---- Internal: characters and strings -------------------------------------------------------------

static void CharFmt_Char(CHARFMT_OUT *o, const CHARFMT_SPEC &spec, uint32_t unitValue, int argEncoding) {
  uint32_t code = unitValue;
  if (argEncoding != o->encoding) code = Char_ConvertCode(code, argEncoding, o->encoding);
  int size = Char_PutCode(code, o->encoding, nullptr, INT64_MAX);
  if (size == 0) code = 0, size = Char_PutCode(0, o->encoding, nullptr, INT64_MAX);
  int64_t pads = spec.width > 1 ? spec.width - 1 : 0;
  if (pads > (o->avail - size) / o->unit || size > o->avail) {
    o->stopped = true;
    return;
  }
  if (!spec.left) CharFmt_Fill(o, spec.zero ? '0' : ' ', pads);
  Char_PutCodeUnbounded(code, o->encoding, o->p);
  o->p += size;
  o->avail -= size;
  if (spec.left) CharFmt_Fill(o, ' ', pads);
}

// Pads and copies units, stopping at the room left: a string piece may be cut at a code unit.
static void CharFmt_String(CHARFMT_OUT *o, const CHARFMT_SPEC &spec, const void *text) {
  int64_t n = Char_StrLength(o->encoding, text);
  if (spec.precision >= 0 && n > spec.precision) n = spec.precision;
  int64_t padding = spec.width > n ? spec.width - n : 0;
  int64_t room = o->avail / o->unit;
  bool cut = padding + n > room;
  auto take = [&room](int64_t want) {
    int64_t got = want < room ? want : room;
    room -= got;
    return got;
  };
  if (!spec.left) CharFmt_Fill(o, spec.zero ? '0' : ' ', take(padding));
  int64_t units = take(n);
  if (units > 0) {
    Char_StrNCopy(o->encoding, o->p, text, static_cast<int>(units));
    o->p += units * o->unit;
    o->avail -= units * o->unit;
  }
  if (spec.left) CharFmt_Fill(o, ' ', take(padding));
  if (cut) o->stopped = true;
}

static void CharFmt_StringArgument(CHARFMT_OUT *o, const CHARFMT_SPEC &spec, const void *text, int argEncoding) {
  if (text == nullptr) return;
  if (argEncoding == o->encoding) {
    CharFmt_String(o, spec, text);
    return;
  }
  int argUnit = Char_GetFormatUnitSize(argEncoding);
  if (argUnit < 1) return;
  int64_t scratchBytes = (static_cast<int64_t>(Char_StrLength(argEncoding, text)) + 1) * o->unit *
                         CHARFMT_STRING_SCRATCH_FACTOR;
  unsigned char local[CHARFMT_STRING_SCRATCH_BYTES];
  void *scratch = local;
  void *block = nullptr;
  if (scratchBytes > static_cast<int64_t>(sizeof local)) {
    block = Memory_Alloc(static_cast<uint64_t>(scratchBytes), __FILE__, __LINE__);
    if (block == nullptr) return;
    scratch = block;
  }
  if (Char_ConvertString(text, -1, argEncoding, scratch, scratchBytes, o->encoding) > 0) CharFmt_String(o, spec, scratch);
  if (block != nullptr) Memory_Free(block);
}

// ---- Internal: directives ---------------------------------------------------------------------------

static bool CharFmt_IsConversion(uint32_t c) {
  switch (c) {
    case 'c': case 'C': case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'e': case 'E':
    case 'f': case 'g': case 'G': case 'a': case 'A': case 'p': case 's': case 'S':
      return true;
    default:
      return false;
  }
}

enum CHARFMT_PARSED { CHARFMT_CONVERSION, CHARFMT_NOTHING, CHARFMT_OFFENDING, CHARFMT_FORMAT_END };

// Parses the directive after a '%'; *i ends on the conversion letter, on 'n'/'Z', or on the code
// that ended the directive.
static CHARFMT_PARSED CharFmt_Parse(const uint32_t *codes, int64_t *i, CHARFMT_SPEC *spec, CHARFMT_ARGS *args) {
  *spec = {false, false, false, false, false, -1, -1, CHARFMT_LEN_NONE, 0};
  // Width digits and '*' are told apart: flags and the zero flag may still follow a '*'.
  bool widthDigitSeen = false, dotSeen = false, lengthSeen = false;
  for (;; ++*i) {
    uint32_t c = codes[*i];
    if (c == 0) return CHARFMT_FORMAT_END;
    if (CharFmt_IsConversion(c)) {
      spec->conversion = c;
      return CHARFMT_CONVERSION;
    }
    if (c == 'n' || c == 'Z') return CHARFMT_NOTHING;
    if (lengthSeen) return CHARFMT_OFFENDING;
    switch (c) {
      case ' ': case '#': case '+': case '-':
        if (widthDigitSeen || dotSeen) return CHARFMT_OFFENDING;
        if (c == ' ') spec->space = true;
        if (c == '#') spec->alt = true;
        if (c == '+') spec->plus = true;
        if (c == '-') spec->left = true;
        continue;
      case '*': {
        int value = va_arg(args->list, int);
        if (dotSeen) {
          spec->precision = value < 0 ? -1 : value;
        } else {
          spec->width = value < 0 ? -1 : value;
        }
        continue;
      }
      case '.':
        if (dotSeen) return CHARFMT_OFFENDING;
        dotSeen = true;
        spec->precision = 0;
        continue;
      case 'h': spec->length = CHARFMT_LEN_H; lengthSeen = true; continue;
      case 'w': spec->length = CHARFMT_LEN_W; lengthSeen = true; continue;
      case 'l':
        lengthSeen = true;
        spec->length = CHARFMT_LEN_L;
        if (codes[*i + 1] == 'l') spec->length = CHARFMT_LEN_LL, ++*i;
        continue;
      case 'I':
        lengthSeen = true;
        spec->length = CHARFMT_LEN_I;
        if (codes[*i + 1] == '6' && codes[*i + 2] == '4') spec->length = CHARFMT_LEN_I64, *i += 2;
        else if (codes[*i + 1] == '3' && codes[*i + 2] == '2') spec->length = CHARFMT_LEN_I32, *i += 2;
        continue;
      default:
        break;
    }
    if (c == '0' && !widthDigitSeen && !dotSeen) {
      spec->zero = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      int value;
      *i += Char_ParseDecimalCodes(codes + *i, &value) - 1;
      if (dotSeen) {
        spec->precision = value;
      } else {
        spec->width = value;
        widthDigitSeen = true;
      }
      continue;
    }
    return CHARFMT_OFFENDING;
  }
}

static void CharFmt_Convert(CHARFMT_OUT *o, const CHARFMT_SPEC &spec, CHARFMT_ARGS *args, int ownEncoding,
                            int otherEncoding) {
  uint32_t c = spec.conversion;
  bool wide64 = spec.length == CHARFMT_LEN_LL || spec.length == CHARFMT_LEN_I64;
  switch (c) {
    case 'c':
    case 'C': {
      int encoding = c == 'c' ? ownEncoding : otherEncoding;
      uint32_t unit = static_cast<uint32_t>(va_arg(args->list, int));
      int unitSize = Char_GetFormatUnitSize(encoding);
      if (unitSize == 1) unit &= 0xFF;
      if (unitSize == 2) unit &= 0xFFFF;
      CharFmt_Char(o, spec, unit, encoding);
      return;
    }
    case 'd':
    case 'i': {
      int64_t v;
      if (wide64)
        v = va_arg(args->list, long long);
      else if (spec.length == CHARFMT_LEN_H)
        v = static_cast<short>(va_arg(args->list, int));
      else
        v = va_arg(args->list, int);
      uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      CharFmt_Integer(o, spec, magnitude, v < 0, true, 10, false);
      return;
    }
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
      uint64_t v;
      if (wide64 || spec.length == CHARFMT_LEN_I)
        v = va_arg(args->list, unsigned long long);
      else if (spec.length == CHARFMT_LEN_H)
        v = static_cast<unsigned short>(va_arg(args->list, unsigned int));
      else
        v = va_arg(args->list, unsigned int);
      unsigned base = c == 'o' ? 8 : c == 'u' ? 10 : 16;
      CharFmt_Integer(o, spec, v, false, false, base, c == 'X');
      return;
    }
    case 'p': {
      CHARFMT_SPEC pointer = spec;
      pointer.precision = CHARFMT_POINTER_DIGITS;
      CharFmt_Integer(o, pointer, static_cast<uint64_t>(va_arg(args->list, unsigned long long)), false, false, 16, true);
      return;
    }
    case 's':
    case 'S': {
      const void *text = va_arg(args->list, const void *);
      CharFmt_StringArgument(o, spec, text, c == 's' ? ownEncoding : otherEncoding);
      return;
    }
    default:
      CharFmt_Float(o, spec, va_arg(args->list, double));
      return;
  }
}

// ---- Public ------------------------------------------------------------------------------------------

int Char_ParseDecimalCodes(const uint32_t *codes, int *value) {
  int64_t v = 0;
  int n = 0;
  for (; n < CHARFMT_MAX_WIDTH_DIGITS && codes[n] >= '0' && codes[n] <= '9'; ++n) {
    v = v * 10 + (codes[n] - '0');
    if (v > INT32_MAX) v = INT32_MAX;
  }
  *value = static_cast<int>(v);
  return n;
}

int Char_FormatV(int outputEncoding, int wideFlag, int narrowEncoding, int wideEncoding, void *destination,
                 int count, const void *format, va_list arguments) {
  if (destination == nullptr || format == nullptr) return 0;
  CHAR_CODE_BUFFER codes;
  if (Char_DecodeToCodes(&codes, format, outputEncoding) != 0) return -1;
  int unit = Char_GetFormatUnitSize(outputEncoding);
  int64_t bytes = unit > 0 ? static_cast<int64_t>(count) * unit : 0;
  int terminator = Char_PutCode(0, outputEncoding, destination, bytes);
  if (terminator == 0) {
    Char_ReleaseCodes(&codes);
    return 0;
  }
  CHARFMT_OUT out = {static_cast<unsigned char *>(destination), bytes - terminator, outputEncoding, unit, false};
  CHARFMT_ARGS args;
  va_copy(args.list, arguments);
  int ownEncoding = wideFlag ? wideEncoding : narrowEncoding;
  int otherEncoding = wideFlag ? narrowEncoding : wideEncoding;
  const uint32_t *c = codes.codes;
  for (int64_t i = 0; c[i] != 0 && !out.stopped && out.avail > 0; ++i) {
    if (c[i] != '%') {
      CharFmt_PutOrdinary(&out, c[i]);
      continue;
    }
    if (c[i + 1] == '%') {
      CharFmt_PutOrdinary(&out, '%');
      ++i;
      continue;
    }
    ++i;
    CHARFMT_SPEC spec;
    CHARFMT_PARSED parsed = CharFmt_Parse(c, &i, &spec, &args);
    if (parsed == CHARFMT_FORMAT_END) break;
    if (parsed == CHARFMT_OFFENDING) CharFmt_PutOrdinary(&out, c[i]);
    if (parsed == CHARFMT_CONVERSION) CharFmt_Convert(&out, spec, &args, ownEncoding, otherEncoding);
  }
  va_end(args.list);
  Char_PutCodeUnbounded(0, outputEncoding, out.p);
  Char_ReleaseCodes(&codes);
  return static_cast<int>((out.p - static_cast<unsigned char *>(destination)) / unit);
}

int Char_FormatBuf(int outputEncoding, int wideFlag, int narrowEncoding, int wideEncoding, void *destination,
                   int count, const void *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int r = Char_FormatV(outputEncoding, wideFlag, narrowEncoding, wideEncoding, destination, count, format, arguments);
  va_end(arguments);
  return r;
}

int Char_Format(int outputEncoding, int wideFlag, int narrowEncoding, int wideEncoding, void *destination,
                const void *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int r = Char_FormatV(outputEncoding, wideFlag, narrowEncoding, wideEncoding, destination,
                       static_cast<int>(CHARFMT_UNBOUNDED_COUNT), format, arguments);
  va_end(arguments);
  return r;
}

int Char_FormatUnbounded(int outputEncoding, int wideFlag, int narrowEncoding, int wideEncoding,
                         void *destination, const void *format, va_list arguments) {
  return Char_FormatV(outputEncoding, wideFlag, narrowEncoding, wideEncoding, destination,
                      static_cast<int>(CHARFMT_UNBOUNDED_COUNT), format, arguments);
}
