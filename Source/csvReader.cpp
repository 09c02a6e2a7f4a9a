// CsvReader: the game's CSV dialect and its typed getters, and the game's code page 932 texts in the
// other encodings. Calls: the C runtime's wide open (the path converted from code page 932 by the
// library), the game's number conversions and data error reports. State: the reader's rows.

#include "csvReader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "DataError.h"
#include "Quenra.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr unsigned char CSV_SIGNATURE[3] = {0xEF, 0xBB, 0xBF};
static constexpr size_t CSV_READ_CHUNK = 1 << 16;
static const std::string CSV_EMPTY_CELL;

// ---- Internal functions -------------------------------------------------------------------------

// The whole file, or false when it cannot be opened or read. Game paths are code page 932 bytes; the
// runtime's narrow open would read them in the system code page.
static bool Csv_ReadFile(const std::string &path, std::string &bytes) {
  std::wstring wide;
  if (!Cp932PathToWide(path, &wide)) return false;
  FILE *file = _wfopen(wide.c_str(), L"rb");
  if (file == nullptr) return false;
  bytes.clear();
  char chunk[CSV_READ_CHUNK];
  size_t read = 0;
  while ((read = std::fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.append(chunk, read);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

// A narrow text (code page 932 or UTF-8) in another of the library's encodings, whose code unit is
// CharT. False when it does not convert whole: the library writes a character the encoding lacks as a
// zero unit and ends a text at a zero byte or at a lead byte cut off by its end, each of which would
// cut the text (a path) short. A control character after the text shows that it was read to its end:
// it comes out last, alone, only when nothing before it was left unread.
template <class CharT>
static bool Csv_ConvertText(const std::string &text, int from, int encoding, std::basic_string<CharT> *out) {
  static constexpr char END_MARK = '\x01';
  if (text.find('\0') != std::string::npos) return false;
  const std::string marked = text + END_MARK;
  const int64_t count = int64_t(marked.size());
  const int bytes = Char_ConvertString(marked.data(), count, from, nullptr, 0, encoding);
  if (bytes < int(2 * sizeof(CharT)) || bytes % int(sizeof(CharT)) != 0) return false;
  std::basic_string<CharT> converted(size_t(bytes) / sizeof(CharT), CharT(0));
  if (Char_ConvertString(marked.data(), count, from, converted.data(), bytes, encoding) != bytes) return false;
  converted.pop_back();  // the terminator
  if (converted.back() != CharT(END_MARK)) return false;
  converted.pop_back();
  if (converted.find(CharT(0)) != std::basic_string<CharT>::npos) return false;
  *out = std::move(converted);
  return true;
}

static size_t Csv_CountQuotes(const std::string &text) {
  size_t count = 0;
  for (char c : text) count += c == '"' ? 1 : 0;
  return count;
}

// A quote is removed and the character after it kept without being examined.
static std::string Csv_Unquote(const std::string &cell) {
  std::string out;
  out.reserve(cell.size());
  for (size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] != '"') {
      out.push_back(cell[i]);
      continue;
    }
    if (i + 1 < cell.size()) out.push_back(cell[++i]);
  }
  return out;
}

// n separating commas give n + 1 cells; an empty record gives one empty cell.
static std::vector<std::string> Csv_SplitRecord(const std::string &record) {
  std::vector<std::string> cells;
  std::string cell;
  bool inQuotes = false;
  for (char c : record) {
    if (c == '"') inQuotes = !inQuotes;
    if (c == ',' && !inQuotes) {
      cells.push_back(Csv_Unquote(cell));
      cell.clear();
      continue;
    }
    cell.push_back(c);
  }
  cells.push_back(Csv_Unquote(cell));
  return cells;
}

// ---- Public functions ---------------------------------------------------------------------------

bool Cp932PathToWide(const std::string &path, std::wstring *wide) {
  static_assert(sizeof(wchar_t) == 2, "wide paths are UTF-16");
  return Csv_ConvertText(path, TEXT_ENCODING_SHIFTJIS, TEXT_ENCODING_UTF16LE, wide);
}

std::string Cp932ToUtf8(const std::string &text) {
  std::string utf8;
  return Csv_ConvertText(text, TEXT_ENCODING_SHIFTJIS, TEXT_ENCODING_UTF8, &utf8) ? utf8 : std::string();
}

std::string Utf8ToCp932(const std::string &text) {
  std::string cp932;
  return Csv_ConvertText(text, TEXT_ENCODING_UTF8, TEXT_ENCODING_SHIFTJIS, &cp932) ? cp932 : std::string();
}

CsvReader::CsvReader(const std::string &path) : path_(path) {
  std::string bytes;
  if (!Csv_ReadFile(path, bytes)) return;
  ok = true;
  Parse(bytes);
}

void CsvReader::Parse(const std::string &bytes) {
  size_t position = 0;
  if (bytes.size() >= 3 && std::equal(CSV_SIGNATURE, CSV_SIGNATURE + 3, reinterpret_cast<const unsigned char *>(bytes.data()))) {
    position = 3;
  }
  int fileLine = 0;
  // The next line without its LF and the CR before it; false at the end of the data.
  auto nextLine = [&](std::string &line) {
    if (position >= bytes.size()) return false;
    size_t end = bytes.find('\n', position);
    const bool hasFeed = end != std::string::npos;
    if (!hasFeed) end = bytes.size();
    size_t length = end - position;
    if (hasFeed && length > 0 && bytes[end - 1] == '\r') --length;
    line.assign(bytes, position, length);
    position = hasFeed ? end + 1 : end;
    ++fileLine;
    return true;
  };
  std::string record, line;
  while (nextLine(record)) {
    const int firstLine = fileLine;
    size_t quotes = Csv_CountQuotes(record);
    while (!record.empty() && quotes % 2 == 1 && nextLine(line)) {
      record.push_back('\n');
      record += line;
      quotes += Csv_CountQuotes(line);
    }
    rows.push_back(Csv_SplitRecord(record));
    firstFileLine_.push_back(firstLine);
  }
}

int CsvReader::GetLines() const { return int(rows.size()); }

const std::string &CsvReader::Cell(int line, int column) const {
  if (line < 0 || line >= GetLines()) return CSV_EMPTY_CELL;
  const std::vector<std::string> &row = rows[size_t(line)];
  if (column < 0 || size_t(column) >= row.size()) return CSV_EMPTY_CELL;
  return row[size_t(column)];
}

std::string CsvReader::GetString(int line, int column) const { return Cell(line, column); }

// A text that begins with a decimal number of the kind read failed only by its size.
void CsvReader::ReportNumberError(int line, int column, bool fraction) const {
  const std::string &cell = Cell(line, column);
  const bool outOfRange = DecimalNumberLength(cell, fraction) > 0;
  ReportDataError(DataErrorWhere(path_, GetFileLine(line), column + 1) + ": \"" + cell + "\"" +
                  (outOfRange ? " is out of range" : " is not a number"));
}

bool CsvReader::GetInt(int line, int column, int *value) const {
  if (ParseIntText(Cell(line, column), value)) return true;
  ReportNumberError(line, column, false);
  return false;
}

bool CsvReader::GetFloat(int line, int column, float *value) const {
  const std::string &cell = Cell(line, column);
  if (cell.empty()) {
    *value = -1.0f;
    return true;
  }
  if (ParseFloatText(cell, value)) return true;
  ReportNumberError(line, column, true);
  return false;
}

bool CsvReader::GetFloats(int line, int column, int count, float *values) const {
  for (int i = 0; i < count; ++i) {
    if (!GetFloat(line, column + i, &values[i])) return false;
  }
  return true;
}

bool CsvReader::GetBool(int line, int column) const {
  std::string cell = Cell(line, column);
  for (char &c : cell) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return cell == "yes" || cell == "true" || cell == "1";
}

const std::string &CsvReader::GetPath() const { return path_; }

int CsvReader::GetFileLine(int line) const {
  if (line < 0 || line >= GetLines()) return 0;
  return firstFileLine_[size_t(line)];
}
