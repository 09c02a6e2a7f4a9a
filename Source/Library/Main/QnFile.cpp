// File layer: the current file-access table (archive-aware by default) and its forwarders, the
// adapters over a caller's narrow table, the file and memory stream sets, memory streams, the path
// utilities, the portable half of plain disk files, and File handles (handle type 17).
// Calls: QnArchive_ (the archive-aware set), QnFileWin (the disk), QnASyncLoad (queued opens and reads),
// QnChar, QnMemory, QnHandle, QnLog.
// Owns: the current table and the caller's table (globals below); File handles live in the handle
// manager.

#include "QnFile.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "QnASyncLoad.h"
#include "QnArchive_.h"
#include "QnChar.h"
#include "QnHandle.h"
#include "QnLog.h"
#include "QnMemory.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int FILE_NARROW_PATH_BYTES = 1536;       // a wide path converted for a caller's table
// Two bytes per unit: names are found as 16-bit wide text, while File_Convert measures its
// destination in bytes.
static constexpr int FILE_FIND_NAME_BYTES = FILE_FIND_NAME_UNITS * 2;
// The size handed to Handle_InitializeType for one record. A field added to FILE_HANDLE_RECORD
// must still fit, which the assertion below the struct enforces at build time.
static constexpr int FILE_HANDLE_RECORD_BYTES = 192;
static constexpr int FILE_OPEN_PATH_BYTES = 2048;         // absolute path of a queued open
// Exclusive limit for one component in BuildRelativePath: 255 units pass, 256 are refused.
static constexpr int FILE_RELATIVE_COMPONENT_UNITS = 256;
static constexpr int FILE_RELATIVE_FULL_BYTES = 2048;
static constexpr int FILE_NAME_UNITS_MAX = 255;           // name split into base and extension
static constexpr int FILE_EXTENSION_UNITS_MAX = 127;
// Tied to the 1024-byte buffers of OpenFileForRead and GetFileSizeByPath: those hold 512 wide
// units, so 496 narrow bytes fit with their terminator as long as a byte widens to at most one
// unit.
static constexpr int FILE_CONVERT_STACK_UNITS = 496;      // longer narrow paths convert in a heap block

// ---- Records ------------------------------------------------------------------------------------

struct FILE_HANDLE_RECORD {
  // Must stay the first member: File_DeleteRecord receives a HANDLE_HEADER pointer and casts it to
  // the whole record.
  HANDLE_HEADER header;
  // The function set and stream value that reads go through; filled by File_OpenStream once the
  // open has succeeded.
  DATA_STREAM dataStream;
  uintptr_t fileStream;  // the Open slot's value, kept for closing; 0 when none is open
};
static_assert(sizeof(FILE_HANDLE_RECORD) <= FILE_HANDLE_RECORD_BYTES, "File handle record is 192 bytes");

// The plain set over PLAIN_READ_FILE records.
static uintptr_t File_PlainOpen(const wchar_t *path, int cacheFlag, int reservedFlag, int asyncReadFlag) {
  // A null record becomes stream value 0, which callers of the Open slot test as a failed open.
  return reinterpret_cast<uintptr_t>(PlainReadFile_Open(path, cacheFlag, reservedFlag, asyncReadFlag));
}
static PLAIN_READ_FILE *File_Plain(uintptr_t stream) { return reinterpret_cast<PLAIN_READ_FILE *>(stream); }
static int File_PlainClose(uintptr_t s) { return PlainReadFile_Close(File_Plain(s)); }
static int64_t File_PlainTell(uintptr_t s) { return PlainReadFile_Tell(File_Plain(s)); }
static int File_PlainSeek(uintptr_t s, int64_t offset, int origin) { return PlainReadFile_Seek(File_Plain(s), offset, origin); }
static uint64_t File_PlainRead(void *buffer, uint64_t size, uint64_t count, uintptr_t s) {
  return PlainReadFile_Read(buffer, size, count, File_Plain(s));
}
static int File_PlainEof(uintptr_t s) { return PlainReadFile_Eof(File_Plain(s)); }
static int File_PlainIdle(uintptr_t s) { return PlainReadFile_IsIdle(File_Plain(s)); }
// Fills the IsArchive slot both for the plain set and for a caller's table, neither of which
// serves archive members.
static int File_NotArchive(uintptr_t) { return 0; }

// The entries are positional, so their order must follow the members of FILE_ACCESS_FUNCTIONS. The
// same holds for the archive set below.
static const FILE_ACCESS_FUNCTIONS FILE_PLAIN_SET = {
    File_PlainOpen, File_PlainClose, File_PlainTell, File_PlainSeek, File_PlainRead, File_PlainEof,
    File_PlainIdle, File_NotArchive, PlainReadFile_ChangeDir, PlainReadFile_GetDir, PlainReadFile_GetDirS,
    PlainReadFile_FindFirst, PlainReadFile_FindNext, PlainReadFile_FindClose};

static const FILE_ACCESS_FUNCTIONS FILE_ARCHIVE_SET = {
    ArchiveAccess_Open, ArchiveAccess_Close, ArchiveAccess_Tell, ArchiveAccess_Seek, ArchiveAccess_Read,
    ArchiveAccess_Eof, ArchiveAccess_IsIdle, ArchiveAccess_IsArchive, ArchiveAccess_ChangeDir,
    ArchiveAccess_GetDir, ArchiveAccess_GetDirS, ArchiveAccess_FindFirst, ArchiveAccess_FindNext,
    ArchiveAccess_FindClose};

// Both stream sets are constant, so a DATA_STREAM can be filled before the start-up has run.
static const STREAM_FUNCTIONS FILE_STREAM_SET = {Stream_Tell, Stream_Seek, Stream_Read,
                                                 Stream_Eof,  Stream_IsIdle, Stream_Close};
static const STREAM_FUNCTIONS FILE_MEMORY_SET = {MemStream_Tell, MemStream_Seek,   MemStream_Read,
                                                 MemStream_Eof,  MemStream_IsIdle, MemStream_Close};

static struct {
  // Held by value and replaced as a whole by SetFileAccessFunctions. A stream value does not
  // record which table made it, so a stream has to be closed, read and moved while the table that
  // opened it is still the current one.
  FILE_ACCESS_FUNCTIONS current;       // usable before start-up: the archive-aware set
  FILE_ACCESS_FUNCTIONS_NARROW caller;  // behind the adapters, when installed
  int32_t notUseArchive;               // the archive-use setting; nothing here changes it
  // 1 between a successful File_Initialize and File_Terminate; File_Open starts the handle type
  // itself when this is still 0.
  int32_t handlesInitialized;
} g_File = {FILE_ARCHIVE_SET, {}, 0, 0};

// ---- Internal functions -------------------------------------------------------------------------

// Converts text between encodings into a bounded buffer; -1 (and an empty buffer) when it would be cut.
static int File_Convert(const void *source, int sourceEncoding, void *destination, int64_t destinationBytes,
                        int destinationEncoding) {
  // The first call has no destination and yields the number of bytes needed. Comparing that with
  // the destination before the real conversion means a text is either converted whole or refused,
  // so a path is not silently shortened into the name of another file.
  const int needed = Char_ConvertString(source, -1, sourceEncoding, nullptr, 0, destinationEncoding);
  if (needed <= 0 || needed > destinationBytes ||
      Char_ConvertString(source, -1, sourceEncoding, destination, destinationBytes, destinationEncoding) <= 0) {
    // Four zero bytes end the text whatever the unit width of the destination encoding, be it one,
    // two or four bytes.
    if (destinationBytes >= 4) std::memset(destination, 0, 4);
    return -1;
  }
  return 0;
}

static void File_WidenFindInfo(const FILE_FIND_INFO_NARROW *narrow, FILE_FIND_INFO *info) {
  // A name that cannot be converted becomes empty, but the remaining fields are still filled and
  // the search goes on.
  if (File_Convert(narrow->name, Char_GetNarrowFormat(), info->name, FILE_FIND_NAME_BYTES, Char_GetWideFormat()) < 0)
    info->name[0] = 0;
  info->isDirectory = narrow->isDirectory;
  info->size = narrow->size;
  info->creationTime = narrow->creationTime;
  info->lastWriteTime = narrow->lastWriteTime;
}

// Adapters over a caller's narrow table.
static uintptr_t File_AdaptOpen(const wchar_t *path, int cacheFlag, int reservedFlag, int asyncReadFlag) {
  char narrow[FILE_NARROW_PATH_BYTES];
  // A path that does not fit or convert is reported as 0, the value of a failed open, and the
  // caller's function is not reached.
  if (File_Convert(path, Char_GetWideFormat(), narrow, sizeof narrow, Char_GetNarrowFormat()) < 0) return 0;
  return g_File.caller.Open(narrow, cacheFlag, reservedFlag, asyncReadFlag);
}

static int File_AdaptChangeDir(const wchar_t *path) {
  char narrow[FILE_NARROW_PATH_BYTES];
  if (File_Convert(path, Char_GetWideFormat(), narrow, sizeof narrow, Char_GetNarrowFormat()) < 0) return -1;
  return g_File.caller.ChangeDir(narrow);
}

static int File_AdaptGetDirS(wchar_t *buffer, size_t bufferBytes) {
  // Zeroed and offered to GetDirS one byte short, so the last byte stays free for the terminator
  // that is set after the call. GetDir takes no size and serves as the fallback for a table
  // without GetDirS.
  char narrow[FILE_NARROW_PATH_BYTES * 2] = {};
  const int result = g_File.caller.GetDirS != nullptr ? g_File.caller.GetDirS(narrow, sizeof narrow - 1)
                                                      : g_File.caller.GetDir(narrow);
  narrow[sizeof narrow - 1] = 0;
  // A directory that does not fit the wide buffer turns into -1, whatever the caller's function
  // returned; otherwise its result is passed on.
  if (File_Convert(narrow, Char_GetNarrowFormat(), buffer, int64_t(bufferBytes), Char_GetWideFormat()) < 0) return -1;
  return result;
}

// The slot has no size parameter, so whoever calls it must provide FILE_GETDIR_UNITS wide
// characters.
static int File_AdaptGetDir(wchar_t *buffer) { return File_AdaptGetDirS(buffer, FILE_GETDIR_UNITS * sizeof(wchar_t)); }

static uintptr_t File_AdaptFindFirst(const wchar_t *pattern, FILE_FIND_INFO *info) {
  char narrow[FILE_NARROW_PATH_BYTES];
  if (File_Convert(pattern, Char_GetWideFormat(), narrow, sizeof narrow, Char_GetNarrowFormat()) < 0)
    return FILE_FIND_NONE;
  FILE_FIND_INFO_NARROW found = {};
  // When info is null the caller's function gets null as well; otherwise it fills a local narrow
  // record, which is widened only after a successful find.
  const uintptr_t find = g_File.caller.FindFirst(narrow, info ? &found : nullptr);
  if (find != FILE_FIND_NONE && info) File_WidenFindInfo(&found, info);
  return find;
}

static int File_AdaptFindNext(uintptr_t find, FILE_FIND_INFO *info) {
  FILE_FIND_INFO_NARROW found = {};
  const int result = g_File.caller.FindNext(find, info ? &found : nullptr);
  // 0 means another entry was found. With other results info keeps its old contents.
  if (result == 0 && info) File_WidenFindInfo(&found, info);
  return result;
}

// ---- Path utilities: one algorithm over wide and narrow text ----

// Units of the character at p: surrogate pairs in wide text, lead bytes in the narrow encoding.
static size_t File_CharUnits(const wchar_t *p) { return (p[0] >= 0xD800 && p[0] <= 0xDBFF && p[1] != 0) ? 2 : 1; }
// The result is at least 1, so loops that step by it always move on. If a lead byte is followed
// directly by the terminator, the two-byte character is cut to 1 unit and the scan meets the
// terminator instead of jumping over it.
static size_t File_CharUnits(const char *p) {
  const int bytes = Char_GetCharBytes(p, Char_GetNarrowFormat());
  for (int k = 1; k < bytes; ++k)
    if (p[k] == 0) return size_t(k);  // cut short by the terminator
  return bytes > 1 ? size_t(bytes) : 1;
}

// Tests a single unit, so narrow text has to be stepped through with File_CharUnits first. In
// Shift-JIS, for example, the second byte of some characters is 0x5C, the same value as a
// backslash.
template <class T>
static bool File_IsSeparator(T c) { return c == T('\\') || c == T('/'); }

template <class T>
static size_t File_Length(const T *text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// A bounded string under construction; any write past its capacity marks it failed.
template <class T>
struct FILE_PATH_BUILDER {
  // The caller's buffer; the builder does not own it. Whoever creates the builder writes the first
  // terminator, since Append does so only after adding text.
  T *data;
  size_t capacity;  // units, terminator included
  // Units in use without the terminator; stays below capacity.
  size_t length;
  bool failed;
  void Append(const T *text, size_t units) {
    // One unit is kept for the terminator. With capacity 10 and length 6, three units fit and the
    // terminator lands in the last place, while four are refused. Subtracting instead of adding
    // avoids overflow for a huge count.
    if (failed || units >= capacity - length) {
      // Failure is sticky: later pieces are dropped even if they would fit, so a path with a
      // missing middle is not built. Callers may append freely and test the flag once at the end.
      failed = true;
      return;
    }
    std::memcpy(data + length, text, units * sizeof(T));
    length += units;
    data[length] = 0;
  }
  void AppendChar(T c) { Append(&c, 1); }
  // Scanned forwards: the last byte of a narrow double-byte character may look like a separator.
  bool EndsWithSeparator() const {
    // Overwritten for each character, so what remains after the loop describes the last one; empty
    // text gives false.
    bool separator = false;
    for (size_t i = 0; i < length; i += File_CharUnits(data + i)) separator = File_IsSeparator(data[i]);
    return separator;
  }
};

// The shared failure exit: the destination becomes an empty string if it has room for one unit, so
// a caller that ignores the -1 does not use leftover text as a path.
template <class T>
static int File_Refuse(T *destination, size_t destinationBytes) {
  if (destination != nullptr && destinationBytes >= sizeof(T)) destination[0] = 0;
  return -1;
}

// The drive run of a path, as in "C:": ASCII letters and digits (and wide surrogate pairs) before ':'.
template <class T>
static size_t File_DriveLength(const T *path) {
  // The result counts the colon: "C:\a" gives 2 and "disk1:x" gives 6. "data\a" stops at the
  // backslash and gives 0, as does a path that starts with a colon.
  size_t i = 0;
  for (;;) {
    const T c = path[i];
    const bool alnum = (c >= T('a') && c <= T('z')) || (c >= T('A') && c <= T('Z')) || (c >= T('0') && c <= T('9'));
    if (alnum) {
      ++i;
    } else if (sizeof(T) == 2 && File_CharUnits(path + i) == 2) {
      i += 2;
    } else {
      return c == T(':') && i > 0 ? i + 1 : 0;
    }
  }
}

// Chooses a starting text from the form of the path, then adds the path's components one at a
// time, resolving "." and ".." on the way. With current directory "C:\game", the path
// "..\data/a.png" starts as "C:\game", falls back to "C:" at "..", and ends as "C:\data\a.png".
// Forward slashes come out as backslashes because separators are written anew.
template <class T>
static int File_BuildFullPathT(const T *path, T *destination, size_t destinationBytes, const T *currentDir) {
  if (destination == nullptr || destinationBytes < sizeof(T) || currentDir == nullptr)
    return File_Refuse(destination, destinationBytes);
  // The size arrives in bytes while the builder counts units, so it is divided here for both text
  // widths.
  FILE_PATH_BUILDER<T> d = {destination, destinationBytes / sizeof(T), 0, false};
  destination[0] = 0;
  // A null path asks for the current directory itself, copied unchanged.
  if (path == nullptr) {
    d.Append(currentDir, File_Length(currentDir));
    return d.failed ? File_Refuse(destination, destinationBytes) : 0;
  }

  size_t at = 0;
  const size_t drive = File_DriveLength(path);
  if (File_IsSeparator(path[0]) && path[1] == path[0]) {
    d.AppendChar(T('\\'));
    at = 2;
  } else if (drive > 0) {
    // The drive is taken from the path and currentDir is ignored. Without a separator after the
    // colon the result still starts at the root of the drive: "C:data" becomes "C:\data".
    d.Append(path, drive);
    at = drive + (File_IsSeparator(path[drive]) ? 1 : 0);
  } else if (File_IsSeparator(path[0])) {
    // A path from the root borrows the drive of the current directory, its first two units such as
    // "C:". The minimum keeps a shorter current directory from being read past its end.
    d.Append(currentDir, std::min<size_t>(2, File_Length(currentDir)));
    at = 1;
  } else {
    size_t n = File_Length(currentDir);
    if (n > 0 && File_IsSeparator(currentDir[n - 1])) --n;
    d.Append(currentDir, n);
  }

  // Holds one component without a terminator; its length is carried separately.
  T component[FILE_PATH_UNITS];
  while (path[at] != 0 && !d.failed) {
    if (File_IsSeparator(path[at])) {
      ++at;  // empty components are skipped
      continue;
    }
    size_t length = 0;
    while (path[at] != 0 && !File_IsSeparator(path[at])) {
      // Copies whole characters, so a separator is looked for only where a character starts and a
      // trail byte cannot split a name.
      const size_t units = File_CharUnits(path + at);
      if (length + units >= FILE_PATH_UNITS) return File_Refuse(destination, destinationBytes);
      for (size_t k = 0; k < units; ++k) component[length++] = path[at++];
    }
    // "." and ".." are resolved only when something follows them. "data\.." keeps its dots as an
    // ordinary last component, while in "data\..\" the trailing separator makes the ".." go up one
    // level.
    const bool last = path[at] == 0;
    const bool dot = length == 1 && component[0] == T('.');
    const bool dotDot = length == 2 && component[0] == T('.') && component[1] == T('.');
    if (!last && dot) continue;
    if (!last && dotDot) {
      // Back to before the last separator; a drive's colon stays. Scanned forwards, since a trail
      // byte of the narrow encoding may look like a separator.
      size_t cut = 0;
      // Finds where the last component begins. "C:\a\b" has its last separator at 4 and is cut to
      // "C:\a"; "C:" has only a colon, so the cut is 2 and nothing is lost. Going up from the root
      // of a drive therefore stays there.
      for (size_t i = 0; i < d.length; i += File_CharUnits(destination + i)) {
        if (File_IsSeparator(destination[i])) cut = i;
        if (destination[i] == T(':')) cut = i + 1;
      }
      d.length = cut;
      destination[cut] = 0;
      continue;
    }
    // The separator goes in front of a component, not behind it, so "data\" yields no trailing
    // separator. With nothing written so far none is added, which keeps an empty current directory
    // from producing a path from the root.
    if (d.length > 0 && !d.EndsWithSeparator()) d.AppendChar(T('\\'));
    d.Append(component, length);
  }
  return d.failed ? File_Refuse(destination, destinationBytes) : 0;
}

// The next component of a full path (a leading pair of separators belongs to the first); false at the end.
template <class T>
static bool File_NextComponent(const T *text, size_t *at, size_t *start, size_t *length) {
  size_t i = *at;
  // Only a pair at the very start counts, which is why the cursor must begin at 0. In
  // "\\host\share" the first component is "\\host" and the second "share"; pairs further on are
  // skipped like single separators.
  const bool network = i == 0 && File_IsSeparator(text[0]) && File_IsSeparator(text[1]);
  if (!network)
    while (File_IsSeparator(text[i])) ++i;
  // At the end the cursor and the outputs are left as they were, so start and length are valid
  // only after a true result.
  if (text[i] == 0) return false;
  *start = i;
  if (network) i += 2;
  while (text[i] != 0 && !File_IsSeparator(text[i])) i += File_CharUnits(text + i);
  *length = i - *start;
  *at = i;
  return true;
}

// Position of the last '\', '/' or ':' (surrogate pairs skipped), or -1.
template <class T>
static int64_t File_LastSeparator(const T *text, bool withColon) {
  // Scans forwards by characters so that a trail byte of narrow text is not mistaken for a
  // separator. With withColon, the name in "C:a.png" starts behind the colon.
  int64_t last = -1;
  for (size_t i = 0; text[i] != 0; i += File_CharUnits(text + i))
    if (File_IsSeparator(text[i]) || (withColon && text[i] == T(':'))) last = int64_t(i);
  return last;
}

// ---- File handles ----

static int File_DeleteRecord(HANDLE_HEADER *header) {
  // The handle type registers this function for its records, and the cast relies on the header
  // being the first member.
  FILE_HANDLE_RECORD *record = reinterpret_cast<FILE_HANDLE_RECORD *>(header);
  if (record->fileStream != 0) {
    // Closes through the table that is current now, so open File handles should be deleted before
    // another table is installed.
    g_File.current.Close(record->fileStream);
    record->fileStream = 0;
  }
  return 0;
}

// The plain lookup, which does not wait for pending jobs; jobs use it for their own handle. Null
// when the handle does not resolve to a File record.
static FILE_HANDLE_RECORD *File_GetRecord(int handle) { return Handle_Get<FILE_HANDLE_RECORD>(handle, FILE_HANDLE_TYPE); }

// A handle with load jobs pending has them finish first, so a direct call follows them.
static FILE_HANDLE_RECORD *File_GetSettledRecord(int handle) {
  return ASyncLoad_GetSettled<FILE_HANDLE_RECORD>(handle, FILE_HANDLE_TYPE);
}

static int File_OpenStream(int handle, const wchar_t *path, int asyncRead, int fromJob) {
  // A job must not ask for the settled record: its own handle still counts as pending until the
  // job finishes, so it would wait for itself. A direct call waits, so that it follows the jobs
  // queued earlier.
  FILE_HANDLE_RECORD *record = fromJob ? File_GetRecord(handle) : File_GetSettledRecord(handle);
  if (record == nullptr) return -1;
  const uintptr_t stream = g_File.current.Open(path, 0, 1, asyncRead ? 1 : 0);
  // The record is written only after a successful open, so a failed one leaves no stream for
  // deletion to close.
  if (stream == 0) return -1;
  record->fileStream = stream;
  // These functions forward to the current table at each call, so the record holds no copy of the
  // table itself.
  record->dataStream.functions = FILE_STREAM_SET;
  record->dataStream.stream = stream;
  return 0;
}

// Loads queue only while the loader runs; before start-up (or after shut-down) they run at once.
static int File_ASyncLoadEnabled(void) { return ASyncLoad_ShouldQueue(IsASyncLoadEnabled(), 0); }

// Runs the queued open. The arguments must be unpacked in the order File_QueueOpenJob packs them:
// handle, path, async flag. A missing path still goes through the finishing call, so that the job
// is completed for the handle.
static int File_OpenJob(ASYNC_LOAD_JOB *job) {
  const uint8_t *args = ASyncLoad_JobArguments(job);
  int offset = 0;
  const int handle = ASyncLoad_UnpackInt(args, &offset);
  const wchar_t *path = ASyncLoad_UnpackString(args, &offset);  // 2-byte aligned: behind an int and a length
  const int asyncRead = ASyncLoad_UnpackInt(args, &offset);
  const int result = path != nullptr ? File_OpenStream(handle, path, asyncRead, 1) : -1;
  return ASyncLoad_FinishHandleJob(handle, result, 1);
}

static int File_ReadJob(ASYNC_LOAD_JOB *job) {
  const uint8_t *args = ASyncLoad_JobArguments(job);
  int offset = 0;
  const int handle = ASyncLoad_UnpackInt(args, &offset);
  // The address of the caller's own buffer, carried as 64 bits. The data is written there when the
  // job runs, so the buffer must stay alive until then.
  void *buffer = reinterpret_cast<void *>(uintptr_t(ASyncLoad_UnpackPointer(args, &offset)));
  const int size = ASyncLoad_UnpackInt(args, &offset);
  // The plain lookup again, since waiting for the handle's pending jobs would include this one. If
  // the handle no longer resolves, nothing is read and the result is -1.
  FILE_HANDLE_RECORD *record = File_GetRecord(handle);
  const int result =
      record != nullptr ? int(record->dataStream.functions.Read(buffer, 1, uint64_t(size), record->dataStream.stream)) : -1;
  return ASyncLoad_FinishHandleJob(handle, result, 0);
}

// The open's job for a handle created held; -1 when it cannot be made or queued.
static int File_QueueOpenJob(int handle, const wchar_t *path, int asyncRead) {
  return ASyncLoad_QueueHandleJob(handle, ASyncLoad_MakeJob(File_OpenJob, [&](uint8_t *args, int *offset) {
    ASyncLoad_PackInt(args, offset, handle);
    ASyncLoad_PackString(args, offset, path);
    ASyncLoad_PackInt(args, offset, asyncRead);
  }));
}

static int File_QueueReadJob(int handle, void *buffer, int size) {
  // The handle already exists and is not held, so the pending count is raised here before
  // queueing. An open needs no such step, as its handle is created with the count held.
  if (Handle_IncASyncLoadCount(handle, -1) < 0) return -1;
  return ASyncLoad_QueueHandleJob(handle, ASyncLoad_MakeJob(File_ReadJob, [&](uint8_t *args, int *offset) {
    ASyncLoad_PackInt(args, offset, handle);
    ASyncLoad_PackPointer(args, offset, uint64_t(reinterpret_cast<uintptr_t>(buffer)));
    ASyncLoad_PackInt(args, offset, size);
  }));
}

// A narrow path in the wide encoding: in the caller's buffer when short, else in a heap block that
// *allocated receives (freed by the caller). Null when it cannot be converted.
static const wchar_t *File_WidenPath(const char *path, wchar_t *buffer, size_t bufferBytes, wchar_t **allocated) {
  *allocated = nullptr;
  const size_t length = std::strlen(path);
  wchar_t *destination = buffer;
  size_t bytes = bufferBytes;
  // The limit is fixed and not derived from bufferBytes, so a caller's buffer must have room for
  // more than 496 units. Above it the block gets two bytes per narrow byte plus 32 spare: a path
  // of 600 bytes gets 1232 bytes, or 616 units.
  if (length > size_t(FILE_CONVERT_STACK_UNITS)) {
    bytes = 2 * length + 32;
    destination = *allocated = static_cast<wchar_t *>(MEMORY_ALLOC(bytes));
    if (destination == nullptr) return nullptr;
  }
  if (File_Convert(path, Char_GetNarrowFormat(), destination, int64_t(bytes), Char_GetWideFormat()) < 0) {
    // Released here because the caller gets null and returns without freeing; *allocated is
    // cleared so it does not keep a dangling pointer.
    MEMORY_FREE(*allocated);
    *allocated = nullptr;
    return nullptr;
  }
  return destination;
}

// ---- Stream function tables ---------------------------------------------------------------------

int SetFileAccessFunctions(const FILE_ACCESS_FUNCTIONS_NARROW *functions) {
  if (functions == nullptr) {
    // Passing null returns to the built-in files. As notUseArchive starts at 0 and is not changed
    // here, that means the archive-aware set.
    g_File.current = g_File.notUseArchive == 1 ? FILE_PLAIN_SET : FILE_ARCHIVE_SET;
    return 0;
  }
  // The table is copied, so the caller's struct may go away after this call. The copy is made
  // before the adapters are installed because they call through it.
  g_File.caller = *functions;
  FILE_ACCESS_FUNCTIONS adapted = {};
  adapted.Open = File_AdaptOpen;
  // Only functions that take or return text need an adapter. Those working on a stream value or a
  // find value are installed directly and run without a detour.
  adapted.Close = functions->Close;
  adapted.Tell = functions->Tell;
  adapted.Seek = functions->Seek;
  adapted.Read = functions->Read;
  adapted.Eof = functions->Eof;
  adapted.IdleCheck = functions->IdleCheck;
  adapted.IsArchive = File_NotArchive;  // a caller's streams are its own files
  adapted.ChangeDir = File_AdaptChangeDir;
  adapted.GetDir = File_AdaptGetDir;
  // Set even when the caller gave no GetDirS, because the adapter falls back to GetDir.
  // Stream_GetCurrentDir therefore takes its size-limited branch for a caller's table.
  adapted.GetDirS = File_AdaptGetDirS;
  adapted.FindFirst = File_AdaptFindFirst;
  adapted.FindNext = File_AdaptFindNext;
  adapted.FindClose = functions->FindClose;
  g_File.current = adapted;
  return 0;
}

// Points at the live table and not at a copy: after SetFileAccessFunctions the same pointer shows
// the new functions.
const FILE_ACCESS_FUNCTIONS *GetFileAccessFunctions(void) { return &g_File.current; }
const STREAM_FUNCTIONS *GetFileStreamFunctions(void) { return &FILE_STREAM_SET; }
const STREAM_FUNCTIONS *GetMemStreamFunctions(void) { return &FILE_MEMORY_SET; }

// This and the forwarders below look the function up at each call, so a newly installed table
// takes effect at once. They pass the arguments on unchecked.
uintptr_t Stream_Open(const wchar_t *path, int cacheFlag, int reservedFlag, int asyncReadFlag) {
  return g_File.current.Open(path, cacheFlag, reservedFlag, asyncReadFlag);
}
int Stream_Close(uintptr_t stream) { return g_File.current.Close(stream); }
int64_t Stream_Tell(uintptr_t stream) { return g_File.current.Tell(stream); }
int Stream_Seek(uintptr_t stream, int64_t offset, int origin) { return g_File.current.Seek(stream, offset, origin); }
uint64_t Stream_Read(void *buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t stream) {
  return g_File.current.Read(buffer, itemSize, itemCount, stream);
}
int Stream_Eof(uintptr_t stream) { return g_File.current.Eof(stream); }
int Stream_IsIdle(uintptr_t stream) { return g_File.current.IdleCheck(stream); }
int Stream_IsArchive(uintptr_t stream) { return g_File.current.IsArchive(stream); }
int Stream_ChangeDir(const wchar_t *path) { return g_File.current.ChangeDir(path); }
uintptr_t Stream_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info) { return g_File.current.FindFirst(pattern, info); }
int Stream_FindClose(uintptr_t find) { return g_File.current.FindClose(find); }

int Stream_GetCurrentDir(wchar_t *buffer, size_t bufferBytes) {
  // Leaves before writing anything, because there is no room even for a terminator.
  if (buffer == nullptr || bufferBytes < sizeof(wchar_t)) return -1;
  if (g_File.current.GetDirS != nullptr) return g_File.current.GetDirS(buffer, bufferBytes);
  // GetDir writes without a limit: through a buffer of the size it may use.
  wchar_t local[FILE_GETDIR_UNITS] = {};
  const int result = g_File.current.GetDir(local);
  local[FILE_GETDIR_UNITS - 1] = 0;
  if (File_Length(local) * sizeof(wchar_t) >= bufferBytes) return File_Refuse(buffer, bufferBytes);
  std::memcpy(buffer, local, (File_Length(local) + 1) * sizeof(wchar_t));
  return result;
}

// ---- Memory streams -----------------------------------------------------------------------------

static MEMORY_STREAM *MemStream_Get(uintptr_t stream) { return reinterpret_cast<MEMORY_STREAM *>(stream); }

uintptr_t MemStream_Open(const void *data, uint64_t size) {
  // Null data is accepted with size 0, which gives a valid stream that is at its end from the
  // start.
  if (data == nullptr && size > 0) return 0;
  MEMORY_STREAM *stream = static_cast<MEMORY_STREAM *>(MEMORY_CALLOC(sizeof(MEMORY_STREAM)));
  if (stream == nullptr) return 0;
  // The data is referenced, not copied: it must stay alive and in place until the stream is
  // closed, and closing does not free it.
  stream->data = static_cast<const uint8_t *>(data);
  stream->size = size;
  return reinterpret_cast<uintptr_t>(stream);
}

int64_t MemStream_Tell(uintptr_t stream) { return stream ? int64_t(MemStream_Get(stream)->position) : -1; }

int MemStream_Seek(uintptr_t stream, int64_t offset, int origin) {
  MEMORY_STREAM *s = MemStream_Get(stream);
  if (s == nullptr) return -1;
  int64_t target = 0;
  bool overflow = false;
  // The target starts at 0, so an origin other than the three handled here goes to the start.
  if (origin == FILE_SEEK_SET) target = offset;
  if (origin == FILE_SEEK_CUR) overflow = __builtin_add_overflow(int64_t(s->position), offset, &target);
  if (origin == FILE_SEEK_END) overflow = __builtin_add_overflow(int64_t(s->size), offset, &target);
  // An overflowing sum is replaced by the limit on the side of the offset, and the clamp that
  // follows turns a large one into the end of the data.
  if (overflow) target = offset > 0 ? INT64_MAX : 0;
  // Keeps the position within 0 to size, which the reads rely on when they subtract. With size 100
  // and position 90, moving by 20 stops at 100 and moving by -95 stops at 0.
  s->position = target < 0 ? 0 : std::min(uint64_t(target), s->size);
  // Cleared even when the seek lands on the end; the next read sets it again.
  s->endFlag = 0;
  return 0;
}

uint64_t MemStream_Read(void *buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t stream) {
  MEMORY_STREAM *s = MemStream_Get(stream);
  if (s == nullptr) return 0;
  // The end is noticed only by a read that begins there. A read that takes the last byte still
  // leaves the flag at 0, so a loop that tests only MemStream_Eof makes one more read, which
  // returns 0.
  if (s->position == s->size) {
    s->endFlag = 1;
    return 0;
  }
  const uint64_t remaining = s->size - s->position;
  uint64_t n = itemCount;
  uint64_t bytes = 0;
  // Items of no bytes, or no items, all fit: nothing is copied and the count comes back as asked.
  if (__builtin_mul_overflow(itemSize, n, &bytes) || bytes > remaining) {
    // itemSize cannot be 0 here, since the product would then be 0 and neither condition would
    // hold. With 10 bytes left, five items of 4 bytes are cut to two, and 8 bytes are copied.
    n = remaining / itemSize;
    bytes = itemSize * n;
  }
  if (n > 0 || itemCount == 0) {
    // Skipping the copy for 0 bytes lets a request of nothing pass without touching the buffer.
    if (bytes > 0) std::memcpy(buffer, s->data + s->position, size_t(bytes));
    s->position += bytes;
  } else {
    // Less than one item left: it is delivered as one (files never do this).
    std::memcpy(buffer, s->data + s->position, size_t(remaining));
    // With 3 bytes left and items of 4, those 3 bytes are copied and 1 is returned, so the count
    // does not show that the item is incomplete. The following read finds the end.
    s->position = s->size;
    n = 1;
  }
  s->endFlag = 0;
  return n;
}

// Gives 1 at the end and -1 for a null stream, while PlainReadFile_Eof gives -1 at the end. Test
// for nonzero, not for a particular value.
int MemStream_Eof(uintptr_t stream) { return stream ? MemStream_Get(stream)->endFlag : -1; }
int MemStream_IsIdle(uintptr_t) { return 1; }

int MemStream_Close(uintptr_t stream) {
  // Frees the stream record alone; the data stays with whoever passed it to MemStream_Open.
  MEMORY_FREE(MemStream_Get(stream));
  return 0;
}

// ---- Path utilities -----------------------------------------------------------------------------

int BuildFullPath(const wchar_t *path, wchar_t *destination, size_t destinationBytes, const wchar_t *currentDir) {
  wchar_t current[FILE_PATH_UNITS];
  if (currentDir == nullptr) {
    // The default comes from the current access table, so a caller's table also decides what
    // relative paths refer to.
    if (Stream_GetCurrentDir(current, sizeof current) < 0) return File_Refuse(destination, destinationBytes);
    currentDir = current;
  }
  return File_BuildFullPathT(path, destination, destinationBytes, currentDir);
}

int BuildFullPathNarrow(const char *path, char *destination, size_t destinationBytes, const char *currentDir) {
  char current[FILE_PATH_UNITS];
  if (currentDir == nullptr) {
    wchar_t wide[FILE_PATH_UNITS];
    // The access table reports its directory as wide text, so it is fetched wide and converted. If
    // either step fails the path is refused and not built on a partial directory.
    if (Stream_GetCurrentDir(wide, sizeof wide) < 0 ||
        File_Convert(wide, Char_GetWideFormat(), current, sizeof current, Char_GetNarrowFormat()) < 0)
      return File_Refuse(destination, destinationBytes);
    currentDir = current;
  }
  return File_BuildFullPathT(path, destination, destinationBytes, currentDir);
}

// Makes both paths full, drops their common leading components, then writes "..\" for each
// component left in the base and adds what is left of the file's directory. From base
// "C:\game\save", the file "C:\game\data\img\a.png" shares "C:" and "game", which gives
// "..\data\img\a.png". A file directly in the base comes out as its name alone.
int BuildRelativePath(const wchar_t *filePath, const wchar_t *baseDir, wchar_t *destination, size_t destinationBytes) {
  if (filePath == nullptr || baseDir == nullptr || destination == nullptr || destinationBytes < sizeof(wchar_t))
    return File_Refuse(destination, destinationBytes);
  wchar_t full[FILE_RELATIVE_FULL_BYTES / sizeof(wchar_t)], base[FILE_RELATIVE_FULL_BYTES / sizeof(wchar_t)];
  if (BuildFullPath(filePath, full, sizeof full, nullptr) < 0 || BuildFullPath(baseDir, base, sizeof base, nullptr) < 0)
    return File_Refuse(destination, destinationBytes);
  size_t baseLength = File_Length(base);
  if (baseLength > 0 && File_IsSeparator(base[baseLength - 1])) base[--baseLength] = 0;

  // full = directory part + separator + name.
  const int64_t split = File_LastSeparator(full, true);
  const wchar_t *name = split >= 0 ? full + split + 1 : full;
  wchar_t directory[FILE_RELATIVE_FULL_BYTES / sizeof(wchar_t)] = {};
  // The separator is left out, and the zeroed array supplies the terminator: "C:\a.png" gives the
  // directory "C:".
  if (split >= 0) std::memcpy(directory, full, size_t(split) * sizeof(wchar_t));

  FILE_PATH_BUILDER<wchar_t> d = {destination, destinationBytes / sizeof(wchar_t), 0, false};
  destination[0] = 0;
  size_t dirAt = 0, baseAt = 0, dirStart, dirLength, baseStart, baseLen;
  bool dirMore = File_NextComponent(directory, &dirAt, &dirStart, &dirLength);
  bool baseMore = File_NextComponent(base, &baseAt, &baseStart, &baseLen);
  auto same = [&] {
    // The comparison is exact, so directories that differ only in upper and lower case count as
    // different.
    return dirLength == baseLen && std::wmemcmp(directory + dirStart, base + baseStart, dirLength) == 0;
  };
  if (!dirMore || !baseMore || !same()) {  // different drives: the full path
    d.Append(full, File_Length(full));
    return d.failed ? File_Refuse(destination, destinationBytes) : 0;
  }
  while (dirMore && baseMore && same()) {
    // The limit covers shared components too, so an overlong name is refused even if it would not
    // appear in the result.
    if (dirLength >= FILE_RELATIVE_COMPONENT_UNITS) return File_Refuse(destination, destinationBytes);
    dirMore = File_NextComponent(directory, &dirAt, &dirStart, &dirLength);
    baseMore = File_NextComponent(base, &baseAt, &baseStart, &baseLen);
  }
  for (; baseMore; baseMore = File_NextComponent(base, &baseAt, &baseStart, &baseLen)) {
    if (baseLen >= FILE_RELATIVE_COMPONENT_UNITS) return File_Refuse(destination, destinationBytes);
    // An overflow is only noted in the builder here; the single test at the end of the function
    // catches it.
    d.Append(L"..\\", 3);
  }
  for (; dirMore; dirMore = File_NextComponent(directory, &dirAt, &dirStart, &dirLength)) {
    if (dirLength >= FILE_RELATIVE_COMPONENT_UNITS) return File_Refuse(destination, destinationBytes);
    d.Append(directory + dirStart, dirLength);
    d.AppendChar(L'\\');
  }
  d.Append(name, File_Length(name));
  return d.failed ? File_Refuse(destination, destinationBytes) : 0;
}

// Cuts at the last separator or colon, which belongs to neither part: "C:\game\a.png" gives
// "C:\game" and "a.png". Without a separator the directory is empty and the whole text is the
// name.
int SplitPathDirAndName(const wchar_t *path, wchar_t *name, size_t nameBytes, wchar_t *dir, size_t dirBytes) {
  if (path == nullptr) return -1;
  const int64_t split = File_LastSeparator(path, true);
  const wchar_t *namePart = split >= 0 ? path + split + 1 : path;
  const size_t dirLength = split >= 0 ? size_t(split) : 0;
  const size_t nameLength = File_Length(namePart);
  // Both sizes are checked before either buffer is written, so a failure does not leave one part
  // filled and the other empty. A null buffer means that part is not wanted and counts as fitting.
  const bool nameFits = name == nullptr || (nameLength + 1) * sizeof(wchar_t) <= nameBytes;
  const bool dirFits = dir == nullptr || (dirLength + 1) * sizeof(wchar_t) <= dirBytes;
  if (!nameFits || !dirFits) {
    if (name) File_Refuse(name, nameBytes);
    if (dir) File_Refuse(dir, dirBytes);
    return -1;
  }
  if (name) std::memcpy(name, namePart, (nameLength + 1) * sizeof(wchar_t));
  if (dir) {
    std::memcpy(dir, path, dirLength * sizeof(wchar_t));
    dir[dirLength] = 0;
  }
  return 0;
}

// The longest start of text (length units) that keeps within limit units without splitting a pair.
static size_t File_CutUnits(const wchar_t *text, size_t length, size_t limit) {
  size_t cut = 0;
  for (size_t units; cut < length; cut += units) {
    units = File_CharUnits(text + cut);
    // A pair that starts at unit 126 would need 128 units, so with a limit of 127 the cut falls at
    // 126. The second test covers a length that itself ends in the middle of a pair.
    if (cut + units > limit || cut + units > length) break;
  }
  return cut;
}

// The name is cut at 255 units and its base and extension at 127 each; only a caller's buffer that
// cannot hold what it asked for is refused.
int SplitNameAndExtension(const wchar_t *path, wchar_t *base, size_t baseBytes, wchar_t *extension,
                          size_t extensionBytes) {
  if (path == nullptr) return -1;
  const int64_t split = File_LastSeparator(path, true);
  const wchar_t *name = split >= 0 ? path + split + 1 : path;
  // Cut before the dot is searched, so a dot beyond the first 255 units does not count and the
  // extension is then empty.
  const size_t nameLength = File_CutUnits(name, File_Length(name), size_t(FILE_NAME_UNITS_MAX));
  int64_t dot = -1;
  // The last dot decides: "a.tar.gz" gives "a.tar" and "gz", and ".cfg" gives an empty base and
  // "cfg".
  for (size_t i = 0; i < nameLength; i += File_CharUnits(name + i))
    if (name[i] == L'.') dot = int64_t(i);
  // Without a dot this points at the end of the cut name, so the length worked out below is 0 and
  // the caller gets an empty extension.
  const wchar_t *extensionPart = dot >= 0 ? name + dot + 1 : name + nameLength;
  const size_t baseLength = File_CutUnits(name, dot >= 0 ? size_t(dot) : nameLength, size_t(FILE_EXTENSION_UNITS_MAX));
  const size_t extensionLength =
      File_CutUnits(extensionPart, size_t(name + nameLength - extensionPart), size_t(FILE_EXTENSION_UNITS_MAX));
  const bool fits = (base == nullptr || (baseLength + 1) * sizeof(wchar_t) <= baseBytes) &&
                    (extension == nullptr || (extensionLength + 1) * sizeof(wchar_t) <= extensionBytes);
  if (!fits) {
    if (base) File_Refuse(base, baseBytes);
    if (extension) File_Refuse(extension, extensionBytes);
    return -1;
  }
  if (base) {
    std::memcpy(base, name, baseLength * sizeof(wchar_t));
    base[baseLength] = 0;
  }
  if (extension) {
    std::memcpy(extension, extensionPart, extensionLength * sizeof(wchar_t));
    extension[extensionLength] = 0;
  }
  return 0;
}

// ---- Plain files --------------------------------------------------------------------------------

PLAIN_READ_FILE *PlainReadFile_Open(const wchar_t *path, int cacheFlag, int, int asyncReadFlag) {
  if (path == nullptr) return nullptr;
  PLAIN_READ_FILE *file = static_cast<PLAIN_READ_FILE *>(MEMORY_CALLOC(sizeof(PLAIN_READ_FILE)));
  if (file == nullptr) return nullptr;
  file->asyncRead = asyncReadFlag;
  // The platform half does the actual opening. If it fails, the record is freed here, so the
  // caller gets null and has nothing to release.
  if (File_Platform_OpenReadOnly(file, path, cacheFlag) < 0) {
    MEMORY_FREE(file);
    return nullptr;
  }
  return file;
}

int PlainReadFile_Close(PLAIN_READ_FILE *file) {
  // The record is freed only after the platform half has closed the file; on -1 it is still
  // allocated.
  if (file == nullptr || File_Platform_Close(file) < 0) return -1;
  MEMORY_FREE(file);
  return 0;
}

// Answered from the position kept in the record, without asking the disk.
int64_t PlainReadFile_Tell(PLAIN_READ_FILE *file) { return file ? file->position : -1; }

int PlainReadFile_Seek(PLAIN_READ_FILE *file, int64_t offset, int origin) {
  // An unknown origin is refused and leaves the file untouched.
  if (file == nullptr || origin < FILE_SEEK_SET || origin > FILE_SEEK_END) return -1;
  int64_t target = offset;
  bool overflow = false;
  if (origin == FILE_SEEK_CUR) overflow = __builtin_add_overflow(file->position, offset, &target);
  if (origin == FILE_SEEK_END) overflow = __builtin_add_overflow(file->size, offset, &target);
  if (overflow) target = offset > 0 ? INT64_MAX : 0;
  // Overflowing and out-of-range targets end up at the start or the end of the file, so the
  // position stays within 0 to size.
  target = std::clamp<int64_t>(target, 0, file->size);
  // The recorded position and the end flag change only after the platform seek succeeded, so a
  // failure leaves the record as it was.
  if (File_Platform_Seek(file, target) < 0) return -1;
  file->position = target;
  file->endFlag = 0;
  return 0;
}

uint64_t PlainReadFile_Read(void *buffer, uint64_t itemSize, uint64_t itemCount, PLAIN_READ_FILE *file) {
  // Keeps the divisions by itemSize below valid.
  if (file == nullptr || itemSize == 0) return 0;
  if (file->position < file->size) {
    const uint64_t remaining = uint64_t(file->size - file->position);
    // Compares by division, so a huge item count cannot overflow a product. With 10 bytes left and
    // items of 4, a request for five becomes two; the last 2 bytes are not delivered, unlike in a
    // memory stream.
    if (itemCount > remaining / itemSize) itemCount = remaining / itemSize;
    if (itemCount > 0) {
      const uint64_t bytes = File_Platform_Read(buffer, itemSize, itemCount, file);
      file->position += int64_t(bytes);
      // A short read from the disk is reported in whole items, although the position has advanced
      // by the bytes actually read.
      return bytes / itemSize;
    }
  }
  file->endFlag = 1;  // at the end, or less than one whole item left
  return 0;
}

int PlainReadFile_Eof(PLAIN_READ_FILE *file) { return file != nullptr && file->endFlag ? -1 : 0; }

int PlainReadFile_IsIdle(PLAIN_READ_FILE *file) { return file != nullptr ? File_Platform_IsIdle(file) : -1; }

// ---- File handles -------------------------------------------------------------------------------

int File_Initialize(void) {
  // A second start is refused with -1, so the handle type is not registered twice.
  if (g_File.handlesInitialized) return -1;
  Log_AddUtf16(L"ファイルアクセス処理の初期化...");
  if (Handle_InitializeType(FILE_HANDLE_TYPE, FILE_HANDLE_RECORD_BYTES, FILE_HANDLE_MAX, nullptr, File_DeleteRecord,
                            L"File") < 0)
    return -1;
  Log_AddUtf16(L"成功\n");
  // Set last, so that after a failed registration the next File_Open can try again.
  g_File.handlesInitialized = 1;
  return 0;
}

// Returns -1 when the type is not running. Afterwards a new File_Open would start it again.
int File_Terminate(void) {
  if (!g_File.handlesInitialized) return -1;
  Handle_TerminateType(FILE_HANDLE_TYPE);
  g_File.handlesInitialized = 0;
  return 0;
}

// Returns a handle, or 0 for failure. A direct open finishes before the return, while a queued one
// returns a handle whose file may not be open yet.
int File_Open(const wchar_t *path, int asyncRead, int useASyncLoad) {
  if (path == nullptr) return 0;
  if (!g_File.handlesInitialized && File_Initialize() < 0) return 0;
  // A queued open starts with its pending count held; queueing lets go of it.
  const int handle = Handle_Create(FILE_HANDLE_TYPE, useASyncLoad ? 1 : 0, -1);
  if (handle < 0) return 0;
  if (useASyncLoad) {
    // Made absolute now, because the current directory may be another one by the time the job
    // runs.
    wchar_t full[FILE_OPEN_PATH_BYTES / sizeof(wchar_t)];
    int queued = -1;
    if (BuildFullPath(path, full, sizeof full, nullptr) == 0) {
      queued = File_QueueOpenJob(handle, full, asyncRead);
    } else {
      // No job was made to let go of the count taken at creation, so it is dropped by hand before
      // the handle is deleted.
      Handle_DecASyncLoadCount(handle);
    }
    if (queued < 0) {
      Handle_Delete(handle);
      return 0;
    }
    // A failure in the job cannot be reported here. It shows in a later ReadFileHandle, which
    // waits for the open and then returns -1.
    return handle;
  }
  if (File_OpenStream(handle, path, asyncRead, 0) < 0) {
    Handle_Delete(handle);
    return 0;
  }
  return handle;
}

int OpenFileForRead(const char *path, int asyncRead) {
  if (path == nullptr) return 0;
  wchar_t buffer[1024 / sizeof(wchar_t)];
  wchar_t *allocated;
  const wchar_t *wide = File_WidenPath(path, buffer, sizeof buffer, &allocated);
  if (wide == nullptr) return 0;
  const int handle = File_Open(wide, asyncRead, File_ASyncLoadEnabled());
  // Can be freed right after either kind of open: a direct one has finished with the path, and a
  // queued one was given the full path built inside File_Open.
  MEMORY_FREE(allocated);
  return handle;
}

int ReadFileHandle(void *buffer, int size, int handle) {
  // Waits for jobs already queued on the handle, so an open that is still pending is complete
  // before fileStream is tested.
  FILE_HANDLE_RECORD *record = File_GetSettledRecord(handle);
  if (record == nullptr || size < 0 || (buffer == nullptr && size > 0) || record->fileStream == 0) return -1;
  // A queued read returns 0 for success, not a byte count, and buffer must stay valid until the
  // job has run. A direct read returns the number of bytes.
  if (File_ASyncLoadEnabled()) return File_QueueReadJob(handle, buffer, size) < 0 ? -1 : 0;
  return int(record->dataStream.functions.Read(buffer, 1, uint64_t(size), record->dataStream.stream));
}

int64_t GetFileSizeByPath(const char *path) {
  if (path == nullptr) return -1;
  wchar_t buffer[1024 / sizeof(wchar_t)];
  wchar_t *allocated;
  const wchar_t *wide = File_WidenPath(path, buffer, sizeof buffer, &allocated);
  if (wide == nullptr) return -1;
  // Opened through the current table and without a File handle, so sizes of archive members can be
  // asked for and the handle type need not be running.
  const uintptr_t stream = g_File.current.Open(wide, 0, 1, 0);
  // Freed before the result is tested, so the failing exit needs no release of its own.
  MEMORY_FREE(allocated);
  if (stream == 0) return -1;
  // The size is the position after moving to the end, as the access table has no function for the
  // size of an open stream.
  g_File.current.Seek(stream, 0, FILE_SEEK_END);
  const int64_t size = g_File.current.Tell(stream);
  g_File.current.Close(stream);
  return size;
}
