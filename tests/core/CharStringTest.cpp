// Encoding-aware string functions: unit functions in UTF-16, UTF-32 and Shift-JIS with their
// buffer rules, character functions that never split a character, the number parsers against the
// C library (strtod/strtoll) and hand-derived clamping and wrapping, and the integer-to-text
// conversion at its limits.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "CodePages.h"
#include "QnCharString.h"

TEST(CharStringUnits, CopiesRespectTheBuffer) {
  char16_t d16[8];
  std::memset(d16, 0x7F, sizeof d16);
  Char_StrCopyBuf(kUtf16, d16, 7, u"abcdef");  // 7 bytes: 3 units, so 2 characters and the terminator
  EXPECT_EQ(std::u16string(d16), u"ab");
  EXPECT_EQ(d16[3], 0x7F7F);
  d16[0] = u'x';
  Char_StrCopyBuf(kUtf16, d16, 1, u"abc");  // less than one unit: nothing
  EXPECT_EQ(d16[0], u'x');

  char d8[8];
  std::memset(d8, 'Z', sizeof d8);
  Char_StrNCopyBuf(kSjis, d8, 4, "abcdef", 10);  // fills the buffer, no terminator
  EXPECT_EQ(std::string(d8, 5), "abcdZ");
  std::memset(d8, 'Z', sizeof d8);
  Char_StrNCopy(kSjis, d8, "ab", 5);  // the rest of the n units zero-filled
  EXPECT_EQ(std::memcmp(d8, "ab\0\0\0Z", 6), 0);
  Char_StrNCopy(kSjis, d8, "xy", 0);
  EXPECT_EQ(d8[0], 'a');

  char cat[8] = "abc";
  Char_StrCatBuf(kSjis, cat, 8, "defghij");
  EXPECT_STREQ(cat, "abcdefg");
  Char_StrCatBuf(kSjis, cat, 8, "x");  // already full
  EXPECT_STREQ(cat, "abcdefg");
  char32_t d32[8] = U"ab";
  Char_StrCat(kUtf32, d32, U"cd");
  EXPECT_EQ(std::u32string(d32), U"abcd");
  Char_StrCopy(kUtf32, d32, U"z");
  EXPECT_EQ(std::u32string(d32), U"z");
  EXPECT_EQ(Char_StrLength(kUtf32, U"\U0001F600ab"), 3);
  EXPECT_EQ(Char_StrLength(kUtf16, u"\U0001F600ab"), 4);  // a surrogate pair is two units
  EXPECT_EQ(Char_StrLength(12345, "abc"), 0);             // unsupported encoding
}

TEST(CharStringUnits, CompareAndFind) {
  struct {
    const char16_t *a, *b;
    int expected;
  } cases[] = {{u"abc", u"abc", 0}, {u"abc", u"abd", -1}, {u"ab", u"abc", -1}, {u"\uFF21", u"A", 1}, {u"", u"", 0}};
  for (auto &c : cases) {
    EXPECT_EQ(Char_StrCompare(kUtf16, c.a, c.b), c.expected);
    EXPECT_EQ(Char_StrCompare(kUtf16, c.b, c.a), -c.expected);
  }
  EXPECT_EQ(Char_StrNCompare(kUtf16, u"abcx", u"abcy", 3), 0);
  EXPECT_EQ(Char_StrNCompare(kUtf16, u"abcx", u"abcy", 4), -1);
  EXPECT_EQ(Char_StrCompare(kSjis, "\x82\xA0", "a"), 1);  // unsigned units
  EXPECT_EQ(Char_StrCompareAscii(kUtf16, u"VID_", "VID_"), 0);
  EXPECT_EQ(Char_StrCompareAscii(kUtf16, u"VID", "VID_"), -1);
  const char16_t *hay = u"abcabd";
  EXPECT_EQ(Char_StrFindStr(kUtf16, hay, u"abd"), hay + 3);
  EXPECT_EQ(Char_StrFindStr(kUtf16, hay, u""), hay);
  EXPECT_EQ(Char_StrFindStr(kUtf16, u"", u""), nullptr);
  EXPECT_EQ(Char_StrFindStr(kUtf16, hay, u"abx"), nullptr);
}

TEST(CharStringCharacters, NeverSplitACharacter) {
  // 0x955C is a Shift-JIS character whose second byte is '\'.
  const char sjis[] = "a\x95\x5C" "b";
  EXPECT_EQ(Char_StrFindChar(kSjis, sjis, 0x5C), nullptr);
  EXPECT_EQ(Char_StrFindStr(kSjis, sjis, "\x5C"), sjis + 2);
  EXPECT_EQ(Char_StrFindChar(kSjis, sjis, 0x955C), sjis + 1);
  EXPECT_EQ(Char_StrFindChar(kSjis, sjis, 'b'), sjis + 3);
  const char16_t path[] = u"a/b\U0001F600/c";
  EXPECT_EQ(Char_StrFindLastChar(kUtf16, path, u'/'), path + 5);
  EXPECT_EQ(Char_StrFindChar(kUtf16, path, 0x1F600), path + 3);
  EXPECT_EQ(Char_StrFindChar(kUtf16, path, 0xD83D), nullptr);  // half of the pair is not a character
  // UTF-8: a three-byte character is crossed without matching its continuation bytes.
  const char utf8[] = "x\xE3\x81\x82y";
  EXPECT_EQ(Char_StrFindChar(kUtf8, utf8, 'y'), utf8 + 4);
  EXPECT_EQ(Char_StrFindChar(kUtf8, utf8, 0x3042), utf8 + 1);
  // A lead byte right before the terminator is not followed past the terminator.
  char cut[4] = {'a', '\x82', 0, 'Z'};
  EXPECT_EQ(Char_StrFindChar(kSjis, cut, 'Z'), nullptr);
}

TEST(CharStringCharacters, CaseFolding) {
  char16_t full[] = u"\uFF21\uFF22\uFF23ABCxyz";
  Char_StrToLower(kUtf16, full);
  EXPECT_EQ(std::u16string(full), u"\uFF21\uFF22\uFF23abcxyz");
  Char_StrToUpper(kUtf16, full);
  EXPECT_EQ(std::u16string(full), u"\uFF21\uFF22\uFF23ABCXYZ");
  char16_t be[] = {0x4100, 0x6200, 0};  // "Ab" big-endian
  Char_StrToUpper(kUtf16Be, be);
  EXPECT_EQ(be[1], 0x4200);
  // The second byte of a Shift-JIS character ('a' = 0x61 is a valid trail byte) is not a letter.
  char sjis[] = "\x88\x61" "a";
  Char_StrToUpper(kSjis, sjis);
  EXPECT_STREQ(sjis, "\x88\x61" "A");

  struct {
    const char16_t *a, *b;
    int expected;
  } cases[] = {{u"abc", u"ABC", 0}, {u"abc", u"ABD", -1}, {u"ab", u"abc", -1}, {u"\u00E9", u"\u00C9", 1},
               {u"a\U0001F600", u"A\u3042", 1}};
  for (auto &c : cases) EXPECT_EQ(Char_StrCompareNoCase(kUtf16, c.a, c.b), c.expected) << int(c.expected);
  EXPECT_EQ(Char_StrCompareNoCase(kSjis, "abc\x82\xA0", "ABC\x82\xA0"), 0);
}

TEST(CharStringNumbers, IntegersWithClampAndWrap) {
  struct {
    const char *text;
    int expected;
  } ints[] = {{"2147483648", INT_MAX},   {"-2147483649", INT_MIN}, {" +12x", 12},
              {"00000000000000000000012", 12}, {"-2147483648", INT_MIN}, {"2147483647", INT_MAX},
              {"99999999999999999999999", INT_MAX}, {"0000000000000000000000000000000000", 0},
              {"\t\n\v\f\r 7", 7}, {"x1", 0}, {"-", 0}, {"", 0}};
  for (auto &c : ints) EXPECT_EQ(Char_StrToInt(kSjis, c.text), c.expected) << c.text;
  EXPECT_EQ(Char_StrToInt(kSjis, nullptr), 0);
  EXPECT_EQ(Char_StrToInt(kUtf16, u"-42abc"), -42);

  std::string digits(256, '1');
  EXPECT_EQ(Char_StrToInt64(kSjis, digits.c_str()), -1);
  uint64_t ones = 0;  // 255 ones wrap modulo 2^64
  for (int k = 0; k < 255; ++k) ones = ones * 10 + 1;
  EXPECT_EQ(Char_StrToInt64(kSjis, digits.c_str() + 1), static_cast<int64_t>(ones));
  EXPECT_EQ(Char_StrToInt64(kSjis, "18446744073709551617"), 1);  // wraps
  EXPECT_EQ(Char_StrToInt64(kSjis, "-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(Char_StrToInt64(kUtf32, U"  -1234567890123"), -1234567890123LL);
  EXPECT_EQ(Char_StrToInt64(kSjis, "+"), 0);
  // Long strings decode through a heap block.
  std::string longText = std::string(5000, ' ') + "321";
  EXPECT_EQ(Char_StrToInt(kSjis, longText.c_str()), 321);
}

TEST(CharStringNumbers, DoublesAgainstStrtod) {
  struct {
    const char *text;
    double expected;
  } cases[] = {{"  -1.5e2", -150.0}, {"1e", 1.0}, {".5", 0.5}, {"e5", 0.0}, {"1.5E+3x", 1500.0}, {"-.25", -0.25},
               {"1e-2", 0.01}, {"3.", 3.0}, {"+2", 2.0}, {"1.2.3", 1.2}, {"", 0.0}};
  for (auto &c : cases) EXPECT_DOUBLE_EQ(Char_StrToDouble(kSjis, c.text), c.expected) << c.text;
  EXPECT_EQ(Char_StrToDouble(kSjis, nullptr), 0.0);
  std::mt19937_64 rng(5);
  for (int i = 0; i < 500; ++i) {
    char text[64];
    double v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 80) - 100);
    std::snprintf(text, sizeof text, i % 2 ? "%.12g" : "%.9e", v);
    double oracle = std::strtod(text, nullptr);
    EXPECT_NEAR(Char_StrToDouble(kSjis, text), oracle, std::fabs(oracle) * 1e-14) << text;
  }
  // Exponents far beyond the double range end promptly at infinity or 0.
  std::string huge = "1e" + std::string(255, '9');
  EXPECT_EQ(Char_StrToDouble(kSjis, huge.c_str()), INFINITY);
  std::string tiny = "-1e-" + std::string(300, '9');
  double zero = Char_StrToDouble(kSjis, tiny.c_str());
  EXPECT_EQ(zero, 0.0);
  EXPECT_TRUE(std::signbit(zero));
  EXPECT_EQ(Char_StrToDouble(kUtf16, u"2.5"), 2.5);
}

// The value as the parser defines it, step by step: the integer digits from the last with a place
// multiplied by 10 after each, the fraction digits added one by one with a place divided by 10 after
// each (from 0.1), the sign, then one multiplication or division by 10 per unit of the exponent.
double ReferenceStrToDouble(const std::string &s) {
  size_t i = 0;
  while (s[i] == ' ' || (s[i] >= 9 && s[i] <= 13)) ++i;
  const bool negative = s[i] == '-';
  if (s[i] == '-' || s[i] == '+') ++i;
  std::string whole, fraction;
  bool point = false, exponent = false, expNegative = false;
  long long expValue = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      if (exponent) expValue = std::min(expValue * 10 + (c - '0'), 1000000LL);
      else if (point) fraction += fraction.size() < 255 ? std::string(1, c) : "";
      else whole += whole.size() < 255 ? std::string(1, c) : "";
    } else if (c == '.' && !point && !exponent) {
      point = true;
    } else if ((c == 'e' || c == 'E') && !exponent) {
      exponent = true;
      if (s[i + 1] == '+' || s[i + 1] == '-') expNegative = s[++i] == '-';
    } else {
      break;
    }
  }
  if (whole.empty() && fraction.empty()) return 0.0;
  double value = 0.0, place = 1.0, fractionPlace = 0.1;
  for (size_t k = whole.size(); k-- > 0; place *= 10.0) value += (whole[k] - '0') * place;
  for (char c : fraction) {
    value += (c - '0') * fractionPlace;
    fractionPlace /= 10.0;
  }
  if (negative) value = -value;
  for (long long k = 0; k < expValue && value != 0.0 && std::isfinite(value); ++k) value = expNegative ? value / 10.0 : value * 10.0;
  return value;
}

// Bit for bit the step-by-step value, over random digit strings of every length up to past the
// 255-digit groups, with and without exponents.
TEST(CharStringNumbers, DoublesBitForBitAsDefinedStepByStep) {
  std::mt19937_64 rng(11);
  auto digits = [&](size_t n) {
    std::string d;
    for (size_t k = 0; k < n; ++k) d += char('0' + rng() % 10);
    return d;
  };
  const size_t lengths[] = {0, 1, 2, 5, 9, 15, 16, 17, 19, 23, 40, 254, 255, 256, 300};
  for (int i = 0; i < 4000; ++i) {
    std::string text = (rng() % 3 == 0 ? "-" : "") + digits(lengths[rng() % 15] * (rng() % 2));
    if (rng() % 4 != 0) text += "." + digits(lengths[rng() % 15]);
    if (rng() % 3 == 0) text += std::string(rng() % 2 ? "e-" : "E") + std::to_string(rng() % 400);
    const double want = ReferenceStrToDouble(text), got = Char_StrToDouble(kSjis, text.c_str());
    uint64_t a, b;
    std::memcpy(&a, &want, 8);
    std::memcpy(&b, &got, 8);
    EXPECT_EQ(a, b) << text;
  }
}

TEST(CharStringNumbers, IntToText) {
  char out[64];
  struct {
    int value, radix;
    const char *expected;
  } cases[] = {{-255, 16, "-ff"}, {0, 10, "0"}, {INT_MIN, 10, "-2147483648"}, {INT_MAX, 2, "1111111111111111111111111111111"},
               {35, 36, "z"}, {-36, 36, "-10"}, {INT_MIN, 16, "-80000000"}, {5, 0, ""}, {5, 1, ""}, {5, 37, ""}, {5, -2, ""}};
  for (auto &c : cases) {
    std::memset(out, 'Q', sizeof out);
    EXPECT_EQ(Char_IntToStr(kAscii, c.value, out, c.radix), out);
    EXPECT_STREQ(out, c.expected) << c.value << " " << c.radix;
  }
  char16_t wide[40];
  Char_IntToStr(kUtf16, -2147483647 - 1, wide, 10);
  EXPECT_EQ(std::u16string(wide), u"-2147483648");
  char32_t be[8];
  Char_IntToStr(32767, 12, be, 10);
  EXPECT_EQ(be[0], 0x31000000u);
  EXPECT_EQ(be[2], 0u);
}
