// QnFile (with its Windows half QnFileWin): the file-access table and its adapters over a caller's
// narrow table, data streams over files and memory, the path utilities, plain files in the direct and
// the threaded mode, directory search, temporary and write-only files, and File handles, opened and read
// at once or as load jobs.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "JobTestSupport.h"
#include "LoaderThreads.h"
#include "QnASyncLoad.h"
#include "QnArchive_.h"
#include "QnChar.h"
#include "QnFile.h"
#include "QnHandle.h"
#include "QnMemory.h"
#include "QnSystemWin.h"
#include "QnWinAPI.h"
#include "UqArchive.h"
#include "WaitFor.h"

namespace {

using filetest::MakeData;
using filetest::ScratchDir;
using Bytes = std::vector<uint8_t>;

// The access thread reads ahead after 100 ms of idleness, at the lowest priority: wait for it, with
// room for a loaded machine.
using testwait::WaitFor;

// ---- File-access table ----------------------------------------------------------------------------

TEST(FileTable, TheArchiveAwareSetIsCurrentBeforeStartUp) {
  const FILE_ACCESS_FUNCTIONS *table = GetFileAccessFunctions();
  EXPECT_EQ(table->Open, ArchiveAccess_Open);
  EXPECT_EQ(table->FindFirst, ArchiveAccess_FindFirst);
  EXPECT_EQ(GetFileStreamFunctions()->Read, Stream_Read);
  EXPECT_EQ(GetMemStreamFunctions()->Read, MemStream_Read);
}

TEST(FileTable, AFileDataStreamReadsLikeTheStreamCalls) {
  ScratchDir dir("datastream");
  const Bytes data = MakeData(1000, 1, 1);
  filebytes::WriteBytes(dir.path() / "d.bin", data);
  const std::wstring path = dir.wide(L"d.bin");
  DATA_STREAM ds = {*GetFileStreamFunctions(), Stream_Open(path.c_str(), 0, 1, 0)};
  const uintptr_t direct = Stream_Open(path.c_str(), 0, 1, 0);
  ASSERT_NE(ds.stream, 0u);
  ASSERT_NE(direct, 0u);
  for (uint64_t item : {7, 100, 3, 1000}) {
    Bytes a(item * 3), b(item * 3);
    EXPECT_EQ(ds.functions.Read(a.data(), item, 3, ds.stream), Stream_Read(b.data(), item, 3, direct));
    EXPECT_EQ(a, b);
    EXPECT_EQ(ds.functions.Tell(ds.stream), Stream_Tell(direct));
    EXPECT_EQ(ds.functions.Eof(ds.stream), Stream_Eof(direct));
  }
  EXPECT_EQ(ds.functions.Seek(ds.stream, -10, FILE_SEEK_END), Stream_Seek(direct, -10, FILE_SEEK_END));
  EXPECT_EQ(ds.functions.Tell(ds.stream), 990);
  EXPECT_EQ(ds.functions.IdleCheck(ds.stream), 1);
  EXPECT_EQ(Stream_IsArchive(direct), 0);
  EXPECT_EQ(ds.functions.Close(ds.stream), 0);
  EXPECT_EQ(Stream_Close(direct), 0);
}

// A caller's narrow table over a few names in code page 932.
struct FakeNarrowTable {
  static std::map<std::string, Bytes> files;
  static std::string lastOpened, lastChangeDir;
  struct Open {
    Bytes data;
    size_t at = 0;
  };
  static uintptr_t OpenFile(const char *path, int, int, int) {
    lastOpened = path;
    auto it = files.find(path);
    return it == files.end() ? 0 : reinterpret_cast<uintptr_t>(new Open{it->second});
  }
  static int Close(uintptr_t s) {
    delete reinterpret_cast<Open *>(s);
    return 0;
  }
  static int64_t Tell(uintptr_t s) { return int64_t(reinterpret_cast<Open *>(s)->at); }
  static int Seek(uintptr_t, int64_t, int) { return 0; }
  static uint64_t Read(void *buffer, uint64_t size, uint64_t count, uintptr_t s) {
    Open *o = reinterpret_cast<Open *>(s);
    const uint64_t n = std::min<uint64_t>(count, (o->data.size() - o->at) / size);
    std::memcpy(buffer, o->data.data() + o->at, size_t(n * size));
    o->at += size_t(n * size);
    return n;
  }
  static int Eof(uintptr_t) { return 0; }
  static int Idle(uintptr_t) { return 1; }
  static int ChangeDir(const char *path) {
    lastChangeDir = path;
    return 1;
  }
  static int GetDir(char *buffer) {
    std::strcpy(buffer, "C:\\\x95\x5C");  // C:\表
    return 1;
  }
  static uintptr_t FindFirst(const char *, FILE_FIND_INFO_NARROW *info) {
    if (info) {
      std::memset(info, 0, sizeof *info);
      std::strcpy(info->name, "\x95\x5C.txt");
      info->size = 42;
      info->creationTime.year = 2001;
    }
    return 1;
  }
  static int FindNext(uintptr_t, FILE_FIND_INFO_NARROW *) { return -1; }
  static int FindClose(uintptr_t) { return 0; }
};
std::map<std::string, Bytes> FakeNarrowTable::files;
std::string FakeNarrowTable::lastOpened, FakeNarrowTable::lastChangeDir;

TEST(FileTable, ACallersNarrowTableIsReachedThroughAdapters) {
  using T = FakeNarrowTable;
  T::files["\x95\x5C.txt"] = {1, 2, 3};
  const FILE_ACCESS_FUNCTIONS_NARROW table = {T::OpenFile, T::Close, T::Tell, T::Seek, T::Read, T::Eof, T::Idle,
                                              T::ChangeDir, T::GetDir, nullptr, T::FindFirst, T::FindNext, T::FindClose};
  ASSERT_EQ(SetFileAccessFunctions(&table), 0);
  const uintptr_t s = Stream_Open(L"\u8868.txt", 0, 1, 0);
  EXPECT_EQ(T::lastOpened, "\x95\x5C.txt");
  ASSERT_NE(s, 0u);
  uint8_t buffer[3];
  EXPECT_EQ(Stream_Read(buffer, 1, 3, s), 3u);
  EXPECT_EQ(Stream_IsArchive(s), 0);
  EXPECT_EQ(Stream_Close(s), 0);
  EXPECT_EQ(Stream_Open(L"missing", 0, 1, 0), 0u);

  // No GetDirS slot: the current directory still comes through GetDir.
  wchar_t current[64];
  EXPECT_GE(Stream_GetCurrentDir(current, sizeof current), 0);
  EXPECT_STREQ(current, L"C:\\\u8868");
  wchar_t tiny[3];
  EXPECT_EQ(Stream_GetCurrentDir(tiny, sizeof tiny), -1);  // refused, not cut
  EXPECT_EQ(tiny[0], 0);
  Stream_ChangeDir(L"D:\\\u8868");
  EXPECT_EQ(T::lastChangeDir, "D:\\\x95\x5C");

  FILE_FIND_INFO info;
  const uintptr_t find = Stream_FindFirst(L"*", &info);
  EXPECT_NE(find, FILE_FIND_NONE);
  EXPECT_STREQ(info.name, L"\u8868.txt");
  EXPECT_EQ(info.size, 42u);
  EXPECT_EQ(info.creationTime.year, 2001);
  EXPECT_EQ(Stream_FindClose(find), 0);

  ASSERT_EQ(SetFileAccessFunctions(nullptr), 0);
  EXPECT_EQ(GetFileAccessFunctions()->Open, ArchiveAccess_Open);
}

// ---- Memory streams -------------------------------------------------------------------------------

// A stream over no memory that claims a size is refused; with no size it is an empty stream.
TEST(FileMemoryStream, NoDataWithASizeIsRefused) {
  EXPECT_EQ(MemStream_Open(nullptr, 10), 0u);
  const uintptr_t empty = MemStream_Open(nullptr, 0);
  ASSERT_NE(empty, 0u);
  uint8_t buffer[4];
  EXPECT_EQ(MemStream_Read(buffer, 1, 4, empty), 0u);
  EXPECT_EQ(MemStream_Eof(empty), 1);
  EXPECT_EQ(MemStream_Close(empty), 0);
}

TEST(FileMemoryStream, PartItemsEndFlagAndSeeks) {
  const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const uintptr_t s = MemStream_Open(data, sizeof data);
  ASSERT_NE(s, 0u);
  uint8_t buffer[8] = {};
  EXPECT_EQ(MemStream_Seek(s, 8, FILE_SEEK_SET), 0);
  EXPECT_EQ(MemStream_Read(buffer, 4, 1, s), 1u);  // two bytes count as one item
  EXPECT_EQ(buffer[0], 8);
  EXPECT_EQ(buffer[1], 9);
  EXPECT_EQ(MemStream_Tell(s), 10);
  EXPECT_EQ(MemStream_Eof(s), 0);
  EXPECT_EQ(MemStream_Read(buffer, 4, 1, s), 0u);
  EXPECT_EQ(MemStream_Eof(s), 1);
  EXPECT_EQ(MemStream_Seek(s, 0, FILE_SEEK_SET), 0);
  EXPECT_EQ(MemStream_Eof(s), 0);
  EXPECT_EQ(MemStream_Read(buffer, 3, 2, s), 2u);
  EXPECT_EQ(MemStream_Tell(s), 6);
  EXPECT_EQ(MemStream_Read(buffer, 3, 0, s), 0u);
  EXPECT_EQ(MemStream_Tell(s), 6);
  // Items of no bytes all fit: the count comes back as asked and the position stays.
  EXPECT_EQ(MemStream_Read(buffer, 0, 5, s), 5u);
  EXPECT_EQ(MemStream_Tell(s), 6);
  EXPECT_EQ(MemStream_Eof(s), 0);
  // At the end any read finds no data, one of no items too.
  EXPECT_EQ(MemStream_Seek(s, 0, FILE_SEEK_END), 0);
  EXPECT_EQ(MemStream_Read(buffer, 3, 0, s), 0u);
  EXPECT_EQ(MemStream_Eof(s), 1);
  EXPECT_EQ(MemStream_Read(buffer, 0, 5, s), 0u);

  struct {
    int64_t offset;
    int origin;
    int64_t expected;
  } seeks[] = {{5, FILE_SEEK_END, 10}, {-5, FILE_SEEK_SET, 0}, {4, 7, 0}, {3, FILE_SEEK_SET, 3}, {2, FILE_SEEK_CUR, 5},
               {-100, FILE_SEEK_CUR, 0}, {INT64_MAX, FILE_SEEK_END, 10}};
  for (const auto &c : seeks) {
    EXPECT_EQ(MemStream_Seek(s, c.offset, c.origin), 0);
    EXPECT_EQ(MemStream_Tell(s), c.expected) << c.offset << " " << c.origin;
  }
  EXPECT_EQ(MemStream_IsIdle(s), 1);
  EXPECT_EQ(MemStream_Close(s), 0);
}

// ---- Path utilities -------------------------------------------------------------------------------

TEST(FilePath, FullPaths) {
  struct Case {
    const wchar_t *path, *current, *expected;
  } cases[] = {
      {L"..\\a/./b", L"C:\\x\\y", L"C:\\x\\a\\b"},
      {L"\\q", L"D:\\w", L"D:\\q"},
      {L"C:/../", L"E:\\z", L"C:"},
      {L"a/..", L"C:\\x", L"C:\\x\\a\\.."},
      {L"a//b\\\\c", L"C:\\x\\", L"C:\\x\\a\\b\\c"},
      {L"D:rel\\f.txt", L"C:\\x", L"D:\\rel\\f.txt"},
      {L"\\\\server\\share\\f", L"C:\\x", L"\\server\\share\\f"},
      // Stepping back over the server leaves nothing: the rest stays relative, not rooted.
      {L"\\\\srv\\..\\a\\b", L"C:\\x", L"a\\b"},
      {L"../../../..", L"C:\\x", L"C:\\.."},
      {L"Mixed/Case.PNG", L"c:\\Dir", L"c:\\Dir\\Mixed\\Case.PNG"},
      {L"\U0001F600:\\x", L"C:\\", L"\U0001F600:\\x"},  // a surrogate pair belongs to the drive run
  };
  for (const Case &c : cases) {
    wchar_t out[256];
    EXPECT_EQ(BuildFullPath(c.path, out, sizeof out, c.current), 0) << c.path;
    EXPECT_STREQ(out, c.expected) << c.path;
  }
  wchar_t out[8];
  EXPECT_EQ(BuildFullPath(L"abcdefgh", out, sizeof out, L"C:\\"), -1);  // does not fit: refused, not cut
  EXPECT_EQ(out[0], 0);
  std::wstring longComponent(FILE_PATH_UNITS + 10, L'n');
  wchar_t big[4096];
  EXPECT_EQ(BuildFullPath(longComponent.c_str(), big, sizeof big, L"C:\\"), -1);
  EXPECT_EQ(BuildFullPath(nullptr, big, sizeof big, L"C:\\now"), 0);
  EXPECT_STREQ(big, L"C:\\now");

  // Without a current directory, the current table's (the process's).
  wchar_t expected[1024];
  GetCurrentDirectoryW(1024, expected);
  EXPECT_EQ(BuildFullPath(nullptr, big, sizeof big, nullptr), 0);
  EXPECT_STREQ(big, expected);
}

TEST(FilePath, NarrowFullPathsKeepDoubleByteCharacters) {
  // In code page 932 the second byte of 0x95 0x5C is '\': the component must stay whole.
  char out[64];
  EXPECT_EQ(BuildFullPathNarrow("\x95\x5C\\..\\b", out, sizeof out, "C:\\x"), 0);
  EXPECT_STREQ(out, "C:\\x\\b");
  EXPECT_EQ(BuildFullPathNarrow("\x95\x5C\\c", out, sizeof out, "C:\\x"), 0);
  EXPECT_STREQ(out, "C:\\x\\\x95\x5C\\c");
}

TEST(FilePath, RelativePaths) {
  struct Case {
    const wchar_t *base, *expected;
  } cases[] = {
      {L"C:\\a\\b", L"..\\c\\x.png"}, {L"C:\\a", L"c\\x.png"},         {L"C:\\a\\c", L"x.png"},
      {L"C:\\a\\c\\d", L"..\\x.png"}, {L"D:\\a", L"C:\\a\\c\\x.png"},  {L"C:\\a\\c\\", L"x.png"},
      {L"C:\\q\\r", L"..\\..\\a\\c\\x.png"},
  };
  for (const Case &c : cases) {
    wchar_t out[256];
    EXPECT_EQ(BuildRelativePath(L"C:\\a\\c\\x.png", c.base, out, sizeof out), 0) << c.base;
    EXPECT_STREQ(out, c.expected) << c.base;
  }
  wchar_t small[4];
  EXPECT_EQ(BuildRelativePath(L"C:\\a\\c\\x.png", L"C:\\a\\b", small, sizeof small), -1);
  std::wstring deep = L"C:\\" + std::wstring(300, L'd') + L"\\x.png";
  wchar_t out[1024];
  EXPECT_EQ(BuildRelativePath(deep.c_str(), L"C:\\e", out, sizeof out), -1);  // a component over 255 units
}

TEST(FilePath, SplitDirectoryNameAndExtension) {
  wchar_t name[64], dir[64], base[64], ext[64];
  EXPECT_EQ(SplitPathDirAndName(L"C:\\a/b\\c.txt", name, sizeof name, dir, sizeof dir), 0);
  EXPECT_STREQ(name, L"c.txt");
  EXPECT_STREQ(dir, L"C:\\a/b");
  EXPECT_EQ(SplitPathDirAndName(L"plain", name, sizeof name, dir, sizeof dir), 0);
  EXPECT_STREQ(name, L"plain");
  EXPECT_STREQ(dir, L"");
  EXPECT_EQ(SplitPathDirAndName(L"C:x", name, sizeof name, nullptr, 0), 0);
  EXPECT_STREQ(name, L"x");
  EXPECT_EQ(SplitPathDirAndName(L"C:\\long\\name.txt", name, 8, dir, sizeof dir), -1);

  EXPECT_EQ(SplitNameAndExtension(L"dir\\a.b.c", base, sizeof base, ext, sizeof ext), 0);
  EXPECT_STREQ(base, L"a.b");
  EXPECT_STREQ(ext, L"c");
  EXPECT_EQ(SplitNameAndExtension(L"d.x/noext", base, sizeof base, ext, sizeof ext), 0);
  EXPECT_STREQ(base, L"noext");
  EXPECT_STREQ(ext, L"");
  EXPECT_EQ(SplitNameAndExtension(L"dir\\a.b.c", base, 6, ext, sizeof ext), -1);  // a buffer too small is refused
  EXPECT_STREQ(base, L"");
  EXPECT_STREQ(ext, L"");
}

// The name is cut at 255 units, then the base and the extension at 127 each, never inside a pair; a
// part that was not asked for does not matter.
TEST(FilePath, NamesBasesAndExtensionsAreCutAtTheirLimits) {
  wchar_t base[300], ext[300];
  const std::wstring pair = L"\xD83D\xDE00";
  struct {
    std::wstring path, base, extension;
  } cases[] = {
      {L"a." + std::wstring(130, L'e'), L"a", std::wstring(127, L'e')},
      {L"dir\\" + std::wstring(200, L'b') + L".mpg", std::wstring(127, L'b'), L"mpg"},
      {std::wstring(250, L'n') + L"." + std::wstring(10, L'z'), std::wstring(127, L'n'), L"zzzz"},
      {std::wstring(126, L'b') + pair + L".x", std::wstring(126, L'b'), L"x"},
      {std::wstring(125, L'b') + pair + L".x", std::wstring(125, L'b') + pair, L"x"},
      {std::wstring(300, L'q'), std::wstring(127, L'q'), L""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path.size());
    EXPECT_EQ(SplitNameAndExtension(c.path.c_str(), base, sizeof base, ext, sizeof ext), 0);
    EXPECT_EQ(std::wstring(base), c.base);
    EXPECT_EQ(std::wstring(ext), c.extension);
    EXPECT_EQ(SplitNameAndExtension(c.path.c_str(), base, sizeof base, nullptr, 0), 0);
    EXPECT_EQ(std::wstring(base), c.base);
    EXPECT_EQ(SplitNameAndExtension(c.path.c_str(), nullptr, 0, ext, sizeof ext), 0);
    EXPECT_EQ(std::wstring(ext), c.extension);
  }
}

// ---- Plain files ----------------------------------------------------------------------------------

class FilePlain : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("plain");
    data_ = MakeData(20, 1, 3);
    filebytes::WriteBytes(dir_->path() / "twenty.bin", data_);
    path_ = dir_->wide(L"twenty.bin");
  }
  std::unique_ptr<ScratchDir> dir_;
  Bytes data_;
  std::wstring path_;
};

TEST_F(FilePlain, WholeItemsOnlyInBothModes) {
  for (int cache : {0, 1}) {
    PLAIN_READ_FILE *f = PlainReadFile_Open(path_.c_str(), cache, 1, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->threaded, cache);
    uint8_t buffer[64];
    EXPECT_EQ(PlainReadFile_Seek(f, 2, FILE_SEEK_SET), 0);
    EXPECT_EQ(PlainReadFile_Read(buffer, 4, 10, f), 4u);
    EXPECT_EQ(std::memcmp(buffer, data_.data() + 2, 16), 0);
    EXPECT_EQ(PlainReadFile_Tell(f), 18);
    EXPECT_EQ(PlainReadFile_Read(buffer, 4, 1, f), 0u);  // two bytes left: no part item
    EXPECT_EQ(PlainReadFile_Eof(f), -1);
    EXPECT_EQ(PlainReadFile_Seek(f, 1, 5), -1);
    EXPECT_EQ(PlainReadFile_Tell(f), 18);
    EXPECT_EQ(PlainReadFile_Seek(f, 100, FILE_SEEK_SET), 0);
    EXPECT_EQ(PlainReadFile_Tell(f), 20);
    EXPECT_EQ(PlainReadFile_Eof(f), 0);
    EXPECT_EQ(PlainReadFile_Seek(f, -3, FILE_SEEK_END), 0);
    EXPECT_EQ(PlainReadFile_Read(buffer, 1, 64, f), 3u);
    EXPECT_EQ(buffer[2], data_[19]);
    EXPECT_EQ(PlainReadFile_Read(buffer, 0, 5, f), 0u);
    // The back end reports what it read, not what was asked.
    EXPECT_EQ(PlainReadFile_Seek(f, 10, FILE_SEEK_SET), 0);
    EXPECT_EQ(File_Platform_Read(buffer, 1, 64, f), 10u);
    EXPECT_EQ(PlainReadFile_IsIdle(f), 1);
    EXPECT_EQ(PlainReadFile_Close(f), 0);
  }
  EXPECT_EQ(PlainReadFile_Open(dir_->wide(L"none.bin").c_str(), 0, 1, 0), nullptr);
  EXPECT_EQ(PlainReadFile_Open(dir_->wide(L"none.bin").c_str(), 1, 1, 0), nullptr);
}

TEST_F(FilePlain, ReadAheadCacheServesConsecutiveReads) {
  const Bytes big = MakeData(300000, 2, 1);  // over two cache fills
  filebytes::WriteBytes(dir_->path() / "big.bin", big);
  PLAIN_READ_FILE *f = PlainReadFile_Open(dir_->wide(L"big.bin").c_str(), 1, 1, 0);
  ASSERT_NE(f, nullptr);
  // Idle: the thread fills its cache.
  EXPECT_TRUE(WaitFor([&] { return f->thread.cacheFill == PLAIN_READ_FILE_CACHE_BYTES; }));
  Bytes got;
  uint8_t chunk[1000];
  for (int i = 0; i < 150; ++i) {
    ASSERT_EQ(PlainReadFile_Read(chunk, 1, sizeof chunk, f), sizeof chunk);
    got.insert(got.end(), chunk, chunk + sizeof chunk);
  }
  EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin()));
  EXPECT_EQ(PlainReadFile_Seek(f, 250000, FILE_SEEK_SET), 0);
  EXPECT_TRUE(WaitFor([&] { return f->thread.cachePosition == 250000 && f->thread.cacheFill == 50000; }));
  EXPECT_EQ(PlainReadFile_Read(chunk, 1, sizeof chunk, f), sizeof chunk);
  EXPECT_EQ(std::memcmp(chunk, big.data() + 250000, sizeof chunk), 0);
  EXPECT_EQ(PlainReadFile_Close(f), 0);
}

TEST_F(FilePlain, ReadAheadContinuesPastFourGigabytes) {
  // A sparse file: only the bytes at 4 GiB + 100 are written (the rest reads as zeros).
  const std::wstring path = dir_->wide(L"large.bin");
  const int64_t at = (int64_t(1) << 32) + 100;
  const char pattern[] = "beyond 32 bits";
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER position;
  position.QuadPart = at;
  DWORD wrote = 0;
  const bool made = SetFilePointerEx(h, position, nullptr, FILE_BEGIN) && WriteFile(h, pattern, sizeof pattern, &wrote, nullptr);
  CloseHandle(h);
  if (!made) GTEST_SKIP() << "no room for a sparse 4 GiB file";

  PLAIN_READ_FILE *f = PlainReadFile_Open(path.c_str(), 1, 1, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->size, at + int64_t(sizeof pattern));
  EXPECT_EQ(PlainReadFile_Seek(f, at, FILE_SEEK_SET), 0);
  EXPECT_TRUE(WaitFor([&] { return f->thread.cachePosition == at && f->thread.cacheFill == int64_t(sizeof pattern); }));
  char got[sizeof pattern] = {};
  EXPECT_EQ(PlainReadFile_Read(got, sizeof pattern, 1, f), 1u);
  EXPECT_STREQ(got, pattern);
  EXPECT_EQ(PlainReadFile_Close(f), 0);
  // The direct mode seeks with both halves of the offset too.
  f = PlainReadFile_Open(path.c_str(), 0, 1, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(PlainReadFile_Seek(f, -int64_t(sizeof pattern), FILE_SEEK_END), 0);
  std::memset(got, 0, sizeof got);
  EXPECT_EQ(PlainReadFile_Read(got, 1, sizeof got, f), sizeof got);
  EXPECT_STREQ(got, pattern);
  EXPECT_EQ(PlainReadFile_Close(f), 0);
}

TEST_F(FilePlain, AsynchronousReadsCompleteInTheBackground) {
  PLAIN_READ_FILE *f = PlainReadFile_Open(path_.c_str(), 0, 1, 1);
  ASSERT_NE(f, nullptr);
  uint8_t buffer[20] = {};
  EXPECT_EQ(PlainReadFile_Read(buffer, 5, 4, f), 4u);
  while (PlainReadFile_IsIdle(f) == 0) Sleep(1);
  EXPECT_EQ(std::memcmp(buffer, data_.data(), 20), 0);
  EXPECT_EQ(PlainReadFile_Tell(f), 20);
  EXPECT_EQ(PlainReadFile_Close(f), 0);
}

// The disk handing over fewer bytes than asked (a failing device): the position moves by what was
// read, in the direct mode at once and in the background mode when the read has completed.
struct ShortReads {
  static inline decltype(&::ReadFile) original = nullptr;
  static inline DWORD limit = 0;
  static BOOL WINAPI Hook(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD got, LPOVERLAPPED overlapped) {
    return original(file, buffer, bytes < limit ? bytes : limit, got, overlapped);
  }
};

TEST_F(FilePlain, ShortReadsMoveThePositionByWhatWasRead) {
  struct Case {
    int async;
    uint64_t items;  // what the read call answers: the background read cannot know yet
  } cases[] = {{0, 1}, {1, 4}};
  for (const Case &c : cases) {
    PLAIN_READ_FILE *f = PlainReadFile_Open(path_.c_str(), 0, 1, c.async);
    ASSERT_NE(f, nullptr);
    ShortReads::original = g_WinAPI.ReadFile;
    ShortReads::limit = 7;
    g_WinAPI.ReadFile = &ShortReads::Hook;
    uint8_t buffer[20] = {};
    EXPECT_EQ(PlainReadFile_Read(buffer, 5, 4, f), c.items) << c.async;
    EXPECT_TRUE(WaitFor([f] { return PlainReadFile_IsIdle(f) == 1; }));
    g_WinAPI.ReadFile = ShortReads::original;
    EXPECT_EQ(PlainReadFile_Tell(f), 7) << c.async;
    EXPECT_EQ(std::memcmp(buffer, data_.data(), 7), 0) << c.async;
    EXPECT_EQ(PlainReadFile_Read(buffer, 1, 20, f), 13u) << c.async;  // the rest, from where the bytes ended
    EXPECT_TRUE(WaitFor([f] { return PlainReadFile_IsIdle(f) == 1; }));
    EXPECT_EQ(std::memcmp(buffer, data_.data() + 7, 13), 0) << c.async;
    EXPECT_EQ(PlainReadFile_Close(f), 0);
  }
}

TEST_F(FilePlain, DiskSearchAndCurrentDirectory) {
  filebytes::WriteBytes(dir_->path() / "sub" / "x.dat", MakeData(5, 1, 0));
  FILE_FIND_INFO info;
  const uintptr_t find = PlainReadFile_FindFirst(dir_->wide(L"*").c_str(), &info);
  ASSERT_NE(find, FILE_FIND_NONE);
  std::map<std::wstring, FILE_FIND_INFO> seen;
  do seen[info.name] = info;
  while (PlainReadFile_FindNext(find, &info) == 0);
  EXPECT_EQ(PlainReadFile_FindClose(find), 0);
  ASSERT_EQ(seen.count(L"twenty.bin"), 1u);
  EXPECT_EQ(seen[L"twenty.bin"].size, 20u);
  EXPECT_EQ(seen[L"twenty.bin"].isDirectory, 0);
  EXPECT_EQ(seen[L"sub"].isDirectory, 1);
  SYSTEMTIME now;
  GetLocalTime(&now);
  EXPECT_EQ(seen[L"twenty.bin"].lastWriteTime.year, now.wYear);
  EXPECT_EQ(PlainReadFile_FindFirst(dir_->wide(L"*.none").c_str(), nullptr), FILE_FIND_NONE);

  wchar_t current[1024], tiny[4];
  EXPECT_GT(PlainReadFile_GetDirS(current, sizeof current), 0);
  EXPECT_EQ(PlainReadFile_GetDirS(tiny, sizeof tiny), 0);  // too small: empty, never garbage
  EXPECT_EQ(tiny[0], 0);
  EXPECT_NE(PlainReadFile_ChangeDir(dir_->wide(L"sub").c_str()), 0);
  wchar_t inside[1024];
  EXPECT_EQ(ArchiveAccess_GetDirS(inside, sizeof inside), 0);
  EXPECT_EQ(std::wstring(inside), dir_->wide(L"sub"));
  EXPECT_EQ(ArchiveAccess_ChangeDir(current), 0);
  EXPECT_GT(Stream_GetCurrentDir(inside, sizeof inside), -1);
  EXPECT_STREQ(inside, current);
}

TEST_F(FilePlain, TemporaryAndWriteOnlyFiles) {
  wchar_t path[1024];
  void *file = FileWin_CreateTempFile(path, sizeof path, L"mpg");
  ASSERT_NE(file, nullptr);
  const std::wstring made = path;
  EXPECT_EQ(made.substr(made.size() - 4), L".mpg");
  const Bytes data = MakeData(1000, 3, 1);
  uint64_t written = 0;
  EXPECT_EQ(PlainWriteFile_Write(file, data.data(), data.size(), &written), 0);
  EXPECT_EQ(written, data.size());
  EXPECT_EQ(PlainWriteFile_Seek(file, 0, FILE_SEEK_SET), 0);
  EXPECT_EQ(PlainWriteFile_Write(file, "X", 1, nullptr), 0);
  EXPECT_EQ(PlainWriteFile_Close(file), 0);
  Bytes back = filebytes::ReadBytes(made);
  ASSERT_EQ(back.size(), data.size());
  EXPECT_EQ(back[0], 'X');
  EXPECT_TRUE(std::equal(back.begin() + 1, back.end(), data.begin() + 1));
  // The placeholder that reserved the name is gone; only the .mpg file was left.
  EXPECT_EQ(GetFileAttributesW(made.substr(0, made.size() - 4).c_str()), INVALID_FILE_ATTRIBUTES);
  DeleteFileW(made.c_str());

  // A path that would not fit the caller's buffer: no handle and no file left behind.
  wchar_t tempFolder[MAX_PATH];
  GetTempPathW(MAX_PATH, tempFolder);
  auto countTemp = [&] {
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((std::wstring(tempFolder) + L"tmp*").c_str(), &d);
    int n = 0;
    if (h != INVALID_HANDLE_VALUE) {
      do ++n;
      while (FindNextFileW(h, &d));
      FindClose(h);
    }
    return n;
  };
  const int before = countTemp();
  wchar_t shortPath[4];
  EXPECT_EQ(FileWin_CreateTempFile(shortPath, sizeof shortPath, nullptr), nullptr);
  EXPECT_EQ(countTemp(), before);
}

// ---- File handles ---------------------------------------------------------------------------------

TEST_F(FilePlain, FileHandlesOpenReadAndFailCleanly) {
  File_Initialize();
  const int liveBefore = Memory_GetAllocCount();
  const std::string narrow = dir_->path().string() + "\\twenty.bin";
  EXPECT_EQ(GetFileSizeByPath(narrow.c_str()), 20);
  const int handle = OpenFileForRead(narrow.c_str(), 0);
  ASSERT_GT(handle, 0);
  uint8_t buffer[32];
  EXPECT_EQ(ReadFileHandle(buffer, 8, handle), 8);
  EXPECT_EQ(ReadFileHandle(buffer + 8, 32, handle), 12);
  EXPECT_EQ(std::memcmp(buffer, data_.data(), 20), 0);
  EXPECT_EQ(ReadFileHandle(buffer, -1, handle), -1);
  EXPECT_EQ(Handle_Delete(handle), 0);
  EXPECT_EQ(ReadFileHandle(buffer, 8, handle), -1);  // deleted
  EXPECT_EQ(ReadFileHandle(buffer, 8, 12345), -1);
  EXPECT_EQ(OpenFileForRead((dir_->path().string() + "\\none.bin").c_str(), 0), 0);
  const std::string longPath = dir_->path().string() + "\\" + std::string(600, 'l') + ".bin";  // heap conversion
  EXPECT_EQ(OpenFileForRead(longPath.c_str(), 0), 0);
  EXPECT_EQ(GetFileSizeByPath(longPath.c_str()), -1);
  EXPECT_EQ(Memory_GetAllocCount(), liveBefore);
  File_Terminate();  // later suites set up the handle types afresh
}

// ---- File handles with asynchronous loading -------------------------------------------------------

// A job that holds the only running place until released, so that later jobs stay queued.
struct FileGate {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  volatile LONG entered = 0;
  ~FileGate() { CloseHandle(release); }
};

int FileGateJob(ASYNC_LOAD_JOB *job) {
  int offset;
  FileGate *gate = jobtest::FirstPointer<FileGate>(job, &offset);
  InterlockedExchange(&gate->entered, 1);
  WaitForSingleObject(gate->release, INFINITE);
  return 0;
}

// Little-endian fields of a job's argument area, read by hand from the packed format.
int32_t PackedInt(const uint8_t *at) { return int32_t(at[0] | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24); }
uint64_t PackedPointer(const uint8_t *at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

class FileASync : public testing::Test {
 protected:
  void SetUp() override {
    File_Initialize();
    System_SetupClocks();
    ASSERT_EQ(ASyncLoad_Initialize(GetCurrentThreadId()), 0);
    SetASyncLoadThreadLimit(1);
    ASSERT_EQ(ASyncLoad_SetupThreads(2), 0);
    EnableASyncLoad(1);
    dir_ = std::make_unique<ScratchDir>("fileasync");
    data_ = MakeData(20, 1, 3);
    filebytes::WriteBytes(dir_->path() / "twenty.bin", data_);
    narrow_ = dir_->path().string() + "\\twenty.bin";
    liveBefore_ = Memory_GetAllocCount();
  }
  void TearDown() override {
    EnableASyncLoad(0);
    EXPECT_TRUE(testloader::WaitUntilIdle());
    EXPECT_EQ(Memory_GetAllocCount(), liveBefore_);  // jobs, streams and records all gone
    testloader::Stop();
    File_Terminate();
    dir_.reset();
  }

  // Starts a gate job and waits until it holds the running place.
  void Block(FileGate *gate) {
    ASYNC_LOAD_JOB *job = jobtest::MakePointerJob(FileGateJob, gate);
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(ASyncLoad_AddJob(job), 0);
    ASSERT_TRUE(WaitFor([gate] { return gate->entered != 0; }));
  }

  // The argument area of the job last recorded on a handle.
  static const uint8_t *PendingArguments(int handle) {
    HANDLE_HEADER *header = Handle_GetRecord(handle);
    if (header == nullptr || header->ASyncLoadCount <= 0 || header->ASyncJobIndex < 0) return nullptr;
    ASYNC_LOAD_JOB *job = g_ASyncLoad.Jobs[header->ASyncJobIndex];
    return job != nullptr ? ASyncLoad_JobArguments(job) : nullptr;
  }

  std::unique_ptr<ScratchDir> dir_;
  Bytes data_;
  std::string narrow_;
  int liveBefore_ = 0;
};

TEST_F(FileASync, OpenAndReadsAreQueuedInTheirPackedLayout) {
  FileGate gate;
  Block(&gate);
  // A relative path is queued made absolute, followed by the asynchronous-read flag.
  const int handle = OpenFileForRead("scratch_fileasync\\twenty.bin", 1);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(Handle_IsASyncLoading(handle), 1);
  EXPECT_EQ(GetASyncLoadJobCount(), 2);
  const uint8_t *open = PendingArguments(handle);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(PackedInt(open), handle);
  const std::wstring full = dir_->wide(L"twenty.bin");
  const size_t length = open[4] | open[5] << 8;
  ASSERT_EQ(length, 2 + (full.size() + 1) * 2);
  std::wstring packed(full.size(), L' ');
  std::memcpy(packed.data(), open + 6, full.size() * 2);
  EXPECT_EQ(_wcsicmp(packed.c_str(), full.c_str()), 0) << std::string(packed.begin(), packed.end());
  EXPECT_EQ(open[6 + full.size() * 2] | open[7 + full.size() * 2], 0);  // terminator
  EXPECT_EQ(PackedInt(open + length + 4), 1);
  // A job that has not started goes with its handle.
  EXPECT_EQ(Handle_Delete(handle), 0);
  EXPECT_EQ(GetASyncLoadJobCount(), 1);

  // Reading while the open job still waits behind the gate finishes it first, then queues the read.
  const int second = OpenFileForRead(narrow_.c_str(), 0);
  ASSERT_GT(second, 0);
  uint8_t buffer[32] = {};
  EXPECT_EQ(ReadFileHandle(buffer, 8, second), 0);
  EXPECT_EQ(GetASyncLoadJobCount(), 2);  // the gate and the read
  const uint8_t *read = PendingArguments(second);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(PackedInt(read), second);
  EXPECT_EQ(PackedPointer(read + 4), reinterpret_cast<uint64_t>(buffer));
  EXPECT_EQ(PackedInt(read + 12), 8);
  EXPECT_EQ(buffer[0], 0);  // nothing read yet

  // A queued read that has not started is dropped with its handle and never writes the buffer.
  const int third = OpenFileForRead(narrow_.c_str(), 0);
  ASSERT_GT(third, 0);
  uint8_t untouched[8] = {};
  EXPECT_EQ(ReadFileHandle(untouched, 8, third), 0);
  EXPECT_EQ(Handle_Delete(third), 0);

  SetEvent(gate.release);
  EXPECT_EQ(Handle_WaitASyncLoad(second), 0);
  EXPECT_EQ(Handle_GetRecord(second)->ASyncResult, 8);
  EXPECT_EQ(std::memcmp(buffer, data_.data(), 8), 0);
  // The next read goes on where the first ended; asking for more than is left reads the rest.
  EXPECT_EQ(ReadFileHandle(buffer + 8, 24, second), 0);
  EXPECT_EQ(Handle_WaitASyncLoad(second), 0);
  EXPECT_EQ(Handle_GetRecord(second)->ASyncResult, 12);
  EXPECT_EQ(std::memcmp(buffer, data_.data(), 20), 0);
  EXPECT_EQ(Handle_Delete(second), 0);
  EXPECT_TRUE(WaitFor([] { return GetASyncLoadJobCount() == 0; }));
  EXPECT_EQ(std::count(untouched, untouched + 8, 0), 8);
}

TEST_F(FileASync, ReadsFollowTheOpenAndEachOtherInOrder) {
  // Back to back, with no waiting between: each call first finishes the job before it.
  const int handle = OpenFileForRead(narrow_.c_str(), 0);
  ASSERT_GT(handle, 0);
  Bytes got(20, 0xEE);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadFileHandle(got.data() + 5 * i, 5, handle), 0) << i;
  EXPECT_EQ(ASyncLoad_CompleteHandle(handle), 0);
  EXPECT_EQ(Handle_GetRecord(handle)->ASyncResult, 5);
  EXPECT_EQ(got, data_);
  // At the end a read gives 0 bytes; bad arguments are refused before any job is made.
  EXPECT_EQ(ReadFileHandle(got.data(), 4, handle), 0);
  EXPECT_EQ(Handle_WaitASyncLoad(handle), 0);
  EXPECT_EQ(Handle_GetRecord(handle)->ASyncResult, 0);
  EXPECT_EQ(ReadFileHandle(got.data(), -1, handle), -1);
  EXPECT_EQ(ReadFileHandle(nullptr, 4, handle), -1);
  EXPECT_EQ(ReadFileHandle(got.data(), 4, 12345), -1);
  EXPECT_EQ(Handle_Delete(handle), 0);
  EXPECT_EQ(ReadFileHandle(got.data(), 4, handle), -1);
}

TEST_F(FileASync, AFailedOpenJobDeletesItsHandle) {
  const std::string missing = dir_->path().string() + "\\none.bin";
  // Left to a worker: the handle goes once the job has run.
  const int handle = OpenFileForRead(missing.c_str(), 0);
  ASSERT_GT(handle, 0);
  EXPECT_TRUE(WaitFor([handle] { return Handle_GetRecord(handle) == nullptr; }));
  uint8_t buffer[4];
  EXPECT_EQ(ReadFileHandle(buffer, 4, handle), -1);
  // Finished early by a read: the read finds the handle gone.
  FileGate gate;
  Block(&gate);
  const int forced = OpenFileForRead(missing.c_str(), 0);
  ASSERT_GT(forced, 0);
  EXPECT_EQ(ReadFileHandle(buffer, 4, forced), -1);
  EXPECT_EQ(Handle_GetRecord(forced), nullptr);
  EXPECT_EQ(Handle_Delete(forced), -1);
  SetEvent(gate.release);
  // A path too long to make absolute fails at once, leaving nothing behind.
  const std::string longPath = dir_->path().string() + "\\" + std::string(1100, 'l') + ".bin";
  EXPECT_EQ(OpenFileForRead(longPath.c_str(), 0), 0);
}

TEST_F(FileASync, AFileInsideAnArchiveIsReadTheSameWay) {
  ArchiveList_Initialize();
  const Bytes stored = MakeData(5000, 7, 0);
  {
    UqCodec::QnaWriter writer;
    writer.AddFile("img/a.png", stored, UqCodec::QnaPacking::LZHuffman);
    filebytes::WriteBytes(dir_->path() / "data.qna", writer.Build());
  }
  filebytes::WriteBytes(dir_->path() / "data" / "img" / "a.png", MakeData(100, 3, 1));  // must not be read
  const std::string path = dir_->path().string() + "\\data\\img\\a.png";
  EXPECT_EQ(GetFileSizeByPath(path.c_str()), int64_t(stored.size()));
  const int handle = OpenFileForRead(path.c_str(), 0);
  ASSERT_GT(handle, 0);
  Bytes got(stored.size() + 16);
  EXPECT_EQ(ReadFileHandle(got.data(), int(got.size()), handle), 0);
  EXPECT_EQ(Handle_WaitASyncLoad(handle), 0);
  EXPECT_EQ(Handle_GetRecord(handle)->ASyncResult, int(stored.size()));
  got.resize(stored.size());
  EXPECT_EQ(got, stored);
  EXPECT_EQ(Handle_Delete(handle), 0);
  ArchiveList_ReleaseUnused();  // closes the archive so that the folder can go
}

}  // namespace
