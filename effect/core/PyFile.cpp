// The default file interface over the runtime's wide-character stdio, and the default effect loader.
// Positions pass through the runtime's 32-bit position functions: files of 2 GiB or more are refused
// by the loaders (their length does not fit).

#include "PyFile.h"

#include <climits>
#include <string>

namespace Pyrelith {

// ---- Internal functions ------------------------------------------------------------------------------

static FILE *File_Open(const char16_t *path, const char16_t *mode) {
  if (path == nullptr) return nullptr;
#if defined(_WIN32)
  return _wfopen(reinterpret_cast<const wchar_t *>(path), reinterpret_cast<const wchar_t *>(mode));
#else
  // Elsewhere the UTF-16 path becomes UTF-8 for the narrow open.
  std::string narrow, narrowMode;
  for (const char16_t *m = mode; *m != 0; ++m) narrowMode.push_back(char(*m));
  for (const char16_t *p = path; *p != 0; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    }
    if (c < 0x80) {
      narrow.push_back(char(c));
    } else if (c < 0x800) {
      narrow.push_back(char(0xC0 | (c >> 6)));
      narrow.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      narrow.push_back(char(0xE0 | (c >> 12)));
      narrow.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      narrow.push_back(char(0x80 | (c & 0x3F)));
    } else {
      narrow.push_back(char(0xF0 | (c >> 18)));
      narrow.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      narrow.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      narrow.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return std::fopen(narrow.c_str(), narrowMode.c_str());
#endif
}

// The length by seeking to the end and back; the position is left as it was.
static size_t File_Length(FILE *file) {
  const long position = std::ftell(file);
  std::fseek(file, 0, SEEK_END);
  const long length = std::ftell(file);
  std::fseek(file, position, SEEK_SET);
  return size_t(int64_t(int32_t(length)));
}

// ---- Default reader and writer --------------------------------------------------------------------------

DefaultFileReader::~DefaultFileReader() { std::fclose(file_); }

size_t DefaultFileReader::Read(void *buffer, size_t size) { return std::fread(buffer, 1, size, file_); }

void DefaultFileReader::Seek(int32_t position) { std::fseek(file_, position, SEEK_SET); }

int32_t DefaultFileReader::GetPosition() { return int32_t(std::ftell(file_)); }

size_t DefaultFileReader::GetLength() { return File_Length(file_); }

DefaultFileWriter::~DefaultFileWriter() { std::fclose(file_); }

size_t DefaultFileWriter::Write(const void *data, size_t size) { return std::fwrite(data, 1, size, file_); }

void DefaultFileWriter::Flush() { std::fflush(file_); }

void DefaultFileWriter::Seek(int32_t position) { std::fseek(file_, position, SEEK_SET); }

int32_t DefaultFileWriter::GetPosition() { return int32_t(std::ftell(file_)); }

size_t DefaultFileWriter::GetLength() { return File_Length(file_); }

CountedPtr<FileReader> DefaultFileInterface::OpenRead(const char16_t *path) {
  FILE *file = File_Open(path, u"rb");
  if (file == nullptr) return nullptr;
  return CountedPtr<FileReader>(new DefaultFileReader(file));
}

CountedPtr<FileWriter> DefaultFileInterface::OpenWrite(const char16_t *path) {
  FILE *file = File_Open(path, u"wb");
  if (file == nullptr) return nullptr;
  return CountedPtr<FileWriter>(new DefaultFileWriter(file));
}

bool ReadWholeFile(FileReader &reader, std::vector<uint8_t> &out) {
  out.clear();
  const size_t length = reader.GetLength();
  const int64_t position = reader.GetPosition();
  // A length of -1 (a failed position query) comes back as a huge size_t: refused here.
  if (length > size_t(INT32_MAX) || position < 0 || int64_t(length) < position) return false;
  const size_t size = length - size_t(position);
  out.resize(size);
  if (size != 0 && reader.Read(out.data(), size) != size) {
    out.clear();
    return false;
  }
  return true;
}

// ---- Default effect loader ---------------------------------------------------------------------------------

DefaultEffectLoader::DefaultEffectLoader(CountedPtr<FileInterface> fileInterface)
    : fileInterface_(std::move(fileInterface)) {
  if (!fileInterface_) fileInterface_ = CountedPtr<FileInterface>(new DefaultFileInterface());
}

bool DefaultEffectLoader::Load(const char16_t *path, void *&data, int32_t &size) {
  data = nullptr;
  size = 0;
  CountedPtr<FileReader> reader = fileInterface_->OpenRead(path);
  if (!reader) return false;
  const size_t length = reader->GetLength();
  if (length > size_t(INT32_MAX)) return false;
  uint8_t *block = new uint8_t[length];
  // A short read is a failure, not a buffer of unspecified bytes.
  if (reader->Read(block, length) != length) {
    delete[] block;
    return false;
  }
  data = block;
  size = int32_t(length);
  return true;
}

void DefaultEffectLoader::Unload(void *data, int32_t) { delete[] static_cast<uint8_t *>(data); }

CountedPtr<EffectLoader> CreateDefaultEffectLoader(CountedPtr<FileInterface> fileInterface) {
  return CountedPtr<EffectLoader>(new (std::nothrow) DefaultEffectLoader(std::move(fileInterface)));
}

}  // namespace Pyrelith
