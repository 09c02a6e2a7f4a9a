// Archive format (QNA): archives from files or memory images, their tables, lookup and wildcard search,
// decoding entry streams, the archive-aware file-access set (archive list, stream table, path
// resolution), and the library's own decoders (LZ, Huffman, Base64).
// Calls: QnFile (plain files, paths), QnChar (code pages), QnMemory, QnLog, QnThread (the archive
// lock). Owns: the archive list and the stream table (one global record, under the archive lock).
//
// Archives are outside input: every size, count and offset read from a header, a table or a stream is
// checked against the table block, the archive and the destination before use. The tree of
// directories is checked whole when an archive opens (each subdirectory must name its parent and its
// own entry, so the walk is a tree and terminates), after which lookups only range-check.
//
// Sections: 1 constants; 2 records and state; internal functions: 3 readers, bits and damage, 4 text
// in an archive's code page, 5 tables, 6 path walking, 7 entry streams, 8 the archive list; public
// functions: 9 decoders, 10 keys, 11 archives, 12 lookup and search, 13 entry streams, 14 the archive
// list, 15 archive-aware file access.

#include "QnArchive_.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "QnBase.h"
#include "QnChar.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnThread.h"

// ---- 1. Constants -------------------------------------------------------------------------------

static constexpr size_t ARCHIVE_LZ_HEADER_SIZE = 9;
static constexpr uint64_t ARCHIVE_LZ_MAX_GROWTH = 2732;  // an LZ byte yields at most 8195 / 3 bytes
static constexpr size_t ARCHIVE_BASE64_SIZE_CHARS = 6;
static constexpr unsigned ARCHIVE_HUFFMAN_LEAVES = 256;                       // one per byte value
static constexpr unsigned ARCHIVE_HUFFMAN_ROOT = 2 * ARCHIVE_HUFFMAN_LEAVES - 2;  // node 510
static constexpr unsigned ARCHIVE_HUFFMAN_TABLE_BITS = 9;
static constexpr unsigned ARCHIVE_HUFFMAN_TABLE_SIZE = 1u << ARCHIVE_HUFFMAN_TABLE_BITS;

static constexpr uint64_t ARCHIVE_FILE_ENTRY_SIZE = 72;
static constexpr uint64_t ARCHIVE_DIR_ENTRY_SIZE = 32;
static constexpr uint64_t ARCHIVE_ROOT_DIR = 0;
static constexpr uint64_t ARCHIVE_ATTRIBUTE_DIRECTORY = 0x10;
static constexpr uint64_t ARCHIVE_SPAN_UNIT = 1024;
// The format's built-in key: the XOR only keeps names and data from a casual look; anyone with an
// archive can read or change it, so nothing in one is confidential or protected from tampering.
static constexpr char ARCHIVE_DEFAULT_KEY[] = "KVMTRWPL";
static constexpr uint32_t ARCHIVE_BAD_CHAR = 0xFFFFFFFFu;  // a character cut by the end of its view
static constexpr int ARCHIVE_CONVERT_BYTES = 4096;         // caller paths converted to the archive's code page
static constexpr int ARCHIVE_INNER_PATH_BYTES = 1536;
static constexpr int ARCHIVE_DECODE_NOT_RUN = -2;  // an entry not decoded for want of memory or of its bytes
static constexpr int ARCHIVE_FIND_NAME_BYTES = 520;

// Code pages an archive header may name; any other value reads as 932.
static constexpr int32_t ARCHIVE_CODE_PAGES[] = {932, 936, 949, 950, 1200, 1201, 1252, 32764, 32766, 32767, 65001};

enum ARCHIVE_STREAM_KIND { ARCHIVE_STREAM_PLAIN = 0, ARCHIVE_STREAM_ENTRY = 1 };

// ---- 2. Records and state -----------------------------------------------------------------------

struct ARCHIVE_HUFFMAN_HEADER {
  uint64_t decodedSize;
  uint16_t weights[ARCHIVE_HUFFMAN_LEAVES];
  size_t codeStart;  // first byte of the code bits
};

struct ARCHIVE_HUFFMAN_TREE {
  uint16_t child[ARCHIVE_HUFFMAN_LEAVES - 1][2];  // of the inner nodes 256..510
  // Every 9-bit window of code bits (first bit lowest) -> the deepest node of its path within 9 bits:
  // node number in bits 0-8, code length in bits 9-12.
  uint16_t table[ARCHIVE_HUFFMAN_TABLE_SIZE];
};

// A big-endian bit reader over a bounded view, for the Huffman header.
struct ARCHIVE_BIT_READER {
  const uint8_t *data;
  uint64_t bitPosition;
  uint64_t bitEnd;
};

// Table entries as read (little-endian fields).
struct ARCHIVE_FILE_ENTRY {
  uint64_t nameOffset;
  uint64_t attributes;
  uint64_t creationTime;
  uint64_t accessTime;
  uint64_t lastWriteTime;
  uint64_t dataOffset;   // file: from the data area; directory: its directory entry
  uint64_t dataSize;
  uint64_t lzSize;       // QNA_NONE when not LZ-packed
  uint64_t huffmanSize;  // QNA_NONE when not Huffman-coded
};

struct ARCHIVE_DIR_ENTRY {
  uint64_t selfFile;     // its own file entry (the name)
  uint64_t parent;       // QNA_NONE for the root
  uint64_t count;
  uint64_t firstFile;
};

// Text in an archive's code page: bytes, without the terminator.
struct ARCHIVE_TEXT {
  const uint8_t *data;
  size_t bytes;
};

struct ARCHIVE_LIST_ENTRY {
  int32_t useCount;
  QNA_ARCHIVE archive;
  wchar_t path[ARCHIVE_LIST_PATH_UNITS];
};

struct ARCHIVE_STREAM_SLOT {
  int32_t kind;               // ARCHIVE_STREAM_KIND
  PLAIN_READ_FILE *plain;
  int32_t archiveIndex;
  QNA_STREAM stream;
};

struct ARCHIVE_FIND_STATE {
  int32_t inArchive;
  int32_t archiveIndex;
  QNA_FIND_STATE *archiveFind;
  uintptr_t plainFind;
};

// Paths below which no archive was found (no candidate archive file existed), remembered until a
// name changes in a watched directory. Every candidate archive of such a path lies in one of its
// ancestor directories (or, for the first component "X:", in the current directory), which are
// watched from before the walk, so that a name appearing while it runs is seen; a look at the watches
// per resolution (in memory, no system call) then tells whether any remembered miss may have gone
// stale, in which case all are forgotten. Only the thread that set the watches is sure to have seen
// their changes, so another thread's resolution forgets and walks. Where a directory cannot be watched
// (the platform refuses, or its drive cannot report every change, as network drives) nothing is
// remembered and every open walks. Strings live in a fixed pool: drawing on the library heap would
// show in the live-block counts of callers that open files.
static constexpr int ARCHIVE_MISS_WATCHES = 64;  // the platform's watch records
static constexpr int ARCHIVE_MISS_PATHS = 256;
static constexpr int ARCHIVE_MISS_POOL_UNITS = 65536;

struct ARCHIVE_MISS_STRING {
  uint32_t hash;
  uint32_t offset;  // into the pool
  uint32_t units;
};

// A directory whose walk found no archive, with the directory that its drive's own candidate "X:.QNA"
// lay in then (the current directory, or the drive's), which a change of the current directory moves.
struct ARCHIVE_MISS_PATH {
  ARCHIVE_MISS_STRING dir;
  int32_t driveWatch;  // index into watched
};

struct ARCHIVE_MISS_MEMORY {
  void *watches[ARCHIVE_MISS_WATCHES];
  ARCHIVE_MISS_STRING watched[ARCHIVE_MISS_WATCHES];
  int32_t watchCount;
  ARCHIVE_MISS_PATH paths[ARCHIVE_MISS_PATHS];
  int32_t pathCount;
  wchar_t pool[ARCHIVE_MISS_POOL_UNITS];
  uint32_t poolUsed;
  uint32_t forgetCount;  // a walk's watches still stand when this has not moved
};

static struct {
  int32_t initialized;
  TRACKED_CRITICAL_SECTION lock;
  ARCHIVE_LIST_ENTRY *list[ARCHIVE_LIST_MAX];
  int32_t listCount;
  ARCHIVE_STREAM_SLOT *streams[ARCHIVE_STREAM_MAX];
  int32_t streamCount;
  // The archive most recently found by path resolution: later paths below its directory skip the walk.
  wchar_t lastArchivePath[FILE_PATH_UNITS];
  size_t lastDirUnits;
  int32_t lastIndex;
  ARCHIVE_MISS_MEMORY misses;
} g_ArchiveAccess;

// ---- 3. Internal functions: readers, bits and damage --------------------------------------------

static uint32_t Archive_ReadU32(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

static int Archive_Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;  // any other character counts as 0
}

// Decodes n (2 to 4) characters into n - 1 bytes; the characters are read before any byte is written,
// which keeps decoding in place safe.
static void Archive_Base64Group(const char *text, size_t n, uint8_t *out) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 6) | (i < n ? uint32_t(Archive_Base64Value(text[i])) : 0u);
  for (size_t i = 0; i + 1 < n; ++i) out[i] = uint8_t(v >> (16 - 8 * i));
}

// Reads count (0 to 64) bits, highest first; -1 when the view runs out.
static int Archive_ReadBits(ARCHIVE_BIT_READER *reader, unsigned count, uint64_t *value) {
  if (reader->bitEnd - reader->bitPosition < count) return -1;
  uint64_t v = 0;
  for (unsigned i = 0; i < count; ++i, ++reader->bitPosition) {
    const uint64_t p = reader->bitPosition;
    v = (v << 1) | ((reader->data[p >> 3] >> (7 - (p & 7))) & 1u);
  }
  *value = v;
  return 0;
}

static int Archive_ReadHuffmanHeader(const uint8_t *src, size_t sourceSize, ARCHIVE_HUFFMAN_HEADER *header) {
  ARCHIVE_BIT_READER reader = {src, 0, uint64_t(sourceSize) * 8};
  uint64_t width, value, skipped, c, sign, m;
  if (Archive_ReadBits(&reader, 6, &width) < 0 || Archive_ReadBits(&reader, unsigned(width) + 1, &value) < 0) return -1;
  if (Archive_ReadBits(&reader, 6, &width) < 0 || Archive_ReadBits(&reader, unsigned(width) + 1, &skipped) < 0) return -1;
  if (Archive_ReadBits(&reader, 3, &c) < 0 || Archive_ReadBits(&reader, unsigned(c + 1) * 2, &m) < 0) return -1;
  header->weights[0] = uint16_t(m);
  for (unsigned i = 1; i < ARCHIVE_HUFFMAN_LEAVES; ++i) {
    if (Archive_ReadBits(&reader, 3, &c) < 0 || Archive_ReadBits(&reader, 1, &sign) < 0 ||
        Archive_ReadBits(&reader, unsigned(c + 1) * 2, &m) < 0)
      return -1;
    header->weights[i] = uint16_t(sign ? header->weights[i - 1] - m : header->weights[i - 1] + m);
  }
  header->codeStart = size_t((reader.bitPosition + 7) >> 3);
  // Every code is at least one bit long, which bounds what a stream of this size can hold.
  if (value > uint64_t(sourceSize - header->codeStart) * 8) return -1;
  header->decodedSize = value;
  return 0;
}

// Each step joins the two parentless nodes of smallest weight (lower number first among equals).
// Leaves sorted by (weight, number) and the inner nodes in the order they are made (their weights
// never decrease) are two sorted queues, so the smallest node is always at the head of one of them.
static void Archive_BuildHuffmanTree(const uint16_t *weights, ARCHIVE_HUFFMAN_TREE *tree) {
  uint16_t leaves[ARCHIVE_HUFFMAN_LEAVES];
  for (unsigned i = 0; i < ARCHIVE_HUFFMAN_LEAVES; ++i) leaves[i] = uint16_t(i);
  std::stable_sort(leaves, leaves + ARCHIVE_HUFFMAN_LEAVES,
                   [weights](uint16_t a, uint16_t b) { return weights[a] < weights[b]; });

  uint64_t innerWeight[ARCHIVE_HUFFMAN_LEAVES - 1];
  unsigned leafHead = 0, innerHead = 0;
  auto takeSmallest = [&](unsigned innerCount) -> unsigned {
    const bool leafLeft = leafHead < ARCHIVE_HUFFMAN_LEAVES;
    const bool innerLeft = innerHead < innerCount;
    if (leafLeft && (!innerLeft || weights[leaves[leafHead]] <= innerWeight[innerHead])) return leaves[leafHead++];
    return ARCHIVE_HUFFMAN_LEAVES + innerHead++;
  };
  auto weightOf = [&](unsigned node) -> uint64_t {
    return node < ARCHIVE_HUFFMAN_LEAVES ? weights[node] : innerWeight[node - ARCHIVE_HUFFMAN_LEAVES];
  };
  for (unsigned n = 0; n < ARCHIVE_HUFFMAN_LEAVES - 1; ++n) {
    const unsigned a = takeSmallest(n);
    const unsigned b = takeSmallest(n);
    tree->child[n][0] = uint16_t(a);
    tree->child[n][1] = uint16_t(b);
    innerWeight[n] = weightOf(a) + weightOf(b);
  }

  for (unsigned window = 0; window < ARCHIVE_HUFFMAN_TABLE_SIZE; ++window) {
    unsigned node = ARCHIVE_HUFFMAN_ROOT, length = 0;
    while (node >= ARCHIVE_HUFFMAN_LEAVES && length < ARCHIVE_HUFFMAN_TABLE_BITS) {
      node = tree->child[node - ARCHIVE_HUFFMAN_LEAVES][(window >> length) & 1];
      ++length;
    }
    tree->table[window] = uint16_t(node | (length << 9));
  }
}

static uint16_t Archive_ReadU16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

static uint64_t Archive_ReadU64(const uint8_t *p) {
  return uint64_t(Archive_ReadU32(p)) | (uint64_t(Archive_ReadU32(p + 4)) << 32);
}

// a + b without wrapping; false when the sum does not fit.
static bool Archive_Add(uint64_t a, uint64_t b, uint64_t *sum) {
  *sum = a + b;
  return *sum >= a;
}

static void Archive_LogDamage(const QNA_ARCHIVE *archive, const wchar_t *what) {
  Log_PrintfWide(L"Archive %s: %s", archive->path[0] ? archive->path : L"(memory)", what);
}

// ---- 4. Internal functions: text in an archive's code page --------------------------------------

static size_t Archive_UnitSize(int codePage) {
  const int unit = Char_GetFormatUnitSize(codePage);
  return unit > 0 ? size_t(unit) : 1;
}

// Bytes of a terminated text, scanning whole code units.
static size_t Archive_TextBytes(const void *text, int codePage) {
  const uint8_t *p = static_cast<const uint8_t *>(text);
  const size_t unit = Archive_UnitSize(codePage);
  size_t n = 0;
  for (;;) {
    bool zero = true;
    for (size_t i = 0; i < unit; ++i) zero = zero && p[n + i] == 0;
    if (zero) return n;
    n += unit;
  }
}

// Bytes before the first zero unit inside a bounded view (the whole view when it has none).
static size_t Archive_BoundedTextBytes(const uint8_t *p, size_t limit, int codePage) {
  const size_t unit = Archive_UnitSize(codePage);
  for (size_t n = 0; n + unit <= limit; n += unit) {
    bool zero = true;
    for (size_t i = 0; i < unit; ++i) zero = zero && p[n + i] == 0;
    if (zero) return n;
  }
  return limit;
}

// The character at p within remaining bytes: its code and its byte count. A character that claims more
// bytes than remain becomes ARCHIVE_BAD_CHAR spanning the rest, so it can never match.
static uint32_t Archive_CharAt(const uint8_t *p, size_t remaining, int codePage, size_t *bytes) {
  const int n = remaining >= Archive_UnitSize(codePage) ? Char_GetCharBytes(p, codePage) : -1;
  if (n <= 0 || size_t(n) > remaining) {
    *bytes = remaining;
    return ARCHIVE_BAD_CHAR;
  }
  *bytes = size_t(n);
  int unused;
  return Char_GetCode(p, codePage, &unused);
}

static bool Archive_IsSeparator(uint32_t code) { return code == '\\' || code == '/'; }

// Upper case as the format defines it (only a-z change), into out of outBytes; -1 when it does not
// fit. The checksum is the sum of the written bytes.
static int Archive_UpperText(ARCHIVE_TEXT text, int codePage, uint8_t *out, size_t outBytes, size_t *written,
                             uint32_t *checksum) {
  size_t at = 0;
  uint32_t sum = 0;
  for (size_t i = 0; i < text.bytes;) {
    size_t n;
    const uint32_t code = Archive_CharAt(text.data + i, text.bytes - i, codePage, &n);
    if (n > outBytes - at) return -1;
    if (code >= 'a' && code <= 'z') {
      if (Char_PutCode(code - 'a' + 'A', codePage, out + at, int(outBytes - at)) != int(n)) return -1;
    } else {
      std::memcpy(out + at, text.data + i, n);
    }
    for (size_t k = 0; k < n; ++k) sum += out[at + k];
    at += n;
    i += n;
  }
  *written = at;
  if (checksum) *checksum = sum;
  return 0;
}

// Splits at the last '\', '/' (and ':' when withColon) of the text; -1 when it has none.
static int64_t Archive_LastSeparator(ARCHIVE_TEXT text, int codePage, bool withColon) {
  int64_t last = -1;
  for (size_t i = 0; i < text.bytes;) {
    size_t n;
    const uint32_t code = Archive_CharAt(text.data + i, text.bytes - i, codePage, &n);
    if (Archive_IsSeparator(code) || (withColon && code == ':')) last = int64_t(i);
    i += n;
  }
  return last;
}

// "." or ".." in the code page.
static ARCHIVE_TEXT Archive_DotName(int codePage, int dots, uint8_t *buffer) {
  size_t at = 0;
  for (int i = 0; i < dots; ++i) at += size_t(Char_PutCode('.', codePage, buffer + at, 8));
  return ARCHIVE_TEXT{buffer, at};
}

static int Archive_MatchText(ARCHIVE_TEXT name, ARCHIVE_TEXT pattern, int codePage) {
  size_t ni = 0, pi = 0, nb, pb;
  for (;;) {
    if (ni == name.bytes) {
      for (; pi < pattern.bytes; pi += pb)
        if (Archive_CharAt(pattern.data + pi, pattern.bytes - pi, codePage, &pb) != '*') return -1;
      return 0;
    }
    if (pi == pattern.bytes) return -1;
    uint32_t pc = Archive_CharAt(pattern.data + pi, pattern.bytes - pi, codePage, &pb);
    if (pc == '*') {
      while (pi < pattern.bytes && Archive_CharAt(pattern.data + pi, pattern.bytes - pi, codePage, &pb) == '*') pi += pb;
      if (pi == pattern.bytes) return 0;
      // The next pattern character is looked for literally and its first occurrence taken: no backtracking.
      pc = Archive_CharAt(pattern.data + pi, pattern.bytes - pi, codePage, &pb);
      for (;;) {
        if (ni == name.bytes) return -1;
        const uint32_t nc = Archive_CharAt(name.data + ni, name.bytes - ni, codePage, &nb);
        ni += nb;
        if (nc == pc && nc != ARCHIVE_BAD_CHAR) break;
      }
      pi += pb;
      continue;
    }
    const uint32_t nc = Archive_CharAt(name.data + ni, name.bytes - ni, codePage, &nb);
    if (pc == ARCHIVE_BAD_CHAR || nc == ARCHIVE_BAD_CHAR || (pc != '?' && pc != nc)) return -1;
    pi += pb;
    ni += nb;
  }
}

// ---- 5. Internal functions: tables --------------------------------------------------------------
// Every read is range-checked against the decoded block.

static bool Archive_TableHas(const QNA_ARCHIVE *archive, uint64_t base, uint64_t offset, uint64_t size) {
  return base <= archive->tableSize && offset <= archive->tableSize - base &&
         size <= archive->tableSize - base - offset;
}

static int Archive_GetFileEntry(const QNA_ARCHIVE *archive, uint64_t offset, ARCHIVE_FILE_ENTRY *entry) {
  if (!Archive_TableHas(archive, archive->fileTable, offset, ARCHIVE_FILE_ENTRY_SIZE)) return -1;
  const uint8_t *p = archive->table + archive->fileTable + offset;
  uint64_t *fields = &entry->nameOffset;
  const uint64_t fieldCount = sizeof(ARCHIVE_FILE_ENTRY) / sizeof(uint64_t);
  static_assert(sizeof(ARCHIVE_FILE_ENTRY) == ARCHIVE_FILE_ENTRY_SIZE, "file entry is nine 8-byte fields");
  for (uint64_t i = 0; i < fieldCount; ++i) fields[i] = Archive_ReadU64(p + 8 * i);
  return 0;
}

static int Archive_GetDirEntry(const QNA_ARCHIVE *archive, uint64_t offset, ARCHIVE_DIR_ENTRY *entry) {
  if (!Archive_TableHas(archive, archive->dirTable, offset, ARCHIVE_DIR_ENTRY_SIZE)) return -1;
  const uint8_t *p = archive->table + archive->dirTable + offset;
  entry->selfFile = Archive_ReadU64(p);
  entry->parent = Archive_ReadU64(p + 8);
  entry->count = Archive_ReadU64(p + 16);
  entry->firstFile = Archive_ReadU64(p + 24);
  return 0;
}

// The upper-case name of a name entry, without its zero fill; -1 when out of range.
static int Archive_GetUpperName(const QNA_ARCHIVE *archive, uint64_t nameOffset, ARCHIVE_TEXT *upper) {
  if (!Archive_TableHas(archive, 0, nameOffset, 4)) return -1;
  const uint8_t *p = archive->table + nameOffset;
  const uint64_t bytes = uint64_t(Archive_ReadU16(p)) * 4;
  if (!Archive_TableHas(archive, 0, nameOffset + 4, bytes)) return -1;
  upper->data = p + 4;
  upper->bytes = Archive_BoundedTextBytes(p + 4, size_t(bytes), archive->codePage);
  return 0;
}

// The name in its stored case (behind the upper-case units, up to its terminator).
static int Archive_GetStoredName(const QNA_ARCHIVE *archive, uint64_t nameOffset, ARCHIVE_TEXT *stored) {
  if (!Archive_TableHas(archive, 0, nameOffset, 4)) return -1;
  const uint64_t start = nameOffset + 4 + uint64_t(Archive_ReadU16(archive->table + nameOffset)) * 4;
  if (!Archive_TableHas(archive, 0, start, 0)) return -1;
  const size_t limit = size_t(archive->tableSize - start);
  stored->data = archive->table + start;
  stored->bytes = Archive_BoundedTextBytes(stored->data, limit, archive->codePage);
  return stored->bytes + Archive_UnitSize(archive->codePage) <= limit ? 0 : -1;  // terminator inside
}

// A name entry is sound when both forms lie in the block, the upper form ends in a zero unit and the
// stored form is terminated.
static int Archive_CheckName(const QNA_ARCHIVE *archive, uint64_t nameOffset) {
  ARCHIVE_TEXT upper, stored;
  if (Archive_GetUpperName(archive, nameOffset, &upper) < 0 || Archive_GetStoredName(archive, nameOffset, &stored) < 0)
    return -1;
  const uint64_t units = Archive_ReadU16(archive->table + nameOffset);
  return units > 0 && upper.bytes + Archive_UnitSize(archive->codePage) <= units * 4 ? 0 : -1;
}

static bool Archive_NameMatches(const QNA_ARCHIVE *archive, uint64_t nameOffset, const QNA_SEARCH_NAME *name) {
  if (!Archive_TableHas(archive, 0, nameOffset, 4 + uint64_t(name->unitCount) * 4)) return false;
  const uint8_t *p = archive->table + nameOffset;
  return Archive_ReadU16(p) == name->unitCount && Archive_ReadU16(p + 2) == name->checksum &&
         std::memcmp(p + 4, name->name, size_t(name->unitCount) * 4) == 0;
}

// Stored length of a file (data size, LZ size, or Huffman size plus the plain middle of a partial
// Huffman stream), with the sizes checked for what such streams can hold; -1 when they cannot agree.
static int Archive_StoredLength(const QNA_ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry, uint64_t *length) {
  const bool lz = entry->lzSize != QNA_NONE;
  const bool huffman = entry->huffmanSize != QNA_NONE;
  const uint64_t input = lz ? entry->lzSize : entry->dataSize;  // L, the Huffman input
  if (lz) {
    if (entry->lzSize < ARCHIVE_LZ_HEADER_SIZE || entry->lzSize - ARCHIVE_LZ_HEADER_SIZE > ~0ull / ARCHIVE_LZ_MAX_GROWTH ||
        entry->dataSize > (entry->lzSize - ARCHIVE_LZ_HEADER_SIZE) * ARCHIVE_LZ_MAX_GROWTH)
      return -1;
  }
  if (!huffman) {
    *length = input;
    return 0;
  }
  const uint64_t span = uint64_t(archive->header.huffmanSpan) * ARCHIVE_SPAN_UNIT;
  const bool whole = archive->header.huffmanSpan == QNA_HUFFMAN_WHOLE || input <= 2 * span;
  const uint64_t coded = whole ? input : 2 * span;
  // Every Huffman code is at least one bit.
  if (entry->huffmanSize > ~0ull / 8 || coded > entry->huffmanSize * 8) return -1;
  return Archive_Add(entry->huffmanSize, whole ? 0 : input - 2 * span, length) ? 0 : -1;
}

// Where the stored data of a file starts in the archive.
static int Archive_StoredRange(const QNA_ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry, uint64_t *start,
                               uint64_t *length) {
  uint64_t end;
  if (Archive_StoredLength(archive, entry, length) < 0 || !Archive_Add(archive->header.dataOffset, entry->dataOffset, start) ||
      !Archive_Add(*start, *length, &end) || end > archive->archiveSize)
    return -1;
  return 0;
}

// A directory entered from parent through the file entry at selfFile: it must name both, and its run
// of entries must lie in the file table.
static int Archive_CheckDir(const QNA_ARCHIVE *archive, uint64_t offset, uint64_t parent, uint64_t selfFile,
                            ARCHIVE_DIR_ENTRY *dir) {
  if (Archive_GetDirEntry(archive, offset, dir) < 0 || dir->parent != parent) return -1;
  if (parent != QNA_NONE && dir->selfFile != selfFile) return -1;
  const uint64_t fileTableBytes = archive->tableSize - archive->fileTable;
  if (dir->firstFile > fileTableBytes || dir->count > (fileTableBytes - dir->firstFile) / ARCHIVE_FILE_ENTRY_SIZE)
    return -1;
  return 0;
}

typedef int (*ARCHIVE_FILE_VISIT)(QNA_ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry, uint64_t dir);

// Walks the whole tree depth first without a stack (back up through the parent links), checking every
// directory, name and stored range, and calls visit for each file. -1 at the first fault.
static int Archive_WalkTree(QNA_ARCHIVE *archive, ARCHIVE_FILE_VISIT visit) {
  ARCHIVE_DIR_ENTRY dir;
  if (Archive_CheckDir(archive, ARCHIVE_ROOT_DIR, QNA_NONE, 0, &dir) < 0) return -1;
  uint64_t dirOffset = ARCHIVE_ROOT_DIR, index = 0;
  for (;;) {
    if (index < dir.count) {
      const uint64_t fileOffset = dir.firstFile + index * ARCHIVE_FILE_ENTRY_SIZE;
      ++index;
      ARCHIVE_FILE_ENTRY entry;
      if (Archive_GetFileEntry(archive, fileOffset, &entry) < 0 || Archive_CheckName(archive, entry.nameOffset) < 0)
        return -1;
      if (entry.attributes & ARCHIVE_ATTRIBUTE_DIRECTORY) {
        ARCHIVE_DIR_ENTRY child;
        if (Archive_CheckDir(archive, entry.dataOffset, dirOffset, fileOffset, &child) < 0) return -1;
        dirOffset = entry.dataOffset;
        dir = child;
        index = 0;
        continue;
      }
      uint64_t start, length;
      if (Archive_StoredRange(archive, &entry, &start, &length) < 0) return -1;
      if (visit != nullptr && visit(archive, &entry, dirOffset) < 0) return -1;
      continue;
    }
    if (dirOffset == ARCHIVE_ROOT_DIR) return 0;
    const uint64_t self = dir.selfFile;
    dirOffset = dir.parent;
    if (Archive_GetDirEntry(archive, dirOffset, &dir) < 0) return -1;
    index = (self - dir.firstFile) / ARCHIVE_FILE_ENTRY_SIZE + 1;
  }
}

// K_file: the key string, the file's upper-case name, then its directories' names from the innermost
// outward (not the root), at most QNA_FILE_KEY_STRING_MAX bytes.
static void Archive_FileKey(const QNA_ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry, uint64_t dirOffset,
                            uint8_t key[QNA_KEY_BYTES]) {
  char text[QNA_FILE_KEY_STRING_MAX + 1];
  size_t length = 0;
  auto append = [&](const void *data, size_t bytes) {
    bytes = std::min(bytes, size_t(QNA_FILE_KEY_STRING_MAX) - length);
    std::memcpy(text + length, data, bytes);
    length += bytes;
  };
  append(archive->keyString, size_t(archive->keyStringLength));
  ARCHIVE_TEXT name;
  if (Archive_GetUpperName(archive, entry->nameOffset, &name) == 0) append(name.data, name.bytes);
  ARCHIVE_DIR_ENTRY dir;
  ARCHIVE_FILE_ENTRY self;
  while (dirOffset != ARCHIVE_ROOT_DIR && Archive_GetDirEntry(archive, dirOffset, &dir) == 0 &&
         Archive_GetFileEntry(archive, dir.selfFile, &self) == 0) {
    if (Archive_GetUpperName(archive, self.nameOffset, &name) == 0) append(name.data, name.bytes);
    dirOffset = dir.parent;
  }
  text[length] = 0;
  Archive_DeriveKey(text, length, key);
}

// Combining twice restores the bytes, so this both decodes and re-encodes an image in memory.
static int Archive_XorFileInImage(QNA_ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry, uint64_t dirOffset) {
  if (entry->dataSize == 0) return 0;
  uint64_t start, length;
  if (Archive_StoredRange(archive, entry, &start, &length) < 0) return -1;
  uint8_t key[QNA_KEY_BYTES];
  Archive_FileKey(archive, entry, dirOffset, key);
  Archive_XorData(archive->image + start, length, entry->dataSize, key);
  return 0;
}

static int Archive_XorAllData(QNA_ARCHIVE *archive) { return Archive_WalkTree(archive, Archive_XorFileInImage); }

// Stored table block -> decoded table block (allocated here): the key, then Huffman, then LZ, unless
// stored plainly. The block is allocated only once the streams have vouched for its size.
// stored is the caller's temporary and is changed in place.
static int Archive_DecodeTable(QNA_ARCHIVE *archive, uint8_t *stored, uint64_t storedSize) {
  if (!archive->noKey) Archive_XorData(stored, storedSize, 0, archive->key);
  if (archive->header.flags & QNA_FLAG_PLAIN_TABLE) {
    if (storedSize < archive->tableSize || (archive->table = static_cast<uint8_t *>(MEMORY_ALLOC(archive->tableSize))) == nullptr)
      return -1;
    std::memcpy(archive->table, stored, size_t(archive->tableSize));
    return 0;
  }
  const int64_t lzSize = Archive_DecodeHuffman(stored, size_t(storedSize), nullptr, 0);
  if (lzSize < 0) return -1;
  uint8_t *lz = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(lzSize)));
  if (lz == nullptr) return -1;
  int result = -1;
  if (Archive_DecodeHuffman(stored, size_t(storedSize), lz, size_t(lzSize)) == lzSize &&
      Archive_DecodeLZ(lz, size_t(lzSize), nullptr, 0) == int64_t(archive->tableSize) &&
      uint64_t(lzSize) - ARCHIVE_LZ_HEADER_SIZE <= ~0ull / ARCHIVE_LZ_MAX_GROWTH &&
      archive->tableSize <= (uint64_t(lzSize) - ARCHIVE_LZ_HEADER_SIZE) * ARCHIVE_LZ_MAX_GROWTH &&
      (archive->table = static_cast<uint8_t *>(MEMORY_ALLOC(archive->tableSize))) != nullptr &&
      Archive_DecodeLZ(lz, size_t(lzSize), archive->table, size_t(archive->tableSize)) == int64_t(archive->tableSize))
    result = 0;
  MEMORY_FREE(lz);
  return result;
}

// Header checks common to both kinds of archive; the header bytes are those of the archive's start.
static int Archive_ReadHeader(QNA_ARCHIVE *archive, const uint8_t *bytes) {
  QNA_HEADER &h = archive->header;
  h.magic[0] = bytes[0];
  h.magic[1] = bytes[1];
  h.version = Archive_ReadU16(bytes + 2);
  if (h.magic[0] != 'Q' || h.magic[1] != 'N' || h.version != QNA_VERSION) return -1;
  h.tableSize = Archive_ReadU32(bytes + 4);
  h.dataOffset = Archive_ReadU64(bytes + 8);
  h.tableOffset = Archive_ReadU64(bytes + 16);
  h.fileTableOffset = Archive_ReadU64(bytes + 24);
  h.dirTableOffset = Archive_ReadU64(bytes + 32);
  h.codePage = Archive_ReadU32(bytes + 40);
  h.flags = Archive_ReadU32(bytes + 44);
  h.huffmanSpan = bytes[48];
  std::memcpy(h.reserved, bytes + 49, sizeof h.reserved);
  archive->noKey = uint8_t(h.flags & QNA_FLAG_NO_KEY);
  archive->tableSize = h.tableSize;
  archive->fileTable = h.fileTableOffset;
  archive->dirTable = h.dirTableOffset;
  return 0;
}

// Sizes of the header against the archive: where the table lies and how much of it is stored.
static int Archive_CheckHeader(QNA_ARCHIVE *archive, uint64_t *storedTableSize) {
  const QNA_HEADER &h = archive->header;
  if (h.tableOffset < QNA_HEADER_SIZE || h.tableOffset > archive->archiveSize || h.dataOffset > archive->archiveSize ||
      h.fileTableOffset > h.tableSize || h.dirTableOffset > h.tableSize || h.tableSize == 0) {
    Archive_LogDamage(archive, L"header sizes do not fit the archive");
    return -1;
  }
  *storedTableSize = (h.flags & QNA_FLAG_PLAIN_TABLE) ? h.tableSize : archive->archiveSize - h.tableOffset;
  if (*storedTableSize > archive->archiveSize - h.tableOffset) {
    Archive_LogDamage(archive, L"table block runs past the end");
    return -1;
  }
  return 0;
}

// After the header: reads the stored table block (from the file or the image), decodes it and checks
// the whole tree; the root becomes current. archive->table is left for the caller to free on failure.
static int Archive_LoadTables(QNA_ARCHIVE *archive) {
  uint64_t storedSize;
  if (Archive_CheckHeader(archive, &storedSize) < 0) return -1;
  uint8_t *stored = static_cast<uint8_t *>(MEMORY_ALLOC(storedSize));
  if (stored == nullptr) return -1;
  bool read;
  if (archive->image != nullptr) {
    std::memcpy(stored, archive->image + archive->header.tableOffset, size_t(storedSize));
    read = true;
  } else {
    read = PlainReadFile_Seek(archive->file, int64_t(archive->header.tableOffset), FILE_SEEK_SET) == 0 &&
           PlainReadFile_Read(stored, storedSize, 1, archive->file) == 1;
  }
  const int decoded = read ? Archive_DecodeTable(archive, stored, storedSize) : -1;
  MEMORY_FREE(stored);
  if (decoded < 0) {
    Archive_LogDamage(archive, L"table block does not decode");
    return -1;
  }
  if (Archive_WalkTree(archive, nullptr) < 0) {
    Archive_LogDamage(archive, L"tables hold an entry outside the archive");
    return -1;
  }
  archive->currentDir = ARCHIVE_ROOT_DIR;
  return 0;
}

static void Archive_SetKeyString(QNA_ARCHIVE *archive, const char *key) {
  if (key == nullptr) key = ARCHIVE_DEFAULT_KEY;
  const size_t length = std::min(std::strlen(key), size_t(QNA_KEY_STRING_MAX));
  std::memcpy(archive->keyString, key, length);
  archive->keyString[length] = 0;
  archive->keyStringLength = length;
  Archive_DeriveKey(archive->keyString, length, archive->key);
}

static int Archive_CopyPath(wchar_t *destination, size_t units, const wchar_t *path) {
  const size_t length = std::wcslen(path);
  if (length >= units) return -1;
  std::memcpy(destination, path, (length + 1) * sizeof(wchar_t));
  return 0;
}

// Converts a path between encodings into a bounded buffer; -1 when it would be cut.
static int Archive_ConvertPath(const void *source, int sourceEncoding, void *destination, int destinationBytes,
                               int destinationEncoding) {
  const int needed = Char_ConvertString(source, -1, sourceEncoding, nullptr, 0, destinationEncoding);
  if (needed <= 0 || needed > destinationBytes) return -1;
  return Char_ConvertString(source, -1, sourceEncoding, destination, destinationBytes, destinationEncoding) > 0 ? 0 : -1;
}

// ---- 6. Internal functions: path walking inside an archive --------------------------------------

// One component of text (up to a separator or the end of the view) as a search name.
static int Archive_MakeSearchNameIn(const QNA_ARCHIVE *archive, ARCHIVE_TEXT text, QNA_SEARCH_NAME *name,
                                    size_t *consumed) {
  size_t length = 0;
  for (size_t n; length < text.bytes; length += n)
    if (Archive_IsSeparator(Archive_CharAt(text.data + length, text.bytes - length, archive->codePage, &n))) break;
  size_t written;
  uint32_t checksum;
  // At least one zero byte must follow inside the name's 4-byte units.
  if (Archive_UpperText(ARCHIVE_TEXT{text.data, length}, archive->codePage, name->name, QNA_SEARCH_NAME_BYTES - 1,
                        &written, &checksum) < 0)
    return -1;
  const size_t units = written / 4 + 1;
  std::memset(name->name + written, 0, units * 4 - written);
  name->checksum = uint16_t(checksum);
  name->unitCount = uint16_t(units);
  if (consumed) *consumed = length;
  return 0;
}

// Walks the components of text (a path inside the archive) from the current directory: an empty
// component before a separator returns to the root, every other one must be a subdirectory.
static int Archive_WalkText(QNA_ARCHIVE *archive, ARCHIVE_TEXT text, int restore, QNA_SEARCH_NAME *lastName) {
  const uint64_t start = archive->currentDir;
  size_t at = 0;
  while (at < text.bytes) {
    size_t n;
    if (Archive_IsSeparator(Archive_CharAt(text.data + at, text.bytes - at, archive->codePage, &n))) {
      archive->currentDir = ARCHIVE_ROOT_DIR;
      at += n;
      continue;
    }
    QNA_SEARCH_NAME name;
    size_t consumed;
    if (Archive_MakeSearchNameIn(archive, ARCHIVE_TEXT{text.data + at, text.bytes - at}, &name, &consumed) < 0) {
      if (restore) archive->currentDir = start;
      return -1;
    }
    if (lastName) *lastName = name;
    if (Archive_EnterSubdirectory(archive, &name) < 0) {
      if (restore) archive->currentDir = start;
      return -1;
    }
    at += consumed;
    if (at == text.bytes) break;
    Archive_CharAt(text.data + at, text.bytes - at, archive->codePage, &n);
    at += n;  // the separator; a path ending in one ends here too
  }
  return 0;
}

// The first entry of a directory whose kind (directory or not) is as asked and whose name matches.
static int64_t Archive_FindInDir(const QNA_ARCHIVE *archive, uint64_t dirOffset, const QNA_SEARCH_NAME *name,
                                 bool directory) {
  ARCHIVE_DIR_ENTRY dir;
  if (Archive_GetDirEntry(archive, dirOffset, &dir) < 0) return -1;
  for (uint64_t i = 0; i < dir.count; ++i) {
    const uint64_t offset = dir.firstFile + i * ARCHIVE_FILE_ENTRY_SIZE;
    ARCHIVE_FILE_ENTRY entry;
    if (Archive_GetFileEntry(archive, offset, &entry) < 0) return -1;
    if (((entry.attributes & ARCHIVE_ATTRIBUTE_DIRECTORY) != 0) == directory &&
        Archive_NameMatches(archive, entry.nameOffset, name))
      return int64_t(offset);
  }
  return -1;
}

static void Archive_FillFindInfo(const QNA_ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry, FILE_FIND_INFO *info) {
  std::memset(info, 0, sizeof *info);
  ARCHIVE_TEXT stored;
  if (Archive_GetStoredName(archive, entry->nameOffset, &stored) == 0) {
    // A name that does not fit is left empty rather than cut into another name.
    const int units = int(stored.bytes / Archive_UnitSize(archive->codePage));
    const int needed = Char_ConvertString(stored.data, units, archive->codePage, nullptr, 0, Char_GetWideFormat());
    if (needed <= 0 || needed > ARCHIVE_FIND_NAME_BYTES ||
        Char_ConvertString(stored.data, units, archive->codePage, info->name, ARCHIVE_FIND_NAME_BYTES,
                           Char_GetWideFormat()) <= 0)
      info->name[0] = 0;
  }
  info->isDirectory = (entry->attributes & ARCHIVE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  info->size = entry->dataSize;
  File_Platform_FileTimeToDate(entry->creationTime, &info->creationTime);
  File_Platform_FileTimeToDate(entry->lastWriteTime, &info->lastWriteTime);
}

// ---- 7. Internal functions: entry streams -------------------------------------------------------

// Reads the stored bytes of a file from the stream's own handle and removes the key.
static uint8_t *Archive_ReadStored(QNA_STREAM *stream, uint64_t length) {
  uint8_t *stored = static_cast<uint8_t *>(MEMORY_ALLOC(length));
  if (stored == nullptr) return nullptr;
  if (PlainReadFile_Seek(stream->file, int64_t(stream->storedOffset), FILE_SEEK_SET) < 0 ||
      (length > 0 && PlainReadFile_Read(stored, length, 1, stream->file) != 1)) {
    MEMORY_FREE(stored);
    return nullptr;
  }
  if (!stream->noKey) Archive_XorData(stored, length, stream->dataSize, stream->key);
  return stored;
}

// Decodes a compressed entry whole into stream->decoded: Huffman (rebuilding head, middle and tail of
// a partial stream), then LZ. Every decoded size must be the one the entry announces. 0; -1 when a
// decoder or a size refuses the entry (damage); ARCHIVE_DECODE_NOT_RUN when a temporary buffer
// cannot be had.
static int Archive_DecodeEntry(QNA_STREAM *stream, const ARCHIVE_FILE_ENTRY *entry, const uint8_t *stored) {
  const QNA_ARCHIVE *archive = stream->archive;
  const bool lz = entry->lzSize != QNA_NONE;
  const bool huffman = entry->huffmanSize != QNA_NONE;
  const uint64_t inputSize = lz ? entry->lzSize : entry->dataSize;
  uint8_t *input = nullptr;  // the LZ stream, when it had to be rebuilt
  uint8_t *ends = nullptr;
  int result = -1;
  do {
    const uint8_t *lzStream = stored;
    if (huffman) {
      input = lz ? static_cast<uint8_t *>(MEMORY_ALLOC(inputSize)) : stream->decoded;
      if (input == nullptr) {
        result = ARCHIVE_DECODE_NOT_RUN;
        break;
      }
      const uint64_t span = uint64_t(archive->header.huffmanSpan) * ARCHIVE_SPAN_UNIT;
      const bool whole = archive->header.huffmanSpan == QNA_HUFFMAN_WHOLE || inputSize <= 2 * span;
      const size_t huffmanSize = size_t(entry->huffmanSize);
      if (whole) {
        if (Archive_DecodeHuffman(stored, huffmanSize, nullptr, 0) != int64_t(inputSize) ||
            Archive_DecodeHuffman(stored, huffmanSize, input, size_t(inputSize)) != int64_t(inputSize))
          break;
      } else {
        ends = static_cast<uint8_t *>(MEMORY_ALLOC(2 * span));
        if (ends == nullptr) {
          result = ARCHIVE_DECODE_NOT_RUN;
          break;
        }
        if (Archive_DecodeHuffman(stored, huffmanSize, nullptr, 0) != int64_t(2 * span) ||
            Archive_DecodeHuffman(stored, huffmanSize, ends, size_t(2 * span)) != int64_t(2 * span))
          break;
        std::memcpy(input, ends, size_t(span));
        std::memcpy(input + span, stored + huffmanSize, size_t(inputSize - 2 * span));
        std::memcpy(input + inputSize - span, ends + span, size_t(span));
      }
      lzStream = input;
    }
    if (lz && Archive_DecodeLZ(lzStream, size_t(entry->lzSize), stream->decoded, size_t(entry->dataSize)) !=
                  int64_t(entry->dataSize))
      break;
    result = 0;
  } while (false);
  MEMORY_FREE(ends);
  if (input != stream->decoded) MEMORY_FREE(input);
  return result;
}

// ---- 8. Internal functions: the archive list ----------------------------------------------------
// Callers hold the archive lock.

static bool Archive_SamePathIgnoringCase(const wchar_t *a, const wchar_t *b) {
  for (;; ++a, ++b) {
    wchar_t x = *a, y = *b;
    if (x >= L'a' && x <= L'z') x = wchar_t(x - L'a' + L'A');
    if (y >= L'a' && y <= L'z') y = wchar_t(y - L'a' + L'A');
    if (x != y) return false;
    if (x == 0) return true;
  }
}

static ARCHIVE_LIST_ENTRY *ArchiveList_Entry(int index) {
  return index >= 0 && index < ARCHIVE_LIST_MAX ? g_ArchiveAccess.list[index] : nullptr;
}

static ARCHIVE_STREAM_SLOT *ArchiveAccess_Slot(uintptr_t stream) {
  const uintptr_t index = stream & ARCHIVE_STREAM_INDEX_MASK;
  if ((stream & ~ARCHIVE_STREAM_INDEX_MASK) != ARCHIVE_STREAM_TAG || index >= ARCHIVE_STREAM_MAX) return nullptr;
  return g_ArchiveAccess.streams[index];
}


// ---- 9. Public functions: decoders --------------------------------------------------------------

int64_t Archive_DecodeLZ(const void *source, size_t sourceSize, void *destination, size_t destinationSize) {
  const uint8_t *src = static_cast<const uint8_t *>(source);
  if (src == nullptr || sourceSize < ARCHIVE_LZ_HEADER_SIZE) return -1;
  const uint32_t decodedSize = Archive_ReadU32(src);
  const uint32_t streamSize = Archive_ReadU32(src + 4);
  if (streamSize < ARCHIVE_LZ_HEADER_SIZE || streamSize > sourceSize) return -1;
  if (destination == nullptr) return decodedSize;
  if (decodedSize > destinationSize) return -1;

  const uint8_t escape = src[8];
  const uint8_t *in = src + ARCHIVE_LZ_HEADER_SIZE;
  const uint8_t *const inEnd = src + streamSize;
  uint8_t *const outStart = static_cast<uint8_t *>(destination);
  uint8_t *out = outStart;
  uint8_t *const outEnd = outStart + decodedSize;
  size_t previousDistance = 0;

  while (in < inEnd) {
    const uint8_t token = *in++;
    if (token != escape) {
      if (out == outEnd) return -1;
      *out++ = token;
      continue;
    }
    if (in == inEnd) return -1;
    const uint8_t c = *in++;
    if (c == escape) {
      if (out == outEnd) return -1;
      *out++ = escape;
      continue;
    }
    const unsigned code = c > escape ? c - 1u : c;
    size_t length = code >> 3;
    if (code & 4) {
      if (in == inEnd) return -1;
      length |= size_t(*in++) << 5;
    }
    length += 4;
    size_t distance;
    const unsigned kind = code & 3;
    if (kind == 3) {
      distance = previousDistance + 1;
    } else {
      if (size_t(inEnd - in) < kind + 1) return -1;
      size_t field = 0;
      for (unsigned i = 0; i <= kind; ++i) field |= size_t(in[i]) << (8 * i);
      in += kind + 1;
      distance = field + 1;
    }
    previousDistance = distance;
    if (distance > size_t(out - outStart) || length > size_t(outEnd - out)) return -1;

    const uint8_t *from = out - distance;
    if (distance >= length) {
      std::memcpy(out, from, length);
      out += length;
    } else {
      // Overlapping copy in doubling blocks: the same bytes as a byte-by-byte copy.
      size_t block = distance;
      size_t left = length;
      while (left > block) {
        std::memcpy(out, from, block);
        out += block;
        left -= block;
        block *= 2;
      }
      std::memcpy(out, from, left);
      out += left;
    }
  }
  if (out != outEnd) return -1;
  return decodedSize;
}

// Huffman stream: a big-endian bit header (sizes and the 256 weights), then the code bits read
// from bit 0 of each byte upwards. The code tree is rebuilt from the weights exactly as the encoder
// built it, so equal weights must pick the lower node number.
int64_t Archive_DecodeHuffman(const void *source, size_t sourceSize, void *destination, size_t destinationSize) {
  const uint8_t *src = static_cast<const uint8_t *>(source);
  if (src == nullptr) return -1;
  ARCHIVE_HUFFMAN_HEADER header;
  if (Archive_ReadHuffmanHeader(src, sourceSize, &header) < 0) return -1;
  if (destination == nullptr) return int64_t(header.decodedSize);
  if (header.decodedSize > destinationSize) return -1;
  if (header.decodedSize == 0) return 0;

  ARCHIVE_HUFFMAN_TREE tree;
  Archive_BuildHuffmanTree(header.weights, &tree);

  uint8_t *out = static_cast<uint8_t *>(destination);
  uint8_t *const outEnd = out + header.decodedSize;
  const uint8_t *in = src + header.codeStart;
  const uint8_t *const inEnd = src + sourceSize;
  uint64_t bits = 0;     // pending code bits, the next one in bit 0
  unsigned bitCount = 0;
  while (out < outEnd) {
    // Refill: eight bytes at once while they are there, else byte by byte (zeros pad the end, but
    // every bit consumed is checked against bitCount, so padding is never taken for code).
    if (bitCount <= 56) {
      if (inEnd - in >= 8) {
        uint64_t word;
        std::memcpy(&word, in, 8);
        bits |= word << bitCount;
        const unsigned take = (63 - bitCount) >> 3;
        in += take;
        bitCount += take * 8;
        bits &= bitCount >= 64 ? ~0ull : (1ull << bitCount) - 1;
      } else {
        while (bitCount <= 56 && in < inEnd) {
          bits |= uint64_t(*in++) << bitCount;
          bitCount += 8;
        }
      }
    }
    const uint16_t entry = tree.table[bits & (ARCHIVE_HUFFMAN_TABLE_SIZE - 1)];
    unsigned node = entry & 0x1FF;
    const unsigned length = entry >> 9;
    if (length > bitCount) return -1;
    bits >>= length;
    bitCount -= length;
    // Codes longer than the table's window continue bit by bit from the inner node it found.
    while (node >= ARCHIVE_HUFFMAN_LEAVES) {
      if (bitCount == 0) {
        if (in == inEnd) return -1;
        bits = *in++;
        bitCount = 8;
      }
      node = tree.child[node - ARCHIVE_HUFFMAN_LEAVES][bits & 1];
      bits >>= 1;
      --bitCount;
    }
    *out++ = uint8_t(node);
  }
  return int64_t(header.decodedSize);
}

int64_t Archive_DecodeBase64(const char *text, size_t textLength, void *destination, size_t destinationSize) {
  if (text == nullptr || textLength < ARCHIVE_BASE64_SIZE_CHARS) return -1;
  uint8_t sizeBytes[4];
  Archive_Base64Group(text, 4, sizeBytes);
  Archive_Base64Group(text + 4, 2, sizeBytes + 3);
  const uint32_t decodedSize = Archive_ReadU32(sizeBytes);
  if (destination == nullptr) return decodedSize;

  const size_t groups = decodedSize / 3;
  const size_t rest = decodedSize % 3;
  const size_t needed = ARCHIVE_BASE64_SIZE_CHARS + groups * 4 + (rest ? rest + 1 : 0);
  if (decodedSize > destinationSize || needed > textLength) return -1;

  uint8_t *out = static_cast<uint8_t *>(destination);
  const char *in = text + ARCHIVE_BASE64_SIZE_CHARS;
  for (size_t g = 0; g < groups; ++g, in += 4, out += 3) Archive_Base64Group(in, 4, out);
  if (rest) Archive_Base64Group(in, rest + 1, out);
  return decodedSize;
}

uint8_t *Archive_UnpackBuiltInPack(char *text, int64_t *streamSize, int64_t *imageSize, int zeroFill) {
  if (*streamSize == 0) {
    const size_t length = std::strlen(text);
    const int64_t decoded = Archive_DecodeBase64(text, length, text, length);
    if (decoded <= 0) return nullptr;
    *streamSize = decoded;
  }
  const int64_t size = Archive_DecodeLZ(text, size_t(*streamSize), nullptr, 0);
  if (size <= 0) return nullptr;
  uint8_t *image = static_cast<uint8_t *>(zeroFill ? MEMORY_CALLOC(size_t(size)) : MEMORY_ALLOC(size_t(size)));
  if (image == nullptr) return nullptr;
  if (Archive_DecodeLZ(text, size_t(*streamSize), image, size_t(size)) != size) {
    Memory_Free(image);
    return nullptr;
  }
  *imageSize = size;
  return image;
}

int64_t DecodeBuiltInPackText(const char *text, void *destination, int64_t destinationSize) {
  if (text == nullptr || destinationSize < 0 || (destination == nullptr && destinationSize != 0)) {
    Log_PrintfUtf16(u"DecodeBuiltInPackText: 引数が不正です(出力サイズ %lld)", static_cast<long long>(destinationSize));
    return -1;
  }
  const size_t length = std::strlen(text);
  uint8_t *lz = static_cast<uint8_t *>(MEMORY_ALLOC(length + 1));
  if (lz == nullptr) return -1;
  const int64_t lzSize = Archive_DecodeBase64(text, length, lz, length);
  const int64_t size = lzSize > 0 ? Archive_DecodeLZ(lz, size_t(lzSize), destination, size_t(destinationSize)) : -1;
  Memory_Free(lz);
  return size;
}

uint8_t *Archive_OpenBuiltInPack(QNA_ARCHIVE *archive, char *text, int64_t *streamSize) {
  Archive_Initialize(archive);
  int64_t size = 0;
  uint8_t *image = Archive_UnpackBuiltInPack(text, streamSize, &size, 0);
  if (image == nullptr) return nullptr;
  if (Archive_OpenFromMemory(archive, image, uint64_t(size), 0, 0, nullptr, nullptr) != 0) {
    Memory_Free(image);
    return nullptr;
  }
  return image;
}

// ---- 10. Public functions: keys -----------------------------------------------------------------

static const uint32_t *Crc32_Table(void) {
  // Built at first use; the static initialisation is thread-safe.
  static const struct CRC_TABLE {
    uint32_t value[256];
    CRC_TABLE() {
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        value[i] = c;
      }
    }
  } table;
  return table.value;
}

uint32_t Crc32_Compute(const void *data, size_t length) {
  const uint32_t *table = Crc32_Table();
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void Archive_DeriveKey(const char *keyString, size_t length, uint8_t key[QNA_KEY_BYTES]) {
  if (length == 0) length = std::strlen(keyString);
  char joined[sizeof ARCHIVE_DEFAULT_KEY + 4];
  if (length < 4) {
    std::memcpy(joined, keyString, length);
    std::memcpy(joined + length, ARCHIVE_DEFAULT_KEY, sizeof ARCHIVE_DEFAULT_KEY - 1);
    keyString = joined;
    length += sizeof ARCHIVE_DEFAULT_KEY - 1;
  }
  // CRC-32 of the bytes at even positions and of those at odd positions, in one pass.
  const uint32_t *table = Crc32_Table();
  uint32_t crc[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  for (size_t i = 0; i < length; ++i) {
    uint32_t &c = crc[i & 1];
    c = table[(c ^ uint8_t(keyString[i])) & 0xFF] ^ (c >> 8);
  }
  const uint32_t even = ~crc[0], odd = ~crc[1];
  for (int i = 0; i < 4; ++i) key[i] = uint8_t(even >> (8 * i));
  for (int i = 0; i < 3; ++i) key[4 + i] = uint8_t(odd >> (8 * i));
}

void Archive_XorData(void *data, uint64_t length, uint64_t keyIndex, const uint8_t key[QNA_KEY_BYTES]) {
  // 56 bytes hold the key 8 times over and are a whole number of 8-byte words: XOR word by word.
  uint8_t pattern[56];
  for (size_t i = 0; i < sizeof pattern; ++i) pattern[i] = key[(keyIndex + i) % QNA_KEY_BYTES];
  uint64_t words[7];
  std::memcpy(words, pattern, sizeof pattern);
  uint8_t *p = static_cast<uint8_t *>(data);
  uint64_t j = 0;
  for (; length - j >= sizeof pattern; j += sizeof pattern) {
    for (int w = 0; w < 7; ++w) {
      uint64_t v;
      std::memcpy(&v, p + j + 8 * w, 8);
      v ^= words[w];
      std::memcpy(p + j + 8 * w, &v, 8);
    }
  }
  for (; j < length; ++j) p[j] ^= pattern[j % sizeof pattern];
}

// ---- 11. Public functions: archives -------------------------------------------------------------

int Archive_Initialize(QNA_ARCHIVE *archive) {
  if (archive == nullptr) return -1;
  std::memset(archive, 0, sizeof *archive);
  return 0;
}

int Archive_OpenFromFile(QNA_ARCHIVE *archive, const wchar_t *path, const char *key) {
  if (archive == nullptr || path == nullptr || archive->file != nullptr || archive->image != nullptr) return -1;
  std::memset(&archive->header, 0, sizeof archive->header);
  if (Archive_CopyPath(archive->path, QNA_PATH_UNITS, path) < 0) return -1;
  archive->file = PlainReadFile_Open(path, 0, 1, 0);
  if (archive->file == nullptr) return -1;
  archive->archiveSize = uint64_t(archive->file->size);
  Archive_SetKeyString(archive, key);

  uint8_t header[QNA_HEADER_SIZE];
  do {
    // A file that is not an archive fails quietly: path resolution tries such names on every open.
    if (PlainReadFile_Read(header, QNA_HEADER_SIZE, 1, archive->file) != 1 || Archive_ReadHeader(archive, header) < 0)
      break;
    archive->codePage = 932;
    for (int32_t cp : ARCHIVE_CODE_PAGES)
      if (int32_t(archive->header.codePage) == cp) archive->codePage = cp;
    if (Archive_LoadTables(archive) < 0) break;
    archive->inMemory = 0;
    return 0;
  } while (false);

  MEMORY_FREE(archive->table);
  PlainReadFile_Close(archive->file);
  Archive_Initialize(archive);
  return -1;
}

int Archive_OpenFromMemory(QNA_ARCHIVE *archive, void *image, uint64_t imageSize, int copy, int keep,
                           const char *key, const wchar_t *path) {
  if (archive == nullptr || image == nullptr || archive->file != nullptr || archive->image != nullptr) return -1;
  if (copy != 0 || keep != 0) {
    Log_PrintfWide(L"Archive_OpenFromMemory: copy %d and keep %d are not offered", copy, keep);
    return -1;
  }
  Archive_SetKeyString(archive, key);
  archive->path[0] = 0;
  if (path != nullptr && Archive_CopyPath(archive->path, QNA_PATH_UNITS, path) < 0) return -1;
  archive->image = static_cast<uint8_t *>(image);
  archive->imageSize = imageSize;
  archive->archiveSize = imageSize;

  do {
    if (imageSize < QNA_HEADER_SIZE || Archive_ReadHeader(archive, archive->image) < 0) break;
    // Images in memory always name their entries in code page 932.
    archive->header.codePage = 0;
    archive->codePage = 932;
    // The tables are checked whole before the first byte of the image changes.
    if (Archive_LoadTables(archive) < 0) break;
    archive->inMemory = 1;
    if (!archive->noKey) Archive_XorAllData(archive);
    return 0;
  } while (false);

  MEMORY_FREE(archive->table);
  Archive_Initialize(archive);
  return -1;
}

int Archive_Close(QNA_ARCHIVE *archive) {
  if (archive == nullptr) return -1;
  if (archive->file == nullptr && archive->image == nullptr) return 0;
  // An image gets its encoded bytes back, as the caller handed it over.
  if (archive->inMemory && !archive->noKey) Archive_XorAllData(archive);
  MEMORY_FREE(archive->table);
  if (archive->file != nullptr) PlainReadFile_Close(archive->file);
  return Archive_Initialize(archive);
}

int Archive_Terminate(QNA_ARCHIVE *archive) {
  Archive_Close(archive);
  return Archive_Initialize(archive);
}

void *Archive_GetImage(QNA_ARCHIVE *archive) {
  return archive != nullptr && archive->inMemory ? archive->image : nullptr;
}

int Archive_GetFileInfo(QNA_ARCHIVE *archive, int pathEncoding, const void *path, int64_t *offset, int64_t *size) {
  if (archive == nullptr || archive->table == nullptr || path == nullptr) return -1;
  char converted[ARCHIVE_CONVERT_BYTES];
  const char *inner = static_cast<const char *>(path);
  if (pathEncoding != archive->codePage) {
    if (Archive_ConvertPath(path, pathEncoding, converted, sizeof converted, archive->codePage) < 0) return -1;
    inner = converted;
  }
  const int64_t found = Archive_FindFileEntry(archive, inner, nullptr);
  ARCHIVE_FILE_ENTRY entry;
  if (found < 0 || Archive_GetFileEntry(archive, uint64_t(found), &entry) < 0) return -1;
  if (offset) *offset = int64_t(archive->header.dataOffset + entry.dataOffset);
  if (size) *size = int64_t(entry.dataSize);
  return 0;
}

// ---- 12. Public functions: lookup and search ----------------------------------------------------

int Archive_MakeSearchName(const QNA_ARCHIVE *archive, const char *text, QNA_SEARCH_NAME *name, size_t *consumed) {
  if (archive == nullptr || text == nullptr || name == nullptr) return -1;
  const ARCHIVE_TEXT view = {reinterpret_cast<const uint8_t *>(text), Archive_TextBytes(text, archive->codePage)};
  return Archive_MakeSearchNameIn(archive, view, name, consumed);
}

int Archive_EnterSubdirectory(QNA_ARCHIVE *archive, const QNA_SEARCH_NAME *name) {
  if (archive == nullptr || name == nullptr) return -1;
  const int64_t found = Archive_FindInDir(archive, archive->currentDir, name, true);
  ARCHIVE_FILE_ENTRY entry;
  if (found < 0 || Archive_GetFileEntry(archive, uint64_t(found), &entry) < 0) return -1;
  archive->currentDir = entry.dataOffset;
  return 0;
}

int Archive_WalkPath(QNA_ARCHIVE *archive, const char *path, int restore, QNA_SEARCH_NAME *lastName) {
  if (archive == nullptr || path == nullptr) return -1;
  const int cp = archive->codePage;
  const ARCHIVE_TEXT text = {reinterpret_cast<const uint8_t *>(path), Archive_TextBytes(path, cp)};
  uint8_t dots[16];
  auto equals = [&](ARCHIVE_TEXT other) {
    return text.bytes == other.bytes && std::memcmp(text.data, other.data, text.bytes) == 0;
  };
  if (equals(Archive_DotName(cp, 1, dots))) return 0;
  if (equals(Archive_DotName(cp, 2, dots))) {
    ARCHIVE_DIR_ENTRY dir;
    if (Archive_GetDirEntry(archive, archive->currentDir, &dir) < 0 || dir.parent == QNA_NONE) return -1;
    archive->currentDir = dir.parent;
    return 0;
  }
  size_t n;
  if (text.bytes > 0 && Archive_IsSeparator(Archive_CharAt(text.data, text.bytes, cp, &n)) && n == text.bytes) {
    archive->currentDir = ARCHIVE_ROOT_DIR;
    return 0;
  }
  // An empty path is one (empty) component: it must name a directory like any other.
  if (text.bytes == 0) {
    QNA_SEARCH_NAME name;
    if (Archive_MakeSearchNameIn(archive, text, &name, nullptr) < 0) return -1;
    if (lastName) *lastName = name;
    return Archive_EnterSubdirectory(archive, &name);
  }
  return Archive_WalkText(archive, text, restore, lastName);
}

int64_t Archive_FindFileEntry(QNA_ARCHIVE *archive, const char *path, uint64_t *directoryOut) {
  if (archive == nullptr || archive->table == nullptr || path == nullptr) return -1;
  const int cp = archive->codePage;
  const ARCHIVE_TEXT text = {reinterpret_cast<const uint8_t *>(path), Archive_TextBytes(path, cp)};
  const uint64_t saved = archive->currentDir;
  int64_t found = -1;
  const int64_t separator = Archive_LastSeparator(text, cp, false);
  size_t nameStart = 0;
  int walked = 0;
  if (separator >= 0) {
    size_t n;
    Archive_CharAt(text.data + separator, text.bytes - size_t(separator), cp, &n);
    nameStart = size_t(separator) + n;
    walked = Archive_WalkText(archive, ARCHIVE_TEXT{text.data, nameStart}, 0, nullptr);
  }
  QNA_SEARCH_NAME name;
  if (walked == 0 &&
      Archive_MakeSearchNameIn(archive, ARCHIVE_TEXT{text.data + nameStart, text.bytes - nameStart}, &name, nullptr) == 0) {
    found = Archive_FindInDir(archive, archive->currentDir, &name, false);
    if (found >= 0 && directoryOut) *directoryOut = archive->currentDir;
  }
  archive->currentDir = saved;
  return found;
}

QNA_FIND_STATE *Archive_FindFirst(QNA_ARCHIVE *archive, const char *pattern, FILE_FIND_INFO *info) {
  if (archive == nullptr || archive->table == nullptr || pattern == nullptr) return nullptr;
  const int cp = archive->codePage;
  const ARCHIVE_TEXT text = {reinterpret_cast<const uint8_t *>(pattern), Archive_TextBytes(pattern, cp)};
  QNA_FIND_STATE *state = static_cast<QNA_FIND_STATE *>(MEMORY_CALLOC(sizeof(QNA_FIND_STATE)));
  if (state == nullptr) return nullptr;
  state->archive = archive;

  const int64_t separator = Archive_LastSeparator(text, cp, true);
  size_t patternStart = 0;
  const uint64_t saved = archive->currentDir;
  int result = 0;
  if (separator >= 0) {
    size_t n;
    Archive_CharAt(text.data + separator, text.bytes - size_t(separator), cp, &n);
    patternStart = size_t(separator) + n;
    // The directory part in upper case, walked as a path of its own.
    uint8_t dirPart[QNA_PATTERN_BYTES];
    size_t dirBytes;
    result = Archive_UpperText(ARCHIVE_TEXT{text.data, size_t(separator)}, cp, dirPart, sizeof dirPart - 4, &dirBytes,
                               nullptr);
    if (result == 0 && dirBytes > 0) {
      std::memset(dirPart + dirBytes, 0, 4);
      result = Archive_WalkPath(archive, reinterpret_cast<const char *>(dirPart), 1, nullptr);
    }
  }
  state->directory = archive->currentDir;
  archive->currentDir = saved;
  size_t patternBytes;
  if (result == 0)
    result = Archive_UpperText(ARCHIVE_TEXT{text.data + patternStart, text.bytes - patternStart}, cp, state->pattern,
                               QNA_PATTERN_BYTES - 4, &patternBytes, nullptr);
  if (result < 0 || Archive_FindNext(state, info) < 0) {
    MEMORY_FREE(state);
    return nullptr;
  }
  return state;
}

int Archive_FindNext(QNA_FIND_STATE *state, FILE_FIND_INFO *info) {
  if (state == nullptr || state->archive == nullptr) return -1;
  const QNA_ARCHIVE *archive = state->archive;
  const int cp = archive->codePage;
  ARCHIVE_DIR_ENTRY dir;
  if (Archive_GetDirEntry(archive, state->directory, &dir) < 0) return -1;
  const ARCHIVE_TEXT pattern = {state->pattern, Archive_BoundedTextBytes(state->pattern, QNA_PATTERN_BYTES, cp)};
  const uint64_t candidates = dir.count + (dir.parent != QNA_NONE ? 2 : 1);
  for (uint64_t i = state->next; i < candidates; ++i) {
    uint8_t dots[16];
    if (i >= dir.count) {
      const int count = int(i - dir.count) + 1;  // "." then ".."
      if (Archive_MatchText(Archive_DotName(cp, count, dots), pattern, cp) != 0) continue;
      state->next = uint32_t(i + 1);
      if (info) {
        std::memset(info, 0, sizeof *info);
        std::wcscpy(info->name, count == 1 ? L"." : L"..");
        info->isDirectory = 1;
      }
      return 0;
    }
    ARCHIVE_FILE_ENTRY entry;
    ARCHIVE_TEXT name;
    if (Archive_GetFileEntry(archive, dir.firstFile + i * ARCHIVE_FILE_ENTRY_SIZE, &entry) < 0 ||
        Archive_GetUpperName(archive, entry.nameOffset, &name) < 0)
      return -1;
    if (Archive_MatchText(name, pattern, cp) != 0) continue;
    state->next = uint32_t(i + 1);
    if (info) Archive_FillFindInfo(archive, &entry, info);
    return 0;
  }
  state->next = uint32_t(std::min<uint64_t>(candidates, 0xFFFFFFFFu));
  return -1;
}

int Archive_FindClose(QNA_FIND_STATE *state) {
  if (state == nullptr) return -1;
  MEMORY_FREE(state);
  return 0;
}

int Archive_MatchWildcard(const char *name, const char *pattern, int codePage) {
  if (name == nullptr || pattern == nullptr) return -1;
  return Archive_MatchText(ARCHIVE_TEXT{reinterpret_cast<const uint8_t *>(name), Archive_TextBytes(name, codePage)},
                           ARCHIVE_TEXT{reinterpret_cast<const uint8_t *>(pattern), Archive_TextBytes(pattern, codePage)},
                           codePage);
}

// ---- 13. Public functions: entry streams --------------------------------------------------------

int ArchiveStream_Open(QNA_STREAM *stream, QNA_ARCHIVE *archive, const char *innerPath, int asyncRead) {
  if (stream == nullptr || archive == nullptr || archive->table == nullptr || innerPath == nullptr) return -1;
  std::memset(stream, 0, sizeof *stream);
  stream->archive = archive;
  // Reads of the own handle complete at once (it is opened without the asynchronous flag), so an
  // asynchronous request never leaves work pending here.
  stream->asyncRead = asyncRead;

  uint64_t dirOffset = ARCHIVE_ROOT_DIR;
  const int64_t found = Archive_FindFileEntry(archive, innerPath, &dirOffset);
  ARCHIVE_FILE_ENTRY entry;
  uint64_t storedLength;
  if (found < 0 || Archive_GetFileEntry(archive, uint64_t(found), &entry) < 0 ||
      Archive_StoredRange(archive, &entry, &stream->storedOffset, &storedLength) < 0)
    return -1;
  stream->entry = uint64_t(found);
  stream->dataSize = entry.dataSize;
  if (!archive->inMemory) {
    stream->file = PlainReadFile_Open(archive->path, 0, 1, 0);
    if (stream->file == nullptr) return -1;
  }
  stream->noKey = archive->noKey;
  if (!stream->noKey) Archive_FileKey(archive, &entry, dirOffset, stream->key);

  const bool compressed = entry.lzSize != QNA_NONE || entry.huffmanSize != QNA_NONE;
  if (!compressed || entry.dataSize == 0) return 0;

  // A compressed entry is decoded whole now; reads and seeks then work on memory. Only an entry that
  // its decoders refuse is reported as damage: memory or a read running out is the caller's failure.
  stream->decoded = static_cast<uint8_t *>(MEMORY_ALLOC(entry.dataSize));
  uint8_t *stored = nullptr;
  int result = ARCHIVE_DECODE_NOT_RUN;
  if (stream->decoded != nullptr) {
    const uint8_t *source = archive->image + stream->storedOffset;  // in memory: already without the key
    if (!archive->inMemory) source = stored = Archive_ReadStored(stream, storedLength);
    if (source != nullptr) result = Archive_DecodeEntry(stream, &entry, source);
  }
  MEMORY_FREE(stored);
  if (result != 0) {
    if (result != ARCHIVE_DECODE_NOT_RUN) Archive_LogDamage(archive, L"an entry does not decode");
    ArchiveStream_Close(stream);
    return -1;
  }
  return 0;
}

uint64_t ArchiveStream_Read(QNA_STREAM *stream, void *buffer, uint64_t bytes) {
  if (stream == nullptr || stream->archive == nullptr || (buffer == nullptr && bytes > 0)) return 0;
  if (stream->endFlag) return 0;
  if (stream->position >= stream->dataSize) {
    stream->endFlag = 1;
    return 0;
  }
  uint64_t n = std::min(bytes, stream->dataSize - stream->position);
  if (stream->decoded != nullptr) {
    std::memcpy(buffer, stream->decoded + stream->position, size_t(n));
  } else if (stream->archive->inMemory) {
    std::memcpy(buffer, stream->archive->image + stream->storedOffset + stream->position, size_t(n));
  } else {
    const int64_t at = int64_t(stream->storedOffset + stream->position);
    if (PlainReadFile_Tell(stream->file) != at && PlainReadFile_Seek(stream->file, at, FILE_SEEK_SET) < 0) return 0;
    // The archive may have shrunk since it was opened: deliver what is there.
    n = PlainReadFile_Read(buffer, 1, n, stream->file);
    if (!stream->noKey) Archive_XorData(buffer, n, stream->dataSize + stream->position, stream->key);
  }
  stream->position += n;
  stream->endFlag = 0;
  return n;
}

int ArchiveStream_Seek(QNA_STREAM *stream, int64_t offset, int origin) {
  if (stream == nullptr || stream->archive == nullptr) return -1;
  int64_t base = 0;
  if (origin == FILE_SEEK_CUR) base = int64_t(stream->position);
  if (origin == FILE_SEEK_END) base = int64_t(stream->dataSize);
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) target = offset > 0 ? INT64_MAX : 0;
  stream->position = target < 0 ? 0 : std::min(uint64_t(target), stream->dataSize);
  stream->endFlag = 0;
  return 0;
}

int64_t ArchiveStream_Tell(QNA_STREAM *stream) {
  return stream != nullptr && stream->archive != nullptr ? int64_t(stream->position) : -1;
}

int ArchiveStream_Eof(QNA_STREAM *stream) { return stream != nullptr && stream->endFlag ? -1 : 0; }

int ArchiveStream_IsIdle(QNA_STREAM *) { return 1; }

int ArchiveStream_Close(QNA_STREAM *stream) {
  if (stream == nullptr) return -1;
  MEMORY_FREE(stream->decoded);
  if (stream->file != nullptr) PlainReadFile_Close(stream->file);
  std::memset(stream, 0, sizeof *stream);
  return 0;
}

// ---- 14. Public functions: the archive list -----------------------------------------------------

int ArchiveList_Initialize(void) {
  if (g_ArchiveAccess.initialized) return -1;
  CritSec_Initialize(&g_ArchiveAccess.lock);
  ArchiveList_ReleaseUnused();
  g_ArchiveAccess.initialized = 1;
  return 0;
}

int ArchiveList_Terminate(void) {
  if (!g_ArchiveAccess.initialized) return -1;
  ArchiveList_ReleaseUnused();
  CritSec_Delete(&g_ArchiveAccess.lock);
  g_ArchiveAccess.initialized = 0;
  return 0;
}

static void ArchiveMiss_Forget(void);

void ArchiveList_ReleaseUnused(void) {
  for (int i = 0; i < ARCHIVE_LIST_MAX; ++i) {
    ARCHIVE_LIST_ENTRY *entry = g_ArchiveAccess.list[i];
    if (entry == nullptr || entry->useCount > 0) continue;
    Archive_Close(&entry->archive);
    MEMORY_FREE(entry);
    g_ArchiveAccess.list[i] = nullptr;
    --g_ArchiveAccess.listCount;
  }
  g_ArchiveAccess.lastDirUnits = 0;  // the remembered index may be gone
  ArchiveMiss_Forget();
}

int ArchiveList_Open(const wchar_t *path, int hint) {
  if (path == nullptr || std::wcslen(path) >= size_t(ARCHIVE_LIST_PATH_UNITS)) return -1;
  ARCHIVE_LIST_ENTRY *hinted = ArchiveList_Entry(hint);
  if (hinted != nullptr && std::wcscmp(hinted->path, path) == 0) {
    ++hinted->useCount;
    return hint;
  }
  int freeSlot = -1;
  for (int i = 0, seen = 0; i < ARCHIVE_LIST_MAX && seen < g_ArchiveAccess.listCount; ++i) {
    ARCHIVE_LIST_ENTRY *entry = g_ArchiveAccess.list[i];
    if (entry == nullptr) {
      freeSlot = i;
      continue;
    }
    ++seen;
    if (Archive_SamePathIgnoringCase(entry->path, path)) {
      ++entry->useCount;
      return i;
    }
  }
  if (g_ArchiveAccess.listCount >= ARCHIVE_LIST_MAX) {
    ArchiveList_ReleaseUnused();
    if (g_ArchiveAccess.listCount >= ARCHIVE_LIST_MAX) return -1;
    freeSlot = -1;
  }
  if (freeSlot < 0)
    for (int i = 0; i < ARCHIVE_LIST_MAX && freeSlot < 0; ++i)
      if (g_ArchiveAccess.list[i] == nullptr) freeSlot = i;

  ARCHIVE_LIST_ENTRY *entry = static_cast<ARCHIVE_LIST_ENTRY *>(MEMORY_CALLOC(sizeof(ARCHIVE_LIST_ENTRY)));
  if (entry == nullptr) return -1;
  if (Archive_OpenFromFile(&entry->archive, path, nullptr) < 0) {
    MEMORY_FREE(entry);
    return -1;
  }
  entry->useCount = 1;
  std::wcscpy(entry->path, path);
  g_ArchiveAccess.list[freeSlot] = entry;
  ++g_ArchiveAccess.listCount;
  return freeSlot;
}

void ArchiveList_GiveBack(int index) {
  ARCHIVE_LIST_ENTRY *entry = ArchiveList_Entry(index);
  if (entry != nullptr && entry->useCount > 0) --entry->useCount;
}

int ArchiveList_GetUseCount(int index) {
  const ARCHIVE_LIST_ENTRY *entry = ArchiveList_Entry(index);
  return entry != nullptr ? entry->useCount : -1;
}

// -- Remembered misses

static uint32_t ArchiveMiss_Hash(const wchar_t *text, size_t units) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < units; ++i) h = (h ^ uint32_t(text[i])) * 16777619u;
  return h;
}

static bool ArchiveMiss_Same(const ARCHIVE_MISS_STRING &a, const wchar_t *text, size_t units, uint32_t hash) {
  const ARCHIVE_MISS_MEMORY &m = g_ArchiveAccess.misses;
  return a.hash == hash && a.units == units && std::wmemcmp(m.pool + a.offset, text, units) == 0;
}

static void ArchiveMiss_Forget(void) {
  ARCHIVE_MISS_MEMORY &m = g_ArchiveAccess.misses;
  for (int i = 0; i < m.watchCount; ++i) File_Platform_CloseWatch(m.watches[i]);
  m.watchCount = 0;
  m.pathCount = 0;
  m.poolUsed = 0;
  ++m.forgetCount;
}

static bool ArchiveMiss_Store(const wchar_t *text, size_t units, ARCHIVE_MISS_STRING *out) {
  ARCHIVE_MISS_MEMORY &m = g_ArchiveAccess.misses;
  if (units + 1 > ARCHIVE_MISS_POOL_UNITS - m.poolUsed) return false;
  std::wmemcpy(m.pool + m.poolUsed, text, units);
  m.pool[m.poolUsed + units] = 0;
  *out = ARCHIVE_MISS_STRING{ArchiveMiss_Hash(text, units), m.poolUsed, uint32_t(units)};
  m.poolUsed += uint32_t(units + 1);
  return true;
}

// Watches directory text[0, units) unless it is watched already; the index of its watch, or -1 when
// that cannot be done.
static int ArchiveMiss_Watch(const wchar_t *text, size_t units) {
  ARCHIVE_MISS_MEMORY &m = g_ArchiveAccess.misses;
  const uint32_t hash = ArchiveMiss_Hash(text, units);
  for (int i = 0; i < m.watchCount; ++i)
    if (ArchiveMiss_Same(m.watched[i], text, units, hash)) return i;
  if (m.watchCount >= ARCHIVE_MISS_WATCHES) return -1;
  ARCHIVE_MISS_STRING s;
  if (!ArchiveMiss_Store(text, units, &s)) return -1;
  void *watch = File_Platform_WatchDirectory(m.pool + s.offset);
  if (watch == nullptr) return -1;
  m.watched[m.watchCount] = s;
  m.watches[m.watchCount] = watch;
  return m.watchCount++;
}

// Whether the walk over directory path dir[0, units) (upper case, no trailing separator), whose
// drive's own candidate lies in driveDir, is known to find no archive. Forgets everything first when
// a watched directory changed or the watches are another thread's.
static bool ArchiveMiss_Known(const wchar_t *dir, size_t units, const wchar_t *driveDir) {
  ARCHIVE_MISS_MEMORY &m = g_ArchiveAccess.misses;
  if (m.pathCount == 0 && m.watchCount == 0) return false;
  if (File_Platform_AnyWatchFired(m.watches, m.watchCount) != 0) {
    ArchiveMiss_Forget();
    return false;
  }
  const uint32_t hash = ArchiveMiss_Hash(dir, units);
  const size_t driveUnits = std::wcslen(driveDir);
  const uint32_t driveHash = ArchiveMiss_Hash(driveDir, driveUnits);
  for (int i = 0; i < m.pathCount; ++i)
    if (ArchiveMiss_Same(m.paths[i].dir, dir, units, hash) &&
        ArchiveMiss_Same(m.watched[m.paths[i].driveWatch], driveDir, driveUnits, driveHash))
      return true;
  return false;
}

// Watches every directory that holds a candidate of the walk over dir[0, units) (of the form
// "X:\..."): each ancestor of dir and, for the first component "X:", driveDir, the drive's own current
// directory (the current directory on its drive, else the drive's remembered one, mostly its root).
// The index of driveDir's watch, or -1 when a watch cannot be had (no miss may be remembered then).
static int ArchiveMiss_WatchCandidates(const wchar_t *dir, size_t units, const wchar_t *driveDir) {
  ARCHIVE_MISS_MEMORY &m = g_ArchiveAccess.misses;
  if (m.pathCount >= ARCHIVE_MISS_PATHS) ArchiveMiss_Forget();
  auto isSeparator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  const int driveWatch = ArchiveMiss_Watch(driveDir, std::wcslen(driveDir));
  // "X:\" itself, then every deeper ancestor that holds a candidate.
  bool ok = driveWatch >= 0 && ArchiveMiss_Watch(dir, 3) >= 0;
  for (size_t i = 3; ok && i < units; ++i)
    if (isSeparator(dir[i])) ok = ArchiveMiss_Watch(dir, i) >= 0;
  if (ok) return driveWatch;
  // Out of records or pool: start afresh next time. A refused directory keeps the others' memory.
  if (m.watchCount >= ARCHIVE_MISS_WATCHES || units + 1 > ARCHIVE_MISS_POOL_UNITS - m.poolUsed) ArchiveMiss_Forget();
  return -1;
}

// Remembers that the walk over dir[0, units) found no archive, its candidates' directories watched
// (driveWatch) before it began.
static void ArchiveMiss_Remember(const wchar_t *dir, size_t units, int driveWatch) {
  ARCHIVE_MISS_MEMORY &m = g_ArchiveAccess.misses;
  ARCHIVE_MISS_STRING s;
  if (!ArchiveMiss_Store(dir, units, &s)) {
    ArchiveMiss_Forget();
    return;
  }
  m.paths[m.pathCount++] = ARCHIVE_MISS_PATH{s, driveWatch};
}

int ArchiveList_ResolvePath(const wchar_t *path, int *archiveIndex, char *innerPath, size_t innerPathBytes) {
  if (path == nullptr || archiveIndex == nullptr) return -1;
  wchar_t full[FILE_PATH_UNITS];
  if (BuildFullPath(path, full, sizeof full, nullptr) < 0) return -1;
  for (wchar_t *c = full; *c; ++c)
    if (*c >= L'a' && *c <= L'z') *c = wchar_t(*c - L'a' + L'A');
  auto isSeparator = [](wchar_t c) { return c == L'\\' || c == L'/'; };

  int index = -1;
  const wchar_t *inner = nullptr;
  const size_t n = g_ArchiveAccess.lastDirUnits;
  if (n > 0 && std::wcsncmp(full, g_ArchiveAccess.lastArchivePath, n) == 0 && isSeparator(full[n])) {
    index = ArchiveList_Open(g_ArchiveAccess.lastArchivePath, g_ArchiveAccess.lastIndex);
    if (index < 0) return -1;
    inner = full + n + 1;
  } else {
    // A directory whose walk found nothing before, with nothing changed since, finds nothing again.
    size_t dirUnits = std::wcslen(full);
    while (dirUnits > 0 && !isSeparator(full[dirUnits - 1])) --dirUnits;
    if (dirUnits > 0) --dirUnits;
    // Only paths of the form "X:\..." are remembered: the candidates of others are harder to place.
    wchar_t driveDir[FILE_PATH_UNITS];
    const bool remember = g_ArchiveAccess.initialized && dirUnits >= 3 && full[1] == L':' && isSeparator(full[2]) &&
                          File_Platform_GetDriveDirectory(full[0], driveDir, sizeof driveDir) > 0;
    if (remember && ArchiveMiss_Known(full, dirUnits, driveDir)) return -1;
    // Watched before the walk: an archive made after its candidate was tried fires a watch.
    const int driveWatch = remember ? ArchiveMiss_WatchCandidates(full, dirUnits, driveDir) : -1;
    const uint32_t forgetCount = g_ArchiveAccess.misses.forgetCount;
    // The watches see names come and go, not contents change: a walk that met a candidate file which
    // exists but did not open as an archive is not remembered.
    bool candidatesAbsent = driveWatch >= 0;
    // Try "<directory>.QNA" for every directory of the path, outermost first.
    wchar_t candidate[FILE_PATH_UNITS + 8];
    size_t at = 0, d = 0;
    if (isSeparator(full[0]) && full[1] == full[0]) {
      candidate[d++] = full[at++];
      candidate[d++] = full[at++];
    }
    if (isSeparator(full[at])) candidate[d++] = full[at++];
    for (;;) {
      const size_t componentStart = at;
      while (full[at] != 0 && !isSeparator(full[at])) candidate[d++] = full[at++];
      if (full[at] == 0 && at != componentStart && candidatesAbsent && forgetCount == g_ArchiveAccess.misses.forgetCount)
        ArchiveMiss_Remember(full, dirUnits, driveWatch);
      if (full[at] == 0 || at == componentStart) return -1;  // the file name, or an empty component
      static const wchar_t extension[] = {L'.', L'Q', L'N', L'A', 0};
      std::memcpy(candidate + d, extension, sizeof extension);
      index = ArchiveList_Open(candidate, -1);
      if (index >= 0) {
        std::wcscpy(g_ArchiveAccess.lastArchivePath, candidate);
        g_ArchiveAccess.lastDirUnits = d;
        g_ArchiveAccess.lastIndex = index;
        inner = full + at + 1;
        break;
      }
      if (candidatesAbsent) {
        FILE_FIND_INFO found;
        const uintptr_t find = PlainReadFile_FindFirst(candidate, &found);
        if (find != FILE_FIND_NONE) {
          PlainReadFile_FindClose(find);
          candidatesAbsent = false;
        }
      }
      candidate[d++] = L'\\';
      ++at;
    }
  }
  if (innerPath != nullptr) {
    const QNA_ARCHIVE &archive = g_ArchiveAccess.list[index]->archive;
    if (Archive_ConvertPath(inner, Char_GetWideFormat(), innerPath, int(std::min<size_t>(innerPathBytes, 0x7FFFFFFF)),
                            archive.codePage) < 0) {
      ArchiveList_GiveBack(index);
      return -1;
    }
  }
  *archiveIndex = index;
  return 0;
}

// ---- 15. Public functions: archive-aware file access --------------------------------------------

uintptr_t ArchiveAccess_Open(const wchar_t *path, int cacheFlag, int, int asyncReadFlag) {
  if (path == nullptr) return 0;
  if (!g_ArchiveAccess.initialized) ArchiveList_Initialize();
  CRITSEC_LOCK(&g_ArchiveAccess.lock);
  if (g_ArchiveAccess.streamCount >= ARCHIVE_STREAM_MAX) {
    CritSec_Unlock(&g_ArchiveAccess.lock);
    Log_AddUtf16(L"同時に開けるファイルの数が限界を超えました\n");
    return 0;
  }
  int slotIndex = 0;
  while (g_ArchiveAccess.streams[slotIndex] != nullptr) ++slotIndex;
  ARCHIVE_STREAM_SLOT *slot = static_cast<ARCHIVE_STREAM_SLOT *>(MEMORY_CALLOC(sizeof(ARCHIVE_STREAM_SLOT)));
  if (slot == nullptr) {
    CritSec_Unlock(&g_ArchiveAccess.lock);
    Log_AddUtf16(L"ファイルの情報を格納するメモリの確保に失敗しました\n");
    return 0;
  }
  char inner[ARCHIVE_INNER_PATH_BYTES];
  int archiveIndex;
  slot->kind = ARCHIVE_STREAM_PLAIN;
  if (ArchiveList_ResolvePath(path, &archiveIndex, inner, sizeof inner) == 0) {
    if (ArchiveStream_Open(&slot->stream, &g_ArchiveAccess.list[archiveIndex]->archive, inner, asyncReadFlag) == 0) {
      slot->kind = ARCHIVE_STREAM_ENTRY;
      slot->archiveIndex = archiveIndex;
    } else {
      ArchiveList_GiveBack(archiveIndex);
    }
  }
  if (slot->kind == ARCHIVE_STREAM_PLAIN) {
    slot->plain = PlainReadFile_Open(path, cacheFlag, 1, asyncReadFlag);
    if (slot->plain == nullptr) {
      MEMORY_FREE(slot);
      CritSec_Unlock(&g_ArchiveAccess.lock);
      return 0;
    }
  }
  g_ArchiveAccess.streams[slotIndex] = slot;
  ++g_ArchiveAccess.streamCount;
  CritSec_Unlock(&g_ArchiveAccess.lock);
  return ARCHIVE_STREAM_TAG + uintptr_t(slotIndex);
}

int ArchiveAccess_Close(uintptr_t stream) {
  if (!g_ArchiveAccess.initialized) return -1;
  CRITSEC_LOCK(&g_ArchiveAccess.lock);
  ARCHIVE_STREAM_SLOT *slot = ArchiveAccess_Slot(stream);
  if (slot == nullptr) {
    CritSec_Unlock(&g_ArchiveAccess.lock);
    return -1;
  }
  if (slot->kind == ARCHIVE_STREAM_ENTRY) {
    ArchiveList_GiveBack(slot->archiveIndex);
    ArchiveStream_Close(&slot->stream);
  } else {
    PlainReadFile_Close(slot->plain);
  }
  MEMORY_FREE(slot);
  g_ArchiveAccess.streams[stream & ARCHIVE_STREAM_INDEX_MASK] = nullptr;
  --g_ArchiveAccess.streamCount;
  CritSec_Unlock(&g_ArchiveAccess.lock);
  return 0;
}

int64_t ArchiveAccess_Tell(uintptr_t stream) {
  ARCHIVE_STREAM_SLOT *slot = ArchiveAccess_Slot(stream);
  if (slot == nullptr) return -1;
  return slot->kind == ARCHIVE_STREAM_ENTRY ? ArchiveStream_Tell(&slot->stream) : PlainReadFile_Tell(slot->plain);
}

int ArchiveAccess_Seek(uintptr_t stream, int64_t offset, int origin) {
  ARCHIVE_STREAM_SLOT *slot = ArchiveAccess_Slot(stream);
  if (slot == nullptr) return -1;
  return slot->kind == ARCHIVE_STREAM_ENTRY ? ArchiveStream_Seek(&slot->stream, offset, origin)
                                            : PlainReadFile_Seek(slot->plain, offset, origin);
}

uint64_t ArchiveAccess_Read(void *buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t stream) {
  ARCHIVE_STREAM_SLOT *slot = ArchiveAccess_Slot(stream);
  if (slot == nullptr) return 0;
  if (slot->kind == ARCHIVE_STREAM_PLAIN) return PlainReadFile_Read(buffer, itemSize, itemCount, slot->plain);
  if (itemSize == 0) return 0;
  const uint64_t bytes = itemCount > ~0ull / itemSize ? ~0ull : itemSize * itemCount;
  return ArchiveStream_Read(&slot->stream, buffer, bytes) / itemSize;
}

int ArchiveAccess_Eof(uintptr_t stream) {
  ARCHIVE_STREAM_SLOT *slot = ArchiveAccess_Slot(stream);
  if (slot == nullptr) return -1;
  return slot->kind == ARCHIVE_STREAM_ENTRY ? ArchiveStream_Eof(&slot->stream) : PlainReadFile_Eof(slot->plain);
}

int ArchiveAccess_IsIdle(uintptr_t stream) {
  ARCHIVE_STREAM_SLOT *slot = ArchiveAccess_Slot(stream);
  if (slot == nullptr) return -1;
  return slot->kind == ARCHIVE_STREAM_ENTRY ? ArchiveStream_IsIdle(&slot->stream) : PlainReadFile_IsIdle(slot->plain);
}

int ArchiveAccess_IsArchive(uintptr_t stream) {
  ARCHIVE_STREAM_SLOT *slot = ArchiveAccess_Slot(stream);
  return slot == nullptr ? -1 : slot->kind;
}

// Directories are never looked for inside archives.
int ArchiveAccess_ChangeDir(const wchar_t *path) {
  Base_WChangeDir(path);
  return 0;
}

int ArchiveAccess_GetDir(wchar_t *buffer) {
  return ArchiveAccess_GetDirS(buffer, FILE_GETDIR_UNITS * sizeof(wchar_t));
}

int ArchiveAccess_GetDirS(wchar_t *buffer, size_t bufferBytes) {
  if (buffer == nullptr || bufferBytes < sizeof(wchar_t)) return -1;
  wchar_t utf16[FILE_GETDIR_UNITS];
  if (PlainReadFile_GetDirS(utf16, sizeof utf16) <= 0 ||
      Archive_ConvertPath(utf16, 1200, buffer, int(std::min<size_t>(bufferBytes, 0x7FFFFFFF)), Char_GetWideFormat()) < 0) {
    buffer[0] = 0;
    return -1;
  }
  return 0;
}

uintptr_t ArchiveAccess_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info) {
  if (pattern == nullptr) return FILE_FIND_NONE;
  if (!g_ArchiveAccess.initialized) ArchiveList_Initialize();
  ARCHIVE_FIND_STATE *state = static_cast<ARCHIVE_FIND_STATE *>(MEMORY_CALLOC(sizeof(ARCHIVE_FIND_STATE)));
  if (state == nullptr) return FILE_FIND_NONE;
  // The lock also covers the archive's current directory, which the search walks.
  CRITSEC_LOCK(&g_ArchiveAccess.lock);
  char inner[ARCHIVE_INNER_PATH_BYTES];
  int archiveIndex;
  bool found;
  if (ArchiveList_ResolvePath(pattern, &archiveIndex, inner, sizeof inner) == 0) {
    state->inArchive = 1;
    state->archiveIndex = archiveIndex;
    state->archiveFind = Archive_FindFirst(&g_ArchiveAccess.list[archiveIndex]->archive, inner, info);
    found = state->archiveFind != nullptr;
    if (!found) ArchiveList_GiveBack(archiveIndex);
  } else {
    state->plainFind = PlainReadFile_FindFirst(pattern, info);
    found = state->plainFind != FILE_FIND_NONE;
  }
  CritSec_Unlock(&g_ArchiveAccess.lock);
  if (!found) {
    MEMORY_FREE(state);
    return FILE_FIND_NONE;
  }
  return reinterpret_cast<uintptr_t>(state);
}

int ArchiveAccess_FindNext(uintptr_t find, FILE_FIND_INFO *info) {
  ARCHIVE_FIND_STATE *state = reinterpret_cast<ARCHIVE_FIND_STATE *>(find);
  if (find == 0 || find == FILE_FIND_NONE) return -1;
  return state->inArchive ? Archive_FindNext(state->archiveFind, info) : PlainReadFile_FindNext(state->plainFind, info);
}

int ArchiveAccess_FindClose(uintptr_t find) {
  ARCHIVE_FIND_STATE *state = reinterpret_cast<ARCHIVE_FIND_STATE *>(find);
  if (find == 0 || find == FILE_FIND_NONE) return -1;
  if (state->inArchive) {
    Archive_FindClose(state->archiveFind);
    CRITSEC_LOCK(&g_ArchiveAccess.lock);
    ArchiveList_GiveBack(state->archiveIndex);
    CritSec_Unlock(&g_ArchiveAccess.lock);
  } else {
    PlainReadFile_FindClose(state->plainFind);
  }
  MEMORY_FREE(state);
  return 0;
}
