// CSV reader: the dialect on small fixtures written here byte for byte, the getters' conversions and
// the data error reports of bad cells with file, line and column, a code page 932 file name and the
// conversions of such texts, and a real outside table (the IEEE OUI registry of Debian's ieee-data)
// against Python's csv module.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "DataError.h"
#include "DataReports.h"
#include "FileBytes.h"
#include "csvReader.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string WriteFixture(const std::string &bytes, const std::string &name = "fixture.csv") {
  filebytes::WriteBytes(name, bytes);
  return name;
}

struct DialectCase {
  const char *what;
  std::string bytes;
  Rows rows;
};

TEST(CsvReader, Dialect) {
  const DialectCase cases[] = {
      {"signature skipped", "\xEF\xBB\xBF" "a,b\n", {{"a", "b"}}},
      {"partial signature kept", "\xEF\xBB" "A,b", {{"\xEF\xBB" "A", "b"}}},
      {"two bytes of a signature kept", "\xEF\xBB", {{"\xEF\xBB"}}},
      {"quoted comma", "a,\"b,c\",d\n", {{"a", "b,c", "d"}}},
      {"quoted cell over two lines", "x,\"line1\nline2\",y\n", {{"x", "line1\nline2", "y"}}},
      {"CR before LF dropped inside a quoted cell", "q,\"l1\r\nl2\"\r\n", {{"q", "l1\nl2"}}},
      {"empty line in the middle", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
      {"CR LF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"empty file", "", {}},
      {"last line without LF", "a,b\nc", {{"a", "b"}, {"c"}}},
      {"doubled quotes", "\"he said \"\"hi\"\"\",z", {{"he said \"hi\"", "z"}}},
      {"nothing trimmed", " a , b \n", {{" a ", " b "}}},
      {"empty cells", "a,,b,\n", {{"a", "", "b", ""}}},
      {"lone CR stays", "a\rb\n", {{"a\rb"}}},
      {"unbalanced quote takes the rest", "h\na,\"open\nrest,of\nfile\n", {{"h"}, {"a", "open\nrest,of\nfile"}}},
      {"quote then character kept unexamined", "\"\"\"x\"\"\"", {{"\"x\""}}},
      {"two quotes leave one", "a,\"\",b", {{"a", "\"", "b"}}},
  };
  for (const DialectCase &c : cases) {
    CsvReader reader(WriteFixture(c.bytes));
    EXPECT_TRUE(reader.ok) << c.what;
    EXPECT_EQ(reader.rows, c.rows) << c.what;
    EXPECT_EQ(reader.GetLines(), int(c.rows.size())) << c.what;
  }
}

TEST(CsvReader, MissingFileHasNoRows) {
  CsvReader reader("no_such_table.csv");
  EXPECT_FALSE(reader.ok);
  EXPECT_EQ(reader.GetLines(), 0);
}

TEST(CsvReader, OpensACodePage932FileName) {
  const std::wstring wide = L"\u8868\u30c6\u30fc\u30d6\u30eb.csv";  // 表 ends in the byte 0x5C in cp932
  FILE *file = _wfopen(wide.c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  std::fputs("k,v\n", file);
  std::fclose(file);
  CsvReader reader("\x95\x5C\x83\x65\x81\x5B\x83\x75\x83\x8B.csv");
  EXPECT_TRUE(reader.ok);
  EXPECT_EQ(reader.GetString(0, 1), "v");
  _wremove(wide.c_str());
}

// The game's code page 932 texts as wide paths and as UTF-8, through the library's conversion, against
// the code page's table written out by hand; a text that does not convert whole gives nothing rather
// than a shorter text (which, as a path, would name another file).
TEST(CsvReader, Cp932TextsAsWidePathsAndUtf8) {
  struct Case {
    const char *what;
    std::string cp932;
    bool converts;
    const wchar_t *wide;
    const char *utf8;
  };
  const Case cases[] = {
      {"empty", "", true, L"", ""},
      {"ASCII", "data/csv/Stage0.csv", true, L"data/csv/Stage0.csv", "data/csv/Stage0.csv"},
      {"kanji whose second byte is a backslash", "\x95\x5C\x83\x65\x81\x5B\x83\x75\x83\x8B.csv", true,
       L"\u8868\u30c6\u30fc\u30d6\u30eb.csv", "\xE8\xA1\xA8\xE3\x83\x86\xE3\x83\xBC\xE3\x83\x96\xE3\x83\xAB.csv"},
      {"the stage table's first header cell", "\x83\x82\x83\x66\x83\x8B\x8E\xED\x97\xDE", true,
       L"\u30e2\u30c7\u30eb\u7a2e\u985e", "\xE3\x83\xA2\xE3\x83\x87\xE3\x83\xAB\xE7\xA8\xAE\xE9\xA1\x9E"},
      {"half-width katakana", "\xB1\xB2", true, L"\uff71\uff72", "\xEF\xBD\xB1\xEF\xBD\xB2"},
      {"a code the code page leaves empty", "a\x85\x40" "b", false, nullptr, ""},
      {"a lead byte cut off at the end", "abc\x82", false, nullptr, ""},
      {"a zero byte inside", std::string("a\0b", 3), false, nullptr, ""},
  };
  for (const Case &c : cases) {
    std::wstring wide = L"untouched";
    EXPECT_EQ(Cp932PathToWide(c.cp932, &wide), c.converts) << c.what;
    EXPECT_TRUE(wide == (c.converts ? c.wide : L"untouched")) << c.what;
    EXPECT_EQ(Cp932ToUtf8(c.cp932), c.utf8) << c.what;
  }
}

TEST(CsvReader, StringsAndBooleans) {
  CsvReader reader(WriteFixture("YES,True,1,2,,yes ,no\nx\n"));
  EXPECT_EQ(reader.GetString(0, 1), "True");
  EXPECT_EQ(reader.GetString(1, 1), "");  // past the row's end
  EXPECT_EQ(reader.GetString(1, -1), "");
  const bool expected[] = {true, true, true, false, false, false, false, false};
  for (int column = 0; column < 8; ++column) EXPECT_EQ(reader.GetBool(0, column), expected[column]) << column;
}

// Decimal numbers only: reading stops at the first character that does not continue one, so
// "0x10" reads 0 and an exponent without digits is no exponent.
TEST(CsvReader, NumbersFollowTheStandardConversions) {
  CsvReader reader(WriteFixture("42, -7,+3,12abc,2147483647,-2147483648\n1.5, 2.5e1,,-0.25x,7,0x10,.5,1e,5.,-.5e-1,\t+2.5E+1x\n"));
  const int ints[] = {42, -7, 3, 12, 2147483647, -2147483647 - 1};
  for (int column = 0; column < 6; ++column) {
    int value = 0;
    EXPECT_TRUE(reader.GetInt(0, column, &value)) << column;
    EXPECT_EQ(value, ints[column]) << column;
  }
  const struct {
    int column;
    float value;
  } floats[] = {{0, 1.5f}, {1, 25.0f}, {2, -1.0f},  {3, -0.25f}, {4, 7.0f},  {5, 0.0f}, {6, 0.5f},
                {7, 1.0f}, {8, 5.0f},  {9, -0.05f}, {10, 25.0f}, {12, -1.0f}};  // 2 empty, 12 missing
  for (const auto &c : floats) {
    float value = 0.0f;
    EXPECT_TRUE(reader.GetFloat(1, c.column, &value)) << c.column;
    EXPECT_EQ(value, c.value) << c.column;
  }
  float three[3] = {};
  EXPECT_TRUE(reader.GetFloats(1, 0, 3, three));
  EXPECT_EQ(three[1], 25.0f);
  EXPECT_EQ(three[2], -1.0f);
}

using datareports::g_reports;

// A cell that is not a number is one data error report with the file, the file line where the row
// starts and the 1-based column; the getter answers false and leaves the value alone. Nothing throws.
TEST(CsvReader, NumberErrorsAreReportedWithFileLineAndColumn) {
  // Row 2 starts on file line 3: the row before it spans two lines.
  const std::string path = WriteFixture("h\n\"two\nlines\",x\n1,abc,99999999999,,1e99,nan,inf,.5,-,0x1p99\n", "errors.csv");
  CsvReader reader(path);
  ASSERT_EQ(reader.GetLines(), 3);
  struct Case {
    int line;
    int column;
    bool asFloat;
    const char *report;
  };
  const Case cases[] = {
      {2, 1, false, "errors.csv: line 4, column 2: \"abc\" is not a number"},
      {2, 2, false, "errors.csv: line 4, column 3: \"99999999999\" is out of range"},
      {2, 3, false, "errors.csv: line 4, column 4: \"\" is not a number"},
      {2, 1, true, "errors.csv: line 4, column 2: \"abc\" is not a number"},
      {2, 4, true, "errors.csv: line 4, column 5: \"1e99\" is out of range"},
      {2, 5, true, "errors.csv: line 4, column 6: \"nan\" is not a number"},
      {2, 6, true, "errors.csv: line 4, column 7: \"inf\" is not a number"},
      {2, 7, false, "errors.csv: line 4, column 8: \".5\" is not a number"},
      {2, 8, true, "errors.csv: line 4, column 9: \"-\" is not a number"},
      {5, 0, false, "errors.csv: line 0, column 1: \"\" is not a number"},  // past the table: an empty cell
  };
  SetDataErrorObserver(datareports::Collect);
  for (const Case &c : cases) {
    g_reports.clear();
    int i = 77;
    float f = 77.0f;
    const bool read = c.asFloat ? reader.GetFloat(c.line, c.column, &f) : reader.GetInt(c.line, c.column, &i);
    EXPECT_FALSE(read) << c.report;
    EXPECT_EQ(i, 77);
    EXPECT_EQ(f, 77.0f);
    EXPECT_EQ(g_reports, std::vector<std::string>{c.report});
  }
  g_reports.clear();
  float three[3] = {5.0f, 5.0f, 5.0f};
  EXPECT_FALSE(reader.GetFloats(2, 0, 3, three));  // stops at the first bad cell
  EXPECT_EQ(g_reports.size(), 1u);
  int one = 0;
  EXPECT_TRUE(reader.GetInt(2, 0, &one));
  EXPECT_EQ(one, 1);
  g_reports.clear();
  float hex = 5.0f;
  EXPECT_TRUE(reader.GetFloat(2, 9, &hex));
  EXPECT_EQ(hex, 0.0f) << "decimal reading stops at the x";
  EXPECT_TRUE(g_reports.empty());
  SetDataErrorObserver(nullptr);
}

TEST(CsvReader, LinesOutsideTheTableAreEmpty) {
  CsvReader reader(WriteFixture("a\n"));
  EXPECT_EQ(reader.GetString(1, 0), "");
  EXPECT_EQ(reader.GetString(-1, 0), "");
  EXPECT_FALSE(reader.GetBool(7, 0));
  float value = 0.0f;
  EXPECT_TRUE(reader.GetFloat(3, 0, &value));
  EXPECT_EQ(value, -1.0f);
}

// ---- A real table -------------------------------------------------------------------------------

uint32_t ReadU32(const std::string &data, size_t &at) {
  if (at + 4 > data.size()) throw std::runtime_error("oracle truncated");
  const auto *p = reinterpret_cast<const unsigned char *>(data.data() + at);
  at += 4;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

Rows ReadOracle(const std::string &path) {
  const std::string data = filebytes::ReadText(path);
  size_t at = 0;
  Rows rows(ReadU32(data, at));
  for (auto &row : rows) {
    row.resize(ReadU32(data, at));
    for (std::string &cell : row) {
      const uint32_t length = ReadU32(data, at);
      if (at + length > data.size()) throw std::runtime_error("oracle truncated");
      cell.assign(data, at, length);
      at += length;
    }
  }
  return rows;
}

TEST(CsvReader, IeeeOuiRegistryMatchesPythonsCsvModule) {
  const char *binary = std::getenv("UQ_BINARY_DIR");
  ASSERT_NE(binary, nullptr);
  const Rows expected = ReadOracle(std::string(binary) + "/tests/game/oracle/oui_cells.bin");
  CsvReader reader("/usr/share/ieee-data/oui.csv");
  ASSERT_TRUE(reader.ok);
  ASSERT_GT(expected.size(), 20000u);
  ASSERT_EQ(reader.rows.size(), expected.size());
  int multiLine = 0, quotes = 0, commas = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(reader.rows[i], expected[i]) << "row " << i;
    for (const std::string &cell : expected[i]) {
      multiLine += cell.find('\n') != std::string::npos;
      quotes += cell.find('"') != std::string::npos;
      commas += cell.find(',') != std::string::npos;
    }
  }
  // The table exercises what the dialect is about.
  EXPECT_GT(multiLine, 0);
  EXPECT_GT(quotes, 0);
  EXPECT_GT(commas, 0);
}

}  // namespace
