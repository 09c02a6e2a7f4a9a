// Encodings: the code-page tables built through the platform against Python's codecs (generated at
// build time by make_charset_oracle.py), conversions of all twelve encodings, the fit, drop and
// zero-unit rules, and characters cut short at the end of a source.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileBytes.h"
#include "QnBase.h"
#include "QnChar.h"

namespace {

std::vector<uint8_t> ReadOracle(const std::string &name) {
  const char *dir = std::getenv("UQ_BINARY_DIR");
  std::string path = std::string(dir != nullptr ? dir : ".") + "/tests/core/oracle/" + name;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(filebytes::ReadBytes(path, &bytes)) << path;
  return bytes;
}

std::vector<uint16_t> ReadForward(int codePage) {
  std::vector<uint8_t> bytes = ReadOracle("forward_" + std::to_string(codePage) + ".bin");
  std::vector<uint16_t> table(bytes.size() / 2);
  for (size_t i = 0; i < table.size(); ++i) table[i] = uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return table;
}

// Where the platform's tables (Wine's MultiByteToWideChar) and Python's codecs differ. Each entry is
// a known vendor difference with its reason; every other code must agree.
struct Difference {
  int codePage;
  uint32_t code;
  uint16_t platform;
};

// Explicit code points.
const Difference kKnownDifferences[] = {
    // Windows' own 932 table gives 0xA0 and 0xFD-0xFF the private-use U+F8F0-U+F8F3 (as Python's
    // cp932 does); Wine's table has no character for them.
    {932, 0xA0, 0}, {932, 0xFD, 0}, {932, 0xFE, 0}, {932, 0xFF, 0},
    // The five unassigned Windows-1252 bytes pass through as C1 controls; Python leaves them undefined.
    {1252, 0x81, 0x81}, {1252, 0x8D, 0x8D}, {1252, 0x8F, 0x8F}, {1252, 0x90, 0x90}, {1252, 0x9D, 0x9D},
    {32764, 0x81, 0x81}, {32764, 0x8D, 0x8D}, {32764, 0x8F, 0x8F}, {32764, 0x90, 0x90}, {32764, 0x9D, 0x9D},
};

// Two rules for the double-byte code pages 936, 949 and 950:
// - the byte 0x80 is a single-byte character on the platform (U+20AC in 936, U+0080 in 949 and 950)
//   that Python's codecs reject, so code 0x80 and every code 0x80xx (whose bytes decode to it first)
//   give that character;
// - the vendors' user-defined areas map to the Private Use Area, which Python's codecs leave undefined;
//   in 950 that includes the row C6A1-C8FE, where Python's cp950 keeps the ETEN kana and symbols.
bool IsRuleDifference(int codePage, uint32_t code, uint16_t platform, uint16_t python) {
  if (codePage != 936 && codePage != 949 && codePage != 950) return false;
  uint16_t single80 = codePage == 936 ? 0x20AC : 0x0080;
  if ((code == 0x80 || (code >> 8) == 0x80) && platform == single80 && python == 0) return true;
  bool eten = codePage == 950 && code >= 0xC6A1 && code <= 0xC8FE;
  return (python == 0 || eten) && platform >= 0xE000 && platform <= 0xF8FF && code >= 0x8100;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%04X", v);
  return text;
}

class CodePageTables : public ::testing::TestWithParam<int> {};

TEST_P(CodePageTables, ForwardAndReverseMatchTheOracle) {
  int codePage = GetParam();
  std::vector<uint16_t> oracle = ReadForward(codePage);
  ASSERT_EQ(65536u, oracle.size());
  std::map<uint32_t, uint16_t> known;
  for (const Difference &d : kKnownDifferences) {
    if (d.codePage == codePage) known[d.code] = d.platform;
  }
  const CHAR_CODE_TABLE_SET *tables = Char_GetCodeTables(codePage);
  ASSERT_NE(nullptr, tables);
  std::vector<uint16_t> expected = oracle;
  for (auto &k : known) expected[k.first] = k.second;
  int ruled = 0;
  for (uint32_t code = 0; code < 65536; ++code) {
    if (tables->Forward[code] != expected[code] && IsRuleDifference(codePage, code, tables->Forward[code], oracle[code])) {
      expected[code] = tables->Forward[code];
      ++ruled;
    }
  }
  EXPECT_LT(ruled, 6500) << "the rule-covered differences stay within the vendor areas";
  std::string mismatches;
  int count = 0;
  for (uint32_t code = 0; code < 65536; ++code) {
    if (tables->Forward[code] != expected[code]) {
      if (++count <= 40) {
        mismatches += "  {" + std::to_string(codePage) + ", " + Hex(code) + ", " + Hex(tables->Forward[code]) +
                      ", \"python " + Hex(oracle[code]) + "\"},\n";
      }
    }
  }
  EXPECT_EQ(0, count) << "forward differences:\n" << mismatches;
  // Reverse: every unit maps back to the highest code that reaches it.
  std::vector<uint16_t> reverse(65536, 0);
  for (uint32_t code = 0; code < 65536; ++code) {
    if (expected[code] != 0) reverse[expected[code]] = uint16_t(code);
  }
  if (codePage == TEXT_ENCODING_ISO_IEC_8859_15) {
    // The eight new characters map back to their new positions, after every other code.
    for (uint32_t code : {0xA4u, 0xA6u, 0xA8u, 0xB4u, 0xB8u, 0xBCu, 0xBDu, 0xBEu}) reverse[expected[code]] = uint16_t(code);
    for (uint32_t code : {0xA4u, 0xA6u, 0xA8u, 0xB4u, 0xB8u, 0xBCu, 0xBDu, 0xBEu}) reverse[code] = uint16_t(code);
  }
  int reverseCount = 0;
  for (uint32_t unit = 1; unit < 65536; ++unit) {
    if (tables->Reverse[unit] != reverse[unit] && ++reverseCount <= 5) {
      ADD_FAILURE() << "reverse of " << Hex(unit) << ": " << Hex(tables->Reverse[unit]) << ", expected " << Hex(reverse[unit]);
    }
  }
  EXPECT_EQ(0, reverseCount);
}

INSTANTIATE_TEST_SUITE_P(AllTableEncodings, CodePageTables, ::testing::Values(932, 936, 949, 950, 1252, 32764));

// Every character of a table encoding converts to UTF-16 (general path or pair converter) as the
// oracle decodes it, and back to its own code unless another code of the same character wins.
TEST_P(CodePageTables, WholeStringsRoundTripThroughUtf16) {
  int codePage = GetParam();
  const CHAR_CODE_TABLE_SET *tables = Char_GetCodeTables(codePage);
  std::vector<uint8_t> text;
  std::vector<uint16_t> expected;
  std::vector<uint8_t> back;
  for (uint32_t code = 1; code < 65536; ++code) {
    uint16_t unit = tables->Forward[code];
    if (unit == 0 || (code >= 256 && (code & 0xFF) == 0)) continue;  // a zero second byte ends a string
    if (code >= 256) {
      text.push_back(uint8_t(code >> 8));
      text.push_back(uint8_t(code));
    } else {
      // Single bytes that read as lead bytes cannot stand alone in a string.
      bool lead = codePage == 932 ? ((code >= 0x81 && code <= 0x9F) || (code >= 0xE0 && code <= 0xFC))
                                  : (codePage != 1252 && codePage != 32764 && code >= 0x80);
      if (lead) continue;
      text.push_back(uint8_t(code));
    }
    expected.push_back(unit);
    uint32_t winner = tables->Reverse[unit];
    if (winner >= 256) {
      back.push_back(uint8_t(winner >> 8));
      back.push_back(uint8_t(winner));
    } else {
      back.push_back(uint8_t(winner));
    }
  }
  text.push_back(0);
  int needed = Char_ConvertString(text.data(), -1, codePage, nullptr, 0, TEXT_ENCODING_UTF16LE);
  ASSERT_EQ(int(expected.size() + 1) * 2, needed);
  std::vector<uint16_t> wide(expected.size() + 1);
  ASSERT_EQ(needed, Char_ConvertString(text.data(), -1, codePage, wide.data(), needed, TEXT_ENCODING_UTF16LE));
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expected[i], wide[i]) << "character " << i;
  EXPECT_EQ(0, wide.back());
  std::vector<uint8_t> narrow(back.size() + 1);
  ASSERT_EQ(int(back.size() + 1), Char_ConvertString(wide.data(), -1, TEXT_ENCODING_UTF16LE, narrow.data(),
                                                     int64_t(narrow.size()), codePage));
  EXPECT_TRUE(std::equal(back.begin(), back.end(), narrow.begin()));
}

// The Unicode encodings against Python's encoders: every ordered pair converts the sample exactly.
TEST(UnicodeEncodings, EveryPairConvertsTheSampleExactly) {
  const int encodings[] = {1200, 1201, 32766, 32767, 65001};
  std::map<int, std::vector<uint8_t>> samples;
  for (int e : encodings) samples[e] = ReadOracle("sample_" + std::to_string(e) + ".bin");
  for (int from : encodings) {
    for (int to : encodings) {
      std::vector<uint8_t> source = samples[from];
      source.resize(source.size() + 4, 0);
      const std::vector<uint8_t> &expected = samples[to];
      int unit = Char_GetFormatUnitSize(to);
      int needed = Char_ConvertString(source.data(), -1, from, nullptr, 0, to);
      ASSERT_EQ(int(expected.size()) + unit, needed) << from << " -> " << to;
      std::vector<uint8_t> out(size_t(needed) + 8, 0xCC);
      ASSERT_EQ(needed, Char_ConvertString(source.data(), -1, from, out.data(), needed, to));
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << from << " -> " << to;
      EXPECT_EQ(0xCC, out[size_t(needed)]) << "nothing written past the destination";
    }
  }
}

// ---- Rules of the conversion ---------------------------------------------------------------------

std::vector<uint8_t> ByteList(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(uint8_t(b));
  return v;
}

TEST(ConvertString, SizesFitAndTerminators) {
  // A two-byte Shift-JIS character with a count of 1 is cut short by the count: it is not read, since
  // the source may end there (nothing is read past the count), and it ends the string.
  auto sjis = ByteList({0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0});
  uint16_t wide[8] = {};
  EXPECT_EQ(2, Char_ConvertString(sjis.data(), 1, 932, wide, sizeof(wide), 1200));
  EXPECT_EQ(4, Char_ConvertString(sjis.data(), 2, 932, wide, sizeof(wide), 1200));
  EXPECT_EQ(0x3042, wide[0]);
  // 932 -> 1200 into 6 bytes: two characters and the terminator.
  EXPECT_EQ(6, Char_ConvertString(sjis.data(), -1, 932, wide, 6, 1200));
  EXPECT_EQ(0x3044, wide[1]);
  EXPECT_EQ(0, wide[2]);
  // Pair converter: a character that does not fit is skipped, a later shorter one is written.
  const char16_t a1[] = u"\u3042a";
  uint8_t utf8[8] = {};
  EXPECT_EQ(4, Char_ConvertString(a1, -1, 1200, utf8, 4, 65001));
  EXPECT_EQ(0, std::memcmp(utf8, "\xE3\x81\x82", 4));
  const char16_t a2[] = u"a\u3042a";
  EXPECT_EQ(3, Char_ConvertString(a2, -1, 1200, utf8, 4, 65001));
  EXPECT_STREQ("aa", reinterpret_cast<char *>(utf8));
  // General path: stops at the first character that does not fit.
  uint8_t gbk[8] = {};
  const char16_t a3[] = u"a\u4E00a";
  EXPECT_EQ(2, Char_ConvertString(a3, -1, 1200, gbk, 3, 936));
  EXPECT_STREQ("a", reinterpret_cast<char *>(gbk));
  EXPECT_EQ(4, Char_ConvertString(a3, -1, 1200, gbk, 4, 936)) << "room left after it is the terminator's";
  // Same encoding, 7 bytes: two units copied, the terminator in bytes 4 and 5.
  const char16_t abc[] = u"abc";
  uint8_t seven[8];
  std::memset(seven, 0xCC, sizeof(seven));
  EXPECT_EQ(6, Char_ConvertString(abc, -1, 1200, seven, 7, 1200));
  EXPECT_EQ(0, seven[4] | seven[5]);
  EXPECT_EQ(0xCC, seven[6]);
  // A null destination gives the full size on every path, whatever the size says.
  EXPECT_EQ(8, Char_ConvertString("abc", -1, 65001, nullptr, 1, 1200));
  EXPECT_EQ(4, Char_ConvertString("abc", -1, 65001, nullptr, 1, 936));
  // Too small for the terminator: nothing written, 0.
  uint16_t tiny = 0x5555;
  EXPECT_EQ(0, Char_ConvertString("abc", -1, 65001, &tiny, 1, 1200));
  EXPECT_EQ(0x5555, tiny);
  // Unsupported encodings.
  EXPECT_EQ(0, Char_ConvertString("abc", -1, 65001, wide, sizeof(wide), 1234));
  EXPECT_EQ(-1, Char_ConvertString("abc", -1, 1234, wide, sizeof(wide), 1234));
  EXPECT_EQ(2, Char_ConvertString("abc", -1, 1234, wide, sizeof(wide), 1200));
  EXPECT_EQ(0, wide[0]);
}

TEST(ConvertString, UnmappableCharacters) {
  // U+10000: a pair in UTF-16, dropped by the pair converter to 932, a zero byte through the general path.
  uint16_t wide[4] = {};
  EXPECT_EQ(6, Char_ConvertString("\xF0\x90\x80\x80", -1, 65001, wide, sizeof(wide), 1200));
  EXPECT_EQ(0xD800, wide[0]);
  EXPECT_EQ(0xDC00, wide[1]);
  char narrow[8];
  std::memset(narrow, 0x11, sizeof(narrow));
  EXPECT_EQ(1, Char_ConvertString(wide, -1, 1200, narrow, sizeof(narrow), 932));
  EXPECT_EQ(2, Char_ConvertString(wide, -1, 1200, narrow, sizeof(narrow), 936));
  EXPECT_EQ(0, narrow[0]);
  // A 932 code without a Unicode character becomes a zero unit and is still counted.
  auto sjis = ByteList({0x41, 0x85, 0x40, 0x42, 0});  // 0x8540 is unassigned
  uint16_t out[8];
  EXPECT_EQ(8, Char_ConvertString(sjis.data(), -1, 932, out, sizeof(out), 1200));
  EXPECT_EQ(0x41, out[0]);
  EXPECT_EQ(0, out[1]);
  EXPECT_EQ(0x42, out[2]);
  // ASCII passes bytes 0x80-0xFF as codes 128-255, and drops what is beyond 255.
  EXPECT_EQ(4, Char_ConvertString("\xE9", -1, 32765, out, sizeof(out), 1200));
  EXPECT_EQ(0xE9, out[0]);
  const char16_t e[] = u"\u00E9\u3042!";
  EXPECT_EQ(3, Char_ConvertString(e, -1, 1200, narrow, sizeof(narrow), 32765));
  EXPECT_STREQ("\xE9!", narrow);
  // ISO-8859-15 against Windows-1252 at 0xA4.
  EXPECT_EQ(0x20ACu, Char_ConvertCode(0xA4, 32764, 1200));
  EXPECT_EQ(0xA4u, Char_ConvertCode(0xA4, 1252, 1200));
  EXPECT_EQ(0xA4u, Char_ConvertCode(0xA4, 1200, 32764));
  EXPECT_EQ(0x41u, Char_ConvertCode(0x41, 1200, 936));
  EXPECT_EQ(0x41u, Char_ConvertCode(0x41, 950, 1200));
}

// Characters cut short by the end of the data are never read past: each case sits at the very end
// of a guarded page, so a read beyond it would fault.
TEST(ConvertString, CutShortCharactersNeverReadPastTheSource) {
  struct Case { int encoding; std::vector<uint8_t> bytes; int64_t count; };
  const Case cases[] = {
      {932, ByteList({0x41, 0x82}), 2},             // lead byte at the end of the count
      {936, ByteList({0x41, 0xB0}), 2},
      {65001, ByteList({0x41, 0xE3, 0x81}), 3},     // UTF-8 lead announcing three bytes, two given
      {65001, ByteList({0x41, 0xFC, 0x80, 0x80}), 4},
      {1200, ByteList({0x41, 0x00, 0x00, 0xD8}), 2},  // high surrogate at the end
      {1201, ByteList({0x00, 0x41, 0xD8, 0x00}), 2},
  };
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  uint8_t *pages = static_cast<uint8_t *>(VirtualAlloc(nullptr, info.dwPageSize * 2, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  DWORD old;
  VirtualProtect(pages + info.dwPageSize, info.dwPageSize, PAGE_NOACCESS, &old);
  for (const Case &c : cases) {
    uint8_t *at = pages + info.dwPageSize - c.bytes.size();
    std::memcpy(at, c.bytes.data(), c.bytes.size());
    for (int to : {1200, 1201, 32766, 32767, 65001, 932, 936, 32765}) {
      if (to == c.encoding) continue;
      uint8_t out[64];
      int n = Char_ConvertString(at, c.count, c.encoding, out, sizeof(out), to);
      EXPECT_EQ(Char_GetFormatUnitSize(to) * 2, n) << c.encoding << " -> " << to << ": only the 'A' is converted";
    }
  }
  // Terminated strings: a character cut by its terminator ends the string.
  auto lead = ByteList({0x41, 0x82, 0x00, 0x99});
  EXPECT_EQ(1, Char_GetStringCharCount(lead.data(), 932));
  EXPECT_EQ(1, Char_GetCharBytes(lead.data() + 1, 932)) << "stepping lands on the terminator";
  int bytes = -1;
  EXPECT_EQ(0u, Char_GetCode(lead.data() + 1, 932, &bytes));
  EXPECT_EQ(0, bytes);
  auto utf8 = ByteList({0xE3, 0x81, 0x00});
  EXPECT_EQ(2, Char_GetCharBytes(utf8.data(), 65001));
  VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(Characters, ReadWriteAndCount) {
  int bytes;
  EXPECT_EQ(0x1F600u, Char_GetCode("\xF0\x9F\x98\x80", 65001, &bytes));
  EXPECT_EQ(4, bytes);
  EXPECT_EQ(0x7FFFFFFFu, Char_GetCode("\xFD\xBF\xBF\xBF\xBF\xBF", 65001, &bytes));
  EXPECT_EQ(6, bytes);
  EXPECT_EQ(0u, Char_GetCode("\x80", 65001, &bytes));
  EXPECT_EQ(0, bytes);
  EXPECT_EQ(-1, Char_GetCharBytes("\xFE", 65001));
  EXPECT_EQ(0u, Char_GetCode(u"", 1200, &bytes));
  EXPECT_EQ(2, bytes);
  uint8_t out[8];
  EXPECT_EQ(6, Char_PutCode(0x7FFFFFFF, 65001, out, 6));
  EXPECT_EQ(0, Char_PutCode(0x80000000u, 65001, out, 8));
  EXPECT_EQ(0, Char_PutCode(0x110000, 1200, out, 8));
  EXPECT_EQ(0, Char_PutCode(0x3042, 65001, nullptr, 2)) << "room is tested with a null destination too";
  EXPECT_EQ(2, Char_PutCode(0x8140, 932, out, 2));
  EXPECT_EQ(0x81, out[0]);
  EXPECT_EQ(4, Char_PutCode(0x12345678, 32767, out, 4));
  EXPECT_EQ(0x12, out[0]);
  const char *s = "a\x82\xA0z";
  EXPECT_EQ(3, Char_GetStringCharCount(s, 932));
  EXPECT_EQ(s + 3, Char_GetStringCharAddress(s, 932, 2));
  EXPECT_EQ(s + 4, Char_GetStringCharAddress(s, 932, 3));
  EXPECT_EQ(nullptr, Char_GetStringCharAddress(s, 932, 4));
  uint32_t codes[8];
  EXPECT_EQ(16, Char_StringToCodes(s, 932, codes));
  EXPECT_EQ(0x82A0u, codes[1]);
  EXPECT_EQ(0u, codes[3]);
  EXPECT_EQ(-1, Char_GetFormatUnitSize(437));
}

TEST(Formats, OemCodePageMapping) {
  int charset;
  EXPECT_EQ(932, Char_NarrowFormatForCodePage(437, &charset));
  EXPECT_EQ(1, charset);
  EXPECT_EQ(932, Char_NarrowFormatForCodePage(65001, &charset));
  EXPECT_EQ(949, Char_NarrowFormatForCodePage(949, &charset));
  EXPECT_EQ(2, charset);
  EXPECT_EQ(32764, Char_NarrowFormatForCodePage(32764, &charset));
  EXPECT_EQ(6, charset);
  EXPECT_EQ(1200, Char_GetWideFormat());
}

// The settings are what the library's wide functions read, and a charset set counts as set up.
TEST(Formats, WideFormatAndCharsetAreSetAndUsed) {
  const int narrow = Char_GetNarrowFormat(), wide = Char_GetWideFormat(), charset = Char_GetCharset();
  // Read as UTF-16BE, the unit stored as the bytes 00 41 is 'A'.
  const wchar_t text[] = L"x\x4100";
  EXPECT_EQ(nullptr, Base_WStrFindChar(text, 'A'));
  Char_SetWideFormat(TEXT_ENCODING_UTF16BE);
  EXPECT_EQ(1201, Char_GetWideFormat());
  EXPECT_EQ(text + 1, Base_WStrFindChar(text, 'A'));

  Char_SetCharset(TEXT_CHARSET_BIG5);
  EXPECT_EQ(3, Char_GetCharset());
  EXPECT_EQ(3, Char_SetupDefaultFormats());
  EXPECT_EQ(1201, Char_GetWideFormat());
  // A narrow encoding of no charset of its own keeps the one set.
  Char_SetNarrowFormat(TEXT_ENCODING_UTF16LE);
  EXPECT_EQ(3, Char_GetCharset());

  // No charset: the default set-up runs again, from the OEM code page.
  Char_SetCharset(0);
  int oemCharset = 0;
  const int oemNarrow = Char_NarrowFormatForCodePage(int(GetOEMCP()), &oemCharset);
  EXPECT_EQ(1200, Char_SetupDefaultFormats());
  EXPECT_EQ(1200, Char_GetWideFormat());
  EXPECT_EQ(oemNarrow, Char_GetNarrowFormat());
  EXPECT_EQ(oemCharset, Char_GetCharset());

  Char_SetNarrowFormat(narrow);
  Char_SetWideFormat(wide);
  Char_SetCharset(charset);
}

}  // namespace
