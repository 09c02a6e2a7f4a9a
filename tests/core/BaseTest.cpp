// Standard function replacements: memory loops against the C library and a temporary copy,
// the reversed compare sign, float classes from hand-built bit patterns, 128-bit arithmetic
// against GCC's __int128, truncating conversions, the current folder read through a stand-in for
// the system's call.

#include <windows.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "QnBase.h"
#include "QnWinAPI.h"

TEST(BaseMemory, CompareHasTheReversedSign) {
  EXPECT_EQ(Base_MemCompare("abc", "abd", 3), 1);
  EXPECT_EQ(Base_MemCompare("abd", "abc", 3), -1);
  EXPECT_EQ(Base_MemCompare("abc", "abd", 2), 0);
  EXPECT_EQ(Base_MemCompare("abc", "xyz", 0), 0);
  // Bytes compare unsigned.
  EXPECT_EQ(Base_MemCompare("\x80", "\x01", 1), -1);
}

TEST(BaseMemory, MoveOverlapsLikeATemporaryCopy) {
  for (int shift : {2, -2, 0}) {
    unsigned char buffer[16], expected[16], temp[10];
    for (int i = 0; i < 16; ++i) buffer[i] = expected[i] = static_cast<unsigned char>(i + 1);
    int from = shift >= 0 ? 0 : 4, to = from + shift;
    std::memcpy(temp, expected + from, 10);
    std::memcpy(expected + to, temp, 10);
    Base_MemMove(buffer + to, buffer + from, 10);
    EXPECT_EQ(std::memcmp(buffer, expected, 16), 0) << shift;
  }
}

TEST(BaseMemory, CopyAndFill) {
  unsigned char a[40], b[40];
  for (int i = 0; i < 40; ++i) a[i] = static_cast<unsigned char>(i * 7);
  std::memset(b, 0xEE, sizeof b);
  Base_MemCopy(b + 1, a, 30);
  EXPECT_EQ(std::memcmp(b + 1, a, 30), 0);
  EXPECT_EQ(b[0], 0xEE);
  EXPECT_EQ(b[31], 0xEE);
  Base_MemSet(b, 0x1234, 5);  // the low byte only
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b[i], 0x34);
  EXPECT_EQ(b[5], a[4]);
  int32_t words[6] = {};
  Base_MemSet32(words + 1, -7, 4);
  EXPECT_EQ(words[0], 0);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(words[i], -7);
  EXPECT_EQ(words[5], 0);
}

TEST(BaseMath, FloatClassFromBitPatterns) {
  auto fromBits = [](uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  };
  struct {
    uint64_t bits;
    int expected;
  } cases[] = {
      {0x7FF0000000000001ull, 1},    {0x7FF8000000000000ull, 2},   {0xFFF8000000000000ull, 2},
      {0xFFF0000000000000ull, 4},    {0xBFF0000000000000ull, 8},   {0x800000000000000Full, 16},
      {0x8000000000000000ull, 32},   {0x0000000000000000ull, 64},  {0x0000000000000001ull, 128},
      {0x3FF0000000000000ull, 256},  {0x7FF0000000000000ull, 512}, {0x0010000000000000ull, 256},
  };
  for (auto c : cases) EXPECT_EQ(Base_FloatClass(fromBits(c.bits)), c.expected) << std::hex << c.bits;
}

TEST(BaseMath, FloatFormsRoundTheDoubleResult) {
  float s, c;
  Base_SinCos(1.0f, &s, &c);
  EXPECT_EQ(s, static_cast<float>(std::sin(1.0)));
  EXPECT_EQ(c, static_cast<float>(std::cos(1.0)));
  EXPECT_EQ(Base_Sqrt(2.0f), static_cast<float>(std::sqrt(2.0)));
  EXPECT_EQ(Base_Atan2(1.0f, -1.0f), static_cast<float>(std::atan2(1.0, -1.0)));
  EXPECT_EQ(Base_Pow(2.0f, 0.5f), static_cast<float>(std::sqrt(2.0)));
  // asin(0.5) is pi/6; out of [-1, 1] there is no angle.
  EXPECT_EQ(Base_Asin(0.5f), static_cast<float>(3.14159265358979323846 / 6));
  EXPECT_EQ(Base_Asin(-1.0f), static_cast<float>(-3.14159265358979323846 / 2));
  EXPECT_EQ(Base_Asin(0.0f), 0.0f);
  EXPECT_TRUE(std::isnan(Base_Asin(1.5f)));
  EXPECT_DOUBLE_EQ(Base_Log10(1000.0), 3.0);
}

TEST(BaseConversion, TruncatesTowardZero) {
  const double d[4] = {1.9, -1.9, 2147483647.5, -2147483648.9};
  int32_t out[4];
  Base_DoubleToInt4(d, out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], -1);
  EXPECT_EQ(out[2], 2147483647);
  EXPECT_EQ(out[3], INT32_MIN);
  const float f[4] = {3e9f, -0.5f, NAN, 7.99f};
  Base_FloatToInt4(f, out);
  EXPECT_EQ(out[0], INT32_MIN);  // out of range: integer indefinite
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], INT32_MIN);
  EXPECT_EQ(out[3], 7);
  EXPECT_EQ(Base_DoubleToInt64(-12345678901.7), -12345678901LL);
  EXPECT_EQ(Base_DoubleToInt64(1e30), INT64_MIN);
}

TEST(Base128, ProductAndQuotient) {
  const uint32_t max[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  uint32_t product[4];
  Base_Mul64To128(max, max, product);
  EXPECT_EQ(product[0], 1u);
  EXPECT_EQ(product[1], 0u);
  EXPECT_EQ(product[2], 4294967294u);
  EXPECT_EQ(product[3], 4294967295u);

  const uint32_t twoTo64[4] = {0, 0, 1, 0}, three[2] = {3, 0};
  uint32_t q[2];
  Base_Div128By64(twoTo64, three, q);
  EXPECT_EQ(q[0] | static_cast<uint64_t>(q[1]) << 32, 6148914691236517205ull);

  // Ticks x unit / frequency as the clocks use them: the product against 32-bit schoolbook
  // multiplication, the quotient by q * d <= n < (q + 1) * d.
  std::mt19937_64 rng(3);
  for (int i = 0; i < 200; ++i) {
    uint64_t a = rng(), b = rng() >> (i % 64), d = (rng() >> (i % 63)) | 1;
    uint32_t wa[2] = {static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32)};
    uint32_t wb[2] = {static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32)};
    uint32_t wd[2] = {static_cast<uint32_t>(d), static_cast<uint32_t>(d >> 32)};
    Base_Mul64To128(wa, wb, product);
    uint64_t limbs[4] = {};
    for (int x = 0; x < 2; ++x) {
      uint64_t carry = 0;
      for (int y = 0; y < 2; ++y) {
        uint64_t t = static_cast<uint64_t>(wa[x]) * wb[y] + limbs[x + y] + carry;
        limbs[x + y] = static_cast<uint32_t>(t);
        carry = t >> 32;
      }
      limbs[x + 2] += carry;
    }
    for (int w = 0; w < 4; ++w) ASSERT_EQ(product[w], limbs[w]) << i;
    if (b >= d) continue;  // the quotient would not fit 64 bits
    Base_Div128By64(product, wd, q);
    unsigned __int128 n = static_cast<unsigned __int128>(a) * b;
    unsigned __int128 low = static_cast<unsigned __int128>(q[0] | static_cast<uint64_t>(q[1]) << 32) * d;
    ASSERT_LE(low, n) << i;
    ASSERT_GT(low + d, n) << i;
  }
  const uint32_t zero[2] = {0, 0};
  Base_Div128By64(twoTo64, zero, q);
  EXPECT_EQ(q[0], 0u);
  EXPECT_EQ(q[1], 0u);
}

// The string and formatting replacements bind the current encodings: narrow text in the narrow
// encoding (932 under this test's OEM code page), wide text in UTF-16.
TEST(BaseStrings, NarrowAndWideForwarding) {
  char narrow[16];
  Base_StrCopyBuf(narrow, 4, "abcdef");
  EXPECT_STREQ(narrow, "abc");
  Base_StrCatBuf(narrow, sizeof narrow, "\x95\x5C" "d");
  EXPECT_EQ(Base_StrLength(narrow), 6);
  EXPECT_EQ(Base_StrFindChar(narrow, '\\'), nullptr);  // inside a double-byte character
  EXPECT_EQ(Base_StrFindChar(narrow, 'd'), narrow + 5);
  EXPECT_EQ(Base_StrCompareNoCase("ABC", "abc"), 0);
  EXPECT_EQ(Base_StrNCompare("abcx", "abcy", 3), 0);
  EXPECT_EQ(Base_StrFormatBuf(narrow, 8, "%d-%s", 42, "xyzzy"), 7);
  EXPECT_STREQ(narrow, "42-xyzz");
  EXPECT_EQ(Base_Atoi(" -17z"), -17);
  EXPECT_EQ(Base_Atof("2.5e1"), 25.0);

  wchar_t wide[32];
  EXPECT_EQ(Base_WStrFormatBuf(wide, 32, L"%s|%S|%03d", L"w", "n", 7), 7);
  EXPECT_EQ(std::wstring(wide), L"w|n|007");
  Base_WStrCopy(wide, L"path/to/file");
  EXPECT_EQ(Base_WStrFindLastChar(wide, L'/'), wide + 7);
  EXPECT_EQ(Base_WStrFindStr(wide, L"to"), wide + 5);
  Base_WStrUpper(wide);
  EXPECT_EQ(std::wstring(wide), L"PATH/TO/FILE");
  EXPECT_EQ(Base_WStrCompareNoCase(wide, L"path/to/file"), 0);
  EXPECT_EQ(Base_WIntToStr(-255, wide, 16), wide);
  EXPECT_EQ(std::wstring(wide), L"-ff");
  EXPECT_EQ(Base_WStrFormat(wide, L"%5.1f", 2.25), 5);
  EXPECT_EQ(std::wstring(wide), L"  2.2");
}

// The copies and appends the other forwarding test leaves out, against the results worked out by hand:
// a copy of at most n characters cut to the buffer (and unterminated when it fills it), an append
// without bound, a bounded append, and the comparison and search.
TEST(BaseStrings, CopiesAppendsComparesAndSearches) {
  char narrow[8];
  std::memset(narrow, '#', sizeof narrow);
  Base_StrCopy(narrow, "abc");
  EXPECT_EQ(std::string(narrow, 5), std::string("abc\0#", 5));

  struct NarrowCopy {
    int64_t bytes;
    int n;
    const char *expected;  // the 8 bytes after the copy into "########"
  } narrowCopies[] = {
      {8, 3, "abc#####"},          // n units, no terminator
      {8, 10, "abcdef\0\0"},      // the source and zero units up to the buffer
      {4, 10, "abcd####"},         // cut to the buffer: unterminated
      {1, 10, "a#######"},
      {0, 10, "########"},         // no unit: nothing
      {8, 0, "########"},
  };
  for (const NarrowCopy &c : narrowCopies) {
    std::memset(narrow, '#', sizeof narrow);
    Base_StrNCopyBuf(narrow, c.bytes, "abcdef", c.n);
    EXPECT_EQ(std::string(narrow, 8), std::string(c.expected, 8)) << c.bytes << " bytes, n " << c.n;
  }

  struct Compare {
    const char *a, *b;
    int expected;
  } compares[] = {
      {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1}, {"abc", "ab", 1},
      {"", "", 0},       {"\x80", "\x7F", 1},  // units compare unsigned
      {"ABC", "abc", -1},                      // case counts
  };
  for (const Compare &c : compares) EXPECT_EQ(Base_StrCompare(c.a, c.b), c.expected) << c.a << " / " << c.b;

  // Wide: units of 2 bytes, so byte sizes count twice the characters.
  wchar_t wide[8];
  struct WideCopy {
    int64_t bytes;
    int n;
    const wchar_t *expected;
  } wideCopies[] = {
      {16, 2, L"ab######"}, {16, 8, L"abcdef\0\0"}, {8, 8, L"abcd####"}, {5, 8, L"ab######"}, {1, 8, L"########"},
  };
  for (const WideCopy &c : wideCopies) {
    std::wmemset(wide, L'#', 8);
    Base_WStrNCopyBuf(wide, c.bytes, L"abcdef", c.n);
    EXPECT_EQ(std::wstring(wide, 8), std::wstring(c.expected, 8)) << c.bytes << " bytes, n " << c.n;
  }

  wchar_t joined[16] = L"path";
  Base_WStrCat(joined, L"/to");
  Base_WStrCat(joined, L"");
  EXPECT_EQ(std::wstring(joined), L"path/to");
  struct WideAppend {
    const wchar_t *start;
    int64_t bytes;
    const wchar_t *expected;
  } appends[] = {
      {L"ab", 16, L"abxyz"},  // room for all
      {L"ab", 8, L"abx"},     // 4 units: 3 characters and the terminator
      {L"abc", 8, L"abc"},    // already at the last unit: nothing
      {L"", 4, L"x"},
  };
  for (const WideAppend &c : appends) {
    wchar_t buffer[8];
    std::wmemset(buffer, L'#', 8);
    Base_WStrCopy(buffer, c.start);
    Base_WStrCatBuf(buffer, c.bytes, L"xyz");
    EXPECT_EQ(std::wstring(buffer), std::wstring(c.expected)) << c.start << " in " << c.bytes << " bytes";
  }

  const wchar_t *text = L"a/b\x3042" L"c/\xD83D\xDE00";
  EXPECT_EQ(Base_WStrFindChar(text, L'/'), text + 1);
  EXPECT_EQ(Base_WStrFindChar(text, 0x3042), text + 3);
  EXPECT_EQ(Base_WStrFindChar(text, L'z'), nullptr);
  EXPECT_EQ(Base_WStrFindChar(L"", L'a'), nullptr);
}

// The system's current folder as a test sets it: longer than the first buffer it is asked with, or a
// failed read.
struct FakeCurrentDirectory {
  static inline std::wstring folder;
  static inline bool fail = false;
  static DWORD WINAPI Get(DWORD length, LPWSTR buffer) {
    if (fail) return 0;
    if (length <= folder.size()) return DWORD(folder.size() + 1);  // the size it needs, nothing written
    std::wmemcpy(buffer, folder.c_str(), folder.size() + 1);
    return DWORD(folder.size());
  }
};

TEST(BaseDirectory, LongFoldersAreReadAgainAndFailuresGiveAnEmptyText) {
  WinAPI_Setup();
  ASSERT_EQ(g_WinAPI.Wide, 1);
  const decltype(&::GetCurrentDirectoryW) original = g_WinAPI.GetCurrentDirectoryW;
  g_WinAPI.GetCurrentDirectoryW = &FakeCurrentDirectory::Get;
  struct Case {
    std::wstring folder;
    bool fail;
    std::wstring expected;
  } cases[] = {{L"C:\\" + std::wstring(1500, L'd'), false, L"C:\\" + std::wstring(1500, L'd')},
               {L"C:\\" + std::wstring(1020, L'e'), false, L"C:\\" + std::wstring(1020, L'e')},  // 1023: fits
               {L"C:\\" + std::wstring(1021, L'f'), false, L"C:\\" + std::wstring(1021, L'f')},  // 1024: read again
               {L"C:\\short", true, L""}};
  for (const Case &c : cases) {
    FakeCurrentDirectory::folder = c.folder;
    FakeCurrentDirectory::fail = c.fail;
    wchar_t out[2048];
    std::wmemset(out, L'#', 2048);
    EXPECT_EQ(Base_WGetCurrentDir(out, sizeof out), out);
    EXPECT_EQ(std::wstring(out), c.expected) << c.folder.size();
  }
  g_WinAPI.GetCurrentDirectoryW = original;
}

TEST(BaseDirectory, ChangeAndRead) {
  wchar_t before[1024], now[1024];
  Base_WGetCurrentDir(before, sizeof before);
  EXPECT_NE(before[0], 0);
  EXPECT_EQ(Base_WChangeDir(L"Z:\\no\\such\\folder\\anywhere"), -1);
  Base_WGetCurrentDir(now, sizeof now);
  EXPECT_EQ(std::wstring(now), std::wstring(before));
  EXPECT_EQ(Base_WChangeDir(L".."), 0);
  Base_WGetCurrentDir(now, sizeof now);
  EXPECT_NE(std::wstring(now), std::wstring(before));
  EXPECT_EQ(Base_WChangeDir(before), 0);
  // A destination too small for the folder gets it cut, terminated.
  wchar_t tiny[4];
  Base_WGetCurrentDir(tiny, sizeof tiny);
  EXPECT_EQ(std::wstring(tiny), std::wstring(before).substr(0, 3));
}
