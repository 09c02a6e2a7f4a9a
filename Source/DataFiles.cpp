// Safe data-file writes. Calls: the C runtime's wide file functions and the platform's folder
// creation, move and delete. No state.

#include "DataFiles.h"

#include <windows.h>

#include <cstdio>

#include "csvReader.h"

// ---- Constants ----------------------------------------------------------------------------------

static const std::wstring DATA_FILE_TEMPORARY_EXTENSION = L".saving";

// ---- Internal functions -------------------------------------------------------------------------

static bool DataFile_WriteWhole(const std::wstring &path, const std::string &bytes) {
  FILE *file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool flushed = std::fflush(file) == 0;
  const bool closed = std::fclose(file) == 0;
  return written && flushed && closed;
}

static void DataFile_CreateFolders(const std::wstring &path) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != L'/' && path[i] != L'\\') continue;
    const std::wstring folder = path.substr(0, i);
    if (!folder.empty()) CreateDirectoryW(folder.c_str(), nullptr);
  }
}

// ---- Public functions ---------------------------------------------------------------------------

bool WriteDataFiles(const std::vector<DataFileWrite> &files) {
  std::vector<std::wstring> targets(files.size()), temporary(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (!Cp932PathToWide(files[i].path, &targets[i])) return false;
    // A read-only target is one the user protected: replacing it by a rename would get around that
    // (the platform refuses it, Wine does not), and refusing first keeps a set of files unmixed.
    const DWORD attributes = GetFileAttributesW(targets[i].c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
  }
  bool ok = true;
  for (size_t i = 0; i < files.size() && ok; ++i) {
    temporary[i] = targets[i] + DATA_FILE_TEMPORARY_EXTENSION;
    DataFile_CreateFolders(temporary[i]);
    ok = DataFile_WriteWhole(temporary[i], files[i].bytes);
  }
  for (size_t i = 0; i < files.size() && ok; ++i) {
    ok = MoveFileExW(temporary[i].c_str(), targets[i].c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  for (const std::wstring &path : temporary) {
    if (!path.empty()) DeleteFileW(path.c_str());
  }
  return ok;
}

std::string WithPlatformLineEnds(const std::string &text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}
