// TLSF heap: blocks carved from page-provider areas, found through two levels of bitmaps in constant
// time, merged with free neighbours at once, areas handed back when their last block is freed.
// Every block is headed by a MemTag and guarded by 0xAA fills; damage or misuse is logged (QnLog, the
// block lines formatted by QnCharFormat) and ends the process. The heap records belong to the tagged
// allocator (QnMemory).

#include "QnHeap.h"
#include "QnCharFormat.h"
#include "QnLog.h"

#include <atomic>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static const uint8_t HEAP_MAGIC[4] = {'Q', 'M', 'E', 'M'};
// Heap_SetOwner keeps at most this many characters, taken from the end of the name.
static constexpr int HEAP_NAME_CHARS = 17;
static constexpr uint64_t HEAP_ALIGN = 16;
// Up to this limit the alignment, guard and split reserve can be added to a size without
// overflowing 64 bits.
static constexpr uint64_t HEAP_SIZE_LIMIT = uint64_t(1) << 60;  // beyond any class the heap can hold
static constexpr int HEAP_INFO_LINE_BYTES = 512;

// ---- Internal functions --------------------------------------------------------------------------

static uint64_t Heap_RoundUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }
// The mask trick holds only for a power of two, here and in Heap_RoundUp: 0x1237 rounded down to
// 16 gives 0x1230, rounded up 0x1240.
static uint64_t Heap_RoundDown(uint64_t value, uint64_t alignment) { return value & ~(alignment - 1); }
// The count-leading-zeros builtin is undefined for zero, so the value must have at least one bit
// set; the same goes for Heap_LowestBit.
static int Heap_HighestBit(uint64_t value) { return 63 - __builtin_clzll(value); }
static int Heap_LowestBit(uint64_t value) { return __builtin_ctzll(value); }
static uint8_t *Heap_Bytes(MemTag *tag) { return reinterpret_cast<uint8_t *>(tag); }

// The heap's own lock, unless its owner serialises every call.
static void Heap_Lock(TLSF_HEAP *heap, int line) {
  if (!heap->OwnerSerialises) CritSec_Lock(&heap->Lock, __FILE__, line);
}
// OwnerSerialises must hold the same value here as at the matching Heap_Lock, or the lock calls no
// longer pair up.
static void Heap_Unlock(TLSF_HEAP *heap) {
  if (!heap->OwnerSerialises) CritSec_Unlock(&heap->Lock);
}

// Checks call this with the heap's lock still held and have no path for going on, so it must not
// return.
[[noreturn]] static void Heap_Exit(void) { Heap_Platform_ExitProcess(); }

// The class of a size: FLI = highest bit, SLI = the five bits below it.
static void Heap_Class(uint64_t size, int *fli, int *sli) {
  // Size 992 has highest bit 9 and rest 480; 480 >> 4 is 30, so its class is (9, 30), which covers
  // 992 to 1007. Below 32 there are fewer than five bits under the highest, so the rest is shifted
  // up instead: 20 gives (4, 8). Size must not be zero.
  int f = Heap_HighestBit(size);
  uint64_t rest = size - (uint64_t(1) << f);
  *fli = f;
  *sli = f >= 5 ? int(rest >> (f - 5)) : int(rest << (5 - f));
}

static uint32_t Heap_Line(const MemTag *tag) {
  return uint32_t(tag->LineLow) | (uint32_t(tag->Flags & MEMTAG_FLAG_LINE_HIGH) << 16);
}
static uint32_t Heap_ID(const MemTag *tag) { return uint32_t(tag->IDLow) | (uint32_t(tag->IDHigh) << 16); }

// Gives the lowest aligned address that leaves HEAP_USER_OFFSET_MIN bytes after the tag's start. A
// larger alignment can widen that gap, which is why Heap_Carve records the distance.
static uint8_t *Heap_UserAddressFor(MemTag *tag, uint64_t alignment) {
  return reinterpret_cast<uint8_t *>(Heap_RoundUp(reinterpret_cast<uint64_t>(tag) + HEAP_USER_OFFSET_MIN, alignment));
}

// The front guard follows the tag and the end guard fills the last bytes of the block, so
// tag->Size must be final before this runs. Free blocks carry guards too, which lets
// HeapErrorCheck test every block alike.
static void Heap_WriteGuards(MemTag *tag) {
  std::memset(Heap_Bytes(tag) + HEAP_TAG_SIZE, HEAP_GUARD_BYTE, HEAP_GUARD_SIZE);
  std::memset(Heap_Bytes(tag) + tag->Size - HEAP_GUARD_SIZE, HEAP_GUARD_BYTE, HEAP_GUARD_SIZE);
}

static bool Heap_GuardsIntact(MemTag *tag) {
  const uint8_t *front = Heap_Bytes(tag) + HEAP_TAG_SIZE;
  const uint8_t *end = Heap_Bytes(tag) + tag->Size - HEAP_GUARD_SIZE;
  for (uint64_t i = 0; i < HEAP_GUARD_SIZE; ++i) {
    if (front[i] != HEAP_GUARD_BYTE || end[i] != HEAP_GUARD_BYTE) return false;
  }
  return true;
}

// Freeing does not erase the magic, so a match proves only that a tag was written here; callers
// test MEMTAG_FLAG_USED as well to tell a live block from a freed one.
static bool Heap_HasMagic(const MemTag *tag) { return std::memcmp(tag->MagicID, HEAP_MAGIC, 4) == 0; }

// The tag of a user address, through the 4-byte distance stored just before it.
static MemTag *Heap_TagOf(void *address) {
  // The distance varies with alignment, so it is read from the bytes Heap_Carve wrote. The address
  // must come from this allocator, because those bytes are read before any check is possible.
  uint32_t distance;
  std::memcpy(&distance, static_cast<uint8_t *>(address) - 4, 4);
  return reinterpret_cast<MemTag *>(static_cast<uint8_t *>(address) - distance);
}

// Keeps the tail of a long name, since the end of a path tells more than its start:
// "Source/Library/Main/QnHeap.cpp" becomes "y/Main/QnHeap.cpp". A negative line is stored as 0,
// and only the low 18 bits of a larger one are kept.
static void Heap_SetOwner(MemTag *tag, const char *name, int line) {
  std::memset(tag->Name, 0, sizeof(tag->Name));
  if (name == nullptr) name = "NoName";
  const size_t length = std::strlen(name);
  const size_t kept = length > HEAP_NAME_CHARS ? HEAP_NAME_CHARS : length;
  std::memcpy(tag->Name, name + length - kept, kept);
  uint32_t value = line < 0 ? 0 : uint32_t(line) & 0x3FFFF;
  tag->LineLow = uint16_t(value & 0xFFFF);
  // Only the two line bits are replaced; the used, neighbour and no-dump flags must survive a
  // change of owner.
  tag->Flags = uint8_t((tag->Flags & ~MEMTAG_FLAG_LINE_HIGH) | (value >> 16));
}

static void Heap_Stamp(TLSF_HEAP *heap, MemTag *tag) {
  uint32_t id;
  // The heap's lock does not guard a counter that lives outside the heap, hence the atomic
  // increment. Relaxed order is enough because only the number matters.
  if (heap->SharedIDCounter != nullptr) {
    // 2^24 divides 2^32, so the masked count wraps from HEAP_ID_MAX to 0 as the own counter does.
    id = std::atomic_ref<uint32_t>(*heap->SharedIDCounter).fetch_add(1, std::memory_order_relaxed) & HEAP_ID_MAX;
  } else {
    // The own counter is changed under the heap's lock, and after HEAP_ID_MAX it starts again at
    // 0.
    id = heap->IDCounter;
    heap->IDCounter = id >= HEAP_ID_MAX ? 0 : id + 1;
  }
  tag->IDLow = uint16_t(id & 0xFFFF);
  tag->IDHigh = uint8_t(id >> 16);
  tag->Time = uint16_t(heap->Clock);
}

// Leaves the tag in no list: the memset clears its links, and the caller adds it to the tag list
// and a free list. Flags are set before Heap_SetOwner, which keeps all but the line bits.
static void Heap_InitTag(TLSF_HEAP *heap, MemTag *tag, HeapMemInfo *area, uint64_t size, uint8_t flags) {
  std::memset(tag, 0, sizeof(MemTag));
  std::memcpy(tag->MagicID, HEAP_MAGIC, 4);
  tag->Flags = flags;
  Heap_SetOwner(tag, "Free", 0);
  Heap_Stamp(heap, tag);
  tag->Size = size;
  tag->Heap = heap;
  tag->UseHeapMem = area;
}

// -- Free lists

static void Heap_InsertFree(TLSF_HEAP *heap, MemTag *tag) {
  // The block goes to the front of its class list, so the one freed last is reused first. Its size
  // must be final, since the class is worked out from it here.
  int f, s;
  Heap_Class(tag->Size, &f, &s);
  // The class is kept in the tag so that Heap_RemoveFree finds the list without working it out
  // again.
  tag->FLI = uint8_t(f);
  tag->SLI = uint8_t(s);
  tag->ListPrev = nullptr;
  tag->ListNext = heap->FreeFirst[f][s];
  if (tag->ListNext != nullptr) tag->ListNext->ListPrev = tag;
  else heap->FreeLast[f][s] = tag;
  heap->FreeFirst[f][s] = tag;
  // Both bits must be set while the list holds a block; Heap_FindFree looks only at the bitmaps
  // and would otherwise miss it.
  heap->FLBitmap |= uint64_t(1) << f;
  heap->SLBitmap[f] |= uint32_t(1) << s;
}

// Must run before the block's class or list links change, as it relies on the stored FLI and SLI
// and on both links.
static void Heap_RemoveFree(TLSF_HEAP *heap, MemTag *tag) {
  int f = tag->FLI, s = tag->SLI;
  if (tag->ListPrev != nullptr) tag->ListPrev->ListNext = tag->ListNext;
  else heap->FreeFirst[f][s] = tag->ListNext;
  if (tag->ListNext != nullptr) tag->ListNext->ListPrev = tag->ListPrev;
  else heap->FreeLast[f][s] = tag->ListPrev;
  tag->ListPrev = tag->ListNext = nullptr;
  // The second-level bit goes only with the last block of the list, and the first-level bit only
  // when no list of that row is left. A stale bit would make Heap_FindFree return null from an
  // empty list.
  if (heap->FreeFirst[f][s] == nullptr) {
    heap->SLBitmap[f] &= ~(uint32_t(1) << s);
    if (heap->SLBitmap[f] == 0) heap->FLBitmap &= ~(uint64_t(1) << f);
  }
}

// -- Tag list (every block, areas consecutive) and used list

static void Heap_LinkTagAfter(TLSF_HEAP *heap, MemTag *after, MemTag *tag) {
  // The new tag must directly follow `after` in memory, because within an area this list runs in
  // address order and merging depends on that.
  tag->Prev = after;
  tag->Next = after->Next;
  if (after->Next != nullptr) after->Next->Prev = tag;
  else heap->LastTag = tag;
  after->Next = tag;
}

// Used for the first block of a new area. Going in front of everything keeps the blocks of each
// area together, with the newest area first.
static void Heap_LinkTagFront(TLSF_HEAP *heap, MemTag *tag) {
  tag->Prev = nullptr;
  tag->Next = heap->FirstTag;
  if (heap->FirstTag != nullptr) heap->FirstTag->Prev = tag;
  else heap->LastTag = tag;
  heap->FirstTag = tag;
}

// The tag's own Prev and Next are left as they were; only its neighbours and the heap's ends are
// changed.
static void Heap_UnlinkTag(TLSF_HEAP *heap, MemTag *tag) {
  if (tag->Prev != nullptr) tag->Prev->Next = tag->Next;
  else heap->FirstTag = tag->Next;
  if (tag->Next != nullptr) tag->Next->Prev = tag->Prev;
  else heap->LastTag = tag->Prev;
}

// Keeps the used list in the same order as the tag list by walking back over free blocks to the
// nearest used one. ListPrev and ListNext serve both the free and the used list, so the block must
// have left its free list first.
static void Heap_LinkUsed(TLSF_HEAP *heap, MemTag *tag) {
  MemTag *before = tag->Prev;
  while (before != nullptr && (before->Flags & MEMTAG_FLAG_USED) == 0) before = before->Prev;
  tag->ListPrev = before;
  tag->ListNext = before != nullptr ? before->ListNext : heap->UseFirstTag;
  if (tag->ListNext != nullptr) tag->ListNext->ListPrev = tag;
  else heap->UseLastTag = tag;
  if (before != nullptr) before->ListNext = tag;
  else heap->UseFirstTag = tag;
}

static void Heap_UnlinkUsed(TLSF_HEAP *heap, MemTag *tag) {
  if (tag->ListPrev != nullptr) tag->ListPrev->ListNext = tag->ListNext;
  else heap->UseFirstTag = tag->ListNext;
  if (tag->ListNext != nullptr) tag->ListNext->ListPrev = tag->ListPrev;
  else heap->UseLastTag = tag->ListPrev;
  tag->ListPrev = tag->ListNext = nullptr;
}

// -- Messages

// The info line, in ASCII through the library's formatter: its rounding (a remainder of exactly half is
// not rounded up) is the one every report of the library shows.
static void Heap_FormatInfoLine(MemTag *tag, char *line, int size) {
  // The buffer receives one line with sizes, owner, ID, address and the first user bytes in hex.
  // The caller must pass a tag whose fields can be relied on, since UserAddress is read through.
  const float kb = 1.0f / 1024.0f;
  int n = Char_FormatBuf(TEXT_ENCODING_ASCII, 0, TEXT_ENCODING_ASCII, TEXT_ENCODING_UTF16LE, line, size,
                         "\tsize:%10lld(%10.3fkb)  user size:%10lld(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  "
                         "ID:%-5d  addr:%016llx  data:[",
                         (long long)tag->Size, double(float(tag->Size) * kb), (long long)tag->UserSize,
                         double(float(tag->UserSize) * kb), int(tag->Time), tag->Name, int(Heap_Line(tag)),
                         int(Heap_ID(tag)), (unsigned long long)reinterpret_cast<uint64_t>(tag->UserAddress));
  // If the formatter fails or fills the buffer, the line is left as it is, without the data bytes.
  if (n <= 0 || n >= size - 1) return;
  // Shows at most 16 bytes, and fewer for a smaller block so that nothing past the user's data is
  // read. A free block that was never handed out has UserSize 0 and shows none.
  uint64_t count = tag->UserSize < 16 ? tag->UserSize : 16;
  for (uint64_t i = 0; i < count && n + 4 < size; ++i) {
    n += Char_FormatBuf(TEXT_ENCODING_ASCII, 0, TEXT_ENCODING_ASCII, TEXT_ENCODING_UTF16LE, line + n, size - n, "%02x ",
                        unsigned(tag->UserAddress[i]));
  }
  if (count > 0) --n;  // the last blank becomes the closing bracket
  Char_FormatBuf(TEXT_ENCODING_ASCII, 0, TEXT_ENCODING_ASCII, TEXT_ENCODING_UTF16LE, line + n, size - n, "]\n");
}

static void Heap_LogInfoLine(MemTag *tag) {
  // A block marked as left out is skipped in every report that comes through here, including the
  // failure reports of Heap_Fail.
  if (tag->Flags & MEMTAG_FLAG_NODUMP) return;
  char line[HEAP_INFO_LINE_BYTES];
  Heap_FormatInfoLine(tag, line, int(sizeof(line)));
  Log_AddSjis(line);
}

// The message is passed as an argument to "%s", so a percent sign in it is not taken as a format.
// Tag is null where the magic did not match, because its fields then mean nothing.
[[noreturn]] static void Heap_Fail(const char16_t *message, MemTag *tag) {
  Log_PrintfUtf16(u"%s", message);
  if (tag != nullptr) Heap_LogInfoLine(tag);
  Heap_Exit();
}

// -- Carving and releasing

static void Heap_Carve(TLSF_HEAP *heap, MemTag *tag, uint8_t *user, uint64_t size, uint64_t rounded,
                       const char *name, int line, int leftOut) {
  // Turns a listed free block into a used one and cuts off what is left over. The caller holds the
  // lock and has made sure that `rounded` bytes and the end guard fit behind `user`; otherwise the
  // remainder below would wrap to a huge value.
  heap->UseTagNum += 1;
  tag->UseHeapMem->UseMemTagCount += 1;
  tag->UserSize = size;
  tag->UserAddress = user;
  // Stored in the four bytes before the user address, where Heap_TagOf reads it back.
  uint32_t distance = uint32_t(user - Heap_Bytes(tag));
  std::memcpy(user - 4, &distance, 4);
  // The block leaves its free list before its size changes and before Heap_LinkUsed reuses the
  // same two link fields.
  Heap_RemoveFree(heap, tag);
  // Heap_Release leaves the no-dump flag in place, so a mark from the previous use is cleared
  // before this request sets its own.
  tag->Flags = uint8_t((tag->Flags | MEMTAG_FLAG_USED) & ~MEMTAG_FLAG_NODUMP);
  if (leftOut) tag->Flags |= MEMTAG_FLAG_NODUMP;
  Heap_SetOwner(tag, name, line);
  Heap_Stamp(heap, tag);
  std::memcpy(tag->MagicID, HEAP_MAGIC, 4);
  Heap_LinkUsed(heap, tag);

  // The next block would start on the first 16-byte boundary after the end guard. Areas begin and
  // end on such boundaries, so this never passes the end of a block that was checked to fit.
  uint8_t *next = reinterpret_cast<uint8_t *>(Heap_RoundUp(reinterpret_cast<uint64_t>(user) + rounded + HEAP_GUARD_SIZE, HEAP_ALIGN));
  uint64_t remainder = uint64_t(Heap_Bytes(tag) + tag->Size - next);
  // A smaller remainder stays in the used block as slack, which a later ReallocMemory can use
  // without moving.
  if (remainder >= HEAP_MIN_SPLIT) {
    MemTag *rest = reinterpret_cast<MemTag *>(next);
    // The rest has this block before it in the same area, and it has a block after it only if the
    // uncut block had one.
    uint8_t flags = MEMTAG_FLAG_PREV | (tag->Flags & MEMTAG_FLAG_NEXT);
    Heap_InitTag(heap, rest, tag->UseHeapMem, remainder, flags);
    // The rest needs a front guard of its own; its end guard falls on the one the uncut block
    // already had.
    Heap_WriteGuards(rest);
    Heap_LinkTagAfter(heap, tag, rest);
    tag->Flags |= MEMTAG_FLAG_NEXT;
    Heap_InsertFree(heap, rest);
    tag->Size = uint64_t(next - Heap_Bytes(tag));
    // The block now ends earlier, so its end guard has to be written at the new end.
    Heap_WriteGuards(tag);
  } else {
    // A split uses up one free block and makes another, leaving the count unchanged; only a block
    // taken whole lowers it.
    heap->FreeTagNum -= 1;
  }
  // Uses the size after any split, so the rest stays counted as free.
  heap->TotalFreeSize -= int64_t(tag->Size);
  heap->TotalUseSize += int64_t(tag->Size);
}

static void Heap_RemoveArea(TLSF_HEAP *heap, HeapMemInfo *area);

// Makes a used block free again, merges it and files it. With keepPlace the block keeps its start
// and its area stays, because ReallocMemory carves the same tag again straight away; a free block
// in front then stays unmerged for that moment.
static void Heap_Release(TLSF_HEAP *heap, MemTag *tag, bool keepPlace) {
  heap->UseTagNum -= 1;
  tag->UseHeapMem->UseMemTagCount -= 1;
  heap->FreeTagNum += 1;
  heap->TotalUseSize -= int64_t(tag->Size);
  heap->TotalFreeSize += int64_t(tag->Size);
  tag->Flags &= uint8_t(~MEMTAG_FLAG_USED);
  Heap_UnlinkUsed(heap, tag);

  // The PREV flag has to be tested first: without it, tag->Prev may be the last block of another
  // area, which must not be merged.
  if (!keepPlace && (tag->Flags & MEMTAG_FLAG_PREV) && (tag->Prev->Flags & MEMTAG_FLAG_USED) == 0) {
    MemTag *prev = tag->Prev;
    Heap_RemoveFree(heap, prev);
    // No guards are rewritten: the merged block starts with the front guard of the lower block and
    // ends with the end guard of the upper one. Free blocks of 1024 and 512 bytes become one of
    // 1536.
    prev->Size += tag->Size;
    prev->Flags = uint8_t((prev->Flags & ~MEMTAG_FLAG_NEXT) | (tag->Flags & MEMTAG_FLAG_NEXT));
    Heap_UnlinkTag(heap, tag);
    // The released block was counted above, but two free blocks have become one.
    heap->FreeTagNum -= 1;
    tag = prev;
  }
  if ((tag->Flags & MEMTAG_FLAG_NEXT) && (tag->Next->Flags & MEMTAG_FLAG_USED) == 0) {
    MemTag *next = tag->Next;
    Heap_RemoveFree(heap, next);
    tag->Size += next->Size;
    tag->Flags = uint8_t((tag->Flags & ~MEMTAG_FLAG_NEXT) | (next->Flags & MEMTAG_FLAG_NEXT));
    Heap_UnlinkTag(heap, next);
    heap->FreeTagNum -= 1;
  }
  // Filed only after the merges, since they change the size and with it the class.
  Heap_InsertFree(heap, tag);
  HeapMemInfo *area = tag->UseHeapMem;
  // Only areas from the page provider are handed back on their own; memory attached by the caller
  // stays until SubHeapMemory or CloseHeap. With no used block left, the merges have joined the
  // area into its first tag, as Heap_RemoveArea demands.
  if (!keepPlace && area->UseMemTagCount == 0 && (area->Flags & 1)) Heap_RemoveArea(heap, area);
}

// -- Areas

static void Heap_LinkAreaFront(TLSF_HEAP *heap, HeapMemInfo *area) {
  // The record lies at the start of the area itself, so linking needs no other memory.
  area->Prev = nullptr;
  area->Next = heap->FirstHeapMem;
  if (area->Next != nullptr) area->Next->Prev = area;
  heap->FirstHeapMem = area;
}

// Takes an area out of the heap, and ends the process unless one free block that belongs to it
// fills it completely.
static void Heap_RemoveArea(TLSF_HEAP *heap, HeapMemInfo *area) {
  MemTag *tag = area->FirstTag;
  if (area->UseMemTagCount != 0) {
    Log_PrintfUtf16(u"SubHeapMemory Error : 使用しているメモリタグがある状態でヒープメモリを外そうとしました  HeapMemInfo->UseMemTagCount:%d",
                    int(area->UseMemTagCount));
    Heap_Exit();
  }
  if (tag->Flags & MEMTAG_FLAG_USED) Heap_Fail(u"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用メモリタグでした", tag);
  if (tag->UseHeapMem != area) {
    Log_PrintfUtf16(u"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用しているヒープメモリ情報と一致しません MemTag->UseHeapMem:0x%016llx  HeapMemInfo:0x%016llx",
                    (unsigned long long)reinterpret_cast<uint64_t>(tag->UseHeapMem),
                    (unsigned long long)reinterpret_cast<uint64_t>(area));
    Heap_LogInfoLine(tag);
    Heap_Exit();
  }
  // With no used blocks and full merging, the first block must span the area; any other size means
  // the tags do not agree with the area record.
  if (tag->Size != area->UseSize) Heap_Fail(u"SubHeapMemory Error : ヒープメモリを使用している使用メモリタグが二つ以上あります", tag);

  heap->FreeTagNum -= 1;
  heap->TotalFreeSize -= int64_t(tag->Size);
  Heap_UnlinkTag(heap, tag);
  Heap_RemoveFree(heap, tag);
  if (area->Prev != nullptr) area->Prev->Next = area->Next;
  else heap->FirstHeapMem = area->Next;
  if (area->Next != nullptr) area->Next->Prev = area->Prev;
  if (area->Flags & 1) {
    // The area record lies inside the pages being released, so the page information is copied out
    // first.
    HeapPageInfo page = area->PageInfo;
    heap->PageRelease(heap->CallbackContext, &page);
  }
}

// The class search: a list at or above the start class, or null.
static MemTag *Heap_FindFree(TLSF_HEAP *heap, int f, int s) {
  // Callers pass the class index plus one, which can step past the last list of a row; the search
  // then begins at the first list of the next row.
  if (s >= HEAP_SL_COUNT) {
    f += 1;
    s = 0;
  }
  if (f >= HEAP_FL_COUNT) return nullptr;
  // Masks out the lists below s: bitmap 10110 with s = 3 leaves 10000, so list 4 is chosen.
  uint32_t sl = heap->SLBitmap[f] & (~uint32_t(0) << s);
  if (sl == 0) {
    // No list in this row is large enough, so the lowest non-empty row above is taken. The bound
    // keeps the shift from running past the last row.
    uint64_t fl = f + 1 < HEAP_FL_COUNT ? heap->FLBitmap & (~uint64_t(0) << (f + 1)) : 0;
    if (fl == 0) return nullptr;
    f = Heap_LowestBit(fl);
    sl = heap->SLBitmap[f];
  }
  // No list is walked: the search starts above the class of the wanted size, so the first block of
  // any list found is large enough.
  return heap->FreeFirst[f][Heap_LowestBit(sl)];
}

// Adds an area large enough for a block of the class above rounded size u.
static bool Heap_Grow(TLSF_HEAP *heap, uint64_t u) {
  // Called with the heap's lock held, while AttachHeapMemory takes it again; the lock must let the
  // same thread enter twice.
  if (!heap->AutoGrow) return false;
  int g, t;
  Heap_Class(u, &g, &t);
  // The target is the class after that of u, because the search starts one class up.
  if (++t >= HEAP_SL_COUNT) {
    g += 1;
    t = 0;
  }
  uint64_t f = u;
  for (;;) {
    // Each step adds one percent or HEAP_GROW_MIN, whichever is larger, until the size reaches the
    // target class.
    uint64_t step = f / 100 > HEAP_GROW_MIN ? f / 100 : HEAP_GROW_MIN;
    f += step;
    int ff, fs;
    Heap_Class(f, &ff, &fs);
    if (ff > g || (ff == g && fs >= t)) break;
  }
  // Asks for a whole grow unit on top of the needed size, and halves the unit each time the
  // provider refuses. Once it falls below HEAP_GROW_MIN the attempt is given up.
  for (uint64_t unit = heap->GrowUnit; unit >= HEAP_GROW_MIN; unit /= 2) {
    if (AttachHeapMemory(heap, nullptr, unit + f) == 0) return true;
  }
  return false;
}

static bool Heap_ValidAlignment(uint64_t alignment) { return alignment != 0 && (alignment & (alignment - 1)) == 0; }

// ---- Public functions ----------------------------------------------------------------------------

int SetupHeap(TLSF_HEAP *heap, int kind, uint64_t alignment, int autoGrow, uint64_t growUnit, int context,
              HEAP_PAGE_ALLOCATE allocate, HEAP_PAGE_GET_ADDRESS getAddress, HEAP_PAGE_GET_SIZE getSize,
              HEAP_PAGE_RELEASE release, void *initialAddress, uint64_t initialSize) {
  if (heap == nullptr || kind != 1) return -1;
  // Rounding to a multiple of 16 comes before the power-of-two test, so 8 becomes 16 and 24
  // becomes 32, while 48 stays 48 and is refused.
  uint64_t aligned = alignment == 0 ? HEAP_ALIGN : Heap_RoundUp(alignment, HEAP_ALIGN);
  if (!Heap_ValidAlignment(aligned)) return -1;
  std::memset(heap, 0, sizeof(TLSF_HEAP));
  CritSec_Initialize(&heap->Lock);
  heap->Kind = kind;
  heap->Aligned = aligned;
  heap->AutoGrow = autoGrow;
  heap->GrowUnit = growUnit;
  heap->CallbackContext = context;
  heap->PageAllocate = allocate;
  heap->PageGetAddress = getAddress;
  heap->PageGetSize = getSize;
  heap->PageRelease = release;
  // If attaching fails, -1 is returned although the heap itself is already set up, with no area in
  // it.
  if (initialAddress != nullptr && initialSize != 0) return AttachHeapMemory(heap, initialAddress, initialSize);
  return 0;
}

// Adds an area to the heap: the caller's own memory, or with a null address pages from the
// provider. The area record goes at its start and one free block fills the rest.
int AttachHeapMemory(TLSF_HEAP *heap, void *address, uint64_t size) {
  HeapPageInfo page;
  std::memset(&page, 0, sizeof(page));
  uint64_t given = reinterpret_cast<uint64_t>(address);
  bool fromProvider = address == nullptr;
  if (!fromProvider) {
    if (size == 0) return -1;
    // Only whole 16-byte units count towards the minimum: 0x4000 bytes at 0x1008 are usable from
    // 0x1010 to 0x5000, which is 0x3FF0.
    uint64_t start = Heap_RoundUp(given, HEAP_ALIGN);
    uint64_t end = Heap_RoundDown(given + size, HEAP_ALIGN);
    uint64_t alignedSize = end > start ? end - start : 0;
    if (alignedSize < HEAP_MIN_AREA) {
      Log_PrintfUtf16(u"ヒープのサイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です", int(alignedSize), int(HEAP_MIN_AREA));
      return -1;
    }
  } else {
    if (!heap->AutoGrow) return -1;
    if (size > HEAP_SIZE_LIMIT) return -1;
    // The extra 16 bytes make up for what rounding the start address may cost.
    uint64_t request = Heap_RoundUp((size > HEAP_GROW_MIN ? size : HEAP_GROW_MIN) + 16, HEAP_ALIGN);
    if (request < HEAP_MIN_AREA) {
      Log_PrintfUtf16(u"ヒープの自動確保サイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です", int(request), int(HEAP_MIN_AREA));
      return -1;
    }
    if (heap->PageAllocate(heap->CallbackContext, &page, request) < 0) {
      Log_AddUtf16(u"ヒープ用メモリの確保に失敗しました\n");
      return -1;
    }
    // The provider may place and size the pages differently from the request, so its answers are
    // used from here on.
    given = heap->PageGetAddress(heap->CallbackContext, &page);
    size = heap->PageGetSize(heap->CallbackContext, &page);
  }

  Heap_Lock(heap, __LINE__);
  uint64_t alignedStart = Heap_RoundUp(given, HEAP_ALIGN);
  HeapMemInfo *area = reinterpret_cast<HeapMemInfo *>(alignedStart);
  std::memset(area, 0, sizeof(HeapMemInfo));
  if (fromProvider) {
    // Marks the area as provider pages; releasing, removing and closing hand back only areas with
    // this bit.
    area->Flags = 1;
    area->PageInfo = page;
  }
  area->GivenAddress = given;
  area->GivenSize = size;
  area->AlignedAddress = alignedStart;
  area->AlignedSize = Heap_RoundDown(given + size, HEAP_ALIGN) - alignedStart;
  area->UseAddress = Heap_RoundUp(alignedStart + HEAP_MEMINFO_SIZE, HEAP_ALIGN);
  area->UseSize = Heap_RoundDown(given + size - area->UseAddress, HEAP_ALIGN);
  Heap_LinkAreaFront(heap, area);

  MemTag *tag = reinterpret_cast<MemTag *>(area->UseAddress);
  // Flags 0 means no neighbour on either side, which stops merging at the borders of the area.
  Heap_InitTag(heap, tag, area, area->UseSize, 0);
  area->FirstTag = tag;
  Heap_WriteGuards(tag);
  Heap_LinkTagFront(heap, tag);
  heap->FreeTagNum += 1;
  heap->TotalFreeSize += int64_t(tag->Size);
  Heap_InsertFree(heap, tag);
  Heap_Unlock(heap);
  return 0;
}

void *TakeHeapMemory(TLSF_HEAP *heap, uint64_t size, uint64_t alignment, int fromTop, const char *name, int line,
                     int leftOutOfDumps) {
  (void)fromTop;  // the TLSF search has no direction
  // A zero size is refused, not rounded up to a smallest block.
  if (heap == nullptr || size == 0 || size > HEAP_SIZE_LIMIT) return nullptr;
  // Zero asks for the heap's default alignment, and anything below 16 is raised to 16.
  uint64_t w = alignment == 0 ? heap->Aligned : (alignment < HEAP_ALIGN ? HEAP_ALIGN : alignment);
  if (!Heap_ValidAlignment(w) || w > (uint64_t(1) << 20)) return nullptr;
  uint64_t u = Heap_RoundUp(size, w);
  // The reserve covers the tag, the guards and the gap that aligning the user address can open, so
  // a block is chosen before its address is known.
  uint64_t search = Heap_RoundDown(u + HEAP_MIN_SPLIT + 2 * w - 1, w);
  int f, s;
  Heap_Class(search, &f, &s);

  Heap_Lock(heap, __LINE__);
  // Starting one class up makes every block found large enough: a search size of 992 falls in (9,
  // 30), while the blocks of (9, 31) have at least 1008 bytes.
  MemTag *tag = Heap_FindFree(heap, f, s + 1);
  // Growing is pointless when the class after this one lies beyond the last row, as no list could
  // hold the new block.
  if (tag == nullptr && f + (s + 1 >= HEAP_SL_COUNT ? 1 : 0) < HEAP_FL_COUNT && Heap_Grow(heap, u)) {
    tag = Heap_FindFree(heap, f, s + 1);
  }
  if (tag == nullptr) {
    Heap_Unlock(heap);
    return nullptr;
  }
  uint8_t *user = Heap_UserAddressFor(tag, w);
  // The class search promises this room, so a shortfall means the free lists are damaged, and
  // carving would write past the block.
  if (uint64_t(Heap_Bytes(tag) + tag->Size - user) < u + HEAP_GUARD_SIZE) {
    Log_PrintfUtf16(u"TLSF カテゴリ構造エラー 2  MemTag->Size %d", int(tag->Size));
    Heap_Exit();
  }
  Heap_Carve(heap, tag, user, size, u, name, line, leftOutOfDumps);
  Heap_Unlock(heap);
  return user;
}

// The tag of a user address that must carry the magic; the message names the caller.
static MemTag *Heap_TagWithMagic(void *address, const char16_t *message) {
  // Runs before the lock is taken, because the lock is reached through tag->Heap, which means
  // something only once the magic matches.
  MemTag *tag = Heap_TagOf(address);
  if (!Heap_HasMagic(tag)) Heap_Fail(message, nullptr);
  return tag;
}

static const char16_t HEAP_SIZE_MAGIC_MESSAGE[] =
    u"GetAllocSize Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています";
static const char16_t HEAP_SIZE_FREED_MESSAGE[] =
    u"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました";

// FreeMemory's checks and release, under the heap's lock.
static void Heap_FreeLocked(TLSF_HEAP *heap, MemTag *tag) {
  // Guards are tested before the used flag, so a damaged block is reported as damage even if it
  // was also freed already.
  if (!Heap_GuardsIntact(tag)) {
    Heap_Fail(u"FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", tag);
  }
  if ((tag->Flags & MEMTAG_FLAG_USED) == 0) {
    Heap_Fail(u"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました", tag);
  }
  Heap_Release(heap, tag, false);
}

// ReallocMemory after its magic test, under the heap's lock (which it leaves held).
static void *Heap_ReallocLocked(TLSF_HEAP *heap, MemTag *tag, void *address, uint64_t size, uint64_t alignment,
                                const char *name, int line) {
  // On null the old block stays allocated and unchanged, and still belongs to the caller.
  if (size == 0 || size > HEAP_SIZE_LIMIT) return nullptr;
  // Checked before the same-size re-tag: re-tagging a freed block would put a listed free block in use.
  if (!Heap_GuardsIntact(tag)) {
    Heap_Fail(u"ReallocMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", tag);
  }
  if ((tag->Flags & MEMTAG_FLAG_USED) == 0) {
    Heap_Fail(u"ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました", tag);
  }
  // Same size: the block is only given its new owner, time and ID; the alignment argument is not
  // looked at.
  if (size == tag->UserSize) {
    tag->Flags = uint8_t((tag->Flags | MEMTAG_FLAG_USED) & ~MEMTAG_FLAG_NODUMP);
    Heap_SetOwner(tag, name, line);
    Heap_Stamp(heap, tag);
    return address;
  }
  uint64_t w = alignment == 0 ? heap->Aligned : (alignment < HEAP_ALIGN ? HEAP_ALIGN : alignment);
  if (!Heap_ValidAlignment(w)) return nullptr;
  uint64_t u = Heap_RoundUp(size, w);
  // Counts from the user address to the end guard, so slack from an unsplit remainder is included.
  uint64_t room = uint64_t(Heap_Bytes(tag) + tag->Size - HEAP_GUARD_SIZE - tag->UserAddress);
  // A block whose address does not have the asked alignment cannot stay where it is: it moves.
  const bool aligned = (reinterpret_cast<uint64_t>(address) & (w - 1)) == 0;
  // With 120 bytes of room and alignment 16, 112 are usable: a request of 100 rounds to 112 and
  // fits, one of 113 rounds to 128 and does not.
  bool fits = aligned && Heap_RoundDown(room, w) >= u;
  if (aligned && !fits && (tag->Flags & MEMTAG_FLAG_NEXT) && (tag->Next->Flags & MEMTAG_FLAG_USED) == 0) {
    // A free block behind adds its whole size, because its tag and guards turn into user space
    // once merged.
    fits = Heap_RoundDown(room + tag->Next->Size, w) >= u;
  }
  if (fits) {
    uint8_t *user = tag->UserAddress;
    uint8_t leftOut = tag->Flags & MEMTAG_FLAG_NODUMP;
    // Releasing in place merges the free block behind, and carving then cuts the block at its new
    // length. Neither writes to the user bytes that are kept, so nothing is copied.
    Heap_Release(heap, tag, true);
    Heap_Carve(heap, tag, user, size, u, name, line, leftOut ? 1 : 0);
    return user;
  }
  // Old and new block exist side by side until the copy is done. If no block is found the old one
  // stays valid and null is returned. Both calls take the lock again on the same thread.
  void *moved = TakeHeapMemory(heap, size, w, 0, name, line, 0);
  if (moved != nullptr) {
    // Copies up to the room of the old block, which can exceed its user size but ends before its
    // guard.
    std::memcpy(moved, address, room < size ? room : size);
    FreeMemory(address);
  }
  return moved;
}

int FreeMemory(void *address) {
  if (address == nullptr) return 0;
  MemTag *tag = Heap_TagWithMagic(
      address, u"FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています");
  TLSF_HEAP *heap = tag->Heap;
  Heap_Lock(heap, __LINE__);
  Heap_FreeLocked(heap, tag);
  Heap_Unlock(heap);
  return 0;
}

// The callback sees the block while it is still allocated, and runs under the heap's lock.
uint64_t FreeMemoryReadSize(void *address, void (*beforeFree)(void *address, uint64_t size)) {
  if (address == nullptr) return 0;
  MemTag *tag = Heap_TagWithMagic(address, HEAP_SIZE_MAGIC_MESSAGE);
  TLSF_HEAP *heap = tag->Heap;
  Heap_Lock(heap, __LINE__);
  if ((tag->Flags & MEMTAG_FLAG_USED) == 0) Heap_Fail(HEAP_SIZE_FREED_MESSAGE, tag);
  // Read before the release, after which the tag may lie inside a merged block or in pages already
  // handed back.
  const uint64_t size = tag->UserSize;
  if (beforeFree != nullptr) beforeFree(address, size);
  // The guards are tested after the callback, so damage it does at the edges of the block is
  // caught here.
  Heap_FreeLocked(heap, tag);
  Heap_Unlock(heap);
  return size;
}

void *ReallocMemory(void *address, uint64_t size, uint64_t alignment, const char *name, int line) {
  // Null does not allocate a block, unlike the standard realloc.
  if (address == nullptr) return nullptr;
  MemTag *tag = Heap_TagWithMagic(
      address, u"ReallocMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています");
  TLSF_HEAP *heap = tag->Heap;
  Heap_Lock(heap, __LINE__);
  void *result = Heap_ReallocLocked(heap, tag, address, size, alignment, name, line);
  Heap_Unlock(heap);
  return result;
}

void *ReallocMemoryReadSize(void *address, uint64_t size, uint64_t alignment, const char *name, int line,
                            uint64_t *oldSize) {
  if (address == nullptr) return nullptr;
  MemTag *tag = Heap_TagWithMagic(address, HEAP_SIZE_MAGIC_MESSAGE);
  TLSF_HEAP *heap = tag->Heap;
  Heap_Lock(heap, __LINE__);
  // The old size is written once the block is known to be in use, so the caller has it even when
  // the reallocation returns null. For a null address it is left untouched.
  if ((tag->Flags & MEMTAG_FLAG_USED) == 0) Heap_Fail(HEAP_SIZE_FREED_MESSAGE, tag);
  *oldSize = tag->UserSize;
  void *result = Heap_ReallocLocked(heap, tag, address, size, alignment, name, line);
  Heap_Unlock(heap);
  return result;
}

// Returns the size that was asked for, without slack or guards. It takes no lock, so the caller
// must keep the block from being freed meanwhile.
uint64_t GetAllocSize(void *address) {
  if (address == nullptr) return 0;
  MemTag *tag = Heap_TagWithMagic(address, HEAP_SIZE_MAGIC_MESSAGE);
  if ((tag->Flags & MEMTAG_FLAG_USED) == 0) Heap_Fail(HEAP_SIZE_FREED_MESSAGE, tag);
  return tag->UserSize;
}

void SetHeapIDSource(TLSF_HEAP *heap, uint32_t *counter) {
  Heap_Lock(heap, __LINE__);
  // The counter must stay valid as long as the heap uses it; null switches back to the heap's own
  // count.
  heap->SharedIDCounter = counter;
  Heap_Unlock(heap);
}

int SubHeapMemory(TLSF_HEAP *heap, void *areaAddress) {
  // Takes the address given to AttachHeapMemory and rounds it the same way to find the area
  // record: 0x1008 leads to 0x1010.
  HeapMemInfo *area = reinterpret_cast<HeapMemInfo *>(Heap_RoundUp(reinterpret_cast<uint64_t>(areaAddress), HEAP_ALIGN));
  Heap_Lock(heap, __LINE__);
  Heap_RemoveArea(heap, area);
  Heap_Unlock(heap);
  return 0;
}

// Walks every list under the lock and compares it with the counters; the first mismatch ends the
// process, so a return means all tests passed. Magic, range and guards come first, since the later
// passes rely on the tags.
int HeapErrorCheck(TLSF_HEAP *heap) {
  Heap_Lock(heap, __LINE__);
  int64_t total = 0;
  for (MemTag *tag = heap->FirstTag; tag != nullptr; tag = tag->Next) {
    if (!Heap_HasMagic(tag)) {
      Heap_Fail(u"HeapErrorCheck Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています", nullptr);
    }
    HeapMemInfo *area = tag->UseHeapMem;
    uint64_t at = reinterpret_cast<uint64_t>(tag);
    if (at < area->UseAddress || at + tag->Size > area->UseAddress + area->UseSize) {
      Heap_Fail(u"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE", tag);
    }
    if (!Heap_GuardsIntact(tag)) {
      Heap_Fail(u"HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", tag);
    }
    if (at % HEAP_ALIGN != 0) Heap_Fail(u"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = FALSE", tag);
    total += int64_t(tag->Size);
  }
  if (total != heap->TotalUseSize + heap->TotalFreeSize) {
    Log_PrintfUtf16(u"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   ( Heap->TotalUseSize + Heap->TotalFreeSize ):%lld",
                    (long long)total, (long long)(heap->TotalUseSize + heap->TotalFreeSize));
    Heap_Exit();
  }
  // Second cross-check: the blocks must fill the usable part of all areas without gap or overlap.
  int64_t areas = 0;
  for (HeapMemInfo *area = heap->FirstHeapMem; area != nullptr; area = area->Next) areas += int64_t(area->UseSize);
  if (total != areas) {
    Log_PrintfUtf16(u"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   TotalSize2:%lld", (long long)total,
                    (long long)areas);
    Heap_Exit();
  }
  for (MemTag *tag = heap->FirstTag; tag != nullptr; tag = tag->Next) {
    // A neighbour flag promises that the two blocks touch in memory, which merging takes for
    // granted when it adds their sizes.
    if ((tag->Flags & MEMTAG_FLAG_PREV) && Heap_Bytes(tag->Prev) + tag->Prev->Size != Heap_Bytes(tag)) {
      Log_PrintfUtf16(u"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev + MemTag->Prev->Size ):0x%016llx  MemTag:0x%016llx",
                      (unsigned long long)reinterpret_cast<uint64_t>(Heap_Bytes(tag->Prev) + tag->Prev->Size),
                      (unsigned long long)reinterpret_cast<uint64_t>(tag));
      Heap_LogInfoLine(tag);
      Heap_Exit();
    }
    if ((tag->Flags & MEMTAG_FLAG_NEXT) && Heap_Bytes(tag) + tag->Size != Heap_Bytes(tag->Next)) {
      Log_PrintfUtf16(u"HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next:0x%016llx  ( MemTag + MemTag->Size ):0x%016llx",
                      (unsigned long long)reinterpret_cast<uint64_t>(tag->Next),
                      (unsigned long long)reinterpret_cast<uint64_t>(Heap_Bytes(tag) + tag->Size));
      Heap_LogInfoLine(tag);
      Heap_Exit();
    }
    // Heap_Release merges free neighbours at once, so two in a row within an area mean a merge was
    // missed.
    if ((tag->Flags & MEMTAG_FLAG_USED) == 0) {
      if ((tag->Flags & MEMTAG_FLAG_PREV) && (tag->Prev->Flags & MEMTAG_FLAG_USED) == 0) {
        Heap_Fail(u"HeapErrorCheck Error : 空きメモリタグが下位メモリアドレス方向に連続しています", tag);
      }
      if ((tag->Flags & MEMTAG_FLAG_NEXT) && (tag->Next->Flags & MEMTAG_FLAG_USED) == 0) {
        Heap_Fail(u"HeapErrorCheck Error : 空きメモリタグが上位メモリアドレス方向に連続しています", tag);
      }
    }
  }
  uint32_t useNum = 0;
  int64_t useSize = 0;
  for (MemTag *tag = heap->UseFirstTag; tag != nullptr; tag = tag->ListNext) {
    if ((tag->Flags & MEMTAG_FLAG_USED) == 0) Heap_Fail(u"HeapErrorCheck Error : 使用メモリタグのリストの中に空きメモリタグがありました", tag);
    useNum += 1;
    useSize += int64_t(tag->Size);
  }
  if (useNum != heap->UseTagNum) {
    Log_PrintfUtf16(u"HeapErrorCheck Error : 使用メモリタグの数が一致しません  UseNum:%d  Heap->UseTagNum:%d", int(useNum), int(heap->UseTagNum));
    Heap_Exit();
  }
  if (useSize != heap->TotalUseSize) {
    Log_PrintfUtf16(u"HeapErrorCheck Error : 使用メモリのサイズが一致しません  TotalUseSize:%lld  Heap->TotalUseSize:%lld", (long long)useSize,
                    (long long)heap->TotalUseSize);
    Heap_Exit();
  }
  uint32_t freeNum = 0;
  int64_t freeSize = 0;
  for (int i = 0; i < HEAP_FL_COUNT; ++i) {
    if ((heap->FLBitmap >> i) & 1) {
      // A first-level bit promises at least one non-empty list in its row.
      if (heap->SLBitmap[i] == 0) {
        Log_AddUtf16(u"HeapErrorCheck Error : TLSFエラー　　カテゴリ１テーブルエラー\n");
        Heap_Exit();
      }
    }
    for (int j = 0; j < HEAP_SL_COUNT; ++j) {
      bool set = ((heap->FLBitmap >> i) & 1) && ((heap->SLBitmap[i] >> j) & 1);
      if (set && heap->FreeFirst[i][j] == nullptr) {
        Log_AddUtf16(u"HeapErrorCheck Error : TLSFエラー　　カテゴリ２テーブルエラー\n");
        Heap_Exit();
      }
      // Lists are walked even where their bit is clear, so a block missing from the bitmaps still
      // counts. Its class is worked out afresh and compared with both the list it is in and the
      // class stored in its tag.
      for (MemTag *tag = heap->FreeFirst[i][j]; tag != nullptr; tag = tag->ListNext) {
        int msb, sli;
        Heap_Class(tag->Size, &msb, &sli);
        if (msb != i || sli != j) {
          Log_PrintfUtf16(u"HeapErrorCheck Error : TLSFエラー　　空きメモリタグサイズエラー  MSB:%d  i:%d  SLI:%d  j:%d", msb, i, sli, j);
          Heap_Exit();
        }
        if (tag->FLI != msb || tag->SLI != sli) {
          Log_PrintfUtf16(u"HeapErrorCheck Error : TLSFエラー　　空きメモリタグカテゴリ情報エラー  MemTag->FLI:%d  MSB:%d  MemTag->SLI:%d  SLI:%d",
                          int(tag->FLI), msb, int(tag->SLI), sli);
          Heap_Exit();
        }
        if (tag->Flags & MEMTAG_FLAG_USED) {
          Heap_Fail(u"HeapErrorCheck Error : TLSFエラー　　空きメモリタグリストに使用メモリタグが含まれていました", tag);
        }
        freeNum += 1;
        freeSize += int64_t(tag->Size);
      }
    }
  }
  if (freeNum != heap->FreeTagNum) {
    Log_PrintfUtf16(u"HeapErrorCheck Error : 空きメモリタグの数が一致しません  FreeNum:%d  Heap->FreeTagNum:%d", int(freeNum), int(heap->FreeTagNum));
    Heap_Exit();
  }
  if (freeSize != heap->TotalFreeSize) {
    Log_PrintfUtf16(u"HeapErrorCheck Error : 空きメモリのサイズが一致しません  TotalFreeSize:%lld  Heap->TotalFreeSize:%lld", (long long)freeSize,
                    (long long)heap->TotalFreeSize);
    Heap_Exit();
  }
  for (MemTag *tag = heap->UseFirstTag; tag != nullptr; tag = tag->ListNext) {
    if (reinterpret_cast<uint64_t>(tag->UserAddress) % heap->Aligned != 0) {
      Log_PrintfUtf16(u"HeapErrorCheck Error : ユーザーメモリのアラインが指定されたアラインと異なります  MemTag->UserAddress:0x%016llx  Heap->Aligned:0x%08x",
                      (unsigned long long)reinterpret_cast<uint64_t>(tag->UserAddress), unsigned(heap->Aligned));
      Heap_LogInfoLine(tag);
      Heap_Exit();
    }
    // Tests the distance stored before the user address, which a write just below the user's data
    // would change.
    if (Heap_TagOf(tag->UserAddress) != tag) {
      Heap_Fail(u"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE", tag);
    }
  }
  Heap_Unlock(heap);
  return 0;
}

int DumpHeapTags(TLSF_HEAP *heap) {
  Heap_Lock(heap, __LINE__);
  // Lists used blocks only, in the order of the tag list, and passes over those marked as left
  // out.
  for (MemTag *tag = heap->UseFirstTag; tag != nullptr; tag = tag->ListNext) Heap_LogInfoLine(tag);
  Heap_Unlock(heap);
  return 0;
}

void PrintMemTagInfo(void *address) {
  if (address == nullptr) return;
  MemTag *tag = Heap_TagOf(address);
  // An address without the magic is ignored here, where the other calls would end the process.
  if (Heap_HasMagic(tag)) Heap_LogInfoLine(tag);
}

int SetHeapClock(TLSF_HEAP *heap, uint32_t seconds) {
  Heap_Lock(heap, __LINE__);
  // Tags hold 16 bits of time, so the clock starts over after 65535 seconds: 70000 is kept as
  // 4464. Blocks already stamped keep their old time.
  heap->Clock = seconds & 0xFFFF;
  Heap_Unlock(heap);
  return 0;
}

int CloseHeap(TLSF_HEAP *heap) {
  Heap_Lock(heap, __LINE__);
  HeapMemInfo *area = heap->FirstHeapMem;
  while (area != nullptr) {
    // The record vanishes with its pages, so the link to the next area is read first and the page
    // information is copied.
    HeapMemInfo *next = area->Next;
    // Memory attached by the caller is left to the caller. Blocks still in use are not looked for;
    // those in provider pages go away with them.
    if (area->Flags & 1) {
      HeapPageInfo page = area->PageInfo;
      heap->PageRelease(heap->CallbackContext, &page);
    }
    area = next;
  }
  Heap_Unlock(heap);
  // The lock is deleted after it is released, so no other thread may still be using or waiting for
  // this heap.
  CritSec_Delete(&heap->Lock);
  std::memset(heap, 0, sizeof(TLSF_HEAP));
  return 0;
}
