// Quenra archive format (QNA): archives opened from files or memory images, lookup and wildcard
// search inside them, decoding entry streams, the archive-aware file-access set that looks for
// "<directory>.qna" before the disk, and the library's decoders (LZ, Huffman, size-prefixed Base64).
#pragma once

#include <cstddef>
#include <cstdint>

#include "QnFile.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int QNA_HEADER_SIZE = 64;
static constexpr int QNA_VERSION = 8;
static constexpr uint64_t QNA_NONE = ~0ull;          // a size or offset field meaning "none"
static constexpr int QNA_KEY_BYTES = 7;
static constexpr int QNA_KEY_STRING_MAX = 63;        // bytes of the key string that are used
static constexpr int QNA_FILE_KEY_STRING_MAX = 2040; // key string of one file
static constexpr int QNA_PATH_UNITS = 1024;          // archive path kept in the record
static constexpr int QNA_SEARCH_NAME_BYTES = 1024;
static constexpr int QNA_PATTERN_BYTES = 1536;
static constexpr int QNA_FLAG_NO_KEY = 1;
static constexpr int QNA_FLAG_PLAIN_TABLE = 2;
static constexpr int QNA_HUFFMAN_WHOLE = 255;        // Huffman span: code the whole input

static constexpr int ARCHIVE_LIST_MAX = 4096;
static constexpr int ARCHIVE_LIST_PATH_UNITS = 520;
static constexpr int ARCHIVE_STREAM_MAX = 32768;
static constexpr uintptr_t ARCHIVE_STREAM_TAG = 0xF0000000u;
static constexpr uintptr_t ARCHIVE_STREAM_INDEX_MASK = 0x0FFFFFFFu;

// ---- Records -------------------------------------------------------------------------------------

struct QNA_HEADER {
  uint8_t magic[2];            // "QN"
  uint16_t version;            // 8
  uint32_t tableSize;          // decoded table block
  uint64_t dataOffset;
  uint64_t tableOffset;
  uint64_t fileTableOffset;    // inside the decoded table block
  uint64_t dirTableOffset;
  uint32_t codePage;
  uint32_t flags;              // QNA_FLAG_*
  uint8_t huffmanSpan;         // KiB of head and of tail; QNA_HUFFMAN_WHOLE codes everything
  uint8_t reserved[15];
};

// The key is part of the format, not a protection: it only hides the bytes from a casual look.
struct QNA_ARCHIVE {
  QNA_HEADER header;
  int32_t codePage;
  PLAIN_READ_FILE *file;       // archive read from disk
  uint8_t *image;              // archive image in memory (the caller's)
  uint8_t *table;              // decoded table block, owned
  uint64_t tableSize;
  uint64_t fileTable, dirTable; // table offsets (the name table starts at 0)
  uint64_t currentDir;         // directory-table offset; the root (0) after opening
  uint64_t archiveSize;        // bytes of the archive file or image
  wchar_t path[QNA_PATH_UNITS];
  uint8_t noKey;
  uint8_t key[QNA_KEY_BYTES];  // K_archive
  char keyString[QNA_KEY_STRING_MAX + 1];
  uint64_t keyStringLength;
  int32_t inMemory;
  uint64_t imageSize;
};

// One path component prepared for comparison with name entries.
struct QNA_SEARCH_NAME {
  uint8_t name[QNA_SEARCH_NAME_BYTES];  // upper case, zero-filled to the end of its last 4-byte unit
  uint16_t checksum;
  uint16_t unitCount;
};

struct QNA_FIND_STATE {
  QNA_ARCHIVE *archive;
  uint8_t pattern[QNA_PATTERN_BYTES];   // upper case, in the archive's code page
  uint64_t directory;
  uint32_t next;                        // the next candidate: entries, then ".", then ".."
};

struct QNA_STREAM {
  QNA_ARCHIVE *archive;
  uint64_t entry;              // file-table offset
  uint64_t dataSize;
  uint64_t storedOffset;       // of the stored data in the archive
  uint8_t *decoded;            // the whole file, for compressed entries
  PLAIN_READ_FILE *file;       // the stream's own handle on the archive file
  uint8_t noKey;
  uint8_t key[QNA_KEY_BYTES];  // K_file
  int32_t endFlag;
  uint64_t position;
  int32_t asyncRead;
};

// ---- Decoders ------------------------------------------------------------------------------------
// Each decoder given a null destination returns the decoded size read from the stream's header;
// given a destination it decodes into it and returns the decoded size again. A damaged stream
// (truncated, a match reaching before the output, an output larger than the destination) returns -1
// without reading or writing outside the buffers.

int64_t Archive_DecodeLZ(const void *source, size_t sourceSize, void *destination, size_t destinationSize);
int64_t Archive_DecodeHuffman(const void *source, size_t sourceSize, void *destination, size_t destinationSize);
// text: Base64 characters, textLength of them. Decoding in place (destination == text) is allowed.
int64_t Archive_DecodeBase64(const char *text, size_t textLength, void *destination, size_t destinationSize);
// A pack built into the program: Base64 text of an LZ stream, the text decoded in place the first
// time (*streamSize is 0 before, then the stream's bytes). Its image in a new block (zero-filled when
// asked), *imageSize its bytes; null on a damaged text or when memory runs out.
uint8_t *Archive_UnpackBuiltInPack(char *text, int64_t *streamSize, int64_t *imageSize, int zeroFill);

// ---- Archives ------------------------------------------------------------------------------------

uint32_t Crc32_Compute(const void *data, size_t length);
// length 0: up to the terminator; shorter than 4 bytes: the default key string is appended.
void Archive_DeriveKey(const char *keyString, size_t length, uint8_t key[QNA_KEY_BYTES]);
// Byte j is combined with key[(keyIndex + j) mod 7].
void Archive_XorData(void *data, uint64_t length, uint64_t keyIndex, const uint8_t key[QNA_KEY_BYTES]);

int Archive_Initialize(QNA_ARCHIVE *archive);
// key: null for the default key string. A damaged archive fails to open with one log line.
int Archive_OpenFromFile(QNA_ARCHIVE *archive, const wchar_t *path, const char *key);
// The image stays the caller's and is decoded in place until Archive_Close encodes it again; copy and
// keep must be 0.
int Archive_OpenFromMemory(QNA_ARCHIVE *archive, void *image, uint64_t imageSize, int copy, int keep,
                           const char *key, const wchar_t *path);
// A built-in pack holding an archive, unpacked and opened over its image (the caller frees the image
// after Archive_Terminate); null, with the archive initialised and nothing left allocated, on failure.
uint8_t *Archive_OpenBuiltInPack(QNA_ARCHIVE *archive, char *text, int64_t *streamSize);
int Archive_Close(QNA_ARCHIVE *archive);
int Archive_Terminate(QNA_ARCHIVE *archive);
void *Archive_GetImage(QNA_ARCHIVE *archive);
// Offset of the stored data in the archive and the entry's size; -1 when there is no such file.
int Archive_GetFileInfo(QNA_ARCHIVE *archive, int pathEncoding, const void *path, int64_t *offset, int64_t *size);

// ---- Lookup and search ---------------------------------------------------------------------------

// Reads one component (up to '\', '/' or the end); -1 when it does not fit QNA_SEARCH_NAME_BYTES.
int Archive_MakeSearchName(const QNA_ARCHIVE *archive, const char *text, QNA_SEARCH_NAME *name, size_t *consumed);
int Archive_EnterSubdirectory(QNA_ARCHIVE *archive, const QNA_SEARCH_NAME *name);
int Archive_WalkPath(QNA_ARCHIVE *archive, const char *path, int restore, QNA_SEARCH_NAME *lastName);
// File-table offset of the file, or -1; directoryOut receives its directory-table offset.
int64_t Archive_FindFileEntry(QNA_ARCHIVE *archive, const char *path, uint64_t *directoryOut);
// Null when nothing matches.
QNA_FIND_STATE *Archive_FindFirst(QNA_ARCHIVE *archive, const char *pattern, FILE_FIND_INFO *info);
int Archive_FindNext(QNA_FIND_STATE *state, FILE_FIND_INFO *info);
int Archive_FindClose(QNA_FIND_STATE *state);
// 0 on a match, -1 otherwise; no backtracking after '*' (*.TXT does not match A.B.TXT).
int Archive_MatchWildcard(const char *name, const char *pattern, int codePage);

// ---- Entry streams -------------------------------------------------------------------------------

int ArchiveStream_Open(QNA_STREAM *stream, QNA_ARCHIVE *archive, const char *innerPath, int asyncRead);
// Bytes delivered, a part item at the end included.
uint64_t ArchiveStream_Read(QNA_STREAM *stream, void *buffer, uint64_t bytes);
int ArchiveStream_Seek(QNA_STREAM *stream, int64_t offset, int origin);
int64_t ArchiveStream_Tell(QNA_STREAM *stream);
int ArchiveStream_Eof(QNA_STREAM *stream);
int ArchiveStream_IsIdle(QNA_STREAM *stream);
int ArchiveStream_Close(QNA_STREAM *stream);

// ---- Archive-aware file access -------------------------------------------------------------------

int ArchiveList_Initialize(void);
int ArchiveList_Terminate(void);
void ArchiveList_ReleaseUnused(void);
// Every index returned by Open and ResolvePath carries one use, given back with GiveBack.
int ArchiveList_Open(const wchar_t *path, int hint);
void ArchiveList_GiveBack(int index);
int ArchiveList_ResolvePath(const wchar_t *path, int *archiveIndex, char *innerPath, size_t innerPathBytes);
// Use count of a list entry, -1 for a free slot.
int ArchiveList_GetUseCount(int index);

uintptr_t ArchiveAccess_Open(const wchar_t *path, int cacheFlag, int reservedFlag, int asyncReadFlag);
int ArchiveAccess_Close(uintptr_t stream);
int64_t ArchiveAccess_Tell(uintptr_t stream);
int ArchiveAccess_Seek(uintptr_t stream, int64_t offset, int origin);
uint64_t ArchiveAccess_Read(void *buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t stream);
int ArchiveAccess_Eof(uintptr_t stream);
int ArchiveAccess_IsIdle(uintptr_t stream);
int ArchiveAccess_IsArchive(uintptr_t stream);
int ArchiveAccess_ChangeDir(const wchar_t *path);
int ArchiveAccess_GetDir(wchar_t *buffer);
int ArchiveAccess_GetDirS(wchar_t *buffer, size_t bufferBytes);
uintptr_t ArchiveAccess_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info);
int ArchiveAccess_FindNext(uintptr_t find, FILE_FIND_INFO *info);
int ArchiveAccess_FindClose(uintptr_t find);
