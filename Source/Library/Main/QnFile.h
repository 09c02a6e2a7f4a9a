// Quenra's file layer: the table of file-access operations through which every file is read (the
// archive-aware set at start-up, the plain disk set, or a caller's narrow table behind adapters), the
// six-operation data streams over files and memory blocks, the path utilities, plain disk files
// (portable half; the Windows half is QnFileWin), and File handles (handle type 17).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quenra.h"  // the module's public functions

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int FILE_FIND_NAME_UNITS = 260;        // name of a FILE_FIND_INFO, terminator included
static constexpr int FILE_PATH_UNITS = 1536;           // the largest path the layer builds or converts
static constexpr int FILE_GETDIR_UNITS = 1024;         // what a GetDir slot without a size may write
static constexpr int FILE_HANDLE_TYPE = 17;            // handle type of File handles
static constexpr int FILE_HANDLE_MAX = 32768;
static constexpr int PLAIN_READ_FILE_CACHE_BYTES = 131072;  // read-ahead cache of the threaded mode

// Origins of Seek.
static constexpr int FILE_SEEK_SET = 0;
static constexpr int FILE_SEEK_CUR = 1;
static constexpr int FILE_SEEK_END = 2;

// FindFirst's "nothing matches" value (all bits set).
static constexpr uintptr_t FILE_FIND_NONE = ~uintptr_t(0);

// ---- Records -------------------------------------------------------------------------------------

// Local calendar time of a directory entry.
struct FILE_FIND_DATE {
  int32_t year, month, day, hour, minute, second;
};

struct FILE_FIND_INFO {
  wchar_t name[FILE_FIND_NAME_UNITS];
  int32_t isDirectory;
  uint64_t size;
  FILE_FIND_DATE creationTime;
  FILE_FIND_DATE lastWriteTime;
};

// The same record with a narrow name, as a caller-supplied table fills it.
struct FILE_FIND_INFO_NARROW {
  char name[FILE_FIND_NAME_UNITS];
  int32_t isDirectory;
  uint64_t size;
  FILE_FIND_DATE creationTime;
  FILE_FIND_DATE lastWriteTime;
};

// Stream and find values are opaque and pointer-sized; 0 from Open is failure.
struct FILE_ACCESS_FUNCTIONS {
  uintptr_t (*Open)(const wchar_t *path, int cacheFlag, int reservedFlag, int asyncReadFlag);
  int (*Close)(uintptr_t stream);
  int64_t (*Tell)(uintptr_t stream);
  int (*Seek)(uintptr_t stream, int64_t offset, int origin);
  uint64_t (*Read)(void *buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t stream);
  int (*Eof)(uintptr_t stream);
  int (*IdleCheck)(uintptr_t stream);
  int (*IsArchive)(uintptr_t stream);
  int (*ChangeDir)(const wchar_t *path);
  int (*GetDir)(wchar_t *buffer);  // writes at most FILE_GETDIR_UNITS units
  int (*GetDirS)(wchar_t *buffer, size_t bufferBytes);  // may be null
  uintptr_t (*FindFirst)(const wchar_t *pattern, FILE_FIND_INFO *info);
  int (*FindNext)(uintptr_t find, FILE_FIND_INFO *info);
  int (*FindClose)(uintptr_t find);
};

// A caller's table: narrow paths in the library's narrow encoding, no IsArchive slot.
struct FILE_ACCESS_FUNCTIONS_NARROW {
  uintptr_t (*Open)(const char *path, int cacheFlag, int reservedFlag, int asyncReadFlag);
  int (*Close)(uintptr_t stream);
  int64_t (*Tell)(uintptr_t stream);
  int (*Seek)(uintptr_t stream, int64_t offset, int origin);
  uint64_t (*Read)(void *buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t stream);
  int (*Eof)(uintptr_t stream);
  int (*IdleCheck)(uintptr_t stream);
  int (*ChangeDir)(const char *path);
  int (*GetDir)(char *buffer);
  int (*GetDirS)(char *buffer, size_t bufferBytes);  // may be null
  uintptr_t (*FindFirst)(const char *pattern, FILE_FIND_INFO_NARROW *info);
  int (*FindNext)(uintptr_t find, FILE_FIND_INFO_NARROW *info);
  int (*FindClose)(uintptr_t find);
};

struct STREAM_FUNCTIONS {
  int64_t (*Tell)(uintptr_t stream);
  int (*Seek)(uintptr_t stream, int64_t offset, int origin);
  uint64_t (*Read)(void *buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t stream);
  int (*Eof)(uintptr_t stream);
  int (*IdleCheck)(uintptr_t stream);
  int (*Close)(uintptr_t stream);
};

// Whoever fills it owns the stream and closes it through functions.Close.
struct DATA_STREAM {
  STREAM_FUNCTIONS functions;
  uintptr_t stream;
};

struct MEMORY_STREAM {
  const uint8_t *data;  // the caller's, never freed by the stream
  uint64_t size;
  uint64_t position;
  int32_t endFlag;
};

// Threaded mode of a plain file: the access thread's share (it receives this record's address).
struct PLAIN_READ_FILE_THREAD {
  uint32_t threadId;
  void *thread;
  void *file;              // the thread's file handle, null while closed
  void *commandEvent;      // manual reset, created clear
  void *doneEvent;         // manual reset, created set
  int32_t command;         // FILE_THREAD_COMMAND
  int32_t ended;
  int32_t openFailed;
  wchar_t path[FILE_PATH_UNITS];
  void *readDestination;
  int64_t readPosition;
  uint32_t readSize;       // bytes wanted; the thread writes the bytes read over it
  uint32_t readRequested;  // what the caller asked for, to settle an asynchronous read
  int32_t readPending;     // an asynchronous read not yet settled
  int64_t seekPosition;
  uint8_t *cache;          // PLAIN_READ_FILE_CACHE_BYTES, or null without the cache flag
  int64_t cachePosition;   // file offset of the first cached byte
  int64_t cacheFill;       // valid cached bytes
};

enum FILE_THREAD_COMMAND { FILE_THREAD_OPEN = 0, FILE_THREAD_CLOSE, FILE_THREAD_READ, FILE_THREAD_SEEK, FILE_THREAD_EXIT };

struct PLAIN_READ_FILE {
  int32_t endFlag;
  int64_t position;
  int64_t size;
  int32_t asyncRead;
  // Platform part.
  void *file;          // direct mode
  int32_t threaded;
  int32_t cacheFlag;
  PLAIN_READ_FILE_THREAD thread;
};

// ---- Stream function tables ----------------------------------------------------------------------

// Null installs the plain set when the archive-use setting is 1, else the archive-aware set; a
// caller's table is installed behind adapters that convert paths and find records. Returns 0.
int SetFileAccessFunctions(const FILE_ACCESS_FUNCTIONS_NARROW *functions);
const FILE_ACCESS_FUNCTIONS *GetFileAccessFunctions(void);
const STREAM_FUNCTIONS *GetFileStreamFunctions(void);
const STREAM_FUNCTIONS *GetMemStreamFunctions(void);

// Forwarders to the current table.
uintptr_t Stream_Open(const wchar_t *path, int cacheFlag, int reservedFlag, int asyncReadFlag);
int Stream_Close(uintptr_t stream);
int64_t Stream_Tell(uintptr_t stream);
int Stream_Seek(uintptr_t stream, int64_t offset, int origin);
uint64_t Stream_Read(void *buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t stream);
int Stream_Eof(uintptr_t stream);
int Stream_IsIdle(uintptr_t stream);
int Stream_IsArchive(uintptr_t stream);
int Stream_ChangeDir(const wchar_t *path);
// GetDirS when the table has it, else GetDir (through a local buffer, so bufferBytes always holds).
int Stream_GetCurrentDir(wchar_t *buffer, size_t bufferBytes);
uintptr_t Stream_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info);
int Stream_FindClose(uintptr_t find);

// ---- Memory streams ------------------------------------------------------------------------------

// A new stream over the caller's block, or 0 when the record cannot be allocated.
uintptr_t MemStream_Open(const void *data, uint64_t size);
int64_t MemStream_Tell(uintptr_t stream);
int MemStream_Seek(uintptr_t stream, int64_t offset, int origin);
// Fewer bytes than one item left: copies them and returns 1 (files never deliver a part item).
uint64_t MemStream_Read(void *buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t stream);
int MemStream_Eof(uintptr_t stream);
int MemStream_IsIdle(uintptr_t stream);
int MemStream_Close(uintptr_t stream);

// ---- Path utilities ------------------------------------------------------------------------------
// Sizes are in bytes. A result that does not fit its destination, or a component longer than
// FILE_PATH_UNITS, is refused: -1 and an empty destination, never a cut path.

// Absolute form of path against currentDir (null: the current table's directory); a null path gives
// the current directory. Components keep their case; "." and ".." are folded, the drive is kept.
int BuildFullPath(const wchar_t *path, wchar_t *destination, size_t destinationBytes, const wchar_t *currentDir);
int BuildFullPathNarrow(const char *path, char *destination, size_t destinationBytes, const char *currentDir);
int BuildRelativePath(const wchar_t *filePath, const wchar_t *baseDir, wchar_t *destination, size_t destinationBytes);
// Splits at the last '\', '/' or ':'; either output may be null.
int SplitPathDirAndName(const wchar_t *path, wchar_t *name, size_t nameBytes, wchar_t *dir, size_t dirBytes);
int SplitNameAndExtension(const wchar_t *path, wchar_t *base, size_t baseBytes, wchar_t *extension,
                          size_t extensionBytes);

// ---- Plain files (disk, no archive logic) --------------------------------------------------------

PLAIN_READ_FILE *PlainReadFile_Open(const wchar_t *path, int cacheFlag, int reservedFlag, int asyncReadFlag);
int PlainReadFile_Close(PLAIN_READ_FILE *file);
int64_t PlainReadFile_Tell(PLAIN_READ_FILE *file);
int PlainReadFile_Seek(PLAIN_READ_FILE *file, int64_t offset, int origin);
// Whole items only: a part item at the end sets the end flag and returns 0.
uint64_t PlainReadFile_Read(void *buffer, uint64_t itemSize, uint64_t itemCount, PLAIN_READ_FILE *file);
int PlainReadFile_Eof(PLAIN_READ_FILE *file);
int PlainReadFile_IsIdle(PLAIN_READ_FILE *file);
int PlainReadFile_ChangeDir(const wchar_t *path);
int PlainReadFile_GetDir(wchar_t *buffer);
int PlainReadFile_GetDirS(wchar_t *buffer, size_t bufferBytes);
uintptr_t PlainReadFile_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info);
int PlainReadFile_FindNext(uintptr_t find, FILE_FIND_INFO *info);
int PlainReadFile_FindClose(uintptr_t find);

// Write-only plain files: the caller opens the platform file itself.
int PlainWriteFile_Write(void *file, const void *data, uint64_t byteCount, uint64_t *bytesWritten);
int PlainWriteFile_Seek(void *file, int32_t offset, int origin);
int PlainWriteFile_Close(void *file);

// ---- Windows back end (QnFileWin) ----------------------------------------------------------------

int File_Platform_OpenReadOnly(PLAIN_READ_FILE *file, const wchar_t *path, int cacheFlag);
// Reads at the record's position; returns the bytes actually read (an asynchronous read returns the
// bytes asked for and settles the position when it completes).
uint64_t File_Platform_Read(void *buffer, uint64_t itemSize, uint64_t itemCount, PLAIN_READ_FILE *file);
int File_Platform_Seek(PLAIN_READ_FILE *file, int64_t position);
int File_Platform_IsIdle(PLAIN_READ_FILE *file);
int File_Platform_Close(PLAIN_READ_FILE *file);
// An empty new file in the temporary folder, open for writing; its path goes to pathOut. Null when it
// cannot be made or its path does not fit pathOut.
void *FileWin_CreateTempFile(wchar_t *pathOut, size_t pathOutBytes, const wchar_t *extension);
// A Windows file time (UTC) as local calendar fields.
void File_Platform_FileTimeToDate(uint64_t fileTime, FILE_FIND_DATE *date);
// Directory watches: a watch fires when a name in the directory is added, removed or renamed. Null
// when the system refuses one, 64 are set, or the directory's drive cannot report every change (a
// network drive, one of unknown type). Callers serialise these functions.
void *File_Platform_WatchDirectory(const wchar_t *directory);
// 1 when any of the count watches has fired or was set by another thread than the caller's (only the
// setting thread is sure to have seen every change so far; a later thread given the same id is
// another), 0 otherwise; makes no system call.
int File_Platform_AnyWatchFired(void *const *watches, int count);
void File_Platform_CloseWatch(void *watch);
// The directory that a path "X:name" of drive letter X names a file in: the current directory when it
// is on that drive, else the drive's own current directory. Its length in units, 0 when it does not
// fit bufferBytes or cannot be had.
int File_Platform_GetDriveDirectory(wchar_t drive, wchar_t *buffer, size_t bufferBytes);

// ---- File handles --------------------------------------------------------------------------------

int File_Initialize(void);
int File_Terminate(void);
// Returns the handle, or 0 on failure, as OpenFileForRead.
int File_Open(const wchar_t *path, int asyncRead, int useASyncLoad);
