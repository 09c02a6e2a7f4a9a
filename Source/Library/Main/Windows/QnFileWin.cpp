// Windows half of plain files: the direct mode (every operation calls Windows at once) and the threaded
// mode (one access thread per file with a read-ahead cache and background reads), directory search,
// the current directory, write-only files and temporary files.
// Calls: Windows through the library's function table (QnWinAPI), QnFile (paths), QnMemory, QnLog.
// Owns: nothing global; each PLAIN_READ_FILE holds its own platform state.

#include "QnFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>

#include "QnLog.h"
#include "QnMemory.h"
#include "QnWinAPI.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr uint64_t FILEWIN_PIECE_BYTES = 0xFFFFFFFFu;  // the most one ReadFile/WriteFile takes
static constexpr DWORD FILEWIN_READ_AHEAD_WAIT_MS = 100;
static constexpr DWORD FILEWIN_STILL_ACTIVE = 259;
static constexpr DWORD FILEWIN_ATTRIBUTE_DIRECTORY = 0x10;

// ---- Records ------------------------------------------------------------------------------------

struct FILEWIN_FIND_STATE {
  HANDLE find;
};

// ---- Internal functions -------------------------------------------------------------------------

static HANDLE FileWin_OpenHandle(const wchar_t *path) {
  return WinAPI_CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// SetFilePointer from the start with the 64-bit offset split into its halves; false on failure.
static bool FileWin_SetPointer(HANDLE file, int64_t position) {
  LONG high = LONG(uint64_t(position) >> 32);
  const DWORD low = g_WinAPI.SetFilePointer(file, LONG(uint32_t(position)), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && g_WinAPI.GetLastError() != NO_ERROR);
}

// ReadFile in pieces the platform accepts, until everything is read or a piece comes back short.
static uint64_t FileWin_ReadHandle(HANDLE file, void *buffer, uint64_t bytes) {
  uint64_t total = 0;
  while (total < bytes) {
    const DWORD piece = DWORD(std::min(bytes - total, FILEWIN_PIECE_BYTES));
    DWORD got = 0;
    const BOOL ok = g_WinAPI.ReadFile(file, static_cast<uint8_t *>(buffer) + total, piece, &got, nullptr);
    total += got;
    if (!ok || got < piece) break;
  }
  return total;
}

// The access thread of a file opened with the cache or the asynchronous-read flag.
static DWORD WINAPI FileWin_AccessThread(void *argument) {
  PLAIN_READ_FILE_THREAD *t = static_cast<PLAIN_READ_FILE_THREAD *>(argument);
  HANDLE file = nullptr;
  for (;;) {
    if (t->cache != nullptr) {
      const DWORD wait = g_WinAPI.WaitForSingleObject(t->commandEvent, FILEWIN_READ_AHEAD_WAIT_MS);
      if (wait == WAIT_TIMEOUT) {
        // Idle: read ahead behind the cached bytes. Without an open file there is nothing to do but wait
        // again (the command field may still hold a finished command).
        if (file != nullptr && t->cacheFill < PLAIN_READ_FILE_CACHE_BYTES) {
          FileWin_SetPointer(file, t->cachePosition + t->cacheFill);
          DWORD got = 0;
          g_WinAPI.ReadFile(file, t->cache + t->cacheFill, DWORD(PLAIN_READ_FILE_CACHE_BYTES - t->cacheFill), &got, nullptr);
          t->cacheFill += got;
        }
        continue;
      }
    } else {
      g_WinAPI.WaitForSingleObject(t->commandEvent, INFINITE);
    }
    g_WinAPI.ResetEvent(t->commandEvent);
    g_WinAPI.ResetEvent(t->doneEvent);

    switch (t->command) {
      case FILE_THREAD_OPEN:
        file = FileWin_OpenHandle(t->path);
        if (file == INVALID_HANDLE_VALUE) {
          file = nullptr;
          t->openFailed = 1;
          g_WinAPI.SetEvent(t->doneEvent);
          t->ended = 1;
          return 1;
        }
        t->file = file;
        break;
      case FILE_THREAD_CLOSE:
        if (file != nullptr) g_WinAPI.CloseHandle(file);
        file = t->file = nullptr;
        break;
      case FILE_THREAD_READ: {
        uint8_t *destination = static_cast<uint8_t *>(t->readDestination);
        uint64_t wanted = t->readSize, delivered = 0;
        if (t->cache != nullptr && t->cacheFill > 0 && t->cachePosition == t->readPosition) {
          const uint64_t n = std::min<uint64_t>(wanted, uint64_t(t->cacheFill));
          std::memcpy(destination, t->cache, size_t(n));
          destination += n;
          t->readPosition += int64_t(n);
          wanted -= n;
          delivered += n;
          t->cachePosition += int64_t(n);
          t->cacheFill -= int64_t(n);
          std::memmove(t->cache, t->cache + n, size_t(t->cacheFill));
        }
        if (wanted > 0) {
          FileWin_SetPointer(file, t->readPosition);
          const uint64_t got = FileWin_ReadHandle(file, destination, wanted);
          delivered += got;
          t->cachePosition = t->readPosition + int64_t(got);
          t->cacheFill = 0;
        }
        t->readSize = uint32_t(delivered);
        break;
      }
      case FILE_THREAD_SEEK:
        FileWin_SetPointer(file, t->seekPosition);
        t->cachePosition = t->seekPosition;
        t->cacheFill = 0;
        break;
      case FILE_THREAD_EXIT:
        if (file != nullptr) g_WinAPI.CloseHandle(file);
        file = t->file = nullptr;
        g_WinAPI.SetEvent(t->doneEvent);
        t->ended = 1;
        return 1;
      default:
        break;
    }
    g_WinAPI.SetEvent(t->doneEvent);
  }
}

// A finished asynchronous read that came back short moves the position back to what was read.
static void FileWin_SettleRead(PLAIN_READ_FILE *file) {
  PLAIN_READ_FILE_THREAD &t = file->thread;
  if (!t.readPending) return;
  t.readPending = 0;
  if (t.readSize < t.readRequested) file->position -= int64_t(t.readRequested - t.readSize);
}

// The previous command has finished: the thread's fields may be written.
static void FileWin_WaitDone(PLAIN_READ_FILE *file) {
  g_WinAPI.WaitForSingleObject(file->thread.doneEvent, INFINITE);
  FileWin_SettleRead(file);
}

static void FileWin_Post(PLAIN_READ_FILE *file, int command) {
  file->thread.command = command;
  g_WinAPI.ResetEvent(file->thread.doneEvent);
  g_WinAPI.SetEvent(file->thread.commandEvent);
}

static void FileWin_WaitThreadEnd(PLAIN_READ_FILE_THREAD *t, DWORD sleepMs) {
  DWORD code = FILEWIN_STILL_ACTIVE;
  while (g_WinAPI.GetExitCodeThread(t->thread, &code) && code == FILEWIN_STILL_ACTIVE) g_WinAPI.Sleep(sleepMs);
}

static void FileWin_ReleaseThreadPart(PLAIN_READ_FILE_THREAD *t) {
  MEMORY_FREE(t->cache);
  t->cache = nullptr;
  if (t->thread) g_WinAPI.CloseHandle(t->thread);
  if (t->commandEvent) g_WinAPI.CloseHandle(t->commandEvent);
  if (t->doneEvent) g_WinAPI.CloseHandle(t->doneEvent);
  t->thread = t->commandEvent = t->doneEvent = nullptr;
}

static void FileWin_FillFindInfo(const WIN32_FIND_DATAW *data, FILE_FIND_INFO *info) {
  if (info == nullptr) return;
  std::memcpy(info->name, data->cFileName, sizeof info->name);
  info->name[FILE_FIND_NAME_UNITS - 1] = 0;
  info->isDirectory = (data->dwFileAttributes & FILEWIN_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  info->size = (uint64_t(data->nFileSizeHigh) << 32) | data->nFileSizeLow;
  File_Platform_FileTimeToDate(
      (uint64_t(data->ftCreationTime.dwHighDateTime) << 32) | data->ftCreationTime.dwLowDateTime, &info->creationTime);
  File_Platform_FileTimeToDate(
      (uint64_t(data->ftLastWriteTime.dwHighDateTime) << 32) | data->ftLastWriteTime.dwLowDateTime, &info->lastWriteTime);
}

// ---- Plain read-only files ----------------------------------------------------------------------

int File_Platform_OpenReadOnly(PLAIN_READ_FILE *file, const wchar_t *path, int cacheFlag) {
  WinAPI_Setup();
  if (file == nullptr || path == nullptr) return -1;
  file->cacheFlag = cacheFlag;
  file->thread.cache = nullptr;
  file->threaded = (cacheFlag || file->asyncRead) ? 1 : 0;

  HANDLE handle = FileWin_OpenHandle(path);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  DWORD high = 0;
  const DWORD low = g_WinAPI.GetFileSize(handle, &high);
  if (low == INVALID_FILE_SIZE && g_WinAPI.GetLastError() != NO_ERROR) {
    g_WinAPI.CloseHandle(handle);
    return -1;
  }
  file->size = int64_t((uint64_t(high) << 32) | low);
  if (!file->threaded) {
    file->file = handle;
    return 0;
  }

  g_WinAPI.CloseHandle(handle);
  PLAIN_READ_FILE_THREAD *t = &file->thread;
  const size_t pathLength = std::wcslen(path);
  if (pathLength >= size_t(FILE_PATH_UNITS)) return -1;
  if (cacheFlag) {
    t->cache = static_cast<uint8_t *>(MEMORY_ALLOC(PLAIN_READ_FILE_CACHE_BYTES));
    if (t->cache == nullptr) {
      Log_AddUtf16(L"ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
      return -1;
    }
  }
  t->commandEvent = g_WinAPI.CreateEventA(nullptr, TRUE, FALSE, nullptr);
  t->doneEvent = g_WinAPI.CreateEventA(nullptr, TRUE, TRUE, nullptr);
  t->file = nullptr;
  DWORD id = 0;
  t->thread = t->commandEvent && t->doneEvent ? g_WinAPI.CreateThread(nullptr, 0, FileWin_AccessThread, t, 0, &id) : nullptr;
  if (t->thread == nullptr) {
    FileWin_ReleaseThreadPart(t);
    Log_AddUtf16(L"ファイルアクセス専用スレッドの作成に失敗しました\n");
    return -1;
  }
  t->threadId = id;
  g_WinAPI.SetThreadPriority(t->thread, THREAD_PRIORITY_LOWEST);

  FileWin_WaitDone(file);
  std::memcpy(t->path, path, (pathLength + 1) * sizeof(wchar_t));
  FileWin_Post(file, FILE_THREAD_OPEN);
  FileWin_WaitDone(file);
  if (t->openFailed) {
    FileWin_WaitThreadEnd(t, 0);
    FileWin_ReleaseThreadPart(t);
    Log_AddUtf16(L"ファイルのオープンに失敗しました\n");
    return -1;
  }
  return 0;
}

uint64_t File_Platform_Read(void *buffer, uint64_t itemSize, uint64_t itemCount, PLAIN_READ_FILE *file) {
  if (file == nullptr || itemSize == 0 || itemCount > ~0ull / itemSize) return 0;
  const uint64_t bytes = itemSize * itemCount;
  if (!file->threaded) return FileWin_ReadHandle(file->file, buffer, bytes);

  // The thread's read size is 32 bits: larger requests go in pieces, and only a request that fits in
  // one piece may run in the background.
  PLAIN_READ_FILE_THREAD &t = file->thread;
  const bool background = file->asyncRead && bytes <= FILEWIN_PIECE_BYTES;
  uint64_t total = 0;
  while (total < bytes) {
    const uint64_t piece = std::min(bytes - total, FILEWIN_PIECE_BYTES);
    FileWin_WaitDone(file);
    t.readDestination = static_cast<uint8_t *>(buffer) + total;
    t.readPosition = file->position + int64_t(total);
    t.readSize = t.readRequested = uint32_t(piece);
    t.readPending = background ? 1 : 0;
    FileWin_Post(file, FILE_THREAD_READ);
    if (background) return bytes;  // settled when it completes
    FileWin_WaitDone(file);
    total += t.readSize;
    if (t.readSize < piece) break;
  }
  return total;
}

int File_Platform_Seek(PLAIN_READ_FILE *file, int64_t position) {
  if (file == nullptr) return -1;
  if (file->threaded) {
    FileWin_WaitDone(file);
    file->thread.seekPosition = position;
    FileWin_Post(file, FILE_THREAD_SEEK);
    return 0;
  }
  return FileWin_SetPointer(file->file, position) ? 0 : -1;
}

int File_Platform_IsIdle(PLAIN_READ_FILE *file) {
  if (file == nullptr) return -1;
  if (!file->threaded) return 1;
  if (g_WinAPI.WaitForSingleObject(file->thread.doneEvent, 0) != WAIT_OBJECT_0) return 0;
  FileWin_SettleRead(file);
  return 1;
}

int File_Platform_Close(PLAIN_READ_FILE *file) {
  if (file == nullptr) return -1;
  if (!file->threaded) return g_WinAPI.CloseHandle(file->file) ? 0 : -1;
  FileWin_WaitDone(file);
  FileWin_Post(file, FILE_THREAD_EXIT);
  FileWin_WaitDone(file);
  FileWin_WaitThreadEnd(&file->thread, 1);
  FileWin_ReleaseThreadPart(&file->thread);
  return 0;
}

void File_Platform_FileTimeToDate(uint64_t fileTime, FILE_FIND_DATE *date) {
  WinAPI_Setup();
  FILETIME utc = {DWORD(fileTime), DWORD(fileTime >> 32)}, local;
  SYSTEMTIME s = {};
  if (!g_WinAPI.FileTimeToLocalFileTime(&utc, &local) || !g_WinAPI.FileTimeToSystemTime(&local, &s)) s = SYSTEMTIME{};
  *date = FILE_FIND_DATE{s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond};
}

// ---- Directories --------------------------------------------------------------------------------

// A watch is an overlapped read of the directory's name changes. The system writes its completion
// into the record through the thread that started it, before that thread's next system call returns,
// so that thread sees a change in memory without a call; for any other thread the write may still be
// on its way, so there the watch counts as fired. The starting thread is known by a mark of its own,
// not by its id: ids are handed again to later threads. Records are kept for reuse, never freed: a
// completion that arrives after its watch was closed lands in an idle record or marks the record's
// next watch fired, which costs a walk, never a stale miss. Callers serialise these functions.
struct FILEWIN_WATCH {
  int32_t inUse;
  uint64_t owner;  // the mark of the thread that started the read
  HANDLE directory;
  OVERLAPPED overlapped;
  DWORD changes[64];
};

static FILEWIN_WATCH g_FileWinWatches[MAXIMUM_WAIT_OBJECTS];
static std::atomic<uint64_t> g_FileWinThreadMarks{0};

// The calling thread's mark, never 0 and never another thread's, whichever id it gets.
static uint64_t FileWin_ThreadMark(void) {
  static thread_local uint64_t mark = 0;
  if (mark == 0) mark = g_FileWinThreadMarks.fetch_add(1, std::memory_order_relaxed) + 1;
  return mark;
}

// Whether the system reports every name change in the directory: only on drives of this machine. A
// network drive's watch misses what other machines do, and a drive of unknown type may be one.
static bool FileWin_DriveReportsChanges(const wchar_t *directory) {
  if (g_WinAPI.GetDriveTypeW == nullptr || directory[0] == 0 || directory[1] != L':') return false;
  const wchar_t root[4] = {directory[0], L':', L'\\', 0};
  switch (g_WinAPI.GetDriveTypeW(root)) {
    case DRIVE_FIXED:
    case DRIVE_REMOVABLE:
    case DRIVE_CDROM:
    case DRIVE_RAMDISK:
      return true;
    default:
      return false;
  }
}

void *File_Platform_WatchDirectory(const wchar_t *directory) {
  WinAPI_Setup();
  if (g_WinAPI.ReadDirectoryChangesW == nullptr) return nullptr;
  FILEWIN_WATCH *w = nullptr;
  for (FILEWIN_WATCH &candidate : g_FileWinWatches)
    if (!candidate.inUse) {
      w = &candidate;
      break;
    }
  if (w == nullptr || !FileWin_DriveReportsChanges(directory)) return nullptr;
  w->directory = g_WinAPI.CreateFileW(directory, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (w->directory == INVALID_HANDLE_VALUE) return nullptr;
  w->overlapped = OVERLAPPED{};
  w->owner = FileWin_ThreadMark();
  const DWORD what = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
  if (!g_WinAPI.ReadDirectoryChangesW(w->directory, w->changes, sizeof w->changes, FALSE, what, nullptr, &w->overlapped,
                                      nullptr)) {
    g_WinAPI.CloseHandle(w->directory);
    return nullptr;
  }
  w->inUse = 1;
  return w;
}

int File_Platform_AnyWatchFired(void *const *watches, int count) {
  if (count <= 0) return 0;
  const uint64_t self = FileWin_ThreadMark();
  for (int i = 0; i < count; ++i) {
    const FILEWIN_WATCH *w = static_cast<const FILEWIN_WATCH *>(watches[i]);
    if (w->owner != self || *reinterpret_cast<const volatile ULONG_PTR *>(&w->overlapped.Internal) != STATUS_PENDING)
      return 1;
  }
  return 0;
}

void File_Platform_CloseWatch(void *watch) {
  WinAPI_Setup();
  FILEWIN_WATCH *w = static_cast<FILEWIN_WATCH *>(watch);
  if (w == nullptr || !w->inUse) return;
  g_WinAPI.CloseHandle(w->directory);  // ends the read
  w->inUse = 0;
}

int File_Platform_GetDriveDirectory(wchar_t drive, wchar_t *buffer, size_t bufferBytes) {
  WinAPI_Setup();
  if (buffer == nullptr || bufferBytes < sizeof(wchar_t) || g_WinAPI.GetFullPathNameW == nullptr) return 0;
  const wchar_t drivePath[3] = {drive, L':', 0};
  const DWORD units = DWORD(std::min<size_t>(bufferBytes / sizeof(wchar_t), 0x7FFFFFFF));
  const DWORD result = g_WinAPI.GetFullPathNameW(drivePath, units, buffer, nullptr);
  if (result == 0 || result >= units) {
    buffer[0] = 0;
    return 0;
  }
  return int(result);
}

int PlainReadFile_ChangeDir(const wchar_t *path) {
  WinAPI_Setup();
  return path != nullptr ? WinAPI_SetCurrentDirectoryW(path) : 0;
}

int PlainReadFile_GetDir(wchar_t *buffer) { return PlainReadFile_GetDirS(buffer, FILE_GETDIR_UNITS * sizeof(wchar_t)); }

// A directory longer than the buffer leaves it empty and returns 0: the platform writes nothing then.
int PlainReadFile_GetDirS(wchar_t *buffer, size_t bufferBytes) {
  WinAPI_Setup();
  if (buffer == nullptr || bufferBytes < sizeof(wchar_t)) return 0;
  const DWORD units = DWORD(std::min<size_t>(bufferBytes / sizeof(wchar_t), 0x7FFFFFFF));
  const DWORD result = WinAPI_GetCurrentDirectoryW(units, buffer);
  if (result == 0 || result >= units) {
    buffer[0] = 0;
    return 0;
  }
  return int(result);
}

uintptr_t PlainReadFile_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info) {
  WinAPI_Setup();
  if (pattern == nullptr || g_WinAPI.FindFirstFileW == nullptr) return FILE_FIND_NONE;
  FILEWIN_FIND_STATE *state = static_cast<FILEWIN_FIND_STATE *>(MEMORY_CALLOC(sizeof(FILEWIN_FIND_STATE)));
  if (state == nullptr) return FILE_FIND_NONE;
  WIN32_FIND_DATAW data;
  state->find = WinAPI_FindFirstFileW(pattern, &data);
  if (state->find == INVALID_HANDLE_VALUE) {
    MEMORY_FREE(state);
    return FILE_FIND_NONE;
  }
  FileWin_FillFindInfo(&data, info);
  return reinterpret_cast<uintptr_t>(state);
}

int PlainReadFile_FindNext(uintptr_t find, FILE_FIND_INFO *info) {
  if (find == 0 || find == FILE_FIND_NONE) return -1;
  WIN32_FIND_DATAW data;
  if (!WinAPI_FindNextFileW(reinterpret_cast<FILEWIN_FIND_STATE *>(find)->find, &data)) return -1;
  FileWin_FillFindInfo(&data, info);
  return 0;
}

int PlainReadFile_FindClose(uintptr_t find) {
  if (find == 0 || find == FILE_FIND_NONE || g_WinAPI.FindClose == nullptr) return -1;
  FILEWIN_FIND_STATE *state = reinterpret_cast<FILEWIN_FIND_STATE *>(find);
  if (!g_WinAPI.FindClose(state->find)) return -1;
  MEMORY_FREE(state);
  return 0;
}

// ---- Write-only files ---------------------------------------------------------------------------

int PlainWriteFile_Write(void *file, const void *data, uint64_t byteCount, uint64_t *bytesWritten) {
  WinAPI_Setup();
  uint64_t total = 0;
  while (total < byteCount) {
    const DWORD piece = DWORD(std::min(byteCount - total, FILEWIN_PIECE_BYTES));
    DWORD wrote = 0;
    const BOOL ok = g_WinAPI.WriteFile(file, static_cast<const uint8_t *>(data) + total, piece, &wrote, nullptr);
    total += wrote;
    if (!ok || wrote < piece) break;
  }
  if (bytesWritten) *bytesWritten = total;
  return 0;
}

int PlainWriteFile_Seek(void *file, int32_t offset, int origin) {
  WinAPI_Setup();
  const DWORD method = origin == FILE_SEEK_CUR ? FILE_CURRENT : origin == FILE_SEEK_END ? FILE_END : FILE_BEGIN;
  g_WinAPI.SetFilePointer(file, offset, nullptr, method);
  return 0;
}

int PlainWriteFile_Close(void *file) {
  WinAPI_Setup();
  return g_WinAPI.CloseHandle(file) ? 0 : -1;
}

// ---- Temporary files ----------------------------------------------------------------------------

// The wide wrappers fall back to the narrow functions on hosts whose wide functions do not work.
void *FileWin_CreateTempFile(wchar_t *pathOut, size_t pathOutBytes, const wchar_t *extension) {
  WinAPI_Setup();
  wchar_t folder[FILE_PATH_UNITS], name[FILE_PATH_UNITS], full[FILE_PATH_UNITS];
  const DWORD folderLength = WinAPI_GetTempPathW(FILE_PATH_UNITS, folder);
  if (folderLength == 0 || folderLength >= FILE_PATH_UNITS - 1) return nullptr;
  if (folder[folderLength - 1] != L'\\') {
    folder[folderLength] = L'\\';
    folder[folderLength + 1] = 0;
  }
  // The platform makes an empty file under a new name: the name is ours from here on.
  if (WinAPI_GetTempFileNameW(folder, L"tmp", 0, name) == 0) return nullptr;
  if (BuildFullPath(name, full, sizeof full, nullptr) < 0) {
    WinAPI_DeleteFileW(name);
    return nullptr;
  }
  if (extension != nullptr) {
    const size_t length = std::wcslen(full), extensionLength = std::wcslen(extension);
    if (length + 1 + extensionLength >= size_t(FILE_PATH_UNITS)) {
      WinAPI_DeleteFileW(name);
      return nullptr;
    }
    full[length] = L'.';
    std::memcpy(full + length + 1, extension, (extensionLength + 1) * sizeof(wchar_t));
  }
  WinAPI_DeleteFileW(full);
  HANDLE file = WinAPI_CreateFileW(full, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // With an extension the placeholder is no longer needed: the new file's name includes it.
  if (extension != nullptr) WinAPI_DeleteFileW(name);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  if (pathOut != nullptr) {
    const size_t bytes = (std::wcslen(full) + 1) * sizeof(wchar_t);
    if (bytes > pathOutBytes) {  // a cut path would name another file
      g_WinAPI.CloseHandle(file);
      WinAPI_DeleteFileW(full);
      return nullptr;
    }
    std::memcpy(pathOut, full, bytes);
  }
  return file;
}
