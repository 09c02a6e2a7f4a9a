// The scanf engine: its own documented behaviour (mismatching literals do not stop the scan, no
// '+', no "0x" skip for %x), integer and float conversions against the C library's sscanf on
// well-formed input, text conversions across encodings, and bounded scansets and exponents.

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "CodePages.h"
#include "QnCharScan.h"

namespace {

template <typename... T>
int Scan(const char *input, const char *format, T... out) {
  return Char_Scan(kUtf8, 0, kUtf8, kUtf16, input, format, out...);
}
}  // namespace

TEST(CharScan, DocumentedBehaviour) {
  int a = -7, b = -7;
  EXPECT_EQ(Char_Scan(kUtf16, 1, kSjis, kUtf16, u"VID_045E&PID_028E", u"VID_%4X", &a), 1);
  EXPECT_EQ(a, 0x45E);
  EXPECT_EQ(Char_Scan(kUtf16, 1, kSjis, kUtf16, u"VID_XYZ", u"VID_%4X", &a), 0);
  EXPECT_EQ(Scan(" -12abc", "%d", &a), 1);
  EXPECT_EQ(a, -12);
  a = -7;
  EXPECT_EQ(Scan("+12", "%d", &a), 0);
  EXPECT_EQ(a, -7);
  EXPECT_EQ(Scan("0x1A", "%x", &a), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(Scan("0x1A", "%i", &a), 1);
  EXPECT_EQ(a, 26);
  EXPECT_EQ(Scan("017", "%i", &a), 1);
  EXPECT_EQ(a, 15);
  EXPECT_EQ(Scan("0", "%i", &a), 0);
  EXPECT_EQ(Scan("-0x10", "%i", &a), 1);
  EXPECT_EQ(a, -16);
  EXPECT_EQ(Scan("12345", "%3d%d", &a, &b), 2);
  EXPECT_EQ(a, 123);
  EXPECT_EQ(b, 45);
  EXPECT_EQ(Scan("b5", "a%d", &a), 1);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(Scan("%7", "%%%d", &a), 1);
  EXPECT_EQ(a, 7);
  char set[16];
  EXPECT_EQ(Scan("  abcd", "%[a-c]", set), 1);
  EXPECT_STREQ(set, "abc");
  float f = 0;
  double d = 0;
  EXPECT_EQ(Scan("1.5e2", "%f", &f), 1);
  EXPECT_EQ(f, 150.0f);
  EXPECT_EQ(Scan("1.5e2", "%lf", &d), 1);
  EXPECT_EQ(d, 150.0);
  // Suppression, sizes, a width of 0, a format that ends inside a directive, unknown letters.
  short h = 0;
  long long ll = 0;
  EXPECT_EQ(Scan("1 2 70000 -5000000000", "%*d %d %hd %I64d", &a, &h, &ll), 3);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(h, static_cast<short>(70000));
  EXPECT_EQ(ll, -5000000000LL);
  EXPECT_EQ(Scan("5", "%0d", &a), 0);
  EXPECT_EQ(Scan("5", "%5", &a), 0);
  EXPECT_EQ(Scan("k5", "%k%d", &a), 2);  // %k counts, then its letter matches "k"
  EXPECT_EQ(a, 5);
  set[0] = 'Q';
  EXPECT_EQ(Scan("abc", "%[]abc]", set), 1);  // "]" right after "[": an empty set, which still counts
  EXPECT_STREQ(set, "");
  EXPECT_EQ(Scan("x", "%[x", set), 0);        // no closing bracket
  EXPECT_EQ(Scan("x", "%l[x]", set), 0);      // no modifier with a scanset
  EXPECT_EQ(Scan("", "%d", &a), 0);
  EXPECT_EQ(Scan("12", "", &a), 0);
  EXPECT_EQ(Scan("12\v3", "%d %d", &a, &b), 1);  // vertical tab is not whitespace
}

TEST(CharScan, NumbersMatchTheCLibrary) {
  std::mt19937_64 rng(9);
  for (int i = 0; i < 400; ++i) {
    long long v = static_cast<long long>(rng()) >> (rng() % 63);
    if (i % 3 == 0) v = -v;
    char text[64];
    struct {
      const char *print, *scan;
    } forms[] = {{"%lld", "%I64d"}, {"%llx", "%I64x"}, {"%llo", "%I64o"}, {"%llu", "%I64u"}};
    for (auto &form : forms) {
      if (form.print[3] != 'd' && v < 0) continue;  // no sign for the unsigned forms
      std::snprintf(text, sizeof text, form.print, v);
      long long engine = 0, oracle = 0;
      std::string oracleFormat = std::string(form.scan).replace(1, 3, "ll");
      EXPECT_EQ(Scan(text, form.scan, &engine), 1) << text;
      std::sscanf(text, oracleFormat.c_str(), &oracle);
      EXPECT_EQ(engine, oracle) << text << " " << form.scan;
    }
    int small = 0, smallOracle = 0;
    std::snprintf(text, sizeof text, "  %d", static_cast<int>(v));
    EXPECT_EQ(Scan(text, "%d", &small), 1);
    std::sscanf(text, "%d", &smallOracle);
    EXPECT_EQ(small, smallOracle);
  }
  for (int i = 0; i < 400; ++i) {
    double v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 90);
    if (i % 2) v = -v;
    char text[64];
    std::snprintf(text, sizeof text, i % 3 ? "%.10e" : "%.12f", v);
    double engine = 0, oracle = 0;
    float engineF = 0, oracleF = 0;
    EXPECT_EQ(Scan(text, "%lf", &engine), 1);
    std::sscanf(text, "%lf", &oracle);
    EXPECT_NEAR(engine, oracle, std::fabs(oracle) * 1e-14) << text;
    EXPECT_EQ(Scan(text, "%g", &engineF), 1);
    std::sscanf(text, "%g", &oracleF);
    EXPECT_NEAR(engineF, oracleF, std::fabs(oracleF) * 1e-6) << text;
  }
}

TEST(CharScan, TextAcrossEncodings) {
  // Wide variant: %s delivers UTF-16, %S the narrow (Shift-JIS) encoding.
  char16_t wide[16];
  char narrow[16];
  EXPECT_EQ(Char_Scan(kUtf16, 1, kSjis, kUtf16, u"  \u3042\u3044 xyz", u"%s %S", wide, narrow), 2);
  EXPECT_EQ(std::u16string(wide), u"\u3042\u3044");
  EXPECT_STREQ(narrow, "xyz");
  EXPECT_EQ(Char_Scan(kUtf16, 1, kSjis, kUtf16, u"\u3042\u3044", u"%S", narrow), 1);
  EXPECT_STREQ(narrow, "\x82\xA0\x82\xA2");
  // %c takes whitespace and exactly its width, without a terminator; widths count target units.
  std::memset(narrow, 'Q', sizeof narrow);
  EXPECT_EQ(Scan(" ab", "%2c", narrow), 1);
  EXPECT_EQ(std::string(narrow, 3), " aQ");
  std::memset(narrow, 'Q', sizeof narrow);
  EXPECT_EQ(Char_Scan(kUtf16, 1, kSjis, kUtf16, u"\u3042\u3044x", u"%3C", narrow), 1);
  EXPECT_EQ(std::string(narrow, 4), "\x82\xA0QQ");  // the second character would pass the width of 3 units
  EXPECT_EQ(Scan("abcdef", "%3s", narrow), 1);
  EXPECT_STREQ(narrow, "abc");
  EXPECT_EQ(Char_Scan(kSjis, 0, kSjis, kUtf16, "\x82\xA0\x82\xA2", "%3s", narrow), 1);
  EXPECT_STREQ(narrow, "\x82\xA0");  // the second character would pass the width
  // Input ending inside %c keeps what was read.
  std::memset(narrow, 'Q', sizeof narrow);
  EXPECT_EQ(Scan("ab", "%5c", narrow), 1);
  EXPECT_EQ(std::string(narrow, 3), "abQ");
  // A scanset writes in the input's encoding, negated sets and a width in characters.
  EXPECT_EQ(Char_Scan(kUtf16, 1, kSjis, kUtf16, u"\u3042\u3044,rest", u"%[^,],%3[a-z]", wide, wide + 8), 2);
  EXPECT_EQ(std::u16string(wide), u"\u3042\u3044");
  EXPECT_EQ(std::u16string(wide + 8), u"res");
  EXPECT_EQ(Scan("-x", "%[-x]", narrow), 1);
  EXPECT_STREQ(narrow, "-x");
  EXPECT_EQ(Scan("9z", "%[z-a]", narrow), 1);  // a reversed range, and a first code outside: empty
  EXPECT_STREQ(narrow, "");
}

// A character whose units would pass the width (the caller's buffer) is not taken; when not even the
// first one fits, the conversion fails: the scan ends there and the value does not count.
TEST(CharScan, AFirstCharacterWiderThanTheWidthFailsTheConversion) {
  char narrow[8];
  char16_t wide[8];
  int n = -1;
  std::memset(narrow, 'Q', sizeof narrow);
  EXPECT_EQ(Char_Scan(kUtf16, 1, kSjis, kUtf16, u"\u30425", u"%C%d", narrow, &n), 0);  // two Shift-JIS bytes
  EXPECT_EQ(narrow[0], 'Q');
  EXPECT_EQ(n, -1);
  EXPECT_EQ(Char_Scan(kUtf16, 1, kSjis, kUtf16, u"\u30425", u"%2C%d", narrow, &n), 2);
  EXPECT_EQ(std::string(narrow, 2), "\x82\xA0");
  EXPECT_EQ(n, 5);
  std::memset(wide, 0, sizeof wide);
  EXPECT_EQ(Char_Scan(kUtf16, 1, kSjis, kUtf16, u"\U0001F600x", u"%c%c", wide, wide + 4), 0);  // a surrogate pair
  EXPECT_EQ(wide[0], 0);
  EXPECT_EQ(Char_Scan(kUtf16, 1, kSjis, kUtf16, u"\U0001F600x", u"%2c%c", wide, wide + 4), 2);
  EXPECT_EQ(std::u16string(wide, 2), u"\U0001F600");
  EXPECT_EQ(wide[4], u'x');
  std::memset(narrow, 'Q', sizeof narrow);
  EXPECT_EQ(Char_Scan(kSjis, 0, kSjis, kUtf16, "\x82\xA0", "%1s", narrow), 0);
  EXPECT_EQ(narrow[0], 'Q');
  EXPECT_EQ(Char_Scan(kSjis, 0, kSjis, kUtf16, "a \x82\xA0", "%c %1s", narrow, narrow + 2), 1);  // the first counts
  EXPECT_EQ(narrow[0], 'a');
}

TEST(CharScan, BoundedSetsAndExponents) {
  // Ranges expand to one entry per byte value: thousands of them must not overrun the set.
  std::string format = "%[";
  for (int i = 0; i < 40; ++i) format += "\x01-\x7F";
  for (int i = 0; i < 3000; ++i) format += "\xE3\x81\x82";  // wide members beyond any fixed store
  format += "]";
  char out[64];
  EXPECT_EQ(Scan("hello world", format.c_str(), out), 1);
  EXPECT_STREQ(out, "hello world");
  // Exponents of 255 digits end promptly.
  std::string huge = "1e" + std::string(255, '9');
  double d = 0;
  EXPECT_EQ(Scan(huge.c_str(), "%lf", &d), 1);
  EXPECT_EQ(d, INFINITY);
  std::string tiny = "1e-" + std::string(255, '9') + "x";
  EXPECT_EQ(Scan(tiny.c_str(), "%lf%c", &d, out), 2);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(out[0], 'x');
  // More than 255 digits: the rest stays in the input, and the next conversion reads it. The values
  // are the digits' sums in 64-bit arithmetic, wrapping, stored as 32 bits.
  std::string many = std::string(300, '1');
  int a = 0, b = 0;
  EXPECT_EQ(Scan(many.c_str(), "%d%d", &a, &b), 2);
  auto ones = [](int count) {
    uint64_t v = 0, power = 1;
    for (int k = 0; k < count; ++k, power *= 10) v += power;
    return int32_t(uint32_t(v));
  };
  EXPECT_EQ(a, ones(255));
  EXPECT_EQ(b, ones(45));
}
