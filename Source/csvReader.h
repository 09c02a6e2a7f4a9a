// CsvReader: reads a whole CSV table into rows of text cells and answers typed cell queries. Every
// data table of the game goes through it. The dialect: an optional UTF-8 signature; lines end at LF
// with a CR before it dropped; a record continues over the next line while it holds an odd number of
// double quotes; cells split at commas outside quotes; a quote is removed and the character after it
// kept unexamined (so a doubled quote gives one); nothing is trimmed.
#pragma once

#include <string>
#include <vector>

// A game path (code page 932) as the wide path the platform opens; false when it does not convert
// (a byte sequence that is no character of the code page, or a zero byte).
bool Cp932PathToWide(const std::string &path, std::wstring *wide);
// Code page 932 text as UTF-8 (Dear ImGui's labels) and back (what is typed into Dear ImGui); "" when
// it does not convert.
std::string Cp932ToUtf8(const std::string &text);
std::string Utf8ToCp932(const std::string &text);

class CsvReader {
 public:
  // Opens path (code page 932, relative to the working directory) and reads it whole. ok tells
  // whether it could be opened; on failure there are no rows.
  explicit CsvReader(const std::string &path);

  int GetLines() const;
  // A copy of the cell; "" for a line or a column outside the table.
  std::string GetString(int line, int column) const;
  // The cell as a 32-bit decimal integer (leading white space and a sign allowed, reading stops at the
  // first non-digit). A cell that does not begin with a number, or a value outside 32 bits, is
  // reported as a data error that names the file, line and column; then false, value unchanged, and
  // the caller leaves the row out.
  bool GetInt(int line, int column, int *value) const;
  // -1.0 for an empty cell; otherwise as GetInt for a finite decimal floating-point number (digits
  // with an optional point and exponent; "0x10" reads 0, "nan" and "inf" are not numbers).
  bool GetFloat(int line, int column, float *value) const;
  // count cells from column on, each as GetFloat; false (reported) at the first that is not one.
  bool GetFloats(int line, int column, int count, float *values) const;
  // True when the cell, lower-cased, is "yes", "true" or "1".
  bool GetBool(int line, int column) const;
  // The path given at construction, and the 1-based file line where a row starts (0 outside the
  // rows): data error reports name both.
  const std::string &GetPath() const;
  int GetFileLine(int line) const;

  std::vector<std::vector<std::string>> rows;
  bool ok = false;

 private:
  void Parse(const std::string &bytes);
  const std::string &Cell(int line, int column) const;
  void ReportNumberError(int line, int column, bool fraction) const;

  std::string path_;
  std::vector<int> firstFileLine_;  // the 1-based file line where each row starts
};
