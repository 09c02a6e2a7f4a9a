// The PMD 1.0 importer and the lone-VMD loader. A PMD file, read through a bounded view with every
// count and index checked, becomes a read model (one skinned mesh, a second mesh for the faces that
// skins move, toon/sphere materials, bone frames, shapes) and the bone and IK records with which the
// VMD motions beside it are baked; a VMD file on its own becomes a model that carries its camera.
// Calls: QnModelLoaderVMD (motions), QnModelRead (read model), QnChar, QnMemory, QnLog.
// State: none between loads.

#include "QnModelLoader.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "QnBase.h"
#include "QnChar.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnModelPhysics.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int PMD_HEADER_BYTES = 283;
// Bytes 0-11 hold the position, 12-23 the normal, 24-31 the UV, 32 and 34 the two bone numbers, 36
// the first bone's weight in percent and 37 the outline flag, so 38 in all. The offsets in
// PMD_BuildMesh depend on this layout.
static constexpr int PMD_VERTEX_BYTES = 38;
// The colours and power take bytes 0-43, then come the toon number at 44, the outline flag at 45,
// the index count at 46 and a 20-byte texture field at 50: 50 + 20 = 70.
static constexpr int PMD_MATERIAL_BYTES = 70;
static constexpr int PMD_BONE_BYTES = 39;
static constexpr int PMD_BODY_BYTES = 83;
// A 20-byte name, two 4-byte body numbers and eight 12-byte vectors: 20 + 8 + 96 = 124.
static constexpr int PMD_JOINT_BYTES = 124;
static constexpr int PMD_BODY_NAME_CHARS = 24;     // 20 code-page bytes as wide characters
static constexpr int PMD_TOON_ENTRIES = 10;
static constexpr int PMD_TOON_BYTES = 100;
static constexpr uint32_t PMD_NO_PHYSICS_COUNT = 0xFDFDFDFDu;  // a writer's marker for "no bodies"
static const wchar_t PMD_KNEE_NAME[] = L"\x3072\x3056";               // ひざ
static const wchar_t PMD_CENTER_NAME[] = L"\x30BB\x30F3\x30BF\x30FC";  // センター

// ---- Records -------------------------------------------------------------------------------------

struct PMD_LOAD {
  MLOAD_VIEW View;
  uint32_t VertexCount;
  // This and the other byte pointers lead into the file image, not to copies. They are not freed,
  // and the image must outlive the load.
  const uint8_t *Vertices;
  uint32_t FaceCount;
  // Three 16-bit vertex numbers per face.
  const uint8_t *Faces;
  uint32_t MaterialCount;
  const uint8_t *Materials;
  int32_t BoneCount;
  const uint8_t *BoneRecords;
  uint32_t IKCountInFile;
  uint32_t SkinCount;
  const uint8_t *Skins;
  const uint8_t *ToonList;  // 1,000 bytes, or null
  uint32_t BodyCount;
  const uint8_t *Bodies;
  uint32_t JointCount;
  const uint8_t *Joints;
  // Bones and the work data below it are allocated during the load and released in
  // PMD_BuildReadModel, whichever step fails; the builders therefore return without freeing them.
  MMD_BONE_WORK *Bones;
  MMD_IK_WORK *IK;
  MMD_IK_LINK *IKLinks;  // every chain's links, in file order
  uint64_t IKLinkTotal;
  int32_t IKCount;
  // One block that PMD_BuildMorphMesh divides into five index tables.
  int32_t *Map;
  MMD_PHYSICS_INFO Physics;  // bodies and joints the motions simulate (physics mode 0)
  wchar_t (*BodyNames)[PMD_BODY_NAME_CHARS];  // the bodies' names in wide characters, for the name filter
};

// ---- Internal functions --------------------------------------------------------------------------

static int PMD_Fail(const char16_t *message) {
  // Returning -1 lets a caller log and leave in a single statement.
  Log_AddUtf16(message);
  return -1;
}

static int PMD_Truncated(void) { return PMD_Fail(u"PMD Load Error : データがファイルの終端を越えています\n"); }

// A fixed-length text field as a terminated string.
static void PMD_Text(char *out, const uint8_t *field, int bytes) {
  // The caller's buffer must hold bytes + 1 characters. A name that fills its field has no zero of
  // its own, so the one written behind it is what ends the string.
  std::memcpy(out, field, size_t(bytes));
  out[bytes] = 0;
}

// Putting the value together byte by byte reads little-endian data at odd addresses, which these
// packed records have: the bytes 34 12 give 0x1234.
static uint32_t PMD_U16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
static uint32_t PMD_U32(const uint8_t *p) { return PMD_U16(p) | PMD_U16(p + 2) << 16; }
static float PMD_F32(const uint8_t *p) {
  const uint32_t bits = PMD_U32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
static VEC3F PMD_Vec3(const uint8_t *p) { return VEC3F{PMD_F32(p), PMD_F32(p + 4), PMD_F32(p + 8)}; }

// The sections, located by their counts; the optional tail as far as it lies in the file.
static int PMD_Locate(PMD_LOAD *p, int physicsMode) {
  MLOAD_VIEW &v = p->View;
  const uint8_t *header = v.Take(PMD_HEADER_BYTES);
  // A file without the signature gives -2 and no message, while every later failure logs its cause
  // and gives -1.
  if (header == nullptr || std::memcmp(header, "Pmd", 3) != 0) return -2;
  // These four bytes are the little-endian float 1.0, compared as bytes so that no rounding is
  // involved.
  if (std::memcmp(header + 3, "\x00\x00\x80\x3F", 4) != 0) return PMD_Fail(u"PMD Load Error : バージョン１．０以外は読み込めません\n");
  p->VertexCount = v.U32();
  // The product is formed in 64 bits: a count near the 32-bit limit times 38 would wrap in 32 bits
  // and could pass as a small size.
  p->Vertices = v.Take(uint64_t(p->VertexCount) * PMD_VERTEX_BYTES);
  const uint32_t indices = v.U32();
  p->Faces = v.Take(uint64_t(indices) * 2);
  // Indices left over after the last full triple are dropped: 7 indices make 2 faces.
  p->FaceCount = indices / 3;
  p->MaterialCount = v.U32();
  p->Materials = v.Take(uint64_t(p->MaterialCount) * PMD_MATERIAL_BYTES);
  p->BoneCount = int32_t(v.U16());
  p->BoneRecords = v.Take(uint64_t(p->BoneCount) * PMD_BONE_BYTES);
  // The reads above are not tested one by one; this check stands before any of the section
  // pointers is used.
  if (v.Failed) return PMD_Truncated();
  if (p->BoneCount > MMD_BONE_MAX) return PMD_Fail(u"PMD Load Error : ボーンの数が対応数を超えています\n");
  p->IKCountInFile = v.U16();
  const uint64_t ikStart = v.Pos;
  // A chain record is 11 bytes plus 2 for each link, with the link count in byte 4, so the end of
  // the section can only be found by walking it. The walk also proves that PMD_BuildIK can later
  // read the records without bounds checks.
  for (uint32_t i = 0; i < p->IKCountInFile && !v.Failed; ++i) {
    const uint8_t *record = v.Take(11);
    if (record != nullptr) v.Skip(uint64_t(record[4]) * 2);
  }
  const uint64_t ikEnd = v.Pos;
  // The links are what remains once the fixed parts are taken away. Chains of 3 and 5 links fill
  // 17 + 21 = 38 bytes, and (38 - 22) / 2 = 8.
  if (!v.Failed) p->IKLinkTotal = (ikEnd - ikStart - 11 * uint64_t(p->IKCountInFile)) / 2;
  p->SkinCount = v.U16();
  const uint64_t skinStart = v.Pos;
  // Each skin has a 25-byte head, with its entry count at byte 20, and 16 bytes per entry. As with
  // the IK chains, this walk is the only bounds check the skins get; later passes rely on it.
  for (uint32_t i = 0; i < p->SkinCount && !v.Failed; ++i) {
    const uint8_t *record = v.Take(25);
    if (record != nullptr) v.Skip(uint64_t(PMD_U32(record + 20)) * 16);
  }
  if (v.Failed) return PMD_Truncated();
  p->Skins = p->SkinCount > 0 ? v.Data + skinStart : nullptr;
  // Optional tail: each part is used only when it lies wholly in the file.
  if (!v.Has(1)) return 0;
  v.Skip(uint64_t(v.U8()) * 2);
  if (!v.Has(1)) return 0;
  const uint32_t groups = v.U8();
  v.Skip(uint64_t(groups) * 50);
  // Leaving here with 0 is a success: the model loads with default toons and without physics.
  if (v.Failed || !v.Has(4)) return 0;
  v.Skip(uint64_t(v.U32()) * 3);
  if (v.Failed || !v.Has(1)) return 0;
  if (v.U8() != 0) {
    // The first skin is the base and has no name in this block, so 5 skins take 4 * 20 = 80 bytes.
    // The test on the count keeps zero skins from wrapping round in the subtraction.
    const uint64_t skinNames = p->SkinCount >= 2 ? uint64_t(p->SkinCount - 1) * 20 : 0;
    if (!v.Skip(20 + 256 + uint64_t(p->BoneCount) * 20 + skinNames + uint64_t(groups) * 50)) return 0;
  }
  if (!v.Has(PMD_TOON_ENTRIES * PMD_TOON_BYTES)) return 0;
  p->ToonList = v.Take(PMD_TOON_ENTRIES * PMD_TOON_BYTES);
  // In mode 1 the body and joint counts stay zero, so every later loop over them does nothing and
  // a damaged physics part cannot reject the file.
  if (!v.Has(4) || physicsMode == 1) return 0;
  const uint32_t bodies = v.U32();
  if (bodies == 0 || bodies == PMD_NO_PHYSICS_COUNT) return 0;
  p->Bodies = v.Take(uint64_t(bodies) * PMD_BODY_BYTES);
  // From here a count that promises more records than the file holds is an error, unlike the parts
  // of the tail before it.
  if (p->Bodies == nullptr) return PMD_Truncated();
  p->BodyCount = bodies;
  if (!v.Has(4)) return 0;
  p->JointCount = v.U32();
  p->Joints = v.Take(uint64_t(p->JointCount) * PMD_JOINT_BYTES);
  // A null pointer counts as truncation only when joints were announced; a count of zero is valid.
  if (p->Joints == nullptr && p->JointCount != 0) return PMD_Truncated();
  return 0;
}

// Every index the file holds, against its table, before anything is built from it.
static int PMD_Validate(PMD_LOAD *p) {
  for (uint32_t i = 0; i < p->VertexCount; ++i) {
    const uint8_t *r = p->Vertices + uint64_t(i) * PMD_VERTEX_BYTES;
    // Both numbers are checked even if one bone has all the weight, because PMD_BuildMesh uses
    // both as indices into its tables. A model without bones passes only if it has no vertices
    // either.
    if (PMD_U16(r + 32) >= uint32_t(p->BoneCount) || PMD_U16(r + 34) >= uint32_t(p->BoneCount)) {
      Log_PrintfUtf16(u"PMD Load Error : No.%u の頂点のボーン番号が不正です", i);
      return -1;
    }
  }
  for (uint32_t i = 0; i < p->FaceCount * 3; ++i) {
    if (PMD_U16(p->Faces + uint64_t(i) * 2) >= p->VertexCount) {
      Log_PrintfUtf16(u"PMD Load Error : 面の頂点番号 %u が頂点の数を超えています", PMD_U16(p->Faces + uint64_t(i) * 2));
      return -1;
    }
  }
  for (int32_t i = 0; i < p->BoneCount; ++i) {
    const uint32_t parent = PMD_U16(p->BoneRecords + uint64_t(i) * PMD_BONE_BYTES + 20);
    // 0xFFFF marks a bone without a parent. Only a bone that is its own parent is caught here;
    // longer loops are left to MMD_BuildBoneFrames, which is given a message for them.
    if (parent != 0xFFFF && (parent >= uint32_t(p->BoneCount) || parent == uint32_t(i))) {
      Log_PrintfUtf16(u"PMD Load Error : No.%d のボーンの親ボーンの番号が不正です", int(i));
      return -1;
    }
  }
  if (p->SkinCount > 0) {
    // The view's length is only a huge number, since PMD_Locate has already shown that these
    // records lie in the file.
    MLOAD_VIEW s = MLoad_View(p->Skins, ~uint64_t(0) >> 1);
    uint32_t baseCount = 0;
    for (uint32_t i = 0; i < p->SkinCount; ++i) {
      const uint8_t *record = s.Take(25);
      const uint32_t m = PMD_U32(record + 20);
      if (i == 0) baseCount = m;
      for (uint32_t k = 0; k < m; ++k) {
        const uint32_t index = PMD_U32(s.Take(16));
        // The base skin's entries number mesh vertices, but those of the later skins number
        // entries of the base skin. With 50 base entries, a later skin may use 0 to 49, however
        // many vertices the mesh has.
        if (i == 0 ? index >= p->VertexCount : index >= baseCount) {
          Log_PrintfUtf16(u"PMD Load Error : No.%u の表情の頂点番号が不正です", i);
          return -1;
        }
      }
    }
  }
  for (uint32_t i = 0; i < p->BodyCount; ++i) {
    const uint32_t bone = PMD_U16(p->Bodies + uint64_t(i) * PMD_BODY_BYTES + 20);
    // 0xFFFF passes as "no bone given"; the physics steps replace it with the centre bone.
    if (bone != 0xFFFF && bone >= uint32_t(p->BoneCount)) {
      Log_PrintfUtf16(u"PMD Load Error : No.%u の剛体のボーン番号が不正です", i);
      return -1;
    }
  }
  for (uint32_t i = 0; i < p->JointCount; ++i) {
    const uint8_t *r = p->Joints + uint64_t(i) * PMD_JOINT_BYTES;
    // Joints have no such marker: both ends must name an existing body.
    if (PMD_U32(r + 20) >= p->BodyCount || PMD_U32(r + 24) >= p->BodyCount) {
      Log_PrintfUtf16(u"PMD Load Error : No.%u のジョイントの剛体番号が不正です", i);
      return -1;
    }
  }
  return 0;
}

// Carries the file data and the model through the untyped context pointer of MMD_BuildBoneFrames.
struct PMD_FRAME_CONTEXT {
  const PMD_LOAD *Load;
  MV1_READ_MODEL *Model;
};

// Handed to MMD_BuildBoneFrames as its way of creating a frame. The name goes in as the file's own
// bytes, for which PMD_Build has set the model's character format beforehand.
static MV1_READ_FRAME *PMD_AddBoneFrame(void *context, int32_t bone, MV1_READ_FRAME *parent) {
  const PMD_FRAME_CONTEXT *c = static_cast<const PMD_FRAME_CONTEXT *>(context);
  char name[21];
  PMD_Text(name, c->Load->BoneRecords + uint64_t(bone) * PMD_BONE_BYTES, 20);
  return MV1Read_AddFrame(c->Model, name, parent);
}

static int PMD_BuildSkeleton(PMD_LOAD *p, MV1_READ_MODEL *model) {
  // The extra element keeps the size above zero for a model without bones, so that null can only
  // mean a failed allocation.
  p->Bones = static_cast<MMD_BONE_WORK *>(MEMORY_ALLOC(sizeof(MMD_BONE_WORK) * (uint64_t(p->BoneCount) + 1)));
  if (p->Bones == nullptr) {
    return PMD_Fail(u"PMD Load Error : 読み込み処理用ボーン情報を格納するメモリ領域の確保に失敗しました\n");
  }
  std::memset(p->Bones, 0, sizeof(MMD_BONE_WORK) * (uint64_t(p->BoneCount) + 1));
  for (int32_t i = 0; i < p->BoneCount; ++i) {
    const uint8_t *r = p->BoneRecords + uint64_t(i) * PMD_BONE_BYTES;
    const uint32_t parentIndex = PMD_U16(r + 20);
    p->Bones[i].Parent = parentIndex == 0xFFFF ? -1 : int32_t(parentIndex);
    p->Bones[i].HeadPosition = PMD_Vec3(r + 27);
    // The cleared value 0 would name the first bone, so "none" has to be written out.
    p->Bones[i].InheritParent = -1;
  }
  PMD_FRAME_CONTEXT context = {p, model};
  if (MMD_BuildBoneFrames(p->Bones, p->BoneCount, PMD_AddBoneFrame, &context,
                          u"PMD Load Error : フレームオブジェクトの追加に失敗しました\n",
                          u"PMD Load Error : ボーンの親子関係が循環しています\n") < 0) {
    return -1;
  }
  // A second loop is needed because the names are not there until the frames have been built.
  for (int32_t i = 0; i < p->BoneCount; ++i) {
    MMD_BONE_WORK &b = p->Bones[i];
    // A substring match, so names with a left or right prefix before the knee word count too.
    b.Knee = b.Name != nullptr && Base_WStrFindStr(b.Name, PMD_KNEE_NAME) != nullptr;
  }
  return 0;
}

static int PMD_BuildIK(PMD_LOAD *p) {
  if (p->IKCountInFile == 0) return 0;
  p->IK = static_cast<MMD_IK_WORK *>(MEMORY_ALLOC(sizeof(MMD_IK_WORK) * p->IKCountInFile));
  if (p->IK == nullptr) return PMD_Fail(u"PMD Load Error : 読み込み処理用ＩＫ情報を格納するメモリ領域の確保に失敗しました\n");
  std::memset(p->IK, 0, sizeof(MMD_IK_WORK) * p->IKCountInFile);
  // If no chain has a link the array stays null; the chains then get a null Links pointer that the
  // loop below does not follow.
  if (p->IKLinkTotal != 0) {
    p->IKLinks = static_cast<MMD_IK_LINK *>(MEMORY_ALLOC(sizeof(MMD_IK_LINK) * p->IKLinkTotal));
    if (p->IKLinks == nullptr) return PMD_Fail(u"PMD Load Error : 読み込み処理用ＩＫ情報を格納するメモリ領域の確保に失敗しました\n");
    std::memset(p->IKLinks, 0, sizeof(MMD_IK_LINK) * p->IKLinkTotal);
  }
  uint64_t linksUsed = 0;
  // The chain records start right behind the bones and the 2-byte chain count. They are reached by
  // address because PMD_Locate kept no pointer to them.
  const uint8_t *r = p->BoneRecords + uint64_t(p->BoneCount) * PMD_BONE_BYTES + 2;
  for (uint32_t i = 0; i < p->IKCountInFile; ++i) {
    MMD_IK_WORK &ik = p->IK[i];
    ik.Bone = int32_t(PMD_U16(r));
    ik.Target = int32_t(PMD_U16(r + 2));
    const uint32_t links = r[4];
    ik.Iterations = int32_t(PMD_U16(r + 5));
    ik.LimitAngle = PMD_F32(r + 7);
    ik.LinkCount = int32_t(links);
    // Each chain gets a slice of the shared array: with chains of 3 and 5 links, the slices start
    // at 0 and 3. IKLinkTotal was counted from the same records, so the slices fill the array
    // exactly.
    ik.Links = p->IKLinks + linksUsed;
    linksUsed += links;
    // The numbers are read as unsigned 16-bit values and cannot be negative, so the upper bound is
    // the only test needed.
    bool ok = ik.Bone < p->BoneCount && ik.Target < p->BoneCount;
    for (uint32_t k = 0; k < links; ++k) {
      ik.Links[k].Bone = int32_t(PMD_U16(r + 11 + 2 * k));
      ok = ok && ik.Links[k].Bone < p->BoneCount;
    }
    // The bone numbers must be valid before the chains are sorted and their bones marked, since
    // nothing checks them again.
    if (!ok) {
      Log_PrintfUtf16(u"PMD Load Error : No.%u のＩＫが指すボーンの番号が不正です", i);
      return -1;
    }
    r += 11 + 2 * links;
  }
  // The count stays zero until every chain has passed.
  p->IKCount = int32_t(p->IKCountInFile);
  MMD_SortIK(p->IK, p->IKCount);
  MMD_MarkIKBones(p->Bones, p->BoneCount, p->IK, p->IKCount);
  return 0;
}

static int PMD_BuildMesh(PMD_LOAD *p, MV1_READ_MODEL *model, MV1_READ_FRAME *root, MV1_READ_MESH **out) {
  MV1_READ_MESH *mesh = MV1Read_AddMesh(model, root);
  if (mesh == nullptr) return PMD_Fail(u"PMD Load Error : メッシュオブジェクトの追加に失敗しました\n");
  *out = mesh;
  if (MV1Read_SetupMeshFaceBufferUncleared(model, mesh, int(p->FaceCount), 3) < 0) {
    return PMD_Fail(u"PMD Load Error : 面情報を保存するメモリ領域の確保に失敗しました\n");
  }
  const uint64_t n = p->VertexCount;
  // One block holds 12 bytes of position and 4 of outline scale per vertex: for 1000 vertices the
  // scales start at byte 12000. The spare 4 bytes keep the request above zero for an empty mesh.
  // The block is on the model's memory chain, so nothing here frees it.
  mesh->Positions = static_cast<VEC3F *>(MemChain_Alloc(n * 16 + 4, &model->MemChain, __FILE__, __LINE__));
  if (mesh->Positions == nullptr) return PMD_Fail(u"PMD Load Error : 頂点座標を保存するメモリ領域の確保に失敗しました\n");
  mesh->ToonOutlineScales = reinterpret_cast<float *>(mesh->Positions + n);
  mesh->Normals = static_cast<VEC3F *>(MemChain_Alloc(n * 12 + 4, &model->MemChain, __FILE__, __LINE__));
  if (mesh->Normals == nullptr) return PMD_Fail(u"PMD Load Error : 頂点法線を保存するメモリ領域の確保に失敗しました\n");
  mesh->UVs[0] = static_cast<float *>(MemChain_Alloc(n * 16 + 4, &model->MemChain, __FILE__, __LINE__));
  if (mesh->UVs[0] == nullptr) return PMD_Fail(u"PMD Load Error : 頂点テクスチャ座標を保存するメモリ領域の確保に失敗しました\n");
  mesh->PositionCount = mesh->NormalCount = mesh->UVCount[0] = int32_t(n);
  // Skin weights: counts per bone, then pairs in vertex order (two passes, not one per bone).
  uint32_t *counts = static_cast<uint32_t *>(MEMORY_ALLOC(sizeof(uint32_t) * (uint64_t(p->BoneCount) + 1)));
  MV1_READ_SKINWEIGHT **byBone =
      static_cast<MV1_READ_SKINWEIGHT **>(MEMORY_ALLOC(sizeof(void *) * (uint64_t(p->BoneCount) + 1)));
  int result = 0;
  if (counts == nullptr || byBone == nullptr) {
    result = PMD_Fail(u"PMD Load Error : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
  } else {
    std::memset(counts, 0, sizeof(uint32_t) * (uint64_t(p->BoneCount) + 1));
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t *r = p->Vertices + i * PMD_VERTEX_BYTES;
      const uint32_t b0 = PMD_U16(r + 32), b1 = PMD_U16(r + 34);
      counts[b0] += 1;
      // A vertex that names the same bone twice counts once, just as the filling loop below writes
      // one pair for it. The two loops must agree, or a bone's list would get more pairs than were
      // counted for it.
      if (b1 != b0) counts[b1] += 1;
    }
    result = MMD_AddBoneSkinWeights(model, mesh, p->Bones, p->BoneCount, counts, byBone,
                                    u"PMD Load Error : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
    for (uint64_t i = 0; i < n && result == 0; ++i) {
      const uint8_t *r = p->Vertices + i * PMD_VERTEX_BYTES;
      const uint32_t b0 = PMD_U16(r + 32), b1 = PMD_U16(r + 34);
      const float w0 = float(r[36]) / 100.0f;
      auto add = [&](uint32_t bone, float weight) {
        // DataCount serves as the write position, so each bone's pairs end up in rising vertex
        // order.
        MV1_READ_SKINWEIGHT *w = byBone[bone];
        w->Data[w->DataCount].PositionIndex = uint32_t(i);
        w->Data[w->DataCount].Weight = weight;
        w->DataCount += 1;
      };
      // With a single bone the weight is 1 whatever the file's percentage says.
      if (b0 == b1) {
        add(b0, 1.0f);
      } else if (b0 < b1) {
        add(b0, w0);
        // The second bone gets the rest of the hundred: a stored 70 gives 0.7 to the first and 0.3
        // to this one.
        add(b1, float(100 - int(r[36])) / 100.0f);
      } else {
        add(b1, float(100 - int(r[36])) / 100.0f);
        add(b0, w0);
      }
      mesh->Positions[i] = PMD_Vec3(r);
      mesh->Normals[i] = PMD_Vec3(r + 12);
      // UVs are laid out four floats apart; the file supplies the first two.
      mesh->UVs[0][i * 4 + 0] = PMD_F32(r + 24);
      mesh->UVs[0][i * 4 + 1] = PMD_F32(r + 28);
      // The file's flag is a "no outline" switch, so zero turns the outline on.
      mesh->ToonOutlineScales[i] = r[37] == 0 ? 1.0f : 0.0f;
    }
  }
  // Both tables are released before the result is tested, so success and failure share the same
  // cleanup. byBone is only a table of pointers; the weights it points to stay with the mesh.
  Memory_Free(counts);
  Memory_Free(byBone);
  if (result < 0) return -1;
  for (uint32_t f = 0; f < p->FaceCount; ++f) {
    MV1_READ_FACE &face = mesh->Faces[f];
    face.IndexCount = 3;
    for (int c = 0; c < 3; ++c) {
      // A PMD vertex is one record with position, normal and UV together, so one number serves all
      // three. The material index is not set here; PMD_BuildMaterials does that.
      face.VertexIndex[c] = face.NormalIndex[c] = face.UVIndex[0][c] = PMD_U16(p->Faces + (uint64_t(f) * 3 + c) * 2);
    }
  }
  return 0;
}

static MV1_READ_TEXTURE *PMD_AddTexture(MV1_READ_MODEL *model, const char *name, int reverse) {
  return MV1Read_AddTexture(model, name, name, nullptr, 0, 0.1f, 1, reverse, 1, 0);
}

static int PMD_BuildMaterials(PMD_LOAD *p, MV1_READ_MODEL *model, MV1_READ_MESH *mesh) {
  // Runs on across all materials, as each takes the faces that follow the previous one's.
  // Materials with 300 and 150 indices get faces 0-99 and 100-149.
  uint32_t face = 0;
  for (uint32_t i = 0; i < p->MaterialCount; ++i) {
    const uint8_t *r = p->Materials + uint64_t(i) * PMD_MATERIAL_BYTES;
    char name[32];
    // The material record has no name, so one is made from its position in the file.
    std::snprintf(name, sizeof(name), "Mat_%d", int(i));
    MV1_READ_MATERIAL *mat = MV1Read_AddMaterial(model, name);
    if (mat == nullptr) {
      Log_PrintfUtf16(u"PMD Load Error : No.%d の Material オブジェクトの追加に失敗しました", int(i));
      return -1;
    }
    mat->Type = 2;
    mat->Diffuse = COLOR_RGBAF{PMD_F32(r), PMD_F32(r + 4), PMD_F32(r + 8), PMD_F32(r + 12)};
    mat->Power = PMD_F32(r + 16);
    const VEC3F spec = PMD_Vec3(r + 20), amb = PMD_Vec3(r + 32);
    mat->Specular = COLOR_RGBAF{spec.x, spec.y, spec.z, 0};
    mat->Ambient = COLOR_RGBAF{amb.x, amb.y, amb.z, 0};
    const uint32_t toonIndex = r[44];
    // A toon number past the ten-entry list names no entry: the default toon, as for "none".
    char toon[PMD_TOON_BYTES + 1] = "toon0.bmp";
    // Without a toon list in the file, every material gets the default name. With one, toon 3 is
    // read from byte 300 of the list.
    if (toonIndex != 255 && toonIndex < uint32_t(PMD_TOON_ENTRIES) && p->ToonList != nullptr) {
      PMD_Text(toon, p->ToonList + toonIndex * PMD_TOON_BYTES, PMD_TOON_BYTES);
      // Only the part before a '*' is kept as the toon's file name.
      if (char *star = std::strchr(toon, '*')) *star = 0;
    }
    MV1_READ_TEXTURE *t = PMD_AddTexture(model, toon, 1);
    if (t == nullptr) {
      Log_PrintfUtf16(u"PMD Load Error : No.%d の トゥーン用テクスチャオブジェクトの作成に失敗しました", int(i));
      return -1;
    }
    t->AddressModeU = t->AddressModeV = 3;
    mat->DiffuseGradTexture = t;
    mat->DiffuseGradBlendType = 2;
    mat->SpecularGradBlendType = 1;
    mat->SpecularGradTextureDefault = -1;
    if (r[45] != 0) {
      mat->OutlineWidth = 0.01f;
      mat->OutlineDotWidth = 1.1f;
    }
    const uint32_t indices = PMD_U32(r + 46);
    // Rounds up to whole faces: 3 indices give 1 and 4 give 2. Zero is handled apart because
    // subtracting 1 from it would wrap to a huge count.
    const uint64_t faces = indices == 0 ? 0 : (uint64_t(indices) - 1) / 3 + 1;
    // A material without faces is added to the model but not to the mesh's list. The list index
    // can therefore lag behind i: if the second of three materials is empty, the third gets list
    // index 1.
    if (faces > 0) {
      const int listIndex = MV1Read_AddMeshMaterial(mesh, mat);
      if (listIndex < 0) return PMD_Fail(u"PMD Load Error : マテリアルの数が対応数を超えています\n");
      // The second condition stops a material whose count claims more faces than the mesh has.
      for (uint64_t f = 0; f < faces && face < p->FaceCount; ++f) mesh->Faces[face++].MaterialIndex = uint32_t(listIndex);
    }
    char field[21];
    PMD_Text(field, r + 50, 20);
    // An empty name means no such texture, and the blocks below then skip it.
    char texture[21] = "", sphere[21] = "";
    int sphereBlend = 2;
    // Ends on the first '.', '*' or the end of the text, which decides whether the field starts
    // with a sphere map or a plain texture.
    size_t cut = 0;
    while (field[cut] != 0 && field[cut] != '.' && field[cut] != '*') ++cut;
    // A field whose first extension is sph or spa is a sphere map alone, with no colour texture.
    if (field[cut] == '.' && (std::strncmp(field + cut + 1, "sph", 3) == 0 || std::strncmp(field + cut + 1, "spa", 3) == 0)) {
      // For "metal.sph" cut is 5 and 9 characters are copied, the extension included; what follows
      // it is dropped. The three matched letters lie within the 20-character field, so cut + 4
      // cannot exceed 20.
      std::memcpy(sphere, field, cut + 4);
      sphere[cut + 4] = 0;
      // The extension's last letter picks the blend: spa gives 1, sph gives 2.
      sphereBlend = field[cut + 3] == 'a' ? 1 : 2;
    } else {
      // Otherwise a '*' separates the texture from a sphere map: "face.bmp*shine.spa" gives
      // texture face.bmp, sphere shine.spa and blend 1. Writing a zero over the star also ends the
      // texture name.
      char *star = std::strchr(field, '*');
      if (star != nullptr) {
        *star = 0;
        std::strcpy(sphere, star + 1);
        const size_t length = std::strlen(sphere);
        sphereBlend = length > 0 && sphere[length - 1] == 'a' ? 1 : 2;
      }
      std::strcpy(texture, field);
    }
    if (texture[0] != 0) {
      MV1_READ_TEXTURE *tex = PMD_AddTexture(model, texture, 0);
      if (tex == nullptr || MV1Read_AddMaterialTexture(mat, 0, tex) < 0) {
        Log_PrintfUtf16(u"PMD Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました", int(i));
        return -1;
      }
    }
    if (sphere[0] != 0) {
      MV1_READ_TEXTURE *tex = PMD_AddTexture(model, sphere, 0);
      if (tex == nullptr) {
        Log_PrintfUtf16(u"PMD Load Error : No.%d の スフィアマップテクスチャオブジェクトの作成に失敗しました", int(i));
        return -1;
      }
      mat->SphereMapTexture = tex;
      mat->SphereMapBlendType = sphereBlend;
    }
  }
  // Faces that no material's run reaches take the first listed material. With none listed there is
  // no material to give them (the morph mesh would take a null one): refused.
  if (face < p->FaceCount) {
    if (mesh->MaterialCount == 0) return PMD_Fail(u"PMD Load Error : マテリアルの無い面があります\n");
    for (; face < p->FaceCount; ++face) mesh->Faces[face].MaterialIndex = 0;
  }
  return 0;
}

static int PMD_BuildMorphMesh(PMD_LOAD *p, MV1_READ_MODEL *model, MV1_READ_FRAME *root, MV1_READ_MESH *src) {
  // A lone skin is just the base, which moves nothing.
  if (p->SkinCount < 2) return 0;
  MLOAD_VIEW s = MLoad_View(p->Skins, ~uint64_t(0) >> 1);
  const uint8_t *baseRecord = s.Take(25);
  const uint32_t baseCount = PMD_U32(baseRecord + 20);
  // Taking the base entries also moves the view on to the second skin, where the loop that builds
  // the shapes starts reading.
  const uint8_t *baseEntries = s.Take(uint64_t(baseCount) * 16);
  if (baseCount == 0) return 0;
  MV1_READ_MESH *dst = MV1Read_AddMesh(model, root);
  if (dst == nullptr) return PMD_Fail(u"PMD Load Error : スキンメッシュオブジェクトの追加に失敗しました\n");
  const uint64_t n = p->VertexCount;
  // Sized for five tables: old to new and new to old vertex numbers, one slot per face, one per
  // base entry and one per material. PMD_BuildReadModel frees the block.
  p->Map = static_cast<int32_t *>(MEMORY_ALLOC(sizeof(int32_t) * (n * 2 + p->FaceCount + baseCount + MV1_READ_MESH_MATERIAL_MAX + 1)));
  if (p->Map == nullptr) return PMD_Fail(u"PMD Load Error : 一時保存用の頂点データを格納するメモリ領域の確保に失敗しました\n");
  int32_t *oldToNew = p->Map, *newToOld = oldToNew + n, *moved = newToOld + n, *entryToNew = moved + p->FaceCount;
  int32_t *materialMap = entryToNew + baseCount;
  // -1 means "not in the morph mesh", as 0 is a valid vertex number.
  for (uint64_t i = 0; i < n; ++i) oldToNew[i] = newToOld[i] = -1;
  for (int i = 0; i < MV1_READ_MESH_MATERIAL_MAX; ++i) materialMap[i] = -1;
  int32_t newCount = 0;
  for (uint32_t j = 0; j < baseCount; ++j) {
    const uint32_t index = PMD_U32(baseEntries + uint64_t(j) * 16);
    // A vertex listed twice gets one new number. Base entries for vertices 10, 25 and 10 give
    // newCount 2, newToOld 10, 25 and entryToNew 0, 1, 0. Because repeats are folded, newCount
    // cannot exceed the vertex count.
    if (oldToNew[index] < 0) {
      oldToNew[index] = newCount;
      newToOld[newCount++] = int32_t(index);
    }
    entryToNew[j] = oldToNew[index];
  }
  const MMD_MORPH_SPLIT split = {oldToNew, newToOld, moved, materialMap, p->FaceCount, newCount};
  const MMD_MORPH_SPLIT_TEXTS texts = {
      u"PMD Load Error : 表情データの面情報を保存するメモリ領域の確保に失敗しました\n",
      u"PMD Load Error : 表情データの頂点座標を保存するメモリ領域の確保に失敗しました\n",
      u"PMD Load Error : 表情データの頂点法線を保存するメモリ領域の確保に失敗しました\n",
      u"PMD Load Error : 表情データの頂点テクスチャ座標を保存するメモリ領域の確保に失敗しました\n",
      u"PMD Load Error : 表情データ用スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n"};
  // Must come before the shapes are built, because they measure their offsets from dst->Positions.
  // It also comes after PMD_BuildMaterials, so that the source faces already have their materials.
  if (MMD_SplitMorphMesh(model, src, dst, split, texts) < 0) return -1;
  for (uint32_t i = 1; i < p->SkinCount; ++i) {
    const uint8_t *record = s.Take(25);
    const uint32_t m = PMD_U32(record + 20);
    const uint8_t *entries = s.Take(uint64_t(m) * 16);
    char name[21];
    PMD_Text(name, record, 20);
    MV1_READ_SHAPE *shape = MV1Read_AddShape(model, name, root);
    if (shape == nullptr) return PMD_Fail(u"PMD Load Error : シェイプオブジェクトの追加に失敗しました\n");
    shape->TargetMesh = dst;
    shape->VertexCount = int32_t(m);
    shape->Vertices = static_cast<MV1_READ_SHAPE_VERTEX *>(
        MemChain_Alloc(uint64_t(m) * sizeof(MV1_READ_SHAPE_VERTEX) + 4, &model->MemChain, __FILE__, __LINE__));
    if (shape->Vertices == nullptr) return PMD_Fail(u"PMD Load Error : シェイプ頂点データを格納するメモリ領域の確保に失敗しました\n");
    for (uint32_t k = 0; k < m; ++k) {
      const uint8_t *e = entries + uint64_t(k) * 16;
      const uint32_t entry = PMD_U32(e);
      // Two steps lead to the vertex: the skin's entry names a base entry, and that names a vertex
      // of the morph mesh. PMD_Validate has checked the first number against the base count.
      const int32_t target = entryToNew[entry];
      const VEC3F base = PMD_Vec3(baseEntries + uint64_t(entry) * 16 + 4), offset = PMD_Vec3(e + 4);
      const VEC3F &at = dst->Positions[target];
      shape->Vertices[k].TargetPosition = uint32_t(target);
      // The file's offset counts from the base skin's position, the shape's from the mesh vertex,
      // and the two may differ. With base x 1.0, vertex x 0.9 and offset 0.2, the shape stores
      // 0.3, so the vertex still ends at 1.2.
      shape->Vertices[k].Position = VEC3F{base.x - at.x + offset.x, base.y - at.y + offset.y, base.z - at.z + offset.z};
    }
    dst->HasShape = 1;
    model->ShapeVertexCount += int32_t(m);
  }
  return 0;
}

static bool PMD_IsCenterBone(const PMD_LOAD *p, int bone) {
  // Accepts -1, so callers can pass a body's bone without first checking that it was found.
  return bone >= 0 && bone < p->BoneCount && p->Bones[bone].Name != nullptr &&
         Base_WStrCompare(p->Bones[bone].Name, PMD_CENTER_NAME) == 0;
}

// Gives the first bone with the centre name, or -1 when the model has none.
static int PMD_CenterBone(const PMD_LOAD *p) {
  for (int32_t i = 0; i < p->BoneCount; ++i) {
    if (PMD_IsCenterBone(p, i)) return i;
  }
  return -1;
}

// Whenever physics was read (baked or at run time) a bone that carries a body is marked: the motion
// bake leaves such a bone's own keys alone rather than give it keys from its parent.
static void PMD_MarkBodyBones(PMD_LOAD *p) {
  const int center = PMD_CenterBone(p);
  for (uint32_t i = 0; i < p->BodyCount; ++i) {
    const uint32_t stored = PMD_U16(p->Bodies + uint64_t(i) * PMD_BODY_BYTES + 20);
    const int bone = stored == 0xFFFF ? center : int(stored);
    // Reached when a body names no bone and the model has no centre bone.
    if (bone < 0) continue;
    p->Bones[bone].HasRigidBody = 1;
    // If several bodies share a bone, the last one in the file is kept.
    p->Bones[bone].RigidBodyIndex = int32_t(i);
  }
}

static int PMD_BuildPhysics(PMD_LOAD *p, MV1_READ_MODEL *model, int physicsMode) {
  // Mode 2 puts the bodies into the model itself, whereas mode 0 goes through
  // PMD_BuildBakePhysics; at most one of the two does any work.
  if (physicsMode != 2 || p->BodyCount == 0) return 0;
  const int center = PMD_CenterBone(p);
  for (uint32_t i = 0; i < p->BodyCount; ++i) {
    const uint8_t *r = p->Bodies + uint64_t(i) * PMD_BODY_BYTES;
    char name[21];
    PMD_Text(name, r, 20);
    const uint32_t stored = PMD_U16(r + 20);
    const int bone = stored == 0xFFFF ? center : int(stored);
    // A body with no bone, in a model without a centre bone, is still added but gets no frame.
    // Leaving it out would shift the body numbers that the joints use.
    MV1_READ_RIGIDBODY *body = MV1Read_AddRigidBody(model, name, bone >= 0 ? p->Bones[bone].Frame : nullptr);
    if (body == nullptr) return PMD_Fail(u"PMD Load Error : 物理計算用剛体情報の追加に失敗しました\n");
    body->Group = r[22];
    body->NoCollisionMask = PMD_U16(r + 23);
    body->ShapeType = r[25];
    body->Size = PMD_Vec3(r + 26);
    body->Position = PMD_Vec3(r + 38);
    body->Rotation = PMD_Vec3(r + 50);
    for (float *a : {&body->Rotation.x, &body->Rotation.y, &body->Rotation.z}) {
      // A NaN or infinite angle becomes 0 rather than reaching the simulation.
      if (!std::isfinite(*a)) *a = 0;
    }
    body->Mass = PMD_F32(r + 62);
    body->LinearDamping = PMD_F32(r + 66);
    body->AngularDamping = PMD_F32(r + 70);
    body->Restitution = PMD_F32(r + 74);
    body->Friction = PMD_F32(r + 78);
    body->PhysicsType = r[82];
    body->HasTargetFrame = PMD_IsCenterBone(p, bone);
  }
  for (uint32_t i = 0; i < p->JointCount; ++i) {
    const uint8_t *r = p->Joints + uint64_t(i) * PMD_JOINT_BYTES;
    char name[21];
    PMD_Text(name, r, 20);
    MV1_READ_JOINT *joint = MV1Read_AddJoint(model, name);
    if (joint == nullptr) return PMD_Fail(u"PMD Load Error : 物理計算用剛体接合情報の追加に失敗しました\n");
    joint->RigidBodyA = int32_t(PMD_U32(r + 20));
    joint->RigidBodyB = int32_t(PMD_U32(r + 24));
    // Listed in file order, since the loop below fills them by position; changing the order would
    // swap the limits and springs.
    VEC3F *fields[] = {&joint->Position, &joint->Rotation, &joint->TranslateLimitMin, &joint->TranslateLimitMax,
                       &joint->RotateLimitMin, &joint->RotateLimitMax, &joint->SpringTranslate, &joint->SpringRotate};
    // The vectors start at bytes 28, 40 and so on up to 112, and the last one ends at 124, the
    // size of the record.
    for (int k = 0; k < 8; ++k) *fields[k] = PMD_Vec3(r + 28 + 12 * k);
    const float toRadians = 3.1415927f / 180.0f;
    // The file's value is scaled from degrees to radians, so 180 becomes about 3.14. The bake path
    // passes it on as stored.
    joint->SpringRotate = VEC3F{joint->SpringRotate.x * toRadians, joint->SpringRotate.y * toRadians, joint->SpringRotate.z * toRadians};
  }
  return 0;
}

// Physics mode 0: the bodies (positions relative to their bones, as the file gives them) and joints
// that the motion bake simulates.
static int PMD_BuildBakePhysics(PMD_LOAD *p, int physicsMode) {
  if (physicsMode != 0 || p->BodyCount == 0) return 0;
  if (MMD_AllocPhysics(&p->Physics, p->BodyCount, p->JointCount, u"PMD Load Error : 物理演算情報配列を格納するメモリ領域の確保に失敗しました\n",
                       u"PMD Load Error : 物理演算ジョイント情報を格納するメモリ領域の確保に失敗しました\n") < 0) {
    return -1;
  }
  // The bodies point into this array instead of owning their names, so it must last until the
  // motions are baked.
  p->BodyNames = static_cast<wchar_t(*)[PMD_BODY_NAME_CHARS]>(MEMORY_CALLOC(uint64_t(p->BodyCount) * sizeof(*p->BodyNames)));
  if (p->BodyNames == nullptr) return PMD_Fail(u"PMD Load Error : 物理演算情報配列を格納するメモリ領域の確保に失敗しました\n");
  const int center = PMD_CenterBone(p);
  for (uint32_t i = 0; i < p->BodyCount; ++i) {
    const uint8_t *r = p->Bodies + uint64_t(i) * PMD_BODY_BYTES;
    const uint32_t stored = PMD_U16(r + 20);
    const int bone = stored == 0xFFFF ? center : int(stored);
    MV1_PHYSICS_BAKE_BODY &e = p->Physics.Bodies[i];
    // May be -1 when the body names no bone and there is no centre bone.
    p->Physics.BodyBones[i] = bone;
    e.OnCentreBone = PMD_IsCenterBone(p, bone);
    e.Kind = r[82];
    char name[21];
    PMD_Text(name, r, 20);
    // The size is given in bytes. A name that cannot be converted becomes empty, and the body is
    // kept.
    if (Char_ConvertString(name, -1, TEXT_ENCODING_SHIFTJIS, p->BodyNames[i], sizeof(p->BodyNames[i]), Char_GetWideFormat()) <= 0) {
      p->BodyNames[i][0] = 0;
    }
    e.Name = p->BodyNames[i];
    VEC3F rotation = PMD_Vec3(r + 50);
    for (float *a : {&rotation.x, &rotation.y, &rotation.z}) {
      if (!std::isfinite(*a)) *a = 0;
    }
    e.Desc = MV1_PHYSICS_BODY_DESC{r[22], PMD_U16(r + 23), r[25], PMD_Vec3(r + 26), PMD_Vec3(r + 38), rotation, PMD_F32(r + 62),
                                   PMD_F32(r + 66), PMD_F32(r + 70), PMD_F32(r + 74), PMD_F32(r + 78), 0, nullptr};
  }
  for (uint32_t i = 0; i < p->JointCount; ++i) {
    const uint8_t *r = p->Joints + uint64_t(i) * PMD_JOINT_BYTES;
    MV1_PHYSICS_BAKE_JOINT &e = p->Physics.Joints[i];
    e.BodyA = int32_t(PMD_U32(r + 20));
    e.BodyB = int32_t(PMD_U32(r + 24));
    VEC3F *fields[] = {&e.Position, &e.Rotation, &e.TranslationLimitMin, &e.TranslationLimitMax,
                       &e.RotationLimitMin, &e.RotationLimitMax, &e.SpringTranslation, &e.SpringRotation};
    for (int k = 0; k < 8; ++k) *fields[k] = PMD_Vec3(r + 28 + 12 * k);
  }
  return 0;
}

static int PMD_Build(PMD_LOAD *p, const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model) {
  const MV1_LOAD_SETTINGS &s = source->Settings;
  const int located = PMD_Locate(p, s.PhysicsMode);
  // Passed on unchanged so that -2, "not a PMD", stays distinct from a damaged file.
  if (located < 0) return located;
  model->CharCodeFormat = TEXT_ENCODING_SHIFTJIS;
  model->TranslucentNoCulling = 1;
  model->ModelKindFlag = 1;
  // The builders below index with the file's numbers unchecked, apart from the IK chains, which
  // PMD_BuildIK checks itself.
  if (PMD_Validate(p) < 0) return -1;
  if (MLoad_CopyPaths(model, source) < 0) return PMD_Fail(u"PMD Load Error : ファイルパスを保存するメモリ領域の確保に失敗しました\n");
  // Added before the bones, so this frame comes first in the model; both meshes and the shapes
  // hang from it.
  MV1_READ_FRAME *root = MV1Read_AddFrame(model, "Mesh", nullptr);
  if (root == nullptr) return PMD_Fail(u"PMD Load Error : フレームオブジェクトの追加に失敗しました\n");
  // The bone records must exist before the mesh, IK and physics steps, which all look bones up in
  // them.
  if (PMD_BuildSkeleton(p, model) < 0) return -1;
  MMD_SetupBonePose(p->Bones, p->BoneCount, 1, 0);
  MV1_READ_MESH *mesh = nullptr;
  if (PMD_BuildMesh(p, model, root, &mesh) < 0) return -1;
  if (PMD_BuildIK(p) < 0) return -1;
  PMD_MarkBodyBones(p);
  if (PMD_BuildPhysics(p, model, s.PhysicsMode) < 0 || PMD_BuildBakePhysics(p, s.PhysicsMode) < 0) return -1;
  if (PMD_BuildMaterials(p, model, mesh) < 0) return -1;
  if (PMD_BuildMorphMesh(p, model, root, mesh) < 0) return -1;
  // With IK switched off the chains are not solved, but their bones keep their marks (sampled by
  // half frame, keyed when the motion has none for them).
  const bool ik = !s.IgnoreIK && p->IKCount > 0;
  // Only borrows the bones, chains and bodies, so the motions must be baked before
  // PMD_BuildReadModel frees them.
  const MMD_BAKE_MODEL bake = {0, p->Bones, p->BoneCount, ik ? p->IK : nullptr, ik ? p->IKCount : 0, root,
                               p->Physics.BodyCount > 0 ? &p->Physics : nullptr};
  // The model counts as loaded whatever becomes of its motions.
  MMD_LoadModelMotions(source, model, &bake);
  return 0;
}

// ---- Public functions ----------------------------------------------------------------------------

int PMD_BuildReadModel(const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model) {
  // Clearing the record leaves every pointer null until its step has run, so the cleanup below can
  // be the same wherever the load stopped.
  PMD_LOAD load = {};
  // A negative size is treated as an empty file.
  load.View = MLoad_View(source->FileImage, source->FileSize > 0 ? uint64_t(source->FileSize) : 0);
  const int result = PMD_Build(&load, source, model);
  // Only working data is released here; what the model keeps was allocated for the model.
  Memory_Free(load.Bones);
  Memory_Free(load.IK);
  Memory_Free(load.IKLinks);
  Memory_Free(load.Map);
  MMD_FreePhysics(&load.Physics);
  Memory_Free(load.BodyNames);
  return result;
}

int MV1LoadPMD(const MV1_LOAD_SOURCE *source, int async) {
  MV1_READ_MODEL model;
  MV1Read_InitModel(&model);
  // Any negative result, -2 included, becomes -1 for the caller.
  if (PMD_BuildReadModel(source, &model) < 0) {
    MV1Read_TermModel(&model);
    return -1;
  }
  // The model is not terminated here after success: from this call on, MLoad_Finish is in charge
  // of it.
  return MLoad_Finish(source, &model, async);
}

int VMD_BuildReadModel(const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model) {
  // Last in the dispatcher's order: a file that no reader took ends with the motion parser's version
  // line.
  model->NoKeySetSplit = 1;
  model->TranslucentNoCulling = 1;
  if (MLoad_CopyPaths(model, source) < 0) return PMD_Fail(u"VMD Load Error : ファイルパスを保存するメモリ領域の確保に失敗しました\n");
  // The file image itself is the motion, stored under a fixed name, and the parser's result
  // decides whether the load succeeds. A negative size is passed as 0, as for a PMD.
  return MMD_BakeMotion(0, model, source->FileImage, source->FileSize > 0 ? uint64_t(source->FileSize) : 0, L"Anim000",
                        0, nullptr, source->Settings.PhysicsBakeFlag == 1);
}

// Follows the same rule as MV1LoadPMD: terminate the model on failure, hand it to MLoad_Finish on
// success.
int MV1LoadVMDOnly(const MV1_LOAD_SOURCE *source, int async) {
  MV1_READ_MODEL model;
  MV1Read_InitModel(&model);
  if (VMD_BuildReadModel(source, &model) < 0) {
    MV1Read_TermModel(&model);
    return -1;
  }
  return MLoad_Finish(source, &model, async);
}
