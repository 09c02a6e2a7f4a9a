// The .mv1 model file reader: "MV11" and one stream of the library's LZ coder holding a complete model
// base, its records chained by file offsets. The decoded image is outside input: every count, offset,
// stride, bone count, key size and string end is checked against it (and every area of the base
// against what was reserved) in 64-bit arithmetic before it is used; a damaged file fails with -1 and
// one log line and leaves nothing allocated.
// Calls: QnArchive_ (LZ decoder), QnChar (string conversion), QnModelTexture (textures), QnModelBase
// (preparation), QnModelOptimize (by the load settings), QnHandle, QnMemory, QnLog.
// State: none of its own; the reader's working record lives on the stack of one load.
//
// Sections: 1 constants; 2 records; internal functions: 3 bounded reads, 4 references, 5 strings,
// 6 the layout of the base, 7 the header and the record chains, 8 frames, 9 textures, materials and
// lights, 10 meshes, 11 shapes and physics, 12 skin bones and triangle lists, 13 animations,
// 14 finishing the base; 15 public functions.

#include "QnModel.h"

#include "QnArchive_.h"
#include "QnBase.h"
#include "QnChar.h"
#include "QnGraphics.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

// ---- 1. Constants -------------------------------------------------------------------------------

static constexpr int MV1F_LZ_HEADER_BYTES = 9;
// The most bytes one LZ token (three bytes, a repeated distance) can produce: a decoded size beyond
// this many per packed byte cannot be genuine and is refused before anything is allocated.
static constexpr uint64_t MV1F_LZ_MAX_EXPANSION = 2731;
// What a genuine file can grow into: quantised and numbered data expand into the base's records at
// most some tens of times. Sizes beyond this (a damaged count) are refused rather than allocated.
static constexpr uint64_t MV1F_MAX_BASE_EXPANSION = 512;
// The slack keeps small files loadable, where fixed-size records outweigh the packed data. A
// decoded image of 1000 bytes may grow into 1000 * 512 + 1048576 = 1560576 bytes per block;
// without the added term the same file would be held to 512000.
static constexpr uint64_t MV1F_BASE_SLACK_BYTES = 1u << 20;
// One past the last header byte read, the Utf8 flag at 249. The header is checked once against
// this end, so a field added behind it needs a larger value here.
static constexpr uint64_t MV1F_HEADER_END = 250;
// The record sizes below reach at least the end of the last field their reader takes: a frame ends
// with a vector at 232, and 232 + 12 = 244. The chain walk checks each record against its size
// before its fields are read, so reading a field further out means raising the constant too.
static constexpr uint64_t MV1F_FRAME_BYTES = 244;
static constexpr uint64_t MV1F_MESH_BYTES = 76;
static constexpr uint64_t MV1F_LIST_BYTES = 28;
static constexpr uint64_t MV1F_MATERIAL_BYTES = 716;
static constexpr uint64_t MV1F_TEXTURE_BYTES = 64;
static constexpr uint64_t MV1F_LIGHT_BYTES = 100;
static constexpr uint64_t MV1F_SKINBONE_BYTES = 84;
static constexpr uint64_t MV1F_SHAPE_BYTES = 28;
static constexpr uint64_t MV1F_SHAPE_MESH_BYTES = 28;
static constexpr uint64_t MV1F_SHAPE_BLOCK_BYTES = 64;
static constexpr uint64_t MV1F_PHYSICS_BLOCK_BYTES = 20;
static constexpr uint64_t MV1F_RIGIDBODY_BYTES = 96;
static constexpr uint64_t MV1F_JOINT_BYTES = 120;
static constexpr uint64_t MV1F_ANIMSET_BYTES = 48;
static constexpr uint64_t MV1F_ANIM_BYTES = 28;
static constexpr uint64_t MV1F_KEYSET_BYTES = 20;
static constexpr uint64_t MV1F_TOON_BYTES = 48;
// A layer list is a count followed by fixed places of this size. The three lists of a material
// start at 88, 284 and 480, that is 196 bytes apart: 4 for the count and 8 * 24 for the places.
static constexpr uint64_t MV1F_LAYER_BYTES = 24;
// The fields that are read: a mesh vertex number (4), a position (12) and a normal (12). The file
// states its own stride, which may be longer but not shorter than this.
static constexpr uint64_t MV1F_SHAPE_VERTEX_BYTES = 28;
// The divisor of 16-bit positions. It is below 65535, so raw numbers above 60000 land beyond the
// stated extent of the axis instead of being cut off at it.
static constexpr float MV1F_QUANT_POSITION_STEPS = 60000.0f;
static constexpr float MV1F_TWO_PI = 6.2831855f;
static constexpr float MV1F_PI = 3.1415927f;
// Cannot collide with a real index: an index is accepted only below a 32-bit count, so the largest
// possible one is 0xFFFFFFFE.
static constexpr uint32_t MV1F_NONE = 0xFFFFFFFFu;

// Frame geometry flags.
enum : uint32_t {
  // A two-bit mask rather than a flag: 0 no normals, 1 signed bytes, 2 signed 16-bit numbers, 3
  // floats. A frame with positions and value 0 makes the loader compute normals afterwards.
  MV1F_GEOM_NORMAL_FORMAT = 3u,
  MV1F_GEOM_QUANT_POSITION = 1u << 2,
  MV1F_GEOM_NO_WEIGHTS = 1u << 3,
  // Selects the width of the bone slot numbers and with it the end mark: 0xFFFF when set, 0xFF
  // when clear.
  MV1F_GEOM_SLOT16 = 1u << 4,
  MV1F_GEOM_WEIGHT16 = 1u << 5,
  // Each normal is then followed by tangent and binormal, nine numbers in place of three, all in
  // the width that the normal format gives.
  MV1F_GEOM_TANGENTS = 1u << 6,
};

// Key-set flags.
enum : uint32_t {
  // One key and no stored count or times; the remaining count and time flags are then not looked
  // at.
  MV1F_KEY_SINGLE = 1u << 0,
  // Tested before the 16-bit flag; with neither of them set the count takes 32 bits.
  MV1F_KEY_COUNT8 = 1u << 1,
  MV1F_KEY_COUNT16 = 1u << 2,
  // Keys at a constant step, described by a start and a step. When clear, a time is stored for
  // each key.
  MV1F_KEY_EVEN = 1u << 3,
  MV1F_KEY_START16 = 1u << 4,
  // Wins over the 16-bit start flag and means that no start value is stored at all, so the step
  // follows the count directly.
  MV1F_KEY_START0 = 1u << 5,
  MV1F_KEY_STEP16 = 1u << 6,
  MV1F_KEY_QUANT_TIME = 1u << 7,
  // Values are 16-bit numbers. Only then do the two angle flags below have any effect; they
  // replace the stored offset and scale by a fixed range.
  MV1F_KEY_QUANT_VALUE = 1u << 8,
  MV1F_KEY_ANGLE_SIGNED = 1u << 9,
  MV1F_KEY_ANGLE_POSITIVE = 1u << 10,
};

// ---- 2. Records ---------------------------------------------------------------------------------

// The header's counts and offsets.
struct MV1F_HEADER {
  // Carried over to the base unchanged, like Value164, Value168 and ShapeValues; the reader draws
  // no conclusion from them.
  int32_t Value8;
  // The first two are sizes in bytes and must be multiples of 4, since the tables are copied into
  // arrays of 32-bit words. The other two are the file offsets of the tables.
  uint32_t DrawTableBytes, MatrixTableBytes, DrawTable, MatrixTable;
  uint32_t FrameCount, FirstFrame, TopFrameCount, FirstTopFrame, LastTopFrame;
  uint32_t UseSkinBoneCount, UseSkinBoneTable;
  uint32_t MaterialCount, FirstMaterial, TextureCount, FirstTexture, MeshCount, FirstMesh, LightCount, FirstLight;
  uint32_t SkinBoneCount, FirstSkinBone, UseFrameCount, UseFrameTable;
  uint32_t ListCount, FirstList;
  uint32_t Vertices[3];  // list vertices of types 0, 1 and 2
  uint32_t FreeBoneBytes, PositionBytes, NormalCount, FaceCount, ListIndexCount, IndexCount;
  int32_t Value164, Value168;
  // The string area's size in bytes also sizes the two conversion caches and both string buffers
  // of the base. Strings are named by their offset inside this area, not by a file offset.
  uint32_t StringBytes, StringArea, KeyDataBytes;
  // The two strides are treated differently: key sets must have exactly the known record size,
  // while animation records may be longer than the part that is read.
  uint32_t KeySetCount, KeySetStride, FirstKeySet, AnimCount, AnimStride, FirstAnim, AnimSetCount, FirstAnimSet;
  // Offsets of optional blocks, 0 when absent. The counts taken from them then stay 0 from the
  // zeroed reader, and the later loops have nothing to do.
  uint32_t ShapeBlock, PhysicsBlock;
  // A non-zero Utf8 means the string area is UTF-8; otherwise it is read as Shift-JIS and also
  // copied as it stands into the narrow buffer.
  uint8_t ModelKind, Utf8;
  // From the shape and physics blocks.
  uint32_t ShapeCount, FirstShape, ShapeMeshCount, FirstShapeMesh, ShapeVertexCount, ShapeVertexStride;
  int32_t ShapeValues[5];
  uint32_t RigidBodyCount, FirstRigidBody, JointCount, FirstJoint;
  float Gravity;
};

// The state of one load, passed to nearly every function here. It starts zeroed, which matters: a
// null Fault means no error so far, and null arrays and zero counts stand for parts that were not
// found. The arrays it owns are released by MV1F_FreeWork, the image by the public function.
struct MV1F_READER {
  const uint8_t *Image;  // the file image: the first four bytes are unused, the decoded data follows
  // The decoded bytes plus the 4 in front, so a file offset can be compared with it and used as an
  // index into Image without conversion.
  uint64_t Size;
  const char16_t *Fault;  // the first check that failed
  const MV1_LOAD_SOURCE *Source;
  MV1F_HEADER H;
  // Points at an empty record on the stack while the block sizes are measured, and at the handle's
  // record once that exists.
  MV1_BASE_MODEL *Base;
  // Record offsets of the chains, in chain order.
  uint32_t *FrameOffsets, *MaterialOffsets, *TextureOffsets, *MeshOffsets, *LightOffsets, *ListOffsets, *ShapeOffsets,
      *ShapeMeshOffsets, *RigidBodyOffsets, *JointOffsets, *AnimSetOffsets;
  uint64_t MeshVertexBytes;  // over all meshes, from their records
  // Upper bounds for the word numbers that frames and meshes name in their change records.
  int32_t DrawWords, MatrixWords;  // words of an instance's change tables
  uint32_t *StringCacheW;  // per string-area offset: where its wide copy went (+1), 0 none yet
  uint32_t *StringCacheA;
  uint8_t *FacesUsed;  // per mesh: faces appended so far (bounded by the mesh's reservation)
  // The number of faces each mesh set aside in its record. It fixes the mesh's slice of the face
  // array and later limits how many triangles its lists may append.
  int32_t *FaceReserve;
  int32_t Async;  // the load runs as a load job on a worker thread
};

// A bounded cursor over the image.
struct MV1F_CURSOR {
  // Reads go through the reader's checks, and the position moves on even when a read fails. Loops
  // that are bounded by a count therefore still end, and the failure shows in R->Fault.
  MV1F_READER *R;
  uint64_t Pos;
};

// ---- 3. Internal functions: bounded reads -------------------------------------------------------

static bool MV1F_Fail(MV1F_READER *r, const char16_t *why) {
  // Only the first reason is kept, because later failures are usually consequences of it. The
  // fixed result false lets callers fail and return in a single statement.
  if (r->Fault == nullptr) r->Fault = why;
  return false;
}

// An empty area may have any offset (0 when absent): nothing of it is read.
static bool MV1F_Has(MV1F_READER *r, uint64_t offset, uint64_t bytes) {
  if (bytes == 0) return true;
  // The order keeps the subtraction from wrapping: offset is known to be at most Size when Size -
  // offset is formed. With Size 100, offset 98 and 4 bytes, 4 > 2 fails, and no sum is computed
  // that could overflow. Offsets below 4 would name the unused bytes in front of the data.
  if (offset < 4 || offset > r->Size || bytes > r->Size - offset) return MV1F_Fail(r, u"offset outside the file");
  return true;
}

// A failed read gives 0 and records the fault, so a row of fields can be read without a test after
// each one. The price is that 0 may also mean failure: before such a value is relied on as a count
// or an index, either Fault or the value's own range has to be checked. The copy through memcpy
// allows unaligned offsets.
static uint32_t MV1F_U32(MV1F_READER *r, uint64_t offset) {
  if (!MV1F_Has(r, offset, 4)) return 0;
  uint32_t v;
  std::memcpy(&v, r->Image + offset, 4);
  return v;
}
static int32_t MV1F_I32(MV1F_READER *r, uint64_t offset) { return int32_t(MV1F_U32(r, offset)); }
static uint16_t MV1F_U16(MV1F_READER *r, uint64_t offset) {
  if (!MV1F_Has(r, offset, 2)) return 0;
  // Puts the low byte first explicitly, so no aligned access is needed.
  return uint16_t(r->Image[offset] | (r->Image[offset + 1] << 8));
}
static uint8_t MV1F_U8(MV1F_READER *r, uint64_t offset) { return MV1F_Has(r, offset, 1) ? r->Image[offset] : 0; }
static float MV1F_F32(MV1F_READER *r, uint64_t offset) {
  const uint32_t bits = MV1F_U32(r, offset);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}
static VEC3F MV1F_Vec3(MV1F_READER *r, uint64_t offset) {
  return VEC3F{MV1F_F32(r, offset), MV1F_F32(r, offset + 4), MV1F_F32(r, offset + 8)};
}
// Four floats in the order red, green, blue, alpha of the target type; 16 bytes, each float
// checked on its own.
static COLOR_RGBAF MV1F_Color(MV1F_READER *r, uint64_t offset) {
  return COLOR_RGBAF{MV1F_F32(r, offset), MV1F_F32(r, offset + 4), MV1F_F32(r, offset + 8), MV1F_F32(r, offset + 12)};
}

static uint8_t MV1F_ReadU8(MV1F_CURSOR *c) {
  const uint8_t v = MV1F_U8(c->R, c->Pos);
  c->Pos += 1;
  return v;
}
static uint16_t MV1F_ReadU16(MV1F_CURSOR *c) {
  const uint16_t v = MV1F_U16(c->R, c->Pos);
  c->Pos += 2;
  return v;
}
static uint32_t MV1F_ReadU32(MV1F_CURSOR *c) {
  const uint32_t v = MV1F_U32(c->R, c->Pos);
  c->Pos += 4;
  return v;
}
static float MV1F_ReadF32(MV1F_CURSOR *c) {
  const float v = MV1F_F32(c->R, c->Pos);
  c->Pos += 4;
  return v;
}
// An unsigned number of 8, 16 or 32 bits.
static uint32_t MV1F_ReadWidth(MV1F_CURSOR *c, int bytes) {
  // Any width other than 1 or 2 reads 32 bits, so a caller has to sort out unknown width codes and
  // the width 0 beforehand.
  return bytes == 1 ? MV1F_ReadU8(c) : bytes == 2 ? MV1F_ReadU16(c) : MV1F_ReadU32(c);
}
// The bytes of a given count of items, checked before the items are read one by one.
static bool MV1F_CursorHas(MV1F_CURSOR *c, uint64_t count, uint64_t itemBytes) {
  // Guards the product formed in the next statement: a count that wrapped around could pass as a
  // small size. The cursor does not move here.
  if (itemBytes != 0 && count > (UINT64_MAX / itemBytes)) return MV1F_Fail(c->R, u"count too large");
  return MV1F_Has(c->R, c->Pos, count * itemBytes);
}

// ---- 4. Internal functions: references ----------------------------------------------------------

// Walks a chain of count records of at least minBytes from first through the "next" offset at +4.
static uint32_t *MV1F_WalkChain(MV1F_READER *r, uint32_t first, uint32_t count, uint64_t minBytes) {
  // Null is the normal result for an empty chain as well as the result of a failure, so callers
  // tell the two apart by r->Fault.
  if (count == 0) return nullptr;
  uint32_t *offsets = static_cast<uint32_t *>(MEMORY_ALLOC(uint64_t(count) * sizeof(uint32_t)));
  if (offsets == nullptr) {
    MV1F_Fail(r, u"no memory for the record chains");
    return nullptr;
  }
  uint32_t offset = first;
  // The stored count ends the walk, not an end mark in the chain. A chain that loops back on
  // itself therefore stops after count steps, and the "next" value of the last record is read but
  // never followed.
  for (uint32_t i = 0; i < count; ++i) {
    if (!MV1F_Has(r, offset, minBytes)) {
      Memory_Free(offsets);
      return nullptr;
    }
    offsets[i] = offset;
    // The link at +4 lies inside the record just checked, since the record sizes passed in are all
    // well above 8 bytes.
    offset = MV1F_U32(r, uint64_t(offset) + 4);
  }
  return offsets;
}

// The array position of a referenced record: the index stored in it at indexAt, below count. A
// reference of 0 gives MV1F_NONE when none is allowed.
static uint32_t MV1F_RefIndex(MV1F_READER *r, uint32_t offset, uint64_t indexAt, uint32_t count, bool allowNone) {
  if (offset == 0 && allowNone) return MV1F_NONE;
  // Each record carries its own number in its chain, so a file offset becomes an array position
  // without a search. Where that number sits depends on the kind of record, for example at 12 in a
  // frame and at 8 in a mesh.
  const uint32_t index = MV1F_U32(r, uint64_t(offset) + indexAt);
  // Fault stays set once raised, so this also answers "none" when an earlier read had failed,
  // including the read that produced the offset argument.
  if (r->Fault != nullptr) return MV1F_NONE;
  if (index >= count) {
    MV1F_Fail(r, u"record reference out of range");
    return MV1F_NONE;
  }
  return index;
}

// The position of a record in a table of fixed strides starting at table.
static uint32_t MV1F_TableIndex(MV1F_READER *r, uint32_t offset, uint32_t table, uint32_t stride, uint32_t count) {
  // Must stay in this order: offset is at least table before the unsigned subtraction. Example:
  // table 1000, stride 84, offset 1168 gives 168 / 84 = 2; offset 1170 leaves a remainder and is
  // refused. With a count of 0 nothing is accepted.
  if (offset < table || (offset - table) % stride != 0 || (offset - table) / stride >= count) {
    MV1F_Fail(r, u"table reference out of range");
    return MV1F_NONE;
  }
  return (offset - table) / stride;
}

// A range [first, first + count) of an array of total elements.
static bool MV1F_Range(MV1F_READER *r, uint32_t first, int64_t count, uint32_t total) {
  // An empty range passes whatever first is, which lets a record without items store a null
  // reference. For a non-empty range the sum is taken in 64 bits, so a first near the 32-bit limit
  // cannot wrap around.
  if (count < 0 || (count > 0 && (first == MV1F_NONE || uint64_t(first) + uint64_t(count) > total))) {
    return MV1F_Fail(r, u"record range out of range");
  }
  return true;
}

// A record's span of count elements of array from first, after MV1F_Range: null when empty.
template <typename T>
static bool MV1F_Span(MV1F_READER *r, uint32_t first, int64_t count, uint32_t total, T *array, T **out) {
  // On failure the out pointer is left as it was, which is null in the zeroed records of the base.
  if (!MV1F_Range(r, first, count, total)) return false;
  *out = count > 0 ? &array[first] : nullptr;
  return true;
}

// ---- 5. Internal functions: strings -------------------------------------------------------------

// The narrow and wide copies of the string at offset of the string area (see the header's encoding).
static bool MV1LoadMV1Image_GetStringChecked(MV1F_READER *r, uint32_t offset, const char **narrowOut,
                                             const wchar_t **wideOut) {
  MV1_BASE_MODEL *base = r->Base;
  const uint32_t area = r->H.StringArea, bytes = r->H.StringBytes;
  // Covers an empty string area too: with 0 bytes every offset is refused, and the search below
  // runs over at least one byte.
  if (offset >= bytes) return MV1F_Fail(r, u"string outside the string area");
  const char *text = reinterpret_cast<const char *>(r->Image + area + offset);
  // The search ends at the end of the area, so a string without its zero is noticed instead of
  // being read on into whatever follows.
  const void *end = std::memchr(text, 0, bytes - offset);
  if (end == nullptr) return MV1F_Fail(r, u"string not ended inside the string area");
  const int64_t length = static_cast<const char *>(end) - text;
  const int wideFormat = Char_GetWideFormat();
  // Names are converted once per offset and shared by all records that name the same offset.
  // Besides saving time this keeps the wide buffer sufficient, since repeated references take no
  // further room.
  if (r->StringCacheW[offset] == 0) {
    // The wide buffer holds two bytes per byte of the string area. The capacity passed on is what
    // is left of it, so strings that overlap each other can exhaust it but not run past it.
    const int64_t capacity = int64_t(bytes) * 2 - base->StringBytesUsedW;
    const int written = Char_ConvertString(text, length, r->H.Utf8 ? TEXT_ENCODING_UTF8 : TEXT_ENCODING_SHIFTJIS,
                                           reinterpret_cast<uint8_t *>(base->StringBufferW) + base->StringBytesUsedW,
                                           capacity, wideFormat);
    if (written <= 0) return MV1F_Fail(r, u"string does not convert");
    // Stored one higher than the real position, because 0 in the zeroed cache means "not converted
    // yet" and the first string really starts at position 0.
    r->StringCacheW[offset] = uint32_t(base->StringBytesUsedW) + 1;
    base->StringBytesUsedW += written;
  }
  const wchar_t *wide =
      reinterpret_cast<const wchar_t *>(reinterpret_cast<uint8_t *>(base->StringBufferW) + r->StringCacheW[offset] - 1);
  // Shift-JIS text already lies in the narrow buffer at the same offsets, copied in one piece
  // before any record is read, so the pointer is simply formed. UTF-8 text has to be made from the
  // wide copy in the current narrow format.
  if (!r->H.Utf8) {
    *narrowOut = base->StringBuffer + offset;
  } else {
    if (r->StringCacheA[offset] == 0) {
      const int64_t capacity = int64_t(bytes) - base->StringBytesUsed;
      // Starts from the wide copy, with -1 for a text that ends at its zero. The narrow buffer is
      // as large as the string area; text that needs more than the remaining room makes the load
      // fail here.
      const int written = Char_ConvertString(wide, -1, wideFormat, base->StringBuffer + base->StringBytesUsed, capacity,
                                             Char_GetNarrowFormat());
      if (written <= 0) return MV1F_Fail(r, u"string does not convert");
      r->StringCacheA[offset] = uint32_t(base->StringBytesUsed) + 1;
      base->StringBytesUsed += written;
    }
    *narrowOut = base->StringBuffer + r->StringCacheA[offset] - 1;
  }
  *wideOut = wide;
  return true;
}

// ---- 6. Internal functions: the layout of the base ----------------------------------------------

static uint64_t MV1F_StringBytes(const wchar_t *text) {
  uint64_t chars = 0;
  while (text != nullptr && text[chars] != 0) ++chars;
  // Counts the terminator and rounds up to 4. With a 2-byte wchar_t, "ab" gives (3 * 2 + 3) & ~3 =
  // 8 and a null text gives 4, so a null path still gets a place for an empty string.
  return ((chars + 1) * sizeof(wchar_t) + 3) & ~uint64_t(3);
}

// The one place that decides whether physics is loaded. The header, the layout and the record
// reading all ask it, so counts, arrays and loops agree with each other.
static bool MV1F_KeepsPhysics(const MV1F_READER *r) { return r->Source->Settings.PhysicsMode != 1; }

// The record arrays of the data block (the same sequence sizes the block and hands it out).
static void MV1F_LayoutData(MV1F_READER *r, MV1_BLOCK_LAYOUT *l, const wchar_t *folder) {
  const MV1F_HEADER &h = r->H;
  MV1_BASE_MODEL *b = r->Base;
  const MV1_LOAD_SOURCE *s = r->Source;
  // Without a block this is the measuring pass: the takes only add up and nothing is stored. Both
  // passes must make the same takes in the same order with the same counts, so a new array belongs
  // above the early return and never under a condition that differs between the passes.
  const bool fill = l->Block != nullptr;
  wchar_t *path = l->Take<wchar_t>(1, MV1F_StringBytes(s->FilePath));
  wchar_t *title = l->Take<wchar_t>(1, MV1F_StringBytes(s->FileTitle));
  wchar_t *folderCopy = l->Take<wchar_t>(1, MV1F_StringBytes(folder));
  MV1_BASE_FRAME *frames = l->Take<MV1_BASE_FRAME>(h.FrameCount);
  MV1_BASE_SKINBONE **useSkinBones = l->Take<MV1_BASE_SKINBONE *>(h.UseSkinBoneCount);
  MV1_SKINBONE_USE_FRAME *useFrames = l->Take<MV1_SKINBONE_USE_FRAME>(h.UseFrameCount);
  MV1_BASE_MATERIAL *materials = l->Take<MV1_BASE_MATERIAL>(h.MaterialCount);
  MV1_BASE_TEXTURE *textures = l->Take<MV1_BASE_TEXTURE>(h.TextureCount);
  MV1_BASE_MESH *meshes = l->Take<MV1_BASE_MESH>(h.MeshCount);
  MV1_BASE_LIGHT *lights = l->Take<MV1_BASE_LIGHT>(h.LightCount);
  MV1_BASE_SKINBONE *skinBones = l->Take<MV1_BASE_SKINBONE>(h.SkinBoneCount);
  MV1_BASE_TRIANGLE_LIST *lists = l->Take<MV1_BASE_TRIANGLE_LIST>(h.ListCount);
  // Twice the index count: the first half takes the lists' own indices, the second half the
  // indices of their toon outlines, at the same positions.
  uint16_t *indices = l->Take<uint16_t>(uint64_t(h.IndexCount) * 2);
  char *strings = l->Take<char>(h.StringBytes);
  wchar_t *stringsW = l->Take<wchar_t>(uint64_t(h.StringBytes) * 2, 1);
  uint32_t *drawTable = l->Take<uint32_t>(h.DrawTableBytes, 1);
  uint32_t *matrixTable = l->Take<uint32_t>(h.MatrixTableBytes, 1);
  uint8_t *keyData = l->Take<uint8_t>(h.KeyDataBytes);
  MV1_BASE_KEYSET *keySets = l->Take<MV1_BASE_KEYSET>(h.KeySetCount);
  MV1_BASE_ANIM *anims = l->Take<MV1_BASE_ANIM>(h.AnimCount);
  MV1_BASE_ANIMSET *animSets = l->Take<MV1_BASE_ANIMSET>(h.AnimSetCount);
  // One pointer for every pair of animation set and frame. The set selects the row and the frame
  // the column; pairs without an animation stay null from the zeroed block.
  MV1_BASE_ANIM **animTable = l->Take<MV1_BASE_ANIM *>(uint64_t(h.AnimSetCount) * h.FrameCount);
  MV1_BASE_SHAPE *shapes = l->Take<MV1_BASE_SHAPE>(h.ShapeCount);
  MV1_BASE_SHAPE_MESH *shapeMeshes = l->Take<MV1_BASE_SHAPE_MESH>(h.ShapeMeshCount);
  const bool physics = MV1F_KeepsPhysics(r);
  MV1_BASE_PHYSICS_RIGIDBODY *bodies = l->Take<MV1_BASE_PHYSICS_RIGIDBODY>(physics ? h.RigidBodyCount : 0);
  MV1_BASE_PHYSICS_JOINT *joints = l->Take<MV1_BASE_PHYSICS_JOINT>(physics ? h.JointCount : 0);
  // Everything below writes into the blocks or the base, which in the measuring pass is only a
  // temporary record.
  if (!fill) return;
  b->FilePath = path;
  b->FileTitle = title;
  b->FolderPath = folderCopy;
  Base_WStrCopyBuf(path, int64_t(MV1F_StringBytes(s->FilePath)), s->FilePath);
  Base_WStrCopyBuf(title, int64_t(MV1F_StringBytes(s->FileTitle)), s->FileTitle != nullptr ? s->FileTitle : L"");
  Base_WStrCopyBuf(folderCopy, int64_t(MV1F_StringBytes(folder)), folder != nullptr ? folder : L"");
  b->FrameCount = int32_t(h.FrameCount);
  b->Frames = frames;
  b->FrameUseSkinBoneCount = int32_t(h.UseSkinBoneCount);
  b->FrameUseSkinBones = useSkinBones;
  b->SkinBoneUseFrameCount = int32_t(h.UseFrameCount);
  b->SkinBoneUseFrames = useFrames;
  b->MaterialCount = int32_t(h.MaterialCount);
  b->Materials = materials;
  b->TextureCount = int32_t(h.TextureCount);
  b->Textures = textures;
  b->MeshCount = int32_t(h.MeshCount);
  b->Meshes = meshes;
  b->LightCount = int32_t(h.LightCount);
  b->Lights = lights;
  b->SkinBoneCount = int32_t(h.SkinBoneCount);
  b->SkinBones = skinBones;
  b->TriangleListCount = int32_t(h.ListCount);
  b->TriangleLists = lists;
  b->Indices = indices;
  // Also the distance between the two halves of the index array, which the triangle-list reader
  // uses to find the place of the outline indices.
  b->IndexCapacity = int32_t(h.IndexCount);
  b->StringBuffer = strings;
  b->StringBufferW = stringsW;
  b->DrawChangeTableSize = int32_t(h.DrawTableBytes);
  b->DrawChangeTable = drawTable;
  b->MatrixChangeTableSize = int32_t(h.MatrixTableBytes);
  b->MatrixChangeTable = matrixTable;
  b->KeyData = keyData;
  b->AnimKeySetCount = int32_t(h.KeySetCount);
  b->AnimKeySets = keySets;
  b->AnimCount = int32_t(h.AnimCount);
  b->Anims = anims;
  b->AnimSetCount = int32_t(h.AnimSetCount);
  b->AnimSets = animSets;
  b->AnimTable = animTable;
  b->ShapeCount = int32_t(h.ShapeCount);
  b->Shapes = shapes;
  b->ShapeMeshCount = int32_t(h.ShapeMeshCount);
  b->ShapeMeshes = shapeMeshes;
  b->PhysicsRigidBodyCount = physics ? int32_t(h.RigidBodyCount) : 0;
  b->PhysicsRigidBodies = bodies;
  b->PhysicsJointCount = physics ? int32_t(h.JointCount) : 0;
  b->PhysicsJoints = joints;
}

// The vertex-shaped areas of the vertex block, from its first 16-byte boundary.
static void MV1F_LayoutVertices(MV1F_READER *r, MV1_BLOCK_LAYOUT *l) {
  const MV1F_HEADER &h = r->H;
  MV1_BASE_MODEL *b = r->Base;
  // The bytes per vertex here (32, 48 and 64) are repeated as capacities in
  // MV1F_ReadTriangleLists; change both together, or the checks there no longer match the room
  // taken here.
  void *normal = l->Take<uint8_t>(uint64_t(h.Vertices[0]) * 32);
  void *skin4 = l->Take<uint8_t>(uint64_t(h.Vertices[1]) * 48);
  void *skin8 = l->Take<uint8_t>(uint64_t(h.Vertices[2]) * 64);
  void *freeBone = l->Take<uint8_t>(h.FreeBoneBytes);
  int32_t *listIndices = l->Take<int32_t>(h.ListIndexCount);
  MV1_BASE_MESH_FACE *faces = l->Take<MV1_BASE_MESH_FACE>(h.FaceCount);
  MV1_BASE_NORMAL *normals = l->Take<MV1_BASE_NORMAL>(h.NormalCount);
  void *positions = l->Take<uint8_t>(h.PositionBytes);
  // The size is summed from the mesh records by MV1F_WalkChains, which therefore has to run before
  // either layout pass.
  void *meshVertices = l->Take<uint8_t>(r->MeshVertexBytes);
  MV1_BASE_SHAPE_VERTEX *shapeVertices = l->Take<MV1_BASE_SHAPE_VERTEX>(h.ShapeVertexCount);
  if (l->Block == nullptr) return;
  b->NormalVertices = normal;
  b->Skin4Vertices = skin4;
  b->Skin8Vertices = skin8;
  b->FreeBoneVertices = freeBone;
  b->TriangleListIndices = listIndices;
  b->MeshFaces = faces;
  b->FrameNormals = normals;
  b->FramePositions = positions;
  b->MeshVertices = meshVertices;
  b->ShapeVertices = shapeVertices;
}

// ---- 7. Internal functions: the header and the record chains ------------------------------------

static bool MV1F_ReadHeader(MV1F_READER *r) {
  MV1F_HEADER &h = r->H;
  // One check covers the whole header, so none of the reads down to offset 249 can fail.
  if (!MV1F_Has(r, 4, MV1F_HEADER_END - 4)) return false;
  h.Value8 = MV1F_I32(r, 8);
  h.DrawTableBytes = MV1F_U32(r, 16);
  h.MatrixTableBytes = MV1F_U32(r, 20);
  h.DrawTable = MV1F_U32(r, 24);
  h.MatrixTable = MV1F_U32(r, 28);
  h.FrameCount = MV1F_U32(r, 32);
  h.FirstFrame = MV1F_U32(r, 36);
  h.TopFrameCount = MV1F_U32(r, 40);
  h.FirstTopFrame = MV1F_U32(r, 44);
  h.LastTopFrame = MV1F_U32(r, 48);
  h.UseSkinBoneCount = MV1F_U32(r, 52);
  h.UseSkinBoneTable = MV1F_U32(r, 56);
  h.MaterialCount = MV1F_U32(r, 60);
  h.FirstMaterial = MV1F_U32(r, 64);
  h.TextureCount = MV1F_U32(r, 68);
  h.FirstTexture = MV1F_U32(r, 72);
  h.MeshCount = MV1F_U32(r, 76);
  h.FirstMesh = MV1F_U32(r, 80);
  h.LightCount = MV1F_U32(r, 84);
  h.FirstLight = MV1F_U32(r, 88);
  h.SkinBoneCount = MV1F_U32(r, 92);
  h.FirstSkinBone = MV1F_U32(r, 96);
  h.UseFrameCount = MV1F_U32(r, 100);
  h.UseFrameTable = MV1F_U32(r, 104);
  h.ListCount = MV1F_U32(r, 108);
  h.FirstList = MV1F_U32(r, 112);
  h.Vertices[0] = MV1F_U32(r, 124);
  h.Vertices[1] = MV1F_U32(r, 128);
  h.Vertices[2] = MV1F_U32(r, 132);
  h.FreeBoneBytes = MV1F_U32(r, 136);
  h.PositionBytes = MV1F_U32(r, 140);
  h.NormalCount = MV1F_U32(r, 144);
  h.FaceCount = MV1F_U32(r, 152);
  h.ListIndexCount = MV1F_U32(r, 156);
  h.IndexCount = MV1F_U32(r, 160);
  h.Value164 = MV1F_I32(r, 164);
  h.Value168 = MV1F_I32(r, 168);
  h.StringBytes = MV1F_U32(r, 172);
  h.StringArea = MV1F_U32(r, 176);
  h.KeyDataBytes = MV1F_U32(r, 180);
  h.KeySetCount = MV1F_U32(r, 192);
  h.KeySetStride = MV1F_U32(r, 196);
  h.FirstKeySet = MV1F_U32(r, 200);
  h.AnimCount = MV1F_U32(r, 204);
  h.AnimStride = MV1F_U32(r, 208);
  h.FirstAnim = MV1F_U32(r, 212);
  h.AnimSetCount = MV1F_U32(r, 216);
  h.FirstAnimSet = MV1F_U32(r, 220);
  h.ShapeBlock = MV1F_U32(r, 240);
  h.PhysicsBlock = MV1F_U32(r, 244);
  h.ModelKind = MV1F_U8(r, 248);
  h.Utf8 = MV1F_U8(r, 249);
  if (h.ShapeBlock != 0) {
    if (!MV1F_Has(r, h.ShapeBlock, MV1F_SHAPE_BLOCK_BYTES)) return false;
    h.ShapeCount = MV1F_U32(r, uint64_t(h.ShapeBlock) + 8);
    h.FirstShape = MV1F_U32(r, uint64_t(h.ShapeBlock) + 12);
    h.ShapeMeshCount = MV1F_U32(r, uint64_t(h.ShapeBlock) + 16);
    h.FirstShapeMesh = MV1F_U32(r, uint64_t(h.ShapeBlock) + 20);
    h.ShapeVertexCount = MV1F_U32(r, uint64_t(h.ShapeBlock) + 24);
    h.ShapeValues[0] = MV1F_I32(r, uint64_t(h.ShapeBlock) + 40);
    h.ShapeVertexStride = MV1F_U32(r, uint64_t(h.ShapeBlock) + 44);
    // The values lie around the stride at 44: the first one at 40, then i = 1 to 4 at 48, 52, 56
    // and 60, which ends exactly at the block's 64 bytes.
    for (int i = 1; i < 5; ++i) h.ShapeValues[i] = MV1F_I32(r, uint64_t(h.ShapeBlock) + 44 + 4 * uint64_t(i));
    // Each shape vertex is found by a multiple of this stride and 28 bytes are read from it. A
    // file without shape vertices may hold anything here.
    if (h.ShapeVertexCount != 0 && h.ShapeVertexStride < MV1F_SHAPE_VERTEX_BYTES) {
      return MV1F_Fail(r, u"shape-vertex records too short");
    }
  }
  // With physics switched off the counts stay 0, so the body and joint chains are not even walked.
  if (h.PhysicsBlock != 0 && MV1F_KeepsPhysics(r)) {
    if (!MV1F_Has(r, h.PhysicsBlock, MV1F_PHYSICS_BLOCK_BYTES)) return false;
    h.Gravity = MV1F_F32(r, h.PhysicsBlock);
    h.RigidBodyCount = MV1F_U32(r, uint64_t(h.PhysicsBlock) + 4);
    h.FirstRigidBody = MV1F_U32(r, uint64_t(h.PhysicsBlock) + 8);
    h.JointCount = MV1F_U32(r, uint64_t(h.PhysicsBlock) + 12);
    h.FirstJoint = MV1F_U32(r, uint64_t(h.PhysicsBlock) + 16);
  }
  // Every record of a count lies in the file: a count larger than the file can hold is damage.
  const struct {
    uint32_t Count;
    uint64_t Bytes;
  } counts[] = {{h.FrameCount, MV1F_FRAME_BYTES},       {h.MaterialCount, MV1F_MATERIAL_BYTES},
                {h.TextureCount, MV1F_TEXTURE_BYTES},   {h.MeshCount, MV1F_MESH_BYTES},
                {h.LightCount, MV1F_LIGHT_BYTES},       {h.SkinBoneCount, MV1F_SKINBONE_BYTES},
                {h.ListCount, MV1F_LIST_BYTES},         {h.UseSkinBoneCount, 4},
                {h.UseFrameCount, 8},                   {h.KeySetCount, MV1F_KEYSET_BYTES},
                {h.AnimCount, MV1F_ANIM_BYTES},         {h.AnimSetCount, MV1F_ANIMSET_BYTES},
                {h.ShapeCount, MV1F_SHAPE_BYTES},       {h.ShapeMeshCount, MV1F_SHAPE_MESH_BYTES},
                {h.RigidBodyCount, MV1F_RIGIDBODY_BYTES}, {h.JointCount, MV1F_JOINT_BYTES},
                {h.TopFrameCount, 1},                   {h.DrawTableBytes, 1},
                {h.MatrixTableBytes, 1},                {h.StringBytes, 1}};
  // Bounds every allocation that follows by the size of the image, before any chain is followed.
  // 1000 frames need 244000 bytes, so a smaller image claiming 1000 frames is refused. The product
  // is formed in 64 bits.
  for (const auto &c : counts) {
    if (uint64_t(c.Count) * c.Bytes > r->Size) return MV1F_Fail(r, u"count larger than the file");
  }
  // Keeps the sum of both counts inside an int, as it is formed just below for the size of the
  // draw table.
  if (h.FrameCount > INT32_MAX / 2 || h.MeshCount > INT32_MAX / 2) return MV1F_Fail(r, u"count too large");
  // Key-set references are turned into indices with the constant record size, so another stride
  // would produce wrong positions. Animations are read through their stored stride and may be
  // longer.
  if (h.KeySetCount != 0 && h.KeySetStride != MV1F_KEYSET_BYTES) return MV1F_Fail(r, u"key-set stride");
  if (h.AnimCount != 0 && h.AnimStride < MV1F_ANIM_BYTES) return MV1F_Fail(r, u"animation stride");
  if ((h.DrawTableBytes & 3) != 0 || (h.MatrixTableBytes & 3) != 0) return MV1F_Fail(r, u"change-table size");
  // These areas are reached through tables and fixed strides, not chains, so they are checked here
  // as a whole. The bone-user table may be missing, with offset 0, and is then rebuilt later. The
  // last animation needs only the 28 bytes that are read: with 3 records of stride 40 the area is
  // 2 * 40 + 28 = 108 bytes.
  if (!MV1F_Has(r, h.DrawTable, h.DrawTableBytes) || !MV1F_Has(r, h.MatrixTable, h.MatrixTableBytes) ||
      !MV1F_Has(r, h.StringArea, h.StringBytes) || !MV1F_Has(r, h.UseSkinBoneTable, uint64_t(h.UseSkinBoneCount) * 4) ||
      (h.UseFrameTable != 0 && !MV1F_Has(r, h.UseFrameTable, uint64_t(h.UseFrameCount) * 8)) ||
      !MV1F_Has(r, h.FirstSkinBone, uint64_t(h.SkinBoneCount) * MV1F_SKINBONE_BYTES) ||
      (h.KeySetCount != 0 && !MV1F_Has(r, h.FirstKeySet, uint64_t(h.KeySetCount) * MV1F_KEYSET_BYTES)) ||
      (h.AnimCount != 0 && !MV1F_Has(r, h.FirstAnim, uint64_t(h.AnimCount - 1) * h.AnimStride + MV1F_ANIM_BYTES))) {
    return false;
  }
  if (h.TopFrameCount > h.FrameCount) return MV1F_Fail(r, u"root-frame count");
  // Words of 32 bits with room for one bit per frame and mesh: 40 frames and 30 meshes give 70 /
  // 32 + 1 = 3. An exact multiple gets one spare word, and the result is never 0.
  r->DrawWords = int32_t((h.FrameCount + h.MeshCount) / 32 + 1);
  r->MatrixWords = int32_t(h.FrameCount / 32 + 1);
  return true;
}

static bool MV1F_WalkChains(MV1F_READER *r) {
  // Turns each chain into an array of offsets, so the readers below can go through the records by
  // index. The arrays stay with the reader even on failure and are released by MV1F_FreeWork.
  const MV1F_HEADER &h = r->H;
  struct {
    uint32_t **Out;
    uint32_t First, Count;
    uint64_t Bytes;
  } chains[] = {{&r->FrameOffsets, h.FirstFrame, h.FrameCount, MV1F_FRAME_BYTES},
                {&r->MaterialOffsets, h.FirstMaterial, h.MaterialCount, MV1F_MATERIAL_BYTES},
                {&r->TextureOffsets, h.FirstTexture, h.TextureCount, MV1F_TEXTURE_BYTES},
                {&r->MeshOffsets, h.FirstMesh, h.MeshCount, MV1F_MESH_BYTES},
                {&r->LightOffsets, h.FirstLight, h.LightCount, MV1F_LIGHT_BYTES},
                {&r->ListOffsets, h.FirstList, h.ListCount, MV1F_LIST_BYTES},
                {&r->ShapeOffsets, h.FirstShape, h.ShapeCount, MV1F_SHAPE_BYTES},
                {&r->ShapeMeshOffsets, h.FirstShapeMesh, h.ShapeMeshCount, MV1F_SHAPE_MESH_BYTES},
                {&r->RigidBodyOffsets, h.FirstRigidBody, h.RigidBodyCount, MV1F_RIGIDBODY_BYTES},
                {&r->JointOffsets, h.FirstJoint, h.JointCount, MV1F_JOINT_BYTES},
                {&r->AnimSetOffsets, h.FirstAnimSet, h.AnimSetCount, MV1F_ANIMSET_BYTES}};
  for (auto &chain : chains) {
    *chain.Out = MV1F_WalkChain(r, chain.First, chain.Count, chain.Bytes);
    // Asks for the fault and not for a null array, since an empty chain gives null as well.
    if (r->Fault != nullptr) return false;
  }
  // The meshes' vertex records size the mesh-vertex area.
  for (uint32_t i = 0; i < h.MeshCount; ++i) {
    const uint64_t m = r->MeshOffsets[i];
    // The same formula as VertexUnitSize in MV1F_ReadMeshes; both must change together. Two UV
    // sets of two floats add 4 * 2 * 2 = 16 bytes to the fixed part.
    const uint64_t unit = MV1_MESH_VERTEX_FIXED_BYTES + 4 * uint64_t(MV1F_U8(r, m + 58)) * MV1F_U8(r, m + 59);
    const int32_t vertices = MV1F_I32(r, m + 64);
    // Tested before the conversion to an unsigned 64-bit number, where a negative count would
    // become enormous.
    if (vertices < 0) return MV1F_Fail(r, u"mesh vertex count");
    r->MeshVertexBytes += uint64_t(vertices) * unit;
  }
  return r->Fault == nullptr;
}

static void MV1F_ChangeInfo(MV1F_READER *r, MV1_CHANGE_INFO *info, uint64_t record, uint32_t *table, uint32_t tableAt,
                            uint32_t tableBytes, int32_t words, bool hasFill) {
  info->Target = MV1F_I32(r, record);
  const uint32_t fill = hasFill ? MV1F_U32(r, record + 4) : 0;
  info->CheckBit = MV1F_U32(r, record + 8);
  info->Size = hasFill ? MV1F_U32(r, record + 12) : 0;
  info->Fill = nullptr;
  // Target is a word number in an instance's table, and a fill covers Size words from there. A
  // negative Target is caught first, so the 64-bit sum only sees real positions.
  if (info->Target < 0 || info->Target >= words || (hasFill && uint64_t(info->Target) + info->Size > uint64_t(words))) {
    MV1F_Fail(r, u"change bits outside the instance's table");
    return;
  }
  if (fill != 0) {
    // The fill has to be a whole number of words inside the stored table. That table is copied
    // into the base, so the file offset becomes a pointer into the copy: with the table at 400, a
    // fill at 412 is word 3.
    if (fill < tableAt || ((fill - tableAt) & 3) != 0 || uint64_t(fill - tableAt) + uint64_t(info->Size) * 4 > tableBytes) {
      MV1F_Fail(r, u"change-bit fill outside its table");
      return;
    }
    info->Fill = table + (fill - tableAt) / 4;
  } else {
    // Without fill data the size is dropped as well, so a non-zero Size always comes with a valid
    // Fill pointer.
    info->Size = 0;
  }
}

// ---- 8. Internal functions: frames --------------------------------------------------------------

static void MV1F_ReadGeometry(MV1F_READER *r, MV1_BASE_FRAME *frame, uint32_t flags, uint32_t dataAt) {
  MV1_BASE_MODEL *base = r->Base;
  // The data follows in one run: positions, then bone weights, then normals. Each part starts
  // where the previous one ended, and its length depends on the flags, so no part can be skipped
  // or read out of order.
  MV1F_CURSOR c = {r, dataAt};
  const int count = frame->PositionCount;
  // Positions.
  if (flags & MV1F_GEOM_QUANT_POSITION) {
    // Three pairs of smallest value and extent, for x, y and z.
    float header[6];
    for (float &v : header) v = MV1F_ReadF32(&c);
    if (!MV1F_CursorHas(&c, uint64_t(count), 6)) return;
    for (int i = 0; i < count; ++i) {
      VEC3F &p = MV1_FramePosition(frame, i)->Position;
      // Raw number times extent through 60000, plus the smallest value. With a smallest value of
      // 10 and an extent of 6, the raw number 30000 gives 3 + 10 = 13.
      p.x = float(MV1F_ReadU16(&c)) * header[1] / MV1F_QUANT_POSITION_STEPS + header[0];
      p.y = float(MV1F_ReadU16(&c)) * header[3] / MV1F_QUANT_POSITION_STEPS + header[2];
      p.z = float(MV1F_ReadU16(&c)) * header[5] / MV1F_QUANT_POSITION_STEPS + header[4];
    }
  } else {
    if (!MV1F_CursorHas(&c, uint64_t(count), 12)) return;
    for (int i = 0; i < count; ++i) {
      VEC3F &p = MV1_FramePosition(frame, i)->Position;
      p.x = MV1F_ReadF32(&c);
      p.y = MV1F_ReadF32(&c);
      p.z = MV1F_ReadF32(&c);
    }
  }
  // Bone weights.
  const int slotBytes = (flags & MV1F_GEOM_SLOT16) ? 2 : 1;
  const int weightBytes = (flags & MV1F_GEOM_WEIGHT16) ? 2 : 1;
  const uint32_t slotEnd = slotBytes == 2 ? 0xFFFFu : 0xFFu;
  const float weightScale = weightBytes == 2 ? 65535.0f : 255.0f;
  // The weight data has no fixed length per position, so it cannot be checked in one go. Each read
  // checks itself and the loop stops at the first fault.
  for (int i = 0; i < count && r->Fault == nullptr; ++i) {
    MV1_BASE_POSITION *position = MV1_FramePosition(frame, i);
    // All places are marked unused first, because a position may name fewer bones than the frame's
    // maximum or none at all.
    for (int j = 0; j < frame->MaxBoneBlendCount; ++j) position->Bones[j] = MV1_BONE_WEIGHT{-1, 0.0f};
    if (flags & MV1F_GEOM_NO_WEIGHTS) continue;
    int read = 0;
    float sum = 0.0f;
    for (int j = 0; j < frame->MaxBoneBlendCount; ++j) {
      const uint32_t slot = MV1F_ReadWidth(&c, slotBytes);
      // The end mark is present only when a position uses fewer bones than the maximum. With all
      // places filled the loop ends by its count and the next bytes already belong to the next
      // position.
      if (slot == slotEnd) break;
      // The slot is a position in the frame's own bone list, not a skin-bone number.
      // UseSkinBoneCount must therefore be set before the geometry is read.
      if (slot >= uint32_t(frame->UseSkinBoneCount)) {
        MV1F_Fail(r, u"bone slot outside the frame's bone list");
        return;
      }
      const float weight = float(MV1F_ReadWidth(&c, weightBytes)) / weightScale;
      position->Bones[j] = MV1_BONE_WEIGHT{int32_t(slot), weight};
      sum += weight;
      read += 1;
    }
    // Rounding to 8 or 16 bits can leave the sum slightly short; the last bone read takes up the
    // difference so the weights reach 1. A single bone keeps its stored weight, and sums above 1
    // are left alone.
    if (read >= 2 && sum < 1.0f) position->Bones[read - 1].Weight += 1.0f - sum;
  }
  // Normals.
  const uint32_t format = flags & MV1F_GEOM_NORMAL_FORMAT;
  if (format == 0 || r->Fault != nullptr) return;
  const int components = (flags & MV1F_GEOM_TANGENTS) ? 9 : 3;
  // Format 3 is the only value left for 4 bytes, since 0 has returned above.
  const int bytes = format == 1 ? 1 : format == 2 ? 2 : 4;
  if (!MV1F_CursorHas(&c, uint64_t(frame->NormalCount) * uint64_t(components), uint64_t(bytes))) return;
  for (int i = 0; i < frame->NormalCount; ++i) {
    float values[9] = {};
    for (int k = 0; k < components; ++k) {
      // The byte is read as signed, so 127 gives 1 and -127 gives -1. The 16-bit form works in the
      // same way with 32767.
      if (format == 1) values[k] = float(int8_t(MV1F_ReadU8(&c))) / 127.0f;
      else if (format == 2) values[k] = float(int16_t(MV1F_ReadU16(&c))) / 32767.0f;
      else values[k] = MV1F_ReadF32(&c);
    }
    MV1_BASE_NORMAL &n = frame->Normals[i];
    n.Normal = VEC3F{values[0], values[1], values[2]};
    if (components == 9) {
      n.Tangent = VEC3F{values[3], values[4], values[5]};
      n.Binormal = VEC3F{values[6], values[7], values[8]};
    }
  }
  // Set from the data actually read, on top of the flags stored in the frame's record.
  if (flags & MV1F_GEOM_TANGENTS) frame->Flags |= MV1_FRAME_FLAG_TANGENTS;
  (void)base;
}

static bool MV1F_ReadFrames(MV1F_READER *r, bool *someFrameWithoutNormals) {
  const MV1F_HEADER &h = r->H;
  MV1_BASE_MODEL *base = r->Base;
  const bool ignoreScale = r->Source->Settings.IgnoreScale != 0;
  // Fills the frame records in chain order, so a frame's array position equals its place in the
  // chain. Strings, change tables and reserved areas must already be in place; the records pointed
  // to may still be empty, because only their addresses are needed at this point.
  for (uint32_t i = 0; i < h.FrameCount && r->Fault == nullptr; ++i) {
    const uint64_t f = r->FrameOffsets[i];
    MV1_BASE_FRAME *frame = &base->Frames[i];
    frame->Container = base;
    frame->Index = int32_t(i);
    if (!MV1LoadMV1Image_GetStringChecked(r, MV1F_U32(r, f + 8), &frame->Name, &frame->NameW)) return false;
    MV1F_ChangeInfo(r, &frame->DrawChangeInfo, f + 16, base->DrawChangeTable, h.DrawTable, h.DrawTableBytes,
                    r->DrawWords, true);
    MV1F_ChangeInfo(r, &frame->MatrixChangeInfo, f + 32, base->MatrixChangeTable, h.MatrixTable, h.MatrixTableBytes,
                    r->MatrixWords, true);
    frame->TotalMeshCount = MV1F_I32(r, f + 48);
    frame->TotalChildCount = MV1F_I32(r, f + 52);
    MV1_BASE_FRAME **links[5] = {&frame->Parent, &frame->FirstChild, &frame->LastChild, &frame->Prev, &frame->Next};
    for (int k = 0; k < 5; ++k) {
      // The five links lie at 56 to 72 as file offsets, 0 for none. Each one only becomes a
      // pointer to some valid frame here; whether the links fit together is decided by
      // MV1F_CheckHierarchy.
      const uint32_t index = MV1F_RefIndex(r, MV1F_U32(r, f + 56 + 4 * uint64_t(k)), 12, h.FrameCount, true);
      *links[k] = index == MV1F_NONE ? nullptr : &base->Frames[index];
    }
    frame->Translate = MV1F_Vec3(r, f + 76);
    // Replaces the stored scale entirely. The animation reader empties the scale keys under the
    // same setting, so animation does not bring it back.
    frame->Scale = ignoreScale ? VEC3F{1.0f, 1.0f, 1.0f} : MV1F_Vec3(r, f + 88);
    frame->Rotate = MV1F_Vec3(r, f + 100);
    frame->RotateOrder = MV1F_I32(r, f + 112);
    for (int k = 0; k < 4; ++k) frame->Quaternion[k] = MV1F_F32(r, f + 116 + 4 * uint64_t(k));
    frame->Flags = MV1F_U32(r, f + 132);
    frame->IgnoreParentTransform = (frame->Flags & MV1_FRAME_FLAG_IGNORE_PARENT) ? 1 : 0;
    frame->FrameValueA = MV1F_I32(r, f + 136);
    frame->FrameValueB = MV1F_I32(r, f + 140);
    frame->FrameValueC = MV1F_I32(r, f + 144);
    frame->MeshCount = MV1F_I32(r, f + 148);
    const uint32_t firstMesh = MV1F_RefIndex(r, MV1F_U32(r, f + 152), 8, h.MeshCount, true);
    if (!MV1F_Span(r, firstMesh, frame->MeshCount, h.MeshCount, base->Meshes, &frame->Meshes)) return false;
    frame->SkinBoneCount = MV1F_I32(r, f + 156);
    if (frame->SkinBoneCount > 0) {
      // Skin bones form a plain table, so the reference is turned into an index by its distance
      // from the table's start. This is done only for a positive count, since an unused offset
      // need not lie in the table.
      const uint32_t first = MV1F_TableIndex(r, MV1F_U32(r, f + 160), h.FirstSkinBone, MV1F_SKINBONE_BYTES, h.SkinBoneCount);
      if (!MV1F_Range(r, first, frame->SkinBoneCount, h.SkinBoneCount)) return false;
      frame->SkinBones = &base->SkinBones[first];
    } else if (frame->SkinBoneCount < 0) {
      return MV1F_Fail(r, u"skin-bone count");
    }
    frame->UseSkinBoneCount = MV1F_I32(r, f + 164);
    if (frame->UseSkinBoneCount > 0) {
      const uint32_t first = MV1F_TableIndex(r, MV1F_U32(r, f + 168), h.UseSkinBoneTable, 4, h.UseSkinBoneCount);
      if (!MV1F_Range(r, first, frame->UseSkinBoneCount, h.UseSkinBoneCount)) return false;
      // The frame gets its part of the list now, but the pointers in it are filled only by
      // MV1F_ReadSkinBones. Until then they are null and must not be followed.
      frame->UseSkinBones = &base->FrameUseSkinBones[first];
    } else if (frame->UseSkinBoneCount < 0) {
      return MV1F_Fail(r, u"bone-list count");
    }
    const uint32_t light = MV1F_RefIndex(r, MV1F_U32(r, f + 172), 12, h.LightCount, true);
    frame->Light = light == MV1F_NONE ? nullptr : &base->Lights[light];
    const uint32_t geometry = MV1F_U16(r, f + 176);
    frame->MaxBoneBlendCount = MV1F_U16(r, f + 178);
    frame->SmoothingAngle = MV1F_F32(r, f + 180);
    frame->SmoothingAngleUsed = MV1F_I32(r, f + 184);
    frame->PositionCount = MV1F_I32(r, f + 188);
    frame->NormalCount = MV1F_I32(r, f + 192);
    const uint32_t dataAt = MV1F_U32(r, f + 196);
    // Three floats for the position plus a slot number and a weight of 4 bytes each per bone: a
    // frame with up to 4 bones uses 12 + 8 * 4 = 44 bytes per position.
    frame->PositionUnitSize = 12 + 8 * frame->MaxBoneBlendCount;
    if (frame->PositionCount < 0 || frame->NormalCount < 0) return MV1F_Fail(r, u"position or normal count");
    const uint64_t positionBytes = uint64_t(frame->PositionCount) * uint64_t(frame->PositionUnitSize);
    // Frames take their positions and normals one after another from shared areas whose sizes come
    // from the header. The sum over all frames must fit, so the check uses what earlier frames
    // have already taken.
    if (uint64_t(base->FramePositionBytesUsed) + positionBytes > r->H.PositionBytes ||
        uint64_t(base->FrameNormalUsed) + uint64_t(frame->NormalCount) > r->H.NormalCount) {
      return MV1F_Fail(r, u"positions or normals beyond the reserved areas");
    }
    if (frame->PositionCount > 0) {
      frame->Positions = static_cast<uint8_t *>(base->FramePositions) + base->FramePositionBytesUsed;
      frame->Normals = frame->NormalCount > 0 ? base->FrameNormals + base->FrameNormalUsed : nullptr;
      base->FramePositionBytesUsed += int32_t(positionBytes);
      base->FrameNormalUsed += frame->NormalCount;
      // Reported to the caller, which computes normals once all faces are known. They cannot be
      // made here because neither meshes nor triangles have been read yet.
      if ((geometry & MV1F_GEOM_NORMAL_FORMAT) == 0) *someFrameWithoutNormals = true;
      MV1F_ReadGeometry(r, frame, geometry, dataAt);
    } else {
      // A frame without positions takes no normals from the shared area, so its count must not
      // claim any.
      frame->NormalCount = 0;
    }
    const uint32_t shapeList = MV1F_U32(r, f + 216);
    if (shapeList != 0) {
      // The offset leads to a small pair outside the frame record: the number of shapes and the
      // first one. Both reads check themselves, and the range check refuses a negative count.
      frame->ShapeCount = MV1F_I32(r, shapeList);
      const uint32_t first = MV1F_RefIndex(r, MV1F_U32(r, uint64_t(shapeList) + 4), 12, h.ShapeCount, true);
      if (!MV1F_Span(r, first, frame->ShapeCount, h.ShapeCount, base->Shapes, &frame->Shapes)) return false;
    }
    frame->PreRotate = MV1F_Vec3(r, f + 220);
    frame->PostRotate = MV1F_Vec3(r, f + 232);
  }
  return r->Fault == nullptr;
}

// The hierarchy must be a forest in depth-first order with consistent links: walks over it end.
static bool MV1F_CheckHierarchy(MV1F_READER *r) {
  MV1_BASE_MODEL *base = r->Base;
  const int count = base->FrameCount;
  int linked = 0;
  // Walks one list of siblings and tests each link from both sides: the parent and the previous
  // frame must agree, and the last frame reached must be the one recorded as last.
  auto walk = [&](MV1_BASE_FRAME *parent, MV1_BASE_FRAME *first, MV1_BASE_FRAME *last) -> bool {
    MV1_BASE_FRAME *previous = nullptr;
    int steps = 0;
    for (MV1_BASE_FRAME *f = first; f != nullptr; f = f->Next) {
      // A list that runs in a circle would never reach null, so the walk gives up after more steps
      // than there are frames.
      if (++steps > count || f->Parent != parent || f->Prev != previous) return false;
      // Children come after their parent in the array. Indices rise along every path downwards, so
      // no frame can be its own ancestor, and a single pass in array order meets parents first.
      if (parent != nullptr && f->Index <= parent->Index) return false;
      previous = f;
    }
    linked += steps;
    return previous == last;
  };
  if (!walk(nullptr, base->FirstTopFrame, base->LastTopFrame)) return MV1F_Fail(r, u"frame hierarchy");
  int roots = 0;
  for (MV1_BASE_FRAME *f = base->FirstTopFrame; f != nullptr; f = f->Next) ++roots;
  if (roots != base->TopFrameCount) return MV1F_Fail(r, u"root-frame count");
  for (int i = 0; i < count; ++i) {
    MV1_BASE_FRAME *frame = &base->Frames[i];
    if (!walk(frame, frame->FirstChild, frame->LastChild)) return MV1F_Fail(r, u"frame hierarchy");
  }
  // Each frame is accepted only in the list of its own parent, so it is counted at most once. A
  // total equal to the frame count means that none is left out: one root with two children gives 1
  // + 2 + 0 + 0 = 3. Detached groups of frames are found here.
  if (linked != count) return MV1F_Fail(r, u"frame hierarchy");
  return true;
}

// ---- 9. Internal functions: textures, materials and lights --------------------------------------

static bool MV1F_ReadTextures(MV1F_READER *r, const wchar_t *folder) {
  const MV1F_HEADER &h = r->H;
  MV1_BASE_MODEL *base = r->Base;
  const MV1_LOAD_SETTINGS &settings = r->Source->Settings;
  for (uint32_t i = 0; i < h.TextureCount; ++i) {
    const uint64_t t = r->TextureOffsets[i];
    MV1_BASE_TEXTURE *texture = &base->Textures[i];
    // Set before anything can fail, because the zeroed record would otherwise hold 0 instead of
    // "no graphic".
    texture->GraphHandle = -1;
    if (!MV1LoadMV1Image_GetStringChecked(r, MV1F_U32(r, t + 8), &texture->Name, &texture->NameW)) return false;
    // For the two image paths offset 0 means "none" and no string is fetched. For the name, offset
    // 0 is an ordinary position in the string area.
    const uint32_t colorString = MV1F_U32(r, t + 16);
    const uint32_t alphaString = MV1F_U32(r, t + 20);
    texture->BumpImageFlag = MV1F_I32(r, t + 24);
    texture->BumpImageNextPixelLength = MV1F_F32(r, t + 28);
    texture->AddressModeU = MV1F_I32(r, t + 32);
    texture->AddressModeV = MV1F_I32(r, t + 36);
    texture->FilterMode = MV1F_I32(r, t + 40);
    const uint8_t flags = MV1F_U8(r, t + 52);
    texture->ReverseFlag = flags & 1;
    texture->Bmp32AllZeroAlphaToXRGB8 = (flags >> 1) & 1;
    // The scale fields count only when bit 2 of the flags is set; otherwise they are ignored and 1
    // is used.
    texture->ScaleU = (flags & 4) ? MV1F_F32(r, t + 56) : 1.0f;
    texture->ScaleV = (flags & 4) ? MV1F_F32(r, t + 60) : 1.0f;
    if (colorString != 0 &&
        !MV1LoadMV1Image_GetStringChecked(r, colorString, &texture->ColorFilePath, &texture->ColorFilePathW)) {
      return false;
    }
    if (alphaString != 0 &&
        !MV1LoadMV1Image_GetStringChecked(r, alphaString, &texture->AlphaFilePath, &texture->AlphaFilePathW)) {
      return false;
    }
    wchar_t colorPath[MV1_PATH_FOLDER_CHARS * 2], alphaPath[MV1_PATH_FOLDER_CHARS * 2];
    const wchar_t *color = MV1ResolveTexturePath(texture->ColorFilePathW, folder, colorPath, sizeof(colorPath));
    const wchar_t *alpha = MV1ResolveTexturePath(texture->AlphaFilePathW, folder, alphaPath, sizeof(alphaPath));
    // A failure here writes its own log line and sets no Fault, so the public function adds no
    // second line about a damaged file.
    if (MV1LoadTexture(&texture->ColorImage, &texture->ColorImageSize, &texture->AlphaImage, &texture->AlphaImageSize,
                       &texture->GraphHandle, &texture->SemiTransparent, &texture->IsDefaultTexture, nullptr, nullptr,
                       nullptr, nullptr, color, alpha, folder, texture->BumpImageFlag,
                       texture->BumpImageNextPixelLength, texture->ReverseFlag, texture->Bmp32AllZeroAlphaToXRGB8,
                       r->Source->FileReader, 0, 1, settings.TextureNamesOnly, r->Async) < 0) {
      Log_PrintfUtf16(u"MV1 LoadModel Error : Txture Load Error : %s", reinterpret_cast<const char16_t *>(texture->NameW));
      return false;
    }
    if (!settings.TextureNamesOnly) {
      // The path is given up when no colour image was named or the default texture took its place,
      // so the record names only an image that was really loaded.
      if (color == nullptr || texture->IsDefaultTexture) texture->ColorFilePath = nullptr, texture->ColorFilePathW = nullptr;
      int placeholderSize = 0;
      const uint8_t *placeholder = MV1_BuiltinTga(0, &placeholderSize);
      // An alpha image counts as read only if it differs from the built-in placeholder. The sizes
      // are compared first, so memcmp never runs over an image of another length.
      const bool alphaRead = alpha != nullptr && texture->AlphaImage != nullptr &&
                             !(texture->AlphaImageSize == placeholderSize &&
                               std::memcmp(texture->AlphaImage, placeholder, size_t(placeholderSize)) == 0);
      if (!alphaRead) texture->AlphaFilePath = nullptr, texture->AlphaFilePathW = nullptr;
    }
    if (texture->GraphHandle > 0) GetGraphDimensions(texture->GraphHandle, &texture->Width, &texture->Height);
  }
  return r->Fault == nullptr;
}

static void MV1F_ReadLayers(MV1F_READER *r, uint64_t at, int32_t *count, MV1_BASE_MATERIAL_LAYER *layers) {
  *count = MV1F_I32(r, at);
  // The count is checked against the fixed number of places, because the layers are stored in an
  // array of that size.
  if (*count < 0 || *count > MV1_MATERIAL_LAYER_MAX) {
    MV1F_Fail(r, u"material layer count");
    return;
  }
  // All places are read whatever the count says; the material record always contains them, and its
  // size was checked by the chain walk.
  for (int k = 0; k < MV1_MATERIAL_LAYER_MAX; ++k) {
    const uint64_t layer = at + 4 + uint64_t(k) * MV1F_LAYER_BYTES;
    layers[k].Texture = MV1F_I32(r, layer);
    layers[k].BlendType = MV1F_I32(r, layer + 4);
  }
}

static bool MV1F_ReadMaterials(MV1F_READER *r) {
  MV1_BASE_MODEL *base = r->Base;
  for (uint32_t i = 0; i < r->H.MaterialCount && r->Fault == nullptr; ++i) {
    const uint64_t m = r->MaterialOffsets[i];
    MV1_BASE_MATERIAL *material = &base->Materials[i];
    if (!MV1LoadMV1Image_GetStringChecked(r, MV1F_U32(r, m + 8), &material->Name, &material->NameW)) return false;
    material->Diffuse = MV1F_Color(r, m + 16);
    material->Ambient = MV1F_Color(r, m + 32);
    material->Specular = MV1F_Color(r, m + 48);
    material->Emissive = MV1F_Color(r, m + 64);
    material->Power = MV1F_F32(r, m + 80);
    MV1F_ReadLayers(r, m + 88, &material->DiffuseLayerCount, material->DiffuseLayers);
    MV1F_ReadLayers(r, m + 284, &material->SpecularLayerCount, material->SpecularLayers);
    MV1F_ReadLayers(r, m + 480, &material->NormalLayerCount, material->NormalLayers);
    material->MaterialValueA = MV1F_I32(r, m + 676);
    material->MaterialValueB = MV1F_I32(r, m + 680);
    material->MaterialValueC = MV1F_I32(r, m + 684);
    material->DrawBlendMode = MV1F_I32(r, m + 688);
    material->DrawBlendParam = MV1F_I32(r, m + 692);
    const uint32_t toon = MV1F_U32(r, m + 712);
    // Defaults for a material without a toon block, with -1 for "no texture". They are set first
    // so that the block, where present, only has to overwrite them.
    material->OutlineColor = COLOR_RGBAF{0.0f, 0.0f, 0.0f, 1.0f};
    material->DiffuseGradTexture = material->SpecularGradTexture = material->SphereMapTexture = -1;
    material->DiffuseGradBlendType = 2;
    material->SpecularGradBlendType = 1;
    material->SphereMapBlendType = 2;
    if (toon != 0) {
      // Checked as a whole because this block lies outside the material record, which the chain
      // walk covered.
      if (!MV1F_Has(r, toon, MV1F_TOON_BYTES)) return false;
      material->Type = MV1F_I32(r, toon);
      material->DiffuseGradTexture = MV1F_I32(r, uint64_t(toon) + 4);
      material->SpecularGradTexture = MV1F_I32(r, uint64_t(toon) + 8);
      material->DiffuseGradBlendType = MV1F_I32(r, uint64_t(toon) + 12);
      material->SpecularGradBlendType = MV1F_I32(r, uint64_t(toon) + 16);
      material->OutlineWidth = MV1F_F32(r, uint64_t(toon) + 20);
      material->OutlineColor = MV1F_Color(r, uint64_t(toon) + 24);
      material->OutlineDotWidth = MV1F_F32(r, uint64_t(toon) + 40);
      if (MV1F_U8(r, uint64_t(toon) + 44) != 0) {
        material->SphereMapBlendType = MV1F_U8(r, uint64_t(toon) + 45);
        // Stored as a signed 16-bit number, so 0xFFFF becomes -1, the same "no texture" as in the
        // default. The two sphere-map fields count only when the byte at 44 is non-zero.
        material->SphereMapTexture = int16_t(MV1F_U16(r, uint64_t(toon) + 46));
      }
    }
  }
  return r->Fault == nullptr;
}

static bool MV1F_ReadLights(MV1F_READER *r) {
  MV1_BASE_MODEL *base = r->Base;
  for (uint32_t i = 0; i < r->H.LightCount && r->Fault == nullptr; ++i) {
    const uint64_t l = r->LightOffsets[i];
    MV1_BASE_LIGHT *light = &base->Lights[i];
    if (!MV1LoadMV1Image_GetStringChecked(r, MV1F_U32(r, l + 8), &light->Name, &light->NameW)) return false;
    light->Index = int32_t(i);
    light->FrameIndex = MV1F_I32(r, l + 16);
    light->Type = MV1F_I32(r, l + 20);
    light->Diffuse = MV1F_Color(r, l + 24);
    light->Specular = MV1F_Color(r, l + 40);
    light->Ambient = MV1F_Color(r, l + 56);
    float *values[7] = {&light->Range, &light->Falloff, &light->Attenuation0, &light->Attenuation1,
                        &light->Attenuation2, &light->Theta, &light->Phi};
    // Seven floats in a row from 72 to 99, in the order of the pointer table; the last one ends at
    // the record's 100 bytes.
    for (int k = 0; k < 7; ++k) *values[k] = MV1F_F32(r, l + 72 + 4 * uint64_t(k));
  }
  return r->Fault == nullptr;
}

// ---- 10. Internal functions: meshes -------------------------------------------------------------

static void MV1F_ReadMeshVertices(MV1F_READER *r, MV1_BASE_MESH *mesh, uint32_t flags, uint32_t dataAt) {
  const MV1_BASE_FRAME *frame = mesh->Container;
  // The data is stored field by field, not vertex by vertex: shared colours if any, all position
  // numbers, all normal numbers, the colours, the UVs and the outline bits. Hence the separate
  // loops, which must keep this order.
  MV1F_CURSOR c = {r, dataAt};
  const int count = mesh->VertexCount;
  // Two-bit width codes, 0 to 3, for numbers of 0, 1, 2 or 4 bytes. Width 0 means nothing is
  // stored and every vertex uses entry 0.
  static constexpr int widths[4] = {0, 1, 2, 4};
  const int positionBytes = widths[flags & 3], normalBytes = widths[(flags >> 2) & 3];
  uint8_t shared[8] = {};
  // Bit 0x20 stores one diffuse and one specular colour for the whole mesh, 8 bytes ahead of
  // everything else; no colours per vertex follow later.
  if (flags & 0x20) {
    for (uint8_t &b : shared) b = MV1F_ReadU8(&c);
  }
  if (!MV1F_CursorHas(&c, uint64_t(count), uint64_t(positionBytes) + uint64_t(normalBytes))) return;
  for (int i = 0; i < count; ++i) {
    MV1_BASE_MESH_VERTEX *v = MV1_MeshVertex(mesh, i);
    v->PositionIndex = positionBytes != 0 ? int32_t(MV1F_ReadWidth(&c, positionBytes)) : 0;
    // The unsigned comparison also refuses 32-bit numbers that turned negative, and entry 0 when
    // the frame has no positions. Later code can index the frame's positions without a further
    // test.
    if (uint32_t(v->PositionIndex) >= uint32_t(frame->PositionCount)) {
      MV1F_Fail(r, u"mesh vertex names no position");
      return;
    }
  }
  for (int i = 0; i < count; ++i) {
    MV1_BASE_MESH_VERTEX *v = MV1_MeshVertex(mesh, i);
    v->NormalIndex = normalBytes != 0 ? int32_t(MV1F_ReadWidth(&c, normalBytes)) : 0;
    // The limit is the frame's normal count, also when the file holds no normals: the records are
    // reserved all the same and MV1F_ComputeNormals adds into them through these numbers.
    if (uint32_t(v->NormalIndex) >= uint32_t(frame->NormalCount)) {
      MV1F_Fail(r, u"mesh vertex names no normal");
      return;
    }
  }
  if (!(flags & 0x20) && !MV1F_CursorHas(&c, uint64_t(count), 8)) return;
  for (int i = 0; i < count; ++i) {
    MV1_BASE_MESH_VERTEX *v = MV1_MeshVertex(mesh, i);
    if (flags & 0x20) {
      std::memcpy(v->DiffuseColor, shared, 4);
      std::memcpy(v->SpecularColor, shared + 4, 4);
    } else {
      for (uint8_t &b : v->DiffuseColor) b = MV1F_ReadU8(&c);
      for (uint8_t &b : v->SpecularColor) b = MV1F_ReadU8(&c);
    }
  }
  const bool uv16 = (flags & 0x10) != 0;
  if (!MV1F_CursorHas(&c, uint64_t(count) * uint64_t(mesh->UVSetCount) * 2, uv16 ? 2 : 4)) return;
  for (int i = 0; i < count; ++i) {
    MV1_BASE_MESH_VERTEX *v = MV1_MeshVertex(mesh, i);
    for (int s = 0; s < mesh->UVSetCount; ++s) {
      for (int k = 0; k < 2; ++k) {
        // 16-bit UVs cover only 0 to 1, with 65535 giving exactly 1; coordinates outside that
        // range need the float form.
        const float value = uv16 ? float(MV1F_ReadU16(&c)) / 65535.0f : MV1F_ReadF32(&c);
        // Sets lie UVUnitCount floats apart and only the first two of each are filled; with units
        // wider than two the rest stays zero.
        v->UVs[s * mesh->UVUnitCount + k] = value;
      }
    }
  }
  if (flags & 0x40) {
    if (!MV1F_CursorHas(&c, (uint64_t(count) + 7) / 8, 1)) return;
    for (int i = 0; i < count; ++i) {
      // One bit per vertex, lowest bit first: vertex 10 is bit 2 of byte 1. A set bit gives scale
      // 0, which leaves that vertex without outline width. The direct access is covered by the
      // check of the rounded-up byte count just above.
      const uint8_t bits = r->Image[c.Pos + uint64_t(i / 8)];
      MV1_MeshVertex(mesh, i)->ToonOutlineScale = (bits >> (i % 8)) & 1 ? 0.0f : 1.0f;
    }
  }
}

static bool MV1F_ReadMeshes(MV1F_READER *r) {
  const MV1F_HEADER &h = r->H;
  MV1_BASE_MODEL *base = r->Base;
  for (uint32_t i = 0; i < h.MeshCount && r->Fault == nullptr; ++i) {
    const uint64_t m = r->MeshOffsets[i];
    MV1_BASE_MESH *mesh = &base->Meshes[i];
    // Each mesh must have a frame, so no null reference is allowed. Its position and normal counts
    // are needed below, which is why the frames are read first.
    const uint32_t frame = MV1F_RefIndex(r, MV1F_U32(r, m + 12), 12, h.FrameCount, false);
    if (frame == MV1F_NONE) return false;
    mesh->Container = &base->Frames[frame];
    // The frame's mesh range must hold this mesh (frames and meshes name each other).
    const MV1_BASE_FRAME *owner = mesh->Container;
    // Anything that starts from a frame and reaches its meshes must find the same owner as the
    // mesh itself names. Otherwise the mesh would be read against the positions of one frame and
    // used with those of another.
    if (owner->Meshes == nullptr || mesh < owner->Meshes || mesh >= owner->Meshes + owner->MeshCount) {
      return MV1F_Fail(r, u"mesh outside its frame's meshes");
    }
    const uint32_t material = MV1F_RefIndex(r, MV1F_U32(r, m + 16), 12, h.MaterialCount, true);
    mesh->Material = material == MV1F_NONE ? nullptr : &base->Materials[material];
    mesh->DrawChangeInfo.Target = MV1F_I32(r, m + 20);
    mesh->DrawChangeInfo.CheckBit = MV1F_U32(r, m + 28);
    mesh->DrawChangeInfo.Size = MV1F_U32(r, m + 32);
    if (mesh->DrawChangeInfo.Target < 0 || mesh->DrawChangeInfo.Target >= r->DrawWords) {
      return MV1F_Fail(r, u"change bits outside the instance's table");
    }
    mesh->UseVertexDiffuseColor = MV1F_I32(r, m + 36);
    mesh->UseVertexSpecularColor = MV1F_I32(r, m + 40);
    mesh->VertexAlphaNotOpaque = MV1F_U8(r, m + 44);
    mesh->HasShape = MV1F_U8(r, m + 45);
    mesh->TriangleListCount = MV1F_I32(r, m + 48);
    const uint32_t firstList = MV1F_RefIndex(r, MV1F_U32(r, m + 52), 8, h.ListCount, true);
    if (!MV1F_Span(r, firstList, mesh->TriangleListCount, h.ListCount, base->TriangleLists, &mesh->TriangleLists)) {
      return false;
    }
    mesh->Visible = MV1F_U8(r, m + 56);
    mesh->BackCulling = MV1F_U8(r, m + 57);
    mesh->UVSetCount = MV1F_U8(r, m + 58);
    mesh->UVUnitCount = MV1F_U8(r, m + 59);
    // A UV pair is read per set: the record must have room for it.
    if (mesh->UVSetCount > 0 && mesh->UVUnitCount < 2) return MV1F_Fail(r, u"UV sets narrower than a pair");
    const uint32_t flags = MV1F_U32(r, m + 60);
    mesh->VertexCount = MV1F_I32(r, m + 64);
    // Kept in the reader and not in the mesh, since it is only a limit; the mesh's own face count
    // is built up from the triangles actually read.
    r->FaceReserve[i] = MV1F_I32(r, m + 68);
    const uint32_t dataAt = MV1F_U32(r, m + 72);
    // Must give the same size as the sum in MV1F_WalkChains, from which the whole vertex area was
    // reserved.
    mesh->VertexUnitSize = MV1_MESH_VERTEX_FIXED_BYTES + 4 * mesh->UVSetCount * mesh->UVUnitCount;
    const uint64_t bytes = uint64_t(mesh->VertexCount) * uint64_t(mesh->VertexUnitSize);
    // Both shared areas are checked with what earlier meshes have taken. The face area comes from
    // a header count, the vertex area from the mesh records.
    if (r->FaceReserve[i] < 0 || uint64_t(base->MeshFaceUsed) + uint64_t(r->FaceReserve[i]) > h.FaceCount ||
        uint64_t(base->MeshVertexBytesUsed) + bytes > r->MeshVertexBytes) {
      return MV1F_Fail(r, u"mesh vertices or faces beyond the reserved areas");
    }
    mesh->Vertices = mesh->VertexCount > 0 ? static_cast<uint8_t *>(base->MeshVertices) + base->MeshVertexBytesUsed : nullptr;
    mesh->Faces = base->MeshFaces != nullptr ? base->MeshFaces + base->MeshFaceUsed : nullptr;
    // Starts at 0 and grows while the triangle lists are read; FaceReserve stays the upper limit.
    mesh->FaceCount = 0;
    base->MeshVertexBytesUsed += int32_t(bytes);
    // Moves on by the full reservation, even if the lists later produce fewer faces, so the slices
    // of two meshes never overlap.
    base->MeshFaceUsed += r->FaceReserve[i];
    MV1F_ReadMeshVertices(r, mesh, flags, dataAt);
  }
  return r->Fault == nullptr;
}

// ---- 11. Internal functions: shapes and physics -------------------------------------------------

static bool MV1F_ReadShapesAndPhysics(MV1F_READER *r) {
  const MV1F_HEADER &h = r->H;
  MV1_BASE_MODEL *base = r->Base;
  for (uint32_t i = 0; i < h.ShapeCount && r->Fault == nullptr; ++i) {
    const uint64_t s = r->ShapeOffsets[i];
    MV1_BASE_SHAPE *shape = &base->Shapes[i];
    if (!MV1LoadMV1Image_GetStringChecked(r, MV1F_U32(r, s + 8), &shape->Name, &shape->NameW)) return false;
    const uint32_t frame = MV1F_RefIndex(r, MV1F_U32(r, s + 16), 12, h.FrameCount, false);
    if (frame == MV1F_NONE) return false;
    shape->Container = &base->Frames[frame];
    shape->MeshCount = MV1F_I32(r, s + 20);
    const uint32_t first = MV1F_RefIndex(r, MV1F_U32(r, s + 24), 8, h.ShapeMeshCount, true);
    // Takes only the addresses of the shape meshes; their contents are filled by the next loop.
    if (!MV1F_Span(r, first, shape->MeshCount, h.ShapeMeshCount, base->ShapeMeshes, &shape->Meshes)) return false;
  }
  for (uint32_t i = 0; i < h.ShapeMeshCount && r->Fault == nullptr; ++i) {
    const uint64_t s = r->ShapeMeshOffsets[i];
    MV1_BASE_SHAPE_MESH *shapeMesh = &base->ShapeMeshes[i];
    const uint32_t mesh = MV1F_RefIndex(r, MV1F_U32(r, s + 12), 8, h.MeshCount, false);
    if (mesh == MV1F_NONE) return false;
    shapeMesh->TargetMesh = &base->Meshes[mesh];
    shapeMesh->VertexCount = MV1F_I32(r, s + 20);
    const uint32_t dataAt = MV1F_U32(r, s + 24);
    if (shapeMesh->VertexCount < 0 ||
        uint64_t(base->ShapeVertexUsed) + uint64_t(shapeMesh->VertexCount) > h.ShapeVertexCount) {
      return MV1F_Fail(r, u"shape vertices beyond the reserved area");
    }
    shapeMesh->Vertices = shapeMesh->VertexCount > 0 ? base->ShapeVertices + base->ShapeVertexUsed : nullptr;
    base->ShapeVertexUsed += shapeMesh->VertexCount;
    if (shapeMesh->VertexCount > 0 &&
        !MV1F_Has(r, dataAt, uint64_t(shapeMesh->VertexCount - 1) * h.ShapeVertexStride + MV1F_SHAPE_VERTEX_BYTES)) {
      return false;
    }
    for (int k = 0; k < shapeMesh->VertexCount; ++k) {
      const uint64_t v = uint64_t(dataAt) + uint64_t(k) * h.ShapeVertexStride;
      MV1_BASE_SHAPE_VERTEX &out = shapeMesh->Vertices[k];
      out.TargetMeshVertex = MV1F_I32(r, v);
      // Relies on the meshes having been read already, as the target's vertex count is 0 before
      // that and every number would be refused.
      if (uint32_t(out.TargetMeshVertex) >= uint32_t(shapeMesh->TargetMesh->VertexCount)) {
        return MV1F_Fail(r, u"shape vertex names no mesh vertex");
      }
      out.Position = MV1F_Vec3(r, v + 4);
      out.Normal = MV1F_Vec3(r, v + 16);
    }
  }
  // Without physics neither the gravity nor any body or joint is touched; no arrays were reserved
  // for them.
  if (!MV1F_KeepsPhysics(r)) return r->Fault == nullptr;
  base->PhysicsGravity = h.Gravity;
  for (uint32_t i = 0; i < h.RigidBodyCount && r->Fault == nullptr; ++i) {
    const uint64_t b = r->RigidBodyOffsets[i];
    MV1_BASE_PHYSICS_RIGIDBODY *body = &base->PhysicsRigidBodies[i];
    if (!MV1LoadMV1Image_GetStringChecked(r, MV1F_U32(r, b + 8), &body->Name, &body->NameW)) return false;
    body->Index = int32_t(i);
    const uint32_t frame = MV1F_RefIndex(r, MV1F_U32(r, b + 16), 12, h.FrameCount, true);
    body->TargetFrame = frame == MV1F_NONE ? nullptr : &base->Frames[frame];
    // The link back from the frame. If several bodies name the same frame, the last one in chain
    // order remains.
    if (body->TargetFrame != nullptr) body->TargetFrame->PhysicsRigidBody = body;
    body->Group = MV1F_I32(r, b + 20);
    body->NoCollisionMask = MV1F_U32(r, b + 24);
    body->ShapeType = MV1F_I32(r, b + 28);
    body->Size = MV1F_Vec3(r, b + 32);
    body->Position = MV1F_Vec3(r, b + 44);
    body->Rotation = MV1F_Vec3(r, b + 56);
    body->Mass = MV1F_F32(r, b + 68);
    body->LinearDamping = MV1F_F32(r, b + 72);
    body->AngularDamping = MV1F_F32(r, b + 76);
    body->Restitution = MV1F_F32(r, b + 80);
    body->Friction = MV1F_F32(r, b + 84);
    body->PhysicsType = MV1F_I32(r, b + 88);
    body->HasTargetFrame = MV1F_I32(r, b + 92);
  }
  for (uint32_t i = 0; i < h.JointCount && r->Fault == nullptr; ++i) {
    const uint64_t j = r->JointOffsets[i];
    MV1_BASE_PHYSICS_JOINT *joint = &base->PhysicsJoints[i];
    if (!MV1LoadMV1Image_GetStringChecked(r, MV1F_U32(r, j + 8), &joint->Name, &joint->NameW)) return false;
    joint->Index = int32_t(i);
    // The bodies are named by their stored number at 12, like frames. Either side may be missing
    // and is then null.
    const uint32_t a = MV1F_RefIndex(r, MV1F_U32(r, j + 16), 12, h.RigidBodyCount, true);
    const uint32_t b = MV1F_RefIndex(r, MV1F_U32(r, j + 20), 12, h.RigidBodyCount, true);
    joint->RigidBodyA = a == MV1F_NONE ? nullptr : &base->PhysicsRigidBodies[a];
    joint->RigidBodyB = b == MV1F_NONE ? nullptr : &base->PhysicsRigidBodies[b];
    VEC3F *vectors[8] = {&joint->Position,       &joint->Rotation,       &joint->TranslateLimitMin,
                         &joint->TranslateLimitMax, &joint->RotateLimitMin, &joint->RotateLimitMax,
                         &joint->SpringTranslate, &joint->SpringRotate};
    // Eight vectors from 24 in steps of 12; the last starts at 108 and ends at the record's 120
    // bytes.
    for (int k = 0; k < 8; ++k) *vectors[k] = MV1F_Vec3(r, j + 24 + 12 * uint64_t(k));
  }
  return r->Fault == nullptr;
}

// ---- 12. Internal functions: skin bones and triangle lists --------------------------------------

static bool MV1F_ReadSkinBones(MV1F_READER *r) {
  const MV1F_HEADER &h = r->H;
  MV1_BASE_MODEL *base = r->Base;
  for (uint32_t i = 0; i < h.UseSkinBoneCount && r->Fault == nullptr; ++i) {
    // The table holds file offsets of skin-bone records, turned into positions by their distance
    // from the first bone. This fills the parts of the list that MV1F_ReadFrames handed out, and
    // the rebuilding below depends on it.
    const uint32_t bone =
        MV1F_TableIndex(r, MV1F_U32(r, uint64_t(h.UseSkinBoneTable) + 4 * uint64_t(i)), h.FirstSkinBone,
                        uint32_t(MV1F_SKINBONE_BYTES), h.SkinBoneCount);
    if (bone == MV1F_NONE) return false;
    base->FrameUseSkinBones[i] = &base->SkinBones[bone];
  }
  // A file that leaves the bones' users to be rebuilt stores no table (its entries are made below).
  for (uint32_t i = 0; h.UseFrameTable != 0 && i < h.UseFrameCount; ++i) {
    MV1_SKINBONE_USE_FRAME &entry = base->SkinBoneUseFrames[i];
    entry.Frame = MV1F_I32(r, uint64_t(h.UseFrameTable) + 8 * uint64_t(i));
    entry.Slot = MV1F_I32(r, uint64_t(h.UseFrameTable) + 8 * uint64_t(i) + 4);
    if (uint32_t(entry.Frame) >= h.FrameCount) return MV1F_Fail(r, u"bone user names no frame");
  }
  // Tells the two forms of file apart: in one the bones name their parts of the user table, in the
  // other all of those offsets are 0 and the table is rebuilt from the frames. A mixture of both
  // is refused.
  bool anyOffset = false;
  for (uint32_t i = 0; i < h.SkinBoneCount && r->Fault == nullptr; ++i) {
    const uint64_t s = uint64_t(h.FirstSkinBone) + uint64_t(i) * MV1F_SKINBONE_BYTES;
    MV1_BASE_SKINBONE *bone = &base->SkinBones[i];
    bone->BoneFrame = MV1F_I32(r, s + 12);
    if (uint32_t(bone->BoneFrame) >= h.FrameCount) return MV1F_Fail(r, u"skin bone names no frame");
    // Three rows of four floats from 16 to 63; column col of a row lies at 16 + 4 * (row * 4 +
    // col).
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 4; ++col) bone->ModelLocalMatrix.m[row][col] = MV1F_F32(r, s + 16 + 4 * uint64_t(row * 4 + col));
    }
    bone->ModelLocalMatrixKind = MV1F_I32(r, s + 64);
    bone->UseFrameCount = MV1F_I32(r, s + 68);
    const uint32_t first = MV1F_U32(r, s + 72);
    if (bone->UseFrameCount < 0) return MV1F_Fail(r, u"bone user count");
    if (first != 0) {
      anyOffset = true;
      if (h.UseFrameTable == 0) return MV1F_Fail(r, u"bone users without a table");
      const uint32_t index = MV1F_TableIndex(r, first, h.UseFrameTable, 8, h.UseFrameCount);
      if (!MV1F_Range(r, index, bone->UseFrameCount, h.UseFrameCount)) return false;
      bone->UseFrames = &base->SkinBoneUseFrames[index];
    } else if (bone->UseFrameCount > 0) {
      bone->UseFrames = nullptr;
    }
  }
  if (anyOffset || r->Fault != nullptr) {
    for (uint32_t i = 0; i < h.SkinBoneCount; ++i) {
      MV1_BASE_SKINBONE *bone = &base->SkinBones[i];
      // With stored offsets in use, a bone that has users but no offset cannot be completed, since
      // the rebuilding below is then skipped.
      if (bone->UseFrames == nullptr && bone->UseFrameCount > 0) return MV1F_Fail(r, u"bone users without a table");
    }
    return r->Fault == nullptr;
  }
  // No bone names its users: give each bone its stored number of table entries and fill them from
  // the frames' bone lists, in frame order.
  uint64_t next = 0;
  // The extra byte keeps the request above zero for a model without skin bones, so a null result
  // can only mean that memory ran out.
  int32_t *capacity = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(h.SkinBoneCount) * sizeof(int32_t) + 1));
  if (capacity == nullptr) return MV1F_Fail(r, u"no memory for the bone users");
  for (uint32_t i = 0; i < h.SkinBoneCount; ++i) {
    MV1_BASE_SKINBONE *bone = &base->SkinBones[i];
    // The stored counts divide the table into consecutive parts: bones with 2, 1 and 3 users start
    // at 0, 2 and 3. Their sum must not exceed the table.
    if (next + uint64_t(bone->UseFrameCount) > h.UseFrameCount) {
      Memory_Free(capacity);
      return MV1F_Fail(r, u"bone users beyond their table");
    }
    bone->UseFrames = bone->UseFrameCount > 0 ? &base->SkinBoneUseFrames[next] : nullptr;
    capacity[i] = bone->UseFrameCount;
    next += uint64_t(bone->UseFrameCount);
    // Reused as the fill position below, while the stored count lives on in capacity. At the end
    // it holds the number of users actually found, which may be smaller.
    bone->UseFrameCount = 0;
  }
  for (int f = 0; f < base->FrameCount && r->Fault == nullptr; ++f) {
    const MV1_BASE_FRAME *frame = &base->Frames[f];
    for (int slot = 0; slot < frame->UseSkinBoneCount; ++slot) {
      MV1_BASE_SKINBONE *bone = frame->UseSkinBones[slot];
      const int64_t index = bone - base->SkinBones;
      // A bone that appears in more frame lists than its count allows would write into the next
      // bone's part of the table.
      if (bone->UseFrameCount >= capacity[index]) {
        MV1F_Fail(r, u"bone users beyond their table");
        break;
      }
      // Slot is the bone's position in that frame's list, so a user can find the bone in the frame
      // without searching.
      bone->UseFrames[bone->UseFrameCount++] = MV1_SKINBONE_USE_FRAME{f, slot};
    }
  }
  Memory_Free(capacity);
  return r->Fault == nullptr;
}

static bool MV1F_ReadTriangleLists(MV1F_READER *r) {
  const MV1F_HEADER &h = r->H;
  MV1_BASE_MODEL *base = r->Base;
  // Capacities in bytes per vertex type, in the order of the type numbers. They repeat the sizes
  // taken in MV1F_LayoutVertices, where the first three types have a fixed vertex size and the
  // free-bone area comes as a byte count.
  const uint64_t typeCapacity[4] = {uint64_t(h.Vertices[0]) * 32, uint64_t(h.Vertices[1]) * 48,
                                    uint64_t(h.Vertices[2]) * 64, h.FreeBoneBytes};
  uint64_t typeUsed[4] = {0, 0, 0, 0};
  uint8_t *typeArea[4] = {static_cast<uint8_t *>(base->NormalVertices), static_cast<uint8_t *>(base->Skin4Vertices),
                          static_cast<uint8_t *>(base->Skin8Vertices), static_cast<uint8_t *>(base->FreeBoneVertices)};
  for (uint32_t i = 0; i < h.ListCount && r->Fault == nullptr; ++i) {
    const uint64_t t = r->ListOffsets[i];
    MV1_BASE_TRIANGLE_LIST *list = &base->TriangleLists[i];
    const uint32_t mesh = MV1F_RefIndex(r, MV1F_U32(r, t + 12), 8, h.MeshCount, false);
    if (mesh == MV1F_NONE) return false;
    list->Container = &base->Meshes[mesh];
    MV1_BASE_MESH *owner = list->Container;
    // The same agreement as between frames and meshes: the list must lie in the range its mesh
    // names. The list number stored in each face below is counted from the start of that range.
    if (owner->TriangleLists == nullptr || list < owner->TriangleLists ||
        list >= owner->TriangleLists + owner->TriangleListCount) {
      return MV1F_Fail(r, u"triangle list outside its mesh's lists");
    }
    const int16_t type = int16_t(MV1F_U16(r, t + 16));
    if (type < 0 || type >= MV1_VERTEX_TYPE_COUNT) return MV1F_Fail(r, u"triangle-list vertex type");
    list->VertexType = uint16_t(type);
    const uint32_t flags = MV1F_U16(r, t + 18);
    list->VertexCount = MV1F_U16(r, t + 20);
    list->IndexCount = MV1F_U16(r, t + 22);
    // A list is drawn by its triangles: vertices with none would get a buffer place and no buffer.
    if (list->VertexCount > 0 && list->IndexCount == 0) return MV1F_Fail(r, u"triangle list with vertices and no triangles");
    // The data starts with the bone information of a skinned type, if any, then come the mesh
    // vertex numbers and then the triangle indices.
    MV1F_CURSOR c = {r, MV1F_U32(r, t + 24)};
    const MV1_BASE_FRAME *frame = owner->Container;
    if (type == MV1_VERTEX_TYPE_SKIN_4BONE || type == MV1_VERTEX_TYPE_SKIN_8BONE) {
      list->UseBoneCount = MV1F_ReadU16(&c);
      if (list->UseBoneCount > MV1_LIST_BONE_MAX) return MV1F_Fail(r, u"more than 54 bones in a triangle list");
      for (int k = 0; k < list->UseBoneCount; ++k) {
        list->UseBones[k] = MV1F_ReadU16(&c);
        // The entries are slots in the bone list of the mesh's frame. The number of bones was
        // limited just above, so the fixed array in the list record cannot overflow.
        if (list->UseBones[k] >= frame->UseSkinBoneCount) return MV1F_Fail(r, u"list bone outside the frame's bone list");
      }
    } else if (type == MV1_VERTEX_TYPE_SKIN_FREEBONE) {
      list->MaxBoneCount = MV1F_ReadU16(&c);
    }
    const int unit = MV1_ListVertexUnitSize(type, list->MaxBoneCount);
    // The size of a free-bone vertex grows with the bone count read from the file. The limit makes
    // it fit the 16-bit field below.
    if (unit > 0xFFF0) return MV1F_Fail(r, u"free-bone vertices too large");
    list->VertexUnitSize = uint16_t(unit);
    // Width codes 0, 1 and 2 stand for 1, 2 and 4 bytes, and for the indices 0 and 1 for 1 and 2
    // bytes. Other codes give 0 and are refused before MV1F_ReadWidth would read them as 32 bits.
    const int numberBytes = (flags & 3) == 0 ? 1 : (flags & 3) == 1 ? 2 : (flags & 3) == 2 ? 4 : 0;
    const int indexBytes = ((flags >> 2) & 3) == 0 ? 1 : ((flags >> 2) & 3) == 1 ? 2 : 0;
    if (numberBytes == 0 || indexBytes == 0) return MV1F_Fail(r, u"triangle-list number widths");
    // Areas: the list's vertices in its type's area (16-byte aligned), its numbers and its indices.
    const uint64_t start = (typeUsed[type] + 15) & ~uint64_t(15);
    const uint64_t bytes = uint64_t(list->VertexCount) * list->VertexUnitSize;
    // The start is rounded up to 16, so a type area with 100 bytes used continues at 112. The
    // rounding counts against the capacity like the vertices do.
    if (start + bytes > typeCapacity[type] ||
        uint64_t(base->TriangleListIndexUsed) + uint64_t(list->VertexCount) > h.ListIndexCount ||
        uint64_t(base->IndexUsed) + uint64_t(list->IndexCount) > h.IndexCount) {
      return MV1F_Fail(r, u"triangle-list data beyond the reserved areas");
    }
    // Only the place is assigned. The vertices themselves are built at the end of the load by
    // MV1FillTriangleListVertices.
    list->Vertices = list->VertexCount > 0 ? typeArea[type] + start : nullptr;
    typeUsed[type] = start + bytes;
    list->MeshVertexIndices = base->TriangleListIndices + base->TriangleListIndexUsed;
    list->Indices = base->Indices + base->IndexUsed;
    // The same position in the second half of the index array, filled later by
    // MV1BuildToonOutlineIndices.
    list->ToonOutlineIndices = base->Indices + base->IndexCapacity + base->IndexUsed;
    base->TriangleListIndexUsed += list->VertexCount;
    base->IndexUsed += list->IndexCount;
    // Checks both arrays before reading either: the numbers at the cursor and the indices directly
    // behind them. The cursor stays where it is.
    if (!MV1F_CursorHas(&c, list->VertexCount, uint64_t(numberBytes)) ||
        !MV1F_Has(r, c.Pos + uint64_t(list->VertexCount) * uint64_t(numberBytes), uint64_t(list->IndexCount) * indexBytes)) {
      return false;
    }
    for (int k = 0; k < list->VertexCount; ++k) {
      const uint32_t number = MV1F_ReadWidth(&c, numberBytes);
      // Everything that goes from a list vertex to the mesh vertex, the faces below included,
      // depends on this limit.
      if (number >= uint32_t(owner->VertexCount)) return MV1F_Fail(r, u"list vertex names no mesh vertex");
      list->MeshVertexIndices[k] = int32_t(number);
    }
    for (int k = 0; k < list->IndexCount; ++k) {
      const uint32_t index = MV1F_ReadWidth(&c, indexBytes);
      if (index >= uint32_t(list->VertexCount)) return MV1F_Fail(r, u"triangle index names no list vertex");
      list->Indices[k] = uint16_t(index);
    }
    owner->TriangleCount += list->IndexCount / 3;
    // The fixed-size types count vertices, while the free-bone type counts bytes, including the
    // alignment gaps, because its vertices differ in size from list to list.
    if (type == MV1_VERTEX_TYPE_RIGID) base->NormalVertexUsed += list->VertexCount;
    else if (type == MV1_VERTEX_TYPE_SKIN_4BONE) base->Skin4VertexUsed += list->VertexCount;
    else if (type == MV1_VERTEX_TYPE_SKIN_8BONE) base->Skin8VertexUsed += list->VertexCount;
    else base->FreeBoneVertexBytesUsed = int32_t(typeUsed[type]);
    // A face per triangle for the list's mesh, within the faces the mesh reserved.
    const int64_t meshIndex = owner - base->Meshes;
    const int listNumber = int(list - owner->TriangleLists);
    // Three indices make one triangle; one or two left over at the end make no face.
    for (int k = 0; k + 2 < list->IndexCount; k += 3) {
      if (owner->FaceCount >= r->FaceReserve[meshIndex]) return MV1F_Fail(r, u"more triangles than reserved faces");
      MV1_BASE_MESH_FACE &face = owner->Faces[owner->FaceCount++];
      face.TriangleListType = uint16_t(type);
      face.TriangleListIndex = uint16_t(listNumber);
      // Two steps: the index names a vertex of the list, and that vertex names one of the mesh.
      // Faces store mesh vertices, so they do not depend on how the mesh was split into lists.
      for (int v = 0; v < 3; ++v) face.VertexIndex[v] = list->MeshVertexIndices[list->Indices[k + v]];
    }
  }
  return r->Fault == nullptr;
}

// ---- 13. Internal functions: animations ---------------------------------------------------------

// The two-byte quantisation header: offset and scale.
static void MV1F_ReadQuantHeader(MV1F_CURSOR *c, float *offset, float *scale) {
  // The index has at most 5 bits plus 16 from bit 5 of the first byte, so 16 + 31 = 47 is the
  // highest one used and 48 entries are enough.
  static constexpr double P[48] = {1e0,  1e1,  1e2,  1e3,  1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                   1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e0, 1e1, 1e2, 1e3,
                                   1e4,  1e5,  1e6,  1e7,  1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7};
  static constexpr double Q[16] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};
  // First byte: bit 7 means offset 0, bit 6 the sign, the rest selects a power of ten. 0x43 gives
  // -P[3] = -1000. Second byte: the low four bits are multiplied by a power from Q, and bit 7
  // selects the negative powers. 0xA5 gives 5 * Q[8 + 2] = 0.05.
  const uint8_t b0 = MV1F_ReadU8(c);
  const uint8_t b1 = MV1F_ReadU8(c);
  if (b0 & 0x80) {
    *offset = 0.0f;
  } else {
    const double magnitude = P[((b0 >> 5) & 1) * 16 + (b0 & 0x1F)];
    *offset = float((b0 & 0x40) ? -magnitude : magnitude);
  }
  *scale = float(double(b1 & 0x0F) * Q[((b1 >> 4) & 7) + 8 * (b1 >> 7)]);
}

static bool MV1F_ReadKeySet(MV1F_READER *r, MV1_BASE_KEYSET *keySet, uint32_t flags, uint32_t dataAt) {
  MV1_BASE_MODEL *base = r->Base;
  MV1F_CURSOR c = {r, dataAt};
  // Stored ahead of everything else and only for shape keys, so it has to be read before the key
  // count.
  if (keySet->DataType == MV1_KEY_DATA_SHAPE) keySet->TargetShapeIndex = MV1F_ReadU16(&c);
  // Hands out the next part of the shared key-data area. Key times and values are whole floats, so
  // the used count stays a multiple of 4.
  auto takeKeyData = [&](uint64_t bytes) -> float * {
    if (uint64_t(base->KeyDataUsed) + bytes > r->H.KeyDataBytes) {
      MV1F_Fail(r, u"key data beyond the reserved area");
      return nullptr;
    }
    float *p = reinterpret_cast<float *>(static_cast<uint8_t *>(base->KeyData) + base->KeyDataUsed);
    base->KeyDataUsed += int32_t(bytes);
    return p;
  };
  if (flags & MV1F_KEY_SINGLE) {
    // Expressed as evenly spaced keys with start 0 and step 1, so code that uses key sets needs no
    // special case for a single key.
    keySet->Num = 1;
    keySet->TimeType = MV1_KEY_TIME_EVEN;
    keySet->UnitTime = 1.0f;
    keySet->StartTime = 0.0f;
  } else {
    // Read in the smallest width the flags name. The check that follows matters for the 32-bit
    // form, whose upper half would be negative in Num.
    const uint32_t num = (flags & MV1F_KEY_COUNT8) ? MV1F_ReadU8(&c) : (flags & MV1F_KEY_COUNT16) ? MV1F_ReadU16(&c) : MV1F_ReadU32(&c);
    if (num > uint32_t(INT32_MAX)) return MV1F_Fail(r, u"key count");
    keySet->Num = int32_t(num);
    if (flags & MV1F_KEY_EVEN) {
      keySet->TimeType = MV1_KEY_TIME_EVEN;
      // Start and step are each stored as a 16-bit whole number or as a float; the start may also
      // be left out.
      keySet->StartTime = (flags & MV1F_KEY_START0) ? 0.0f : (flags & MV1F_KEY_START16) ? float(MV1F_ReadU16(&c)) : MV1F_ReadF32(&c);
      keySet->UnitTime = (flags & MV1F_KEY_STEP16) ? float(MV1F_ReadU16(&c)) : MV1F_ReadF32(&c);
    } else {
      keySet->TimeType = MV1_KEY_TIME_EXPLICIT;
      // Room is taken before the file's bytes are checked. A count too large for the reserved area
      // therefore fails before any time is written.
      float *times = takeKeyData(uint64_t(num) * 4);
      if (times == nullptr) return false;
      keySet->KeyTime = times;
      if (flags & MV1F_KEY_QUANT_TIME) {
        float offset = 0.0f, scale = 1.0f;
        MV1F_ReadQuantHeader(&c, &offset, &scale);
        if (!MV1F_CursorHas(&c, num, 2)) return false;
        // Raw number times scale plus offset: with scale 0.05 and offset 0, the raw number 40 is
        // the time 2.
        for (uint32_t k = 0; k < num; ++k) times[k] = float(MV1F_ReadU16(&c)) * scale + offset;
      } else {
        if (!MV1F_CursorHas(&c, num, 4)) return false;
        for (uint32_t k = 0; k < num; ++k) times[k] = MV1F_ReadF32(&c);
      }
    }
  }
  const int floats = MV1_KeyValueFloats(keySet->Type);
  // Values follow the times in the key-data area. The product is formed in 64 bits, since the
  // count may be up to INT32_MAX at this point.
  float *values = takeKeyData(uint64_t(keySet->Num) * uint64_t(floats) * 4);
  if (values == nullptr) return false;
  keySet->KeyData = floats > 0 && keySet->Num > 0 ? values : nullptr;
  const uint64_t count = uint64_t(keySet->Num) * uint64_t(floats);
  if (flags & MV1F_KEY_QUANT_VALUE) {
    // Matrix keys have no quantised form: they stay zero.
    if (keySet->Type == MV1_KEY_TYPE_MATRIX4X3) return true;
    const bool signedAngle = (flags & MV1F_KEY_ANGLE_SIGNED) != 0;
    const bool positiveAngle = (flags & MV1F_KEY_ANGLE_POSITIVE) != 0;
    float offset = 0.0f, scale = 1.0f;
    // The angle forms have a fixed range and store no header. Reading one all the same would shift
    // every value by two bytes.
    if (!signedAngle && !positiveAngle) MV1F_ReadQuantHeader(&c, &offset, &scale);
    if (!MV1F_CursorHas(&c, count, 2)) return false;
    const bool angles = keySet->Type == MV1_KEY_TYPE_VECTOR || keySet->Type == MV1_KEY_TYPE_FLOAT;
    for (uint64_t k = 0; k < count; ++k) {
      const float n = float(MV1F_ReadU16(&c));
      // Maps 0 to -pi and 65535 to pi; the positive form below maps the same numbers to 0 and two
      // pi.
      if (angles && signedAngle) values[k] = n * MV1F_TWO_PI / 65535.0f - MV1F_PI;
      else if (angles && positiveAngle) values[k] = n * MV1F_TWO_PI / 65535.0f;
      else values[k] = n * scale + offset;
    }
  } else {
    if (!MV1F_CursorHas(&c, count, 4)) return false;
    for (uint64_t k = 0; k < count; ++k) values[k] = MV1F_ReadF32(&c);
  }
  return r->Fault == nullptr;
}

static bool MV1F_ReadAnimations(MV1F_READER *r) {
  const MV1F_HEADER &h = r->H;
  MV1_BASE_MODEL *base = r->Base;
  const bool ignoreScale = r->Source->Settings.IgnoreScale != 0;
  for (uint32_t i = 0; i < h.KeySetCount && r->Fault == nullptr; ++i) {
    const uint64_t k = uint64_t(h.FirstKeySet) + uint64_t(i) * MV1F_KEYSET_BYTES;
    MV1_BASE_KEYSET *keySet = &base->AnimKeySets[i];
    keySet->Type = MV1F_U8(r, k);
    keySet->DataType = MV1F_U8(r, k + 1);
    const uint32_t flags = MV1F_U16(r, k + 2);
    if (!MV1F_ReadKeySet(r, keySet, flags, MV1F_U32(r, k + 4))) return false;
    // The keys are emptied, not removed, so animations that name this key set by position still
    // find it. The range test relies on the scale kinds having consecutive numbers.
    if (ignoreScale && keySet->DataType >= MV1_KEY_DATA_SCALE && keySet->DataType <= MV1_KEY_DATA_SCALE_Z) keySet->Num = 0;
  }
  for (uint32_t i = 0; i < h.AnimSetCount && r->Fault == nullptr; ++i) {
    const uint64_t s = r->AnimSetOffsets[i];
    MV1_BASE_ANIMSET *set = &base->AnimSets[i];
    if (!MV1LoadMV1Image_GetStringChecked(r, MV1F_U32(r, s + 8), &set->Name, &set->NameW)) return false;
    set->Index = int32_t(i);
    set->MaxTime = MV1F_F32(r, s + 16);
    set->AnimCount = MV1F_I32(r, s + 20);
    // An animation record holds its own number at 0, unlike the other records. The reference is
    // checked here, while the animations themselves are read in the next loop.
    const uint32_t first = MV1F_RefIndex(r, MV1F_U32(r, s + 24), 0, h.AnimCount, true);
    if (!MV1F_Span(r, first, set->AnimCount, h.AnimCount, base->Anims, &set->Anims)) return false;
    const uint8_t setFlags = MV1F_U8(r, s + 44);
    set->SetFlag0 = setFlags & 1;
    set->SetFlag1 = (setFlags >> 1) & 1;
    set->SetFlag2 = (setFlags >> 2) & 1;
  }
  for (uint32_t i = 0; i < h.AnimCount && r->Fault == nullptr; ++i) {
    const uint64_t a = uint64_t(h.FirstAnim) + uint64_t(i) * h.AnimStride;
    MV1_BASE_ANIM *anim = &base->Anims[i];
    // Each animation must name its set, because the set number is the row of the lookup table
    // below.
    const uint32_t set = MV1F_RefIndex(r, MV1F_U32(r, a + 4), 12, h.AnimSetCount, false);
    if (set == MV1F_NONE) return false;
    anim->Container = &base->AnimSets[set];
    anim->TargetFrameIndex = MV1F_I32(r, a + 8);
    if (uint32_t(anim->TargetFrameIndex) >= h.FrameCount) return MV1F_Fail(r, u"animation names no frame");
    anim->TargetFrame = &base->Frames[anim->TargetFrameIndex];
    anim->MaxTime = MV1F_F32(r, a + 12);
    anim->RotateOrder = MV1F_I32(r, a + 16);
    anim->KeySetCount = MV1F_I32(r, a + 20);
    // The offset is looked at only when there are key sets, as an empty animation may store
    // anything there. A negative count reaches the span check with first 0 and is refused.
    const uint32_t first =
        anim->KeySetCount > 0 ? MV1F_TableIndex(r, MV1F_U32(r, a + 24), h.FirstKeySet, MV1F_KEYSET_BYTES, h.KeySetCount) : 0;
    if (!MV1F_Span(r, first, anim->KeySetCount, h.KeySetCount, base->AnimKeySets, &anim->KeySets)) return false;
    // Entry set * frames + frame: with 3 frames, set 2 and frame 1 give entry 7. Both numbers were
    // checked above, so the entry lies in the table. If two animations of a set name the same
    // frame, the later one stays.
    base->AnimTable[uint64_t(set) * h.FrameCount + uint64_t(anim->TargetFrameIndex)] = anim;
  }
  return r->Fault == nullptr;
}

// ---- 14. Internal functions: finishing the base -------------------------------------------------

// Face normals summed into the corners' normal records, then normalised (frames that make their normals).
static void MV1F_ComputeNormals(MV1_BASE_MODEL *base) {
  for (int f = 0; f < base->FrameCount; ++f) {
    MV1_BASE_FRAME *frame = &base->Frames[f];
    // Only frames marked for smoothing get their normals made here; the others keep what was read.
    if (frame->SmoothingAngleUsed == 0) continue;
    for (int m = 0; m < frame->MeshCount; ++m) {
      MV1_BASE_MESH *mesh = &frame->Meshes[m];
      for (int i = 0; i < mesh->FaceCount; ++i) {
        const MV1_BASE_MESH_FACE &face = mesh->Faces[i];
        const MV1_BASE_MESH_VERTEX *v[3] = {MV1_MeshVertex(mesh, face.VertexIndex[0]), MV1_MeshVertex(mesh, face.VertexIndex[1]),
                                            MV1_MeshVertex(mesh, face.VertexIndex[2])};
        const VEC3F a = MV1_FramePosition(frame, v[0]->PositionIndex)->Position;
        const VEC3F b = MV1_FramePosition(frame, v[1]->PositionIndex)->Position;
        const VEC3F c = MV1_FramePosition(frame, v[2]->PositionIndex)->Position;
        const VEC3F e1 = {b.x - a.x, b.y - a.y, b.z - a.z}, e2 = {c.x - a.x, c.y - a.y, c.z - a.z};
        // The cross product of the edges from the first corner, so the corner order decides the
        // side. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1).
        VEC3F n = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        // Written as a negated comparison so that a length that is not a number is left out too
        // and cannot spoil the sums.
        if (!(length > 0.0f)) continue;  // a face without area adds nothing
        // Brought to length 1 before adding, so large and small faces weigh the same in the mean.
        n = VEC3F{n.x / length, n.y / length, n.z / length};
        for (const MV1_BASE_MESH_VERTEX *corner : v) {
          // Smoothing comes from sharing: corners that name the same normal record add into the
          // same sum, and those with separate records keep a hard edge.
          VEC3F &sum = frame->Normals[corner->NormalIndex].Normal;
          sum.x += n.x;
          sum.y += n.y;
          sum.z += n.z;
        }
      }
    }
    for (int i = 0; i < frame->NormalCount; ++i) {
      VEC3F &n = frame->Normals[i].Normal;
      const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      // A sum of zero, from unused records or faces that cancel out, is left as it is to avoid a
      // division by zero.
      if (length > 0.0f) n = VEC3F{n.x / length, n.y / length, n.z / length};
    }
    frame->Flags |= MV1_FRAME_FLAG_TANGENTS;
  }
  // Runs after the loop over the frames, so tangents are made from finished normals.
  for (int m = 0; m < base->MeshCount; ++m) MV1MakeMeshTangents(&base->Meshes[m]);
}

static void MV1F_FreeWork(MV1F_READER *r) {
  // Must list every array the reader allocates; a new one has to be added here. The pointers are
  // cleared so that none is left pointing at freed memory. The image and the base are not touched,
  // and the fault text is a literal that stays valid for the log afterwards.
  for (uint32_t **p : {&r->FrameOffsets, &r->MaterialOffsets, &r->TextureOffsets, &r->MeshOffsets, &r->LightOffsets,
                       &r->ListOffsets, &r->ShapeOffsets, &r->ShapeMeshOffsets, &r->RigidBodyOffsets, &r->JointOffsets,
                       &r->AnimSetOffsets, &r->StringCacheW, &r->StringCacheA}) {
    Memory_Free(*p);
    *p = nullptr;
  }
  Memory_Free(r->FaceReserve);
  r->FaceReserve = nullptr;
}

// ---- 15. Public functions -----------------------------------------------------------------------

int MV1LoadMV1Image(const MV1_LOAD_SOURCE *source, int asyncFlag) {
  const uint8_t *file = source->FileImage;
  // The size is tested before the tag is compared. A file of another kind is turned down without a
  // log line, unlike a damaged one.
  if (file == nullptr || source->FileSize < 4 || std::memcmp(file, "MV11", 4) != 0) return -1;
  const char16_t *path16 = reinterpret_cast<const char16_t *>(source->FilePath != nullptr ? source->FilePath : L"");
  // The folder with its separator.
  wchar_t folderBuffer[MV1_PATH_FOLDER_CHARS + 2];
  const wchar_t *folder = nullptr;
  if (source->FolderPath != nullptr && source->FolderPath[0] != 0) {
    // The copy is limited to one character less than the buffer, which leaves the place for a
    // separator added below.
    Base_WStrCopyBuf(folderBuffer, sizeof(folderBuffer) - sizeof(wchar_t), source->FolderPath);
    int64_t length = 0;
    while (folderBuffer[length] != 0) ++length;
    // The path is not empty here, so length - 1 is a valid position. Either kind of slash counts
    // as a separator already present.
    if (folderBuffer[length - 1] != L'\\' && folderBuffer[length - 1] != L'/') {
      folderBuffer[length] = L'/';
      folderBuffer[length + 1] = 0;
    }
    folder = folderBuffer;
  }
  // The decoded image, its first byte at file offset 4.
  const uint64_t packedBytes = uint64_t(source->FileSize) - 4;
  // Called without a destination this only reports the decoded size, which is judged before any
  // memory is requested.
  const int64_t decoded = Archive_DecodeLZ(file + 4, packedBytes, nullptr, 0);
  // The header size is tested before it is subtracted. 1009 packed bytes may decode to at most
  // 1000 * 2731 = 2731000. The last limit keeps every position within the 32-bit offsets the file
  // uses.
  if (decoded < 0 || packedBytes < MV1F_LZ_HEADER_BYTES ||
      uint64_t(decoded) > (packedBytes - MV1F_LZ_HEADER_BYTES) * MV1F_LZ_MAX_EXPANSION ||
      uint64_t(decoded) + 4 > UINT32_MAX) {
    Log_PrintfUtf16(u"MV1 LoadModel Error : Damaged Model File (compressed data) : %s", path16);
    return -1;
  }
  // Four bytes more than the data, so file offsets, which count the tag, index the image directly.
  uint8_t *image = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(decoded) + 4));
  if (image == nullptr) {
    Log_PrintfUtf16(u"MV1 LoadModel Error : 圧縮データを解凍するためのメモリ領域の確保に失敗しました");
    return -1;
  }
  std::memset(image, 0, 4);
  // The decoded length must match the announced one exactly; otherwise part of the image would
  // hold memory that was never written.
  if (Archive_DecodeLZ(file + 4, packedBytes, image + 4, uint64_t(decoded)) != decoded) {
    Memory_Free(image);
    Log_PrintfUtf16(u"MV1 LoadModel Error : Damaged Model File (compressed data) : %s", path16);
    return -1;
  }

  MV1F_READER reader = {};
  MV1F_READER *r = &reader;
  r->Image = image;
  r->Size = uint64_t(decoded) + 4;
  r->Source = source;
  r->Async = asyncFlag ? 1 : 0;
  int handle = -1;
  bool ok = MV1F_ReadHeader(r) && MV1F_WalkChains(r);
  if (ok) {
    // One entry per byte of the string area, as a string may start at any offset. They must be
    // zeroed, since 0 means "not converted". The 4 extra bytes keep the request above zero when
    // there are no strings or meshes.
    r->StringCacheW = static_cast<uint32_t *>(MEMORY_CALLOC(uint64_t(r->H.StringBytes) * 4 + 4));
    r->StringCacheA = static_cast<uint32_t *>(MEMORY_CALLOC(uint64_t(r->H.StringBytes) * 4 + 4));
    r->FaceReserve = static_cast<int32_t *>(MEMORY_CALLOC(uint64_t(r->H.MeshCount) * 4 + 4));
    ok = r->StringCacheW != nullptr && r->StringCacheA != nullptr && r->FaceReserve != nullptr;
    if (!ok) MV1F_Fail(r, u"no memory for the reader's tables");
  }
  // Sizes of the two blocks, and a bound on what a genuine file grows into.
  MV1_BASE_MODEL sizing = {};
  // The vertex layout starts at 16 so that the block has room to move its start up to a 16-byte
  // boundary; at most 15 bytes are lost that way.
  MV1_BLOCK_LAYOUT dataLayout = {nullptr, 0}, vertexLayout = {nullptr, 16};
  if (ok) {
    // The layout functions expect a base. In the measuring pass they write nothing to it, so an
    // empty record is enough.
    r->Base = &sizing;
    MV1F_LayoutData(r, &dataLayout, folder);
    MV1F_LayoutVertices(r, &vertexLayout);
    const uint64_t limit = r->Size * MV1F_MAX_BASE_EXPANSION + MV1F_BASE_SLACK_BYTES;
    // The vertex block must also fit a 32-bit size, because the base stores it in that width. All
    // of this is settled before the handle exists.
    if (dataLayout.Used > limit || vertexLayout.Used > limit || vertexLayout.Used > UINT32_MAX) {
      ok = MV1F_Fail(r, u"areas larger than the file can fill");
    }
  }
  MV1_BASE_MODEL *base = nullptr;
  if (ok) {
    handle = Handle_Create(HANDLE_TYPE_MODEL_BASE, asyncFlag ? 1 : 0, -1);
    base = handle >= 0 ? reinterpret_cast<MV1_BASE_MODEL *>(Handle_GetRecord(handle)) : nullptr;
    if (base == nullptr) {
      MV1F_FreeWork(r);
      Memory_Free(image);
      return -1;
    }
    r->Base = base;
    // Zeroed memory is part of the contract: readers leave absent fields alone and count on null
    // pointers, zero counts and zero sums in the normals.
    base->DataBuffer = MEMORY_CALLOC(dataLayout.Used);
    base->VertexBuffer = MEMORY_CALLOC(vertexLayout.Used);
    if (base->DataBuffer == nullptr || base->VertexBuffer == nullptr) {
      // Without a reason text the load fails but is not reported as a damaged file; nothing is
      // wrong with the file when memory runs out.
      ok = MV1F_Fail(r, nullptr);
    } else {
      base->DataBufferSize = dataLayout.Used;
      base->VertexBufferSize = uint32_t(vertexLayout.Used);
      // The second pass uses the same functions as the measuring pass, which is what makes the
      // handed-out arrays fit the blocks.
      MV1_BLOCK_LAYOUT fillData = {static_cast<uint8_t *>(base->DataBuffer), 0};
      MV1F_LayoutData(r, &fillData, folder);
      // The used part starts at the block's first 16-byte boundary.
      uint8_t *aligned = reinterpret_cast<uint8_t *>((uintptr_t(base->VertexBuffer) + 15) & ~uintptr_t(15));
      // Starts at 0 from the aligned address; the 16 counted while measuring have already been
      // spent on the alignment.
      MV1_BLOCK_LAYOUT fillVertices = {aligned, 0};
      MV1F_LayoutVertices(r, &fillVertices);
      base->UsePackDraw = source->Settings.UsePackDraw;
      base->HeaderValue8 = r->H.Value8;
      base->HeaderValue164 = r->H.Value164;
      base->HeaderValue168 = r->H.Value168;
      base->ModelKindFlag = r->H.ModelKind;
      int32_t *shapeValues[5] = {&base->ShapeValueA, &base->ShapeValueB, &base->ShapeValueC, &base->ShapeValueD,
                                 &base->ShapeValueE};
      for (int i = 0; i < 5; ++i) *shapeValues[i] = r->H.ShapeValues[i];
      // The tables are copied whole, and the frames' fill pointers later point into these copies.
      // The base keeps nothing that points into the image, so the image can be freed after
      // reading.
      std::memcpy(base->DrawChangeTable, r->Image + r->H.DrawTable, r->H.DrawTableBytes);
      std::memcpy(base->MatrixChangeTable, r->Image + r->H.MatrixTable, r->H.MatrixTableBytes);
      // Needed before the first name is read, since names in this encoding point straight into the
      // copy. UTF-8 files fill the buffer name by name instead.
      if (!r->H.Utf8) std::memcpy(base->StringBuffer, r->Image + r->H.StringArea, r->H.StringBytes);
      base->TopFrameCount = int32_t(r->H.TopFrameCount);
      // The roots are turned into indices like any other frame reference. A fault raised here is
      // noticed by the condition that starts the readers below.
      const uint32_t firstTop = MV1F_RefIndex(r, r->H.FirstTopFrame, 12, r->H.FrameCount, true);
      const uint32_t lastTop = MV1F_RefIndex(r, r->H.LastTopFrame, 12, r->H.FrameCount, true);
      base->FirstTopFrame = firstTop == MV1F_NONE ? nullptr : &base->Frames[firstTop];
      base->LastTopFrame = lastTop == MV1F_NONE ? nullptr : &base->Frames[lastTop];
    }
  }
  bool frameWithoutNormals = false;
  // The order is fixed by what each step relies on: meshes check against frames, shape vertices
  // and triangle lists against meshes, and list bones against the frames' bone lists. The
  // hierarchy is verified directly after the frames, and the first failure skips all the rest.
  ok = ok && r->Fault == nullptr && MV1F_ReadFrames(r, &frameWithoutNormals) && MV1F_CheckHierarchy(r) &&
       MV1F_ReadTextures(r, folder) && MV1F_ReadMaterials(r) && MV1F_ReadLights(r) && MV1F_ReadMeshes(r) &&
       MV1F_ReadShapesAndPhysics(r) && MV1F_ReadSkinBones(r) && MV1F_ReadTriangleLists(r);
  // Needs the faces, which exist only after the triangle lists, and writes normals before any list
  // vertex is built from them.
  if (ok && (g_MV1Module.Settings.RecalcNormals || frameWithoutNormals)) MV1F_ComputeNormals(base);
  ok = ok && MV1F_ReadAnimations(r);
  MV1F_FreeWork(r);
  Memory_Free(image);
  if (!ok) {
    // No fault text means that the cause is already logged, as for a texture, or that memory ran
    // out.
    if (r->Fault != nullptr) {
      Log_PrintfUtf16(u"MV1 LoadModel Error : Damaged Model File (%s) : %s", r->Fault, path16);
    }
    if (handle >= 0) {
      // Ends the handle's asynchronous load before the handle is deleted. Deleting it gives up the
      // half-filled base with everything attached to it so far.
      if (asyncFlag) Handle_DecASyncLoadCount(handle);
      Handle_Delete(handle);
    }
    return -1;
  }
  MV1ComputeInitialMatrices(base);
  MV1UpdateMeshTranslucency(base);
  if (base->UsePackDraw) MV1BuildPackDrawInfo(base);
  // These steps work on the finished base through its handle, so they come after the last point at
  // which the load can still fail.
  if (source->Settings.OptimizeVertices) MV1OptimizePositions(handle);
  if (source->Settings.RecalcNormals) MV1RemakeNormals(handle, source->Settings.SmoothingAngle, asyncFlag);
  // Done last, because list vertices are copies made from positions, normals and mesh vertices.
  // Built before the optional steps above, they would keep the old values.
  for (int i = 0; i < base->TriangleListCount; ++i) {
    MV1FillTriangleListVertices(&base->TriangleLists[i]);
    MV1BuildToonOutlineIndices(&base->TriangleLists[i]);
  }
  // Only now is the load reported as finished, once nothing in the base is changed any more.
  if (asyncFlag) Handle_DecASyncLoadCount(handle);
  return handle;
}
