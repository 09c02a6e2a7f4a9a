// The printf engine: the engine's own documented outputs (rounding, three-digit exponents, special
// values, malformed directives), tables of integer and finite float formats against the C library's
// snprintf (outside the documented differences), cutting at the destination's end, encodings of
// output and arguments, and the sizes that must not overrun (huge precision, width, exponents).

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CodePages.h"
#include "QnCharFormat.h"

namespace {

// Narrow formatting into UTF-8 (ASCII for these tests), the wide encoding UTF-16.
std::string Format(const char *format, ...) {
  std::vector<char> buffer(8192);
  va_list args;
  va_start(args, format);
  int n = Char_FormatV(kUtf8, 0, kUtf8, kUtf16, buffer.data(), static_cast<int>(buffer.size()), format, args);
  va_end(args);
  EXPECT_EQ(n, static_cast<int>(std::strlen(buffer.data())));
  return std::string(buffer.data());
}

std::string Oracle(const char *format, ...) {
  char buffer[8192];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// The engine always prints three exponent digits; the C library may print two.
std::string ThreeDigitExponent(const std::string &s) {
  size_t e = s.find_first_of("eE");
  if (e == std::string::npos || e + 2 >= s.size() || (s[e + 1] != '+' && s[e + 1] != '-')) return s;
  size_t start = e + 2, end = start;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  return s.substr(0, start) + std::string(end - start < 3 ? 3 - (end - start) : 0, '0') + s.substr(start);
}

// The oracle's text with three exponent digits, its padding shortened by what the exponent grew.
std::string OracleExponent(const std::string &flags, int width, const std::string &padded, const std::string &unpadded) {
  std::string r = ThreeDigitExponent(padded);
  size_t grown = r.size() - padded.size();
  for (size_t k = 0; k < grown && static_cast<int>(unpadded.size() + k) < width; ++k) {
    if (flags.find('-') != std::string::npos) {
      r.pop_back();
    } else if (flags.find('0') != std::string::npos) {
      r.erase(r[0] == '-' || r[0] == '+' || r[0] == ' ' ? 1 : 0, 1);
    } else {
      r.erase(0, 1);
    }
  }
  return r;
}

}  // namespace

TEST(CharFormat, DocumentedOutputs) {
  struct {
    std::string got, expected;
  } cases[] = {
      {Format("%5.2f", 0.125), " 0.12"},  // a remainder of exactly half does not round
      {Format("%5.2f", 0.126), " 0.13"},
      {Format("%g", 0.1234567), "0.123457"},
      {Format("%g", 100000.0), "100000"},
      {Format("%g", 1000000.0), "1e+006"},
      {Format("%e", 12345.678), "1.234568e+004"},
      {Format("%a", 1.0), "0x1.000000p+0"},
      {Format("%A", 3.0), "0x1.800000P+1"},
      {Format("%f", std::nan("")), "1.#QNAN0"},
      {Format("%.1f", INFINITY), "1.$"},
      {Format("%e", -INFINITY), "-1.#INF00e+000"},
      {Format("%g", std::nan("")), "1.#QNAN"},
      {Format("%g", INFINITY), "1.#INF"},
      {Format("%.0f", INFINITY), "1"},
      {Format("%#.0f", INFINITY), "1."},
      {Format("%a", INFINITY), "0x1.#INF00p+0"},
      {Format("%09f", -INFINITY), "-1.#INF00"},
      {Format("%10f|", std::nan("")), "  1.#QNAN0|"},
      {Format("%#x", 0), "0x0"},
      {Format("%#o", 8), "010"},
      {Format("%#u", 5), "5"},
      {Format("%+5d", 42), "  +42"},
      {Format("%-5d|", 42), "42   |"},
      {Format("%05d", -42), "-0042"},
      {Format("%.0d", 0), "0"},
      {Format("%.3d", 0), "000"},
      {Format("%p", reinterpret_cast<void *>(0x1234abcdULL)), "000000001234ABCD"},
      {Format("%#p", reinterpret_cast<void *>(0xabcULL)), "0X0000000000000ABC"},
      {Format("%s|%d", static_cast<const char *>(nullptr), 7), "|7"},
      {Format("a%nb"), "ab"},
      {Format("%k"), "k"},
      {Format("%5-d"), "-d"},
      {Format("100%"), "100"},
      {Format("%%%d%%", 3), "%3%"},
      {Format("%hhd", 1), "hd"},
      {Format("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |"},
      {Format("%*d", -4, 1), "1"},  // a negative width from an argument is no width
      // A '*' is no width digit: flags and the zero flag may follow it, and digits then set the width.
      {Format("%*-d|", 4, 42), "42  |"},
      {Format("%*05d", 3, 42), "00042"},
      {Format("%*0d", 4, 7), "0007"},
      {Format("%.*f", -3, 1.5), "1.500000"},
      {Format("%hd %hu", 70000, 70000), "4464 4464"},
      {Format("%lld %I64u %Ix", -5LL, 18446744073709551615ULL, 0x123456789ULL), "-5 18446744073709551615 123456789"},
      {Format("%Id %I32x", 12, 255), "12 ff"},
      {Format("%c%c", 'o', 'k'), "ok"},
      {Format("%-3c|%03c", 'a', 'b'), "a  |00b"},
      {Format("%.3s|%5s|%-5s|%05s", "abcdef", "ab", "ab", "ab"), "abc|   ab|ab   |000ab"},
      {Format("%e", 0.0), "0.000000e+000"},
      {Format("%g", 0.0), "0"},
      {Format("%#g", 1.0), "1.00000"},
      {Format("%.0e", 5.5), "5e+000"},
      {Format("%#.0e", 2.0), "2.e+000"},
      {Format("%.3a", 1.0 / 3), "0x1.555p-2"},
      {Format("%.1a", 1.96875), "0x1.fp+0"},
      {Format("%f", -0.0), "0.000000"},
  };
  for (auto &c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(CharFormat, IntegersMatchTheCLibrary) {
  const char *flagSets[] = {"", "-", "+", " ", "0", "#", "-+", "+0", " 0", "-#", "#0", "+ "};
  const char *widths[] = {"", "1", "5", "12"};
  const char *precisions[] = {"", ".0", ".1", ".3", ".8"};
  const char conversions[] = {'d', 'i', 'u', 'o', 'x', 'X'};
  const int values[] = {0, 1, -1, 7, 8, 42, -42, 255, 1000, 65535, -65536, INT_MAX, INT_MIN, 123456789};
  int compared = 0;
  for (const char *flags : flagSets)
    for (const char *width : widths)
      for (const char *precision : precisions)
        for (char conversion : conversions)
          for (int value : values) {
            bool alt = std::strchr(flags, '#') != nullptr;
            // Documented differences: "0" for value 0 with precision 0, a '#' prefix also on 0,
            // and '#' with octal adds its "0" before the precision's zeros.
            if (value == 0 && std::strcmp(precision, ".0") == 0) continue;
            if (alt && value == 0 && conversion != 'd' && conversion != 'i' && conversion != 'u') continue;
            if (alt && conversion == 'o' && precision[0] != 0) continue;
            // Unsigned conversions never get a sign or a space (this C library gives them a space).
            bool isSigned = conversion == 'd' || conversion == 'i';
            if (!isSigned && (std::strchr(flags, '+') || std::strchr(flags, ' '))) continue;
            std::string format = std::string("%") + flags + width + precision + conversion;
            ASSERT_EQ(Format(format.c_str(), value), Oracle(format.c_str(), value)) << format << " " << value;
            ++compared;
          }
  const long long wide[] = {0, -1, LLONG_MIN, LLONG_MAX, 1234567890123LL, -987654321987LL};
  for (long long value : wide)
    for (const char *format : {"%lld", "%+25lld", "%-20llx", "%I64d", "%.30lld", "%020llo", "%#llX"}) {
      if (value == 0 && std::strchr(format, '#')) continue;
      std::string oracleFormat = format;
      size_t i64 = oracleFormat.find("I64");
      if (i64 != std::string::npos) oracleFormat.replace(i64, 3, "ll");
      ASSERT_EQ(Format(format, value), Oracle(oracleFormat.c_str(), value)) << format << " " << value;
      ++compared;
    }
  EXPECT_GT(compared, 10000);
}

// The digits after the cut, from the C library's exact expansion, as a fraction t of the last
// digit's unit. Near 0.5 the value lies within a hair of a tie, where the engine's double
// arithmetic and half-not-rounded rule differ from exact rounding by design. Near 0 or 1 the value
// sits on a digit boundary: the engine's digits (double steps, and for the exponent forms a
// normalisation by repeated multiplication or division) can land just below it, round, and add a
// unit to an already exact value. tolerance: the engine's arithmetic error in units of the last
// digit.
static bool NearTie(const std::string &exactTail, double tolerance) {
  double t = std::strtod(("0." + exactTail.substr(0, 17)).c_str(), nullptr);
  return std::fabs(t - 0.5) <= tolerance || t <= tolerance || 1 - t <= tolerance;
}

static double FixedTolerance(int p) { return 2e-15 * std::pow(10.0, p) + 1e-9; }
static double ExponentTolerance(double v, int p) {
  double x = v == 0 ? 0 : std::fabs(std::floor(std::log10(std::fabs(v))));
  return (x * 1.5e-15 + 3e-15) * std::pow(10.0, p) + 1e-9;
}

static std::string TailAfterFixed(double v, int precision) {
  std::string s = Oracle("%.*f", precision + 20, std::fabs(v));
  return s.substr(s.find('.') + 1 + precision);
}

static std::string TailAfterExponent(double v, int precision) {
  std::string s = Oracle("%.*e", precision + 20, std::fabs(v));
  return s.substr(2 + precision, 20);
}

TEST(CharFormat, FiniteFloatsMatchTheCLibrary) {
  std::vector<double> values = {0.0,      1.0,       -1.0,     0.5,        0.1,         0.3,         2.675,
                                1e-5,     123.456,   -9.99999, 999999.5,   1e15,        1.5e300,     -7.25e-300,
                                DBL_MAX,  DBL_MIN,   1e22,     1e23,       0.000123456, 98765.4321,  6.02214076e23,
                                3.14159265358979, 2.718281828459045, 1.0 / 3, 2.0 / 3, 100.0, 1e-10};
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 300; ++i) values.push_back((i % 2 ? -1 : 1) * mantissa(rng) * std::pow(10.0, exponent(rng)));
  const char *flagSets[] = {"", "-", "+", " ", "0", "#", "+0"};
  const char *widths[] = {"", "8", "20"};
  const char *precisions[] = {"", ".0", ".1", ".3", ".8", ".12"};
  int compared = 0;
  for (double v : values)
    for (const char *flags : flagSets)
      for (const char *width : widths)
        for (const char *precision : precisions)
          for (char conversion : {'f', 'e', 'E', 'g', 'G'}) {
            int p = precision[0] ? std::atoi(precision + 1) : 6;
            bool fixed = conversion == 'f';
            if (conversion == 'g' || conversion == 'G') {
              int P = p == 0 ? 1 : p;
              if (NearTie(TailAfterExponent(v, P - 1), ExponentTolerance(v, P - 1))) continue;
              // %g's fixed form rounds the value once more at its last decimal.
              std::string e = Oracle("%.*e", P - 1, std::fabs(v));
              int x = std::atoi(e.c_str() + e.find('e') + 1);
              if (x >= -4 && x < P && NearTie(TailAfterFixed(v, P - 1 - x), FixedTolerance(P - 1 - x))) continue;
            } else if (fixed ? NearTie(TailAfterFixed(v, p), FixedTolerance(p))
                             : NearTie(TailAfterExponent(v, p), ExponentTolerance(v, p))) {
              continue;
            }
            // Beyond about 15 significant digits the engine's double steps are its own.
            if (!fixed && ExponentTolerance(v, p) > 0.05) continue;
            if (fixed && v != 0 && std::log10(std::fabs(v)) + p > 15) continue;
            std::string format = std::string("%") + flags + width + precision + conversion;
            std::string bare = std::string("%") + flags + precision + conversion;
            std::string expected =
                OracleExponent(flags, std::atoi(width), Oracle(format.c_str(), v), Oracle(bare.c_str(), v));
            ASSERT_EQ(Format(format.c_str(), v), expected) << format << " " << v;
            ++compared;
          }
  EXPECT_GT(compared, 20000);
}

TEST(CharFormat, HexFloatsWithExplicitPrecision) {
  // Normal values against the C library's %a (the engine always normalises to 1.x).
  for (double v : {1.0, 3.0, 0.1, -2.5, 1e100, 123.456, 1.0 / 3}) {
    for (int p : {1, 4, 13}) {
      std::string engine = Format("%.*a", p, v), oracle = Oracle("%.*a", p, v);
      if (oracle.find("0x1") == std::string::npos && oracle.find("0x2") == std::string::npos) continue;
      EXPECT_EQ(engine, oracle) << p << " " << v;
    }
  }
  EXPECT_EQ(Format("%.0a", 1.5), "0x1p+0");   // exactly half of a hex digit does not round
  EXPECT_EQ(Format("%.0a", 1.75), "0x1p+1");  // 0xc > 8 rounds: 2.75 made again
  EXPECT_EQ(Format("%a", 0.0), "0x0.000000p+0");
}

TEST(CharFormat, LargeValuesAndPrecisions) {
  // 309 integer digits and 1000 decimals: exact digits of 1e308 and zeros.
  std::string big = Format("%.1000f", 1e308);
  EXPECT_EQ(big, Oracle("%.1000f", 1e308));
  EXPECT_EQ(big.size(), 309u + 1 + 1000);
  EXPECT_EQ(Format("%f", DBL_MAX), Oracle("%f", DBL_MAX));
  EXPECT_EQ(Format("%f", -1.5e300), Oracle("%f", -1.5e300));
  EXPECT_EQ(Format("%.2000f", 0.5).size(), 2002u);
  EXPECT_EQ(Format("%.1500e", 1.0).size(), 1500u + 7);
  EXPECT_EQ(Format("%.1500g", 0.1), "0.1");  // the engine's digits of 0.1 end after one
  EXPECT_EQ(Format("%#.1200g", 1.0).size(), 1201u);
  // A rounding that carries past the largest double carries the normalised mantissa.
  EXPECT_EQ(Format("%.0e", DBL_MAX), "2e+308");
  EXPECT_EQ(Format("%.0a", DBL_MAX), "0x1p+1024");
  EXPECT_EQ(Format("%.0g", DBL_MAX), "2e+308");
  // Denormals normalise by repeated multiplication.
  EXPECT_EQ(Format("%.3e", 4.9406564584124654e-324), "4.940e-324");
  EXPECT_EQ(Format("%e", DBL_MIN), ThreeDigitExponent(Oracle("%e", DBL_MIN)));
}

TEST(CharFormat, PiecesThatCannotFitAreNotMade) {
  char small[64];
  // A precision or width far beyond the destination: nothing of the piece, promptly.
  EXPECT_EQ(Char_FormatBuf(kUtf8, 0, kUtf8, kUtf16, small, 64, "a%.2000000000fb", 1.0), 1);
  EXPECT_STREQ(small, "a");
  EXPECT_EQ(Char_FormatBuf(kUtf8, 0, kUtf8, kUtf16, small, 64, "a%2000000000dz", 1), 1);
  EXPECT_STREQ(small, "a");
  EXPECT_EQ(Char_FormatBuf(kUtf8, 0, kUtf8, kUtf16, small, 64, "a%2000000000sz", "x"), 64 - 1);
  EXPECT_EQ(std::string(small), "a" + std::string(62, ' '));
  EXPECT_EQ(Char_FormatBuf(kUtf8, 0, kUtf8, kUtf16, small, 64, "%99999999999999999999d|", 5), 0);
  EXPECT_EQ(Char_FormatBuf(kUtf8, 0, kUtf8, kUtf16, small, 64, "%.1000e", 1.0), 0);
  EXPECT_STREQ(small, "");
}

TEST(CharFormat, CutAtTheDestination) {
  char16_t wide[8];
  EXPECT_EQ(Char_FormatBuf(kUtf16, 1, kUtf8, kUtf16, wide, 4, u"abcdef"), 3);
  EXPECT_EQ(std::u16string(wide), u"abc");
  // A number is one piece: it is written whole or not at all, and nothing after it.
  char narrow[8];
  std::memset(narrow, 'X', sizeof narrow);
  EXPECT_EQ(Char_FormatBuf(kUtf8, 0, kUtf8, kUtf16, narrow, 6, "ab%dcd", 12345), 2);
  EXPECT_STREQ(narrow, "ab");
  // A string argument is cut at a code unit.
  EXPECT_EQ(Char_FormatBuf(kUtf8, 0, kUtf8, kUtf16, narrow, 6, "ab%s", "cdefgh"), 5);
  EXPECT_STREQ(narrow, "abcde");
  // Only the terminator fits; nothing fits.
  EXPECT_EQ(Char_FormatBuf(kUtf8, 0, kUtf8, kUtf16, narrow, 1, "abc"), 0);
  EXPECT_EQ(narrow[0], 0);
  narrow[0] = 'X';
  EXPECT_EQ(Char_FormatBuf(kUtf8, 0, kUtf8, kUtf16, narrow, 0, "abc"), 0);
  EXPECT_EQ(narrow[0], 'X');
  EXPECT_EQ(Char_FormatBuf(12345, 0, kUtf8, kUtf16, narrow, 8, "abc"), 0);
}

TEST(CharFormat, EncodingsOfOutputAndArguments) {
  char16_t wide[64];
  // Wide call: %S takes a narrow (here Shift-JIS) string, %s a wide one.
  const char sjis[] = "\x82\xA0\x82\xA2x";  // あいx
  EXPECT_EQ(Char_FormatBuf(kUtf16, 1, kSjis, kUtf16, wide, 64, u"[%S|%s|%3c]", sjis, u"\u3046", u'\u3048'), 11);
  EXPECT_EQ(std::u16string(wide), u"[\u3042\u3044x|\u3046|  \u3048]");
  // Narrow call into Shift-JIS: %C takes a UTF-16 unit, %S a UTF-16 string.
  char out[64];
  EXPECT_EQ(Char_FormatBuf(kSjis, 0, kSjis, kUtf16, out, 64, "%C%S", 0x3042, u"\u3044a"), 5);
  EXPECT_STREQ(out, "\x82\xA0\x82\xA2" "a");
  // UTF-8 output: a precision counts bytes and may cut a character.
  EXPECT_EQ(Char_FormatBuf(kUtf8, 0, kUtf8, kUtf16, out, 64, "%.3s|", "a\xE3\x81\x82"), 4);
  EXPECT_EQ(std::string(out), "a\xE3\x81|");
  // UTF-32 big-endian output, format in the same encoding.
  const uint32_t format32[] = {0x25000000, 0x64000000, 0};  // "%d"
  uint32_t out32[8];
  EXPECT_EQ(Char_FormatBuf(32767, 0, 32767, kUtf16, out32, 8, format32, -12), 3);
  EXPECT_EQ(out32[0], 0x2D000000u);
  EXPECT_EQ(out32[2], 0x32000000u);
  EXPECT_EQ(out32[3], 0u);
  // A long format (beyond the stack buffer) and long converted strings.
  std::string longFormat(3000, 'x');
  longFormat += "%d";
  std::vector<char> big(4000);
  EXPECT_EQ(Char_FormatBuf(kUtf8, 0, kUtf8, kUtf16, big.data(), 4000, longFormat.c_str(), 77), 3002);
  EXPECT_EQ(std::string(big.data() + 3000), "77");
  std::u16string longWide(700, u'\u3042');
  EXPECT_EQ(Char_FormatBuf(kUtf8, 0, kUtf8, kUtf16, big.data(), 4000, "%S", longWide.c_str()), 2100);
}

// No destination or no format: nothing to write, 0.
TEST(CharFormat, NoDestinationOrFormatGivesZero) {
  char out[8] = "x";
  EXPECT_EQ(0, Char_FormatBuf(65001, 0, 65001, 1200, nullptr, 8, "abc"));
  EXPECT_EQ(0, Char_FormatBuf(65001, 0, 65001, 1200, out, 8, nullptr));
  EXPECT_EQ('x', out[0]);
}

TEST(CharFormat, UnboundedForms) {
  char out[128];
  EXPECT_EQ(Char_Format(kUtf8, 0, kUtf8, kUtf16, out, "%s=%d", "n", 42), 4);
  EXPECT_STREQ(out, "n=42");
}
