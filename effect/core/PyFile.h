// File interfaces of the effect library: every loader reads through a FileInterface given to it, so a
// host can serve files from anywhere. The default implementation is the runtime's wide-character
// stdio; the default effect loader reads an effect file whole for the effect factories.
#pragma once

#include <cstdio>

#include "PyReference.h"

namespace Pyrelith {

// ---- Interfaces --------------------------------------------------------------------------------------

class FileReader : public ReferenceObject {
 public:
  virtual size_t Read(void *buffer, size_t size) = 0;
  virtual void Seek(int32_t position) = 0;
  virtual int32_t GetPosition() = 0;
  virtual size_t GetLength() = 0;
};

class FileWriter : public ReferenceObject {
 public:
  virtual size_t Write(const void *data, size_t size) = 0;
  virtual void Flush() = 0;
  virtual void Seek(int32_t position) = 0;
  virtual int32_t GetPosition() = 0;
  virtual size_t GetLength() = 0;
};

class FileInterface : public ReferenceObject {
 public:
  virtual CountedPtr<FileReader> OpenRead(const char16_t *path) = 0;
  virtual CountedPtr<FileReader> OpenReadIfPresent(const char16_t *path) { return OpenRead(path); }
  virtual CountedPtr<FileWriter> OpenWrite(const char16_t *path) = 0;
};

// ---- Default implementation over the runtime's stdio ---------------------------------------------------

class DefaultFileReader : public FileReader {
 public:
  explicit DefaultFileReader(FILE *file) : file_(file) {}
  ~DefaultFileReader() override;
  size_t Read(void *buffer, size_t size) override;
  void Seek(int32_t position) override;
  int32_t GetPosition() override;
  size_t GetLength() override;

 private:
  FILE *file_;
};

class DefaultFileWriter : public FileWriter {
 public:
  explicit DefaultFileWriter(FILE *file) : file_(file) {}
  ~DefaultFileWriter() override;
  size_t Write(const void *data, size_t size) override;
  void Flush() override;
  void Seek(int32_t position) override;
  int32_t GetPosition() override;
  size_t GetLength() override;

 private:
  FILE *file_;
};

class DefaultFileInterface : public FileInterface {
 public:
  CountedPtr<FileReader> OpenRead(const char16_t *path) override;
  CountedPtr<FileWriter> OpenWrite(const char16_t *path) override;
};

// Reads what a reader holds from its position to its end into out: false (and out empty) when the
// length is not representable or the reader delivers fewer bytes than it announced.
bool ReadWholeFile(FileReader &reader, std::vector<uint8_t> &out);

// ---- Effect loader ----------------------------------------------------------------------------------------

class EffectLoader : public ReferenceObject {
 public:
  // true when data and size describe the whole file; data is freed with Unload.
  virtual bool Load(const char16_t *path, void *&data, int32_t &size) = 0;
  virtual void Unload(void *data, int32_t size) = 0;
};

class DefaultEffectLoader : public EffectLoader {
 public:
  // A null file interface is replaced by a DefaultFileInterface of the loader's own.
  explicit DefaultEffectLoader(CountedPtr<FileInterface> fileInterface);
  bool Load(const char16_t *path, void *&data, int32_t &size) override;
  void Unload(void *data, int32_t size) override;

 private:
  CountedPtr<FileInterface> fileInterface_;
};

CountedPtr<EffectLoader> CreateDefaultEffectLoader(CountedPtr<FileInterface> fileInterface);

}  // namespace Pyrelith
