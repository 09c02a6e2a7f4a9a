// The PMX 2.0 importer: the file, read through a bounded view with every count, length, index size
// and index checked, becomes a read model (one skinned mesh, a second mesh for the faces that vertex
// morphs move, toon/sphere materials, bone frames, shapes) and the bone and IK records with which the
// VMD motions beside the model are baked into animation sets.
// Calls: QnModelLoaderVMD (motions), QnModelRead (read model), QnChar, QnMemory, QnLog.
// State: none between loads.

#include "QnModelLoader.h"

#include <cmath>
#include <cwchar>
#include <initializer_list>

#include "QnBase.h"
#include "QnChar.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnModelPhysics.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int PMX_NAME_CHARS = 128;
// Paths longer than 511 units are cut to fit, because the last unit holds the terminator;
// PMX_NAME_CHARS limits names in the same way.
static constexpr int PMX_PATH_CHARS = 512;
// Both byte limits come to 1023 source units: 1023 UTF-8 bytes, or 2046 bytes of two-byte UTF-16
// units. PMX_ReadText sizes its buffer by the larger number, so raise the two together.
static constexpr int PMX_UTF8_TEXT_BYTES = 1023;
static constexpr int PMX_UTF16_TEXT_BYTES = 2046;
// Spelled with escapes so that the comparison does not depend on the encoding the compiler assumes
// for this source. Bodies that name no bone are attached to the first bone with this name.
static const wchar_t PMX_CENTER_NAME[] = L"\x30BB\x30F3\x30BF\x30FC";  // センター

// The listed bits either decide which optional fields follow in a bone record or are stored for
// the bake. A bit that adds bytes but is missing here would shift the reading of every later bone.
// Other bits in the flag word are ignored.
enum : uint32_t {
  PMX_BONE_TAIL_IS_BONE = 0x0001,
  PMX_BONE_IK = 0x0020,
  PMX_BONE_INHERIT_ROTATE = 0x0100,
  PMX_BONE_INHERIT_TRANSLATE = 0x0200,
  PMX_BONE_FIXED_AXIS = 0x0400,
  PMX_BONE_LOCAL_AXES = 0x0800,
  PMX_BONE_EXTERNAL_PARENT = 0x2000,
};

// ---- Records -------------------------------------------------------------------------------------

struct PMX_VERTEX_WEIGHT {
  // Slots the vertex does not use hold -1, which the index check accepts and the skin weight
  // passes ignore. One bone may stand in several slots; its weights are added up later.
  int32_t Bones[4];
  float Weights[4];
};

// One material as the file gives it. Texture, Sphere and an unshared Toon index
// PMX_LOAD::Textures, with -1 for none; PMX_ReadMaterials checks their range, so
// PMX_BuildMaterials uses them directly.
struct PMX_MATERIAL {
  wchar_t Name[PMX_NAME_CHARS];
  COLOR_RGBAF Diffuse;
  VEC3F Specular;
  float Power;
  VEC3F Ambient;
  uint32_t DrawFlags;
  COLOR_RGBAF EdgeColor;
  float EdgeSize;
  int32_t Texture, Sphere;
  uint32_t SphereMode;
  // Decides how Toon is read and used: nonzero makes it a one-byte number from which a toon file
  // name is built, zero makes it a texture index.
  uint32_t SharedToon;
  int32_t Toon;
  // Counts indices, not triangles: 30 here means the next 10 faces of the list.
  uint32_t FaceVertexCount;
};

// One entry for each morph of any kind, so positions match the file. Entries of other kinds keep a
// null Offsets, which is how PMX_BuildMorphMesh tells them apart.
struct PMX_VERTEX_MORPH {
  wchar_t Name[PMX_NAME_CHARS];
  uint32_t OffsetCount;
  const uint8_t *Offsets;  // in the file image: vertex index, three floats
};

// A body as stored in the file, with Position in model space. The two build functions subtract the
// bone's rest position, each for its own physics mode.
struct PMX_RIGIDBODY {
  wchar_t Name[PMX_NAME_CHARS];
  // -1 means no bone of its own; the body then goes to the centre bone, if the model has one.
  int32_t Bone;
  uint32_t Group, Mask, Shape;
  VEC3F Size, Position, Rotation;
  float Mass, LinearDamping, AngularDamping, Restitution, Friction;
  uint32_t Mode;
};

// BodyA and BodyB index PMX_LOAD::Bodies, and -1 is let through as no body.
struct PMX_JOINT {
  wchar_t Name[PMX_NAME_CHARS];
  int32_t BodyA, BodyB;
  VEC3F Values[8];  // position, rotation, translation min/max, rotation min/max, springs
};

// Everything one load reads and makes; released by PMX_Release.
struct PMX_LOAD {
  // A single read cursor that all section readers share, so each one has to stop exactly where the
  // next section starts.
  MLOAD_VIEW View;
  uint32_t Encoding;
  uint32_t AddUVCount;
  // Each is 1, 2 or 4, checked in the header. They set the width of every index in the file, and
  // the record sizes from which counts are bounded.
  uint32_t VertexIndexSize, TextureIndexSize, MaterialIndexSize, BoneIndexSize, MorphIndexSize, BodyIndexSize;
  uint32_t VertexCount;
  PMX_VERTEX_WEIGHT *Weights;
  // Belongs to the read model, as do its vertex arrays, so PMX_Release leaves it alone.
  MV1_READ_MESH *Mesh;
  // Whole triangles, not indices; FaceIndices holds three entries for each.
  uint32_t FaceCount;
  uint32_t *FaceIndices;
  uint32_t TextureCount;
  wchar_t (*Textures)[PMX_PATH_CHARS];
  uint32_t MaterialCount;
  PMX_MATERIAL *Materials;
  // Signed, unlike the other section counts, because it is compared with signed bone indices in
  // which -1 means none.
  int32_t BoneCount;
  MMD_BONE_WORK *Bones;
  wchar_t (*BoneNames)[PMX_NAME_CHARS];
  MMD_IK_WORK *IK;
  MMD_IK_LINK *IKLinks;  // MMD_IK_LINK_MAX slots for each bone
  int32_t IKCount;
  uint32_t MorphCount;
  PMX_VERTEX_MORPH *Morphs;
  uint32_t BodyCount;
  PMX_RIGIDBODY *Bodies;
  uint32_t JointCount;
  PMX_JOINT *Joints;
  // One block cut into four tables by PMX_BuildMorphMesh. It is kept here so that an early return
  // there still leaves it for PMX_Release to free.
  int32_t *MorphMap;
  MMD_PHYSICS_INFO Physics;  // bodies and joints the motions simulate (physics mode 0)
};

// ---- Internal functions --------------------------------------------------------------------------

static int PMX_Fail(const char16_t *message) {
  Log_AddUtf16(message);
  return -1;
}

// Shared ending for every read that runs out of bytes. Readers may take several values first and
// test the view's Failed flag once afterwards, as long as they do so before using what they read.
static int PMX_Truncated(void) { return PMX_Fail(u"PMX Load Error : データがファイルの終端を越えています\n"); }

// The extra byte means that a count of 0 still asks for memory, so a null result can be treated as
// a failed allocation. Zeroing matters as well: later code relies on untouched flags, counts and
// pointers being 0.
template <typename T> static T *PMX_AllocZero(uint64_t count) {
  T *p = static_cast<T *>(MEMORY_ALLOC(count * sizeof(T) + 1));
  if (p != nullptr) std::memset(p, 0, count * sizeof(T) + 1);
  return p;
}

// A text into dest (destChars wide units, cut there); skip: only passed over. -1 when it runs past the file.
static int PMX_ReadText(PMX_LOAD *p, wchar_t *dest, int destChars) {
  const uint32_t length = p->View.U32();
  // The cursor moves by the full stored length even when the text is skipped or cut afterwards;
  // otherwise the next field would be read from the middle of this text.
  const uint8_t *bytes = p->View.Take(length);
  if (p->View.Failed) return -1;
  if (dest == nullptr) return 0;
  dest[0] = 0;
  if (length == 0) return 0;
  const uint32_t limit = p->Encoding == 0 ? PMX_UTF16_TEXT_BYTES : PMX_UTF8_TEXT_BYTES;
  // An overlong text is shortened, not refused: of 3000 UTF-8 bytes the first 1023 are converted.
  // With at most 1023 source units, the result fits the buffer.
  const uint32_t used = length < limit ? length : limit;
  wchar_t buffer[PMX_UTF16_TEXT_BYTES];
  const int encoding = p->Encoding == 0 ? TEXT_ENCODING_UTF16LE : TEXT_ENCODING_UTF8;
  // The converter is given units, not bytes: 10 bytes of UTF-16 are 5 units, while for UTF-8 the
  // two are the same.
  const int units = p->Encoding == 0 ? int(used / 2) : int(used);
  // A text that cannot be converted is left empty and the load goes on, since dest was already
  // terminated above. Callers then treat it like a missing name.
  if (Char_ConvertString(bytes, units, encoding, buffer, sizeof(buffer), Char_GetWideFormat()) <= 0) return 0;
  Base_WStrCopyBuf(dest, int64_t(destChars) * int64_t(sizeof(wchar_t)), buffer);
  return 0;
}

// Reads a signed index, so that the all-ones value of any width becomes -1, the mark for none:
// 0xFF in one byte and 0xFFFF in two both give -1. The range is left for the caller to check.
static int32_t PMX_ReadIndex(MLOAD_VIEW *v, uint32_t size) {
  if (size == 1) return int8_t(v->U8());
  if (size == 2) return int16_t(v->U16());
  return v->S32();
}

// Vertex indices have no value for none and are unsigned in the narrow widths: the byte 0xFF is
// vertex 255 here, where PMX_ReadIndex would give -1. Mixing up the two functions would break
// meshes with more than 128 vertices.
static uint32_t PMX_ReadVertexIndex(MLOAD_VIEW *v, uint32_t size) {
  if (size == 1) return v->U8();
  if (size == 2) return v->U16();
  return v->U32();
}

// A name, with the English name in its place when empty (else the English name is skipped).
static int PMX_ReadNames(PMX_LOAD *p, wchar_t *name) {
  if (PMX_ReadText(p, name, PMX_NAME_CHARS) < 0) return -1;
  return PMX_ReadText(p, name[0] == 0 ? name : nullptr, PMX_NAME_CHARS);
}

// The one range test for bone references. noneAllowed admits -1 and no other negative value, so an
// index that passed can be used directly once -1 is ruled out.
static bool PMX_BoneIndexOk(const PMX_LOAD *p, int32_t index, bool noneAllowed) {
  return (noneAllowed && index == -1) || (index >= 0 && index < p->BoneCount);
}

// Fills in the encoding and index sizes that all later readers depend on. It returns -2, without
// logging, when the signature does not match, and -1 with a message when the file is a PMX that
// cannot be read.
static int PMX_ReadHeader(PMX_LOAD *p) {
  MLOAD_VIEW &v = p->View;
  const uint8_t *signature = v.Take(4);
  if (signature == nullptr || std::memcmp(signature, "PMX ", 4) != 0) return -2;
  const uint8_t *version = v.Take(4);
  // Compares the raw bytes of a little-endian float: 00 00 00 40 is 0x40000000, which is 2.0. Any
  // other version is refused, even one very close to it.
  if (version == nullptr || std::memcmp(version, "\x00\x00\x00\x40", 4) != 0) {
    return PMX_Fail(u"PMX Load Error : バージョン２．０ではありません\n");
  }
  const uint32_t globals = v.U8();
  // Takes as many bytes as the file announces, so a header with more than the eight used here is
  // still passed over completely.
  const uint8_t *g = v.Take(globals);
  if (g == nullptr) return PMX_Truncated();
  // The encoding and the six sizes are read from these bytes: fewer would take them from the name.
  if (globals < 8) return PMX_Fail(u"PMX Load Error : ヘッダ情報のバイト数が足りません\n");
  p->Encoding = g[0];
  p->AddUVCount = g[1];
  p->VertexIndexSize = g[2];
  p->TextureIndexSize = g[3];
  p->MaterialIndexSize = g[4];
  p->BoneIndexSize = g[5];
  p->MorphIndexSize = g[6];
  p->BodyIndexSize = g[7];
  // An encoding other than the two the format defines would read every text as numbers.
  if (p->Encoding > 1) return PMX_Fail(u"PMX Load Error : 文字コードの指定が不正です\n");
  // The format has at most four added UV sets.
  if (p->AddUVCount > 4) return PMX_Fail(u"PMX Load Error : 追加ＵＶの数が不正です\n");
  auto sizeOk = [](uint32_t s) { return s == 1 || s == 2 || s == 4; };
  if (!sizeOk(p->VertexIndexSize) || !sizeOk(p->TextureIndexSize) ||
      !sizeOk(p->MaterialIndexSize) || !sizeOk(p->BoneIndexSize) || !sizeOk(p->MorphIndexSize) ||
      !sizeOk(p->BodyIndexSize)) {
    return PMX_Fail(u"PMX Load Error : インデックスサイズの指定が不正です\n");
  }
  // Four texts stand between the settings and the vertex section. Nothing here uses them, but
  // their lengths vary, so each has to be read to find where the next begins.
  for (int i = 0; i < 4; ++i) {
    if (PMX_ReadText(p, nullptr, 0) < 0) return PMX_Truncated();
  }
  return 0;
}

// Reads vertices straight into arrays owned by the model, while the bone weights go into a
// temporary table. The weights cannot be checked or grouped by bone yet, because the bones come
// later in the file.
static int PMX_ReadVertices(PMX_LOAD *p, MV1_READ_MODEL *model, MV1_READ_FRAME *root) {
  MLOAD_VIEW &v = p->View;
  p->VertexCount = v.U32();
  // The smallest vertex record (a weight kind past 3 carries no bones) bounds the count by the bytes
  // the file holds.
  const uint64_t minBytes = 8 * 4 + 16 * uint64_t(p->AddUVCount) + 1 + 4;
  // Bounds the count before anything is allocated. Without added UVs a vertex takes at least 32 +
  // 1 + 4 = 37 bytes, so 3700 remaining bytes allow at most 100 vertices. The 64-bit product keeps
  // a huge count from wrapping round.
  if (v.Failed || !v.Has(uint64_t(p->VertexCount) * minBytes)) return PMX_Truncated();
  p->Mesh = MV1Read_AddMesh(model, root);
  if (p->Mesh == nullptr) return PMX_Fail(u"PMX Load Error : メッシュオブジェクトの追加に失敗しました\n");
  MV1_READ_MESH *mesh = p->Mesh;
  const uint64_t n = p->VertexCount;
  p->Weights = PMX_AllocZero<PMX_VERTEX_WEIGHT>(n);
  if (p->Weights == nullptr) return PMX_Fail(u"PMX Load Error : 頂点データの一時記憶領域の確保に失敗しました\n");
  // One block holds two arrays: 12 bytes of position and 4 of outline scale for each vertex. For
  // 100 vertices the scales start at byte 1200, so both the size here and the pointer below depend
  // on this split.
  mesh->Positions = static_cast<VEC3F *>(MemChain_Alloc(n * 16 + 4, &model->MemChain, __FILE__, __LINE__));
  if (mesh->Positions == nullptr) return PMX_Fail(u"PMX Load Error : 頂点座標を保存するメモリ領域の確保に失敗しました\n");
  mesh->ToonOutlineScales = reinterpret_cast<float *>(mesh->Positions + n);
  mesh->Normals = static_cast<VEC3F *>(MemChain_Alloc(n * 12 + 4, &model->MemChain, __FILE__, __LINE__));
  if (mesh->Normals == nullptr) return PMX_Fail(u"PMX Load Error : 頂点法線を保存するメモリ領域の確保に失敗しました\n");
  for (uint32_t s = 0; s <= p->AddUVCount; ++s) {
    // Every set has four floats per vertex. Set 0 stores u and v in the first two but keeps the
    // same stride, so its entry i starts at i * 4 like the others.
    mesh->UVs[s] = static_cast<float *>(MemChain_Alloc(n * 16 + 4, &model->MemChain, __FILE__, __LINE__));
    if (mesh->UVs[s] == nullptr) {
      return PMX_Fail(u"PMX Load Error : 頂点テクスチャ座標を保存するメモリ領域の確保に失敗しました\n");
    }
    mesh->UVCount[s] = int32_t(n);
  }
  mesh->PositionCount = mesh->NormalCount = int32_t(n);
  for (uint64_t i = 0; i < n; ++i) {
    v.Vec3(&mesh->Positions[i]);
    v.Vec3(&mesh->Normals[i]);
    mesh->UVs[0][i * 4 + 0] = v.F32();
    mesh->UVs[0][i * 4 + 1] = v.F32();
    for (uint32_t s = 1; s <= p->AddUVCount; ++s) v.Floats(&mesh->UVs[s][i * 4], 4);
    PMX_VERTEX_WEIGHT &w = p->Weights[i];
    // The table was zeroed, and 0 is a real bone, so all four slots are set to -1 before the
    // weight kind fills the ones it uses.
    for (int k = 0; k < 4; ++k) w.Bones[k] = -1;
    const uint32_t kind = v.U8();
    if (kind == 0) {
      w.Bones[0] = PMX_ReadIndex(&v, p->BoneIndexSize);
      w.Weights[0] = 1.0f;
    } else if (kind == 1 || kind == 3) {
      w.Bones[0] = PMX_ReadIndex(&v, p->BoneIndexSize);
      w.Bones[1] = PMX_ReadIndex(&v, p->BoneIndexSize);
      w.Weights[0] = v.F32();
      // The file stores one weight for two bones and the second is the remainder: 0.7 gives 0.3.
      w.Weights[1] = 1.0f - w.Weights[0];
      if (kind == 3) v.Skip(36);  // C, R0, R1: kept by the format, used by nothing here
    } else if (kind == 2) {
      for (int k = 0; k < 4; ++k) w.Bones[k] = PMX_ReadIndex(&v, p->BoneIndexSize);
      for (int k = 0; k < 4; ++k) w.Weights[k] = v.F32();
    }
    mesh->ToonOutlineScales[i] = v.F32();
    // The count was bounded by the smallest record, yet kinds with more bones take more bytes. The
    // end of the file can therefore still be reached inside the loop and is tested for each
    // vertex.
    if (v.Failed) return PMX_Truncated();
  }
  return 0;
}

// Reads the triangle list and refuses any index past the vertices, so the mesh building steps can
// use FaceIndices without testing again.
static int PMX_ReadFaces(PMX_LOAD *p) {
  MLOAD_VIEW &v = p->View;
  const uint32_t indexCount = v.U32();
  if (v.Failed || !v.Has(uint64_t(indexCount) * p->VertexIndexSize)) return PMX_Truncated();
  // Incomplete triangles are dropped: 10 indices make 3 faces, and index 9 belongs to none.
  p->FaceCount = indexCount / 3;
  p->FaceIndices = PMX_AllocZero<uint32_t>(uint64_t(p->FaceCount) * 3);
  if (p->FaceIndices == nullptr) return PMX_Fail(u"PMX Load Error : 面データの一時記憶領域の確保に失敗しました\n");
  for (uint32_t i = 0; i < indexCount; ++i) {
    const uint32_t index = PMX_ReadVertexIndex(&v, p->VertexIndexSize);
    // The skip comes after the read on purpose. The leftover indices must still be consumed, or
    // the texture section would start too early.
    if (i >= p->FaceCount * 3) continue;  // the one or two indices of no whole triangle
    if (index >= p->VertexCount) {
      Log_PrintfUtf16(u"PMX Load Error : 面の頂点番号 %u が頂点の数を超えています", index);
      return -1;
    }
    p->FaceIndices[i] = index;
  }
  return 0;
}

static int PMX_ReadTextures(PMX_LOAD *p) {
  MLOAD_VIEW &v = p->View;
  p->TextureCount = v.U32();
  // Even an empty path takes the 4 bytes of its length, which bounds the count before the table is
  // allocated.
  if (v.Failed || !v.Has(uint64_t(p->TextureCount) * 4)) return PMX_Truncated();
  p->Textures = PMX_AllocZero<wchar_t[PMX_PATH_CHARS]>(p->TextureCount);
  if (p->Textures == nullptr) return PMX_Fail(u"PMX Load Error : テクスチャデータの一時記憶領域の確保に失敗しました\n");
  for (uint32_t i = 0; i < p->TextureCount; ++i) {
    if (PMX_ReadText(p, p->Textures[i], PMX_PATH_CHARS) < 0) return PMX_Truncated();
  }
  return 0;
}

// Reads the materials and checks their texture numbers, which is possible here because the texture
// table comes first in the file.
static int PMX_ReadMaterials(PMX_LOAD *p) {
  MLOAD_VIEW &v = p->View;
  p->MaterialCount = v.U32();
  // The smallest record read below takes 86 bytes, with one-byte texture indices and empty texts.
  // 70 is a looser bound that still ties the allocation to the bytes left; the Failed test in the
  // loop catches the rest.
  if (v.Failed || !v.Has(uint64_t(p->MaterialCount) * 70)) return PMX_Truncated();
  p->Materials = PMX_AllocZero<PMX_MATERIAL>(p->MaterialCount);
  if (p->Materials == nullptr) return PMX_Fail(u"PMX Load Error : マテリアルデータの一時記憶領域の確保に失敗しました\n");
  // Accepts -1 as no texture. Widening the count to a signed 64-bit value keeps the comparison
  // signed, so a negative index is not turned into a large positive one.
  auto textureOk = [p](int32_t index) { return index >= -1 && index < int64_t(p->TextureCount); };
  for (uint32_t i = 0; i < p->MaterialCount; ++i) {
    PMX_MATERIAL &m = p->Materials[i];
    if (PMX_ReadNames(p, m.Name) < 0) return PMX_Truncated();
    if (m.Name[0] == 0) std::swprintf(m.Name, PMX_NAME_CHARS, L"Mat_%d", int(i));
    // The braces matter: in a braced list the reads run from left to right, so the floats land in
    // r, g, b, a order. As ordinary function arguments their order would not be fixed.
    m.Diffuse = COLOR_RGBAF{v.F32(), v.F32(), v.F32(), v.F32()};
    v.Vec3(&m.Specular);
    m.Power = v.F32();
    v.Vec3(&m.Ambient);
    m.DrawFlags = v.U8();
    m.EdgeColor = COLOR_RGBAF{v.F32(), v.F32(), v.F32(), v.F32()};
    m.EdgeSize = v.F32();
    m.Texture = PMX_ReadIndex(&v, p->TextureIndexSize);
    m.Sphere = PMX_ReadIndex(&v, p->TextureIndexSize);
    m.SphereMode = v.U8();
    m.SharedToon = v.U8();
    // A shared toon number is always one unsigned byte, whatever the texture index size is; an own
    // toon uses that size and may be -1.
    m.Toon = m.SharedToon != 0 ? int32_t(v.U8()) : PMX_ReadIndex(&v, p->TextureIndexSize);
    if (PMX_ReadText(p, nullptr, 0) < 0) return PMX_Truncated();
    m.FaceVertexCount = v.U32();
    if (v.Failed) return PMX_Truncated();
    // A shared toon is left out of the test because it becomes part of a file name and does not
    // index the texture table.
    if (!textureOk(m.Texture) || !textureOk(m.Sphere) || (m.SharedToon == 0 && !textureOk(m.Toon))) {
      Log_PrintfUtf16(u"PMX Load Error : No.%d の Material のテクスチャ番号が不正です", int(i));
      return -1;
    }
  }
  return 0;
}

// Reads the bones and collects their IK chains in a separate list, then checks every bone
// reference gathered so far, including those of the vertices.
static int PMX_ReadBones(PMX_LOAD *p) {
  MLOAD_VIEW &v = p->View;
  const uint32_t count = v.U32();
  if (v.Failed) return PMX_Truncated();
  // Compared as unsigned, so a count with the top bit set is refused here and cannot become a
  // negative BoneCount.
  if (count > uint32_t(MMD_BONE_MAX)) return PMX_Fail(u"PMX Load Error : ボーンの数が対応数を超えています\n");
  p->BoneCount = int32_t(count);
  p->Bones = PMX_AllocZero<MMD_BONE_WORK>(count);
  p->BoneNames = PMX_AllocZero<wchar_t[PMX_NAME_CHARS]>(count);
  // A bone carries at most one IK chain, so one record per bone is enough whatever the flags say.
  // The link slots follow the same rule, with a fixed share for each possible chain.
  p->IK = PMX_AllocZero<MMD_IK_WORK>(count);
  p->IKLinks = PMX_AllocZero<MMD_IK_LINK>(uint64_t(count) * MMD_IK_LINK_MAX);
  if (p->Bones == nullptr || p->BoneNames == nullptr || p->IK == nullptr || p->IKLinks == nullptr) {
    return PMX_Fail(u"PMX Load Error : ボーンデータの一時記憶領域の確保に失敗しました\n");
  }
  for (uint32_t i = 0; i < count; ++i) {
    MMD_BONE_WORK &b = p->Bones[i];
    if (PMX_ReadNames(p, p->BoneNames[i]) < 0) return PMX_Truncated();
    v.Vec3(&b.HeadPosition);
    b.Parent = PMX_ReadIndex(&v, p->BoneIndexSize);
    // Four bytes that nothing here uses, read only to reach the flags.
    v.S32();
    const uint32_t flags = v.U16();
    // The tail is dropped, but its size depends on the flag: one bone index or three floats.
    // Choosing the wrong branch would misplace everything after it.
    if (flags & PMX_BONE_TAIL_IS_BONE) PMX_ReadIndex(&v, p->BoneIndexSize);
    else v.Skip(12);
    // Set explicitly because the zero from the allocation would mean bone 0.
    b.InheritParent = -1;
    if (flags & (PMX_BONE_INHERIT_ROTATE | PMX_BONE_INHERIT_TRANSLATE)) {
      b.InheritParent = PMX_ReadIndex(&v, p->BoneIndexSize);
      b.InheritRate = v.F32();
      b.InheritRotate = (flags & PMX_BONE_INHERIT_ROTATE) != 0;
      b.InheritTranslate = (flags & PMX_BONE_INHERIT_TRANSLATE) != 0;
    }
    if (flags & PMX_BONE_FIXED_AXIS) v.Skip(12);
    if (flags & PMX_BONE_LOCAL_AXES) v.Skip(24);
    if (flags & PMX_BONE_EXTERNAL_PARENT) v.Skip(4);
    if (flags & PMX_BONE_IK) {
      MMD_IK_WORK &ik = p->IK[p->IKCount];
      // Chain number n owns the slots from n * MMD_IK_LINK_MAX on. The count goes up here, after
      // the reference to the chain's record was taken, so both use the same n.
      ik.Links = p->IKLinks + uint64_t(p->IKCount++) * MMD_IK_LINK_MAX;
      ik.Bone = int32_t(i);
      ik.Target = PMX_ReadIndex(&v, p->BoneIndexSize);
      ik.Iterations = v.S32();
      ik.LimitAngle = v.F32();
      const int32_t links = v.S32();
      // The limit itself is refused too, so a chain has at most MMD_IK_LINK_MAX - 1 links. The
      // test stands before the link loop because that loop writes into the chain's fixed share of
      // slots.
      if (links >= MMD_IK_LINK_MAX) return PMX_Fail(u"PMX Load Error : ＩＫリンクの数が対応数を超えています\n");
      ik.LinkCount = links > 0 ? links : 0;
      for (int k = 0; k < ik.LinkCount; ++k) {
        MMD_IK_LINK &link = ik.Links[k];
        link.Bone = PMX_ReadIndex(&v, p->BoneIndexSize);
        link.LimitFlag = int32_t(v.U8());
        // The two limit vectors are in the file only when the flag is exactly 1; for any other
        // value the next link follows at once.
        if (link.LimitFlag == 1) {
          v.Vec3(&link.Lower);
          v.Vec3(&link.Upper);
        }
      }
      // A huge iteration count would hold the bake for hours; the format's own tools stop far below.
      if (ik.Iterations < 0) ik.Iterations = 0;
      if (ik.Iterations > 1000) ik.Iterations = 1000;
    }
    if (v.Failed) return PMX_Truncated();
  }
  for (int32_t i = 0; i < p->BoneCount; ++i) {
    const MMD_BONE_WORK &b = p->Bones[i];
    // A bone without a parent has -1, and a bone may not be its own parent. Longer loops, such as
    // 3 under 5 and 5 under 3, pass this test and are refused in PMX_BuildSkeleton.
    bool ok = PMX_BoneIndexOk(p, b.Parent, true) && b.Parent != i;
    if (b.InheritRotate || b.InheritTranslate) ok = ok && PMX_BoneIndexOk(p, b.InheritParent, true);
    if (!ok) {
      Log_PrintfUtf16(u"PMX Load Error : No.%d のボーンが指すボーンの番号が不正です", int(i));
      return -1;
    }
  }
  for (int32_t c = 0; c < p->IKCount; ++c) {
    const MMD_IK_WORK &ik = p->IK[c];
    // Unlike a parent, the target and the links of a chain must be real bones, so -1 is refused.
    bool ok = PMX_BoneIndexOk(p, ik.Target, false);
    for (int k = 0; k < ik.LinkCount; ++k) ok = ok && PMX_BoneIndexOk(p, ik.Links[k].Bone, false);
    if (!ok) {
      Log_PrintfUtf16(u"PMX Load Error : No.%d のボーンのＩＫが指すボーンの番号が不正です", int(ik.Bone));
      return -1;
    }
  }
  // This check belongs to the vertices but has to wait until here, because their section comes
  // before the bone count is known. PMX_BuildSkinWeights indexes its per-bone arrays with these
  // numbers and does not test the upper end.
  for (uint32_t i = 0; i < p->VertexCount; ++i) {
    for (int k = 0; k < 4; ++k) {
      if (!PMX_BoneIndexOk(p, p->Weights[i].Bones[k], true)) {
        Log_PrintfUtf16(u"PMX Load Error : No.%u の頂点のボーン番号が不正です", i);
        return -1;
      }
    }
  }
  return 0;
}

// Steps over every morph but keeps the vertex morphs, whose offset records stay in the file image
// and are decoded when PMX_BuildMorphMesh needs them.
static int PMX_ReadMorphs(PMX_LOAD *p) {
  MLOAD_VIEW &v = p->View;
  p->MorphCount = v.U32();
  // Smallest morph: two empty names, panel, kind and an offset count of 0.
  if (v.Failed || !v.Has(uint64_t(p->MorphCount) * (8 + 1 + 1 + 4))) return PMX_Truncated();
  p->Morphs = PMX_AllocZero<PMX_VERTEX_MORPH>(p->MorphCount);
  if (p->Morphs == nullptr) return PMX_Fail(u"PMX Load Error : モーフデータの一時記憶領域の確保に失敗しました\n");
  for (uint32_t i = 0; i < p->MorphCount; ++i) {
    PMX_VERTEX_MORPH &m = p->Morphs[i];
    if (PMX_ReadNames(p, m.Name) < 0) return PMX_Truncated();
    v.U8();
    const uint32_t kind = v.U8();
    const int32_t count = v.S32();
    if (v.Failed) return PMX_Truncated();
    // A negative count is treated as none, which also keeps it from becoming a huge unsigned
    // number in the size below.
    const uint32_t offsets = count > 0 ? uint32_t(count) : 0;
    uint64_t unit = 0;
    // The size of one offset record for each kind, needed even for kinds that are dropped, since
    // it is the way to the next morph. A vertex morph with two-byte indices has 2 + 12 = 14 bytes
    // per record, so 100 offsets take 1400.
    switch (kind) {
      case 0: unit = p->MorphIndexSize + 4; break;
      case 1: unit = p->VertexIndexSize + 12; break;
      case 2: unit = p->BoneIndexSize + 28; break;
      case 3: case 4: case 5: case 6: case 7: unit = p->VertexIndexSize + 16; break;
      case 8: unit = p->MaterialIndexSize + 1 + 28 * 4; break;
      default: unit = 0; break;
    }
    const uint8_t *data = v.Take(unit * offsets);
    if (v.Failed) return PMX_Truncated();
    if (kind != 1) continue;
    m.OffsetCount = offsets;
    // Points into the file image, not to a copy. The image must stay in memory until the shapes
    // are built, and this pointer must not be freed.
    m.Offsets = data;
    // All indices are tested once here. PMX_BuildMorphMesh reads the same records twice more and
    // uses the numbers directly as array positions.
    for (uint32_t k = 0; k < offsets; ++k) {
      MLOAD_VIEW o = MLoad_View(data + k * unit, unit);
      if (PMX_ReadVertexIndex(&o, p->VertexIndexSize) >= p->VertexCount) {
        Log_PrintfUtf16(u"PMX Load Error : No.%u のモーフの頂点番号が不正です", i);
        return -1;
      }
    }
  }
  return 0;
}

// The display frames are not kept, but the physics section lies behind them and their elements
// differ in size, so they have to be walked one by one.
static int PMX_SkipDisplayFrames(PMX_LOAD *p) {
  MLOAD_VIEW &v = p->View;
  const uint32_t count = v.U32();
  // 13 is the smallest frame: two text lengths of 4 bytes, one byte, and a 4-byte element count.
  if (v.Failed || !v.Has(uint64_t(count) * 13)) return PMX_Truncated();
  for (uint32_t i = 0; i < count; ++i) {
    if (PMX_ReadText(p, nullptr, 0) < 0 || PMX_ReadText(p, nullptr, 0) < 0) return PMX_Truncated();
    v.U8();
    const uint32_t elements = v.U32();
    if (v.Failed || !v.Has(uint64_t(elements))) return PMX_Truncated();
    for (uint32_t e = 0; e < elements && !v.Failed; ++e) {
      const uint32_t type = v.U8();
      if (type == 0) v.Skip(p->BoneIndexSize);
      else if (type == 1) v.Skip(p->MorphIndexSize);
    }
    if (v.Failed) return PMX_Truncated();
  }
  return 0;
}

// Reads bodies and joints, both optional at the end of the file. A count that is missing stays 0,
// and the physics steps later do nothing unless both counts are above 0.
static int PMX_ReadPhysics(PMX_LOAD *p) {
  MLOAD_VIEW &v = p->View;
  if (!v.Has(4)) return 0;  // a file may end after its display frames
  p->BodyCount = v.U32();
  // Smallest body: two empty names, bone, group, mask, shape, nine floats of size, position and
  // rotation, five of mass to friction, and the mode.
  if (!v.Has(uint64_t(p->BodyCount) * (8 + p->BoneIndexSize + 1 + 2 + 1 + 9 * 4 + 5 * 4 + 1))) return PMX_Truncated();
  p->Bodies = PMX_AllocZero<PMX_RIGIDBODY>(p->BodyCount);
  if (p->Bodies == nullptr) return PMX_Fail(u"PMX Load Error : 剛体データの一時記憶領域の確保に失敗しました\n");
  for (uint32_t i = 0; i < p->BodyCount; ++i) {
    PMX_RIGIDBODY &r = p->Bodies[i];
    if (PMX_ReadNames(p, r.Name) < 0) return PMX_Truncated();
    r.Bone = PMX_ReadIndex(&v, p->BoneIndexSize);
    r.Group = v.U8();
    r.Mask = v.U16();
    r.Shape = v.U8();
    v.Vec3(&r.Size);
    v.Vec3(&r.Position);
    v.Vec3(&r.Rotation);
    // A rotation that is not a finite number is replaced by 0 for that axis alone, and the load
    // continues.
    for (float *a : {&r.Rotation.x, &r.Rotation.y, &r.Rotation.z}) {
      if (!std::isfinite(*a)) *a = 0;
    }
    r.Mass = v.F32();
    r.LinearDamping = v.F32();
    r.AngularDamping = v.F32();
    r.Restitution = v.F32();
    r.Friction = v.F32();
    r.Mode = v.U8();
    if (v.Failed) return PMX_Truncated();
    if (!PMX_BoneIndexOk(p, r.Bone, true)) {
      Log_PrintfUtf16(u"PMX Load Error : No.%u の剛体のボーン番号が不正です", i);
      return -1;
    }
  }
  if (!v.Has(4)) return 0;
  p->JointCount = v.U32();
  // The 96 bytes are the eight vectors of a joint at 12 bytes each; the rest is two empty names,
  // one byte, and two body indices.
  if (!v.Has(uint64_t(p->JointCount) * (8 + 1 + 2 * p->BodyIndexSize + 96))) return PMX_Truncated();
  p->Joints = PMX_AllocZero<PMX_JOINT>(p->JointCount);
  if (p->Joints == nullptr) return PMX_Fail(u"PMX Load Error : ジョイントデータの一時記憶領域の確保に失敗しました\n");
  for (uint32_t i = 0; i < p->JointCount; ++i) {
    PMX_JOINT &j = p->Joints[i];
    if (PMX_ReadNames(p, j.Name) < 0) return PMX_Truncated();
    v.U8();
    j.BodyA = PMX_ReadIndex(&v, p->BodyIndexSize);
    j.BodyB = PMX_ReadIndex(&v, p->BodyIndexSize);
    for (VEC3F &value : j.Values) v.Vec3(&value);
    if (v.Failed) return PMX_Truncated();
    // The body count is widened to a signed type so that -1 compares as a negative number and not
    // as a very large one.
    if (j.BodyA < -1 || j.BodyA >= int64_t(p->BodyCount) || j.BodyB < -1 || j.BodyB >= int64_t(p->BodyCount)) {
      Log_PrintfUtf16(u"PMX Load Error : No.%u のジョイントの剛体番号が不正です", i);
      return -1;
    }
  }
  return 0;
}

// Gives the first bone with the centre name, or -1 when there is none; callers must handle -1,
// because a model need not have such a bone.
static int PMX_CenterBone(const PMX_LOAD *p) {
  for (int32_t i = 0; i < p->BoneCount; ++i) {
    if (Base_WStrCompare(p->BoneNames[i], PMX_CENTER_NAME) == 0) return i;
  }
  return -1;
}

// A body on any bone of the centre's name is a centre body, not only on the first such bone.
static bool PMX_IsCenterBone(const PMX_LOAD *p, int bone) {
  return bone >= 0 && bone < p->BoneCount && Base_WStrCompare(p->BoneNames[bone], PMX_CENTER_NAME) == 0;
}

// Carries what PMX_AddBoneFrame needs through the untyped context pointer of MMD_BuildBoneFrames.
// It lives on the stack of PMX_BuildSkeleton, so it is valid during that call alone.
struct PMX_FRAME_CONTEXT {
  const PMX_LOAD *Load;
  MV1_READ_MODEL *Model;
};

// Callback that makes the frame for one bone. The shared skeleton code knows bones by number, and
// this function supplies the name from BoneNames.
static MV1_READ_FRAME *PMX_AddBoneFrame(void *context, int32_t bone, MV1_READ_FRAME *parent) {
  const PMX_FRAME_CONTEXT *c = static_cast<const PMX_FRAME_CONTEXT *>(context);
  return MV1Read_AddFrameW(c->Model, c->Load->BoneNames[bone], parent);
}

// Frames parent-first in passes; -1 when a parent chain never reaches a root.
static int PMX_BuildSkeleton(PMX_LOAD *p, MV1_READ_MODEL *model, int ignoreIK) {
  if (p->BoneCount == 0) return 0;
  PMX_FRAME_CONTEXT context = {p, model};
  if (MMD_BuildBoneFrames(p->Bones, p->BoneCount, PMX_AddBoneFrame, &context, u"PMX Load Error : フレームオブジェクトの追加に失敗しました\n",
                          u"PMX Load Error : ボーンの親子関係が循環しています\n") < 0) {
    return -1;
  }
  for (int32_t i = 0; i < p->BoneCount; ++i) {
    MMD_BONE_WORK &b = p->Bones[i];
    // With IK ignored, inheritance is switched off as well. The separate rotate and translate
    // flags are cleared along with it, so code that tests any of the three sees the same answer.
    b.Inherit = !ignoreIK && (b.InheritRotate || b.InheritTranslate);
    if (!b.Inherit) b.InheritRotate = b.InheritTranslate = 0;
  }
  return 0;
}

// Skin weights gathered in two passes over the vertices (counts, then pairs), not one pass per bone.
static int PMX_BuildSkinWeights(PMX_LOAD *p, MV1_READ_MODEL *model) {
  MV1_READ_MESH *mesh = p->Mesh;
  // The additional element keeps the array usable for a model without bones. In such a model every
  // vertex slot is -1, so nothing is counted.
  uint32_t *counts = PMX_AllocZero<uint32_t>(uint64_t(p->BoneCount) + 1);
  if (counts == nullptr) return PMX_Fail(u"PMX Load Error : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
  // True for the first slot that names a bone. For bones 3, 5, 3, -1 it accepts slots 0 and 1 and
  // rejects the repeat and the empty slot, so the vertex enters each bone's list once.
  auto firstSlot = [](const PMX_VERTEX_WEIGHT &w, int k) {
    for (int j = 0; j < k; ++j)
      if (w.Bones[j] == w.Bones[k]) return false;
    return w.Bones[k] >= 0;
  };
  // Counts the pairs of each bone so that its list can be sized in advance. The filling loop below
  // has to use the same firstSlot test, or it would write a different number of pairs than was
  // counted.
  for (uint32_t i = 0; i < p->VertexCount; ++i) {
    for (int k = 0; k < 4; ++k)
      if (firstSlot(p->Weights[i], k)) counts[p->Weights[i].Bones[k]] += 1;
  }
  MV1_READ_SKINWEIGHT **byBone = PMX_AllocZero<MV1_READ_SKINWEIGHT *>(uint64_t(p->BoneCount) + 1);
  // Failures are kept in a variable and not returned at once, so that both temporary arrays are
  // freed at the end on every path after this.
  int result = 0;
  const char16_t *failText = u"PMX Load Error : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n";
  if (byBone == nullptr) {
    result = PMX_Fail(failText);
  } else {
    result = MMD_AddBoneSkinWeights(model, mesh, p->Bones, p->BoneCount, counts, byBone, failText);
  }
  for (uint32_t i = 0; i < p->VertexCount && result == 0; ++i) {
    const PMX_VERTEX_WEIGHT &vw = p->Weights[i];
    for (int k = 0; k < 4; ++k) {
      if (!firstSlot(vw, k)) continue;
      // Adds up all slots that name the same bone. With bones 3, 5, 3 and weights 0.5, 0.3, 0.2,
      // bone 3 gets 0.7 and bone 5 gets 0.3.
      float sum = 0;
      for (int j = k; j < 4; ++j)
        if (vw.Bones[j] == vw.Bones[k]) sum += vw.Weights[j];
      MV1_READ_SKINWEIGHT *w = byBone[vw.Bones[k]];
      w->Data[w->DataCount].PositionIndex = i;
      w->Data[w->DataCount].Weight = sum;
      // DataCount serves as the write position while the list is being filled, and ends as the
      // number of pairs stored.
      w->DataCount += 1;
    }
  }
  Memory_Free(counts);
  Memory_Free(byBone);
  return result;
}

// Creates the model's materials and gives each face its material number. The mesh's face buffer
// has to exist already, so PMX_Build sets it up first.
static int PMX_BuildMaterials(PMX_LOAD *p, MV1_READ_MODEL *model) {
  MV1_READ_MESH *mesh = p->Mesh;
  // Runs on across all materials, since the file stores no face numbers but only run lengths. Runs
  // of 30 and 12 indices cover faces 0 to 9 and 10 to 13.
  uint32_t face = 0;
  for (uint32_t i = 0; i < p->MaterialCount; ++i) {
    const PMX_MATERIAL &m = p->Materials[i];
    MV1_READ_MATERIAL *mat = MV1Read_AddMaterialW(model, m.Name);
    if (mat == nullptr) {
      Log_PrintfUtf16(u"PMX Load Error : No.%d の Material オブジェクトの追加に失敗しました", int(i));
      return -1;
    }
    mat->Type = 2;
    mat->Diffuse = m.Diffuse;
    mat->Specular = COLOR_RGBAF{m.Specular.x, m.Specular.y, m.Specular.z, 0};
    mat->Power = m.Power;
    mat->Ambient = COLOR_RGBAF{m.Ambient.x, m.Ambient.y, m.Ambient.z, 0};
    mat->OutlineColor = m.EdgeColor;
    mat->TwoSided = (m.DrawFlags & 1) != 0;
    // The outline is set when this draw flag is on. An edge size of 1.0 gives a dot width of 1.0
    // and a width of 0.01; without the flag both fields keep what MV1Read_AddMaterialW gave them.
    if (m.DrawFlags & 0x10) {
      mat->OutlineDotWidth = m.EdgeSize;
      mat->OutlineWidth = m.EdgeSize / 100.0f;
    }
    if (m.Toon >= 0) {
      wchar_t toon[PMX_PATH_CHARS];
      // The stored number counts from 0 and the file names from 1: 0 gives toon01.bmp and 9 gives
      // toon10.bmp.
      if (m.SharedToon != 0) std::swprintf(toon, PMX_PATH_CHARS, L"toon%02d.bmp", int(m.Toon) + 1);
      else Base_WStrCopyBuf(toon, sizeof(toon), p->Textures[m.Toon]);
      MV1_READ_TEXTURE *t = MV1Read_AddTextureW(model, toon, toon, nullptr, 0, 0.1f, 1, 1, 1, 0);
      if (t == nullptr) {
        Log_PrintfUtf16(u"PMX Load Error : No.%d の トゥーン用テクスチャオブジェクトの作成に失敗しました", int(i));
        return -1;
      }
      t->AddressModeU = t->AddressModeV = 3;
      mat->DiffuseGradTexture = t;
      mat->DiffuseGradBlendType = 2;
    }
    mat->SpecularGradTextureDefault = -1;
    mat->SpecularGradBlendType = 1;
    const uint32_t faces = m.FaceVertexCount / 3;
    int listIndex = -1;
    // A material without faces is made in the model but not listed in the mesh. Its listIndex
    // stays -1, which is not written anywhere because its face loop runs zero times.
    if (m.FaceVertexCount != 0) {
      listIndex = MV1Read_AddMeshMaterial(mesh, mat);
      if (listIndex < 0) return PMX_Fail(u"PMX Load Error : マテリアルの数が対応数を超えています\n");
    }
    // Faces store the position in the mesh's own material list, which differs from the file's
    // material number once a faceless material was left out. The second condition stops runs that
    // add up to more faces than the file holds.
    for (uint32_t f = 0; f < faces && face < p->FaceCount; ++f) mesh->Faces[face++].MaterialIndex = uint32_t(listIndex);
    auto addTexture = [&](int32_t index) -> MV1_READ_TEXTURE * {
      const wchar_t *path = p->Textures[index];
      return MV1Read_AddTextureW(model, path, path, nullptr, 0, 0.1f, 1, 0, 1, 0);
    };
    // An index may point to an entry whose path is empty; that counts as no texture and is not an
    // error. The sphere map below follows the same rule.
    if (m.Texture >= 0 && p->Textures[m.Texture][0] != 0) {
      MV1_READ_TEXTURE *t = addTexture(m.Texture);
      if (t == nullptr || MV1Read_AddMaterialTexture(mat, 0, t) < 0) {
        Log_PrintfUtf16(u"PMX Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました", int(i));
        return -1;
      }
    }
    if (m.Sphere >= 0 && p->Textures[m.Sphere][0] != 0) {
      MV1_READ_TEXTURE *t = addTexture(m.Sphere);
      if (t == nullptr) {
        Log_PrintfUtf16(u"PMX Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました", int(i));
        return -1;
      }
      mat->SphereMapTexture = t;
      // The two numberings are crossed: file mode 1 becomes 2, mode 2 becomes 1, and any other
      // mode becomes 3.
      mat->SphereMapBlendType = m.SphereMode == 1 ? 2 : m.SphereMode == 2 ? 1 : 3;
    }
  }
  // Faces that no material's run reaches take the first listed material. With none listed there is
  // no material to give them (the morph mesh would take a null one): refused.
  if (face < p->FaceCount) {
    if (mesh->MaterialCount == 0) return PMX_Fail(u"PMX Load Error : マテリアルの無い面があります\n");
    for (; face < p->FaceCount; ++face) mesh->Faces[face].MaterialIndex = 0;
  }
  return 0;
}

// Moves the faces that vertex morphs touch into a second mesh that carries the shapes.
static int PMX_BuildMorphMesh(PMX_LOAD *p, MV1_READ_MODEL *model, MV1_READ_FRAME *root) {
  uint64_t morphOffsets = 0;
  for (uint32_t i = 0; i < p->MorphCount; ++i) morphOffsets += p->Morphs[i].OffsetCount;
  bool any = false;
  for (uint32_t i = 0; i < p->MorphCount; ++i) any = any || p->Morphs[i].Offsets != nullptr;
  // Without vertex morphs no second mesh is made, and the first one keeps all its faces.
  if (!any) return 0;
  MV1_READ_MESH *src = p->Mesh;
  MV1_READ_MESH *dst = MV1Read_AddMesh(model, root);
  if (dst == nullptr) return PMX_Fail(u"PMX Load Error : スキンメッシュオブジェクトの追加に失敗しました\n");
  // oldToNew per vertex, newToOld per morph-mesh vertex, materials, moved flag per face.
  const uint64_t n = p->VertexCount;
  // For 100 vertices and 50 faces the tables start at elements 0, 100, 200 and 250. The moved
  // flags rely on the zeroed allocation, while the other three tables are set to -1 below.
  p->MorphMap = PMX_AllocZero<int32_t>(n * 2 + uint64_t(p->FaceCount) + MV1_READ_MESH_MATERIAL_MAX);
  if (p->MorphMap == nullptr) {
    return PMX_Fail(u"PMX Load Error : 一時保存用の頂点データを格納するメモリ領域の確保に失敗しました\n");
  }
  int32_t *oldToNew = p->MorphMap, *newToOld = oldToNew + n, *moved = newToOld + n, *materialMap = moved + p->FaceCount;
  for (uint64_t i = 0; i < n; ++i) oldToNew[i] = newToOld[i] = -1;
  for (int i = 0; i < MV1_READ_MESH_MATERIAL_MAX; ++i) materialMap[i] = -1;
  int32_t newCount = 0;
  const uint64_t unit = p->VertexIndexSize + 12;
  for (uint32_t i = 0; i < p->MorphCount; ++i) {
    const PMX_VERTEX_MORPH &m = p->Morphs[i];
    for (uint32_t k = 0; m.Offsets != nullptr && k < m.OffsetCount; ++k) {
      MLOAD_VIEW o = MLoad_View(m.Offsets + k * unit, unit);
      const uint32_t index = PMX_ReadVertexIndex(&o, p->VertexIndexSize);
      // A vertex gets its new number the first time a morph names it. If one morph lists 7 and 9
      // and the next 9 and 4, then 7, 9, 4 become 0, 1, 2. Counting each vertex once also keeps
      // newCount within the n entries of newToOld.
      if (oldToNew[index] < 0) {
        oldToNew[index] = newCount;
        newToOld[newCount++] = int32_t(index);
      }
    }
  }
  const MMD_MORPH_SPLIT split = {oldToNew, newToOld, moved, materialMap, p->FaceCount, newCount};
  const MMD_MORPH_SPLIT_TEXTS texts = {
      u"PMX Load Error : 表情データの面情報を保存するメモリ領域の確保に失敗しました\n",
      u"PMX Load Error : 表情データの頂点座標を保存するメモリ領域の確保に失敗しました\n",
      u"PMX Load Error : 表情データの頂点法線を保存するメモリ領域の確保に失敗しました\n",
      u"PMX Load Error : 表情データの頂点テクスチャ座標を保存するメモリ領域の確保に失敗しました\n",
      u"PMX Load Error : 表情データ用スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n"};
  // Works on the finished first mesh: its faces, their material numbers and its skin weights must
  // all be in place by now.
  if (MMD_SplitMorphMesh(model, src, dst, split, texts) < 0) return -1;
  // Morph vertices leave the main mesh only through its faces; vertices that morphs name but no
  // face uses stay with their weights, as the first mesh's weights keep the other vertices.
  for (uint32_t i = 0; i < p->MorphCount; ++i) {
    const PMX_VERTEX_MORPH &m = p->Morphs[i];
    if (m.Offsets == nullptr) continue;
    MV1_READ_SHAPE *shape = MV1Read_AddShapeW(model, m.Name, root);
    if (shape == nullptr) return PMX_Fail(u"PMX Load Error : モーフオブジェクトの追加に失敗しました\n");
    shape->TargetMesh = dst;
    shape->VertexCount = int32_t(m.OffsetCount);
    shape->Vertices = static_cast<MV1_READ_SHAPE_VERTEX *>(
        MemChain_Alloc(uint64_t(m.OffsetCount) * sizeof(MV1_READ_SHAPE_VERTEX) + 4, &model->MemChain, __FILE__, __LINE__));
    if (shape->Vertices == nullptr) return PMX_Fail(u"PMX Load Error : モーフ頂点データを格納するメモリ領域の確保に失敗しました\n");
    for (uint32_t k = 0; k < m.OffsetCount; ++k) {
      MLOAD_VIEW o = MLoad_View(m.Offsets + k * unit, unit);
      const uint32_t index = PMX_ReadVertexIndex(&o, p->VertexIndexSize);
      // The mapping cannot be -1 here, because the numbering loop above went through the same
      // records. The three floats are read next from the same small view, so the index has to be
      // read first.
      shape->Vertices[k].TargetPosition = uint32_t(oldToNew[index]);
      o.Vec3(&shape->Vertices[k].Position);
    }
    dst->HasShape = 1;
    model->ShapeVertexCount += int32_t(m.OffsetCount);
  }
  (void)morphOffsets;
  return 0;
}

// Whenever physics is on (baked or at run time) a bone that carries a body is marked: the motion bake
// leaves such a bone's own keys alone rather than give it keys from its parent.
static void PMX_MarkBodyBones(PMX_LOAD *p, int physicsMode) {
  // Mode 1 leaves every bone unmarked, and so does a model with bodies but no joints, or the
  // reverse. The two build functions below test the same pair of counts.
  if (physicsMode == 1 || p->BodyCount == 0 || p->JointCount == 0) return;
  const int center = PMX_CenterBone(p);
  for (uint32_t i = 0; i < p->BodyCount; ++i) {
    const int bone = p->Bodies[i].Bone >= 0 ? p->Bodies[i].Bone : center;
    if (bone < 0) continue;
    p->Bones[bone].HasRigidBody = 1;
    // When several bodies sit on one bone, the last one in file order is the one recorded.
    p->Bones[bone].RigidBodyIndex = int32_t(i);
  }
}

// For physics mode 2: copies bodies and joints into the read model. Mode 0 is handled by
// PMX_BuildBakePhysics, so at most one of the two does any work in a load.
static int PMX_BuildPhysics(PMX_LOAD *p, MV1_READ_MODEL *model, int physicsMode) {
  if (physicsMode != 2 || p->BodyCount == 0 || p->JointCount == 0) return 0;
  const int center = PMX_CenterBone(p);
  for (uint32_t i = 0; i < p->BodyCount; ++i) {
    const PMX_RIGIDBODY &r = p->Bodies[i];
    const int bone = r.Bone >= 0 ? r.Bone : center;
    MV1_READ_FRAME *frame = bone >= 0 ? p->Bones[bone].Frame : nullptr;
    MV1_READ_RIGIDBODY *body = MV1Read_AddRigidBodyW(model, r.Name, frame);
    if (body == nullptr) return PMX_Fail(u"PMX Load Error : 物理計算用剛体情報の追加に失敗しました\n");
    const MAT4F *rest = bone >= 0 ? &p->Bones[bone].World : nullptr;
    body->Group = int32_t(r.Group);
    body->NoCollisionMask = r.Mask;
    body->ShapeType = int32_t(r.Shape);
    body->Size = r.Size;
    // Takes the bone's rest position, the fourth row of its matrix, off the model-space position:
    // a body at height 12 on a bone at height 10 gets 2. The rotation is not changed. Without a
    // bone the position stays in model space.
    body->Position = rest != nullptr ? VEC3F{r.Position.x - rest->m[3][0], r.Position.y - rest->m[3][1], r.Position.z - rest->m[3][2]}
                                     : r.Position;
    body->Rotation = r.Rotation;
    body->Mass = r.Mass;
    body->LinearDamping = r.LinearDamping;
    body->AngularDamping = r.AngularDamping;
    body->Restitution = r.Restitution;
    body->Friction = r.Friction;
    body->PhysicsType = int32_t(r.Mode);
    body->HasTargetFrame = PMX_IsCenterBone(p, bone);
  }
  for (uint32_t i = 0; i < p->JointCount; ++i) {
    const PMX_JOINT &j = p->Joints[i];
    MV1_READ_JOINT *joint = MV1Read_AddJointW(model, j.Name);
    if (joint == nullptr) return PMX_Fail(u"PMX Load Error : 物理計算用剛体接合情報の追加に失敗しました\n");
    joint->RigidBodyA = j.BodyA;
    joint->RigidBodyB = j.BodyB;
    joint->Position = j.Values[0];
    joint->Rotation = j.Values[1];
    joint->TranslateLimitMin = j.Values[2];
    joint->TranslateLimitMax = j.Values[3];
    joint->RotateLimitMin = j.Values[4];
    joint->RotateLimitMax = j.Values[5];
    joint->SpringTranslate = j.Values[6];
    const float toRadians = 3.1415927f / 180.0f;
    // The rotation springs are scaled from degrees to radians, 90 becoming about 1.57. The
    // rotation limits above are copied exactly as the file has them.
    joint->SpringRotate = VEC3F{j.Values[7].x * toRadians, j.Values[7].y * toRadians, j.Values[7].z * toRadians};
  }
  return 0;
}

// Physics mode 0: the bodies and joints that the motion bake simulates, positions made relative to
// their bones' rest pose (the file gives them in model space).
static int PMX_BuildBakePhysics(PMX_LOAD *p, int physicsMode) {
  if (physicsMode != 0 || p->BodyCount == 0 || p->JointCount == 0) return 0;
  if (MMD_AllocPhysics(&p->Physics, p->BodyCount, p->JointCount, u"PMX Load Error : 物理演算情報配列を格納するメモリ領域の確保に失敗しました\n",
                       u"PMX Load Error : 物理演算ジョイント情報を格納するメモリ領域の確保に失敗しました\n") < 0) {
    return -1;
  }
  const int center = PMX_CenterBone(p);
  for (uint32_t i = 0; i < p->BodyCount; ++i) {
    const PMX_RIGIDBODY &r = p->Bodies[i];
    const int bone = r.Bone >= 0 ? r.Bone : center;
    MV1_PHYSICS_BAKE_BODY &e = p->Physics.Bodies[i];
    // May be -1, when the body names no bone and the model has no centre bone; its position then
    // stays in model space.
    p->Physics.BodyBones[i] = bone;
    e.OnCentreBone = PMX_IsCenterBone(p, bone);
    e.Kind = int32_t(r.Mode);
    e.Name = r.Name;
    VEC3F position = r.Position;
    if (bone >= 0) {
      const MAT4F &rest = p->Bones[bone].World;
      position = VEC3F{r.Position.x - rest.m[3][0], r.Position.y - rest.m[3][1], r.Position.z - rest.m[3][2]};
    }
    e.Desc = MV1_PHYSICS_BODY_DESC{int32_t(r.Group), r.Mask, int32_t(r.Shape), r.Size, position, r.Rotation, r.Mass,
                                   r.LinearDamping, r.AngularDamping, r.Restitution, r.Friction, 0, nullptr};
  }
  for (uint32_t i = 0; i < p->JointCount; ++i) {
    const PMX_JOINT &j = p->Joints[i];
    MV1_PHYSICS_BAKE_JOINT &e = p->Physics.Joints[i];
    e.BodyA = j.BodyA;
    e.BodyB = j.BodyB;
    e.Position = j.Values[0];
    e.Rotation = j.Values[1];
    e.TranslationLimitMin = j.Values[2];
    e.TranslationLimitMax = j.Values[3];
    e.RotationLimitMin = j.Values[4];
    e.RotationLimitMax = j.Values[5];
    e.SpringTranslation = j.Values[6];
    e.SpringRotation = j.Values[7];  // degrees; the bake converts
  }
  return 0;
}

// Frees the temporary tables, whatever the load came to. The mesh and everything taken from the
// model's memory chain stay with the model.
static void PMX_Release(PMX_LOAD *p) {
  MMD_FreePhysics(&p->Physics);
  Memory_Free(p->Weights);
  Memory_Free(p->FaceIndices);
  Memory_Free(p->Textures);
  Memory_Free(p->Materials);
  Memory_Free(p->Bones);
  Memory_Free(p->BoneNames);
  Memory_Free(p->IK);
  Memory_Free(p->IKLinks);
  Memory_Free(p->Morphs);
  Memory_Free(p->Bodies);
  Memory_Free(p->Joints);
  Memory_Free(p->MorphMap);
}

// Runs the whole import in a fixed order: read all sections, then skeleton, faces, weights, IK,
// physics, materials, morphs and motions. It may return anywhere on failure, because the caller
// releases the load and ends the model.
static int PMX_Build(PMX_LOAD *p, const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model) {
  const int header = PMX_ReadHeader(p);
  if (header < 0) return header;
  model->CharCodeFormat = TEXT_ENCODING_UTF16LE;
  model->ModelKindFlag = 1;
  if (MLoad_CopyPaths(model, source) < 0) return PMX_Fail(u"PMX Load Error : ファイルパスを保存するメモリ領域の確保に失敗しました\n");
  MV1_READ_FRAME *root = MV1Read_AddFrameW(model, L"Mesh", nullptr);
  if (root == nullptr) return PMX_Fail(u"PMX Load Error : フレームオブジェクトの追加に失敗しました\n");
  // The order is that of the sections in the file and cannot be changed. Later readers also test
  // against earlier counts: faces and morphs against vertices, materials against textures, bodies
  // against bones. The first failure stops the chain.
  if (PMX_ReadVertices(p, model, root) < 0 || PMX_ReadFaces(p) < 0 || PMX_ReadTextures(p) < 0 ||
      PMX_ReadMaterials(p) < 0 || PMX_ReadBones(p) < 0 || PMX_ReadMorphs(p) < 0 || PMX_SkipDisplayFrames(p) < 0 ||
      PMX_ReadPhysics(p) < 0) {
    return -1;
  }
  const MV1_LOAD_SETTINGS &s = source->Settings;
  const int ignoreIK = s.IgnoreIK != 0;
  if (PMX_BuildSkeleton(p, model, ignoreIK) < 0) return -1;
  // Has to come before the physics steps, which subtract the rest positions held in the bones'
  // World matrices.
  MMD_SetupBonePose(p->Bones, p->BoneCount, 1, 0);
  MV1_READ_MESH *mesh = p->Mesh;
  if (MV1Read_SetupMeshFaceBufferUncleared(model, mesh, int(p->FaceCount), 3) < 0) {
    return PMX_Fail(u"PMX Load Error : 面情報を保存するメモリ領域の確保に失敗しました\n");
  }
  for (uint32_t f = 0; f < p->FaceCount; ++f) {
    MV1_READ_FACE &face = mesh->Faces[f];
    face.IndexCount = 3;
    for (int c = 0; c < 3; ++c) {
      // The file keeps one normal with each position, so a single index serves both.
      face.VertexIndex[c] = face.NormalIndex[c] = p->FaceIndices[f * 3 + c];
      // Every UV set, the added ones too, is one entry per vertex.
      for (uint32_t s = 0; s <= p->AddUVCount; ++s) face.UVIndex[s][c] = p->FaceIndices[f * 3 + c];
    }
  }
  if (PMX_BuildSkinWeights(p, model) < 0) return -1;
  if (ignoreIK) {
    // Dropping the count is enough to leave out IK: the chains stay allocated, but the bake below
    // is given none.
    p->IKCount = 0;
  } else {
    MMD_SortIK(p->IK, p->IKCount);
    MMD_MarkIKBones(p->Bones, p->BoneCount, p->IK, p->IKCount);
  }
  PMX_MarkBodyBones(p, s.PhysicsMode);
  if (PMX_BuildPhysics(p, model, s.PhysicsMode) < 0 || PMX_BuildBakePhysics(p, s.PhysicsMode) < 0) return -1;
  // Materials go before the morph mesh, because the faces that are split off must already carry
  // their material numbers.
  if (PMX_BuildMaterials(p, model) < 0) return -1;
  if (PMX_BuildMorphMesh(p, model, root) < 0) return -1;
  // Null stands for no IK and no physics. The record borrows the load's tables, so the motions
  // have to be baked before PMX_Release runs.
  const MMD_BAKE_MODEL bake = {1, p->Bones, p->BoneCount, p->IKCount > 0 ? p->IK : nullptr, p->IKCount, root,
                               p->Physics.BodyCount > 0 ? &p->Physics : nullptr};
  MMD_LoadModelMotions(source, model, &bake);
  return 0;
}

// ---- Public functions ----------------------------------------------------------------------------

int PMX_BuildReadModel(const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model) {
  PMX_LOAD load = {};
  // A size of zero or less makes an empty view, so the signature test fails at once.
  load.View = MLoad_View(source->FileImage, source->FileSize > 0 ? uint64_t(source->FileSize) : 0);
  // The result is held until the load is released. The -2 for a file that is not PMX is passed on
  // unchanged, so a caller can tell it from a broken PMX.
  const int result = PMX_Build(&load, source, model);
  PMX_Release(&load);
  return result;
}

// Loads a PMX into a model on the stack. Any failure, -2 included, ends that model and is reported
// as -1; on success MLoad_Finish takes over and its return value is the result.
int MV1LoadPMX(const MV1_LOAD_SOURCE *source, int async) {
  MV1_READ_MODEL model;
  MV1Read_InitModel(&model);
  if (PMX_BuildReadModel(source, &model) < 0) {
    MV1Read_TermModel(&model);
    return -1;
  }
  return MLoad_Finish(source, &model, async);
}
