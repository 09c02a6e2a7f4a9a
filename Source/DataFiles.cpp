// Safe data-file writes. Calls: the C runtime's wide file functions, the standard library's file
// status, folder creation, rename (a replacing move on this platform) and delete, and the path
// conversion of the CSV reader. No state.

#include "DataFiles.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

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

// A failure to create a folder shows as the failed write into it.
static void DataFile_CreateFolders(const std::wstring &path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code error;
  if (!folder.empty()) std::filesystem::create_directories(folder, error);
}

// A target that exists without write permission (the platform's read-only attribute).
static bool DataFile_IsReadOnly(const std::wstring &path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status) &&
         (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
}

// ---- Public functions ---------------------------------------------------------------------------

bool WriteDataFiles(const std::vector<DataFileWrite> &files) {
  std::vector<std::wstring> targets(files.size()), temporary(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (!Cp932PathToWide(files[i].path, &targets[i])) return false;
    // A read-only target is one the user protected: replacing it by a rename would get around that
    // (the platform refuses it, Wine does not), and refusing first keeps a set of files unmixed.
    if (DataFile_IsReadOnly(targets[i])) return false;
  }
  bool ok = true;
  for (size_t i = 0; i < files.size() && ok; ++i) {
    temporary[i] = targets[i] + DATA_FILE_TEMPORARY_EXTENSION;
    DataFile_CreateFolders(temporary[i]);
    ok = DataFile_WriteWhole(temporary[i], files[i].bytes);
  }
  for (size_t i = 0; i < files.size() && ok; ++i) {
    std::error_code error;
    std::filesystem::rename(temporary[i], targets[i], error);
    ok = !error;
  }
  for (const std::wstring &path : temporary) {
    std::error_code error;
    if (!path.empty()) std::filesystem::remove(path, error);
  }
  return ok;
}

bool DataFileExists(const std::string &path) {
  std::wstring wide;
  std::error_code error;
  return Cp932PathToWide(path, &wide) && std::filesystem::exists(std::filesystem::status(wide, error));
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
